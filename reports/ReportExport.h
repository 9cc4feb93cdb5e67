#pragma once
// The export filters of the report preview: the prepared report as PDF,
// HTML, XLSX ("XLS"), Excel 2003 XML ("XML"), RTF, pictures of the pages
// (BMP, JPEG, TIFF, GIF), plain text, CSV, ODS, ODT and DBF, and "Mail",
// which sends one of these by e-mail. The table formats carry the rows and
// columns of the report (as the report writers build them); PDF and the
// pictures carry its pages as laid out.
//
// Every file appears complete or not at all: a failed or cancelled export
// leaves what was there before.
//
// Threading: the GUI thread (the mail filter opens the e-mail dialog).
#include "reports/ReportSource.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace reports {

class TFRXData;

class TReportExportFilter
{
public:
    virtual ~TReportExportFilter();

    // "PDF", "HTML", "XLS", "XML", "RTF", "BMP", "JPEG", "TIFF", "GIF",
    // "Text", "CSV", "Mail", "ODS", "ODT", "DBF".
    const QString &Name() const { return FName; }
    // The menu text (translated).
    QString Caption() const;
    // The file name extension without a dot ("pdf"); empty for mail.
    const QString &Extension() const { return FExtension; }

    // Writes Module's prepared report as FileName. False when OnProgress
    // cancelled (nothing written); throws EReportOutput when a file cannot
    // be written.
    virtual bool Export(TFRXData &Module, const QString &FileName, const TReportProgressEvent &OnProgress) = 0;
    // The files an export to FileName writes: FileName, or, for pictures of
    // several pages, FileName's base + page number + extension per page.
    virtual QStringList Files(const TFRXData &Module, const QString &FileName) const;

protected:
    TReportExportFilter(const char *Name, const char *Caption, const char *Extension);

private:
    QString FName;
    const char *FCaption;
    QString FExtension;
};

// The mail filter: Export writes the report in the format of FileName's
// extension (one of the other filters), under FileName's name, into a
// private temporary folder, opens the e-mail dialog with it and removes it
// afterwards. True when the message was sent; false when the export or the
// dialog was cancelled; EReportOutput for an extension no filter writes.
class TMailExportFilter : public TReportExportFilter
{
public:
    TMailExportFilter();
    bool Export(TFRXData &Module, const QString &FileName, const TReportProgressEvent &OnProgress) override;
};

// One of each filter, in the order above.
std::vector<std::unique_ptr<TReportExportFilter>> CreateExportFilters();
// The filter of Module named Name (without case); null when none.
TReportExportFilter *FindExportFilter(const TFRXData &Module, const QString &Name);

// Resolution of the page pictures: the report's own 96 pixels per inch.
inline constexpr int kPageImageDPI = 96;

} // namespace reports
