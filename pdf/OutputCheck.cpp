/*
 * Judges whether an output page holds any marks and condenses an interpreter's output into a short
 * failure text. A PDF goes through two stages: FirstPageMarks reads the first page's content
 * through qpdf and ScanContent looks for a painting operator, and only when that does not settle
 * the answer is each page rendered and its pixels tested by IsWhite. Pictures go straight to the
 * pixel test. Doubt leans towards marked or Unknown, so a page is called blank only on positive
 * evidence.
 */
#include "pdf/OutputCheck.h"

#include "pdf/PdfLibrary.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QList>
#include <QStringList>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <qpdf/qpdf-c.h>

namespace pdf {

namespace {

// Fine enough that a hairline or one small character leaves a pixel.
constexpr double kBlankCheckDpi = 36;
// JPEG noise around white stays above this in every channel.
constexpr int kNearWhite = 245;

// True when no channel of any pixel lies below Floor: with 245, a pixel of 250, 244, 250 already
// counts as a mark. An image without pixels passes as white, so callers rule out a null image
// first.
bool IsWhite(const QImage &Image, int Floor)
{
    // RGB32 guarantees four bytes a pixel, which the cast of each scan line to QRgb relies on.
    const QImage rgb = Image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb p = line[x];
            if (qRed(p) < Floor || qGreen(p) < Floor || qBlue(p) < Floor)
                return false;
        }
    }
    return true;
}

bool IsDelimiter(unsigned char C)
{
    // strchr also finds the terminating zero of its list, so a zero byte has to be excluded here;
    // it counts as space instead.
    return std::strchr("()<>[]{}/%", C) != nullptr && C != 0;
}

bool IsSpace(unsigned char C)
{
    return C == 0 || C == '\t' || C == '\n' || C == '\f' || C == '\r' || C == ' ';
}

// The operators that put something on the page.
bool Paints(const char *Token, std::size_t Length)
{
    // BI has to be listed: it ends the scan before the raw bytes of an inline image could be read
    // as operators.
    static const char *const kPainting[] = {"f", "F", "f*", "S", "s", "B", "B*", "b", "b*", "sh", "Do",
                                            "Tj", "TJ", "'", "\"", "BI"};
    // The token is not zero-terminated, so lengths are compared first; this also keeps "f" from
    // matching "f*".
    for (const char *op : kPainting)
        if (std::strlen(op) == Length && std::memcmp(op, Token, Length) == 0)
            return true;
    return false;
}

// Scans content stream bytes for a painting operator, skipping strings,
// names and comments.
TPageMarks ScanContent(const unsigned char *Data, std::size_t Size)
{
    std::size_t i = 0;
    // Each branch moves i on by at least one byte or returns, so the scan ends on malformed
    // content too.
    while (i < Size) {
        const unsigned char c = Data[i];
        if (IsSpace(c)) {
            ++i;
        } else if (c == '%') {
            while (i < Size && Data[i] != '\n' && Data[i] != '\r')
                ++i;
        } else if (c == '(') {
            // Strings may nest balanced parentheses: in "(a(b)c)" the depth runs 1, 2, 1, 0 and
            // only the last one closes the string.
            int depth = 0;
            for (; i < Size; ++i) {
                if (Data[i] == '\\') {
                    // Together with the loop's own step this passes over the escaped character, so
                    // "\)" does not close the string.
                    ++i;
                    continue;
                }
                if (Data[i] == '(')
                    ++depth;
                else if (Data[i] == ')' && --depth == 0)
                    break;
            }
            if (i >= Size)
                return TPageMarks::Unknown; // a string that never ends
            ++i;
        } else if (c == '<') {
            if (i + 1 < Size && Data[i + 1] == '<') {
                // Only the opening of a dictionary is skipped; its entries are scanned as ordinary
                // tokens and its ">>" as two delimiters.
                i += 2;
                continue;
            }
            while (i < Size && Data[i] != '>')
                ++i;
            if (i >= Size)
                return TPageMarks::Unknown;
            ++i;
        } else if (c == '/') {
            // The whole name is passed over, so a resource called "/f" is not taken for the fill
            // operator.
            ++i;
            while (i < Size && !IsSpace(Data[i]) && !IsDelimiter(Data[i]))
                ++i;
        } else if (IsDelimiter(c)) {
            ++i; // ) > [ ] { }
        } else {
            // Numbers and operators both land here: "0 0 9 9 re f" yields six tokens, and only the
            // last one paints.
            const std::size_t start = i;
            while (i < Size && !IsSpace(Data[i]) && !IsDelimiter(Data[i]))
                ++i;
            if (Paints(reinterpret_cast<const char *>(Data + start), i - start))
                return TPageMarks::Marks;
        }
    }
    return TPageMarks::NoMarks;
}

} // namespace

TPageMarks FirstPageMarks(const QString &File, int &Pages)
{
    Pages = 0;
    qpdf_data q = qpdf_init();
    // Releases the qpdf handle on every return path below.
    struct TClose {
        qpdf_data &q;
        ~TClose() { qpdf_cleanup(&q); }
    } close{q};
    qpdf_silence_errors(q);
    qpdf_set_suppress_warnings(q, QPDF_TRUE);
    // A file that needs repairs is not one to judge without a render.
    qpdf_set_attempt_recovery(q, QPDF_FALSE);
    if (qpdf_read(q, QFile::encodeName(File).constData(), nullptr) & QPDF_ERRORS)
        return TPageMarks::Unknown;
    const int pages = qpdf_get_num_pages(q);
    if (pages < 1 || qpdf_has_error(q))
        return TPageMarks::Unknown;
    const qpdf_oh page = qpdf_get_page_n(q, 0);
    if (qpdf_has_error(q))
        return TPageMarks::Unknown;
    // Set only once the first page was obtained, so it can be nonzero even when the content then
    // proves unreadable.
    Pages = pages;
    // Annotations are drawn apart from the content stream, so an empty stream alone would not
    // prove the page blank.
    const qpdf_oh annots = qpdf_oh_get_key(q, page, "/Annots");
    if (qpdf_oh_is_array(q, annots) && qpdf_oh_get_array_n_items(q, annots) > 0)
        return TPageMarks::Marks;
    unsigned char *data = nullptr;
    std::size_t size = 0;
    if (qpdf_oh_get_page_content_data(q, page, &data, &size) & QPDF_ERRORS || qpdf_has_error(q)) {
        // The buffer is malloc'ed by qpdf and owned by the caller; freeing null is harmless if
        // none was handed out.
        std::free(data);
        return TPageMarks::Unknown;
    }
    const TPageMarks marks = ScanContent(data, size);
    std::free(data);
    return marks;
}

bool IsBlankPdfPage(TPdfLibrary &Pdf, int Handle, int Page)
{
    if (Page < 1 || Page > Pdf.DAGetPageCount(Handle))
        return false;
    if (Pdf.DAPageHasText(Handle, Page) != 0)
        return false;
    // The renderer smooths, so a line thinner than a pixel turns grey
    // instead of vanishing.
    const QImage image = Pdf.DARenderPageToImage(Handle, Page, kBlankCheckDpi);
    if (image.isNull())
        return false;
    // A render carries no compression noise, so anything short of pure white is a mark.
    return IsWhite(image, 255);
}

bool IsBlankPageFile(const QString &File)
{
    // Unknown counts as not blank here; callers who need the difference use PageFileMarks.
    return PageFileMarks(File) == TPageMarks::NoMarks;
}

TPageMarks PageFileMarks(const QString &File, QString *Why)
{
    const QString ext = QFileInfo(File).suffix().toLower();
    if (ext == QLatin1String("pdf")) {
        // A page that paints nothing needs no render, nor a renderer.
        int counted = 0;
        const TPageMarks content = FirstPageMarks(File, counted);
        // Only the first page was scanned, so the shortcut holds for a single page; further pages
        // must be rendered.
        if (content == TPageMarks::NoMarks && counted == 1)
            return TPageMarks::NoMarks;
        TPdfLibrary pdf;
        // Without a renderer nothing more can be told; what its content says
        // is all there is.
        auto unrendered = [&]() {
            if (content == TPageMarks::Marks)
                return TPageMarks::Marks;
            if (Why)
                *Why = pdf.LastErrorText().isEmpty() ? QStringLiteral("The page renderer did not answer")
                                                     : pdf.LastErrorText();
            return TPageMarks::Unknown;
        };
        const auto rendererFailed = [&]() {
            return pdf.LastErrorCode() == pdfErrNoRenderer || pdf.LastErrorCode() == pdfErrRender;
        };
        const int h = pdf.DAOpenFileReadOnly(File, QString());
        // A failed open counts as marked unless the renderer itself was at fault, when the content
        // scan decides.
        if (!h)
            return rendererFailed() ? unrendered() : TPageMarks::Marks;
        const int pages = pdf.DAGetPageCount(h);
        for (int i = 1; i <= pages; ++i) {
            // False means either marks or a failed render, so the error code is consulted before
            // the page is called marked.
            if (!IsBlankPdfPage(pdf, h, i))
                return rendererFailed() ? unrendered() : TPageMarks::Marks;
        }
        return TPageMarks::NoMarks;
    }
    static const QStringList pictures{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                      QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("bmp")};
    if (!pictures.contains(ext))
        return TPageMarks::Marks;
    QImageReader reader(File);
    const QImage image = reader.read();
    // A picture that cannot be decoded gives a null image and counts as marked.
    return !image.isNull() && IsWhite(image, kNearWhite) ? TPageMarks::NoMarks : TPageMarks::Marks;
}

QString InterpreterErrorText(const QByteArray &Output, int Room)
{
    QStringList lines;
    for (const QByteArray &l : Output.split('\n')) {
        const QByteArray t = l.trimmed();
        if (!t.isEmpty())
            lines << QString::fromUtf8(t);
    }
    // Only the first line mentioning an error is kept as the key; later ones often just follow
    // from it.
    qsizetype key = -1;
    for (qsizetype i = 0; i < lines.size() && key < 0; ++i) {
        if (lines.at(i).contains(QLatin1String("error"), Qt::CaseInsensitive))
            key = i;
    }
    QString text = key >= 0 ? lines.at(key) : QString();
    // The interpreter's last words say most about how it ended.
    QStringList tail;
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - 3); i < lines.size(); ++i) {
        // The key line may be among the last three and must not appear twice.
        if (i != key)
            tail << lines.at(i);
    }
    for (const QString &t : std::as_const(tail)) {
        const QString next = text.isEmpty() ? t : text + QStringLiteral(" | ") + t;
        // The separator counts too: with Room 20, a text of 10 and a line of 8 make 21, so the
        // line is left out whole. A first line that is too long is still taken and cut at the end.
        if (next.size() > Room && !text.isEmpty())
            break;
        text = next;
    }
    return text.left(Room);
}

} // namespace pdf
