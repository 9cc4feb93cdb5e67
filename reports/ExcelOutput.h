#pragma once
// The spreadsheet writer, and the workbook that the text and HTML writers
// share with it: one sheet of cells built from the report's rows (names with
// links, icons and thumbnails, dates, numbers, wrapped texts), saved as XLSX
// by libxlsxwriter, or as text or HTML by the descendants.
#include "reports/ReportOutput.h"

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>

#include <map>
#include <vector>

namespace reports {

class TReportLayout;

// The cell formats of the workbook.
enum TCellFormat {
    cfDefault,
    cfHeader,         // Arial 12 bold white on dark blue, medium borders
    cfFolder,         // bold
    cfInteger,        // "## ### ### ##0", top
    cfThumbRow,       // top
    cfThumbInteger,   // as cfInteger in a thumbnail row
    cfWrapped,        // top, wrapped
    cfDate,           // "m/d/yy h:mm", top
    cfDuration,       // "h:mm", top
    cfThumbDate,      // the date formats centred vertically in thumbnail rows
    cfThumbDuration,
    cfFormatCount
};

struct TSheetCell
{
    enum TKind { ckEmpty, ckText, ckNumber, ckBoolean };
    TKind Kind = ckEmpty;
    QString Text;
    double Number = 0; // dates as day serials from 1899-12-30
    TCellFormat Format = cfDefault;
    QString Link; // a local file path
};

struct TSheetImage
{
    int Row = 0, Col = 0;
    QImage Image;
    QSize Box; // the image is centred in this box at the cell's corner
};

class TReportSheet
{
public:
    TSheetCell &Cell(int Row, int Col);
    const TSheetCell *CellAt(int Row, int Col) const;
    int RowCount() const { return int(FRows.size()); }
    int ColCount() const { return FCols; }
    // The cell as a spreadsheet shows it: numbers and dates in their format.
    static QString DisplayText(const TSheetCell &Cell);
    static double DateSerial(const QDateTime &Time);
    // Column Col's width in screen pixels: fitted characters at about 7
    // pixels each, a picture column's own width, else 64.
    double ColumnPixels(int Col) const;
    // The date and time of a day serial; a link's address (a file URL).
    static QDateTime DateTimeOf(double Serial);
    static QString LinkUrl(const QString &Path);

    std::map<int, double> RowHeight;    // points, by row
    std::map<int, double> ColChars;     // fitted widths in characters
    std::map<int, int> ColPixels;       // picture columns
    std::vector<TSheetImage> Images;

private:
    std::vector<std::vector<TSheetCell>> FRows;
    int FCols = 0;
};

class TExcelOutput : public TReportOutput
{
public:
    bool Process(const QString &FileName, TReportProperties &Report, const TReportStyle *Style,
                 stores::TMemData &Qr, stores::TMemData *Original) override;

    // The workbook of the last Process (alive until the next).
    const TReportSheet &Sheet() const { return XLS; }
    QPoint DefCellSize() const { return FDefCellSize; }

protected:
    // Writes the workbook; throws EReportOutput on failure.
    virtual void SaveToFile(const QString &FileName);

    TReportSheet XLS;
    QPoint FDefCellSize{63, 17};
    TReportLayout *FLayout = nullptr;

private:
    bool build(TReportProperties &Report, stores::TMemData &Qr, stores::TMemData *Original);
};

} // namespace reports
