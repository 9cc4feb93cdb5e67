/*
 * Works out output names for pages taken from a PDF, refuses sources of other document families by
 * their extension, and lays out plain text as a PDF. Text goes from TextFileToPDF straight to a
 * PDF destination, or through a temporary PDF that is then rendered when the target is a picture.
 * Paper size and wrap width are settled from the lines before the first one is drawn. The name
 * counter gets its start in the constructor, and GetPageFileName reads it without advancing it.
 */
#include "conversion/PDFTask.h"

#include "conversion/FileTypeTests.h"
#include "foundation/FileUtils.h"
#include "options/ImageFormatProperties.h"
#include "pdf/PdfEngine.h"

#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QStringDecoder>

#include <stdexcept>

namespace conversion {

namespace {

// The extensions are in lower case and without a dot, as CheckSourceSupported compares them with a
// lower-cased suffix. The name is put into the message shown to the user.
struct Family {
    QStringList exts;
    const char *name;
    bool image;
};

const std::vector<Family> &Families()
{
    static const std::vector<Family> families = {
        {{QStringLiteral("xls"), QStringLiteral("xlsx")}, "spreadsheets", false},
        {{QStringLiteral("mdb")}, "databases", false},
        {{QStringLiteral("ppt")}, "presentations", false},
        {{QStringLiteral("html"), QStringLiteral("htm"), QStringLiteral("mht")}, "web pages", false},
        {{QStringLiteral("tiff"), QStringLiteral("tif"), QStringLiteral("gif"), QStringLiteral("png"),
          QStringLiteral("bmp"), QStringLiteral("jpeg"), QStringLiteral("jpg"), QStringLiteral("jp2"),
          QStringLiteral("jpe"), QStringLiteral("jif")},
         "images", true},
        {{QStringLiteral("doc"), QStringLiteral("docx"), QStringLiteral("rtf")}, "documents", false},
        {{QStringLiteral("dwg"), QStringLiteral("dxf")}, "drawings", false},
    };
    return families;
}

// The value is of no interest: its initialiser runs at program start and registers how "split"
// data is freed. The data travels as void*, so whatever is stored under that key has to be a
// QStringList made with new, or the delete would act on the wrong type.
const bool kSplitInfoRegistered = [] {
    foundation::TCustomInfo::RegisterDispose(QLatin1String(kSplitInfo),
                                             [](const QString &, void *data) { delete static_cast<QStringList *>(data); });
    return true;
}();

QString Decode(const QByteArray &bytes, bool detect)
{
    // The byte-order mark is cut off before decoding, so the UTF-16 decoder has to be told the
    // byte order that the mark gave.
    if (detect) {
        if (bytes.startsWith("\xEF\xBB\xBF"))
            return QString::fromUtf8(bytes.mid(3));
        if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
            QStringDecoder d(bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
            return d.decode(bytes.mid(2));
        }
    }
    // The buffer is decoded as a whole: one invalid sequence sends all of it to Latin-1, where
    // each byte is one character. A lone byte E9, for instance, is not valid UTF-8 and comes out
    // as U+00E9.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(bytes); // print files are bytes
}

} // namespace

TPDFTask::TPDFTask(options::TPDFConvertProperties *Properties) : TCustomTask(Properties)
{
    FCurrentCounter = Properties->FFileNameTemplateCounter;
    if (FCurrentCounter < 0) {
        // A destination that names a file counts the files of its folder.
        QString folder = Properties->Destination();
        // An existing folder, or a path ending in a slash, is taken as it stands; another path
        // loses its last part. With "/out/a.pdf" and four PDF files found in "/out", the counter
        // starts at 5.
        if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')) && !QFileInfo(folder).isDir())
            folder = QFileInfo(folder).absolutePath();
        QStringList files;
        foundation::FindFilesToList(folder, files, false, false, QStringLiteral("pdf"));
        FCurrentCounter = 1 + int(files.size());
    }
}

// Only the last suffix of the name is looked at, never the content. An extension found in no
// family passes, and so does a name without one. "scan.TIF" is refused with CheckImages and
// accepted without it.
bool TPDFTask::CheckSourceSupported(const QString &Source, bool CheckImages)
{
    const QString ext = QFileInfo(Source).suffix().toLower();
    for (const Family &f : Families()) {
        if (f.image && !CheckImages)
            continue;
        if (f.exts.contains(ext)) {
            const QString msg = QStringLiteral("This converter converts PDF files only. "
                                               "Please use a converter for %1.")
                                    .arg(QLatin1String(f.name));
            AddLog(foundation::liError, Source, msg);
            ShowMessage(msg, MsgDlgType::mtError);
            return false;
        }
    }
    return true;
}

bool TPDFTask::ConvertTextSource(const QString &Source, const QString &Dest)
{
    static const QStringList pictures{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                      QStringLiteral("bmp"), QStringLiteral("tif"), QStringLiteral("tiff"),
                                      QStringLiteral("gif")};
    const QString ext = QFileInfo(Dest).suffix().toLower();
    if (ext == QLatin1String("pdf")) {
        TextFileToPDF(Source, Dest, nullptr, false);
    } else if (pictures.contains(ext)) {
        // A picture of page 1 of the text's PDF (a thumbnail of a text print
        // file shows its text), rendered as the PDF route renders pages.
        const QString pdf = foundation::GetTempFileNameExt(QStringLiteral("pdf"));
        if (pdf.isEmpty())
            return false;
        // The destructor removes the temporary PDF on every way out of the branch, also when
        // drawing or rendering throws. It is therefore set up before TextFileToPDF creates the
        // content.
        struct RemovePdf {
            QString name;
            ~RemovePdf() { QFile::remove(name); }
        } removePdf{pdf};
        TextFileToPDF(Source, pdf, nullptr, false);
        pdf::PdfToImages(pdf, Dest, true, GetProperties()->Picture()->DPI(), 1);
    } else {
        ShowWrongProduct(Source, QStringLiteral("a document converter"));
    }
    // Success is judged by the file on disk, and a missing file counts as size 0. Exceptions from
    // TextFileToPDF are not caught here and reach the caller.
    return QFileInfo(Dest).size() > 32;
}

QString TPDFTask::GetPageFileName(const QString &Dest, const QString &Source, int Page, int Pages,
                                  const QString &Bookmark)
{
    options::TPDFConvertProperties *p = GetProperties();
    if (p->ConvertType() == options::TPDFConvertProperties::pdtPDFDelete)
        return Dest;
    const QString folder = QFileInfo(Dest).absolutePath() + QLatin1Char('/');
    // The given names are indexed by page alone, so they can only be matched to a source when the
    // set holds a single file.
    if (p->List.Count() == 1) {
        // Read without GetInfo, which would give the entry an empty chain.
        const foundation::TCustomInfo *info = p->List.Rec(0).CustomInfo;
        const auto *names =
            static_cast<const QStringList *>(info ? foundation::TCustomInfo::Get(info, QLatin1String(kSplitInfo)) : nullptr);
        // Only the name part counts: a given name never leads out of the
        // destination folder.
        if (names && Page >= 1 && names->size() >= Page) {
            // Any folder part is dropped, so "sub/p1.pdf" becomes "p1.pdf". A name that is empty
            // after this, such as from "sub/", falls through to the template.
            const QString name = QFileInfo(names->at(Page - 1)).fileName();
            if (!name.isEmpty() && name != QLatin1String(".") && name != QLatin1String(".."))
                return folder + name;
        }
    }
    const QString name =
        p->GetFileNameByTemplate(p->FileNameTemplate(), Source, Page, Pages, FCurrentCounter, Bookmark, false);
    QString path = folder + name;
    // Both sides are made absolute first, so a relative and a full spelling of the same path are
    // recognised as equal and the source is not overwritten by its own page.
    if (QFileInfo(path).absoluteFilePath() == QFileInfo(Source).absoluteFilePath())
        path = foundation::UniqueFileName(path);
    return path;
}

QString ExpandTabs(const QString &Text, int TabWidth)
{
    QString out;
    for (const QChar c : Text) {
        if (c == QLatin1Char('\t') && TabWidth > 0) {
            // The column is the length of the output so far, so Text should be a single line. With
            // a width of 8, a tab after "ab" adds 6 spaces, and a tab at column 8 adds a full 8. A
            // width of 0 or less leaves tabs in place.
            const int pad = TabWidth - int(out.size() % TabWidth);
            out.append(QString(pad, QLatin1Char(' ')));
        } else {
            out.append(c);
        }
    }
    return out;
}

bool TextFileToPDF(const QString &Source, const QString &Dest, const QFont *Font, bool DetectEncoding)
{
    QFile in(Source);
    if (!in.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Cannot read %1").arg(Source).toStdString());
    const QByteArray bytes = DetectEncoding ? in.read(20480) : in.readAll();
    QStringList lines = Decode(bytes, DetectEncoding).split(QLatin1Char('\n'));
    // Splitting at the line feed leaves the carriage return of a CR LF ending on the line; it is
    // removed here so that it is neither measured nor drawn.
    for (QString &l : lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);

    // Only the first 1025 lines are measured, without their trailing blanks. A longer line further
    // down does not enlarge the paper; it is wrapped when drawn.
    qsizetype longest = 0;
    for (qsizetype i = 0; i < lines.size() && i < 1025; ++i) {
        QString l = lines.at(i);
        while (!l.isEmpty() && l.back().isSpace())
            l.chop(1);
        longest = std::max(longest, l.size());
    }

    QPdfWriter writer(Dest);
    writer.setResolution(72); // one unit is one point
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setCreator(QStringLiteral("Quenbry Tolvreth"));
    // The tests run from the largest paper down, so the first match wins: 120 characters give A2,
    // while 77 or fewer keep the writer's default size. This must happen before the painter
    // begins, as the first page takes its layout then.
    if (longest > 225) {
        writer.setPageSize(QPageSize(QPageSize::A0));
        if (longest > 324)
            writer.setPageOrientation(QPageLayout::Landscape);
    } else if (longest > 155) {
        writer.setPageSize(QPageSize(QPageSize::A1));
    } else if (longest > 110) {
        writer.setPageSize(QPageSize(QPageSize::A2));
    } else if (longest > 77) {
        writer.setPageSize(QPageSize(QPageSize::A3));
    }

    QFont font = Font ? *Font : QFont(QStringLiteral("Courier New"));
    if (!Font) {
        font.setStyleHint(QFont::TypeWriter);
        font.setFixedPitch(true);
        font.setPointSizeF(kTextFontSize);
    }
    QPainter painter;
    if (!painter.begin(&writer))
        throw std::runtime_error(QStringLiteral("Cannot write %1").arg(Dest).toStdString());
    painter.setFont(font);
    const QRectF page = writer.pageLayout().fullRectPoints();
    const double height = page.height();
    const double charWidth = QFontMetricsF(font, &writer).horizontalAdvance(QLatin1Char('A'));
    // On a page 595 points wide with an advance of 7.2 points this gives (595 - 40) / 7.2, so 77
    // characters. The lower bound of 1 matters: with 0 the wrapping loop below would never shorten
    // its line.
    const int perLine = std::max(1, int((page.width() - kTextMargin) / std::max(1.0, charWidth)));

    double y = kTextMargin; // baseline, from the top edge
    auto writeLine = [&](const QString &text) {
        // On a page 842 points high the baselines run from 40 to 782 in steps of 14, which makes
        // 54 lines; the next one, at 796, would pass the limit of 802 and opens a new page.
        if (y + kTextLineHeight > height - kTextMargin) {
            writer.newPage();
            painter.setFont(font);
            y = kTextMargin;
        }
        painter.drawText(QPointF(kTextLeft, y), text);
        y += kTextLineHeight;
    };
    for (QString line : std::as_const(lines)) {
        line.replace(QChar(0x202F), QLatin1Char(' '));
        if (line.contains(QLatin1Char('\t')))
            line = ExpandTabs(line, 8);
        // Wrapping is by character count, not at words: with 77 per line, 200 characters become
        // pieces of 77, 77 and 46.
        while (!line.isEmpty()) {
            writeLine(line.left(perLine));
            line = line.mid(perLine);
        }
    }
    if (!painter.end())
        throw std::runtime_error(QStringLiteral("Cannot write %1").arg(Dest).toStdString());
    return true;
}

} // namespace conversion
