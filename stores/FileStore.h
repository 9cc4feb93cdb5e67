#pragma once
// The data store of files and folders: one record per file (and, when
// allowed, per folder) with its path, name, type, size and modification
// date. It is filled by a folder enumeration (it is an enumeration client)
// or entry by entry from a file list.
//
// Main thread only, as its data store. Paths are compared case-sensitively:
// two files may differ only by case.
#include "files/FileEnum.h"
#include "files/FileFilter.h"
#include "stores/DataStore.h"

#include <QHash>
#include <QSet>

namespace files {
class TFileList;
}

namespace stores {


class TFileStore : public TDataStore, public files::IFileEnumClient, public files::IFileEnumClient2 {
    Q_OBJECT
public:
    explicit TFileStore(const QString &Name);
    ~TFileStore() override;

    TField *fieldFilePath() const { return FfieldFilePath; }
    TField *fieldVirtualPath() const { return FfieldVirtualPath; }
    TField *fieldPIDL() const { return FfieldPIDL; }
    TField *fieldZipFile() const { return FfieldZipFile; }
    TField *fieldName() const { return FfieldName; }
    TField *fieldFileType() const { return FfieldFileType; }
    TField *fieldFileSize() const { return FfieldFileSize; }
    TField *fieldModifyDate() const { return FfieldModifyDate; }

    // The extension mask ("pdf;ps", "*" for all) for AllowFile of descendants.
    void SetFilter(const QString &Filter);
    const files::TFileFilter &Filter() const { return FFilter; }
    bool AllowFolders() const { return FAllowFolders; }
    void SetAllowFolders(bool Value) { FAllowFolders = Value; }
    bool ProcessSubfolders() const { return FProcessSubfolders; }
    void SetProcessSubfolders(bool Value) { FProcessSubfolders = Value; }

    // Adds FileName unless the enumerator is not the registered one (both
    // may be nullptr for a direct call), the duplicate check finds it, the
    // enumeration reports it hidden or AllowFile refuses it.
    virtual void AddFile(files::IFileEnum *Enum, const QString &FileName, const files::TItemID *PIDL);
    // Notes Folder (ending in "/") once; adds a record only with AllowFolders
    // and lists its contents with ProcessSubfolders and an enumerator.
    virtual void AddFolder(files::IFileEnum *Enum, const QString &Folder, const files::TItemID *PIDL);

    // IFileEnumClient
    void AddFile(files::IFileEnum &Enum, const QString &FileName, const files::TItemID *PIDL) override
    {
        AddFile(&Enum, FileName, PIDL);
    }
    void AddFolder(files::IFileEnum &Enum, const QString &Folder, const files::TItemID *PIDL) override
    {
        AddFolder(&Enum, Folder, PIDL);
    }
    // IFileEnumClient2
    files::IFileEnum *GetFileEnum() const override { return FEnum; }
    void SetFileEnum(files::IFileEnum *Enum) override { FEnum = Enum; }

    using TDataStore::Locate;
    // Makes the record of FileName current; false when there is none.
    bool Locate(const QString &FileName);
    // Aborts the enumeration now feeding the store and forgets it.
    void CancelEnum();
    // Orders the records folders first, then by logical name, into OrderID.
    void EnumComplete();
    void Clear() override;

protected:
    // Information task: the information of the file at Path.
    virtual std::unique_ptr<TDataInfo> LoadFileInfo(const QString &Path, int Level) = 0;
    virtual void DoAddFile() {}
    virtual bool AllowFile(const QString &FileName)
    {
        (void)FileName;
        return true;
    }

    std::unique_ptr<TDataInfo> LoadInfo(const QVariant &ID, int Level) override
    {
        return LoadFileInfo(ID.toString(), Level);
    }
    QString GetMainField() const override { return QStringLiteral("FileName"); }
    TField *GetIDField() const override { return FfieldFilePath; }
    void CollectID(TFileIDList &List) override;
    void CreateFields() override;
    void DoAfterUpdate() override;

private:
    void setSizeAndDate(const QString &Path, bool IsFolder);
    void appendBase(const QString &Path);

    TField *FfieldName = nullptr;
    TField *FfieldFilePath = nullptr;
    TField *FfieldFileType = nullptr;
    TField *FfieldPIDL = nullptr;
    TField *FfieldZipFile = nullptr;
    TField *FfieldFileSize = nullptr;
    TField *FfieldModifyDate = nullptr;
    bool FProcessSubfolders = false;
    bool FCheckAdd = false; // look for an existing record before adding
    files::TFileFilter FFilter;
    bool FAllowFolders = false;
    QSet<QString> FFolderHash; // folders already seen
    bool FCancelEnum = false;
    files::IFileEnum *FEnum = nullptr; // the enumeration now feeding the store
    TField *FfieldVirtualPath = nullptr;
    QHash<QString, int> FPathIndex; // FilePath -> record number
};

using TFileStoreClass = std::function<TStorePtr<TFileStore>(const QString &Name)>;
// The class of the program's file stores (the PDF file store unless set).
TFileStoreClass FileStoreClass();
void SetFileStoreClass(TFileStoreClass Value);

// Fills Store from List inside one update of the store (asking for the
// information at its end): clears it, adds each entry in list order (a
// folder entry, ending in "/", with AddFolder) and writes into each entry
// the number of the record it became as the custom information "recno"
// (0 when it became none).
void LoadFileStoreFromFileList(TFileStore &Store, files::TFileList &List);

} // namespace stores
