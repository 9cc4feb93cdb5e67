/*
 * Rebuilds the sheet in XLS as a QTextDocument with one table, cell by cell, and saves it as
 * OpenDocument text. Each cell takes its picture first and its text after it, through one cursor
 * that moves along with what it inserts. The finished document is written to memory before
 * SaveReportFile gets the bytes, so a failed conversion raises its error without passing a
 * half-written report on.
 */
#include "reports/ODTOutput.h"

#include <QBuffer>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentWriter>
#include <QTextTable>
#include <QUrl>

namespace reports {

void TODTOutput::SaveToFile(const QString &FileName)
{
    QTextDocument doc;
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(10);
    doc.setDefaultFont(font);
    QTextCursor cursor(&doc);
    const int rows = XLS.RowCount(), cols = XLS.ColCount();
    // A sheet without rows or columns gives a document without a table, since Qt cannot insert a
    // table of size zero.
    if (rows > 0 && cols > 0) {
        QTextTableFormat format;
        format.setHeaderRowCount(1);
        format.setCellPadding(2);
        format.setCellSpacing(0);
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        format.setBorder(0.5);
        QTextTable *table = cursor.insertTable(rows, cols, format);

        // Indexes the pictures by row and column for the lookup in the loop below. Of two pictures
        // on the same cell the later one in XLS.Images wins.
        std::map<std::pair<int, int>, const TSheetImage *> images;
        for (const TSheetImage &image : XLS.Images)
            images[{image.Row, image.Col}] = &image;
        int pictureIndex = 0;
        for (int row = 0; row < rows; ++row) {
            for (int col = 0; col < cols; ++col) {
                QTextTableCell cell = table->cellAt(row, col);
                QTextCursor at = cell.firstCursorPosition();
                const TSheetCell *c = XLS.CellAt(row, col);
                // CellAt may give null for a position without a cell; such a position counts as no
                // header and gets no text.
                const bool header = c && c->Format == cfHeader;
                if (header) {
                    QTextTableCellFormat shaded = cell.format().toTableCellFormat();
                    shaded.setBackground(QColor(0x00, 0x00, 0x8B));
                    cell.setFormat(shaded);
                }
                // This stands before the test for an empty cell, so a picture in a cell without
                // text is still inserted.
                if (auto picture = images.find({row, col}); picture != images.end()) {
                    // The name ties the image format to the resource added to the document. The
                    // counter keeps names apart (picture1.png, picture2.png), as a repeated name
                    // would replace the earlier picture.
                    const QString name = QStringLiteral("picture%1.png").arg(++pictureIndex);
                    doc.addResource(QTextDocument::ImageResource, QUrl(name), picture->second->Image);
                    QTextImageFormat image;
                    image.setName(name);
                    image.setWidth(picture->second->Image.width());
                    image.setHeight(picture->second->Image.height());
                    at.insertImage(image);
                }
                if (!c || c->Kind == TSheetCell::ckEmpty)
                    continue;
                QTextCharFormat chars;
                if (header) {
                    chars.setFontWeight(QFont::Bold);
                    chars.setFontPointSize(12);
                    chars.setForeground(Qt::white);
                } else if (c->Format == cfFolder) {
                    chars.setFontWeight(QFont::Bold);
                }
                if (!c->Link.isEmpty()) {
                    chars.setAnchor(true);
                    chars.setAnchorHref(TReportSheet::LinkUrl(c->Link));
                }
                if (c->Kind == TSheetCell::ckNumber) {
                    // Alignment belongs to the paragraph, not to the characters, so it is set on
                    // the block and starts from the format already there.
                    QTextBlockFormat right = at.blockFormat();
                    right.setAlignment(Qt::AlignRight);
                    at.setBlockFormat(right);
                }
                // Lines break inside the cell's one paragraph: Qt's ODF writer
                // would make a cell of every paragraph.
                QString text = TReportSheet::DisplayText(*c);
                // The pair goes first, so that "a\r\nb" gives one break and not two.
                text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
                text.replace(u'\n', QChar::LineSeparator);
                at.insertText(text, chars);
            }
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QTextDocumentWriter writer(&buffer, "odf");
    if (!writer.write(&doc))
        RaiseWriteError(FileName, QStringLiteral("the document cannot be written"));
    SaveReportFile(FileName, bytes);
}

} // namespace reports
