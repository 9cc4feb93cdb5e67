#pragma once
// The system's own small XML tree: elements with an 8-bit name, one text value,
// ordered attributes and children, plus comments. It is deliberately not a
// conforming XML processor: it keeps what the system's settings, logs and
// definition files need and reads anything without failing, and it writes one
// fixed byte format (header, creator comment, two-space indentation, CR LF).
//
// 8-bit text is UTF-8 held in std::string. Bytes that are not valid UTF-8 are
// kept as they are, so a file always reads and writes back unchanged.
// Element and attribute names compare without case.
//
// Threading: a tree is used by one thread at a time; nothing is locked.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class QIODevice;

namespace foundation {

// Raised when a file cannot be created or written.
class XmlFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

enum class TxmlNodeType { xnText, xnComment };

// Writer options; SaveToFile always adds the first, second and fourth.
enum TWriteXMLOptionType : unsigned {
    wxoUseDefComment = 1,
    wxoWriteXMLHeader = 2,
    wxoWriteEmptyAttributes = 4,
    wxoCloseInvalidTags = 8,
    wxoWriteSelf = 16,
};
using TWriteXMLOptions = unsigned;

enum TFindNodeOption : unsigned { fnRecursive = 1 };
using TFindNodeOptions = unsigned;

// The text of the creator comment every written file carries.
inline constexpr std::string_view kCreatorComment = "created by Quenbry XML package";

// Parsing stops with an error below this many nested elements, so that no
// recursive walk over a parsed tree can exhaust the stack.
inline constexpr int kMaxXmlDepth = 1000;

struct TAttrRec
{
    std::string Name;
    std::string Value; // UTF-8
};

// Ordered attribute list: insertion order is the order written; look-up is a
// linear case-insensitive scan that finds the first match.
class TStrAttrHash
{
public:
    int Count() const { return int(FItems.size()); }
    bool IsEmpty() const { return FItems.empty(); }
    // Index of the first attribute with the name, -1 when absent.
    int IndexOf(std::string_view name) const;
    // Appends without looking for an existing name.
    void Add(std::string name, std::string value);
    // Replaces the value of the first attribute with the name, or appends.
    void Put(std::string_view name, std::string value);
    const TAttrRec &Item(int index) const { return FItems[size_t(index)]; }
    TAttrRec &Item(int index) { return FItems[size_t(index)]; }
    void Clear() { FItems.clear(); }
    void Delete(int index) { FItems.erase(FItems.begin() + index); }

private:
    std::vector<TAttrRec> FItems;
};

class TxmlNode;

// A list of nodes it does not own (snapshot of a selection).
class IxmlNodeList
{
public:
    virtual ~IxmlNodeList() = default;
    virtual TxmlNode *GetNode(int index) const = 0;
    virtual int Count() const = 0;
};
using IxmlNodeListPtr = std::shared_ptr<IxmlNodeList>;

// One element or comment. A node owns its children and its attributes; a root
// (a node made without a parent) is owned by whoever made it. Freeing a node
// frees its subtree (iteratively: deep trees cannot overflow the stack).
class TxmlNode
{
public:
    // A new root: valid, no parent.
    explicit TxmlNode(std::string name = {});
    ~TxmlNode();
    TxmlNode(const TxmlNode &) = delete;
    TxmlNode &operator=(const TxmlNode &) = delete;

    // A new node appended to parent's children (not valid until closed).
    static TxmlNode *Create(TxmlNode *parent, std::string name = {});

    // --- fields
    bool Valid() const { return FValid; }
    void SetValid(bool v) { FValid = v; }
    int LineNumber() const { return FLineNumber; }
    const std::string &Name() const { return FName; }
    void SetName(std::string name) { FName = std::move(name); }
    TxmlNodeType NodeType() const { return FNodeType; }
    void SetNodeType(TxmlNodeType t) { FNodeType = t; }
    TxmlNode *Parent() const { return FParent; }
    // Moves this node under p (as p->Add(this)); nullptr is not allowed.
    void SetParent(TxmlNode *p);
    bool Prepared() const { return FPrepared; }
    // Names from the top down joined by "\", the root's name first.
    std::string GetPath() const;
    // The raw attribute list, nullptr when the node has none.
    const TStrAttrHash *Attributes() const { return FAttr.get(); }
    TStrAttrHash *Attributes() { return FAttr.get(); }
    // The attribute list, created when missing.
    TStrAttrHash &AttrList();

    // --- children
    int Count() const { return int(FNodes.size()); }
    TxmlNode *GetNodes(int index) const;
    void Clear();
    TxmlNode *Add();                       // valid, nameless
    TxmlNode *Add(std::string name);       // not valid until closed
    TxmlNode *AddNode(std::string name) { return Add(std::move(name)); }
    TxmlNode *Add(TxmlNode *n);            // re-parents n here, returns n
    TxmlNode *Insert(int index);           // valid, nameless
    void Delete(int index);
    void Delete(std::string_view name);
    void Delete(TxmlNode *node);
    // Unlinks this node from its parent and frees it.
    void Remove();
    void Move(int from, int to);
    bool IsName(std::string_view name) const;
    int Index(bool sameName = false) const;
    TxmlNode *GetNextSibling() const;
    TxmlNode *GetPrevSibling() const;

    // --- search
    TxmlNode *Find(std::string_view nodeName) const { return FindNode(nodeName, 0u); }
    TxmlNode *FindNode(std::string_view nodeName, TFindNodeOptions options = 0) const;
    // First child with the name after position index (-1 = from the start).
    TxmlNode *FindNode(std::string_view nodeName, int &index) const;
    TxmlNode *FindNode(const TxmlNode *node, std::string_view attrName) const;
    // attr: lines name=value, each must match.
    TxmlNode *FindNodeAttrs(std::string_view nodeName, const QString &attr) const;
    TxmlNode *FindNodeByAttr(std::string_view nodeName, std::string_view attr,
                             std::string_view value) const;
    TxmlNode *FindNodeByAttr2(std::string_view nodeName, std::string_view attr,
                              std::string_view value) const;
    TxmlNode *FindNodeByAttrRecursive(std::string_view nodeName, std::string_view attr,
                                      std::string_view value) const;
    // Walks a "\"-separated path; creates missing steps when create is set.
    TxmlNode *GetNode(std::string_view nodePath, bool create);
    TxmlNode *OpenNode(std::string_view nodeName);
    TxmlNode *GetNodeAttr(std::string_view nodePath, std::string_view attr,
                          std::string_view value);
    IxmlNodeListPtr List(std::string_view name, bool recurse = false) const;

    // --- values (each prepares the node first)
    const std::string &GetValue();
    // Stores the text as given. On a node not prepared yet it counts as raw
    // file text and is decoded and trimmed when first used.
    void SetValue(std::string value) { FValue = std::move(value); }
    std::string GetValues(std::string_view name) const;
    void SetValues(std::string_view name, std::string value);
    bool ValueExists(std::string_view name) const;
    int GetValueInt(std::string_view name);
    void SetValueInt(std::string_view name, int value);
    // True for a non-zero integer or "true" in any case; written "1"/"0".
    bool GetValueBool(std::string_view name);
    void SetValueBool(std::string_view name, bool value);
    double GetValueDouble(std::string_view name);
    void SetValueDouble(std::string_view name, double value);
    // Time only: date part 1899-12-30. Date only: time 00:00:00.
    QDateTime GetValueDate(std::string_view name);
    void SetValueDate(std::string_view name, const QDateTime &value);
    // enumNames: names separated by "," or ";", positions from 0.
    uint64_t GetEnumValue(std::string_view name, std::string_view enumNames, uint64_t def);
    void SetEnumValue(std::string_view name, std::string_view enumNames, uint64_t value);
    int GetOrdValue(std::string_view name, std::string_view enumNames, int def);
    void SetOrdValue(std::string_view name, std::string_view enumNames, int value);
    void ReadList(std::vector<std::string> &strings);
    void WriteList(const std::vector<std::string> &strings, int count = 0);
    std::string AttrText();
    std::string OutDentValue();

    // --- copy and merge
    void Assign(const TxmlNode *node);
    void CopyNode(TxmlNode *node, bool addNode);
    void Merge(TxmlNode *node, std::string_view attrName = {});
    void AddFile(const QString &fileName, std::string_view attrName = {});

    // --- files
    // Parses the file into this node, replacing its children; nothing happens
    // when the file is missing. Answers the parse error (empty when clean).
    QString LoadFromFile(const QString &fileName);
    void SaveToStream(QIODevice *stream, std::string_view encoding, TWriteXMLOptions options);
    // The bytes SaveToStream would write.
    std::string SaveToBytes(std::string_view encoding, TWriteXMLOptions options);
    void SaveToStrings(QStringList &list, int level, TWriteXMLOptions options);
    // Atomic and durable (foundation::TReplaceFile: synced, renamed into
    // place, a link of that name replaced rather than written through);
    // always with the creator comment, header and closed tags. mode 0 keeps
    // the default permissions, else the file gets exactly that mode (e.g.
    // 0600). Throws XmlFileError.
    void SaveToFile(const QString &fileName, std::string_view encoding = {},
                    TWriteXMLOptions options = 0, unsigned mode = 0);

    bool Check() const { return true; }
    void Sort(std::string_view, bool) {}

    // Decodes the value and the attribute values once (lazy).
    void Prepare() const;

private:
    friend class TxmlParser;
    void FreeChildren();
    static bool writesNothing(const TxmlNode *n, TWriteXMLOptions options, bool utf16Form);
    void WriteNode(std::string &out, int &lineCount, int level, TWriteXMLOptions options,
                   bool utf16Form);

    mutable bool FPrepared = false;
    bool FValid = true;
    TxmlNodeType FNodeType = TxmlNodeType::xnText;
    int32_t FLineNumber = -1;
    mutable std::string FValue;
    std::string FName;
    TxmlNode *FParent = nullptr;
    std::vector<TxmlNode *> FNodes;
    std::unique_ptr<TStrAttrHash> FAttr;
};

// Parses bytes into a root. Any input gives a tree; what the parser could
// not take (input ending inside a tag, comment or open element, a NUL byte,
// nesting beyond kMaxXmlDepth) is reported by Error(), and the tree then holds
// only what was read before it. Damage that reading goes on after (text
// outside every element, an end tag that closes nothing or skips elements
// left open) is reported by Error() too, with the whole tree read.
class TxmlParser
{
public:
    // root nullptr: the parser makes and owns a new root named "Root".
    explicit TxmlParser(TxmlNode *root = nullptr);
    ~TxmlParser();
    TxmlNode *Root() const { return FRoot; }
    // Hands the root over to the caller (only for a root the parser made).
    std::unique_ptr<TxmlNode> TakeRoot();
    const std::string &Encoding() const { return FEncoding; }
    // Empty after a clean parse; otherwise what was wrong and where.
    const QString &Error() const { return FError; }
    // Nothing happens when the file does not exist.
    void LoadFromFile(const QString &fileName);
    // Reads from the device's current position to its end.
    void LoadFromStream(QIODevice *stream);
    void LoadFromBytes(std::string_view data);
    void SaveToFile(const QString &fileName);

private:
    TxmlNode *FRoot = nullptr;
    std::unique_ptr<TxmlNode> FOwnedRoot;
    std::string FEncoding;
    QString FError;
};

// Parse into a new root named "Root"; a missing file gives the empty root.
// error (optional) receives the parser's error.
std::unique_ptr<TxmlNode> LoadXMLFile(const QString &fileName, QString *error = nullptr);
std::unique_ptr<TxmlNode> LoadXMLStream(QIODevice *stream, QString *error = nullptr);
std::unique_ptr<TxmlNode> LoadXMLBytes(std::string_view data, QString *error = nullptr);

// & < > " as entities.
QString XMLEscape(const QString &text);
std::string XMLEscape8(std::string_view text);
// &amp; &lt; &gt; &quot; &nbsp; and &#n; with n below 128; anything else kept.
std::string XMLUnescape(std::string_view text);
std::string RemoveAmpersands(std::string_view text);
// Case-insensitive name comparison used throughout the tree.
bool SameXmlName(std::string_view a, std::string_view b);
bool SameAttributes(const TxmlNode *a, const TxmlNode *b, std::string_view attrName);
bool AttributesMatchList(const TxmlNode *node, const QString &list);

} // namespace foundation
