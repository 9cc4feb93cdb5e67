#include "reports/ReportFileStoreSource.h"

#include "browsing/FileList.h"
#include "shell/ProjectData.h"

namespace reports {

browsing::TMemData *TReportFileStoreSource::Data()
{
    FStore = browsing::FileStoreClass()(QStringLiteral("Report"));
    FStore->SetAllowFolders(false);
    // A copy: filling a store writes record numbers into the list's
    // entries, and those of the project's list belong to the browser's store.
    browsing::TFileList files;
    if (shell::TProjectData *data = shell::ProjectData())
        files.Assign(*data->Files());
    browsing::LoadFileStoreFromFileList(*FStore, files);
    // Every record is loaded here, so the background reading is not needed.
    FStore->StopUpdate(0);
    browsing::TMemData *table = FStore->Data();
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
