#pragma once
// Report writers: each turns the report's rows into one file of its format.
// The task picks the writer by the report's convert type, gives it the
// record count and a progress handler, and calls Process once.
//
// Every writer replaces the file in one step: it writes beside it under a
// temporary name and renames at the end, so a failed or cancelled report
// leaves the old file (or none) and never a partial one. A report written
// onto a symbolic link replaces the link, never the file it points to.
//
// Threading: the thread that runs the report (the GUI thread); a writer
// lets that thread handle its pending events at most every 100 ms.
#include "reports/ReportSource.h"
#include "stores/MemData.h"

#include <QElapsedTimer>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

namespace foundation {
class TReplaceFile;
}

namespace reports {

class TReportProperties;
class TReportStyle;

// A report file that could not be written; what() names the file.
class EReportOutput : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class TReportOutput
{
public:
    virtual ~TReportOutput();

    // Writes FileName from Qr (the task's copy of the rows, with the hidden
    // grouping fields) by Report's layout; Style is used by the PDF only,
    // Original is the source's own table (may be null). Answers false when
    // the progress handler cancelled (nothing written); throws EReportOutput
    // when the file cannot be written.
    virtual bool Process(const QString &FileName, TReportProperties &Report, const TReportStyle *Style,
                         stores::TMemData &Qr, stores::TMemData *Original) = 0;

    int RecordCount = 0;
    TReportProgressEvent OnProgress;

protected:
    // Fires OnProgress and now and then lets pending events run; answers
    // false when the handler asked to cancel.
    bool DoProgress(int Percent);

private:
    QElapsedTimer FPump;
};

// A file written by a library that wants a path: Path() names a new file
// beside the target; Commit syncs it and renames it over the target (a link
// of that name is replaced, never its target). Dropped without Commit, the
// new file goes.
class TOutputFile
{
public:
    // Throws EReportOutput when no file can be made beside FileName.
    explicit TOutputFile(const QString &FileName);
    ~TOutputFile();
    TOutputFile(const TOutputFile &) = delete;
    TOutputFile &operator=(const TOutputFile &) = delete;

    const QString &Path() const;
    // Throws EReportOutput when the rename fails.
    void Commit();

private:
    std::unique_ptr<foundation::TReplaceFile> FFile;
};

// "Cannot write <file>: <why>".
[[noreturn]] void RaiseWriteError(const QString &FileName, const QString &Why);
// Writes Bytes as FileName through a temporary file and a rename (a link of
// that name is replaced, never its target); throws EReportOutput.
void SaveReportFile(const QString &FileName, const QByteArray &Bytes);
// The picture a table value holds (image file bytes, or a QImage); a null
// image for none.
QImage ReportImage(const QVariant &Value);

using TReportOutputClass = std::function<std::unique_ptr<TReportOutput>()>;
// The writer of a report convert type: 100 text, 101 spreadsheet, 102 CSV,
// 103 PDF, 104 HTML; an empty class for any other type.
TReportOutputClass ReportOutputClass(int ConvertType);

} // namespace reports
