#pragma once
// The settings of a file-list report: a report property set with its output
// format (the convert type 100 text, 101 spreadsheet, 102 CSV, 103 PDF, 104
// HTML) and the defaults of this report: every catalogue column, full file
// names, fit to page with automatic column widths, the destination not
// opened by the converter.
//
// Saved as exactly two things: "ReportType" ("text", "excel", "csv", "pdf",
// "html") and the sub-key "Layout".
//
// Threading: its owner's thread (the GUI thread).
#include "reports/ReportProperties.h"

namespace stores {
class TDataStore;
}

namespace reports {

class TKVReportProperties : public TReportProperties
{
    Q_OBJECT
    Q_PROPERTY(int ConvertType READ ConvertType WRITE SetConvertType)
    Q_PROPERTY(bool ShowPaperOptions READ ShowPaperOptions)
public:
    enum TReportType { rtText = 100, rtExcel = 101, rtCSV = 102, rtPDF = 103, rtHTML = 104 };
    // The pick-list names of ReportType, in convert-type order.
    static const QString &ReportTypeNames();
    // "txt", "xlsx", "csv", "pdf", "html"; empty outside 100..104.
    static QString ReportExtension(int ConvertType);

    // Prepares the project's column catalogue.
    explicit TKVReportProperties(QObject *parent = nullptr);

    int ConvertType() const { return FConvertType; }
    // A report type also sets the default extension and makes the
    // destination the folder of the current one (or the output folder) plus
    // the translated "Report" and that extension; other values are only
    // stored.
    void SetConvertType(int value);
    bool ShowPaperOptions() const { return FConvertType == rtPDF; }
    bool CanStart() override;

    // Clears the key, then writes "ReportType" and the layout into "\Layout".
    void SaveToIni(foundation::IXMLIni &ini) override;
    // "ReportType" (pdf when missing) and the layout; a stored layout
    // without columns gives the default one. Then, whatever was stored:
    // fit to page with automatic widths, full file names only, destination
    // not opened.
    void LoadFromIni(foundation::IXMLIni &ini) override;
    // The scheme's "Report\Layout" when the project has one, else every
    // catalogue column in catalogue order.
    void DefaultLayout();
    virtual void InitStore(stores::TDataStore *Store) { Q_UNUSED(Store); }

    // A source is registered for mode 0 and the columns provider is set.
    static bool CheckReportCorrect();

private:
    void forceDefaults();

    int FConvertType = 0;
};

} // namespace reports
