/*
 * Lays the sheet out as padded plain text in two passes: first a width in characters for each
 * column, then one line per row padded to those widths. Both passes take cell text through
 * oneLine, so the measured and the printed first column agree.
 */
#include "reports/TextOutput.h"


#include <cmath>

namespace reports {

namespace {

QString oneLine(QString text)
{
    // The pair goes first, so that CR LF becomes one blank and not two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

} // namespace

void TTextOutput::SaveToFile(const QString &FileName)
{
    const int rows = XLS.RowCount(), cols = XLS.ColCount();
    std::vector<int> widths(size_t(cols), 0);
    for (int col = 0; col < cols; ++col) {
        auto chars = XLS.ColChars.find(col);
        auto pixels = XLS.ColPixels.find(col);
        // A width in characters wins over one in pixels (70 pixels give 10); a column with neither
        // stays 0.
        if (chars != XLS.ColChars.end())
            widths[size_t(col)] = int(std::lround(chars->second));
        else if (pixels != XLS.ColPixels.end())
            widths[size_t(col)] = qMax(1, pixels->second / 7); // a character is about 7 pixels
    }
    if (cols > 0) {
        int longest = 3;
        for (int row = 0; row < rows; ++row)
            if (const TSheetCell *c = XLS.CellAt(row, 0))
                longest = qMax(longest, int(oneLine(TReportSheet::DisplayText(*c)).size()));
        widths[0] = longest + 1;
    }

    QString text;
    for (int row = 0; row < rows; ++row) {
        QString line;
        for (int col = 0; col < cols; ++col) {
            const TSheetCell *c = XLS.CellAt(row, col);
            // A missing cell is padded like an empty text, which keeps the later columns aligned.
            const QString cell = c ? oneLine(TReportSheet::DisplayText(*c)) : QString();
            const int width = widths[size_t(col)];
            // A text longer than its column keeps every character and one
            // blank before the next column.
            if (c && c->Kind == TSheetCell::ckNumber && cell.size() < width)
                line += cell.rightJustified(width - 1) + u' ';
            else
                line += cell.size() < width ? cell.leftJustified(width) : cell + u' ';
        }
        while (line.endsWith(u' '))
            line.chop(1);
        text += line + u'\n';
    }

    SaveReportFile(FileName, text.toUtf8());
}

} // namespace reports
