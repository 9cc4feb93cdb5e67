/*
 * Gives code that works with QString and shared pointers access to the UTF-8 XML tree. A call on a
 * view converts its arguments, forwards to the raw tree node it points at, and converts the result
 * back or wraps a returned node in a fresh view. Attribute lists, node lists and enumerators are
 * made on request and hold the same raw node pointer, not the view they came from. They therefore
 * see changes made through other views, but do not follow a view that is pointed elsewhere.
 */
#include "foundation/XmlNodeViews.h"

#include <QRegularExpression>
#include <algorithm>

namespace foundation {

namespace {

// Returns a temporary, so a std::string_view made from it holds only until the end of the full
// expression.
inline std::string u8(const QString &s) { return s.toStdString(); }
inline QString q(const std::string &s) { return QString::fromStdString(s); }

class TAttributeList final : public IAttributeList
{
public:
    explicit TAttributeList(TxmlNode *node) : FNode(node) {}

    // Merges into the existing attributes rather than replacing them, since nothing is cleared
    // first. The text "a=1\r\nb=x=y\n\nc" passes on a with "1", b with "x=y" (only the first "="
    // splits) and c with an empty value; the blank line is skipped.
    void SetText(const QString &value) override
    {
        const QStringList lines = value.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
        for (const QString &line : lines) {
            if (line.isEmpty())
                continue;
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq < 0)
                FNode->SetValues(u8(line), std::string());
            else
                FNode->SetValues(u8(line.left(eq)), u8(line.mid(eq + 1)));
        }
    }
    QString GetText() const override { return q(FNode->AttrText()); }
    QString GetValue(const QString &name) const override { return q(FNode->GetValues(u8(name))); }
    void SetValue(const QString &name, const QString &value) override
    {
        FNode->SetValues(u8(name), u8(value));
    }
    QString GetItem(int index) const override
    {
        // The value is taken straight from the attribute table, so the node has to be prepared
        // first for it to come out unescaped. GetName needs only the name and does without this.
        FNode->Prepare();
        const TStrAttrHash *a = FNode->Attributes();
        if (!a || index < 0 || index >= a->Count())
            return {};
        return q(a->Item(index).Name) + QLatin1Char('=') + q(a->Item(index).Value);
    }
    QString GetName(int index) const override
    {
        const TStrAttrHash *a = FNode->Attributes();
        if (!a || index < 0 || index >= a->Count())
            return {};
        return q(a->Item(index).Name);
    }
    // A node may have no attribute table at all, which counts as zero attributes.
    int Count() const override { return FNode->Attributes() ? FNode->Attributes()->Count() : 0; }
    bool IsEmpty() const override { return Count() == 0; }
    void Clear() override
    {
        if (TStrAttrHash *a = FNode->Attributes())
            a->Clear();
    }

private:
    TxmlNode *FNode;
};

// Keeps a position among all children of the node, not among the matches. Removing the current
// child during a walk shifts the following ones down, so a match directly after it would be passed
// over.
class TEnumerator final : public IXMLNodeEnumerator
{
public:
    TEnumerator(TxmlNode *root, std::string name, bool generic)
        : FRoot(root), FName(std::move(name)), FGeneric(generic)
    {
    }
    bool MoveNext() override
    {
        // FindNode searches after the given position and moves it to the match. With children a,
        // b, a and the name a, the position goes -1, 0, 2; the next call fails and parks it at 3,
        // the child count, until Reset.
        int index = FCurrentIndex;
        if (!FRoot->FindNode(FName, index)) {
            FCurrentIndex = FRoot->Count();
            return false;
        }
        FCurrentIndex = index;
        return true;
    }
    IXMLNodePtr GetCurrent() const override
    {
        if (!FGeneric)
            throw XmlViewError("Wrong method call");
        return TXMLNodeWrap::Make(FRoot->GetNodes(FCurrentIndex));
    }
    void Reset() override { FCurrentIndex = -1; }

private:
    TxmlNode *FRoot;
    std::string FName;
    bool FGeneric;
    int FCurrentIndex = -1;
};

// Mixes two sources: Count and GetNode use the cached list, while IsEmpty and the enumerators ask
// the node. After children are added or removed the two can disagree; a new list object is needed
// for a fresh count.
class TNodeListWrap final : public INodeList
{
public:
    TNodeListWrap(TxmlNode *root, std::string name) : FRoot(root), FName(std::move(name)) {}

    IXMLNodeEnumeratorPtr GetEnumerator() const override
    {
        return std::make_shared<TEnumerator>(FRoot, FName, false);
    }
    IXMLNodeEnumeratorPtr GetGenericEnumerator() const override
    {
        return std::make_shared<TEnumerator>(FRoot, FName, true);
    }
    IXMLNodePtr GetNode(int index) const override { return TXMLNodeWrap::Make(list()->GetNode(index)); }
    int Count() const override { return list()->Count(); }
    bool IsEmpty() const override { return FRoot->FindNode(FName) == nullptr; }

private:
    // Filled on first use from const methods, hence the mutable member.
    const IxmlNodeListPtr &list() const
    {
        if (!FList)
            FList = FRoot->List(FName);
        return FList;
    }
    TxmlNode *FRoot;
    std::string FName;
    mutable IxmlNodeListPtr FList;
};

} // namespace

TxmlNode *XMLNodeOf(const IXMLNodePtr &view)
{
    if (!view)
        return nullptr;
    // A cross cast between two unrelated interfaces of one object. A view that does not implement
    // IRawXMLNode yields nullptr, just as a null view does.
    auto *raw = dynamic_cast<IRawXMLNode *>(view.get());
    return raw ? raw->Get_TXMLNode() : nullptr;
}

// Passing nullptr through lets the lookups below report "not found" as a null view without a check
// of their own.
IXMLNodePtr TXMLNodeWrap::Make(TxmlNode *node)
{
    return node ? std::make_shared<TXMLNodeWrap>(node) : nullptr;
}

IXMLNodePtr TXMLNodeWrap::GetNodeByName(const QString &name) const
{
    return Make(FNode->GetNode(u8(name), false));
}

QString TXMLNodeWrap::GetPath() const { return q(FNode->GetPath()); }
IXMLNodePtr TXMLNodeWrap::GetNode(int index) const { return Make(FNode->GetNodes(index)); }
QString TXMLNodeWrap::GetName() const { return q(FNode->Name()); }
void TXMLNodeWrap::SetName(const QString &value) { FNode->SetName(u8(value)); }

QString TXMLNodeWrap::GetValues(const QString &name) { return GetAttr()->GetValue(name); }
void TXMLNodeWrap::SetValues(const QString &name, const QString &value) { GetAttr()->SetValue(name, value); }

bool TXMLNodeWrap::GetValueBool(const QString &name)
{
    // Any other text, such as "yes" or "2", reads as false.
    const QString v = GetValues(name);
    return v == QLatin1String("1") || v.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
}

void TXMLNodeWrap::SetValueBool(const QString &name, bool value)
{
    SetValues(name, value ? QStringLiteral("True") : QStringLiteral("False"));
}

int TXMLNodeWrap::GetValueInt(const QString &name) { return FNode->GetValueInt(u8(name)); }
void TXMLNodeWrap::SetValueInt(const QString &name, int value) { FNode->SetValueInt(u8(name), value); }
QString TXMLNodeWrap::GetValue() { return q(FNode->GetValue()); }
void TXMLNodeWrap::SetValue(const QString &value) { FNode->SetValue(u8(value)); }

// The cached list is bound to the node of that moment, so whatever changes FNode must also reset
// FAttr.
IAttributeListPtr TXMLNodeWrap::GetAttr()
{
    if (!FAttr)
        FAttr = std::make_shared<TAttributeList>(FNode);
    return FAttr;
}

IXMLNodePtr TXMLNodeWrap::GetParent() const { return Make(FNode->Parent()); }

void TXMLNodeWrap::SetParent(const IXMLNodePtr &value)
{
    // A null parent is ignored; this call cannot detach a node.
    if (TxmlNode *p = XMLNodeOf(value))
        p->Add(FNode);
}

QDateTime TXMLNodeWrap::GetValueDate(const QString &name) { return FNode->GetValueDate(u8(name)); }
void TXMLNodeWrap::SetValueDate(const QString &name, const QDateTime &value)
{
    FNode->SetValueDate(u8(name), value);
}
bool TXMLNodeWrap::ValueExists(const QString &attr) const { return FNode->ValueExists(u8(attr)); }
int TXMLNodeWrap::Count() const { return FNode->Count(); }
void TXMLNodeWrap::Clear() { FNode->Clear(); }
IXMLNodePtr TXMLNodeWrap::Insert(int index) { return Make(FNode->Insert(index)); }
void TXMLNodeWrap::Delete(int index) { FNode->Delete(index); }
void TXMLNodeWrap::Delete(const QString &name) { FNode->Delete(std::string_view(u8(name))); }

void TXMLNodeWrap::Remove()
{
    // The view drops its pointer and cached list before the node is freed. Other views of the
    // node, and attribute lists a caller still holds, are not reset.
    TxmlNode *n = FNode;
    FNode = nullptr;
    FAttr.reset();
    n->Remove();
}

void TXMLNodeWrap::Swap(const IXMLNodePtr &node)
{
    TxmlNode *other = XMLNodeOf(node);
    // The root has no parent, so it cannot be swapped, not even with itself.
    TxmlNode *parent = FNode->Parent();
    if (!other || !parent || other->Parent() != parent)
        throw XmlViewError("List index out of bounds");
    const int i = FNode->Index(), j = other->Index();
    if (i == j)
        return;
    // Ordering the positions makes the two moves work whichever node comes first. Swapping B and D
    // in A B C D: Move(1, 3) gives A C D B, then Move(2, 1) gives A D C B. For neighbours the
    // first move already does it and the second has equal positions.
    const int a = std::min(i, j), b = std::max(i, j);
    parent->Move(a, b);     // the node at b is now at b - 1
    parent->Move(b - 1, a);
}

IXMLNodePtr TXMLNodeWrap::FindNode(const QString &nodeName, bool create)
{
    return Make(FNode->GetNode(u8(nodeName), create));
}

IXMLNodePtr TXMLNodeWrap::FindNodeByAttr(const QString &nodeName, const QString &attr,
                                         const QString &value, bool create)
{
    if (TxmlNode *n = FNode->GetNodeAttr(u8(nodeName), u8(attr), u8(value)))
        return Make(n);
    if (!create)
        return nullptr;
    // Reached only when the lookup failed. Add takes a single element name, so a path cannot be
    // created here.
    if (nodeName.contains(QLatin1Char('\\')))
        throw XmlViewError("not implemented");
    // Adds a new child even when one of that name exists with another attribute value: asking for
    // Item with id 2 beside an Item with id 1 leaves two Items.
    TxmlNode *n = FNode->Add(u8(nodeName));
    n->SetValues(u8(attr), u8(value));
    return Make(n);
}

IXMLNodePtr TXMLNodeWrap::FindNodeByAttrRecursive(const QString &nodeName, const QString &attr,
                                                  const QString &value)
{
    return Make(FNode->FindNodeByAttrRecursive(u8(nodeName), u8(attr), u8(value)));
}

uint64_t TXMLNodeWrap::GetEnumValue(const QString &name, const QString &enumNames, uint64_t def)
{
    return FNode->GetEnumValue(u8(name), u8(enumNames), def);
}
void TXMLNodeWrap::SetEnumValue(const QString &name, const QString &enumNames, uint64_t value)
{
    FNode->SetEnumValue(u8(name), u8(enumNames), value);
}
int TXMLNodeWrap::GetOrdValue(const QString &name, const QString &enumNames, int def)
{
    return FNode->GetOrdValue(u8(name), u8(enumNames), def);
}
void TXMLNodeWrap::SetOrdValue(const QString &name, const QString &enumNames, int value)
{
    FNode->SetOrdValue(u8(name), u8(enumNames), value);
}
IXMLNodePtr TXMLNodeWrap::Add() { return Make(FNode->Add()); }
IXMLNodePtr TXMLNodeWrap::Add(const QString &name) { return Make(FNode->Add(u8(name))); }
void TXMLNodeWrap::CopyNode(const IXMLNodePtr &node, bool addNode) { FNode->CopyNode(XMLNodeOf(node), addNode); }
void TXMLNodeWrap::AddFile(const QString &fileName, const QString &attrName)
{
    FNode->AddFile(fileName, u8(attrName));
}
void TXMLNodeWrap::SaveToFile(const QString &fileName) { FNode->SaveToFile(fileName); }
QString TXMLNodeWrap::LoadFromFile(const QString &fileName) { return FNode->LoadFromFile(fileName); }
bool TXMLNodeWrap::IsName(const QString &name) const { return FNode->IsName(u8(name)); }
INodeListPtr TXMLNodeWrap::List(const QString &name) { return std::make_shared<TNodeListWrap>(FNode, u8(name)); }
void TXMLNodeWrap::Assign(const IXMLNodePtr &node) { FNode->Assign(XMLNodeOf(node)); }

void TXMLNodeWrap::Set_TXMLNode(const IXMLNodePtr &value)
{
    FNode = XMLNodeOf(value);
    // Without this, GetValues would go on reading the old node while GetValueInt, which bypasses
    // the list, read the new one. A null view leaves this view without a node, so only calls that
    // do not touch the node remain valid.
    FAttr.reset();
}

} // namespace foundation
