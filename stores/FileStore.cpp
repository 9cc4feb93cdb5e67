/*
 * Turns files and folders, reported by an enumeration or taken from a file list, into records of
 * the base store's table. Adding happens between BeginUpdate and EndUpdate, after which the base
 * class asks CollectID which records need background information. FEnum decides whose file reports
 * are accepted, FFolderHash keeps a folder from being handled twice, and FPathIndex leads from a
 * path to its record number. EnumComplete then numbers the records for display.
 */
#include "stores/FileStore.h"

#include "files/FileList.h"
#include "foundation/Geometry.h"
#include "foundation/NameCompare.h"

#include <QFileInfo>

#include <algorithm>
#include <numeric>

namespace stores {

TFileStore::TFileStore(const QString &Name) : TDataStore(Name) {}

TFileStore::~TFileStore() = default;

void TFileStore::CreateFields()
{
    TDataStore::CreateFields();
    FfieldFilePath = CreateField(QStringLiteral("FilePath"), TFieldType::ftWideString, false, 1024);
    FfieldVirtualPath = CreateField(QStringLiteral("VirtualPath"), TFieldType::ftWideString, false, 1024);
    FfieldName = CreateField(QStringLiteral("FileName"), TFieldType::ftWideString, true, 255, QStringLiteral("File name"));
    FfieldFileType = CreateField(QStringLiteral("FileType"), TFieldType::ftString, true, 6, QStringLiteral("File type"));
    FfieldPIDL = CreateField(QStringLiteral("PIDL"), TFieldType::ftBlob, false, 0);
    FfieldZipFile = CreateField(QStringLiteral("ZipFile"), TFieldType::ftBoolean, false, 0);
    FfieldModifyDate =
        CreateField(QStringLiteral("ModifyDate"), TFieldType::ftDateTime, true, 0, QStringLiteral("Modify date"));
    FfieldFileSize = CreateField(QStringLiteral("FileSize"), TFieldType::ftLargeint, true, 0, QStringLiteral("File size"));
    if (FfieldFileSize) {
        FfieldFileSize->SetAlignment(TAlignment::taRightJustify);
        // An unread size is shown as blank, which keeps it apart from a file of zero bytes.
        FfieldFileSize->OnGetText = [](const TField &, const QVariant &Value) {
            return Value.isNull() ? QString() : foundation::FormatFileSize(Value.toLongLong(), true);
        };
    }
}

void TFileStore::SetFilter(const QString &Filter)
{
    // "*" and an empty text set the same filter.
    FFilter.SetExt(Filter == QLatin1String("*") ? QString() : Filter);
}

// Leaves the new record open for editing: the caller fills in the rest and must end with Post or
// Cancel. The order number is provisional, as EnumComplete replaces it.
void TFileStore::appendBase(const QString &Path)
{
    Data()->Append();
    FfieldFilePath->SetValue(Path);
    fieldOrderID()->SetValue(Data()->RecordCount() + 1);
    fieldVisible()->SetValue(true);
}

void TFileStore::setSizeAndDate(const QString &Path, bool IsFolder)
{
    // The same reading whether an enumerator reported the item or not: a
    // missing item leaves both empty.
    const QFileInfo info(Path);
    if (!info.exists())
        return;
    // The 0 only leads a folder into the branch that sets the date; its FileSize field stays
    // empty.
    const qint64 size = IsFolder ? 0 : info.size();
    if (!IsFolder && size >= 0)
        FfieldFileSize->SetValue(size);
    if (size >= 0) {
        const QDateTime modified = info.lastModified();
        FfieldModifyDate->SetValue(modified.isValid() ? QVariant(modified) : QVariant());
    } else {
        FfieldModifyDate->Clear();
        FfieldZipFile->SetValue(true);
    }
}

void TFileStore::AddFile(files::IFileEnum *Enum, const QString &FileName, const files::TItemID *PIDL)
{
    // Reports from an enumeration that is no longer the current one are dropped. A null Enum
    // passes only while FEnum is null too, which is what loading from a file list relies on.
    if (Enum != FEnum)
        return;
    // Paths are checked for repeats only once a first update has ended; Clear switches the check
    // off again.
    if (FCheckAdd && FPathIndex.contains(FileName))
        return;
    // The enumeration hides names that begin with "." (hidden on Linux).
    if (Enum && Enum->CurrentSearchRec() && Enum->CurrentSearchRec()->Name.startsWith(QLatin1Char('.')))
        return;
    if (!AllowFile(FileName))
        return;
    appendBase(FileName);
    fieldIsLoaded()->SetValue(false);
    // "/prints/Plan.PDF" gives "Plan.PDF". Without a slash lastIndexOf answers -1, so the whole
    // text is the name.
    const QString name = FileName.mid(FileName.lastIndexOf(QLatin1Char('/')) + 1);
    FfieldName->SetValue(name);
    FfieldFileType->SetValue(files::TFileFilter::ExtractFileExt(name).mid(1).toLower());
    FfieldPIDL->SetValue(PIDL ? PIDL->Bytes : QByteArray());
    setSizeAndDate(FileName, false);
    DoAddFile();
    // DoAddFile may have led to CancelEnum or a change of enumeration; the half-made record is
    // then discarded instead of posted.
    if (Enum != FEnum) {
        Data()->Cancel();
        return;
    }
    Data()->Post();
    FPathIndex.insert(FileName, Data()->RecNo());
}

void TFileStore::AddFolder(files::IFileEnum *Enum, const QString &Folder, const files::TItemID *PIDL)
{
    if (FFolderHash.contains(Folder))
        return;
    FFolderHash.insert(Folder);
    if (FAllowFolders) {
        appendBase(Folder);
        QString name = Folder;
        // "/prints/old/" loses its last slash and becomes "old", while the root "/" is kept as it
        // is.
        if (name.size() > 1 && name.endsWith(QLatin1Char('/')))
            name.chop(1);
        if (name.size() > 1)
            name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
        // Marked as loaded at once, since folders get no background information; CollectID leaves
        // them out as well.
        fieldIsLoaded()->SetValue(true);
        fieldIsFolder()->SetValue(true);
        FfieldFileType->SetValue(QStringLiteral("folder"));
        FfieldPIDL->SetValue(PIDL ? PIDL->Bytes : QByteArray());
        if (Enum) {
            // A link to a folder stands for the shortcut of other systems: it
            // is listed under the link's name and keeps where the link lives.
            const files::TSearchRec *rec = Enum->CurrentSearchRec();
            if (rec && rec->IsLink) {
                name = rec->Name;
                QString current = Enum->CurrentFolder();
                if (!current.endsWith(QLatin1Char('/')))
                    current += QLatin1Char('/');
                FfieldVirtualPath->SetValue(current + rec->Name);
            }
            setSizeAndDate(Folder, true);
        }
        FfieldName->SetValue(name);
        Data()->Post();
        FPathIndex.insert(Folder, Data()->RecNo());
    }
    // Runs even when folders get no record of their own, so files in subfolders are still found.
    // The hash test at the top keeps a folder from being entered again.
    if (FProcessSubfolders && Enum)
        Enum->EnumFiles(Folder);
}

void TFileStore::CollectID(TFileIDList &List)
{
    // Folders and records with an owner get no task. For the others the full path is the
    // identifier that LoadInfo receives.
    if (fieldIsFolder()->AsBoolean() || !fieldOwner()->AsString().isEmpty())
        return;
    List.Add(Data()->RecNo(), FfieldFilePath->AsString());
}

void TFileStore::DoAfterUpdate()
{
    // EndUpdate calls this before starting the tasks. From here on, repeated paths are refused and
    // late reports from the finished enumeration fail AddFile's first test.
    FCheckAdd = true;
    FEnum = nullptr;
}

void TFileStore::Clear()
{
    // The base part goes first, as it stops the tasks before the table is emptied. FEnum is left
    // alone, so clearing within an update does not end a running enumeration.
    TDataStore::Clear();
    FCheckAdd = false;
    FCancelEnum = false;
    FFolderHash.clear();
    FPathIndex.clear();
}

bool TFileStore::Locate(const QString &FileName)
{
    const int recNo = FPathIndex.value(FileName, 0);
    // The index is only a hint, because record numbers can shift: if record 7 has become record 6,
    // the path found at 7 differs and the scan below finds the right one. When nothing matches,
    // the current record stays.
    if (recNo > 0 && FfieldFilePath->ValueAt(recNo).toString() == FileName) {
        Data()->SetRecNo(recNo);
        return true;
    }
    for (int r = 1; r <= Data()->RecordCount(); ++r) {
        if (FfieldFilePath->ValueAt(r).toString() == FileName) {
            Data()->SetRecNo(r);
            return true;
        }
    }
    return false;
}

void TFileStore::CancelEnum()
{
    if (FEnum)
        FEnum->Abort();
    // With FEnum cleared, files the aborted enumeration still reports are ignored by AddFile.
    FEnum = nullptr;
}

void TFileStore::EnumComplete()
{
    const int count = Data()->RecordCount();
    std::vector<int> order(static_cast<std::size_t>(count));
    std::iota(order.begin(), order.end(), 1);
    // Sorts record numbers, not records: folders first, then by name, with equal names kept in
    // record order. For files "b" and "a" and folder "z" in records 1 to 3, order becomes 3, 2, 1,
    // so "z" gets OrderID 1, "a" 2 and "b" 3.
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
        const bool fa = fieldIsFolder()->ValueAt(a).toBool(), fb = fieldIsFolder()->ValueAt(b).toBool();
        if (fa != fb)
            return fa;
        return foundation::LogicalCompare(FfieldName->ValueAt(a).toString(), FfieldName->ValueAt(b).toString()) < 0;
    });
    for (int pos = 0; pos < count; ++pos) {
        Data()->SetRecNo(order[std::size_t(pos)]);
        Data()->Edit();
        fieldOrderID()->SetValue(pos + 1);
        Data()->Post();
    }
}

void LoadFileStoreFromFileList(TFileStore &Store, files::TFileList &List)
{
    Store.BeginUpdate();
    try {
        // Clearing inside the update resets the base's mark to 0, so every entry of the list
        // counts as new at EndUpdate.
        Store.Clear();
        for (int i = 0; i < List.Count(); ++i) {
            const QString path = List.GetPath(i);
            const int before = Store.Data()->RecordCount();
            // A trailing slash is what marks a list entry as a folder.
            if (path.endsWith(QLatin1Char('/')))
                Store.AddFolder(nullptr, path, nullptr);
            else
                Store.AddFile(nullptr, path, nullptr);
            // An entry that made no record (a folder of a store without
            // folders) points at none, not at the record made before it.
            const int recNo = Store.Data()->RecordCount() > before ? Store.Data()->RecNo() : 0;
            // The record number itself is stored in the pointer value, so it must be read back as
            // a number and never followed; 0 means the entry has no record.
            List.SetInfo(i, QStringLiteral("recno"), reinterpret_cast<void *>(quintptr(recNo)));
        }
    } catch (...) {
        // Balances BeginUpdate on failure too; otherwise the table would stay in loading state
        // with its controls disabled. Records added so far still get their information.
        Store.EndUpdate(true);
        throw;
    }
    Store.EndUpdate(true);
}

} // namespace stores
