#pragma once
// One file-list entry seen as a real file to read.
#include <QString>
#include <memory>

namespace files {

class ITempFile;
class TFileList;

class IFile {
public:
    virtual ~IFile() = default;
    // The real file to read.
    virtual QString FileName() const = 0;
    // The name to show.
    virtual QString DisplayName() const = 0;
};

class TFile : public IFile {
public:
    // An entry carrying "win_virtual" (an item id, QByteArray*) is copied into
    // a temporary file held while this view lives; any other entry is its
    // own path (a symbolic link is read through by the system).
    TFile(const TFileList &list, int index);

    QString FileName() const override { return FFileName; }
    QString DisplayName() const override { return FDisplayName; }

private:
    std::shared_ptr<ITempFile> FTempFile;
    QString FDisplayName;
    QString FFileName;
};

} // namespace files
