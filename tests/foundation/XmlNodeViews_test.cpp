/*
 * Exercises the views handed out by TXMLNodeWrap::Make, which read and change a TxmlNode tree
 * through interface pointers. Several views can stand on one node, so a change made through one
 * shows up in the others. Each test wraps a root it holds itself, works through the views, and
 * then checks values, paths, counts or the bytes the root writes.
 */
#include "foundation/XmlNodeViews.h"

#include <gtest/gtest.h>

using namespace foundation;

namespace {
std::unique_ptr<TxmlNode> parse(std::string_view t) { return LoadXMLBytes(t); }
}

TEST(XmlNodeViews, BooleanFormOfTheViews)
{
    TxmlNode root("Root");
    IXMLNodePtr v = TXMLNodeWrap::Make(root.Add("k"));
    // The view reads "2" as false, while TxmlNode::GetValueBool reads it as true; it also writes
    // "True" and "False" where the node writes "1" for true.
    const std::pair<const char *, bool> cases[] = {{"TRUE", true}, {"1", true}, {"yes", false}, {"2", false}, {"", false}};
    for (const auto &[text, value] : cases) {
        v->SetValues("b", text);
        EXPECT_EQ(v->GetValueBool("b"), value) << text;
    }
    v->SetValueBool("b", true);
    EXPECT_EQ(v->GetValues("b"), "True");
    v->SetValueBool("b", false);
    EXPECT_EQ(v->GetValues("B"), "False");
}

TEST(XmlNodeViews, AttributeListsPerView)
{
    TxmlNode root("Root");
    TxmlNode *n = root.Add("k");
    IXMLNodePtr a = TXMLNodeWrap::Make(n), b = TXMLNodeWrap::Make(n);
    EXPECT_EQ(a->GetAttr(), a->GetAttr());
    EXPECT_NE(a->GetAttr(), b->GetAttr());
    a->GetAttr()->SetValue("n", "a<b");
    EXPECT_EQ(b->GetAttr()->GetItem(0), "n=a<b");
    EXPECT_EQ(b->GetAttr()->GetText(), "n=\"a&lt;b\"");
    // SetText adds to the attributes already there: n stays at index 0, x and y follow, which
    // gives 3. Each line splits at its first "=", so y holds "2=3".
    b->GetAttr()->SetText("x=1\r\ny=2=3\r\n");
    EXPECT_EQ(a->GetAttr()->Count(), 3);
    EXPECT_EQ(a->GetAttr()->GetName(2), "y");
    EXPECT_EQ(a->GetValues("y"), "2=3");
    a->GetAttr()->Clear();
    EXPECT_TRUE(b->GetAttr()->IsEmpty());
}

TEST(XmlNodeViews, SetValueCountsAsFileText)
{
    TxmlNode root("Root");
    IXMLNodePtr v = TXMLNodeWrap::Make(&root)->Add("n");
    v->SetValue("a &amp; b");
    EXPECT_EQ(v->GetValue(), "a & b");
    EXPECT_EQ(root.SaveToBytes({}, 0), "  <n>a &amp; b</n>\r\n");
}

TEST(XmlNodeViews, NodeListSnapshotAndLiveEnumeration)
{
    auto root = parse("<a/><b/><a/>");
    IXMLNodePtr r = TXMLNodeWrap::Make(root.get());
    INodeListPtr list = r->List("A");
    EXPECT_EQ(list->Count(), 2);
    r->Add("a");
    // Count is fixed when the list is made, but IsEmpty and the enumerators look at the tree as it
    // is now, so the walk below meets the added third node.
    EXPECT_EQ(list->Count(), 2);
    int seen = 0;
    IXMLNodeEnumeratorPtr e = list->GetGenericEnumerator();
    EXPECT_EQ(e->GetCurrent(), nullptr);
    while (e->MoveNext()) {
        EXPECT_TRUE(e->GetCurrent()->IsName("a"));
        ++seen;
    }
    EXPECT_EQ(seen, 3);
    EXPECT_FALSE(e->MoveNext());
    e->Reset();
    EXPECT_TRUE(e->MoveNext());
    // Before the first MoveNext this enumerator throws, whereas the generic one above returns
    // null.
    EXPECT_THROW(list->GetEnumerator()->GetCurrent(), XmlViewError);
    INodeListPtr none = r->List("z");
    EXPECT_TRUE(none->IsEmpty());
    r->Add("z");
    EXPECT_FALSE(none->IsEmpty());
}

TEST(XmlNodeViews, FindCreateSwapAndRawAccess)
{
    TxmlNode root("Root");
    IXMLNodePtr r = TXMLNodeWrap::Make(&root);
    EXPECT_EQ(r->FindNode("a\\b", false), nullptr);
    IXMLNodePtr b = r->FindNode("a\\b", true);
    EXPECT_EQ(b->GetPath(), "Root\\a\\b");
    EXPECT_EQ(b->GetParent()->GetName(), "a");
    IXMLNodePtr p = r->FindNodeByAttr("p", "Name", "x", true);
    EXPECT_EQ(p->GetValues("Name"), "x");
    EXPECT_EQ(XMLNodeOf(r->FindNodeByAttr("p", "name", "X", false)), XMLNodeOf(p));
    // Creating by attribute takes a plain name; a path such as "a\q" is refused.
    EXPECT_THROW(r->FindNodeByAttr("a\\q", "Name", "x", true), XmlViewError);
    EXPECT_EQ(r->FindNodeByAttrRecursive("p", "Name", "x")->GetName(), "p");

    r->Add("c");
    IXMLNodePtr first = r->GetNode(0), last = r->GetNode(2);
    // The children are a, p, c here and c, p, a afterwards. Swapping needs a common parent, so the
    // later swap with b, a child of a, throws.
    first->Swap(last);
    EXPECT_EQ(r->GetNode(0)->GetName(), "c");
    EXPECT_EQ(r->GetNode(2)->GetName(), "a");
    EXPECT_THROW(first->Swap(b), XmlViewError);

    auto *wrap = dynamic_cast<TXMLNodeWrap *>(r.get());
    EXPECT_EQ(wrap->GetNodeByName("a\\b")->GetName(), "b");
    EXPECT_EQ(wrap->GetNodeByName("a\\x"), nullptr);
    EXPECT_EQ(XMLNodeOf(nullptr), nullptr);

    b->SetParent(r);
    EXPECT_EQ(b->GetPath(), "Root\\b");
    IXMLNodePtr copy = r->Add("copy");
    // Assign takes over the name as well, so the node added as "copy" is now called "c".
    copy->Assign(r->GetNode(0));
    EXPECT_EQ(copy->GetName(), "c");
    copy->Remove();
    EXPECT_EQ(r->Count(), 4);
}
