/*
 * Pins down how a TxmlNode tree is read from bytes, queried, changed and written back. Most
 * reading tests go through LoadXMLBytes, which returns a tree even for damaged input and reports
 * the damage in a separate text. The root is a container that is not written itself, so its
 * children start at the first indent. Many tests save, reload and save again, because written
 * bytes must read back as the same tree. The later tests cover conversions, searching, moving and
 * merging nodes.
 */
#include "foundation/XmlTree.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace foundation;

namespace {

// The options matter to the expected text: without wxoWriteXMLHeader neither line of kHead is
// written.
std::string save(TxmlNode &root) { return root.SaveToBytes({}, wxoUseDefComment | wxoWriteXMLHeader | wxoCloseInvalidTags); }

std::unique_ptr<TxmlNode> parse(std::string_view text, QString *error = nullptr) { return LoadXMLBytes(text, error); }

// These two lines must match the writer's heading exactly, including CR LF, since whole outputs
// are compared with them.
const std::string kHead = "<?xml version=\"1.0\"?>\r\n<!-- created by Quenbry XML package -->\r\n";

} // namespace

TEST(XmlWriter, WritesTheFileFormatByteForByte)
{
    TxmlNode root("Root");
    TxmlNode *a = root.Add("a");
    a->SetValues("x", "1");
    a->SetValues("empty", "");
    a->SetValues("q", "say \"<hi>\" & go");
    a->SetValue("abc");
    a->Add()->SetName("b");
    TxmlNode *c = root.Add("c");
    c->SetValue("t&t");
    root.Add("d"); // never closed: written closed all the same
    // The empty attribute is left out. The blank before ">" appears on an element with both
    // attributes and children; c, which has text alone, gets its end tag on the same line.
    EXPECT_EQ(save(root), kHead
                  + "  <a x=\"1\" q=\"say &quot;&lt;hi&gt;&quot; &amp; go\" >abc\r\n"
                    "    <b />\r\n"
                    "  </a>\r\n"
                    "  <c>t&amp;t</c>\r\n"
                    "  <d />\r\n");
    EXPECT_EQ(a->LineNumber(), 2);
}

TEST(XmlWriter, ElementWithTextAndChildrenKeepsItsTextOnReload)
{
    auto root = parse("<a x=\"1\">abc<b/></a>");
    ASSERT_EQ(root->Count(), 1);
    const std::string first = save(*root);
    auto again = parse(first);
    // In the saved form "abc" is followed by a line break and the indent of b, and more blanks
    // follow b. Reading has to trim the first run and ignore the blank one, or the text would grow
    // or vanish with each save.
    EXPECT_EQ(again->FindNode("a")->GetValue(), "abc");
    EXPECT_EQ(save(*again), first);
}

TEST(XmlWriter, ReadAndWrittenBackIsByteIdentical)
{
    TxmlNode root("Root");
    TxmlNode *d = root.Add("Desktop");
    d->SetValues("Path", "/home/ü/ä & <x>");
    // Raw line breaks inside quotes are read as blanks, so they survive only if the writer turns
    // them into character references. The same goes for the blank and tab at the ends of Padded,
    // which trimming would remove.
    d->SetValues("Multi", "line1\r\nline2\nline3");
    d->SetValues("Padded", " x\t");
    TxmlNode *l = d->Add("List");
    l->WriteList({"one", "two & three"});
    d->Add("Main")->SetValues("Rect", "[1,2,3,4]");
    const std::string bytes = save(root);
    auto loaded = parse(bytes);
    EXPECT_EQ(loaded->GetNode("Desktop", false)->GetValues("Multi"), "line1\r\nline2\nline3");
    EXPECT_EQ(loaded->GetNode("Desktop", false)->GetValues("path"), "/home/ü/ä & <x>");
    EXPECT_EQ(loaded->GetNode("Desktop", false)->GetValues("Padded"), " x\t");
    EXPECT_EQ(save(*loaded), bytes);
    // One creator comment, however often it is saved.
    auto third = parse(save(*loaded));
    EXPECT_EQ(save(*third), bytes);
}

TEST(XmlWriter, CommentsAndEmptyAttributes)
{
    auto root = parse("<!--  note & more -->\r\n<a e=\"\" f=\"v\"/>");
    EXPECT_EQ(save(*root), kHead + "  <!--note & more-->\r\n  <a f=\"v\" />\r\n");
    // The empty attribute is still held in the tree after reading; the option decides whether it
    // is written.
    EXPECT_EQ(root->SaveToBytes({}, wxoWriteEmptyAttributes), "  <!--note & more-->\r\n  <a e=\"\" f=\"v\" />\r\n");
}

TEST(XmlWriter, SaveToStringsUsesFourBlanksAndEveryAttribute)
{
    auto root = parse("<a e=\"\"><b/></a>");
    QStringList lines;
    root->GetNodes(0)->SaveToStrings(lines, 1, wxoCloseInvalidTags);
    // Level 1 stands for one step of four blanks. Unlike SaveToBytes on a root, this writes the
    // node it is called on, and it keeps empty attributes without being asked.
    EXPECT_EQ(lines, QStringList({"    <a e=\"\" >", "        <b />", "    </a>"}));
}

TEST(XmlWriter, SaveToFileIsAtomicAndHonoursMode)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("s.xml");
    TxmlNode root("Root");
    root.Add("k")->SetValues("v", "1");
    root.SaveToFile(path, {}, 0, 0600);
    // Qt keeps permissions as hexadecimal digits for owner, user, group and others, so the mask is
    // 0x7777 although the mode passed in is octal. Qt reports the current user separately, so 0600
    // shows up as both owner and user rights.
    EXPECT_EQ(QFile(path).permissions() & 0x7777,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    // A missing directory is not created; the save fails with an exception.
    EXPECT_THROW(root.SaveToFile(dir.filePath("missing/s.xml")), XmlFileError);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().toStdString(), kHead + "  <k v=\"1\" />\r\n");
}

struct ParseCase
{
    const char *name;
    std::string input;
    std::string written; // the tree as written without header
    // Null means the input is sound, and the test then demands an empty error text.
    const char *damage = nullptr; // part of the error a damaged input gives
};

class XmlParserCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(XmlParserCases, GivesTheTree)
{
    QString error;
    auto root = parse(GetParam().input, &error);
    // The written text serves twice: as the expected output here, and further down as input that
    // must reproduce itself unchanged.
    EXPECT_EQ(root->SaveToBytes({}, wxoCloseInvalidTags), GetParam().written) << GetParam().name;
    if (GetParam().damage)
        EXPECT_TRUE(error.contains(QLatin1String(GetParam().damage))) << error.toStdString();
    else
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    // Whatever the reader made of it, the written form reads back as the same tree.
    EXPECT_EQ(parse(GetParam().written)->SaveToBytes({}, wxoCloseInvalidTags), GetParam().written);
}

// For "<a><b><c></a><d/>" the end tag looks outwards past c and b, closes all three, and the error
// names the innermost, c; d becomes a sibling of a. An end tag that matches nothing returns to the
// root. Comments are escaped only where needed: "&amp;lt;" decodes to "&lt;", which would decode
// again if written bare, so its ampersand is escaped, while "a&b" stays as it is. A comment
// holding "-->" is escaped because it would otherwise end early.
INSTANTIATE_TEST_SUITE_P(
    Tokenizer, XmlParserCases,
    ::testing::Values(
        ParseCase{"declaration dropped", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", "  <a />\r\n"},
        ParseCase{"doctype dropped", "<!DOCTYPE x><a>t</a>", "  <a>t</a>\r\n"},
        ParseCase{"quoted value holds > and /", "<a v=\"x/>y\"/>", "  <a v=\"x/&gt;y\" />\r\n"},
        ParseCase{"single quotes are part of the value", "<a v='x' />", "  <a v=\"'x'\" />\r\n"},
        ParseCase{"repeated attribute kept twice", "<a v=\"1\" v=\"2\"/>", "  <a v=\"1\" v=\"2\" />\r\n"},
        ParseCase{"blanks around =", "<a v = \"1\" w />", "  <a v=\"1\" />\r\n"},
        ParseCase{"unquoted value keeps =", "<a v=b=c>x</a>", "  <a v=\"b=c\">x</a>\r\n"},
        ParseCase{"CR LF in quotes become blanks", "<a v=\"1\r\n2\"/>", "  <a v=\"1  2\" />\r\n"},
        ParseCase{"end tag closes nearest match", "<a><b><c></a><d/>", "  <a>\r\n    <b>\r\n      <c />\r\n    </b>\r\n  </a>\r\n  <d />\r\n",
                  "The element Root\\a\\b\\c is not closed"},
        ParseCase{"stray end tag goes to the root", "<a><b/></x><c/>", "  <a>\r\n    <b />\r\n  </a>\r\n  <c />\r\n",
                  "The end tag </x> closes no element"},
        ParseCase{"text outside any element", "garbage <a/> more", "  <a />\r\n", "Text outside any element"},
        ParseCase{"byte order mark is no text", "\xEF\xBB\xBF<a/>", "  <a />\r\n"},
        ParseCase{"an element whose < was lost", "<A a=\"1\"/>\r\nB b=\"2\"/>\r\n<C/>", "  <A a=\"1\" />\r\n  <C />\r\n",
                  "Text outside any element"},
        ParseCase{"names compare without case", "<A><b/></a><c/>", "  <A>\r\n    <b />\r\n  </A>\r\n  <c />\r\n"},
        ParseCase{"last text run wins", "<a>one<b/>two</a>", "  <a>two\r\n    <b />\r\n  </a>\r\n"},
        ParseCase{"character references", "<a>&#65;&#233;&amp;&lt;&nbsp;&AMP;&#x41;</a>", "  <a>A&amp;#233;&amp;&lt; &amp;AMP;&amp;#x41;</a>\r\n"},
        ParseCase{"comment ends at --->", "<!-- a ---><b/><!-- c -->", "  <!--a --->\r\n  <b />\r\n  <!--c-->\r\n"},
        ParseCase{"empty tag does not stop reading", "<a/><><b/></><!----><c/>", "  <a />\r\n  <b />\r\n  <c />\r\n"},
        ParseCase{"invalid UTF-8 kept as bytes", "<a v=\"\xff\xfe\">\xc3(</a>", "  <a v=\"\xff\xfe\">\xc3(</a>\r\n"},
        // Found by fuzzing: each wrote bytes that read back differently.
        ParseCase{"< ends a name", "<a<>x</a>", "  <a>x</a>\r\n"},
        ParseCase{"/ before an end tag stays text", "<a>x/</a>", "  <a>x/</a>\r\n"},
        ParseCase{"only empty attributes write no blank", "<a v=\"\"><b/></a>", "  <a>\r\n    <b />\r\n  </a>\r\n"},
        ParseCase{"blank or control byte at an end of a text is a reference", "<a v=\"&#9;x&#32;\">&nbsp;x&#30;</a>",
                  "  <a v=\"&#9;x&#32;\">&#32;x&#30;</a>\r\n"},
        ParseCase{"comment that would decode again is escaped", "<!--&amp;lt;--><!-- --&gt; --><!-- a&b -->",
                  "  <!--&amp;lt;-->\r\n  <!----&gt;-->\r\n  <!--a&b-->\r\n"},
        ParseCase{"children that write nothing leave an empty element", "<!-><!----></!-><b>t<!-- created by Quenbry XML package --></b>",
                  "  <!- />\r\n  <b>t</b>\r\n"}),
    [](const auto &info) {
        std::string n = info.param.name;
        // GoogleTest accepts letters, digits and underscores in these names and needs them to be
        // unique, so "blanks around =" becomes "blanks_around__". Two names that differ only in
        // punctuation would collide. The cast keeps isalnum defined for negative char values.
        for (char &c : n)
            if (!isalnum((unsigned char)c))
                c = '_';
        return n;
    });

struct BadInput
{
    const char *name;
    // A std::string with an explicit length, since a plain literal would end at the embedded NUL
    // byte.
    std::string input;
    const char *error; // part of the message
};

class XmlBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(XmlBadInput, ReportsAClearError)
{
    QString error;
    auto root = parse(GetParam().input, &error);
    // Damage never yields a null tree; callers learn about it from the error text alone.
    ASSERT_TRUE(root);
    EXPECT_TRUE(error.contains(QLatin1String(GetParam().error))) << error.toStdString();
}

// The messages say what was open when the input ended. Offsets count bytes from zero: "<a/>" fills
// 0 to 3, so the NUL after it is at 4.
INSTANTIATE_TEST_SUITE_P(
    Damaged, XmlBadInput,
    ::testing::Values(BadInput{"lone_lt", "<", "inside a tag"},
                      BadInput{"truncated_tag", "<a><b x=\"1", "inside an attribute value"},
                      BadInput{"truncated_element", "<a><b/>", "inside the element Root\\a"},
                      BadInput{"unclosed_comment", "<a/><!-- never ends", "inside a comment"},
                      BadInput{"nul_byte", std::string("<a/>\0<b/>", 9), "NUL byte at offset 4"},
                      BadInput{"zero_filled", std::string(64, '\0'), "NUL byte at offset 0"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(XmlParser, NulByteKeepsOnlyWhatCameBefore)
{
    // Reading stops at the NUL, so b is not picked up although it is well formed.
    auto root = parse(std::string("<a/>\0<b/>", 9));
    EXPECT_EQ(root->Count(), 1);
}

TEST(XmlParser, DeepNestingStopsWithAnErrorInsteadOfOverflowing)
{
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    QString error;
    auto root = parse(deep, &error);
    EXPECT_TRUE(error.contains("deeper than")) << error.toStdString();
    int depth = 0;
    // Each step down to a first child counts one element and the root is not counted, so the
    // result is the number of nested elements that were kept.
    for (TxmlNode *n = root.get(); n->Count(); n = n->GetNodes(0))
        ++depth;
    EXPECT_EQ(depth, kMaxXmlDepth);
}

TEST(XmlParser, DeepTreeBuiltInCodeIsWrittenAndFreed)
{
    auto root = std::make_unique<TxmlNode>("Root");
    TxmlNode *n = root.get();
    for (int i = 0; i < 100000; ++i)
        n = n->Add("a");
    // Writing indents every level, so a shallower subtree keeps the text small.
    TxmlNode *mid = root.get();
    for (int i = 0; i < 98000; ++i)
        mid = mid->GetNodes(0);
    // About 2000 levels remain below mid. With two more blanks per level, the opening tags alone
    // need 2 + 4 + ... + 4000 = 4,002,000 blanks, just above the bound of 4,000,000.
    EXPECT_GT(mid->SaveToBytes({}, 0).size(), 2000u * 2000u);
    // There is nothing to assert: the test passes if freeing a chain of 100000 nodes does not
    // exhaust the stack, which one nested destructor call per level could do.
    root.reset();
}

TEST(XmlParser, EncodingIsRecordedNotApplied)
{
    TxmlParser p;
    p.LoadFromBytes("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a v=\"\xe9\"/>");
    EXPECT_EQ(p.Encoding(), "UTF-8");
    // A lone 0xE9 byte is not valid UTF-8, yet it comes back unchanged despite the declared
    // encoding.
    EXPECT_EQ(p.Root()->GetNodes(0)->GetValues("v"), "\xe9");
}

TEST(XmlParser, LoadFromFileMissingLeavesNode)
{
    TxmlNode root("Root");
    root.Add("keep");
    // A failed load returns an empty text and leaves the existing children alone. LoadXMLFile
    // gives an empty tree in the same situation, not null.
    EXPECT_TRUE(root.LoadFromFile("/nonexistent/x.xml").isEmpty());
    EXPECT_EQ(root.Count(), 1);
    EXPECT_EQ(LoadXMLFile("/nonexistent/x.xml")->Count(), 0);
}

TEST(XmlUnescape, Table)
{
    // Entity names are matched with case, and a reference needs its semicolon. References that are
    // not decoded, such as "&#233;" and "&#0;", stay as literal text and do not become an error.
    const std::pair<std::string, std::string> cases[] = {
        {"a&amp;b", "a&b"}, {"&lt;&gt;&quot;", "<>\""}, {"&nbsp;", " "}, {"&#65;", "A"},
        {"&#233;", "&#233;"}, {"&#65", "&#65"}, {"&#;", "&#;"}, {"&#0;", "&#0;"},
        {"&Amp;", "&Amp;"}, {"&&amp;", "&&"}, {"&#13;&#10;", "\r\n"}};
    for (const auto &[in, out] : cases)
        EXPECT_EQ(XMLUnescape(in), out) << in;
    EXPECT_EQ(XMLEscape(QStringLiteral("<a & \"b\">")), QStringLiteral("&lt;a &amp; &quot;b&quot;&gt;"));
    EXPECT_EQ(RemoveAmpersands("&a&&b"), "ab");
}

TEST(XmlNode, PreparationTrimsAndDecodesOnce)
{
    auto root = parse("<a v=\"  x &amp;amp; y \">  x &amp; y  </a>");
    TxmlNode *a = root->GetNodes(0);
    EXPECT_EQ(a->GetValue(), "x & y");
    // The file text "&amp;amp;" loses one layer and becomes "&amp;"; a second pass would wrongly
    // give "&".
    EXPECT_EQ(a->GetValues("v"), "x &amp; y");
    a->SetValue("  raw  ");
    EXPECT_EQ(a->GetValue(), "  raw  "); // set after preparation: as given
    TxmlNode *fresh = root->Add("n");
    // A new node has not been prepared yet, so its text is treated as file text: trimmed and
    // decoded at the first read. On a, which was already prepared, the same call kept the blanks.
    fresh->SetValue("a &amp; b ");
    EXPECT_EQ(fresh->GetValue(), "a & b");
}

TEST(XmlNode, TypedValues)
{
    TxmlNode n("n");
    n.SetValueBool("b", true);
    EXPECT_EQ(n.GetValues("b"), "1");
    // Numbers other than 0 count as true, as does "true" in any case; other words and the empty
    // text are false.
    const std::pair<const char *, bool> bools[] = {{"1", true}, {"2", true}, {"0", false}, {"TRUE", true},
                                                   {"true", true}, {"yes", false}, {"", false}};
    for (const auto &[text, value] : bools) {
        n.SetValues("b", text);
        EXPECT_EQ(n.GetValueBool("b"), value) << text;
    }
    n.SetValues("i", "12x");
    // The whole text has to be a number; leading digits are not taken on their own.
    EXPECT_EQ(n.GetValueInt("i"), 0);
    n.SetValueInt("i", -42);
    EXPECT_EQ(n.GetValueInt("I"), -42);
    n.SetValueDouble("d", 1.5);
    EXPECT_DOUBLE_EQ(n.GetValueDouble("d"), 1.5);
    n.SetValues("d", "2.25");
    EXPECT_DOUBLE_EQ(n.GetValueDouble("d"), 2.25);
}

TEST(XmlNode, DatesUseFixedSeparators)
{
    TxmlNode n("n");
    const QDateTime full(QDate(2021, 3, 4), QTime(5, 6, 7));
    n.SetValueDate("d", full);
    // The order is month, day, two-digit year: 4 March 2021 becomes 030421. A time of midnight is
    // left out when writing.
    EXPECT_EQ(n.GetValues("d"), "030421 05:06:07");
    EXPECT_EQ(n.GetValueDate("d"), full);
    n.SetValueDate("d", QDateTime(QDate(2021, 3, 4), QTime(0, 0)));
    EXPECT_EQ(n.GetValues("d"), "030421");
    // 30 December 1899 stands for "no date", so just the time is written.
    n.SetValueDate("d", QDateTime(QDate(1899, 12, 30), QTime(1, 2, 3)));
    EXPECT_EQ(n.GetValues("d"), "01:02:03");
    EXPECT_EQ(n.GetValueDate("d").time(), QTime(1, 2, 3));
    n.SetValues("d", "999999");
    // An impossible date reads as today, while an impossible time, below, reads as midnight on the
    // "no date" day.
    EXPECT_EQ(n.GetValueDate("d").date(), QDate::currentDate());
    n.SetValues("d", "25:99:00");
    EXPECT_EQ(n.GetValueDate("d"), QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
}

TEST(XmlNode, SetsAndEnumerations)
{
    TxmlNode n("n");
    n.SetEnumValue("s", "a,b,c", 0);
    EXPECT_EQ(n.GetValues("s"), "[]");
    // Bit i stands for the i-th name, so 5 = 1 + 4 selects a and c. Names may be separated by
    // commas or semicolons.
    n.SetEnumValue("s", "a,b;c", 5);
    EXPECT_EQ(n.GetValues("s"), "[a,c]");
    // Braces, blanks and a different case are accepted when reading: a gives 1 and B gives 2,
    // together 3. The default 99 is used when the attribute is missing.
    n.SetValues("s", "{a; B}");
    EXPECT_EQ(n.GetEnumValue("s", "a,b,c", 99), 3u);
    EXPECT_EQ(n.GetEnumValue("missing", "a,b,c", 99), 99u);
    n.SetOrdValue("o", "x;y;z", 2);
    EXPECT_EQ(n.GetValues("o"), "z");
    EXPECT_EQ(n.GetOrdValue("o", "x,y,Z", -1), 2);
    n.SetValues("o", "w");
    EXPECT_EQ(n.GetOrdValue("o", "x,y,z", -1), -1);
}

TEST(XmlNode, ListsAndOutdent)
{
    TxmlNode n("n");
    // The second argument caps the number of items, so "4" and "5" are not written.
    n.WriteList({"1", "2", "3", "4", "5"}, 3);
    ASSERT_EQ(n.Count(), 3);
    EXPECT_TRUE(n.GetNodes(2)->IsName("ITEM"));
    std::vector<std::string> out;
    n.ReadList(out);
    EXPECT_EQ(out, (std::vector<std::string>{"1", "2", "3"}));
    TxmlNode v("v");
    v.SetValue("\r\n    a\r\n      b\r\n    c\r\n");
    v.Prepare();
    // Set again after Prepare so that the leading line break and indents are kept as given.
    // OutDentValue then drops the empty first line and takes the four blanks before a off each
    // line, which leaves b two blanks deep.
    v.SetValue("\r\n    a\r\n      b\r\n    c\r\n");
    EXPECT_EQ(v.OutDentValue(), "a\r\n  b\r\nc\r\n");
}

TEST(XmlNode, SearchAndPaths)
{
    auto root = parse("<A><b Name=\"x&amp;y\" k=\"1\"/><b Name=\"z\"/><c><b Name=\"deep\"/></c></A>");
    TxmlNode *a = root->FindNode("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(root->FindNode(""), root.get());
    EXPECT_EQ(a->FindNode("B")->GetValues("Name"), "x&y");
    // Matching ignores case and ampersands, so "XY" finds the value "x&y".
    EXPECT_EQ(a->FindNodeByAttr("b", "name", "XY"), a->GetNodes(0));
    // An empty name fits any element, and a missing attribute compares equal to the empty text.
    EXPECT_EQ(a->FindNodeByAttr("", "missing", ""), a->GetNodes(0));
    EXPECT_EQ(a->FindNodeAttrs("b", "Name=xy\r\nk=1\r\n"), a->GetNodes(0));
    // Every listed pair must match; the node named z has no k.
    EXPECT_EQ(a->FindNodeAttrs("b", "Name=z\r\nk=1"), nullptr);
    EXPECT_EQ(a->FindNodeByAttrRecursive("b", "Name", "deep"), a->GetNodes(2)->GetNodes(0));
    EXPECT_EQ(root->FindNode("c", fnRecursive), a->GetNodes(2));
    int index = 0;
    // The index is both input and output: the search starts after position 0, finds the next b at
    // 1 and stores that.
    EXPECT_EQ(a->FindNode("b", index), a->GetNodes(1));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(root->GetNode("a\\c\\b", false)->GetPath(), "Root\\A\\c\\b");
    EXPECT_EQ(root->GetNode("a\\x\\y", false), nullptr);
    // Existing steps are reused and only the missing ones are created. The path shows the stored
    // name A, not the "a" that was asked for.
    TxmlNode *made = root->GetNode("a\\x\\y", true);
    EXPECT_TRUE(made->Valid());
    EXPECT_EQ(made->GetPath(), "Root\\A\\x\\y");
    EXPECT_EQ(root->GetNodeAttr("a\\b", "name", "Z"), a->GetNodes(1));
    EXPECT_EQ(a->List("b")->Count(), 2);
    EXPECT_EQ(a->List("b", true)->Count(), 3);
    EXPECT_EQ(a->GetNodes(1)->Index(true), 1);
    // With true, Index counts among siblings of the same name: c is the third child but the first
    // c.
    EXPECT_EQ(a->GetNodes(2)->Index(true), 0);
    EXPECT_EQ(a->GetNodes(1)->GetNextSibling(), a->GetNodes(2));
    EXPECT_EQ(a->GetNodes(0)->GetPrevSibling(), nullptr);
}

TEST(XmlNode, ReparentMoveDelete)
{
    auto root = parse("<a/><b/><c/>");
    TxmlNode *a = root->GetNodes(0), *c = root->GetNodes(2);
    // Adding a node that already has a parent moves it, so the root loses c.
    a->Add(c);
    EXPECT_EQ(root->Count(), 2);
    EXPECT_EQ(c->Parent(), a);
    c->Add(a); // would make a loop: refused
    EXPECT_EQ(a->Parent(), root.get());
    root->Move(0, 1);
    EXPECT_TRUE(root->GetNodes(1)->IsName("a"));
    // The order is b, a after the move. Deleting a also takes c, its child, out of the tree and
    // leaves b.
    root->Delete("A");
    EXPECT_EQ(root->Count(), 1);
    root->GetNodes(0)->Remove();
    EXPECT_EQ(root->Count(), 0);
}

TEST(XmlNode, CopyMergesByNameAttribute)
{
    auto src = parse("<p Name=\"one\" v=\"1\"><q/></p><p Name=\"two\"/>");
    TxmlNode dst("Root");
    dst.CopyNode(src.get(), false);
    // The second copy finds each p by its Name attribute and updates it in place, so neither the p
    // elements nor the q below the first one are doubled.
    dst.CopyNode(src.get(), false);
    EXPECT_EQ(dst.Count(), 2);
    EXPECT_EQ(dst.GetNodes(0)->Count(), 1);
    EXPECT_EQ(dst.GetNodes(0)->GetValues("v"), "1");

    TxmlNode copy("x");
    copy.Assign(src.get());
    EXPECT_EQ(save(copy), save(*src));

    auto base = parse("<s k=\"1\"><a/></s>");
    auto extra = parse("<s k=\"1\"><b/></s><t/>");
    // The two s elements are joined because they agree, and b is appended after a; t has no
    // counterpart and is added as a new child.
    base->Merge(extra.get());
    EXPECT_EQ(save(*base), kHead + "  <s k=\"1\" >\r\n    <a />\r\n    <b />\r\n  </s>\r\n  <t />\r\n");
}
