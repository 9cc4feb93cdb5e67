#pragma once
// The settings store: an ini-like interface over the XML tree. A key is an
// element, a key path is element names separated by "\", a value is an
// attribute of the key element. A path without a leading "\" starts at the
// root; one with a leading "\" continues from the current key. Names compare
// without case; the first element of a name wins. No value is ever stored on
// the root.
//
// Errors raise IniException (for example "Open key before writing" for a value
// call while no key, or the root, is open).
//
// A file that did not parse cleanly (see TxmlParser::Error) is never
// overwritten: Flush then answers false and leaves it as it is, and
// LoadError() tells why. A file is read without following a symbolic link
// and only when it is a regular file of at most 16 MiB (anything else is a
// load error, and no FIFO or device can hang the reader); it is written
// through foundation::TReplaceFile, which replaces a link of that name
// rather than the file the link points to. A store in write-on-change mode (SetWriteOnChange)
// sets such a file aside instead, once there is something new to write.
//
// Threading: a store and its tree belong to one thread; two stores on one tree
// share it without locking, each with its own current key.
#include "foundation/Geometry.h"
#include "foundation/XmlNodeViews.h"
#include "foundation/XmlTree.h"

#include <QPoint>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

class QIODevice;

namespace foundation {

class IniException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class IXMLIni;
using IXMLIniPtr = std::shared_ptr<IXMLIni>;

class IXMLIni
{
public:
    virtual ~IXMLIni() = default;
    // Flushes the current file or stream first; a different name loads that
    // file (missing: empty tree) and makes the root the key.
    virtual void SetFileName(const QString &fileName) = 0;
    virtual QString GetFileName() const = 0;
    virtual bool GetReadOnly() const = 0;
    virtual void SetKeyNode(const IXMLNodePtr &node) = 0;
    // New views; nullptr when no key is open. They must not outlive the tree.
    virtual IXMLNodePtr GetKeyNode() const = 0;
    virtual IXMLNodePtr GetCurrent() const = 0;
    virtual IXMLNodePtr GetRoot() const = 0;
    virtual void SetRoot(const IXMLNodePtr &node) = 0;
    virtual void SetReadOnly(bool value) = 0;
    // An opaque handle of the current key, valid while that element exists;
    // SetBookmark of a handle whose element is gone raises IniException.
    virtual std::intptr_t GetBookmark() const = 0;
    virtual void SetBookmark(std::intptr_t handle) = 0;
    virtual void SectionClear() = 0;
    virtual void SectionDelete() = 0;
    virtual int SectionCount() const = 0;
    // Writes the whole tree (atomically for a file); answers whether it wrote.
    virtual bool Flush() = 0;
    virtual void Reload() = 0;
    virtual bool Check() const = 0;
    virtual void AddItem() = 0;
    virtual void MergeFileName(const QString &fileName) = 0;
    // Walks the path without creating. Every component found becomes the
    // current key, so after a false answer the key is the deepest one found:
    // check the answer before writing.
    virtual bool FindKey(const QString &path) = 0;
    virtual void OpenKey(const QString &path, bool canCreate, int index, bool &opened) = 0;
    // attr: lines name=value that the last element must carry.
    virtual void OpenKey(const QString &path, const QString &attr, bool canCreate, bool &opened) = 0;
    virtual IXMLNodePtr MoveKey(const QString &source, const QString &dest) = 0;
    virtual void WriteString(const QString &name, const QString &value) = 0;
    virtual QString ReadString(const QString &name, const QString &def) = 0;
    virtual void WriteInteger(const QString &name, int value) = 0;
    virtual int ReadInteger(const QString &name, int def) = 0;
    // Written "True"/"False"; "1" or "true" in any case reads true.
    virtual void WriteBool(const QString &name, bool value) = 0;
    virtual bool ReadBool(const QString &name, bool def) = 0;
    virtual TRect ReadRect(const QString &name, const TRect &def) = 0;
    virtual void WriteRect(const QString &name, const TRect &rect) = 0;
    virtual QPoint ReadPoint(const QString &name, const QPoint &def) = 0;
    virtual void WritePoint(const QString &name, const QPoint &point) = 0;
    // A child element name with one "Item" child per line; maxCount > 0 limits.
    virtual void WriteList(const QString &name, const QString &text, int maxCount) = 0;
    virtual QString ReadList(const QString &name) = 0;
    virtual int ReadOrdValue(const QString &name, const QString &enumNames, int def) = 0;
    virtual void WriteOrdValues(const QString &name, const QString &enumNames, int value) = 0;
    virtual void Sort() = 0;

    // A literal attr would otherwise convert to bool and pick the other form.
    void OpenKey(const QString &path, const char *attr, bool canCreate, bool &opened)
    {
        OpenKey(path, QString::fromUtf8(attr), canCreate, opened);
    }
    // Convenience form of OpenKey that answers the outcome.
    bool OpenKey(const QString &path, bool canCreate)
    {
        bool opened = false;
        OpenKey(path, canCreate, -1, opened);
        return opened;
    }
};

class TXMLIni final : public IXMLIni
{
public:
    // On a file: owns its tree; the root is the key.
    static std::shared_ptr<TXMLIni> Create(const QString &fileName);
    // On a stream: owns a tree parsed from the stream's current position;
    // Flush writes to the stream (not owned) at its position then.
    static std::shared_ptr<TXMLIni> CreateOnStream(QIODevice *stream);
    // On an existing tree it does not own; no key is open until OpenKey.
    static std::shared_ptr<TXMLIni> CreateOnNode(TxmlNode *node);
    // A second store on another store's tree: its root, key and file name.
    static std::shared_ptr<TXMLIni> CreateOnIni(const IXMLIniPtr &other);
    ~TXMLIni() override;

    // Flush writes the file with exactly this mode when not 0 (e.g. 0600
    // for a file that holds an account); 0 keeps the default.
    void SetFileMode(unsigned mode) { FFileMode = mode; }
    // Why the loaded file was not clean; empty when it was (or was missing).
    const QString &LoadError() const { return FLoadError; }
    // Write-on-change mode, for a file that holds the user's settings and
    // that several running copies of the program share: Flush writes only
    // when the tree differs from what was loaded or last written (answering
    // false otherwise), so a file nobody changed is left as it is. It then
    // takes a lock (a file of the same name + ".lock"), reads the file again
    // and changes in it only the values and keys this store changed since,
    // so what another copy wrote meanwhile stays. A damaged file is set aside
    // under its name + ".damaged" (numbered when taken) and the tree written
    // in its place.
    //
    // The file is never written without the lock. The kernel frees the lock
    // when its holder ends, so one whose holder died is taken at once; while
    // a live copy holds it (a copy that is stopped, a slow network home),
    // Flush waits a moment only, then leaves the changes in memory, answers
    // false and makes FlushPending() true: a later Flush (or FlushWithin)
    // writes them. A lock file that cannot be opened at all throws
    // XmlFileError, as a write that fails does.
    //
    // Under the lock a write also removes the hidden new files that a copy
    // killed while writing left beside the file (".desktop.xml.<random>");
    // entering this mode removes them too when no copy holds the lock.
    void SetWriteOnChange(bool value);
    // Flush, waiting at most lockWaitMs for the lock held by another copy.
    bool FlushWithin(int lockWaitMs);
    // Write-on-change: a Flush found the lock held by another running copy
    // and left its changes for a later one.
    bool FlushPending() const { return FFlushPending; }
    // Called (on the store's thread, from inside Flush) each time a flush
    // leaves its changes for later, so that the owner can try again.
    void SetOnFlushPending(std::function<void()> handler) { FOnFlushPending = std::move(handler); }
    // The name the damaged file was given; empty when none was set aside.
    const QString &SetAsideName() const { return FSetAside; }
    TxmlNode *RootNode() const { return FRoot; }
    TxmlNode *KeyNodeRaw() const { return FNode; }

    void SetFileName(const QString &fileName) override;
    QString GetFileName() const override { return FFileName; }
    bool GetReadOnly() const override { return FReadOnly; }
    void SetKeyNode(const IXMLNodePtr &node) override { FNode = XMLNodeOf(node); }
    IXMLNodePtr GetKeyNode() const override { return TXMLNodeWrap::Make(FNode); }
    IXMLNodePtr GetCurrent() const override { return GetKeyNode(); }
    IXMLNodePtr GetRoot() const override { return TXMLNodeWrap::Make(FRoot); }
    void SetRoot(const IXMLNodePtr &node) override { FRoot = XMLNodeOf(node); }
    void SetReadOnly(bool value) override { FReadOnly = value; }
    std::intptr_t GetBookmark() const override { return reinterpret_cast<std::intptr_t>(FNode); }
    void SetBookmark(std::intptr_t handle) override;
    void SectionClear() override;
    void SectionDelete() override;
    int SectionCount() const override;
    bool Flush() override;
    void Reload() override;
    bool Check() const override { return true; }
    void AddItem() override { throw IniException("not implemented"); }
    void MergeFileName(const QString &) override {}
    bool FindKey(const QString &path) override;
    void OpenKey(const QString &path, bool canCreate, int index, bool &opened) override;
    void OpenKey(const QString &path, const QString &attr, bool canCreate, bool &opened) override;
    using IXMLIni::OpenKey;
    IXMLNodePtr MoveKey(const QString &source, const QString &dest) override;
    void WriteString(const QString &name, const QString &value) override;
    QString ReadString(const QString &name, const QString &def) override;
    void WriteInteger(const QString &name, int value) override;
    int ReadInteger(const QString &name, int def) override;
    void WriteBool(const QString &name, bool value) override;
    bool ReadBool(const QString &name, bool def) override;
    TRect ReadRect(const QString &name, const TRect &def) override;
    void WriteRect(const QString &name, const TRect &rect) override;
    QPoint ReadPoint(const QString &name, const QPoint &def) override;
    void WritePoint(const QString &name, const QPoint &point) override;
    void WriteList(const QString &name, const QString &text, int maxCount) override;
    QString ReadList(const QString &name) override;
    int ReadOrdValue(const QString &name, const QString &enumNames, int def) override;
    void WriteOrdValues(const QString &name, const QString &enumNames, int value) override;
    void Sort() override {}

private:
    TXMLIni() = default;
    void LoadFile();
    void ReleaseTree();
    TxmlNode *ValueKey(bool rootAllowed) const;
    std::string Snapshot() const;
    // The tree as it is now counts as loaded or last written.
    void KeepAsWritten();
    bool SetAsideDamagedFile();
    bool FlushChanges(int lockWaitMs);
    void RemoveLeftoversIfFree();

    QString FFileName;
    TxmlNode *FNode = nullptr;
    bool FReadOnly = false;
    QIODevice *FStream = nullptr;
    bool FRootDestroy = false;
    TxmlNode *FRoot = nullptr;
    unsigned FFileMode = 0;
    QString FLoadError;
    bool FWriteOnChange = false;
    std::string FWritten; // write-on-change: the tree as loaded or last written
    std::unique_ptr<TxmlNode> FBase; // and that tree itself
    QString FSetAside;
    bool FFlushPending = false;
    std::function<void()> FOnFlushPending;
};

} // namespace foundation
