/*
 * Checks that WriteEmptyOutput picks the format from the destination's extension and writes the
 * message into it, escaped as that format needs; a PDF gets kEmptyFileMessage when the message is
 * empty. Poppler, libarchive and QImage read the PDF, Office and image files back, while text
 * formats are compared byte for byte. Further tests cover file modes, extensions for which nothing
 * is written, and the std::runtime_error thrown when the destination cannot be made.
 */
#include "pdf/Placeholder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <poppler-qt6.h>
#include <sys/stat.h>

using namespace pdf;

namespace {

QByteArray readAll(const QString &Path)
{
    QFile f(Path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// The data of one ZIP entry, empty when missing.
QByteArray zipEntry(const QString &Zip, const char *Name)
{
    QByteArray out;
    struct archive *a = archive_read_new();
    archive_read_support_format_zip(a);
    if (archive_read_open_filename(a, QFile::encodeName(Zip).constData(), 10240) == ARCHIVE_OK) {
        struct archive_entry *e;
        // Entries come as a stream, so the data has to be read while its header is the current
        // one.
        while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
            if (qstrcmp(archive_entry_pathname(e), Name) == 0) {
                char buf[4096];
                la_ssize_t n;
                // 0 is the end and a negative value an error; both stop the loop and keep what was
                // read so far.
                while ((n = archive_read_data(a, buf, sizeof buf)) > 0)
                    out.append(buf, qsizetype(n));
                break;
            }
        }
    }
    archive_read_free(a);
    return out;
}

QString pdfText(const QString &Path, int *Pages = nullptr)
{
    auto doc = Poppler::Document::load(Path);
    if (!doc)
        return {};
    if (Pages)
        *Pages = doc->numPages();
    // simplified() turns the line breaks of a wrapped message into single blanks, so it compares
    // equal to the text passed in.
    return doc->page(0)->text(QRectF()).simplified();
}

} // namespace

TEST(Placeholder, PdfWithShortAndWrappedMessages)
{
    QTemporaryDir dir;
    const QString shortMsg = QStringLiteral("Exactly thirty-one characters!!");
    // Holds the short message at 31 characters; the long one has 38.
    ASSERT_EQ(shortMsg.size(), 31);
    const QString longMsg = QStringLiteral("The JZJZ file format is not supported.");
    for (const QString &msg : {shortMsg, longMsg, QString()}) {
        // The same name in each round, so the later rounds meet an existing file.
        const QString dest = dir.filePath(QStringLiteral("out.pdf"));
        WriteEmptyOutput(dest, msg);
        int pages = 0;
        EXPECT_EQ(pdfText(dest, &pages), msg.isEmpty() ? kEmptyFileMessage : msg);
        EXPECT_EQ(pages, 1);
    }
    // A stale file under the name is replaced, not drawn on; AddPage appends.
    const QString dest = dir.filePath(QStringLiteral("out.pdf"));
    // With true the page is added to the file left by the last round: 1 + 1 = 2.
    CreateEmptyPdfFile(dest, QStringLiteral("second"), true);
    int pages = 0;
    pdfText(dest, &pages);
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1) << "no temporary file left";
}

TEST(Placeholder, TextFormatsEscapeTheMessage)
{
    QTemporaryDir dir;
    const QString msg = QStringLiteral("a <b> & \"c\" é");
    struct Case {
        const char *name;
        QByteArray content;
    };
    const Case cases[] = {
        {"x.txt", msg.toUtf8()},
        {"x.html", "<html><body>\r\na &lt;b&gt; &amp; &quot;c&quot; \xC3\xA9\r\n</body></html>\r\n"},
        {"x.HTM", "<html><body>\r\na &lt;b&gt; &amp; &quot;c&quot; \xC3\xA9\r\n</body></html>\r\n"},
        {"x.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Info>\r\n"
                  "a &lt;b&gt; &amp; &quot;c&quot; \xC3\xA9\r\n</Info>\r\n"},
        {"x.rtf", "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0\\fs24 a <b> & \"c\" \\u233?\\par\r\n}\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dest = dir.filePath(QLatin1String(c.name));
        WriteEmptyOutput(dest, msg);
        EXPECT_EQ(readAll(dest), c.content);
    }
    // "{", "}" and "\" cannot break out of the RTF group.
    WriteEmptyOutput(dir.filePath(QStringLiteral("y.rtf")), QStringLiteral("}{\\par"));
    EXPECT_TRUE(readAll(dir.filePath(QStringLiteral("y.rtf"))).contains("\\}\\{\\\\par"));
}

TEST(Placeholder, OfficeFormats)
{
    QTemporaryDir dir;
    // The old extensions get the new formats too: .doc holds a ZIP package, which begins with PK
    // 03 04.
    for (const char *name : {"w.doc", "w.docx"}) {
        const QString dest = dir.filePath(QLatin1String(name));
        WriteEmptyOutput(dest, QStringLiteral("<msg>"));
        EXPECT_TRUE(readAll(dest).startsWith("PK\x03\x04")) << name;
        EXPECT_TRUE(zipEntry(dest, "word/document.xml").contains("&lt;msg&gt;")) << name;
    }
    for (const char *name : {"s.xls", "s.xlsx"}) {
        const QString dest = dir.filePath(QLatin1String(name));
        WriteEmptyOutput(dest, QStringLiteral("sheet msg"));
        EXPECT_TRUE(zipEntry(dest, "xl/sharedStrings.xml").contains("sheet msg")) << name;
    }
}

TEST(Placeholder, NewFilesGetTheUsualModeLessTheUmask)
{
    QTemporaryDir dir;
    // The mask belongs to the whole process, so it is put back below. 0666 less 022 gives 0644; a
    // temporary file's usual 0600 would show if it were kept.
    const mode_t before = umask(022);
    for (const char *name : {"m.txt", "m.html", "m.xml", "m.rtf", "m.docx", "m.xlsx", "m.pdf"}) {
        const QString dest = dir.filePath(QLatin1String(name));
        WriteEmptyOutput(dest, QStringLiteral("msg"));
        struct stat st{};
        ASSERT_EQ(stat(QFile::encodeName(dest).constData(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0644u) << name;
    }
    umask(before);
}

TEST(Placeholder, ImagesAndFormatsWithoutWriter)
{
    QTemporaryDir dir;
    // The name splits at the last dot: base "t.b" becomes "t_b", and page number 1 is appended.
    WriteEmptyOutput(dir.filePath(QStringLiteral("t.b.png")), QString());
    // The image is named the way the page files are: base with "_", page 1.
    EXPECT_FALSE(QImage(dir.filePath(QStringLiteral("t_b1.png"))).isNull());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("t.b.png_.pdf"))));
    for (const char *name : {"n.tif", "n.bmp", "n.unknown"}) {
        WriteEmptyOutput(dir.filePath(QLatin1String(name)), QString());
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("t_b1.png")});
}

TEST(Placeholder, UnwritableDestinationThrows)
{
    // The directory does not exist; the text and the PDF writer both have to report that.
    EXPECT_THROW(WriteEmptyOutput(QStringLiteral("/nonexistent/dir/x.txt"), QString()), std::runtime_error);
    EXPECT_THROW(WriteEmptyOutput(QStringLiteral("/nonexistent/dir/x.pdf"), QString()), std::runtime_error);
}
