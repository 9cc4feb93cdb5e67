/*
 * Writes the sheet in XLS as RTF source, assembled in one byte array and passed to SaveReportFile
 * at the end. Each table row is produced in two passes over the columns: the first writes the row
 * definition with borders, shading and right edges, the second the contents. Both passes must
 * cover the same columns, as RTF matches contents to definitions by order. Texts and link
 * addresses go through Escaped, pictures through the picture helper.
 */
#include "reports/RTFOutput.h"

#include <QBuffer>

#include <cmath>

namespace reports {

namespace {

// Twips per pixel at 96 pixels per inch.
constexpr int kTwipsPerPixel = 15;

// Gives the image as an RTF group with hexadecimal PNG data, or nothing when encoding fails, in
// which case the cell just has no picture. The goal sizes are in twips: 16 pixels become 240.
QByteArray picture(const QImage &image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    QByteArray out = "{\\pict\\pngblip\\picw" + QByteArray::number(image.width()) + "\\pich"
                     + QByteArray::number(image.height()) + "\\picwgoal"
                     + QByteArray::number(image.width() * kTwipsPerPixel) + "\\pichgoal"
                     + QByteArray::number(image.height() * kTwipsPerPixel) + "\n";
    const QByteArray hex = png.toHex();
    // Breaks the data into lines of 128 digits, that is 64 whole bytes; RTF readers skip line
    // breaks inside picture data.
    for (qsizetype i = 0; i < hex.size(); i += 128)
        out += hex.mid(i, 128) + '\n';
    return out + '}';
}

} // namespace

QByteArray TRTFOutput::Escaped(const QString &Text)
{
    QByteArray out;
    QString text = Text;
    // The pair is replaced first, so that it yields a single \line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\\' || u == u'{' || u == u'}') {
            out += '\\';
            out += char(u);
        } else if (u == u'\n') {
            out += "\\line ";
        } else if (u == u'\t') {
            out += "\\tab ";
        } else if (u >= 0x20 && u < 0x7F) {
            out += char(u);
        } else {
            out += "\\u" + QByteArray::number(qint16(u)) + '?';
        }
    }
    return out;
}

void TRTFOutput::SaveToFile(const QString &FileName)
{
    // The colour table begins with an empty entry 0; after it come 1 white, 2 dark blue and 3
    // black, the numbers used by \cf1, \clcbpat2 and \brdrcf3 below. Font sizes are in half
    // points, so \fs20 is 10 points.
    QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n"
                     "{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}\n"
                     "{\\colortbl;\\red255\\green255\\blue255;\\red0\\green0\\blue139;\\red0\\green0\\blue0;}\n"
                     "\\fs20\n";
    // The right edge of every column, in twips.
    std::vector<int> edges;
    int right = 0;
    for (int col = 0; col < XLS.ColCount(); ++col) {
        // \cellx wants the position of the right edge, not a width, so the widths add up: columns
        // of 64 and 100 pixels end at 960 and 2460.
        right += int(std::lround(XLS.ColumnPixels(col) * kTwipsPerPixel));
        edges.push_back(right);
    }
    std::map<std::pair<int, int>, const TSheetImage *> images;
    for (const TSheetImage &image : XLS.Images)
        images[{image.Row, image.Col}] = &image;

    for (int row = 0; row < XLS.RowCount(); ++row) {
        const TSheetCell *first = XLS.CellAt(row, 0);
        // The first cell decides for the whole row whether it repeats and has thick borders;
        // shading and bold text follow each cell's own format.
        const bool header = first && first->Format == cfHeader;
        QByteArray definition = "\\trowd\\trgaph70\\trleft0";
        if (header)
            definition += "\\trhdr";
        // Only rows with an entry get a height. The factor 20 turns points into twips, so 15
        // becomes \trrh300.
        if (auto h = XLS.RowHeight.find(row); h != XLS.RowHeight.end())
            definition += "\\trrh" + QByteArray::number(int(std::lround(h->second * 20)));
        for (int col = 0; col < XLS.ColCount(); ++col) {
            for (const char *side : {"\\clbrdrl", "\\clbrdrt", "\\clbrdrr", "\\clbrdrb"})
                definition += QByteArray(side) + (header ? "\\brdrs\\brdrw30\\brdrcf3" : "\\brdrs\\brdrw10");
            const TSheetCell *c = XLS.CellAt(row, col);
            if (c && c->Format == cfHeader)
                definition += "\\clcbpat2";
            if (c && (c->Format == cfWrapped || c->Format == cfInteger || c->Format == cfThumbRow
                      || c->Format == cfDate || c->Format == cfDuration))
                definition += "\\clvertalt";
            definition += "\\cellx" + QByteArray::number(edges[size_t(col)]);
        }
        rtf += definition + '\n';
        for (int col = 0; col < XLS.ColCount(); ++col) {
            const TSheetCell *c = XLS.CellAt(row, col);
            QByteArray cell = "\\pard\\intbl";
            if (c && c->Kind == TSheetCell::ckNumber)
                cell += "\\qr";
            cell += ' ';
            // Looked up apart from the cell, so a picture shows even where there is no text.
            if (auto p = images.find({row, col}); p != images.end())
                cell += picture(p->second->Image);
            if (c && c->Kind != TSheetCell::ckEmpty) {
                QByteArray text = Escaped(TReportSheet::DisplayText(*c));
                // The braces confine bold, size and colour to this text, so they do not run on
                // into the next cell.
                if (c->Format == cfHeader)
                    text = "{\\b\\fs24\\cf1 " + text + '}';
                else if (c->Format == cfFolder)
                    text = "{\\b " + text + '}';
                // Wrapped around the formatted text, so a linked folder name stays bold.
                if (!c->Link.isEmpty())
                    text = "{\\field{\\*\\fldinst HYPERLINK \"" + Escaped(TReportSheet::LinkUrl(c->Link))
                           + "\"}{\\fldrslt " + text + "}}";
                cell += text;
            }
            rtf += cell + "\\cell\n";
        }
        rtf += "\\row\n";
    }
    rtf += "\\pard\\par\n}\n";
    SaveReportFile(FileName, rtf);
}

} // namespace reports
