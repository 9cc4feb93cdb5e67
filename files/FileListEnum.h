#pragma once
// The enumeration client that fills a TFileList: after each folder it adds
// that folder's subfolders and files, each group in logical name order,
// folders first unless asked otherwise, and recurses when asked.
//
// One list is filled by one enumeration at a time: creating a TFileListEnum
// for a list that another one is still filling (a folder chosen while the
// message loop runs inside an enumeration) aborts the running one, and from
// then on it adds nothing, so the list never ends up holding two folders.
#include "files/FileEnum.h"

namespace files {

class TFileList;

enum TFileEnumOptionType : unsigned {
    feoRecurse = 1u << 0,
    feoFolders = 1u << 1,
    feoFilesBeforeFolders = 1u << 2,
};
using TFileEnumOptions = unsigned;

class TFileListEnum : public IFileEnumClient, public IFileEnumClient2, public IFileEnumClient3 {
public:
    TFileListEnum(TFileList *list, TFileEnumOptions options);
    ~TFileListEnum() override;
    TFileListEnum(const TFileListEnum &) = delete;
    TFileListEnum &operator=(const TFileListEnum &) = delete;

    void AddFile(IFileEnum &e, const QString &fileName, const TItemID *pidl) override;
    void AddFolder(IFileEnum &e, const QString &folder, const TItemID *pidl) override;
    void Complete(IFileEnum &e) override;

    IFileEnum *GetFileEnum() const override { return FEnum; }
    void SetFileEnum(IFileEnum *e) override { FEnum = e; }

    // True once another enumeration took over the list or the list was freed.
    bool Superseded() const { return FSuperseded; }

private:
    friend class TFileList;
    void Detach();

    TFileList *FList;
    TFileEnumOptions FOptions;
    QStringList FFiles;
    QStringList FFolders;
    IFileEnum *FEnum = nullptr;
    bool FSuperseded = false;
};

} // namespace files
