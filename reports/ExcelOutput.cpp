/*
 * Builds a worksheet in memory and then writes it as an XLSX workbook through libxlsxwriter.
 * Process starts with an empty XLS, build fills its cells, pictures, row heights and column widths
 * from the layout and the data set, and SaveToFile turns that model into library calls without
 * going back to the report. A run stopped through DoProgress ends before SaveToFile, so nothing is
 * written. Row 0 is the header and record n lands in row n; the icon column, if there is one,
 * comes first, then the file name, then the other columns in layout order. Dates travel as serial
 * day numbers counted from 30 December 1899.
 */
#include "reports/ExcelOutput.h"

#include "foundation/FileUtils.h"
#include "foundation/Languages.h"
#include "foundation/Reflection.h"
#include "reports/ReportColumns.h"
#include "reports/ReportProperties.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QUrl>

#include <xlsxwriter.h>

#include <cmath>

namespace reports {

namespace {

// The most characters a worksheet cell holds. Texts are cut to this beforehand, because the
// library answers a longer one with an error and that would end the whole save.
constexpr int kMaxCellText = 32767;
// What a worksheet takes: more links than this, or a longer address, are
// left as plain text.
constexpr int kMaxLinks = LXW_MAX_NUMBER_URLS;
// Compared with the encoded URL, not the path, so a space in a file name counts as three
// characters.
constexpr int kMaxUrlLength = 2079;
// Fitted widths, in characters (256ths of a character: 2560 to 51200).
constexpr double kAutofitFactor = 1.1;
constexpr double kMinChars = 10, kMaxChars = 200;

bool sameName(const QString &a, const char *b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// Spaces between groups of three digits: 1234567 becomes "1 234 567". Working from the right keeps
// the remaining positions valid, and the sign is added last so that it is not counted as a digit.
QString groupedInteger(double v)
{
    const qint64 n = qint64(std::llround(v));
    QString digits = QString::number(n < 0 ? -n : n);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, u' ');
    return n < 0 ? u'-' + digits : digits;
}

// The inverse of DateSerial: 1.5 is noon on 31 December 1899. Taking the floor keeps the time part
// positive before the base date too, so -0.25 is 18:00 on 29 December.
QDateTime fromSerial(double serial)
{
    const double day = std::floor(serial);
    const qint64 ms = qint64(std::llround((serial - day) * 86400000.0));
    // Rounding can reach 86400000 just before midnight, which addMSecs would wrap to 00:00 of the
    // same day; the value is held at the day's last millisecond instead.
    return QDateTime(QDate(1899, 12, 30).addDays(qint64(day)), QTime(0, 0).addMSecs(int(qMin<qint64>(ms, 86399999))));
}

// The encoded form is percent-escaped ASCII, so reading it as Latin-1 loses nothing.
QString fileUrl(const QString &path)
{
    return QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded());
}

// The longest line, in characters.
int widthInChars(const QString &text)
{
    int longest = 0, run = 0;
    for (const QChar c : text) {
        if (c == u'\n' || c == u'\r') {
            run = 0;
            continue;
        }
        longest = qMax(longest, ++run);
    }
    return longest;
}

// CR LF is folded into one break first, or it would count twice: "a", CR LF, "b" is 2 lines. An
// empty text counts as 1.
int lineCount(const QString &text)
{
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    return int(t.count(u'\n')) + 1;
}

} // namespace

// --- TReportSheet

TSheetCell &TReportSheet::Cell(int Row, int Col)
{
    // Writing grows the sheet on demand, and each row only as far as its own last cell, while
    // FCols follows the widest row. Growing can move cells, so do not keep the returned reference
    // across another call of Cell.
    if (Row >= int(FRows.size()))
        FRows.resize(size_t(Row) + 1);
    std::vector<TSheetCell> &row = FRows[size_t(Row)];
    if (Col >= int(row.size()))
        row.resize(size_t(Col) + 1);
    FCols = qMax(FCols, Col + 1);
    return row[size_t(Col)];
}

const TSheetCell *TReportSheet::CellAt(int Row, int Col) const
{
    // Reading never grows the sheet. Rows differ in length, so a null result inside ColCount() is
    // normal and callers must test for it.
    if (Row < 0 || Row >= int(FRows.size()) || Col < 0 || Col >= int(FRows[size_t(Row)].size()))
        return nullptr;
    return &FRows[size_t(Row)][size_t(Col)];
}

double TReportSheet::DateSerial(const QDateTime &Time)
{
    // Whole days plus the fraction of the day: noon on 1 January 1900 gives 2.5.
    return double(QDate(1899, 12, 30).daysTo(Time.date())) + Time.time().msecsSinceStartOfDay() / 86400000.0;
}

double TReportSheet::ColumnPixels(int Col) const
{
    // A width set in pixels wins over one set in characters, as it does in SaveToFile. A character
    // counts as 7 pixels plus 5 for the cell's padding, so 10 characters make 75; 64 is the width
    // of a column with no setting.
    if (auto p = ColPixels.find(Col); p != ColPixels.end())
        return p->second;
    if (auto c = ColChars.find(Col); c != ColChars.end())
        return c->second * 7 + 5;
    return 64;
}

QDateTime TReportSheet::DateTimeOf(double Serial)
{
    return fromSerial(Serial);
}

QString TReportSheet::LinkUrl(const QString &Path)
{
    return fileUrl(Path);
}

QString TReportSheet::DisplayText(const TSheetCell &Cell)
{
    switch (Cell.Kind) {
    case TSheetCell::ckEmpty: return {};
    case TSheetCell::ckText: return Cell.Text;
    case TSheetCell::ckBoolean: return Cell.Number != 0 ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case TSheetCell::ckNumber: break;
    }
    // The column fitting in build measures these strings, so they have to follow the number
    // formats that SaveToFile sets. Change the two together.
    switch (Cell.Format) {
    case cfInteger:
    case cfThumbInteger: return groupedInteger(Cell.Number);
    case cfDate:
    case cfThumbDate: return fromSerial(Cell.Number).toString(QStringLiteral("M/d/yy H:mm"));
    case cfDuration:
    case cfThumbDuration: return fromSerial(Cell.Number).toString(QStringLiteral("H:mm"));
    default: return foundation::FloatToText(Cell.Number);
    }
}

// --- the workbook

bool TExcelOutput::Process(const QString &FileName, TReportProperties &Report, const TReportStyle *Style,
                           stores::TMemData &Qr, stores::TMemData *Original)
{
    Q_UNUSED(Style);
    // A fresh sheet, so that a second run does not keep cells, pictures or widths of the first.
    XLS = TReportSheet();
    if (!build(Report, Qr, Original))
        return false;
    SaveToFile(FileName);
    return true;
}

bool TExcelOutput::build(TReportProperties &Report, stores::TMemData &Qr, stores::TMemData *Original)
{
    using stores::TFieldType;
    FLayout = Report.Layout();
    const TReportLayout &layout = *FLayout;
    const TReportColumns *catalogue = ReportColumns();
    const bool fullFile = layout.ViewProperties() & TReportLayout::rstFullFileName;
    const bool fullFolder = layout.ViewProperties() & TReportLayout::rstFullFolderName;

    // 1. The name column, and whether names get links.
    QString nameColumn;
    // FileName is preferred to FilePath, and a candidate counts only when both the data set and
    // the layout have it. If neither does, nameColumn stays empty and no links are made.
    for (const char *candidate : {"FileName", "FilePath"}) {
        if (Qr.FindField(QLatin1String(candidate)) && layout.Find(QLatin1String(candidate))) {
            nameColumn = QLatin1String(candidate);
            break;
        }
    }
    const stores::TField *pathField = Qr.FindField(QStringLiteral("path"));
    const stores::TField *nameField = Qr.FindField(QStringLiteral("name"));
    // A link target is the path and name values joined, so both fields are needed.
    const bool links = !nameColumn.isEmpty() && pathField && nameField;

    // 3. Columns: the icon column first, the thumbnail box.
    const TReportColumn *iconColumn = layout.Find(QStringLiteral("fileicon"));
    const TReportColumn *thumbColumn = layout.Find(QStringLiteral("thumbnail"));
    // The sheet column of the file names: 1 when the icon column takes column 0, otherwise 0.
    const int t = iconColumn ? 1 : 0;
    const int thumbWidth = thumbColumn ? TReportLayout::ColWidth(*thumbColumn) : 0;
    // The box in pixels in which pictures are centred. A thumbnail column 96 wide makes it 98 by
    // 98, one pixel of margin on each side.
    FDefCellSize = QPoint(63, 17);
    if (thumbColumn)
        FDefCellSize = QPoint(thumbWidth + 2, thumbWidth + 2);
    else if (iconColumn)
        FDefCellSize.setX(18);

    // 4. The header row.
    if (!nameColumn.isEmpty()) {
        TSheetCell &c = XLS.Cell(0, t);
        c.Kind = TSheetCell::ckText;
        c.Text = foundation::Translate("File name");
    }
    struct Column
    {
        const TReportColumn *Layout;
        const stores::TField *Field;
        bool Boolean;
        bool Duration;
        bool Thumbnail;
    };
    std::vector<Column> columns;
    for (const TReportColumn &c : layout) {
        if (sameName(c.Name, "fileicon") || c.Name.compare(nameColumn, Qt::CaseInsensitive) == 0)
            continue;
        const TReportColumnDefinition *def = catalogue ? catalogue->Find(c.Name) : nullptr;
        columns.push_back({&c, Qr.FindField(c.Name), def && def->FieldType == QLatin1String("boolean"),
                           sameName(c.Name, "duration"), sameName(c.Name, "thumbnail")});
        // The column has already been added, so size() is at least 1 and the first one lands at t
        // + 1, just right of the names. The row loop's t + 1 + i must stay in step with this.
        TSheetCell &h = XLS.Cell(0, t + int(columns.size()));
        h.Kind = TSheetCell::ckText;
        h.Text = c.Caption;
    }

    // 5. The rows.
    const stores::TField *nameColumnField = nameColumn.isEmpty() ? nullptr : Qr.FindField(nameColumn);
    const stores::TField *folderField = Qr.FindField(QStringLiteral("Is_Folder"));
    const stores::TField *levelField = Qr.FindField(QStringLiteral("Level"));
    const stores::TField *plainName = Qr.FindField(QStringLiteral("Name"));
    const stores::TField *iconField = Qr.FindField(QStringLiteral("FileIcon"));
    const stores::TField *thumbField = Qr.FindField(QStringLiteral("Thumbnail"));
    const stores::TField *qrPath = Qr.FindField(QStringLiteral("FilePath"));
    const stores::TField *originalPath = Original ? Original->FindField(QStringLiteral("FilePath")) : nullptr;
    // Maps a path to its record in Original, which saves a search for each row. If a path occurs
    // twice, the later record wins.
    QHash<QString, int> originalIndex;
    if (qrPath && originalPath)
        for (int r = 1; r <= Original->RecordCount(); ++r)
            originalIndex.insert(originalPath->ValueAt(r).toString(), r);

    int linkCount = 0;
    const int count = Qr.RecordCount();
    for (int rec = 1; rec <= count; ++rec) {
        const int row = rec;
        if (!DoProgress(int(qint64(rec - 1) * 100 / qMax(1, RecordCount))))
            return false;
        Qr.SetRecNo(rec);
        if (qrPath && originalPath) {
            // Records count from 1, so 0 can stand for a path that Original does not have; its
            // position is then left alone.
            const int at = originalIndex.value(qrPath->ValueAt(rec).toString(), 0);
            if (at > 0)
                Original->SetRecNo(at);
        }
        const bool folder = folderField && folderField->ValueAt(rec).toInt() == 1;
        QString name;
        // Folders and files follow separate layout flags. When the flag for the row's kind is off,
        // or there is no name column, the plain name is used.
        if (nameColumnField && ((folder && fullFolder) || (!folder && fullFile)))
            name = nameColumnField->DisplayTextAt(rec);
        else if (plainName)
            name = plainName->DisplayTextAt(rec);
        // With full file names, files are set in by four spaces and folders not at all. Without
        // them, files and folders alike are indented by four spaces per level if the data has a
        // Level field, so level 2 gives 8; a negative level counts as 0.
        if (!folder && fullFile)
            name.prepend(QStringLiteral("    "));
        else if (!fullFile && levelField)
            name.prepend(QString(4 * qMax(0, levelField->ValueAt(rec).toInt()), u' '));
        if (!nameColumn.isEmpty() || plainName) {
            TSheetCell &c = XLS.Cell(row, t);
            c.Kind = TSheetCell::ckText;
            c.Text = name.left(kMaxCellText);
            c.Format = folder ? cfFolder : cfDefault;
            if (links) {
                const QString target = pathField->ValueAt(rec).toString() + nameField->ValueAt(rec).toString();
                // The limits are tested before the link is set, because the library answers a link
                // beyond them with an error and check in SaveToFile would make that a failed save.
                // linkCount counts only the links really set.
                if (!target.isEmpty() && linkCount < kMaxLinks && fileUrl(target).size() <= kMaxUrlLength) {
                    c.Link = target;
                    ++linkCount;
                }
            }
        }
        // True only for rows that have a thumbnail value. Such a row gets no icon, and its cells
        // take the cfThumb formats.
        const bool thumbRow = thumbColumn && thumbField && !thumbField->ValueAt(rec).isNull();
        if (iconColumn && iconField && !thumbRow) {
            const QImage icon = ReportImage(iconField->ValueAt(rec));
            if (!icon.isNull() && !icon.size().isEmpty())
                XLS.Images.push_back({row, 0, icon, QSize(FDefCellSize.x(), FDefCellSize.y())});
        }
        if (thumbRow && !nameColumn.isEmpty())
            XLS.Cell(row, t).Format = folder ? cfFolder : cfThumbRow;
        for (size_t i = 0; i < columns.size(); ++i) {
            const Column &col = columns[i];
            const int at = t + 1 + int(i);
            if (!col.Field)
                continue;
            const QVariant value = col.Field->ValueAt(rec);
            if (col.Thumbnail) {
                if (thumbRow) {
                    const QImage thumb = ReportImage(value);
                    if (!thumb.isNull() && !thumb.size().isEmpty())
                        XLS.Images.push_back({row, at, thumb, QSize(thumbWidth + 2, thumbWidth + 2)});
                    // Row heights are in points, 0.75 to a pixel: 98 pixels make 73.5. Texts of
                    // several lines raise the same entry, so the larger height is kept whichever
                    // column comes first.
                    XLS.RowHeight[row] = qMax(XLS.RowHeight[row], (thumbWidth + 2) * 0.75);
                }
                continue;
            }
            const TFieldType type = col.Field->DataType();
            TSheetCell &c = XLS.Cell(row, at);
            // The order of these tests matters. A column the catalogue marks Boolean may be stored
            // as a number, so it has to be caught before the integer branch or it would show as -1
            // or 0. It also stands before the general null test, so a null there becomes "False"
            // rather than an empty cell.
            if (type == TFieldType::ftDateTime) {
                if (value.isNull() || !value.toDateTime().isValid())
                    continue;
                c.Kind = TSheetCell::ckNumber;
                c.Number = TReportSheet::DateSerial(value.toDateTime());
                c.Format = col.Duration ? (thumbRow ? cfThumbDuration : cfDuration) : (thumbRow ? cfThumbDate : cfDate);
            } else if (col.Boolean) {
                bool on;
                if (type == TFieldType::ftBoolean)
                    on = value.toBool();
                else
                    on = value.toDouble() < 0; // -1 is true
                c.Kind = TSheetCell::ckText;
                c.Text = on ? foundation::Translate("True") : foundation::Translate("False");
                c.Format = thumbRow ? cfThumbRow : cfDefault;
            } else if (type == TFieldType::ftString || type == TFieldType::ftWideString) {
                const QString text = col.Field->DisplayTextAt(rec).left(kMaxCellText);
                if (text.isEmpty())
                    continue;
                c.Kind = TSheetCell::ckText;
                c.Text = text;
                c.Format = thumbRow ? cfThumbRow : cfWrapped;
                // Only breaks in the text itself are counted, at 15 points a line; three lines
                // give 45. Lines that arise from wrapping do not raise the row here.
                const int lines = lineCount(text);
                if (lines > 1)
                    XLS.RowHeight[row] = qMax(XLS.RowHeight[row], lines * 15.0);
            } else if (value.isNull()) {
                continue;
            } else if (type == TFieldType::ftSmallint || type == TFieldType::ftInteger
                       || type == TFieldType::ftLargeint) {
                c.Kind = TSheetCell::ckNumber;
                c.Number = value.toDouble();
                c.Format = thumbRow ? cfThumbInteger : cfInteger;
            } else if (type == TFieldType::ftFloat) {
                c.Kind = TSheetCell::ckNumber;
                c.Number = value.toDouble();
                c.Format = thumbRow ? cfThumbRow : cfDefault;
            } else if (type == TFieldType::ftBoolean) {
                // Reached only for Boolean fields the catalogue does not mark; the marked ones
                // have become translated text above.
                c.Kind = TSheetCell::ckBoolean;
                c.Number = value.toBool() ? 1 : 0;
                c.Format = thumbRow ? cfThumbRow : cfDefault;
            } else if (type == TFieldType::ftMemo) {
                c.Kind = TSheetCell::ckText;
                c.Text = value.toString().left(kMaxCellText);
                c.Format = thumbRow ? cfThumbRow : cfDefault;
            }
        }
    }

    // 6. Widths: the picture column, then the text columns fitted.
    if (iconColumn || thumbColumn)
        XLS.ColPixels[0] = FDefCellSize.x();
    // Row 0 is measured too, so a long caption widens its column. A longest line of 25 characters
    // gives 27.5, rounded up to 28; one of 5 gives 6, which is raised to the minimum of 10.
    for (int col = t; col < XLS.ColCount(); ++col) {
        int longest = 0;
        for (int row = 0; row < XLS.RowCount(); ++row)
            if (const TSheetCell *c = XLS.CellAt(row, col))
                longest = qMax(longest, widthInChars(TReportSheet::DisplayText(*c)));
        XLS.ColChars[col] = qBound(kMinChars, std::ceil(longest * kAutofitFactor), kMaxChars);
    }
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].Thumbnail)
            XLS.ColPixels[t + 1 + int(i)] = thumbWidth;
    // The header format across the used columns.
    for (int col = 0; col < XLS.ColCount(); ++col)
        XLS.Cell(0, col).Format = cfHeader;
    return DoProgress(100);
}

// --- XLSX

namespace {

// Closes the workbook when SaveToFile is left early. The normal path clears Book before closing,
// so the workbook is not closed twice.
struct Workbook
{
    lxw_workbook *Book = nullptr;
    ~Workbook()
    {
        // Left open by a failure: what closing writes goes with the
        // temporary file.
        if (Book)
            workbook_close(Book);
    }
};

lxw_format *topFormat(lxw_workbook *wb)
{
    lxw_format *f = workbook_add_format(wb);
    format_set_align(f, LXW_ALIGN_VERTICAL_TOP);
    return f;
}

} // namespace

void TExcelOutput::SaveToFile(const QString &FileName)
{
    // Declared before wb and therefore destroyed after it, so an early exit closes the workbook
    // while its output file is still there. The result takes its place under FileName only with
    // Commit, the last step.
    TOutputFile out(FileName);
    const QByteArray path = QFile::encodeName(out.Path());
    // The library's own scratch files go to the private temporary folder.
    const QByteArray scratch = QFile::encodeName(foundation::GetTempFolder());
    lxw_workbook_options options{};
    options.tmpdir = const_cast<char *>(scratch.constData());
    Workbook wb;
    wb.Book = workbook_new_opt(path.constData(), &options);
    if (!wb.Book)
        RaiseWriteError(FileName, QStringLiteral("the workbook cannot be created"));
    lxw_worksheet *ws = workbook_add_worksheet(wb.Book, nullptr);
    if (!ws)
        RaiseWriteError(FileName, QStringLiteral("the sheet cannot be created"));

    // Indexed by a cell's Format. An entry not filled in below, such as cfDefault, stays null,
    // which the library takes as the workbook's default format; a new format needs its entry here.
    lxw_format *formats[cfFormatCount] = {};
    lxw_format *header = workbook_add_format(wb.Book);
    format_set_font_name(header, "Arial");
    format_set_font_size(header, 12);
    format_set_bold(header);
    format_set_font_color(header, 0xFFFFFF);
    format_set_pattern(header, LXW_PATTERN_SOLID);
    format_set_bg_color(header, 0x00008B); // the Windows colour 8B0000: dark blue
    format_set_border(header, LXW_BORDER_MEDIUM);
    format_set_border_color(header, 0x000000);
    formats[cfHeader] = header;
    formats[cfFolder] = workbook_add_format(wb.Book);
    format_set_bold(formats[cfFolder]);
    formats[cfInteger] = topFormat(wb.Book);
    format_set_num_format(formats[cfInteger], "## ### ### ##0");
    formats[cfThumbRow] = topFormat(wb.Book);
    formats[cfThumbInteger] = topFormat(wb.Book);
    format_set_num_format(formats[cfThumbInteger], "## ### ### ##0");
    formats[cfWrapped] = topFormat(wb.Book);
    format_set_text_wrap(formats[cfWrapped]);
    formats[cfDate] = topFormat(wb.Book);
    format_set_num_format(formats[cfDate], "m/d/yy h:mm");
    formats[cfDuration] = topFormat(wb.Book);
    format_set_num_format(formats[cfDuration], "h:mm");
    formats[cfThumbDate] = workbook_add_format(wb.Book);
    format_set_align(formats[cfThumbDate], LXW_ALIGN_VERTICAL_CENTER);
    format_set_num_format(formats[cfThumbDate], "m/d/yy h:mm");
    formats[cfThumbDuration] = workbook_add_format(wb.Book);
    format_set_align(formats[cfThumbDuration], LXW_ALIGN_VERTICAL_CENTER);
    format_set_num_format(formats[cfThumbDuration], "h:mm");

    // Turns a library error code into the writer's own error, naming the file the user asked for
    // rather than the temporary path.
    auto check = [&FileName](lxw_error e) {
        if (e != LXW_NO_ERROR)
            RaiseWriteError(FileName, QString::fromUtf8(lxw_strerror(e)));
    };
    // Character widths go first and pixel widths second, because the later call replaces the
    // earlier one for the same column. A thumbnail column has both and must end up with its pixel
    // width.
    for (const auto &[col, chars] : XLS.ColChars)
        check(worksheet_set_column(ws, lxw_col_t(col), lxw_col_t(col), chars, nullptr));
    for (const auto &[col, pixels] : XLS.ColPixels)
        check(worksheet_set_column_pixels(ws, lxw_col_t(col), lxw_col_t(col), uint32_t(pixels), nullptr));
    for (const auto &[row, points] : XLS.RowHeight)
        check(worksheet_set_row(ws, lxw_row_t(row), points, nullptr));

    for (int row = 0; row < XLS.RowCount(); ++row) {
        for (int col = 0; col < XLS.ColCount(); ++col) {
            const TSheetCell *c = XLS.CellAt(row, col);
            if (!c)
                continue;
            lxw_format *f = formats[c->Format];
            const auto r = lxw_row_t(row);
            const auto k = lxw_col_t(col);
            switch (c->Kind) {
            case TSheetCell::ckEmpty:
                // An empty cell matters only for its format, such as the fill of a header cell
                // without a caption.
                if (f)
                    check(worksheet_write_blank(ws, r, k, f));
                break;
            case TSheetCell::ckText: {
                const QByteArray text = c->Text.toUtf8();
                if (!c->Link.isEmpty())
                    check(worksheet_write_url_opt(ws, r, k, fileUrl(c->Link).toUtf8().constData(), f,
                                                  text.constData(), nullptr));
                else
                    check(worksheet_write_string(ws, r, k, text.constData(), f));
                break;
            }
            case TSheetCell::ckNumber: check(worksheet_write_number(ws, r, k, c->Number, f)); break;
            case TSheetCell::ckBoolean: check(worksheet_write_boolean(ws, r, k, c->Number != 0, f)); break;
            }
        }
    }
    // Picture bytes stay alive until the workbook is closed.
    std::vector<QByteArray> pictures;
    pictures.reserve(XLS.Images.size());
    for (const TSheetImage &image : XLS.Images) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // A picture that cannot be encoded is left out and the rest of the sheet is still written.
        if (!image.Image.save(&buffer, "PNG"))
            continue;
        pictures.push_back(png);
        lxw_image_options opt{};
        // Centres the picture in its box: 64 pixels in a box of 98 start at 17. One larger than
        // the box starts at 0 and keeps its size, since the scale is fixed at 1.
        opt.x_offset = qMax(0, (image.Box.width() - image.Image.width()) / 2);
        opt.y_offset = qMax(0, (image.Box.height() - image.Image.height()) / 2);
        opt.x_scale = opt.y_scale = 1;
        opt.description = const_cast<char *>("");
        check(worksheet_insert_image_buffer_opt(ws, lxw_row_t(image.Row), lxw_col_t(image.Col),
                                                reinterpret_cast<const unsigned char *>(pictures.back().constData()),
                                                size_t(pictures.back().size()), &opt));
    }
    lxw_workbook *book = wb.Book;
    // Book is cleared before the close because workbook_close frees the workbook even when it
    // returns an error, and the destructor must not touch it again. The library assembles the file
    // during this call, so failures such as a full disk show up here; Commit has to wait for its
    // result.
    wb.Book = nullptr;
    check(workbook_close(book));
    out.Commit();
}

} // namespace reports
