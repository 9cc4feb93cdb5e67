/*
 * Builds small documents that hold a single message, as PDF, plain text, workbook, HTML, XML, RTF,
 * DOCX or image. WriteEmptyOutput picks the writer from the destination's extension; the markup
 * writers escape the message, set it into a fixed frame and hand the bytes to saveBytes. DOCX
 * parts are first packed in memory by zipEntries, PDF pages are painted with Qt, and an image is
 * made by rendering such a PDF. No state is kept between calls, and a file that cannot be written
 * ends in the exception thrown by fail.
 */
#include "pdf/PdfEngine.h"
#include "pdf/Placeholder.h"

#include "foundation/FileUtils.h"

#include <archive.h>
#include <archive_entry.h>
#include <xlsxwriter.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTemporaryFile>
#include <stdexcept>

namespace pdf {

namespace {

// Does not return, so a caller can use it as its whole failure branch without a return after it.
// The text reads like: Cannot write file "out/a.pdf".
[[noreturn]] void fail(const QString &What, const QString &File)
{
    throw std::runtime_error((What + QStringLiteral(" \"") + File + u'"').toStdString());
}

// QSaveFile collects the bytes in a temporary file and puts it in place on commit. When a step
// fails, f is destroyed uncommitted and a file already at FileName stays as it was.
void saveBytes(const QString &FileName, const QByteArray &Bytes)
{
    QSaveFile f(FileName);
    if (!f.open(QIODevice::WriteOnly) || f.write(Bytes) != Bytes.size() || !f.commit())
        fail(QStringLiteral("Cannot write file"), FileName);
}

// Serves HTML and XML alike: the numeric form of the apostrophe is valid in both.
QString xmlEscaped(const QString &S)
{
    QString out = S.toHtmlEscaped(); // & < > "
    // Comes after toHtmlEscaped; before it, the ampersand of the reference would itself be
    // escaped.
    out.replace(u'\'', QStringLiteral("&#39;"));
    return out;
}

// Draws one placeholder page with Message onto a new PDF at FileName.
void writeMessagePdf(const QString &FileName, const QString &Message)
{
    QPdfWriter writer(FileName);
    // At 72 dots per inch one unit is one point, so the coordinates below are points; with no
    // margins an A4 page is about 595 x 842.
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter;
    if (!painter.begin(&writer))
        fail(QStringLiteral("Cannot write file"), FileName);
    const QRectF page(0, 0, writer.width(), writer.height());
    QFont font(QStringLiteral("Helvetica"));
    font.setPointSizeF(32);
    painter.setFont(font);
    // The text starts a fifth down the page: 842 / 5 is about 168.
    const double top = page.height() / 5;
    // From 32 characters on the message is wrapped in a column 100 points from either side, about
    // 395 wide; a shorter one is centred over the full width without wrapping.
    if (Message.size() > 31)
        painter.drawText(QRectF(100, top, page.width() - 200, page.height() - top),
                         Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, Message);
    else
        painter.drawText(QRectF(0, top, page.width(), page.height() - top), Qt::AlignHCenter | Qt::AlignTop,
                         Message);
    // The logo is optional: when it is absent or unreadable the page goes without it. Its top lies
    // at twice its own height, so a picture 50 high starts at 100.
    const QString logo = QCoreApplication::applicationDirPath() + QStringLiteral("/LogoSite.bmp");
    if (QFileInfo::exists(logo)) {
        const QImage img(logo);
        if (!img.isNull())
            painter.drawImage(QPointF((page.width() - img.width()) / 2, 2.0 * img.height()), img);
    }
    if (!painter.end())
        fail(QStringLiteral("Cannot write file"), FileName);
}

using Entries = QList<QPair<QByteArray, QByteArray>>;

// Write callback of libarchive: Client is the QByteArray given to archive_write_open. Returning
// Len reports the whole block as taken.
la_ssize_t archiveWrite(struct archive *, void *Client, const void *Buf, size_t Len)
{
    static_cast<QByteArray *>(Client)->append(static_cast<const char *>(Buf), static_cast<qsizetype>(Len));
    return static_cast<la_ssize_t>(Len);
}

QByteArray zipEntries(const Entries &Items)
{
    QByteArray out;
    struct archive *a = archive_write_new();
    archive_write_set_format_zip(a);
    // Keeps libarchive from padding the last block to full size, which would leave extra bytes
    // behind the ZIP data.
    archive_write_set_bytes_in_last_block(a, 1);
    if (archive_write_open(a, &out, nullptr, archiveWrite, nullptr) != ARCHIVE_OK) {
        archive_write_free(a);
        throw std::runtime_error("Cannot create a ZIP package");
    }
    for (const auto &[name, data] : Items) {
        struct archive_entry *e = archive_entry_new();
        archive_entry_set_pathname(e, name.constData());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        // The size has to be set before the header is written, since libarchive accepts no more
        // data for an entry than was declared.
        archive_entry_set_size(e, data.size());
        archive_write_header(a, e);
        archive_write_data(a, data.constData(), static_cast<size_t>(data.size()));
        archive_entry_free(e);
    }
    // Closing writes the ZIP's central directory through archiveWrite, so out is complete only
    // after this call.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

QByteArray rtfEscaped(const QString &S)
{
    QByteArray out;
    for (QChar c : S) {
        const ushort u = c.unicode();
        if (u == '\\' || u == '{' || u == '}') {
            out += '\\';
            out += char(u);
        } else if (u >= 0x20 && u < 0x80) {
            out += char(u);
        } else {
            out += "\\u" + QByteArray::number(static_cast<short>(u)) + '?';
        }
    }
    return out;
}

} // namespace

void CreateEmptyPdfFile(const QString &FileName, const QString &Message, bool AddPage)
{
    // Only an explicit AddPage keeps an existing document; otherwise the new
    // page replaces whatever stale file lies under that name.
    if (!AddPage || !QFileInfo(FileName).isFile()) {
        writeMessagePdf(FileName, Message);
        return;
    }
    // The extra page is made beside FileName and removed when page goes out of scope, also when an
    // exception is thrown.
    QTemporaryFile page(FileName + QStringLiteral(".XXXXXX.pdf"));
    if (!page.open())
        fail(QStringLiteral("Cannot write file"), FileName);
    // Closing keeps the file and its name; writeMessagePdf then opens it by that name itself.
    page.close();
    writeMessagePdf(page.fileName(), Message);
    TxPDF pdf;
    // List order is page order: the existing document first, the message page last.
    pdf.AddToFileList(QStringLiteral("MergeList"), FileName);
    pdf.AddToFileList(QStringLiteral("MergeList"), page.fileName());
    if (pdf.MergeFileListFast(QStringLiteral("MergeList"), FileName) <= 0)
        fail(pdf.LastErrorStr(), FileName);
}

void CreateEmptyXlsFile(const QString &FileName, const QString &Message)
{
    // The workbook is built beside FileName and replaces it when complete,
    // with the mode any new file gets.
    foundation::TReplaceFile file(FileName);
    lxw_workbook *wb = workbook_new(QFile::encodeName(file.Path()).constData());
    if (!wb)
        fail(QStringLiteral("Cannot write file"), FileName);
    lxw_worksheet *ws = workbook_add_worksheet(wb, nullptr);
    worksheet_write_string(ws, 0, 0, Message.toUtf8().constData(), nullptr);
    worksheet_set_column(ws, 0, 0, LXW_DEF_COL_WIDTH * 3, nullptr);
    // libxlsxwriter writes the file only here and frees the workbook too, so wb and ws must not be
    // used afterwards, and Commit has to follow.
    if (workbook_close(wb) != LXW_NO_ERROR)
        fail(QStringLiteral("Cannot write file"), FileName);
    file.Commit();
}

void CreateEmptyHtmlFile(const QString &FileName, const QString &Message)
{
    saveBytes(FileName, ("<html><body>\r\n" + xmlEscaped(Message) + "\r\n</body></html>\r\n").toUtf8());
}

void CreateEmptyXmlFile(const QString &FileName, const QString &Message)
{
    saveBytes(FileName, ("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Info>\r\n"
                         + xmlEscaped(Message) + "\r\n</Info>\r\n")
                            .toUtf8());
}

void CreateEmptyRtfFile(const QString &FileName, const QString &Message)
{
    // Only "rtf" gets RTF; any other name gets a ZIP package. In the RTF, \fs24 counts half
    // points, so the text is 12 points high.
    if (QFileInfo(FileName).suffix().compare(QLatin1String("rtf"), Qt::CaseInsensitive) == 0) {
        saveBytes(FileName, "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0\\fs24 " + rtfEscaped(Message)
                                + "\\par\r\n}\r\n");
        return;
    }
    const QByteArray text = xmlEscaped(Message).toUtf8();
    // The three parts depend on each other's names: the content type override and the relationship
    // target must both name word/document.xml, the path of the last entry.
    const Entries items = {
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/word/document.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
         "</Types>"},
        {"_rels/.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
         "Target=\"word/document.xml\"/></Relationships>"},
        {"word/document.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
         "<w:body><w:p><w:r><w:t xml:space=\"preserve\">"
             + text + "</w:t></w:r></w:p></w:body></w:document>"},
    };
    saveBytes(FileName, zipEntries(items));
}

void WriteEmptyOutput(const QString &Dest, const QString &Message)
{
    const QString msg = Message.isEmpty() ? kEmptyFileMessage : Message;
    // Lower case makes "A.PDF" and "a.pdf" choose the same writer.
    const QString ext = QFileInfo(Dest).suffix().toLower();
    if (ext == QLatin1String("pdf")) {
        CreateEmptyPdfFile(Dest, msg, false);
    } else if (ext == QLatin1String("txt")) {
        saveBytes(Dest, msg.toUtf8());
    } else if (ext == QLatin1String("xls") || ext == QLatin1String("xlsx")) {
        CreateEmptyXlsFile(Dest, msg);
    } else if (ext == QLatin1String("xml")) {
        CreateEmptyXmlFile(Dest, msg);
    } else if (ext == QLatin1String("htm") || ext == QLatin1String("html") || ext == QLatin1String("xhtm")) {
        CreateEmptyHtmlFile(Dest, msg);
    } else if (ext == QLatin1String("docx") || ext == QLatin1String("doc") || ext == QLatin1String("rtf")) {
        CreateEmptyRtfFile(Dest, msg);
    } else if (ext == QLatin1String("jpg") || ext == QLatin1String("png") || ext == QLatin1String("tiff")) {
        // The suffix is appended to the full name, so "a.png" uses "a.png_.pdf" and a neighbouring
        // "a.pdf" is not overwritten.
        const QString pdf = Dest + QStringLiteral("_.pdf");
        CreateEmptyPdfFile(pdf, msg, false);
        if (!PdfToImages(pdf, Dest, true, 96, 0))
            fail(QStringLiteral("Cannot write file"), Dest);
    }
}

} // namespace pdf
