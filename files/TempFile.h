#pragma once
// Temporary copies of items that have no file-system path of their own, so
// that they can be read like files. An item is named by its item id: the
// bytes of its path (see TItemID in FileEnum.h). Copies live in one folder
// of the process (the "$$$" folder, mode 0700) inside the private temporary
// folder, which the store deletes with all its contents when it is released.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <memory>

namespace files {

class ITempFile {
public:
    virtual ~ITempFile() = default;
    virtual QString DisplayName() const = 0;
    virtual QString FileName() const = 0;
};

class TTempFile : public ITempFile {
public:
    // Not cached: copies the item into a new file of the "$$$" folder (the
    // file is not created when the item cannot be read) and deletes the copy
    // when destroyed. Cached: takes the names of the store's copy of the item
    // and never deletes anything.
    TTempFile(const QByteArray &pidl, bool bCached);
    ~TTempFile() override;

    QString DisplayName() const override { return FDisplayName; }
    QString FileName() const override { return FFileName; }

private:
    bool FCached = false;
    QString FDisplayName;
    QString FFileName;
};

// The process-wide cache of temporary copies, keyed by item id bytes.
class TTempStore {
public:
    // Created on first use.
    static TTempStore &Instance();
    // Frees the store: drops its copies and deletes the "$$$" folder with its
    // contents (links inside are removed, not followed). Called at shutdown;
    // also runs at process exit when nobody called it.
    static void Release();

    std::shared_ptr<ITempFile> Get(const QByteArray &pidl);
    void Add(const QByteArray &pidl, std::shared_ptr<ITempFile> file);

private:
    QHash<QByteArray, std::shared_ptr<ITempFile>> FFiles;
};

// The "$$$" folder of the process, ending in "/": made (mode 0700) on the
// first call; later calls answer the same name. Empty when it cannot be made.
QString GetTempFilesFolder();

} // namespace files
