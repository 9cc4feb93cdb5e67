#pragma once
// The conversion task that turns the program's current file list into a
// report file: the rows come from the report source of the project's report
// mode, the writer from the report's convert type (100 text, 101
// spreadsheet, 102 CSV, 103 PDF, 104 HTML), and the file is then opened with
// the desktop's opener. Registered at start-up for the convert types 100 to
// 104; nothing in the viewer starts a report.
//
// Threading: the thread of its caller (the GUI thread); the writers let
// pending events run now and then.
#include "conversion/CustomTask.h"
#include "stores/MemData.h"

#include <memory>

namespace foundation {
class TxSQLiteDatabase;
}

namespace reports {

class TKVReportProperties;

class TReportTask : public conversion::TCustomTask
{
public:
    // When the process has no default database, the task makes one in the
    // private temporary folder and removes it again when it is freed.
    explicit TReportTask(options::TCustomProperties *Properties);
    ~TReportTask() override;

    // Builds the report into Dest: crOK when written (and opened), crCancel
    // when the rows or the writing were cancelled (nothing written). Throws
    // std::runtime_error when there is no source for the report mode or no
    // writer for the convert type, and EReportOutput when Dest cannot be
    // written; std::bad_cast for a set that is not a TKVReportProperties.
    conversion::TConvertResult DoConvert(const QString &Source, const QString &Dest,
                                         foundation::PCustomInfo CustomInfo) override;
    // The report is made by DoConvert alone.
    conversion::TConvertResult Convert(const QString &Source, const QString &Dest,
                                       foundation::PCustomInfo CustomInfo) override
    {
        return DoConvert(Source, Dest, CustomInfo);
    }

    TKVReportProperties &ReportProperties() const;
    // The copy of the rows made by the last DoConvert: the hidden grouping
    // fields (id, name, path, owner_id, order_str, line, level, is_folder)
    // and then the source's fields, display handlers included.
    stores::TMemData *ReportData() const { return FData.get(); }

    // Copies Source as ReportData describes; the grouping fields are filled
    // from the file records (name, folder part of the path, folder flag).
    static std::unique_ptr<stores::TMemData> CopyData(const stores::TMemData &Source);

private:
    bool FSelfDB = false;
    std::unique_ptr<foundation::TxSQLiteDatabase> FDatabase;
    QString FDatabaseFile;
    std::unique_ptr<stores::TMemData> FData;
};

// The report task's class, for the task registry.
conversion::TCustomTaskClass ReportTaskClass();
// The report convert types, 100 to 104.
inline constexpr int kFirstReportType = 100, kLastReportType = 104;

// What the reports install at start-up: the columns provider, the file-list
// source as mode 0 and the report task for the convert types 100 to 104 in
// the converter manager (types already taken there are left as they are).
void RegisterReports();

} // namespace reports
