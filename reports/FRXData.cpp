/*
 * Turns a report's columns and records into pages of placed bands, then paints them for PDF
 * export, page images and the preview, or lists their texts and outline. CreateReport rebuilds the
 * bands from the template, the paper, the style and the columns; Prepare then measures each record
 * into a row cache and places the bands on pages. Painting and text extraction read those two
 * results, so they need Prepare to have run after the last CreateReport. Positions are pixels at
 * 96 per inch, counted from the corner of the printable area, not of the paper.
 */
#include "reports/FRXData.h"

#include "reports/PaperProperties.h"
#include "reports/ReportExport.h"
#include "reports/ReportOutput.h"
#include "reports/ReportColumns.h"
#include "reports/ReportPreview.h"
#include "reports/ReportProperties.h"

#include <QAbstractTextDocumentLayout>
#include <QDate>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QLocale>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <cmath>

namespace reports {

namespace {

constexpr double kPixelsPerInch = 96;
constexpr double kPixelsPerMM = kPixelsPerInch / 25.4;
constexpr double kGapY = 1;

// Column names have to match whatever their case: the code below itself asks for both "fileicon"
// and "FileIcon".
bool sameName(const QString &a, const char *b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// Measures as the PDF will draw: a 96-dpi device and unhinted fonts.
const QPaintDevice *measureDevice()
{
    // 3780 dots per metre stand for 96 dpi: 96 / 0.0254 = 3779.5, rounded up.
    static QImage device = [] {
        QImage i(1, 1, QImage::Format_ARGB32);
        i.setDotsPerMeterX(3780);
        i.setDotsPerMeterY(3780);
        return i;
    }();
    return &device;
}

QString replaceNoCase(QString text, const QString &what, const QString &with)
{
    return text.replace(what, with, Qt::CaseInsensitive);
}

// Indexed by TPaperColontitul, so the order must follow that enum. Each name must exist in the
// template's bands, because setTitleTexts uses the object it finds without a null check.
const char *const kSlotObjects[TPaperProperties::kColontitulCount] = {
    "memoTopLeft", "memoTopCenter", "memoTopRight", "memoTopBottom", "memoBottomLeft", "memoBottomCenter",
    "memoBottomRight"};

// One link shared by all TFRXData objects. resetTemplate copies it into the top right text, so a
// change shows only from the next CreateReport on.
QString &titleLink()
{
    static QString link;
    return link;
}

} // namespace

// The result points into Objects, so adding objects to the band may invalidate it.
TReportMemo *TReportBand::Find(const QString &Name)
{
    for (TReportMemo &m : Objects)
        if (m.Name.compare(Name, Qt::CaseInsensitive) == 0)
            return &m;
    return nullptr;
}

// A band put on a page by Prepare. The same band of FBands can be placed many times, with its own
// position and height each time.
struct TFRXData::Placed
{
    int Band = 0;   // index into FBands
    double X = 0, Y = 0, Width = 0, Height = 0;
    // Counted from 1; 0 where no record belongs to the band. A group header carries the first
    // record of its group, which Outline reads.
    int RecNo = 0;  // data rows
};

struct TFRXData::Page
{
    // In painting order; the footer is added last.
    std::vector<Placed> Bands;
};

// Per data row: its height and, per text object of the data band, its text.
struct TFRXData::RowCache
{
    // The number of objects in the data band, pictures included; it is the row length of Text and
    // Wrap.
    int Objects = 0;
    std::vector<double> Height;   // by record number - 1
    // With 5 objects, object 2 of record 3 is at (3 - 1) * 5 + 2 = 12. Pictures have a place too,
    // left empty, so that the object index needs no translation.
    std::vector<QString> Text;    // (record - 1) * Objects + object
    std::vector<char> Wrap;       // the text needs word wrapping
    std::vector<char> Folder;     // is_folder = 1
    std::vector<int> Level;
    // Built once in Prepare and used again by paintMemo, which saves making metrics for each cell.
    std::vector<QFontMetricsF> Plain, Bold; // per object
};

namespace {

// Indexes into FBands, stored in Placed::Band. The order must fit the six bands that resetTemplate
// sets up.
enum TBandIndex { bTitle, bFooter, bHeader, bData, bGroupHeader, bGroupFooter };

TReportMemo memo(const char *name, const QString &style, const QString &text = QString())
{
    TReportMemo m;
    m.Name = QLatin1String(name);
    m.StyleName = style;
    m.Text = text;
    return m;
}

} // namespace

// The template exists from the start, so Band and Object find the title and footer objects before
// any report. CreateReport builds it anew, and changes made to the bands before that call are
// lost.
TFRXData::TFRXData() : FExportFilters(CreateExportFilters())
{
    resetTemplate();
}

// Defined here because RowCache and Page are complete types only in this file, and destroying the
// members needs that.
TFRXData::~TFRXData() = default;

void TFRXData::SetTitleLink(const QString &Url)
{
    titleLink() = Url;
}

QString TFRXData::TitleLink()
{
    return titleLink();
}

// Puts the bands, paper, margins and page font back to their defaults and drops the prepared pages
// and row cache. Heights are whole millimetres in 96-dpi pixels: 52.9134 is 14 mm, 26.4567 is 7
// mm, 34.0158 is 9 mm and 22.6772 is 6 mm.
void TFRXData::resetTemplate()
{
    FBands.clear();
    FBands.resize(6);
    FBands[bTitle].Name = QStringLiteral("ReportTitle1");
    FBands[bTitle].Height = 52.9134;
    FBands[bTitle].Objects = {memo("memoTopLeft", QStringLiteral("title_text"), QStringLiteral("    [ReportName]")),
                              memo("memoTopCenter", QStringLiteral("title_text")),
                              memo("memoTopRight", QStringLiteral("title_text")),
                              memo("memoTopBottom", QStringLiteral("title_root"), QStringLiteral("[RootFolder]"))};
    TReportMemo &right = FBands[bTitle].Objects[2];
    right.Align = Qt::AlignRight | Qt::AlignVCenter;
    right.AllowHTML = true;
    right.Bold = true;
    // setTitleTexts may take this link away again, depending on the text that the paper settings
    // give for this place.
    right.Hyperlink = titleLink();
    FBands[bTitle].Objects[1].Align = Qt::AlignHCenter | Qt::AlignVCenter;
    FBands[bTitle].Objects[3].Align = Qt::AlignHCenter | Qt::AlignVCenter;

    FBands[bFooter].Name = QStringLiteral("Band1");
    FBands[bFooter].Height = 26.4567;
    FBands[bFooter].Objects = {memo("Memo1", QStringLiteral("footer_text")),
                               memo("memoBottomLeft", QStringLiteral("footer_text")),
                               memo("memoBottomCenter", QStringLiteral("footer_text")),
                               memo("memoBottomRight", QStringLiteral("footer_text"),
                                    QStringLiteral("[Page#]/[TotalPages#]"))};
    FBands[bFooter].Objects[2].Align = Qt::AlignHCenter | Qt::AlignVCenter;
    FBands[bFooter].Objects[3].Align = Qt::AlignRight | Qt::AlignVCenter;

    FBands[bHeader].Name = QStringLiteral("MasterHeader");
    FBands[bHeader].Height = 34.0158;
    FBands[bData].Name = QStringLiteral("MasterData");
    FBands[bData].Height = 22.6772;
    FBands[bGroupHeader].Name = QStringLiteral("GroupHeader");
    FBands[bGroupHeader].Height = 22.6772;
    FBands[bGroupFooter].Name = QStringLiteral("GroupFooter");
    FBands[bGroupFooter].Height = 22.6772;

    // 210 x 297 mm, upright, in inches; CreateReport replaces it with the report's paper.
    FPaperInch = QSizeF(8.2677, 11.6929);
    FLandscape = false;
    FMargins = QMarginsF(10, 10, 10, 10);
    FColumns = 1;
    // Draws every object whose style isn't found, see fontOf.
    FPageFont = TReportStyle::PageFont();
    FWidths.clear();
    FPages.clear();
    FRows.reset();
}

TReportBand *TFRXData::Band(const QString &Name)
{
    for (TReportBand &b : FBands)
        if (b.Name.compare(Name, Qt::CaseInsensitive) == 0)
            return &b;
    return nullptr;
}

// Searches the bands in the order of TBandIndex, so a title or footer object is found before a
// column's object of the same name.
TReportMemo *TFRXData::Object(const QString &Name)
{
    for (TReportBand &b : FBands)
        if (TReportMemo *m = b.Find(Name))
            return m;
    return nullptr;
}

int TFRXData::PageCount() const
{
    return int(FPages.size());
}

// FPaperInch keeps the paper's size unturned, and landscape swaps the sides only here: 210 x 297
// mm becomes 297 x 210.
QSizeF TFRXData::PageSizeMM() const
{
    const QSizeF mm = FPaperInch * 25.4;
    return FLandscape ? mm.transposed() : mm;
}

// A page 210 mm wide with margins of 10 mm gives 190 mm, about 718 pixels. The result follows
// FLandscape, so it changes when fitColumns turns the page.
double TFRXData::printableWidth() const
{
    return PageSizeMM().width() * kPixelsPerMM - (FMargins.left() + FMargins.right()) * kPixelsPerMM;
}

double TFRXData::printableHeight() const
{
    return PageSizeMM().height() * kPixelsPerMM - (FMargins.top() + FMargins.bottom()) * kPixelsPerMM;
}

// Unknown names give an empty text, as do the folder and report name while no report is set. Page
// numbers aren't variables; expand puts them in itself.
QString TFRXData::Variable(const QString &Name) const
{
    if (Name.compare(QLatin1String("RootFolder"), Qt::CaseInsensitive) == 0)
        return FReport ? FReport->Vars.RootFolder : QString();
    if (Name.compare(QLatin1String("ReportName"), Qt::CaseInsensitive) == 0)
        return FReport ? FReport->Name() : QString();
    if (Name.compare(QLatin1String("CurrentDate"), Qt::CaseInsensitive) == 0)
        return QLocale().toString(QDate::currentDate(), QLocale::ShortFormat);
    return {};
}

// An object's Bold can add weight to the style's font but never takes it away.
QFont TFRXData::fontOf(const TReportMemo &m) const
{
    const TStyleItem *s = FHasStyle ? FStyle.Find(m.StyleName) : nullptr;
    QFont f = s ? s->Font : FPageFont;
    if (m.Bold)
        f.setBold(true);
    return f;
}

// Returns false when the handler asks to cancel; without a handler the work goes on. Prepare
// reports 0 to 50 percent and ExportPDF the rest up to 100.
bool TFRXData::progress(int percent)
{
    bool cancel = false;
    if (OnProgress)
        OnProgress(this, percent, cancel);
    return !cancel;
}

// Builds the bands for a report but no pages; those come from Prepare. Report and Qr are kept by
// address, so both must live as long as this object still measures, paints or lists the outline.
void TFRXData::CreateReport(TReportProperties &Report, const TReportStyle *Style, stores::TMemData &Qr)
{
    resetTemplate();
    FReport = &Report;
    FData = &Qr;
    FHasStyle = Style != nullptr;
    // A working copy, since fitColumns changes the font sizes in it.
    FStyle = Style ? *Style : TReportStyle();
    // Kept as given (a copy first: Style may be the kept one): a new page
    // layout fits the columns again from it.
    FStyleGiven = Style ? std::optional<TReportStyle>(*Style) : std::nullopt;

    TReportLayout &layout = *Report.Layout();
    const TPaperProperties &paper = *layout.Paper();
    // A custom paper has its own size; every other size comes from the
    // inch table (never from a printer's paper number).
    FPaperInch = QSizeF(paper.Width(TPaperProperties::puInches), paper.Height(TPaperProperties::puInches));
    FLandscape = paper.Orientation() == TPaperProperties::poLandscape;
    // At least 1, because the printable width is divided by it.
    FColumns = qMax(1, layout.FPageColumns);
    FMargins = QMarginsF(paper.GetMargin(TPaperProperties::pmLeft, TPaperProperties::puMM),
                         paper.GetMargin(TPaperProperties::pmTop, TPaperProperties::puMM),
                         paper.GetMargin(TPaperProperties::pmRight, TPaperProperties::puMM),
                         paper.GetMargin(TPaperProperties::pmBottom, TPaperProperties::puMM));
    // A layout set with SetPageLayout replaces the size, orientation and margins of the report's
    // own paper, and stays in force for later reports.
    if (FPageOverride) {
        FPaperInch = FPageOverride->pageSize().size(QPageSize::Inch);
        FLandscape = FPageOverride->orientation() == QPageLayout::Landscape;
        FMargins = FPageOverride->margins(QPageLayout::Millimeter);
    }

    std::vector<const TReportColumn *> columns;
    for (const TReportColumn &c : layout)
        columns.push_back(&c);
    // Has to come before buildColumns and setTitleTexts: it fills FWidths and may turn the page,
    // and both of them place objects by the printable width.
    fitColumns(columns);
    // A hidden group header also makes Prepare ignore the groups altogether.
    if (!(layout.ViewProperties() & TReportLayout::rstSummary)) {
        FBands[bGroupHeader].Visible = false;
        FBands[bGroupFooter].Visible = false;
    }
    buildColumns(columns);
    // A report with a single column heading, or none, goes without the header band.
    FBands[bHeader].Visible = FBands[bHeader].Objects.size() > 1;
    setTitleTexts();
}

// Fills FWidths, one width per column in the given order. Widths start from the layout's settings;
// autosize measures captions and texts instead. With fit-to-page, a total beyond the printable
// width scales widths and fonts together by one factor.
void TFRXData::fitColumns(const std::vector<const TReportColumn *> &columns)
{
    TReportLayout &layout = *FReport->Layout();
    const TPaperProperties::TPaperOptions options = layout.Paper()->Options();
    TStyleItem *dataStyle = FHasStyle ? FStyle.Find(QStringLiteral("data_text")) : nullptr;
    TStyleItem *headerStyle = FHasStyle ? FStyle.Find(QStringLiteral("header_text")) : nullptr;
    // Both captions and record texts are measured with the data font.
    const QFontMetricsF fm(dataStyle ? dataStyle->Font : FPageFont, measureDevice());

    FWidths.clear();
    for (const TReportColumn *c : columns)
        FWidths.push_back(TReportLayout::ColWidth(*c));
    double total = 0;
    if (options & TPaperProperties::ppoAutosize) {
        for (size_t i = 0; i < columns.size(); ++i)
            FWidths[i] = int(fm.horizontalAdvance(columns[i]->Caption) + 16);
        std::vector<const stores::TField *> fields;
        for (const TReportColumn *c : columns)
            fields.push_back(FData->FindField(c->Name));
        for (int rec = 1; rec <= FData->RecordCount(); ++rec) {
            for (size_t i = 0; i < columns.size(); ++i) {
                // Pictures and columns without a field keep the width of their caption.
                if (!fields[i] || fields[i]->DataType() == stores::TFieldType::ftGraphic)
                    continue;
                const double w = fm.horizontalAdvance(fields[i]->DisplayTextAt(rec)) + 16;
                // The width only grows from record to record. In a column still at 100, a text
                // needing 120.7 makes it 120, and one needing 300 makes it 256; what doesn't fit
                // then wraps in Prepare.
                if (w > FWidths[i])
                    FWidths[i] = w > 255 ? 256 : int(w);
            }
        }
    }
    // The 16 pixels per column count only in the comparison and the factor; they aren't part of
    // FWidths.
    for (int w : FWidths)
        total += w + 16;
    if (!(options & TPaperProperties::ppoFitToPage) || total <= printableWidth())
        return;
    // An upright page is turned before anything is scaled, so k is taken from the wider page. It
    // may then exceed 1, and fonts and columns grow instead of shrinking.
    if ((options & TPaperProperties::ppoAutosize) && PageSizeMM().width() < PageSizeMM().height())
        FLandscape = !FLandscape;
    // Page width and margins both in report pixels.
    const double k = printableWidth() / total;
    // Style fonts must be sized in pixels: QFont::pixelSize() is -1 for a font set in points, and
    // the result here would be 1 pixel.
    for (TStyleItem *s : {dataStyle, headerStyle}) {
        if (s)
            s->Font.setPixelSize(qMax(1, int(std::lround(s->Font.pixelSize() * k))));
    }
    if (!dataStyle)
        FPageFont.setPixelSize(qMax(1, int(std::lround(FPageFont.pixelSize() * k))));
    // Without autosize, columns of 400 and 500 total 932 with their extra 16 each. On 718
    // printable pixels k is 0.77, and the widths become 308 and 385.
    for (int &w : FWidths)
        w = int(std::lround(w * k));
}

// Adds one object per column to the data band, from left to right, and a heading to the header
// band for each but the file icon. Object positions are relative to the band, and Prepare repeats
// the band for each page column.
void TFRXData::buildColumns(const std::vector<const TReportColumn *> &columns)
{
    const TReportLayout &layout = *FReport->Layout();
    const bool fullFolder = layout.ViewProperties() & TReportLayout::rstFullFolderName;
    const TReportColumns *catalogue = ReportColumns();
    TReportBand &data = FBands[bData];
    TReportBand &header = FBands[bHeader];
    // The width of one page column, not of the whole page.
    const double bandWidth = printableWidth() / FColumns;
    int summary = 0;
    for (int w : FWidths)
        summary += w;

    double x = 0;
    bool afterIcon = false;
    for (size_t i = 0; i < columns.size(); ++i) {
        const TReportColumn &c = *columns[i];
        const bool last = i + 1 == columns.size();
        int w = FWidths[i];
        // The file name takes the space the other columns leave, but never less than its own
        // width. With a band of 718, widths totalling 500 and 150 of them for the name, it gets
        // 718 - 350 - 10 = 358.
        if (sameName(c.Name, "filename"))
            w = qMax(w, int(bandWidth - (summary - FWidths[i]) - 10));
        const TReportColumnDefinition *def = catalogue ? catalogue->Find(c.Name) : nullptr;
        const stores::TField *field = FData->FindField(c.Name);
        // The catalogue decides whether a column holds pictures; the field's type counts only for
        // columns the catalogue doesn't know.
        const bool image = def ? def->FieldType == QLatin1String("image")
                               : field && field->DataType() == stores::TFieldType::ftGraphic;
        TReportMemo m;
        m.FieldName = c.Name;
        m.StyleName = QStringLiteral("data_text");
        // Makes paintMemo take the left and right frame lines from this object rather than from
        // the style, so that the lines can depend on the column's place.
        m.HasLineOverride = true;
        if (!image) {
            m.Name = QStringLiteral("Memo") + c.Name;
            m.Bounds = QRectF(x, 0, w, data.Height);
            m.WordWrap = true;
            if (field && field->Alignment() == stores::TAlignment::taRightJustify) {
                m.Align = Qt::AlignRight | Qt::AlignVCenter;
                m.GapX = 4;
            }
            // The last column has no line on its right.
            m.RightLine = !last;
            if (sameName(c.Name, "filename") && !fullFolder)
                m.Script = TReportMemo::scFileNameIndent;
            if (def && def->CanSummary)
                m.Script = TReportMemo::scSummaryBold;
        } else {
            const TReportColumnSettings *s = c.SettingsIfAny();
            const QVariant option = s ? s->GetValue(QStringLiteral("height")) : QVariant();
            // The picture's height is the "height" option if set, else the column's set width,
            // else its fitted width. Without the option, a column set to 96 gives h = 96 and an
            // object 104 high.
            const int h = !option.isNull() ? option.toInt() : c.Width != 0 ? c.Width : w;
            m.Name = QStringLiteral("Pic") + c.Name;
            m.Picture = true;
            m.Align = Qt::AlignCenter;
            m.Bounds = QRectF(x, 0, w, h + 8);
            if (sameName(c.Name, "fileicon") && !fullFolder)
                m.Script = TReportMemo::scFileIconIndent;
            // The tallest picture sets the least height of every row, as Prepare starts each row
            // from this value.
            data.Height = qMax(data.Height, double(h + 8));
            // No line after the file icon, so that icon and name look like one cell.
            m.RightLine = !last && !sameName(c.Name, "fileicon");
        }
        data.Objects.push_back(m);
        // The icon column gets no heading of its own; the next column's heading is drawn over it.
        if (sameName(c.Name, "FileIcon")) {
            x += w + 1;
            afterIcon = true;
            continue;
        }
        TReportMemo h;
        h.Name = QStringLiteral("MemoHeader") + c.Name;
        h.Text = c.Caption;
        h.StyleName = QStringLiteral("header_text");
        // The 17 pixels are an icon of 16 and the gap of 1. With such an icon and a name 200 wide,
        // the name's cell starts at 17, its heading at 0 with a width of 217, and the next column
        // at 17 + 201 = 218.
        const double left = afterIcon ? x - 17 : x;
        const double width = afterIcon ? w + 17 : w;
        h.Bounds = QRectF(left, 4, width, header.Height - 4);
        header.Objects.push_back(h);
        x += width + 1 - (afterIcon ? 17 : 0);
        afterIcon = false;
    }
    // Stretched rows keep every object as tall as the band.
    for (TReportMemo &m : data.Objects)
        if (!m.Picture)
            m.Bounds.setHeight(data.Height);
}

// Gives the seven title and footer places the texts of the paper settings, replacing the
// template's even when they are empty, and sets their positions for the current page width.
void TFRXData::setTitleTexts()
{
    const TPaperProperties &paper = *FReport->Layout()->Paper();
    for (int i = 0; i < TPaperProperties::kColontitulCount; ++i) {
        QString text = paper.Colontitul(TPaperProperties::TPaperColontitul(i));
        // Changes the placeholders of the paper settings into those that expand knows.
        // "[page]/[pages]" becomes "[Page#]/[TotalPages#]", painted as 2/5 on the second of five
        // pages. The closing bracket keeps "[page]" from matching inside "[pages]".
        text = replaceNoCase(text, QStringLiteral("[folder]"), QStringLiteral("[RootFolder]"));
        text = replaceNoCase(text, QStringLiteral("[report_name]"), QStringLiteral("[ReportName]"));
        text = replaceNoCase(text, QStringLiteral("[page]"), QStringLiteral("[Page#]"));
        text = replaceNoCase(text, QStringLiteral("[pages]"), QStringLiteral("[TotalPages#]"));
        text = replaceNoCase(text, QStringLiteral("[date]"), QStringLiteral("[CurrentDate]"));
        TReportMemo *m = Object(QLatin1String(kSlotObjects[i]));
        m->Text = text;
        // Only a text that holds this word, in this exact case, keeps the link from resetTemplate.
        if (!text.contains(QLatin1String("Kellarby")))
            m->Hyperlink.clear();
    }
    // Positions: thirds of the title's first line, the root below them;
    // thirds of the footer.
    const double w = printableWidth();
    TReportBand &title = FBands[bTitle];
    title.Find(QStringLiteral("memoTopLeft"))->Bounds = QRectF(8, 3, w / 3 - 8, 24);
    title.Find(QStringLiteral("memoTopCenter"))->Bounds = QRectF(w / 3, 3, w / 3, 24);
    title.Find(QStringLiteral("memoTopRight"))->Bounds = QRectF(2 * w / 3, 3, w / 3 - 8, 24);
    title.Find(QStringLiteral("memoTopBottom"))->Bounds = QRectF(8, 27, w - 16, 24);
    TReportBand &footer = FBands[bFooter];
    const double h = footer.Height;
    footer.Find(QStringLiteral("Memo1"))->Bounds = QRectF(0, 0, w, h);
    footer.Find(QStringLiteral("memoBottomLeft"))->Bounds = QRectF(4, 2, w / 3 - 4, h - 2);
    footer.Find(QStringLiteral("memoBottomCenter"))->Bounds = QRectF(w / 3, 2, w / 3, h - 2);
    footer.Find(QStringLiteral("memoBottomRight"))->Bounds = QRectF(2 * w / 3, 2, w / 3 - 4, h - 2);
}

// Like expand, for texts painted as HTML.
QString TFRXData::expandHtml(const QString &text, int page) const
{
    if (!text.contains(u'['))
        return text;
    // Values go in as text, whatever they hold.
    QString html = text;
    // These two must be replaced before expand runs, which would put the same values in unescaped,
    // and a folder name with "&" or "<" would be read as markup.
    html = replaceNoCase(html, QStringLiteral("[RootFolder]"), Variable(QStringLiteral("RootFolder")).toHtmlEscaped());
    html = replaceNoCase(html, QStringLiteral("[ReportName]"), Variable(QStringLiteral("ReportName")).toHtmlEscaped());
    return expand(html, page);
}

// Placeholders it doesn't know stay in the text as they are. The page total comes from FPages, so
// it is right only once Prepare has placed all pages.
QString TFRXData::expand(const QString &text, int page) const
{
    if (!text.contains(u'['))
        return text;
    QString out = text;
    out = replaceNoCase(out, QStringLiteral("[RootFolder]"), Variable(QStringLiteral("RootFolder")));
    out = replaceNoCase(out, QStringLiteral("[ReportName]"), Variable(QStringLiteral("ReportName")));
    out = replaceNoCase(out, QStringLiteral("[CurrentDate]"), Variable(QStringLiteral("CurrentDate")));
    out = replaceNoCase(out, QStringLiteral("[Page#]"), QString::number(page));
    out = replaceNoCase(out, QStringLiteral("[TotalPages#]"), QString::number(PageCount()));
    return out;
}

// rec counts from 1 and must be a record that Prepare has measured.
double TFRXData::rowHeight(int rec)
{
    return FRows->Height[size_t(rec - 1)];
}

// Measures every record, then places the bands on pages. Needs a CreateReport before it, and can
// be called again, as it drops the earlier pages and cache first. Returns false when cancelled; a
// cancel during the measuring leaves no pages.
bool TFRXData::Prepare()
{
    FPages.clear();
    FRows = std::make_unique<RowCache>();
    TReportBand &data = FBands[bData];
    const int count = FData->RecordCount();
    RowCache &rows = *FRows;
    rows.Objects = int(data.Objects.size());
    rows.Height.assign(size_t(count), data.Height);
    rows.Text.resize(size_t(count) * size_t(rows.Objects));
    rows.Wrap.assign(rows.Text.size(), 0);
    rows.Folder.assign(size_t(count), 0);
    rows.Level.assign(size_t(count), 0);

    const stores::TField *folderField = FData->FindField(QStringLiteral("is_folder"));
    const stores::TField *levelField = FData->FindField(QStringLiteral("level"));
    std::vector<const stores::TField *> fields;
    std::vector<QFontMetricsF> &plain = rows.Plain, &bold = rows.Bold;
    // Each object gets an entry in all three lists, pictures as well, so one index serves them and
    // data.Objects.
    for (const TReportMemo &m : data.Objects) {
        fields.push_back(FData->FindField(m.FieldName));
        QFont f = fontOf(m);
        plain.emplace_back(f, measureDevice());
        f.setBold(true);
        bold.emplace_back(f, measureDevice());
    }
    for (int rec = 1; rec <= count; ++rec) {
        // Asks every 256 records only. Record 512 of 1024 reports 25 percent, and the 64-bit
        // product keeps long lists from overflowing.
        if (rec % 256 == 0 && !progress(int(qint64(rec) * 50 / count)))
            return false;
        const size_t r = size_t(rec - 1);
        rows.Folder[r] = folderField && folderField->ValueAt(rec).toInt() == 1;
        // Without a level field, or with a negative level, the row isn't indented.
        rows.Level[r] = levelField ? qMax(0, levelField->ValueAt(rec).toInt()) : 0;
        double height = data.Height;
        for (int o = 0; o < rows.Objects; ++o) {
            const TReportMemo &m = data.Objects[size_t(o)];
            if (m.Picture || !fields[size_t(o)])
                continue;
            const size_t cell = r * size_t(rows.Objects) + size_t(o);
            QString &text = rows.Text[cell];
            text = fields[size_t(o)]->DisplayTextAt(rec);
            // Must agree with the rows that paintMemo sets in bold, or texts would be measured in
            // another font than they are drawn in.
            const bool isBold = rows.Folder[r] && m.Script != TReportMemo::scNone
                                && m.Script != TReportMemo::scFileIconIndent;
            const QFontMetricsF &fm = isBold ? bold[size_t(o)] : plain[size_t(o)];
            // 16 pixels per folder level, the same step as in paintMemo. At level 2, a cell 200
            // wide with a GapX of 4 leaves 200 - 8 - 32 = 160 for the text.
            const double indent = m.Script == TReportMemo::scFileNameIndent ? 16.0 * rows.Level[r] : 0;
            const double avail = qMax(1.0, m.Bounds.width() - 2 * m.GapX - indent);
            // Texts on one line that fit skip the costly layout and leave the row at the band's
            // height.
            if (text.contains(u'\n') || text.contains(u'\r') || fm.horizontalAdvance(text) > avail) {
                rows.Wrap[cell] = 1;
                const QRectF box = fm.boundingRect(QRectF(0, 0, avail, 1e6), Qt::TextWordWrap | Qt::AlignLeft, text);
                // The tallest cell sets the row: a text 45 high needs 47 with the gaps, so a row
                // of 22.7 grows to 47.
                height = qMax(height, box.height() + 2 * kGapY);
            }
        }
        rows.Height[r] = height;
    }

    // Pages: the title on the first, the footer on each, the header at the
    // top of each page column, rows down one column after the other.
    const double pageHeight = printableHeight();
    const double columnWidth = printableWidth() / FColumns;
    const TReportBand &title = FBands[bTitle];
    const TReportBand &footer = FBands[bFooter];
    const TReportBand &header = FBands[bHeader];
    // Rows must end here, so that the footer never covers them.
    const double bottom = pageHeight - (footer.Visible ? footer.Height : 0);
    // A group begins wherever this value changes, so records of one owner must stand together;
    // otherwise the owner gets several groups.
    const stores::TField *groupField =
        FBands[bGroupHeader].Visible ? FData->FindField(QStringLiteral("owner_id")) : nullptr;

    int column = 0;
    double top = 0, y = 0;
    // Set by rows and group bands but not by the header, so a column holding only its header still
    // counts as empty in place.
    bool rowsInColumn = false;
    auto startColumn = [&] {
        // On the first page top is the title's height, so its further columns begin below the
        // title as well; on later pages it is 0.
        y = top;
        rowsInColumn = false;
        if (header.Visible) {
            FPages.back().Bands.push_back({bHeader, column * columnWidth, y, columnWidth, header.Height, 0});
            y += header.Height;
        }
    };
    auto newPage = [&] {
        FPages.emplace_back();
        top = 0;
        if (FPages.size() == 1 && title.Visible) {
            FPages.back().Bands.push_back({bTitle, 0, 0, printableWidth(), title.Height, 0});
            top = title.Height;
        }
        column = 0;
        startColumn();
    };
    // Room for a band of height h, moving on to the next column or page
    // unless the column is still empty (a band taller than a page is cut).
    auto place = [&](int band, double h, int rec) {
        if (y + h > bottom && rowsInColumn) {
            // With two page columns, the first overflow leads to column 1 on the same page, the
            // second to column 0 of a new page.
            if (++column >= FColumns)
                newPage();
            else
                startColumn();
        }
        // The position is read only now, since moving on has changed column and y.
        FPages.back().Bands.push_back({band, column * columnWidth, y, columnWidth, h, rec});
        y += h;
        rowsInColumn = true;
    };
    // Made even when there are no records, so an empty report still has one page with its title,
    // header and footer.
    newPage();
    QVariant group;
    bool inGroup = false;
    for (int rec = 1; rec <= count; ++rec) {
        if (groupField) {
            const QVariant key = groupField->ValueAt(rec);
            // The first record opens a group whatever its key, even one equal to the still empty
            // group value.
            if (!inGroup || key != group) {
                if (inGroup && FBands[bGroupFooter].Visible)
                    place(bGroupFooter, FBands[bGroupFooter].Height, 0);
                place(bGroupHeader, FBands[bGroupHeader].Height, rec);
                group = key;
                inGroup = true;
            }
        }
        place(bData, rowHeight(rec), rec);
    }
    // The loop closes a group only when the next one begins, so the last one is closed here.
    if (inGroup && FBands[bGroupFooter].Visible)
        place(bGroupFooter, FBands[bGroupFooter].Height, 0);
    if (footer.Visible)
        for (Page &p : FPages)
            p.Bands.push_back({bFooter, 0, bottom, printableWidth(), footer.Height, 0});
    return progress(50);
}

// Paints one object in the order fill, picture or text, frame lines. object is its index in its
// band, which finds the cached text; rec is 0 outside the data band, and the object's own Text is
// used then. r is the cell in page coordinates.
void TFRXData::paintMemo(QPainter &p, const TReportMemo &m, int object, const QRectF &r, int rec, int page)
{
    const TStyleItem *style = FHasStyle ? FStyle.Find(m.StyleName) : nullptr;
    const RowCache *rows = rec > 0 ? FRows.get() : nullptr;
    // Meaningful only while rows is set: for rec 0 the subtraction wraps round.
    const size_t row = size_t(rec - 1);
    const bool folder = rows && rows->Folder[row];
    const int level = rows ? rows->Level[row] : 0;
    QRectF box = r;
    QFont font = fontOf(m);
    if (folder && (m.Script == TReportMemo::scFileNameIndent || m.Script == TReportMemo::scSummaryBold))
        font.setBold(true);
    // Only fill and content move in with the level. The frame lines below use r, so they stay
    // straight down the column.
    if (m.Script == TReportMemo::scFileNameIndent && level > 0)
        box.setLeft(box.left() + 16.0 * level);

    if (style && style->Fill.isValid())
        p.fillRect(box, style->Fill);
    if (m.Picture) {
        const QImage image = ReportImage(FData->FindField(m.FieldName) ? FData->FindField(m.FieldName)->ValueAt(rec)
                                                                    : QVariant());
        if (!image.isNull()) {
            QRectF at = box;
            // The same step per level as the file name's, so the icon stays beside its name.
            if (m.Script == TReportMemo::scFileIconIndent)
                at.moveLeft(at.left() + 16.0 * level);
            QSizeF size = image.size();
            // Large pictures are shrunk in proportion and small ones keep their size: 400 x 200 in
            // a cell of 104 x 104 becomes 104 x 52.
            if (size.width() > at.width() || size.height() > at.height())
                size.scale(at.size(), Qt::KeepAspectRatio);
            p.drawImage(QRectF(at.center() - QPointF(size.width() / 2, size.height() / 2), size), image);
        }
    } else {
        QString text;
        bool wrap = false;
        if (rows && !m.FieldName.isEmpty()) {
            const size_t cell = row * size_t(rows->Objects) + size_t(object);
            text = rows->Text[cell];
            wrap = rows->Wrap[cell];
        } else {
            text = m.Text;
        }
        p.setFont(font);
        p.setPen(style ? style->FontColor : QColor(Qt::black));
        const QRectF inner = box.adjusted(m.GapX, kGapY, -m.GapX, -kGapY);
        if (m.AllowHTML) {
            QString html = expandHtml(text, page);
            if (!m.Hyperlink.isEmpty())
                html = QStringLiteral("<a href=\"%1\">%2</a>").arg(m.Hyperlink.toHtmlEscaped(), html);
            QTextDocument doc;
            doc.setDocumentMargin(0);
            doc.setDefaultFont(font);
            QTextOption option;
            option.setAlignment(m.Align & Qt::AlignHorizontal_Mask);
            option.setWrapMode(QTextOption::NoWrap);
            doc.setDefaultTextOption(option);
            doc.setDefaultStyleSheet(QStringLiteral("body{color:%1}").arg(p.pen().color().name()));
            doc.setHtml(QStringLiteral("<body>") + html + QStringLiteral("</body>"));
            // The width gives the horizontal alignment something to work with; lines still don't
            // wrap. QTextDocument has no vertical alignment, so the shift below centres it.
            doc.setTextWidth(inner.width());
            p.save();
            p.translate(inner.left(), inner.top() + (inner.height() - doc.size().height()) / 2);
            QAbstractTextDocumentLayout::PaintContext context;
            context.palette.setColor(QPalette::Text, p.pen().color());
            doc.documentLayout()->draw(&p, context);
            p.restore();
        } else {
            // Record texts are painted as they are, so a file name containing "[Page#]" keeps it.
            if (m.FieldName.isEmpty())
                text = expand(text, page);
            if (wrap) {
                p.drawText(inner, int(m.Align) | Qt::TextWordWrap, text);
            } else {
                // One line that fits: placed by hand, which is far quicker
                // than a laid-out text for the many cells of a long list.
                const QFontMetricsF fm = rows ? (font.bold() ? rows->Bold : rows->Plain)[size_t(object)]
                                              : QFontMetricsF(font, measureDevice());
                double x = inner.left();
                if (m.Align & Qt::AlignRight)
                    x = inner.right() - fm.horizontalAdvance(text);
                else if (m.Align & Qt::AlignHCenter)
                    x = inner.left() + (inner.width() - fm.horizontalAdvance(text)) / 2;
                // drawText at a point takes the baseline, not the top. With 20 pixels inside the
                // gaps and a font 15 high with an ascent of 12, the baseline is 2.5 + 12 = 14.5
                // below the top.
                const double baseline = inner.top() + (inner.height() - fm.height()) / 2 + fm.ascent();
                p.drawText(QPointF(x, baseline), text);
            }
        }
    }
    // Frame lines.
    bool lines[4] = {false, false, false, false};
    // Left, top, right, bottom: the same order as the side numbers passed to LineColor and used in
    // the switch.
    if (style) {
        lines[0] = style->LeftLine;
        lines[1] = style->TopLine;
        lines[2] = style->RightLine;
        lines[3] = style->BottomLine;
    }
    if (m.HasLineOverride) {
        lines[0] = m.LeftLine;
        lines[2] = m.RightLine;
    }
    // Colour and width come from the style, so without one no lines are drawn, whatever the object
    // asks for.
    if (style) {
        for (int side = 0; side < 4; ++side) {
            if (!lines[side])
                continue;
            p.setPen(QPen(style->LineColor(side), style->FrameWidth));
            switch (side) {
            case 0: p.drawLine(r.topLeft(), r.bottomLeft()); break;
            case 1: p.drawLine(r.topLeft(), r.topRight()); break;
            case 2: p.drawLine(r.topRight(), r.bottomRight()); break;
            case 3: p.drawLine(r.bottomLeft(), r.bottomRight()); break;
            }
        }
    }
}

// Paints the band's background, if it has one, and then its objects over it, shifted to the band's
// place on the page.
void TFRXData::paintBand(QPainter &p, const Placed &b, int page)
{
    const TReportBand &band = FBands[size_t(b.Band)];
    const QRectF area(b.X, b.Y, b.Width, b.Height);
    if (b.Band == bTitle) {
        const TStyleItem *top = FHasStyle ? FStyle.Find(QStringLiteral("title_bkgnd_top")) : nullptr;
        const TStyleItem *bottom = FHasStyle ? FStyle.Find(QStringLiteral("title_bkgnd_bottom")) : nullptr;
        // The title's background needs both styles. Two white ones give a rounded frame, other
        // colours a gradient from top to bottom in a plain rectangle.
        if (top && bottom) {
            const QColor from = top->Fill.isValid() ? top->Fill : QColor(Qt::white);
            const QColor to = bottom->Fill.isValid() ? bottom->Fill : QColor(Qt::white);
            const QRectF shape = area.adjusted(1, 1, -1, -1);
            p.setPen(QPen(top->FrameColor.isValid() ? top->FrameColor : QColor(Qt::black), 1));
            if (from == QColor(Qt::white) && to == QColor(Qt::white)) {
                p.setBrush(from);
                p.drawRoundedRect(shape, 6, 6);
            } else {
                QLinearGradient g(shape.topLeft(), shape.bottomLeft());
                g.setColorAt(0, from);
                g.setColorAt(1, to);
                p.setBrush(g);
                p.drawRect(shape);
            }
            // Painter state outlives this block, so without this, later shapes would be filled
            // with the title's brush.
            p.setBrush(Qt::NoBrush);
        }
    } else if (b.Band == bGroupFooter) {
        QLinearGradient g(area.topLeft(), area.bottomLeft());
        g.setColorAt(0, QColor(Qt::white));
        g.setColorAt(1, QColor(0xE0, 0xF0, 0xF0));
        p.fillRect(area, g);
    }
    const bool data = b.Band == bData;
    for (size_t o = 0; o < band.Objects.size(); ++o) {
        const TReportMemo &m = band.Objects[o];
        QRectF r = m.Bounds.translated(area.topLeft());
        // Texts take the measured row height, which also brings their side lines down to the row's
        // end; pictures keep their own height.
        if (data && !m.Picture)
            r.setHeight(b.Height); // stretched with its row
        paintMemo(p, m, int(o), r, data ? b.RecNo : 0, page);
    }
}

// The size goes in unturned and the orientation turns it, as PageSizeMM does.
QPageLayout TFRXData::PageLayout() const
{
    return QPageLayout(QPageSize(FPaperInch, QPageSize::Inch),
                       FLandscape ? QPageLayout::Landscape : QPageLayout::Portrait, FMargins, QPageLayout::Millimeter);
}

// Before there is a report, the layout is only kept for the next CreateReport. Otherwise the
// columns are fitted and all pages placed again, and changes made to the bands since then are
// lost. Returns false when Prepare is cancelled.
bool TFRXData::SetPageLayout(const QPageLayout &Layout)
{
    FPageOverride = Layout;
    if (!FReport || !FData)
        return true;
    CreateReport(*FReport, Style(), *FData);
    return Prepare();
}

QSizeF TFRXData::PagePixels() const
{
    return PageSizeMM() * kPixelsPerMM;
}

QMarginsF TFRXData::MarginPixels() const
{
    return FMargins * kPixelsPerMM;
}

// Pages count from 1, and a number out of range paints nothing. The painter's origin must be the
// corner of the printable area with 96 units to the inch: PageImage arranges that itself, while
// the PDF writer already starts inside its margins.
void TFRXData::PaintPage(QPainter &Painter, int Page)
{
    if (Page < 1 || Page > PageCount())
        return;
    for (const Placed &b : FPages[size_t(Page - 1)].Bands)
        paintBand(Painter, b, Page);
}

QImage TFRXData::PageImage(int Page, double DPI)
{
    if (Page < 1 || Page > PageCount() || DPI <= 0)
        return {};
    // At 192 DPI the scale is 2, and a page of 210 x 297 mm becomes 1587 x 2245 pixels.
    const double scale = DPI / kPixelsPerInch;
    const QSize size = (PagePixels() * scale).toSize();
    QImage image(size, QImage::Format_RGB32);
    // An image too large to allocate is null, and painting on it would fail.
    if (image.isNull())
        return {};
    image.setDotsPerMeterX(int(std::lround(DPI / 0.0254)));
    image.setDotsPerMeterY(int(std::lround(DPI / 0.0254)));
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Scaling comes first, so that the margins, given in 96-dpi pixels, are scaled as well.
    painter.scale(scale, scale);
    painter.translate(MarginPixels().left(), MarginPixels().top());
    PaintPage(painter, Page);
    return image;
}

// The text as paintMemo shows it, from the row cache for record fields and otherwise expanded,
// with HTML reduced to plain text.
QString TFRXData::memoText(const TReportMemo &m, int object, int rec, int page) const
{
    if (rec > 0 && FRows && !m.FieldName.isEmpty())
        return FRows->Text[size_t(rec - 1) * size_t(FRows->Objects) + size_t(object)];
    if (m.AllowHTML)
        return QTextDocumentFragment::fromHtml(expandHtml(m.Text, page)).toPlainText().trimmed();
    return expand(m.Text, page);
}

// The visible texts of a page with their cells, pictures and empty texts left out. The rectangles
// are relative to the printable area.
std::vector<TFRXData::TPageText> TFRXData::PageTexts(int Page)
{
    std::vector<TPageText> texts;
    if (Page < 1 || Page > PageCount())
        return texts;
    for (const Placed &b : FPages[size_t(Page - 1)].Bands) {
        const TReportBand &band = FBands[size_t(b.Band)];
        const bool data = b.Band == bData;
        for (size_t o = 0; o < band.Objects.size(); ++o) {
            const TReportMemo &m = band.Objects[o];
            if (m.Picture)
                continue;
            QRectF r = m.Bounds.translated(b.X, b.Y);
            if (data)
                r.setHeight(b.Height);
            const QString text = memoText(m, int(o), data ? b.RecNo : 0, Page);
            if (!text.isEmpty())
                texts.push_back({r, text});
        }
    }
    // From top to bottom, then left to right, so rows level with each other in two page columns
    // come one after the other. Texts at the same corner keep their painting order.
    std::stable_sort(texts.begin(), texts.end(), [](const TPageText &a, const TPageText &b) {
        return a.Rect.top() != b.Rect.top() ? a.Rect.top() < b.Rect.top() : a.Rect.left() < b.Rect.left();
    });
    return texts;
}

// One item per group header, with the path of the group's first record, the page counted from 1
// and the height on it. Empty without a "path" field, without groups or before Prepare.
std::vector<TFRXData::TOutlineItem> TFRXData::Outline() const
{
    std::vector<TOutlineItem> items;
    const stores::TField *path = FData ? FData->FindField(QStringLiteral("path")) : nullptr;
    if (!path)
        return items;
    for (size_t page = 0; page < FPages.size(); ++page)
        for (const Placed &b : FPages[page].Bands)
            if (b.Band == bGroupHeader)
                items.push_back({path->DisplayTextAt(b.RecNo), int(page) + 1, b.Y});
    return items;
}

// Paints the pages that Prepare has made, so it must run first. Returns false when the writer
// fails or the user cancels, and Device may then already hold part of a document.
bool TFRXData::ExportPDF(QIODevice *Device, const QString &Title, const QString &Creator)
{
    QPdfWriter writer(Device);
    writer.setTitle(Title);
    writer.setCreator(Creator);
    // One writer unit is then one report pixel, so PaintPage needs no scaling.
    writer.setResolution(int(kPixelsPerInch));
    if (!writer.setPageLayout(PageLayout()))
        return false;
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    const int pages = PageCount();
    for (int i = 0; i < pages; ++i) {
        // The writer opens with its first page ready, so a new one is asked for only from the
        // second on.
        if (i > 0 && !writer.newPage())
            return false;
        PaintPage(painter, i + 1);
        // The second half of the progress: the first of four pages reports 50 + 12 = 62.
        if (!progress(50 + int(qint64(i + 1) * 50 / pages))) {
            painter.end();
            return false;
        }
    }
    return painter.end();
}

// Prepares the pages anew each time. Without a report, or when that is cancelled, no preview
// opens. The preview works on this object itself, not on a copy.
void TFRXData::ShowPreview(QWidget *Parent)
{
    if (!FReport || !FData || !Prepare())
        return;
    TReportPreview preview(*this, Parent);
    preview.Exec();
}

} // namespace reports
