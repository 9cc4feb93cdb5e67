#pragma once
// The file store of the program: adds the document information of PDF
// files (title, author, subject, page count and page size), read in the
// background through the PDF library.
//
// Each reading opens its own document object, so the information task and
// a synchronous load in the main thread (EnsureData) never share one.
#include "stores/FileStore.h"

namespace stores {

// The information of one file; Empty when it cannot be read as a PDF.
class TPDFInfo : public TDataInfo {
public:
    // Reads Path: only a regular file with "%PDF-" in its first 1024 bytes
    // is handed to the PDF library. Any thread.
    explicit TPDFInfo(const QString &Path);

    bool Empty = true;
    QString Title;
    QString Author;
    QString Subject;
    QString PageSize;
    int PageCount = 0;
};

class TPDFFileStore : public TFileStore {
    Q_OBJECT
public:
    explicit TPDFFileStore(const QString &Name);
    ~TPDFFileStore() override;

    TField *fieldTitle() const { return FfieldTitle; }
    TField *fieldAuthor() const { return FfieldAuthor; }
    TField *fieldSubject() const { return FfieldSubject; }
    TField *fieldPageSize() const { return FfieldPageSize; }
    TField *fieldPageCount() const { return FfieldPageCount; }

    void LoadFileList(files::TFileList &List) { LoadFileStoreFromFileList(*this, List); }

protected:
    void CreateFields() override;
    std::unique_ptr<TDataInfo> LoadFileInfo(const QString &Path, int Level) override;
    void ApplyInfo(TDataInfo &Info, int Level) override;

private:
    TField *FfieldPageSize = nullptr;
    TField *FfieldAuthor = nullptr;
    TField *FfieldPageCount = nullptr;
    TField *FfieldSubject = nullptr;
    TField *FfieldTitle = nullptr;
};

} // namespace stores
