/*
 * Runs a report as a conversion task. DoConvert takes rows from the source registered for the
 * project's report mode, copies them into a table with grouping fields, and hands both tables to
 * the writer chosen by the convert type. Source and writer report through one relay, so the task's
 * progress handling can cancel either. A source must be registered before DoConvert runs;
 * RegisterReports does this for mode 0. The task also supplies a temporary default database for
 * its lifetime when the process has none.
 */
#include "reports/ReportTask.h"

#include "conversion/ConverterManager.h"
#include "forms/ProjectData.h"
#include "foundation/FileUtils.h"
#include "foundation/ProcessUtils.h"
#include "foundation/SQLiteDatabase.h"
#include "reports/KVReportProperties.h"
#include "reports/ReportFileStoreSource.h"
#include "reports/ReportOutput.h"
#include "reports/ReportStyle.h"

#include <QFile>

#include <typeinfo>

namespace reports {

TReportTask::TReportTask(options::TCustomProperties *Properties) : TCustomTask(Properties)
{
    // A database that is already the default belongs to someone else: FSelfDB stays false and the
    // destructor leaves it alone.
    if (foundation::DefaultDatabase())
        return;
    // Only an SQLite-table source would need it; the file-list rows are in
    // memory, so a database that cannot be made stops nothing.
    try {
        const QString file = foundation::MakeTempFileName(foundation::GetTempFolder(), QStringLiteral(".sqb"));
        if (file.isEmpty())
            return;
        auto db = std::make_unique<foundation::TxSQLiteDatabase>();
        FDatabaseFile = file;
        db->Open(file);
        FDatabase = std::move(db);
        foundation::SetDefaultDatabase(FDatabase.get());
        FSelfDB = true;
    } catch (const std::exception &) {
        // Unwinding has already destroyed the local database object if Open threw, so nothing of
        // it still holds the file being removed.
        if (!FDatabaseFile.isEmpty())
            QFile::remove(FDatabaseFile);
        FDatabaseFile.clear();
    }
}

TReportTask::~TReportTask()
{
    FData.reset();
    if (FSelfDB) {
        // Another database may have become the default since; only our own is withdrawn, before it
        // is destroyed, so the global pointer never dangles.
        if (foundation::DefaultDatabase() == FDatabase.get())
            foundation::SetDefaultDatabase(nullptr);
        // Must come before the file is removed, because Windows normally refuses to delete a file
        // that is still open.
        FDatabase.reset();
        QFile::remove(FDatabaseFile);
    }
}

TKVReportProperties &TReportTask::ReportProperties() const
{
    // The cast gives null for a missing set as well as for one of another class, so both end in
    // the exception.
    auto *set = qobject_cast<TKVReportProperties *>(Properties());
    if (!set)
        throw std::bad_cast();
    return *set;
}

std::unique_ptr<stores::TMemData> TReportTask::CopyData(const stores::TMemData &Source)
{
    using stores::TFieldType;
    auto data = std::make_unique<stores::TMemData>();
    stores::TField *id = data->AddField(QStringLiteral("id"), TFieldType::ftInteger, 0, false);
    stores::TField *name = data->AddField(QStringLiteral("name"), TFieldType::ftWideString, 255, false);
    stores::TField *path = data->AddField(QStringLiteral("path"), TFieldType::ftWideString, 255, false);
    stores::TField *owner = data->AddField(QStringLiteral("owner_id"), TFieldType::ftInteger, 0, false);
    data->AddField(QStringLiteral("order_str"), TFieldType::ftWideString, 255, false);
    stores::TField *line = data->AddField(QStringLiteral("line"), TFieldType::ftInteger, 0, false);
    stores::TField *level = data->AddField(QStringLiteral("level"), TFieldType::ftInteger, 0, false);
    stores::TField *isFolder = data->AddField(QStringLiteral("is_folder"), TFieldType::ftInteger, 0, false);
    std::vector<std::pair<int, stores::TField *>> copied; // source index, copy
    for (int i = 0; i < Source.FieldCount(); ++i) {
        const stores::TField *from = Source.Field(i);
        // The grouping fields were added first, so a source column sharing one of their names is
        // left out and the values set below stand.
        if (data->FindField(from->FieldName()))
            continue;
        stores::TField *to = data->AddField(from->FieldName(), from->DataType(), from->Size(), from->Visible());
        to->SetDisplayLabel(from->DisplayLabel());
        to->SetAlignment(from->Alignment());
        to->OnGetText = from->OnGetText;
        copied.emplace_back(i, to);
    }
    data->Open();

    const stores::TField *srcPath = Source.FindField(QStringLiteral("FilePath"));
    const stores::TField *srcFolder = Source.FindField(QStringLiteral("IsFolder"));
    data->DisableControls();
    // Records count from 1, while field indexes count from 0.
    for (int rec = 1; rec <= Source.RecordCount(); ++rec) {
        data->Append();
        for (const auto &[index, to] : copied)
            to->SetValue(Source.Value(rec, index));
        // The grouping fields: the links of the writers (path + name), the
        // bold folders and one group.
        id->SetValue(rec);
        line->SetValue(rec);
        level->SetValue(0);
        owner->SetValue(0);
        // A source without an IsFolder column has all its rows treated as files.
        const bool folder = srcFolder && Source.Value(rec, srcFolder->Index()).toBool();
        isFolder->SetValue(folder ? 1 : 0);
        if (srcPath) {
            // A folder "/a/docs/" becomes "/a/docs" before the split, so its last part is "docs".
            // The size test keeps the root "/" whole.
            QString full = Source.Value(rec, srcPath->Index()).toString();
            if (folder && full.size() > 1 && full.endsWith(u'/'))
                full.chop(1);
            // path + name is the file itself.
            path->SetValue(foundation::ExtractPathPart(full));
            name->SetValue(foundation::ExtractNamePart(full));
        }
        data->Post();
    }
    data->EnableControls();
    data->First();
    return data;
}

conversion::TConvertResult TReportTask::DoConvert(const QString &Source, const QString &Dest,
                                                  foundation::PCustomInfo CustomInfo)
{
    Q_UNUSED(CustomInfo);
    TKVReportProperties &properties = ReportProperties();
    FSource = Source;
    FDestination = Dest;
    // With no project data the mode is 0, the one RegisterReports fills.
    const int mode = forms::ProjectData() ? forms::ProjectData()->ReportMode : 0;
    const TReportSourceClass sourceClass = ReportSourceManager().GetSource(mode);
    if (!sourceClass)
        throw std::runtime_error(QStringLiteral("No report source for report mode %1").arg(mode).toStdString());
    const TReportProgressEvent relay = [this](void *, int Percent, bool &Cancel) { DoProgress(Percent, Cancel); };

    std::unique_ptr<TReportSource> source = sourceClass(&properties, Source);
    source->OnProgress = relay;
    // Only the low byte fits the field: a convert type of 258 would arrive as 2. The writer below
    // is chosen by the full value.
    source->ReportType = static_cast<unsigned char>(properties.ConvertType() & 0xFF);
    // The rows belong to the source, so it has to stay alive until the writer is done with them.
    stores::TMemData *rows = source->Data();
    if (!rows)
        return conversion::crCancel;
    FData = CopyData(*rows);

    const TReportOutputClass writerClass = ReportOutputClass(properties.ConvertType());
    if (!writerClass)
        throw std::runtime_error(
            QStringLiteral("No report writer for convert type %1").arg(properties.ConvertType()).toStdString());
    const TReportStyle style = TReportStyle::Third();
    std::unique_ptr<TReportOutput> writer = writerClass();
    // Read after Data(), since the count is -1 until the source knows it.
    writer->RecordCount = source->RecordCount;
    writer->OnProgress = relay;
    FData->First();
    const bool written = writer->Process(Dest, properties, &style, *FData, rows);
    // The writer goes first because it was given rows that the source owns.
    writer.reset();
    source.reset();
    // A writer that stops early ends as a cancel: the destination is neither listed nor opened.
    if (!written)
        return conversion::crCancel;
    FDestinations.append(Dest);
    foundation::ShellOpen(Dest);
    return conversion::crOK;
}

conversion::TCustomTaskClass ReportTaskClass()
{
    return [](options::TCustomProperties *Properties) -> std::unique_ptr<conversion::TCustomTask> {
        return std::make_unique<TReportTask>(Properties);
    };
}

void RegisterReports()
{
    // The registry cannot replace a class; a second call keeps the first
    // registration.
    conversion::TByteSet types;
    // Collects only the types that have no task yet. On a second call the set comes out empty and
    // registration is skipped.
    for (int type = kFirstReportType; type <= kLastReportType; ++type)
        if (!conversion::ConverterManager().GetTask(type))
            types.set(size_t(type));
    if (types.any())
        conversion::ConverterManager().RegisterTaskForce(types, ReportTaskClass());
    // A provider installed earlier is kept.
    if (!ReportColumnsProvider())
        SetReportColumnsProvider(BuildReportColumnsXML);
    // Unlike the steps above, this replaces whatever mode 0 held.
    ReportSourceManager().SetSource(0, [](TKVReportProperties *Properties, const QString &Source) {
        return std::unique_ptr<TReportSource>(std::make_unique<TReportFileStoreSource>(Properties, Source));
    });
}

} // namespace reports
