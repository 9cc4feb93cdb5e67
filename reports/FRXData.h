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
// The module also keeps the report's export filters and shows the prepared
// pages in a preview window (ShowPreview), which prints them, lays them out
// on another page and exports them through the filters.
//
// Threading: the thread that runs the report (the GUI thread).
#include "reports/ReportSource.h"
#include "reports/ReportStyle.h"
#include "stores/MemData.h"

#include <QFont>
#include <QImage>
#include <QMarginsF>
#include <QPageLayout>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QIODevice;
class QPainter;
class QWidget;

namespace reports {

class TReportExportFilter;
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
    void CreateReport(TReportProperties &Report, const TReportStyle *Style, stores::TMemData &Qr);
    // Lays the rows out into pages; false when OnProgress cancelled.
    bool Prepare();
    // Paints the prepared pages; false when the device could not be
    // written or OnProgress cancelled. Title and Creator go into the file.
    bool ExportPDF(QIODevice *Device, const QString &Title, const QString &Creator);
    // Prepares the report and shows it in the preview window until the
    // window is closed (the module, the report and its rows must live that
    // long). Parent, when given, is the window it belongs to.
    void ShowPreview(QWidget *Parent = nullptr);

    TReportProgressEvent OnProgress;

    // --- the prepared pages (after Prepare)
    // Paints page Page (from 1) in report pixels, the origin at the top-left
    // corner of the printable area (the paper less its margins). Nothing for
    // a page that does not exist.
    void PaintPage(QPainter &Painter, int Page);
    // Page Page on white paper at DPI pixels per inch; a null image for a
    // page that does not exist.
    QImage PageImage(int Page, double DPI);
    // The paper as oriented and the margins, in report pixels.
    QSizeF PagePixels() const;
    QMarginsF MarginPixels() const;
    // A text as a page shows it, and where (as PaintPage draws).
    struct TPageText
    {
        QRectF Rect;
        QString Text;
    };
    // Every non-empty text of page Page, top to bottom, left to right.
    std::vector<TPageText> PageTexts(int Page);
    // The outline: one entry per group, its text the group's folder path,
    // where the group starts. Empty when the report has no groups.
    struct TOutlineItem
    {
        QString Text;
        int Page = 0;
        double Y = 0; // as PaintPage draws
    };
    std::vector<TOutlineItem> Outline() const;
    // The page the report is laid out on: paper, orientation, margins.
    QPageLayout PageLayout() const;
    // Lays the report out again on Layout's paper, orientation and margins
    // (in place of its own paper's; the report's settings stay unchanged),
    // fitting the columns again. False when OnProgress cancelled.
    bool SetPageLayout(const QPageLayout &Layout);
    // The report, its rows and the style it was built with (as CreateReport
    // took them; the style null when none).
    TReportProperties *Report() const { return FReport; }
    stores::TMemData *Data() const { return FData; }
    const TReportStyle *Style() const { return FStyleGiven ? &*FStyleGiven : nullptr; }
    // The export filters the preview's export menu offers, in menu order.
    const std::vector<std::unique_ptr<TReportExportFilter>> &ExportFilters() const { return FExportFilters; }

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
    QString expandHtml(const QString &text, int page) const;
    double rowHeight(int rec);
    void paintBand(QPainter &p, const Placed &b, int page);
    QString memoText(const TReportMemo &m, int object, int rec, int page) const;
    void paintMemo(QPainter &p, const TReportMemo &m, int object, const QRectF &r, int rec, int page);
    double printableWidth() const;
    double printableHeight() const;

    TReportProperties *FReport = nullptr;
    stores::TMemData *FData = nullptr;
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
    std::optional<TReportStyle> FStyleGiven;
    std::optional<QPageLayout> FPageOverride;
    std::vector<std::unique_ptr<TReportExportFilter>> FExportFilters;
};

} // namespace reports
