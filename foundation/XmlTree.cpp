/*
 * Reads a forgiving form of XML into a tree of nodes, gives callers typed access to values and
 * attributes, and writes the tree back out. On loading, the tokenizer cuts the bytes into tags,
 * end tags, comments and text, and the parser hangs nodes under its root while it keeps the first
 * error found. Values stay raw in the nodes until Prepare() trims and decodes them once, so code
 * that reads stored values directly must call it first. Writing prepares each node, escapes its
 * text again and adds CRLF line ends. A parent owns its children, while search results and lists
 * are plain pointers into the tree.
 */
#include "foundation/XmlTree.h"

#include "foundation/FileUtils.h"

#include <QFile>
#include <QIODevice>
#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <sys/stat.h>

namespace foundation {

namespace {

inline char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// The argument is unsigned so that UTF-8 bytes from 0x80 up do not turn negative and count as
// blanks.
inline bool isTrimmed(unsigned char c) { return c <= ' '; }

std::string_view trimView(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && isTrimmed((unsigned char)s[b]))
        ++b;
    while (e > b && isTrimmed((unsigned char)s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

bool isBlankText(std::string_view s) { return trimView(s).empty(); }

// Values compare without case and with every "&" removed.
bool sameLooseValue(std::string_view a, std::string_view b)
{
    return SameXmlName(RemoveAmpersands(a), RemoveAmpersands(b));
}

// Empty steps are dropped, so "A\\B" with a doubled or leading separator gives the same steps as a
// plain path, and an empty path gives no steps.
std::vector<std::string_view> splitPath(std::string_view path)
{
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('\\', i);
        if (j == std::string_view::npos)
            j = path.size();
        if (j > i)
            parts.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

// Empty names are kept, unlike in splitPath, because the position of a name is its number: in
// "A,,C" the name C stays at index 2. An empty input gives one empty name.
std::vector<std::string> splitEnumNames(std::string_view names)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i <= names.size()) {
        size_t j = names.find_first_of(",;", i);
        if (j == std::string_view::npos)
            j = names.size();
        out.emplace_back(trimView(names.substr(i, j - i)));
        i = j + 1;
    }
    return out;
}

// Reads an optional sign, then decimal digits, or hexadecimal ones after "$" or "0x": " $1F "
// gives 31. The whole trimmed text must be a number, so "12px" fails, and out is left alone on
// failure.
bool parseInt(std::string_view s, long long &out)
{
    s = trimView(s);
    if (s.empty())
        return false;
    bool neg = false;
    if (s[0] == '-' || s[0] == '+') {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    // The sign is already gone here, so "-$10" gives -16.
    if (!s.empty() && s[0] == '$') {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty())
        return false;
    unsigned long long v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
        return false;
    out = neg ? -(long long)v : (long long)v;
    return true;
}

// The reader trims blanks and control bytes from both ends of a text before
// decoding it, so such a byte at either end is written as a character
// reference; everything else is written as it stands.
void appendEdgeSafe(std::string &out, std::string_view text, size_t i, const std::string &escaped)
{
    const unsigned char c = (unsigned char)text[i];
    // Only the first and the last byte need this: " a b" becomes "&#32;a b", and the inner blank
    // stays as it is.
    if (c != 0 && c <= ' ' && (i == 0 || i + 1 == text.size()))
        out += "&#" + std::to_string(c) + ';';
    else
        out += escaped;
}

// Attribute values additionally keep their line breaks as character
// references: the reader turns raw CR and LF inside quotes into blanks.
std::string escapeXml(std::string_view text, bool attribute)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\r':
        case '\n':
            // In element text a line break goes through the default case instead, so it stays raw
            // in the middle of the text and becomes a reference at either end.
            if (attribute) {
                out += c == '\r' ? "&#13;" : "&#10;";
                break;
            }
            [[fallthrough]];
        default: appendEdgeSafe(out, text, i, std::string(1, c));
        }
    }
    return out;
}

std::string escapeText(std::string_view text) { return escapeXml(text, false); }
std::string escapeAttr(std::string_view text) { return escapeXml(text, true); }

// A comment is written as it stands when that reads back as the same text;
// otherwise (a "-->" inside, text that would decode again, blanks at an end)
// it is escaped like element text, which the reader decodes back.
std::string commentText(std::string_view text)
{
    // The last test catches text such as "a &amp; b": written raw, it would come back as "a & b".
    if (text.find("-->") == std::string_view::npos && trimView(text).size() == text.size()
        && XMLUnescape(text) == text)
        return std::string(text);
    return escapeText(text);
}

// Result of TxmlNode::List. It does not own the nodes, so its pointers are good only as long as
// those nodes stay in existence.
class NodeList final : public IxmlNodeList
{
public:
    std::vector<TxmlNode *> items;
    TxmlNode *GetNode(int index) const override
    {
        return index >= 0 && index < int(items.size()) ? items[size_t(index)] : nullptr;
    }
    int Count() const override { return int(items.size()); }
};

// Stands for "no date": GetValueDate returns it for a value that holds a time alone, and
// SetValueDate leaves the date out when it meets it.
const QDate kZeroDate(1899, 12, 30);

} // namespace

// ---------------------------------------------------------------- helpers

bool SameXmlName(std::string_view a, std::string_view b)
{
    if (a.size() == b.size()) {
        size_t i = 0;
        for (; i < a.size(); ++i) {
            const char ca = a[i], cb = b[i];
            // From the first non-ASCII byte on, bytes say nothing about case, so the loop gives up
            // and the whole strings are compared below.
            if ((unsigned char)ca >= 0x80 || (unsigned char)cb >= 0x80)
                break;
            if (lowerAscii(ca) != lowerAscii(cb))
                return false;
        }
        if (i == a.size())
            return true;
    } else {
        // Different lengths rule out a match only for pure ASCII, since the two cases of a letter
        // can take different numbers of UTF-8 bytes.
        bool ascii = true;
        for (char c : a)
            ascii = ascii && (unsigned char)c < 0x80;
        for (char c : b)
            ascii = ascii && (unsigned char)c < 0x80;
        if (ascii)
            return false;
    }
    return QString::compare(QString::fromUtf8(a.data(), qsizetype(a.size())),
                            QString::fromUtf8(b.data(), qsizetype(b.size())),
                            Qt::CaseInsensitive)
        == 0;
}

QString XMLEscape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        default: out += c;
        }
    }
    return out;
}

// Unlike escapeXml, this leaves line breaks and blanks at the ends as they are, so Prepare() would
// trim such blanks away when reading the result back.
std::string XMLEscape8(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Decodes in a single pass and never looks at its own output again: "&amp;lt;" gives "&lt;", not
// "<". References it does not know, and numbers outside 1 to 127, are copied as written, so
// "&#8364;" stays in the text.
std::string XMLUnescape(std::string_view text)
{
    size_t amp = text.find('&');
    if (amp == std::string_view::npos)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    out.append(text.substr(0, amp));
    size_t i = amp;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '&') {
            out += c;
            ++i;
            continue;
        }
        std::string_view rest = text.substr(i);
        struct Entity { std::string_view name; char ch; };
        // "&nbsp;" becomes an ordinary blank, so writing the value again does not bring the entity
        // back.
        static constexpr Entity entities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&nbsp;", ' '}};
        bool done = false;
        for (const Entity &e : entities) {
            if (rest.substr(0, e.name.size()) == e.name) {
                out += e.ch;
                i += e.name.size();
                done = true;
                break;
            }
        }
        if (done)
            continue;
        // The shortest numeric reference has four characters, as in "&#9;". For "&#65;" the digits
        // end at j = 4, where the ";" stands, so 'A' is added and i moves on by 5.
        if (rest.size() > 3 && rest[1] == '#') {
            size_t j = 2;
            unsigned code = 0;
            while (j < rest.size() && j < 12 && rest[j] >= '0' && rest[j] <= '9')
                code = code * 10 + unsigned(rest[j++] - '0');
            // A reference to NUL is kept as written: the file could not hold it.
            if (j > 2 && j < rest.size() && rest[j] == ';' && code < 128 && code > 0) {
                out += char(code);
                i += j + 1;
                continue;
            }
        }
        // The "&" starts nothing known, so it alone is copied, and the characters after it are
        // read as ordinary text.
        out += '&';
        ++i;
    }
    return out;
}

std::string RemoveAmpersands(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '&')
            out += c;
    return out;
}

// With attrName set, that one attribute decides, and a missing one counts as empty. Without it,
// both lists must have the same length and each attribute of a must be found in b with a loosely
// equal value, in whatever order. Two nodes without attribute lists match in both modes.
bool SameAttributes(const TxmlNode *a, const TxmlNode *b, std::string_view attrName)
{
    const TStrAttrHash *la = a->Attributes();
    const TStrAttrHash *lb = b->Attributes();
    if (!la && !lb)
        return true;
    if (!attrName.empty())
        return sameLooseValue(a->GetValues(attrName), b->GetValues(attrName));
    if (!la || !lb || la->Count() != lb->Count())
        return false;
    // The loop below reads the stored values directly, so both nodes have to be decoded first;
    // comparing a raw value with a decoded one would miss matches.
    a->Prepare();
    b->Prepare();
    for (int i = 0; i < la->Count(); ++i) {
        const TAttrRec &r = la->Item(i);
        const int j = lb->IndexOf(r.Name);
        if (j < 0 || !sameLooseValue(r.Value, lb->Item(j).Value))
            return false;
    }
    return true;
}

// The list holds one "name=value" per line, and every line must match. A line without "=" asks for
// an attribute that exists and is empty. The value runs from the first "=" to the end of the line,
// so it may hold further "=" signs. An empty list matches any node.
bool AttributesMatchList(const TxmlNode *node, const QString &list)
{
    const QStringList lines = list.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (const QString &line : lines) {
        if (line.isEmpty())
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const std::string name = (eq < 0 ? line : line.left(eq)).toStdString();
        const std::string value = eq < 0 ? std::string() : line.mid(eq + 1).toStdString();
        // GetValues returns an empty string for a missing attribute, so the existence test keeps
        // "Name=" from matching a node that has no such attribute.
        if (!node->ValueExists(name) || !sameLooseValue(node->GetValues(name), value))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- attribute list

int TStrAttrHash::IndexOf(std::string_view name) const
{
    for (size_t i = 0; i < FItems.size(); ++i)
        if (SameXmlName(FItems[i].Name, name))
            return int(i);
    return -1;
}

void TStrAttrHash::Add(std::string name, std::string value)
{
    // Growth as the file format's users expect few attributes per element.
    if (FItems.size() == FItems.capacity()) {
        const size_t cap = FItems.capacity();
        FItems.reserve(cap < 9 ? cap + 4 : cap <= 64 ? cap + 16 : cap + cap / 4);
    }
    FItems.push_back({std::move(name), std::move(value)});
}

void TStrAttrHash::Put(std::string_view name, std::string value)
{
    const int i = IndexOf(name);
    if (i >= 0)
        FItems[size_t(i)].Value = std::move(value);
    else
        Add(std::string(name), std::move(value));
}

// ---------------------------------------------------------------- node

TxmlNode::TxmlNode(std::string name) : FName(std::move(name)) {}

// Frees the subtree but does not take the node out of its parent's list, so a node that has a
// parent must go through Delete or Remove.
TxmlNode::~TxmlNode() { FreeChildren(); }

// Deletes all descendants with a stack of its own, so the depth of the tree does not use up the
// call stack.
void TxmlNode::FreeChildren()
{
    std::vector<TxmlNode *> stack;
    stack.swap(FNodes);
    while (!stack.empty()) {
        TxmlNode *n = stack.back();
        stack.pop_back();
        // The children move to the stack and the node's own list is emptied before the delete, so
        // the destructor it runs finds nothing left to free. Otherwise each child would be deleted
        // twice.
        stack.insert(stack.end(), n->FNodes.begin(), n->FNodes.end());
        n->FNodes.clear();
        n->FParent = nullptr;
        delete n;
    }
}

TxmlNode *TxmlNode::Create(TxmlNode *parent, std::string name)
{
    auto *n = new TxmlNode(std::move(name));
    // A child starts as not closed; the parser sets FValid when it meets the end tag. The writer
    // uses the flag to decide whether to close the element.
    n->FValid = parent == nullptr;
    if (parent) {
        n->FParent = parent;
        parent->FNodes.push_back(n);
    }
    return n;
}

// Moves the node to the end of p's children. A null p changes nothing; it does not detach the
// node.
void TxmlNode::SetParent(TxmlNode *p)
{
    if (p)
        p->Add(this);
}

// Climbs to the top and joins the names from there down, giving for example "Root\A\B". The top
// node's own name is part of the result, whereas GetNode looks for its first step among the
// children.
std::string TxmlNode::GetPath() const
{
    std::vector<const TxmlNode *> chain;
    for (const TxmlNode *n = this; n; n = n->FParent)
        chain.push_back(n);
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!path.empty() || it != chain.rbegin())
            path += '\\';
        path += (*it)->FName;
    }
    return path;
}

TStrAttrHash &TxmlNode::AttrList()
{
    if (!FAttr)
        FAttr = std::make_unique<TStrAttrHash>();
    return *FAttr;
}

TxmlNode *TxmlNode::GetNodes(int index) const
{
    return index >= 0 && index < Count() ? FNodes[size_t(index)] : nullptr;
}

// Removes the children only; name, value and attributes stay.
void TxmlNode::Clear() { FreeChildren(); }

TxmlNode *TxmlNode::Add()
{
    TxmlNode *n = Create(this);
    n->FValid = true;
    return n;
}

// FValid stays false here, unlike in Add() without a name, so the writer closes the element only
// when wxoCloseInvalidTags is set, as SaveToFile does.
TxmlNode *TxmlNode::Add(std::string name) { return Create(this, std::move(name)); }

// Moves n, with its subtree, to the end of this node's children and takes over ownership. Null, a
// node that is already a child, and the node itself are returned unchanged.
TxmlNode *TxmlNode::Add(TxmlNode *n)
{
    if (!n || n->FParent == this || n == this)
        return n;
    // Checked before n leaves its old parent, so a refused move leaves the tree as it was. The
    // return value is n in that case too; its parent did not change.
    for (const TxmlNode *a = this; a; a = a->FParent)
        if (a == n)
            return n; // a node cannot become its own descendant
    if (n->FParent) {
        auto &list = n->FParent->FNodes;
        list.erase(std::find(list.begin(), list.end(), n));
    }
    n->FParent = this;
    FNodes.push_back(n);
    return n;
}

// An index below 0 puts the new nameless node first, one past the end puts it last.
TxmlNode *TxmlNode::Insert(int index)
{
    auto *n = new TxmlNode();
    n->FParent = this;
    index = std::clamp(index, 0, Count());
    FNodes.insert(FNodes.begin() + index, n);
    return n;
}

void TxmlNode::Delete(int index)
{
    if (index < 0 || index >= Count())
        return;
    TxmlNode *n = FNodes[size_t(index)];
    FNodes.erase(FNodes.begin() + index);
    n->FParent = nullptr;
    delete n;
}

// Removes the first child of that name; later ones with the same name stay.
void TxmlNode::Delete(std::string_view name)
{
    int i = -1;
    if (FindNode(name, i))
        Delete(i);
}

// Looks among the direct children only; a null pointer or a node from elsewhere in the tree is
// ignored.
void TxmlNode::Delete(TxmlNode *node)
{
    auto it = std::find(FNodes.begin(), FNodes.end(), node);
    if (it != FNodes.end())
        Delete(int(it - FNodes.begin()));
}

// Destroys this node and its subtree, so no pointer to it may be used afterwards. A node without a
// parent deletes itself and must therefore be on the heap with no other owner.
void TxmlNode::Remove()
{
    if (FParent)
        FParent->Delete(this);
    else
        delete this;
}

void TxmlNode::Move(int from, int to)
{
    if (from < 0 || from >= Count() || to < 0 || to >= Count() || from == to)
        return;
    TxmlNode *n = FNodes[size_t(from)];
    FNodes.erase(FNodes.begin() + from);
    // The target index counts after the removal, so it is the final position: moving 0 to 2 in A,
    // B, C gives B, C, A.
    FNodes.insert(FNodes.begin() + to, n);
}

bool TxmlNode::IsName(std::string_view name) const { return SameXmlName(FName, name); }

// With sameName only earlier siblings of the same name are counted. For the last node of A, B, A
// that gives 1 instead of 2. A node without a parent gives -1.
int TxmlNode::Index(bool sameName) const
{
    if (!FParent)
        return -1;
    int count = 0;
    for (const TxmlNode *n : FParent->FNodes) {
        if (n == this)
            return count;
        if (!sameName || n->IsName(FName))
            ++count;
    }
    return -1;
}

TxmlNode *TxmlNode::GetNextSibling() const
{
    const int i = Index();
    // A negative index means there is no parent, so it has to be tested before FParent is used.
    // GetNodes returns null past the last sibling. Each call searches the parent's list from the
    // start.
    return i < 0 ? nullptr : FParent->GetNodes(i + 1);
}

TxmlNode *TxmlNode::GetPrevSibling() const
{
    const int i = Index();
    return i <= 0 ? nullptr : FParent->GetNodes(i - 1);
}

// An empty name returns the node itself, which lets OpenNode and path code treat "no name" as
// "stay here". With fnRecursive, all direct children are tried before the search goes down into
// the first of them.
TxmlNode *TxmlNode::FindNode(std::string_view nodeName, TFindNodeOptions options) const
{
    if (nodeName.empty())
        return const_cast<TxmlNode *>(this);
    for (TxmlNode *n : FNodes)
        if (n->IsName(nodeName))
            return n;
    if (options & fnRecursive) {
        for (TxmlNode *n : FNodes)
            if (TxmlNode *hit = n->FindNode(nodeName, options))
                return hit;
    }
    return nullptr;
}

// Continues a search after index: start with -1 and pass the same variable again to get the next
// match. On failure index keeps its last value. An empty name has no special meaning here; it
// matches nameless children.
TxmlNode *TxmlNode::FindNode(std::string_view nodeName, int &index) const
{
    for (int i = std::max(index + 1, 0); i < Count(); ++i) {
        if (FNodes[size_t(i)]->IsName(nodeName)) {
            index = i;
            return FNodes[size_t(i)];
        }
    }
    return nullptr;
}

// Finds the child that corresponds to a node of another tree: names are compared without "&" and
// case, attributes by SameAttributes.
TxmlNode *TxmlNode::FindNode(const TxmlNode *node, std::string_view attrName) const
{
    const std::string name = RemoveAmpersands(node->FName);
    for (TxmlNode *n : FNodes)
        if (SameXmlName(RemoveAmpersands(n->FName), name) && SameAttributes(n, node, attrName))
            return n;
    return nullptr;
}

TxmlNode *TxmlNode::FindNodeAttrs(std::string_view nodeName, const QString &attr) const
{
    for (TxmlNode *n : FNodes)
        if (n->IsName(nodeName) && AttributesMatchList(n, attr))
            return n;
    return nullptr;
}

// An empty nodeName accepts any child. A missing attribute reads as empty, so an empty value also
// finds children that lack the attribute.
TxmlNode *TxmlNode::FindNodeByAttr(std::string_view nodeName, std::string_view attr,
                                   std::string_view value) const
{
    for (TxmlNode *n : FNodes) {
        if (!nodeName.empty() && !n->IsName(nodeName))
            continue;
        if (sameLooseValue(n->GetValues(attr), value))
            return n;
    }
    return nullptr;
}

// Stricter than FindNodeByAttr, since it goes through AttributesMatchList: the attribute must
// exist even when value is empty, and an empty nodeName matches nameless children only.
TxmlNode *TxmlNode::FindNodeByAttr2(std::string_view nodeName, std::string_view attr,
                                    std::string_view value) const
{
    return FindNodeAttrs(nodeName, QString::fromUtf8(attr.data(), qsizetype(attr.size()))
                             + QLatin1Char('=')
                             + QString::fromUtf8(value.data(), qsizetype(value.size())));
}

// Tries all direct children first, then each child's subtree in order, so a match close to this
// node wins over a deeper one.
TxmlNode *TxmlNode::FindNodeByAttrRecursive(std::string_view nodeName, std::string_view attr,
                                            std::string_view value) const
{
    if (TxmlNode *hit = FindNodeByAttr2(nodeName, attr, value))
        return hit;
    for (TxmlNode *n : FNodes)
        if (TxmlNode *hit = n->FindNodeByAttrRecursive(nodeName, attr, value))
            return hit;
    return nullptr;
}

// Follows the path from this node's children downwards, taking the first child of each name
// without going back to try another. With create, the missing steps are added; without it, the
// first missing step gives null. An empty path returns the node itself.
TxmlNode *TxmlNode::GetNode(std::string_view nodePath, bool create)
{
    TxmlNode *cur = this;
    for (std::string_view step : splitPath(nodePath)) {
        TxmlNode *next = cur->FindNode(step);
        if (!next) {
            if (!create)
                return nullptr;
            next = cur->Add();
            next->FName = std::string(step);
        }
        cur = next;
    }
    return cur;
}

// Returns the first child of that name or adds one. The name is taken whole, so a backslash in it
// does not start a new level.
TxmlNode *TxmlNode::OpenNode(std::string_view nodeName)
{
    if (TxmlNode *n = FindNode(nodeName))
        return n;
    TxmlNode *n = Add();
    n->FName = std::string(nodeName);
    return n;
}

// The steps before the last follow the first child of each name; the last step is then chosen by
// its attribute. Nothing is created, and an empty path searches all direct children for the
// attribute.
TxmlNode *TxmlNode::GetNodeAttr(std::string_view nodePath, std::string_view attr,
                                std::string_view value)
{
    std::vector<std::string_view> steps = splitPath(nodePath);
    std::string_view last;
    if (!steps.empty()) {
        last = steps.back();
        steps.pop_back();
    }
    TxmlNode *cur = this;
    for (std::string_view step : steps)
        if (!(cur = cur->FindNode(step)))
            return nullptr;
    return cur->FindNodeByAttr(last, attr, value);
}

IxmlNodeListPtr TxmlNode::List(std::string_view name, bool recurse) const
{
    auto list = std::make_shared<NodeList>();
    if (!recurse) {
        for (TxmlNode *c : FNodes)
            if (c->IsName(name))
                list->items.push_back(c);
        return list;
    }
    // Pre-order: each child before its own subtree.
    std::vector<TxmlNode *> walk(FNodes.rbegin(), FNodes.rend());
    while (!walk.empty()) {
        TxmlNode *w = walk.back();
        walk.pop_back();
        if (w->IsName(name))
            list->items.push_back(w);
        // Pushed in reverse, so that the first child is on top of the stack and comes out next.
        walk.insert(walk.end(), w->FNodes.rbegin(), w->FNodes.rend());
    }
    return list;
}

// ---------------------------------------------------------------- values

void TxmlNode::Prepare() const
{
    // Decoding must happen once only: a second pass over a value stored as "&amp;lt;" would turn
    // the correct "&lt;" into "<".
    if (FPrepared)
        return;
    FPrepared = true;
    // Trimming comes before decoding, so blanks written as references survive: " &#32;a " is cut
    // to "&#32;a" and then becomes " a".
    FValue = XMLUnescape(trimView(FValue));
    if (FAttr) {
        for (int i = 0; i < FAttr->Count(); ++i) {
            std::string &v = FAttr->Item(i).Value;
            v = XMLUnescape(trimView(v));
        }
    }
}

const std::string &TxmlNode::GetValue()
{
    Prepare();
    return FValue;
}

// Returns a copy, and an empty string for a missing attribute; ValueExists tells the two cases
// apart.
std::string TxmlNode::GetValues(std::string_view name) const
{
    Prepare();
    if (!FAttr)
        return {};
    const int i = FAttr->IndexOf(name);
    return i < 0 ? std::string() : FAttr->Item(i).Value;
}

void TxmlNode::SetValues(std::string_view name, std::string value)
{
    // The old values are decoded before the new one goes in. Otherwise a later Prepare() would
    // treat the new value as raw text and decode it too.
    Prepare();
    AttrList().Put(name, std::move(value));
}

bool TxmlNode::ValueExists(std::string_view name) const { return FAttr && FAttr->IndexOf(name) >= 0; }

int TxmlNode::GetValueInt(std::string_view name)
{
    long long v = 0;
    // Missing, unreadable and out-of-range values all give 0, so a number beyond 32 bits is never
    // cut down to its low part.
    if (!parseInt(GetValues(name), v) || v < INT32_MIN || v > INT32_MAX)
        return 0;
    return int(v);
}

void TxmlNode::SetValueInt(std::string_view name, int value) { SetValues(name, std::to_string(value)); }

// A number counts as true unless it is 0, and the word "true" is accepted in any case. All other
// text, including an empty or missing value, is false.
bool TxmlNode::GetValueBool(std::string_view name)
{
    const std::string s = GetValues(name);
    long long v = 0;
    if (parseInt(s, v))
        return v != 0;
    return SameXmlName(s, "true");
}

void TxmlNode::SetValueBool(std::string_view name, bool value) { SetValues(name, value ? "1" : "0"); }

double TxmlNode::GetValueDouble(std::string_view name)
{
    const QString s = QString::fromStdString(GetValues(name)).trimmed();
    bool ok = false;
    double v = QLocale().toDouble(s, &ok);
    // The default locale is tried first because SetValueDouble writes with it. On failure or a
    // zero the plain C format gets a chance; with a decimal comma, "0,0" then fails there and ends
    // as 0 again.
    if (!ok || v == 0) {
        v = QLocale::c().toDouble(s, &ok);
        if (!ok)
            v = 0;
    }
    return v;
}

// Writes up to 15 significant digits with the default locale's decimal mark and no group
// separators, so a value that needs more digits comes back slightly rounded.
void TxmlNode::SetValueDouble(std::string_view name, double value)
{
    QLocale loc;
    loc.setNumberOptions(QLocale::OmitGroupSeparator);
    SetValues(name, loc.toString(value, 'g', 15).toStdString());
}

// Accepts "MMddyy hh:mm:ss" or either half alone. A value with a ":" and no blank is a time and
// gets the zero date. An empty or unreadable date gives today, and an unreadable time gives
// midnight.
QDateTime TxmlNode::GetValueDate(std::string_view name)
{
    const std::string s = GetValues(name);
    std::string datePart, timePart;
    const size_t sp = s.find(' ');
    if (sp != std::string::npos) {
        datePart = s.substr(0, sp);
        timePart = s.substr(sp + 1);
    } else if (s.find(':') != std::string::npos) {
        timePart = s;
    } else {
        datePart = s;
    }
    QDate date = kZeroDate;
    if (sp != std::string::npos || timePart.empty()) {
        date = QDate::currentDate();
        if (datePart.size() >= 6) {
            // Only the last six characters of the date part are read, as month, day and year.
            const std::string_view t = std::string_view(datePart).substr(datePart.size() - 6);
            long long mm = 0, dd = 0, yy = 0;
            if (parseInt(t.substr(0, 2), mm) && parseInt(t.substr(2, 2), dd)
                && parseInt(t.substr(4, 2), yy) && yy >= 0) {
                // Two-digit years fall within 50 years either side of now.
                const int now = QDate::currentDate().year();
                // If the current year is 2024, then 74 gives 2074 and stays, while 80 gives 2080,
                // which lies past 2074 and becomes 1980.
                int year = int(now / 100 * 100 + yy);
                if (year > now + 50)
                    year -= 100;
                else if (year <= now - 50)
                    year += 100;
                const QDate d(year, int(mm), int(dd));
                if (d.isValid())
                    date = d;
            }
        }
    }
    QTime time(0, 0);
    if (!timePart.empty()) {
        int hms[3] = {0, 0, 0};
        size_t i = 0;
        // Missing or unreadable parts stay 0, so "12:30" is half past twelve. A time outside the
        // day, such as "25:00", is rejected as a whole below and leaves midnight.
        for (int k = 0; k < 3 && i <= timePart.size(); ++k) {
            size_t j = timePart.find(':', i);
            if (j == std::string::npos)
                j = timePart.size();
            long long v = 0;
            if (parseInt(std::string_view(timePart).substr(i, j - i), v) && v >= 0 && v < 100)
                hms[k] = int(v);
            i = j + 1;
        }
        const QTime t(hms[0], hms[1], hms[2]);
        if (t.isValid())
            time = t;
    }
    return QDateTime(date, time);
}

// Leaves out the half that carries nothing: the zero date gives a time alone, midnight gives a
// date alone. Two digits of the year and whole seconds are kept, so GetValueDate has to work out
// the century again.
void TxmlNode::SetValueDate(std::string_view name, const QDateTime &value)
{
    // Fixed separators, so a file reads back whatever the user's locale.
    const QDate d = value.date();
    const QTime t = value.time();
    QString text;
    if (d == kZeroDate)
        text = t.toString(QStringLiteral("hh:mm:ss"));
    else if (t == QTime(0, 0))
        text = d.toString(QStringLiteral("MMddyy"));
    else
        text = d.toString(QStringLiteral("MMddyy")) + QLatin1Char(' ') + t.toString(QStringLiteral("hh:mm:ss"));
    SetValues(name, text.toStdString());
}

// Turns a list of names into a bit set, where bit k stands for the k-th name in enumNames: with
// "A,B,C" the value "[A,C]" gives 1 + 4 = 5. Unknown words are skipped. def is returned for a
// missing or empty attribute, while "[]" gives 0.
uint64_t TxmlNode::GetEnumValue(std::string_view name, std::string_view enumNames, uint64_t def)
{
    std::string s = GetValues(name);
    if (s.empty())
        return def;
    std::string_view v = s;
    if (!v.empty() && (v.front() == '(' || v.front() == '[' || v.front() == '{'))
        v.remove_prefix(1);
    if (!v.empty() && (v.back() == ')' || v.back() == ']' || v.back() == '}'))
        v.remove_suffix(1);
    const std::vector<std::string> names = splitEnumNames(enumNames);
    uint64_t result = 0;
    size_t i = 0;
    while (i < v.size()) {
        size_t j = v.find_first_of(" \t\r\n,;", i);
        if (j == std::string_view::npos)
            j = v.size();
        const std::string_view word = v.substr(i, j - i);
        if (!word.empty()) {
            // A 64-bit result has no room for more than 64 names, and a shift by 64 or more would
            // be undefined.
            for (size_t k = 0; k < names.size() && k < 64; ++k)
                if (SameXmlName(names[k], word)) {
                    result |= uint64_t(1) << k;
                    break;
                }
        }
        i = j + 1;
    }
    return result;
}

// Writes the names of the set bits in list order; bits without a name are dropped. An empty set is
// written as "[]", which GetEnumValue reads as 0 instead of its default.
void TxmlNode::SetEnumValue(std::string_view name, std::string_view enumNames, uint64_t value)
{
    const std::vector<std::string> names = splitEnumNames(enumNames);
    std::string text = "[";
    bool first = true;
    for (size_t k = 0; k < names.size() && k < 64; ++k) {
        if (value & (uint64_t(1) << k)) {
            if (!first)
                text += ',';
            text += names[k];
            first = false;
        }
    }
    text += ']';
    SetValues(name, std::move(text));
}

int TxmlNode::GetOrdValue(std::string_view name, std::string_view enumNames, int def)
{
    const std::string s = GetValues(name);
    const std::vector<std::string> names = splitEnumNames(enumNames);
    for (size_t k = 0; k < names.size(); ++k)
        if (SameXmlName(names[k], s))
            return int(k);
    return def;
}

// A value outside the list writes an empty string, for which GetOrdValue returns its default as
// long as the list has no empty name.
void TxmlNode::SetOrdValue(std::string_view name, std::string_view enumNames, int value)
{
    const std::vector<std::string> names = splitEnumNames(enumNames);
    SetValues(name, value >= 0 && size_t(value) < names.size() ? names[size_t(value)] : std::string());
}

// Appends the decoded values of all children, whatever their names, and keeps what strings already
// holds.
void TxmlNode::ReadList(std::vector<std::string> &strings)
{
    for (TxmlNode *n : FNodes)
        strings.push_back(n->GetValue());
}

// Replaces all children with "Item" nodes. A count of 0 or less writes the whole list, and a
// larger count than there are strings is cut to their number.
void TxmlNode::WriteList(const std::vector<std::string> &strings, int count)
{
    Clear();
    const size_t limit = count > 0 ? std::min(strings.size(), size_t(count)) : strings.size();
    for (size_t i = 0; i < limit; ++i) {
        TxmlNode *item = Add();
        item->FName = "Item";
        item->FValue = strings[i];
    }
}

std::string TxmlNode::AttrText()
{
    Prepare();
    std::string out;
    if (!FAttr)
        return out;
    for (int i = 0; i < FAttr->Count(); ++i) {
        if (i)
            out += ' ';
        out += FAttr->Item(i).Name + "=\"" + XMLEscape8(FAttr->Item(i).Value) + '"';
    }
    return out;
}

std::string TxmlNode::OutDentValue()
{
    std::string_view v = GetValue();
    while (!v.empty() && (v.front() == '\r' || v.front() == '\n'))
        v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n'))
        v.remove_suffix(1);
    std::vector<std::string_view> lines;
    size_t i = 0;
    while (i <= v.size()) {
        size_t j = v.find_first_of("\r\n", i);
        if (j == std::string_view::npos)
            j = v.size();
        lines.push_back(v.substr(i, j - i));
        // CR followed by LF counts as one line break, while a lone CR or LF also ends a line.
        if (j < v.size() && v[j] == '\r' && j + 1 < v.size() && v[j + 1] == '\n')
            ++j;
        i = j + 1;
    }
    // The leading blanks of the first line set how many characters are cut from every line; a
    // shorter line becomes empty. Each line gets a CRLF, so an empty value returns a single line
    // break.
    size_t indent = 0;
    if (!lines.empty())
        while (indent < lines[0].size() && lines[0][indent] == ' ')
            ++indent;
    std::string out;
    for (std::string_view line : lines) {
        out += line.substr(std::min(indent, line.size()));
        out += "\r\n";
    }
    return out;
}

// ---------------------------------------------------------------- copy and merge

void TxmlNode::Assign(const TxmlNode *node)
{
    if (!node || node == this)
        return;
    Clear();
    FName = node->FName;
    FValue = node->FValue;
    // Copied together with the value, so raw text is still decoded later and decoded text is not
    // decoded again.
    FPrepared = node->FPrepared;
    FNodeType = node->FNodeType;
    FAttr = node->FAttr ? std::make_unique<TStrAttrHash>(*node->FAttr) : nullptr;
    for (const TxmlNode *c : node->FNodes) {
        TxmlNode *copy = Add();
        copy->FValid = c->FValid;
        copy->Assign(c);
    }
}

// Copies node and its subtree into this node's children, leaving the source tree's nodes in place.
// Without addNode only the children of node are copied. Where a child with the same name and
// "Name" attribute exists, it is overwritten and its children are merged in the same way.
void TxmlNode::CopyNode(TxmlNode *node, bool addNode)
{
    if (!node)
        return;
    if (!addNode) {
        // A copy of the list is walked because adding nodes may change the original while both are
        // in the same tree.
        const std::vector<TxmlNode *> children = node->FNodes;
        for (TxmlNode *c : children)
            CopyNode(c, true);
        return;
    }
    TxmlNode *target = FindNodeByAttr(node->FName, "Name", node->GetValues("Name"));
    if (!target)
        target = Add(node->FName);
    target->FPrepared = node->FPrepared;
    target->FValue = node->FValue;
    target->FNodeType = node->FNodeType;
    // A source without an attribute list leaves the target's attributes as they were.
    if (node->FAttr)
        target->FAttr = std::make_unique<TStrAttrHash>(*node->FAttr);
    const std::vector<TxmlNode *> children = node->FNodes;
    for (TxmlNode *c : children)
        target->CopyNode(c, true);
}

// Moves nodes out of node instead of copying them. A child with a counterpart here stays behind in
// node and only its children are merged, so the counterpart keeps its own value and attributes.
void TxmlNode::Merge(TxmlNode *node, std::string_view attrName)
{
    if (!node || node == this)
        return;
    size_t i = 0;
    while (i < node->FNodes.size()) {
        TxmlNode *c = node->FNodes[i];
        TxmlNode *match = nullptr;
        // Children moved over earlier are in this list too, so a second equal child of node is
        // merged into the first one.
        for (TxmlNode *n : FNodes)
            if (n->IsName(c->FName) && SameAttributes(n, c, attrName)) {
                match = n;
                break;
            }
        if (match) {
            match->Merge(c, attrName);
            ++i;
        } else {
            // The index stays put after a move, because the next child has slid into this place.
            Add(c); // leaves node's list
        }
    }
}

void TxmlNode::AddFile(const QString &fileName, std::string_view attrName)
{
    std::unique_ptr<TxmlNode> other = LoadXMLFile(fileName);
    // Unmatched nodes now belong to this tree; the rest is freed with the loaded root. A file that
    // does not exist loads as a root without children and adds nothing.
    Merge(other.get(), attrName);
}

// ---------------------------------------------------------------- writing

namespace {

bool writesAttribute(const TAttrRec &a, TWriteXMLOptions options, bool utf16Form)
{
    return !a.Value.empty() || utf16Form || (options & wxoWriteEmptyAttributes);
}

} // namespace

// A node the writer leaves out: the creator comment (written once by the
// header), and a node without name, written attributes, value or children
// (an empty comment).
bool TxmlNode::writesNothing(const TxmlNode *n, TWriteXMLOptions options, bool utf16Form)
{
    // The comparison needs the trimmed value, since the header writes the creator comment with a
    // blank on each side.
    n->Prepare();
    if (n->FValue == kCreatorComment)
        return true;
    if (!n->FName.empty() || !n->FValue.empty() || !n->FNodes.empty())
        return false;
    if (n->FAttr)
        for (int i = 0; i < n->FAttr->Count(); ++i)
            if (writesAttribute(n->FAttr->Item(i), options, utf16Form))
                return false;
    return true;
}

// Writes this node and its subtree from the given level on. The utf16Form used by SaveToStrings
// indents by 4 blanks instead of 2 and keeps empty attributes.
void TxmlNode::WriteNode(std::string &out, int &lineCount, int level, TWriteXMLOptions options,
                         bool utf16Form)
{
    // Explicit stack: a deep tree built in code cannot exhaust the call stack.
    struct Frame { TxmlNode *node; int level; bool closing; };
    std::vector<Frame> stack{{this, level, false}};
    while (!stack.empty()) {
        Frame f = stack.back();
        stack.pop_back();
        TxmlNode *n = f.node;
        const std::string indent(size_t(f.level) * (utf16Form ? 4 : 2), ' ');
        if (f.closing) {
            out += indent;
            out += "</";
            out += n->FName;
            out += ">\r\n";
            ++lineCount;
            continue;
        }
        n->Prepare();
        if (n->FValue == kCreatorComment)
            continue;
        std::string line = indent + '<' + n->FName;
        // The blank before ">" goes with written attributes only: a list of
        // empty (skipped) attributes reads back as no list at all.
        bool wroteAttr = false;
        if (n->FAttr) {
            for (int i = 0; i < n->FAttr->Count(); ++i) {
                const TAttrRec &a = n->FAttr->Item(i);
                if (!writesAttribute(a, options, utf16Form))
                    continue;
                wroteAttr = true;
                line += ' ';
                line += a.Name;
                line += "=\"";
                line += escapeAttr(a.Value);
                line += '"';
            }
        }
        // Children that write nothing (empty comments, the creator comment)
        // must not turn an element into a start and end tag pair: that pair
        // would read back as an element with no children and write otherwise.
        const bool hasChildren = std::any_of(n->FNodes.begin(), n->FNodes.end(), [&](const TxmlNode *c) {
            return !writesNothing(c, options, utf16Form);
        });
        if (hasChildren) {
            line += wroteAttr ? " >" : ">";
        } else if (!n->FValue.empty()) {
            if (n->FNodeType == TxmlNodeType::xnComment)
                line = indent + "<!--" + commentText(n->FValue) + "-->";
            else
                line += '>' + escapeText(n->FValue) + "</" + n->FName + '>';
        } else {
            // An element that was never closed is written as a bare start tag unless the option
            // asks for closing.
            line += (n->FValid || (options & wxoCloseInvalidTags)) ? " />" : " >";
        }
        // A valid node without a name and without content ends up as "< />", which the reader
        // would drop anyway.
        if (trimView(line) == "< />")
            continue;
        if (hasChildren && !n->FValue.empty())
            line += escapeText(n->FValue);
        n->FLineNumber = int32_t(lineCount++);
        out += line;
        out += "\r\n";
        if (hasChildren) {
            // The closing frame goes below the children on the stack, so the end tag is written
            // after the whole subtree.
            if (n->FValid || (options & wxoCloseInvalidTags))
                stack.push_back({n, f.level, true});
            for (auto it = n->FNodes.rbegin(); it != n->FNodes.rend(); ++it)
                stack.push_back({*it, f.level + 1, false});
        }
    }
}

// The encoding is only named in the header; the stored bytes are written without conversion.
// Without wxoWriteSelf this node is left out and its children start at the same level 1.
std::string TxmlNode::SaveToBytes(std::string_view encoding, TWriteXMLOptions options)
{
    FLineNumber = 0;
    std::string out;
    int lineCount = 0;
    if (options & wxoWriteXMLHeader) {
        if (encoding.empty())
            out += "<?xml version=\"1.0\"?>\r\n";
        else
            out += "<?xml version=\"1.0\" encoding=\"" + std::string(encoding) + "\"?>\r\n";
        ++lineCount;
    }
    if (options & wxoUseDefComment) {
        out += "<!-- " + std::string(kCreatorComment) + " -->\r\n";
        ++lineCount;
    }
    if (options & wxoWriteSelf) {
        WriteNode(out, lineCount, 1, options, false);
    } else {
        for (TxmlNode *c : FNodes)
            c->WriteNode(out, lineCount, 1, options, false);
    }
    return out;
}

// The whole text is built before the first byte is written, and a short write throws XmlFileError.
void TxmlNode::SaveToStream(QIODevice *stream, std::string_view encoding, TWriteXMLOptions options)
{
    const std::string bytes = SaveToBytes(encoding, options);
    if (stream->write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
        throw XmlFileError("Cannot write XML: " + stream->errorString().toStdString());
}

// Appends to list without clearing it. Each written line ends in CRLF, so the search for one
// cannot fail. A CRLF inside an element's text also splits it into two entries.
void TxmlNode::SaveToStrings(QStringList &list, int level, TWriteXMLOptions options)
{
    std::string out;
    int lineCount = 0;
    WriteNode(out, lineCount, level, options, true);
    size_t i = 0;
    while (i < out.size()) {
        const size_t j = out.find("\r\n", i);
        list.append(QString::fromUtf8(out.data() + i, qsizetype(j - i)));
        i = j + 2;
    }
}

// Header, creator comment and closed tags are added to whatever options the caller passes.
// Failures while replacing the file reach the caller as XmlFileError.
void TxmlNode::SaveToFile(const QString &fileName, std::string_view encoding,
                          TWriteXMLOptions options, unsigned mode)
{
    const std::string bytes =
        SaveToBytes(encoding, options | wxoUseDefComment | wxoWriteXMLHeader | wxoCloseInvalidTags);
    // Synced and renamed into place; a link of that name is replaced, never
    // written through.
    try {
        // The byte array only points at bytes, which therefore has to live until the call returns.
        ReplaceFileContents(fileName, QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())), mode);
    } catch (const std::runtime_error &e) {
        throw XmlFileError(e.what());
    }
}

// Replaces this node's children with the file's content and returns the first error, or an empty
// string. If the file is missing or cannot be opened, the present children stay.
QString TxmlNode::LoadFromFile(const QString &fileName)
{
    TxmlParser parser(this);
    parser.LoadFromFile(fileName);
    return parser.Error();
}

} // namespace foundation

// ---------------------------------------------------------------- parser

namespace foundation {
namespace {

enum class TokenType { Tag, EndTag, Comment, Text, None };

// Blanks between parts of a tag. NUL counts here, but the other control bytes that isTrimmed
// accepts do not.
inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; }

// Reads the byte format of the system's files over a buffer in memory; the
// readers follow the byte-wise rules of the format (word, name, attribute and
// comment readers) but scan runs of ordinary bytes at once.
class Tokenizer
{
public:
    // Keeps a pointer to the caller's bytes without copying them, so the buffer must outlive the
    // tokenizer.
    Tokenizer(const char *d, size_t n) : d(d), n(n) {}

    // Returns the next token, with its name or text in value. For a tag, attributes are added to
    // attrs, which the caller must hand in empty. For "<a/>" it returns the tag "a" and then, from
    // the pushed-back "/", the end tag "/>".
    TokenType next(std::string &value, TStrAttrHash &attrs, std::string &encoding)
    {
        value.clear();
        while (pos < n || !pushBack.empty()) {
            readWord(word);
            if (word.size() == 1 && word[0] == '<') {
                readName(value);
                // Declarations such as "<?xml ...?>" yield no token; their attributes are read
                // just to pick up the encoding.
                if (value == "?" || value == "!") {
                    TStrAttrHash pi;
                    readAttrs(&pi);
                    const int i = pi.IndexOf("encoding");
                    if (i >= 0)
                        encoding = pi.Item(i).Value;
                    value.clear();
                    continue;
                }
                if (value == "!--") {
                    value.clear();
                    readComment(value);
                    return TokenType::Comment;
                }
                trimBlanks(value);
                readAttrs(&attrs);
                return TokenType::Tag;
            }
            if (word == "/>") {
                value = "/>";
                return TokenType::EndTag;
            }
            if (word == "</") {
                readName(value);
                trimBlanks(value);
                readAttrs(nullptr);
                return TokenType::EndTag;
            }
            // An empty word lands here as well, for instance when readWord met "/>" and only
            // pushed the "/" back.
            if (word.find_first_not_of(' ') == std::string::npos)
                continue;
            // readWord leaves a lone ">" unread, so it is stepped over here; without this the same
            // token would come back forever.
            if (word == ">")
                ++pos;
            value.swap(word);
            return TokenType::Text;
        }
        return TokenType::None;
    }

    // Where the input ended inside a construct: empty when it did not.
    const char *unterminated = nullptr;
    size_t pos = 0;

private:
    // A name can reach us with blanks from a pushed-back word; a name never
    // holds one, or it would not read back as written.
    static void trimBlanks(std::string &name)
    {
        const size_t b = name.find_first_not_of(" \t\r\n");
        if (b == std::string::npos) {
            name.clear();
            return;
        }
        // The tail is cut first, so the position b found above is still right for the second cut.
        name.erase(name.find_last_not_of(" \t\r\n") + 1);
        name.erase(0, b);
    }

    void readWord(std::string &w)
    {
        // Takes over the pushed-back text and, with the clear, throws away what the word held
        // before.
        w.swap(pushBack);
        pushBack.clear();
        while (pos < n) {
            size_t start = pos;
            while (pos < n && d[pos] != '<' && d[pos] != '/' && d[pos] != '>')
                ++pos;
            w.append(d + start, pos - start);
            if (pos >= n)
                break;
            const char c = d[pos];
            if (c == '<') {
                // After some text the "<" stays unread, so the text is returned first and the next
                // call starts with the tag.
                if (w.empty()) {
                    w = "<";
                    ++pos;
                    if (pos < n && d[pos] == '/') {
                        w += '/';
                        ++pos;
                    }
                }
                return;
            }
            if (c == '/') {
                ++pos;
                // Text before "/>" is returned on its own: "abc/>" gives "abc" now and "/>" from
                // the next call.
                if (pos < n && d[pos] == '>') {
                    pushBack = "/";
                    return;
                }
                // A "/" that does not close a tag is an ordinary byte; the byte
                // after it is read by the normal rules (it may start a tag or a
                // line break that ends the text).
                w += '/';
                continue;
            }
            // c == '>'
            if (w == "/") {
                w += '>';
                ++pos;
            } else if (w.empty()) {
                w = ">";
            }
            return;
        }
    }

    void readName(std::string &name)
    {
        name.swap(pushBack);
        pushBack.clear();
        while (pos < n) {
            const char c = d[pos];
            // Has to come before the test for "!" below, or "<!--" would be returned as a plain
            // "!" and never as a comment.
            if (c == '-') {
                name += '-';
                ++pos;
                if (name == "!--")
                    return;
                continue;
            }
            if (isBlank(c) || c == '/' || c == '>' || c == '<')
                return;
            // The rest of a declaration is left for readAttrs, which skips words such as "xml"
            // because no "=" follows them.
            if (name == "?" || name == "!")
                return;
            ++pos;
            if (c == '?')
                name = "?";
            else
                name += c;
        }
        unterminated = "a tag";
    }

    // The caller must make sure that pos is inside the input. A "/" without ">" right after it is
    // ordinary, so an unquoted value like a/b stays whole.
    bool atTagEnd() const { return d[pos] == '>' || (d[pos] == '/' && pos + 1 < n && d[pos + 1] == '>'); }

    // Reads up to and including the ">", but for "/>" it stops before the ">" and pushes "/" back,
    // so that next() can report the end tag. A null list, as passed for end tags, drops the
    // attributes. Values are stored raw; Prepare() decodes them.
    void readAttrs(TStrAttrHash *list)
    {
        for (;;) {
            while (pos < n && isBlank(d[pos]))
                ++pos;
            if (pos >= n) {
                unterminated = "a tag";
                return;
            }
            if (d[pos] == '>') {
                ++pos;
                return;
            }
            if (d[pos] == '/' && pos + 1 < n && d[pos + 1] == '>') {
                ++pos;
                pushBack = "/";
                return;
            }
            const size_t nameStart = pos;
            while (pos < n && !isBlank(d[pos]) && d[pos] != '=' && !atTagEnd())
                ++pos;
            const size_t nameEnd = pos;
            while (pos < n && isBlank(d[pos]))
                ++pos;
            if (pos >= n || d[pos] != '=')
                continue; // a word without "=" is ignored
            ++pos;
            while (pos < n && isBlank(d[pos]))
                ++pos;
            std::string value;
            if (pos < n && d[pos] == '"') {
                ++pos;
                // A quoted value ends at the next quote only, so it may contain ">" and "/>".
                const void *q = std::memchr(d + pos, '"', n - pos);
                const size_t end = q ? size_t(static_cast<const char *>(q) - d) : n;
                value.assign(d + pos, end - pos);
                std::replace(value.begin(), value.end(), '\r', ' ');
                std::replace(value.begin(), value.end(), '\n', ' ');
                if (!q) {
                    pos = n;
                    unterminated = "an attribute value";
                    return;
                }
                pos = end + 1;
            } else {
                const size_t start = pos;
                while (pos < n && !isBlank(d[pos]) && !atTagEnd())
                    ++pos;
                value.assign(d + start, pos - start);
            }
            if (list)
                list->Add(std::string(d + nameStart, nameEnd - nameStart), std::move(value));
        }
    }

    void readComment(std::string &text)
    {
        while (pos < n) {
            const void *dash = std::memchr(d + pos, '-', n - pos);
            const size_t at = dash ? size_t(static_cast<const char *>(dash) - d) : n;
            text.append(d + pos, at - pos);
            pos = at;
            if (pos >= n)
                break;
            // Everything up to the first "-->" belongs to the comment, including tags.
            if (pos + 2 < n && d[pos + 1] == '-' && d[pos + 2] == '>') {
                pos += 3;
                return;
            }
            // One byte at a time, so that "--->" still ends the comment
            // instead of swallowing what follows up to a later "-->".
            text += '-';
            ++pos;
        }
        unterminated = "a comment";
    }

    const char *d;
    size_t n;
    std::string pushBack;
    std::string word;
};

} // namespace

// A given root stays the caller's property and must outlive the parser; without one the parser
// creates and owns a node named "Root".
TxmlParser::TxmlParser(TxmlNode *root) : FRoot(root)
{
    if (!FRoot) {
        FOwnedRoot = std::make_unique<TxmlNode>("Root");
        FRoot = FOwnedRoot.get();
    }
}

TxmlParser::~TxmlParser() = default;

// Hands the parser's own root to the caller, or null if the root came from outside. The parser has
// no root afterwards and must not load or save again.
std::unique_ptr<TxmlNode> TxmlParser::TakeRoot()
{
    FRoot = nullptr;
    return std::move(FOwnedRoot);
}

void TxmlParser::LoadFromFile(const QString &fileName)
{
    QFile file(fileName);
    // A missing file is no error: the tree and the error text stay as they are.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        FError = QStringLiteral("Cannot read %1: %2").arg(fileName, file.errorString());
        return;
    }
    LoadFromStream(&file);
}

void TxmlParser::LoadFromStream(QIODevice *stream)
{
    const QByteArray data = stream->readAll();
    LoadFromBytes(std::string_view(data.constData(), size_t(data.size())));
}

// Builds the tree under FRoot, whose old children are deleted first. Damage does not stop the
// reading, apart from nesting that is too deep, and what was read stays in the tree. cur is the
// innermost open element and depth counts the levels below the root.
void TxmlParser::LoadFromBytes(std::string_view data)
{
    FError.clear();
    FRoot->FreeChildren();
    // XML cannot hold a NUL byte: a file with one is damaged (for example a
    // file left zero-filled by a crash), so only what comes before it counts.
    size_t size = data.size();
    if (const void *nul = std::memchr(data.data(), '\0', data.size())) {
        size = size_t(static_cast<const char *>(nul) - data.data());
        FError = QStringLiteral("NUL byte at offset %1").arg(size);
    }
    // A byte order mark that an editor put first is no text of the file.
    const size_t bom = size >= 3 && data.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    Tokenizer tok(data.data() + bom, size - bom);
    TxmlNode *cur = FRoot;
    int depth = 0;
    // What is read goes on; the first sign of damage is kept.
    const auto damage = [&](const QString &what) {
        if (FError.isEmpty())
            FError = what + QStringLiteral(" at offset %1").arg(tok.pos);
    };
    std::string value;
    TStrAttrHash attrs;
    for (;;) {
        const TokenType type = tok.next(value, attrs, FEncoding);
        if (type == TokenType::None)
            break;
        switch (type) {
        case TokenType::Tag: {
            // A nameless tag ("<>") is dropped; reading goes on after it.
            if (value.empty() || tok.unterminated) {
                attrs.Clear();
                break;
            }
            if (depth >= kMaxXmlDepth) {
                if (FError.isEmpty())
                    FError = QStringLiteral("Elements nested deeper than %1 levels at offset %2")
                                 .arg(kMaxXmlDepth)
                                 .arg(tok.pos);
                attrs.Clear();
                goto done;
            }
            TxmlNode *node = TxmlNode::Create(cur, value);
            // A node without attributes keeps a null list, which SameAttributes relies on to treat
            // two such nodes as equal.
            if (!attrs.IsEmpty()) {
                node->FAttr = std::make_unique<TStrAttrHash>(std::move(attrs));
                // Gives the variable a known empty state again after its content was moved away.
                attrs = TStrAttrHash();
            }
            cur = node;
            ++depth;
            break;
        }
        case TokenType::EndTag:
            if (value == "/>") {
                cur->FValid = true;
                if (cur->FParent) {
                    cur = cur->FParent;
                    --depth;
                } else {
                    damage(QStringLiteral("\"/>\" outside any element"));
                }
            } else if (!value.empty()) {
                // Looks upwards for the open element of that name. With A, B and C open inside
                // each other, "</A>" finds A at up = 2: A is marked as closed, B and C are not,
                // and depth goes from 3 to 3 - 2 - 1 = 0.
                TxmlNode *n = cur;
                int up = 0;
                while (n && !n->IsName(value)) {
                    n = n->FParent;
                    ++up;
                }
                // An end tag that closes nothing, or one that skips elements
                // left open, is a broken element.
                if (!n || !n->FParent)
                    damage(QStringLiteral("The end tag </%1> closes no element").arg(QString::fromStdString(value)));
                else if (up > 0)
                    damage(QStringLiteral("The element %1 is not closed").arg(QString::fromStdString(cur->GetPath())));
                if (n) {
                    n->FValid = true;
                    cur = n->FParent ? n->FParent : FRoot;
                    depth = n->FParent ? depth - up - 1 : 0;
                } else {
                    // Nothing open has that name, so reading goes on directly under the root.
                    cur = FRoot;
                    depth = 0;
                }
            }
            break;
        case TokenType::Comment: {
            TxmlNode *c = TxmlNode::Create(cur);
            c->FNodeType = TxmlNodeType::xnComment;
            c->FValid = true;
            // Stored raw like element text; Prepare() trims and decodes it later.
            c->FValue = value;
            break;
        }
        case TokenType::Text:
            // A settings file holds elements only: text outside all of them
            // is damage (garbage, or an element whose "<" was lost).
            if (cur == FRoot && !isBlankText(value))
                damage(QStringLiteral("Text outside any element"));
            // Of an element's text runs the last one counts, but the line
            // break and indentation before an end tag never replace real text.
            if (!isBlankText(value) || isBlankText(cur->FValue))
                cur->FValue.swap(value);
            break;
        case TokenType::None:
            break;
        }
        if (depth < 0)
            depth = 0;
    }
done:
    // Reaching the end inside a construct or an open element is reported only if no earlier damage
    // was recorded.
    if (FError.isEmpty()) {
        if (tok.unterminated)
            FError = QStringLiteral("Input ends inside %1").arg(QLatin1String(tok.unterminated));
        else if (cur != FRoot)
            FError = QStringLiteral("Input ends inside the element %1")
                         .arg(QString::fromStdString(cur->GetPath()));
    }
}

void TxmlParser::SaveToFile(const QString &fileName)
{
    FRoot->SaveToFile(fileName);
}

// Returns a root in every case, even for a missing or damaged file, so error is the way to notice
// a problem; it is set to an empty string when there was none. The caller owns the result.
std::unique_ptr<TxmlNode> LoadXMLFile(const QString &fileName, QString *error)
{
    TxmlParser parser;
    parser.LoadFromFile(fileName);
    if (error)
        *error = parser.Error();
    return parser.TakeRoot();
}

// Reads from the stream's current position to its end.
std::unique_ptr<TxmlNode> LoadXMLStream(QIODevice *stream, QString *error)
{
    TxmlParser parser;
    parser.LoadFromStream(stream);
    if (error)
        *error = parser.Error();
    return parser.TakeRoot();
}

// The nodes hold their own copies of names and values, so data is needed only during the call.
std::unique_ptr<TxmlNode> LoadXMLBytes(std::string_view data, QString *error)
{
    TxmlParser parser;
    parser.LoadFromBytes(data);
    if (error)
        *error = parser.Error();
    return parser.TakeRoot();
}

} // namespace foundation
