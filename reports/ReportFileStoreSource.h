#pragma once
// The report source of the program's current file list: a file store
// "Report" without folder records, filled from the project file list, with
// every record's file information loaded before the rows are handed over.
#include "reports/ReportSource.h"
#include "stores/FileStore.h"

namespace reports {

class TReportFileStoreSource : public TReportSource
{
public:
    using TReportSource::TReportSource;
    // Reports 100 * record / count before loading each record; a cancel
    // answers nullptr. The project's list itself is left as it was.
    stores::TMemData *Data() override;
    stores::TFileStore *Store() const { return FStore.get(); }

private:
    stores::TStorePtr<stores::TFileStore> FStore;
};

} // namespace reports
