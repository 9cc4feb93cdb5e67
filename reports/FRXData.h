#pragma once
// The report data module: the printed report's template (title, page
// header, data rows, optional groups, page footer) and the builder that
// turns it into the report of one layout: paper, one text or picture object
// per layout column, column widths fitted to the page, header and footer
// texts and the report variables. Prepare lays the rows out into pages
// (twice over: the page total is known before anything is drawn); ExportPDF
// paints them with QPdfWriter.
//
// Units are report pixels, 96 to the inch; fonts are set in pixels.
//
// Threading: the thread that runs the report (the GUI thread); it draws
// into a PDF only, never on the screen.
#include "browsing/MemData.h"
#include "reports/ReportSource.h"
#include "reports/ReportStyle.h"

#include <QFont>
#include <QImage>
#include <QMarginsF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <memory>
#include <vector>

class QIODevice;
class QPainter;

namespace reports {

class TReportProperties;
struct TReportColumn;

// A text or picture object of a band.
struct TReportMemo
{
    enum TScript { scNone, scFileNameIndent, scSummaryBold, scFileIconIndent };
    QString Name;
    bool Picture = false;
    QRectF Bounds;     // within the band
    QString Text;      // a fixed text with [variables]
    QString FieldName; // bound to this field of the data instead
    QString StyleName;
    Qt::Alignment Align = Qt::AlignLeft | Qt::AlignVCenter;
    double GapX = 2;
    bool WordWrap = false;
    bool AllowHTML = false;
    bool Bold = false;
    bool LeftLine = false, RightLine = false; // over the style's own lines
    bool HasLineOverride = false;
    QString Hyperlink;
    TScript Script = scNone;
};

struct TReportBand
{
    QString Name;
    double Height = 0;
    bool Visible = true;
    std::vector<TReportMemo> Objects;
    TReportMemo *Find(const QString &Name);
};

class TFRXData
{
public:
    // The template (A4 with 10 mm margins) and its bands.
    TFRXData();
    ~TFRXData();
    TFRXData(const TFRXData &) = delete;
    TFRXData &operator=(const TFRXData &) = delete;

    // Builds the report of Report's layout over Qr (both must outlive the
    // module); Style may be null (then the page font and no frames).
    void CreateReport(TReportProperties &Report, const TReportStyle *Style, browsing::TMemData &Qr);
    // Lays the rows out into pages; false when OnProgress cancelled.
    bool Prepare();
    // Paints the prepared pages; false when the device could not be
    // written or OnProgress cancelled. Title and Creator go into the file.
    bool ExportPDF(QIODevice *Device, const QString &Title, const QString &Creator);

    TReportProgressEvent OnProgress;

    // --- what was built (for the writer and for tests)
    // Page size in millimetres as oriented, margins in millimetres.
    QSizeF PageSizeMM() const;
    bool Landscape() const { return FLandscape; }
    QMarginsF MarginsMM() const { return FMargins; }
    int PageColumns() const { return FColumns; }
    int PageCount() const;
    TReportBand *Band(const QString &Name);
    TReportMemo *Object(const QString &Name);
    const TReportStyle &Styles() const { return FStyle; }
    // The widths the columns were fitted to, in layout order.
    const std::vector<int> &ColumnWidths() const { return FWidths; }
    // A report variable: RootFolder, ReportName, CurrentDate.
    QString Variable(const QString &Name) const;
    // The target of the title's link to the maker's page; none unless set.
    static void SetTitleLink(const QString &Url);
    static QString TitleLink();

private:
    struct Placed;
    struct Page;
    struct RowCache;

    void resetTemplate();
    void fitColumns(const std::vector<const TReportColumn *> &columns);
    void buildColumns(const std::vector<const TReportColumn *> &columns);
    void setTitleTexts();
    bool progress(int percent);
    QFont fontOf(const TReportMemo &m) const;
    QString expand(const QString &text, int page) const;
    double rowHeight(int rec);
    void paintBand(QPainter &p, const Placed &b, int page);
    void paintMemo(QPainter &p, const TReportMemo &m, int object, const QRectF &r, int rec, int page);
    double printableWidth() const;
    double printableHeight() const;

    TReportProperties *FReport = nullptr;
    browsing::TMemData *FData = nullptr;
    TReportStyle FStyle;
    bool FHasStyle = false;
    QFont FPageFont;
    QSizeF FPaperInch; // portrait as the paper gives it
    bool FLandscape = false;
    QMarginsF FMargins;
    int FColumns = 1;
    std::vector<TReportBand> FBands;
    std::vector<int> FWidths;
    std::vector<Page> FPages;
    std::unique_ptr<RowCache> FRows;
};

} // namespace reports
