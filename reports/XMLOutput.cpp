/*
 * Turns the sheet into a SpreadsheetML document: the styles first, then one worksheet with its
 * column widths, rows and cells. Cells refer to the styles by id, so styleId and writeStyles have
 * to agree. The whole document is built in memory and handed to SaveReportFile at the end.
 */
#include "reports/XMLOutput.h"

#include "foundation/Languages.h"

#include <QXmlStreamWriter>

namespace reports {

namespace {

constexpr const char *kSheetNs = "urn:schemas-microsoft-com:office:spreadsheet";

// The style of each cell format (ids of the Styles element below).
const char *styleId(TCellFormat f)
{
    // Each id returned here needs a Style element in writeStyles. Null means that the cell is
    // written without a StyleID, and an empty cell of such a format is left out altogether.
    switch (f) {
    case cfHeader: return "h";
    case cfFolder: return "f";
    case cfInteger: return "i";
    case cfThumbRow: return "t";
    case cfThumbInteger: return "ti";
    case cfWrapped: return "w";
    case cfDate: return "d";
    case cfDuration: return "u";
    case cfThumbDate: return "td";
    case cfThumbDuration: return "tu";
    default: return nullptr;
    }
}

// The header style is written by hand because it alone has a fill, borders and a font colour; the
// others differ in few values and come from the table. A new format needs a row there and a case
// in styleId.
void writeStyles(QXmlStreamWriter &x)
{
    struct Style
    {
        const char *Id;
        const char *Vertical;  // null: bottom
        const char *Number;    // null: general
        bool Wrap;
    };
    const Style plain[] = {{"f", nullptr, nullptr, false},         {"i", "Top", "## ### ### ##0", false},
                           {"t", "Top", nullptr, false},           {"ti", "Top", "## ### ### ##0", false},
                           {"w", "Top", nullptr, true},            {"d", "Top", "m/d/yy h:mm", false},
                           {"u", "Top", "h:mm", false},            {"td", "Center", "m/d/yy h:mm", false},
                           {"tu", "Center", "h:mm", false}};
    x.writeStartElement(QStringLiteral("Styles"));
    x.writeStartElement(QStringLiteral("Style"));
    x.writeAttribute(kSheetNs, QStringLiteral("ID"), QStringLiteral("h"));
    // An empty element stays open for the attributes written after it and closes itself when the
    // next element starts, so it takes no writeEndElement.
    x.writeEmptyElement(QStringLiteral("Font"));
    x.writeAttribute(kSheetNs, QStringLiteral("FontName"), QStringLiteral("Arial"));
    x.writeAttribute(kSheetNs, QStringLiteral("Size"), QStringLiteral("12"));
    x.writeAttribute(kSheetNs, QStringLiteral("Bold"), QStringLiteral("1"));
    x.writeAttribute(kSheetNs, QStringLiteral("Color"), QStringLiteral("#FFFFFF"));
    x.writeEmptyElement(QStringLiteral("Interior"));
    x.writeAttribute(kSheetNs, QStringLiteral("Color"), QStringLiteral("#00008B"));
    x.writeAttribute(kSheetNs, QStringLiteral("Pattern"), QStringLiteral("Solid"));
    x.writeStartElement(QStringLiteral("Borders"));
    for (const char *side : {"Left", "Top", "Right", "Bottom"}) {
        x.writeEmptyElement(QStringLiteral("Border"));
        x.writeAttribute(kSheetNs, QStringLiteral("Position"), QLatin1String(side));
        x.writeAttribute(kSheetNs, QStringLiteral("LineStyle"), QStringLiteral("Continuous"));
        x.writeAttribute(kSheetNs, QStringLiteral("Weight"), QStringLiteral("2"));
        x.writeAttribute(kSheetNs, QStringLiteral("Color"), QStringLiteral("#000000"));
    }
    x.writeEndElement(); // Borders
    x.writeEndElement(); // Style
    for (const Style &s : plain) {
        x.writeStartElement(QStringLiteral("Style"));
        x.writeAttribute(kSheetNs, QStringLiteral("ID"), QLatin1String(s.Id));
        // Alignment is written only when there is something to say: the row "w" gets both
        // attributes, while "f" gets no Alignment at all.
        if (s.Vertical || s.Wrap) {
            x.writeEmptyElement(QStringLiteral("Alignment"));
            if (s.Vertical)
                x.writeAttribute(kSheetNs, QStringLiteral("Vertical"), QLatin1String(s.Vertical));
            if (s.Wrap)
                x.writeAttribute(kSheetNs, QStringLiteral("WrapText"), QStringLiteral("1"));
        }
        if (s.Number) {
            x.writeEmptyElement(QStringLiteral("NumberFormat"));
            x.writeAttribute(kSheetNs, QStringLiteral("Format"), QLatin1String(s.Number));
        }
        // Bold is not a field of the table, so the folder style is picked out by its id.
        if (qstrcmp(s.Id, "f") == 0) {
            x.writeEmptyElement(QStringLiteral("Font"));
            x.writeAttribute(kSheetNs, QStringLiteral("Bold"), QStringLiteral("1"));
        }
        x.writeEndElement();
    }
    x.writeEndElement(); // Styles
}

// Durations count as dates here: their cells hold numbers too, and their "h:mm" format needs a
// DateTime value just as the date formats do.
bool isDate(TCellFormat f)
{
    return f == cfDate || f == cfDuration || f == cfThumbDate || f == cfThumbDuration;
}

} // namespace

void TXMLOutput::SaveToFile(const QString &FileName)
{
    QByteArray bytes;
    QXmlStreamWriter x(&bytes);
    x.setAutoFormatting(true);
    x.writeStartDocument();
    x.writeProcessingInstruction(QStringLiteral("mso-application"), QStringLiteral("progid=\"Excel.Sheet\""));
    // Both declarations are made before the root element and therefore land on Workbook. The same
    // namespace is bound twice: as the default for the unprefixed element names, and as "ss" for
    // the attributes, because in XML an unprefixed attribute belongs to no namespace.
    x.writeDefaultNamespace(QLatin1String(kSheetNs));
    x.writeNamespace(QLatin1String(kSheetNs), QStringLiteral("ss"));
    x.writeStartElement(QStringLiteral("Workbook"));
    writeStyles(x);
    x.writeStartElement(QStringLiteral("Worksheet"));
    x.writeAttribute(kSheetNs, QStringLiteral("Name"), foundation::Translate("Report"));
    x.writeStartElement(QStringLiteral("Table"));
    for (int col = 0; col < XLS.ColCount(); ++col) {
        // A pixel is 3/4 of a point.
        x.writeEmptyElement(QStringLiteral("Column"));
        // Every column gets an element, in order, so none needs an Index. A column of 100 pixels
        // is written as 75.00.
        x.writeAttribute(kSheetNs, QStringLiteral("Width"), QString::number(XLS.ColumnPixels(col) * 0.75, 'f', 2));
    }
    for (int row = 0; row < XLS.RowCount(); ++row) {
        x.writeStartElement(QStringLiteral("Row"));
        // Only rows with a height of their own get the attribute; the others are left to the
        // reading program's default.
        if (auto h = XLS.RowHeight.find(row); h != XLS.RowHeight.end())
            x.writeAttribute(kSheetNs, QStringLiteral("Height"), QString::number(h->second, 'f', 2));
        // Set while cells are being left out, and started afresh for each row, as positions count
        // from the row's first column.
        bool skipped = false;
        for (int col = 0; col < XLS.ColCount(); ++col) {
            const TSheetCell *c = XLS.CellAt(row, col);
            const char *style = c ? styleId(c->Format) : nullptr;
            // An empty cell with a style is still written, so that a header cell without text
            // keeps its fill and borders.
            if (!c || (c->Kind == TSheetCell::ckEmpty && !style)) {
                skipped = true;
                continue;
            }
            x.writeStartElement(QStringLiteral("Cell"));
            // Without an Index a cell would move up to the place right after the previous one.
            // Index counts from 1: with cells at col 0 and col 3 only, the second one is written
            // with Index 4.
            if (skipped)
                x.writeAttribute(kSheetNs, QStringLiteral("Index"), QString::number(col + 1));
            skipped = false;
            if (style)
                x.writeAttribute(kSheetNs, QStringLiteral("StyleID"), QLatin1String(style));
            if (!c->Link.isEmpty())
                x.writeAttribute(kSheetNs, QStringLiteral("HRef"), TReportSheet::LinkUrl(c->Link));
            // The type stays empty for an empty cell, which then gets no Data element below.
            QString type, value;
            switch (c->Kind) {
            case TSheetCell::ckEmpty: break;
            case TSheetCell::ckText:
                type = QStringLiteral("String");
                value = c->Text;
                break;
            case TSheetCell::ckBoolean:
                type = QStringLiteral("Boolean");
                value = c->Number != 0 ? QStringLiteral("1") : QStringLiteral("0");
                break;
            case TSheetCell::ckNumber:
                // The cell's number alone does not tell a date from a plain value; the format
                // decides.
                if (isDate(c->Format)) {
                    type = QStringLiteral("DateTime");
                    value = TReportSheet::DateTimeOf(c->Number).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
                } else {
                    type = QStringLiteral("Number");
                    // QString::number writes a decimal point whatever the user's locale, as the
                    // file format expects. Fifteen significant digits keep binary rounding noise
                    // out: 0.1 is written as 0.1.
                    value = QString::number(c->Number, 'g', 15);
                }
                break;
            }
            if (!type.isEmpty()) {
                x.writeStartElement(QStringLiteral("Data"));
                x.writeAttribute(kSheetNs, QStringLiteral("Type"), type);
                x.writeCharacters(value);
                x.writeEndElement();
            }
            x.writeEndElement(); // Cell
        }
        x.writeEndElement(); // Row
    }
    x.writeEndElement(); // Table
    x.writeEndElement(); // Worksheet
    x.writeEndElement(); // Workbook
    x.writeEndDocument();
    SaveReportFile(FileName, bytes);
}

} // namespace reports
