#include "reports/ReportFileStoreSource.h"

#include "files/FileList.h"
#include "forms/ProjectData.h"

namespace reports {

stores::TMemData *TReportFileStoreSource::Data()
{
    FStore = stores::FileStoreClass()(QStringLiteral("Report"));
    FStore->SetAllowFolders(false);
    // A copy: filling a store writes record numbers into the list's
    // entries, and those of the project's list belong to the browser's store.
    files::TFileList files;
    if (forms::TProjectData *data = forms::ProjectData())
        files.Assign(*data->Files());
    stores::LoadFileStoreFromFileList(*FStore, files);
    // Every record is loaded here, so the background reading is not needed.
    FStore->StopUpdate(0);
    stores::TMemData *table = FStore->Data();
    RecordCount = table->RecordCount();
    for (int rec = 1; rec <= RecordCount; ++rec) {
        // Rounded to nearest, as the percentages of the other writers.
        if (DoProgress(int((qint64(100) * rec + RecordCount / 2) / RecordCount)))
            return nullptr;
        FStore->Locate(rec);
        FStore->EnsureData();
    }
    table->First();
    return table;
}

} // namespace reports
