/*
 * Buffers the names reported for one folder and appends them to the list when that folder
 * completes. AddFile and AddFolder only collect; Complete sorts, adds and then lists each
 * subfolder through the same object and buffers. FFiller in the list and FSuperseded here record
 * who may still write, so the flag is checked again after each nested listing.
 */
#include "files/FileListEnum.h"

#include "files/FileList.h"
#include "foundation/NameCompare.h"

#include <algorithm>

namespace files {

TFileListEnum::TFileListEnum(TFileList *list, TFileEnumOptions options)
    : FList(list), FOptions(options)
{
    if (!FList)
        return;
    if (FList->FFiller && FList->FFiller != this)
        FList->FFiller->Detach();
    FList->FFiller = this;
}

TFileListEnum::~TFileListEnum()
{
    // Null after Detach, so a superseded enumeration leaves its successor's registration alone.
    if (FList && FList->FFiller == this)
        FList->FFiller = nullptr;
}

void TFileListEnum::Detach()
{
    if (FList && FList->FFiller == this)
        FList->FFiller = nullptr;
    FList = nullptr;
    // Set before Abort, so names still delivered while it stops are dropped.
    FSuperseded = true;
    FFiles.clear();
    FFolders.clear();
    if (FEnum)
        FEnum->Abort();
}

void TFileListEnum::AddFile(IFileEnum &, const QString &fileName, const TItemID *)
{
    if (!FSuperseded)
        FFiles.append(fileName);
}

void TFileListEnum::AddFolder(IFileEnum &, const QString &folder, const TItemID *)
{
    if (!FSuperseded && (FOptions & (feoFolders | feoRecurse)))
        FFolders.append(folder);
}

void TFileListEnum::Complete(IFileEnum &e)
{
    // Take the items over: a recursive listing below collects afresh.
    QStringList files, folders;
    files.swap(FFiles);
    folders.swap(FFolders);
    if (FSuperseded)
        return;
    const foundation::LogicalLess less;
    std::sort(files.begin(), files.end(), less);
    std::sort(folders.begin(), folders.end(), less);

    auto addAll = [this](const QStringList &items) {
        for (const QString &s : items)
            FList->Add(s);
    };
    if (FOptions & feoFilesBeforeFolders)
        addAll(files);
    if (FOptions & feoFolders) {
        for (const QString &f : folders)
            FList->Add(f.endsWith(QLatin1Char('/')) ? f : f + QLatin1Char('/'));
    }
    if (FOptions & feoRecurse) {
        // Subfolders a and b and file f give a/, b/, the contents of a, those of b, then f;
        // feoFilesBeforeFolders puts f first.
        for (const QString &f : folders) {
            if (FSuperseded)
                return;
            e.EnumFiles(f);
        }
        // The last nested listing can be superseded too, which leaves FList null for addAll.
        if (FSuperseded)
            return;
    }
    if (!(FOptions & feoFilesBeforeFolders))
        addAll(files);
}

} // namespace files
