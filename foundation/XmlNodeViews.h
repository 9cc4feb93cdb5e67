#pragma once
// Reference-counted views over the XML tree of XmlTree.h, for code outside the
// tree: IXMLNode for one node, IAttributeList for its attributes, INodeList for
// the children of one name, IRawXMLNode to get back to the node.
//
// A view never owns its node: the node lives as long as its tree. A view of a
// node that has been freed (Remove, Delete, Clear of its parent, or the end of
// the tree) must not be used. Every call that returns a node returns a new view.
// Views take and give QString; the tree holds UTF-8.
//
// Booleans: views read "1" or "True" (any case) as true and write "True"/"False"
// (the tree's own typed access writes "1"/"0"; the settings store has its own).
#include "foundation/XmlTree.h"

#include <QDateTime>
#include <QString>
#include <memory>
#include <stdexcept>

namespace foundation {

class IXMLNode;
class IAttributeList;
class INodeList;
using IXMLNodePtr = std::shared_ptr<IXMLNode>;
using IAttributeListPtr = std::shared_ptr<IAttributeList>;
using INodeListPtr = std::shared_ptr<INodeList>;

// Raised by views for calls the views do not support ("not implemented",
// "Wrong method call") and for a Swap with a node of another parent.
class XmlViewError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class IAttributeList
{
public:
    virtual ~IAttributeList() = default;
    // Lines name=value; each sets that attribute (name up to the first "=").
    virtual void SetText(const QString &value) = 0;
    // name="value" pairs separated by one blank, values escaped.
    virtual QString GetText() const = 0;
    virtual QString GetValue(const QString &name) const = 0;
    virtual void SetValue(const QString &name, const QString &value) = 0;
    // name=value of the attribute at index, value unescaped.
    virtual QString GetItem(int index) const = 0;
    virtual QString GetName(int index) const = 0;
    virtual int Count() const = 0;
    virtual bool IsEmpty() const = 0;
    virtual void Clear() = 0;
};

// Live enumeration over the children of one name.
class IXMLNodeEnumerator
{
public:
    virtual ~IXMLNodeEnumerator() = default;
    virtual bool MoveNext() = 0;
    // A new view of the child at the current position; nullptr before the first step.
    virtual IXMLNodePtr GetCurrent() const = 0;
    virtual void Reset() = 0;
};
using IXMLNodeEnumeratorPtr = std::shared_ptr<IXMLNodeEnumerator>;

class INodeList
{
public:
    virtual ~INodeList() = default;
    // The non-generic enumerator exists for interface completeness: its
    // current value raises "Wrong method call".
    virtual IXMLNodeEnumeratorPtr GetEnumerator() const = 0;
    virtual IXMLNodeEnumeratorPtr GetGenericEnumerator() const = 0;
    // Count and GetNode use a snapshot taken at their first call.
    virtual IXMLNodePtr GetNode(int index) const = 0;
    virtual int Count() const = 0;
    // Asks the tree each time.
    virtual bool IsEmpty() const = 0;
};

class IXMLNode
{
public:
    virtual ~IXMLNode() = default;
    virtual QString GetPath() const = 0;
    virtual IXMLNodePtr GetNode(int index) const = 0;
    virtual QString GetName() const = 0;
    virtual void SetName(const QString &value) = 0;
    virtual QString GetValues(const QString &name) = 0;
    virtual void SetValues(const QString &name, const QString &value) = 0;
    virtual bool GetValueBool(const QString &name) = 0;
    virtual void SetValueBool(const QString &name, bool value) = 0;
    virtual int GetValueInt(const QString &name) = 0;
    virtual void SetValueInt(const QString &name, int value) = 0;
    virtual QString GetValue() = 0;
    // Stored as given; on a node not prepared yet it counts as file text.
    virtual void SetValue(const QString &value) = 0;
    // One attribute list per view, made on first use.
    virtual IAttributeListPtr GetAttr() = 0;
    virtual IXMLNodePtr GetParent() const = 0;
    virtual void SetParent(const IXMLNodePtr &value) = 0;
    virtual QDateTime GetValueDate(const QString &name) = 0;
    virtual void SetValueDate(const QString &name, const QDateTime &value) = 0;
    virtual bool ValueExists(const QString &attr) const = 0;
    virtual int Count() const = 0;
    virtual void Clear() = 0;
    virtual IXMLNodePtr Insert(int index) = 0;
    virtual void Delete(int index) = 0;
    virtual void Delete(const QString &name) = 0;
    // Unlinks and frees the node; the view must not be used afterwards.
    virtual void Remove() = 0;
    // Exchanges the places of two siblings; throws XmlViewError otherwise.
    virtual void Swap(const IXMLNodePtr &node) = 0;
    virtual IXMLNodePtr FindNode(const QString &nodeName, bool create) = 0;
    virtual IXMLNodePtr FindNodeByAttr(const QString &nodeName, const QString &attr,
                                       const QString &value, bool create) = 0;
    virtual IXMLNodePtr FindNodeByAttrRecursive(const QString &nodeName, const QString &attr,
                                                const QString &value) = 0;
    virtual uint64_t GetEnumValue(const QString &name, const QString &enumNames, uint64_t def) = 0;
    virtual void SetEnumValue(const QString &name, const QString &enumNames, uint64_t value) = 0;
    virtual int GetOrdValue(const QString &name, const QString &enumNames, int def) = 0;
    virtual void SetOrdValue(const QString &name, const QString &enumNames, int value) = 0;
    virtual IXMLNodePtr Add() = 0;
    virtual IXMLNodePtr Add(const QString &name) = 0;
    virtual void CopyNode(const IXMLNodePtr &node, bool addNode) = 0;
    virtual void AddFile(const QString &fileName, const QString &attrName) = 0;
    // Atomic; throws XmlFileError.
    virtual void SaveToFile(const QString &fileName) = 0;
    // Answers the parse error, empty when the file read cleanly or is missing.
    virtual QString LoadFromFile(const QString &fileName) = 0;
    virtual bool IsName(const QString &name) const = 0;
    virtual INodeListPtr List(const QString &name) = 0;
    virtual void Assign(const IXMLNodePtr &node) = 0;
    virtual void Sort(const QString &attrName, bool desc) = 0;
};

class IRawXMLNode
{
public:
    virtual ~IRawXMLNode() = default;
    virtual TxmlNode *Get_TXMLNode() const = 0;
    // Points this view at the node of another view.
    virtual void Set_TXMLNode(const IXMLNodePtr &value) = 0;
};

class TXMLNodeWrap final : public IXMLNode, public IRawXMLNode
{
public:
    explicit TXMLNodeWrap(TxmlNode *node) : FNode(node) {}
    // A new view, nullptr for a nullptr node.
    static IXMLNodePtr Make(TxmlNode *node);

    // A view of the node at the "\" path name, without creating; nullptr when missing.
    IXMLNodePtr GetNodeByName(const QString &name) const;

    QString GetPath() const override;
    IXMLNodePtr GetNode(int index) const override;
    QString GetName() const override;
    void SetName(const QString &value) override;
    QString GetValues(const QString &name) override;
    void SetValues(const QString &name, const QString &value) override;
    bool GetValueBool(const QString &name) override;
    void SetValueBool(const QString &name, bool value) override;
    int GetValueInt(const QString &name) override;
    void SetValueInt(const QString &name, int value) override;
    QString GetValue() override;
    void SetValue(const QString &value) override;
    IAttributeListPtr GetAttr() override;
    IXMLNodePtr GetParent() const override;
    void SetParent(const IXMLNodePtr &value) override;
    QDateTime GetValueDate(const QString &name) override;
    void SetValueDate(const QString &name, const QDateTime &value) override;
    bool ValueExists(const QString &attr) const override;
    int Count() const override;
    void Clear() override;
    IXMLNodePtr Insert(int index) override;
    void Delete(int index) override;
    void Delete(const QString &name) override;
    void Remove() override;
    void Swap(const IXMLNodePtr &node) override;
    IXMLNodePtr FindNode(const QString &nodeName, bool create) override;
    IXMLNodePtr FindNodeByAttr(const QString &nodeName, const QString &attr, const QString &value,
                               bool create) override;
    IXMLNodePtr FindNodeByAttrRecursive(const QString &nodeName, const QString &attr,
                                        const QString &value) override;
    uint64_t GetEnumValue(const QString &name, const QString &enumNames, uint64_t def) override;
    void SetEnumValue(const QString &name, const QString &enumNames, uint64_t value) override;
    int GetOrdValue(const QString &name, const QString &enumNames, int def) override;
    void SetOrdValue(const QString &name, const QString &enumNames, int value) override;
    IXMLNodePtr Add() override;
    IXMLNodePtr Add(const QString &name) override;
    void CopyNode(const IXMLNodePtr &node, bool addNode) override;
    void AddFile(const QString &fileName, const QString &attrName) override;
    void SaveToFile(const QString &fileName) override;
    QString LoadFromFile(const QString &fileName) override;
    bool IsName(const QString &name) const override;
    INodeListPtr List(const QString &name) override;
    void Assign(const IXMLNodePtr &node) override;
    void Sort(const QString &, bool) override {}

    TxmlNode *Get_TXMLNode() const override { return FNode; }
    void Set_TXMLNode(const IXMLNodePtr &value) override;

private:
    TxmlNode *FNode;
    IAttributeListPtr FAttr;
};

// The node behind any view; nullptr for a nullptr view.
TxmlNode *XMLNodeOf(const IXMLNodePtr &view);

} // namespace foundation
