/*
 * Checks the lookup of standard and TrueType fonts, the building of font dictionaries and their
 * entry into the pages' resources, by reading the finished objects back through qpdf's C
 * interface. An object handle has a meaning only within the qpdf_data that gave it, so the
 * document is carried along with it. A document must be made empty or read from a file before
 * fonts are built in it. The TrueType tests expect the fonts under fixed system paths.
 */
#include "pdf/PdfFonts.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace pdf;

namespace {

const QString kLiberationDir = QStringLiteral("/usr/share/fonts/truetype/liberation2/");

// One qpdf document, freed with the object.
struct TQpdf {
    qpdf_data Data = qpdf_init();
    TQpdf() { qpdf_silence_errors(Data); }
    // Handles handed out by this document end with it. Pass the object by reference, since a copy
    // would clean up the same Data twice.
    ~TQpdf() { qpdf_cleanup(&Data); }
    // The answer of qpdf_read is a set of bits. Just the error bit counts here, so a file read
    // with warnings is still accepted.
    bool Read(const QString &Path) { return !(qpdf_read(Data, QFile::encodeName(Path).constData(), nullptr) & QPDF_ERRORS); }
    qpdf_oh Key(qpdf_oh Dict, const char *Name) { return qpdf_oh_get_key(Data, Dict, Name); }
    int Int(qpdf_oh Dict, const char *Name) { return qpdf_oh_get_int_value_as_int(Data, Key(Dict, Name)); }
    // The name comes with its slash, as in "/TrueType". qpdf's string lasts until its next string
    // call, so it is copied into the QByteArray.
    QByteArray Name(qpdf_oh Dict, const char *Name) { return qpdf_oh_get_name(Data, Key(Dict, Name)); }
    QByteArray StreamData(qpdf_oh Stream)
    {
        unsigned char *buf = nullptr;
        size_t len = 0;
        // qpdf_dl_all undoes the filters, lossy ones too, so the bytes can be compared with the
        // source file. qpdf allocates the buffer and leaves freeing it to the caller.
        if (qpdf_oh_get_stream_data(Data, Stream, qpdf_dl_all, nullptr, &buf, &len) & QPDF_ERRORS)
            return {};
        QByteArray out(reinterpret_cast<const char *>(buf), qsizetype(len));
        std::free(buf);
        return out;
    }
};

// The keys of a page's font resources, "/F1" style.
QStringList fontKeys(TQpdf &Pdf, int Page)
{
    // Page counts from 0. The lookup does not climb to /Parent, so inherited resources stay out of
    // sight unless the page itself holds them.
    const qpdf_oh fonts = Pdf.Key(Pdf.Key(qpdf_get_page_n(Pdf.Data, size_t(Page)), "/Resources"), "/Font");
    QStringList keys;
    // The iteration state sits in the document and not in a separate iterator, so a second
    // dictionary walk must wait until this one has ended.
    qpdf_oh_begin_dict_key_iter(Pdf.Data, fonts);
    while (qpdf_oh_dict_more_keys(Pdf.Data))
        keys << QString::fromLatin1(qpdf_oh_dict_next_key(Pdf.Data));
    keys.sort();
    return keys;
}

} // namespace

TEST(PdfFonts, StandardFontNumbers)
{
    EXPECT_EQ(PdfStandardFontNumber(QStringLiteral("Courier")), 0);
    EXPECT_EQ(PdfStandardFontNumber(QStringLiteral("helvetica")), 4);
    EXPECT_EQ(PdfStandardFontNumber(QStringLiteral("SYMBOL")), 12);
    EXPECT_EQ(PdfStandardFontNumber(QStringLiteral("ZapfDingbats")), 13);
    for (const char *other : {"Times", "Helvetica-Bold", "Courier ", ""})
        EXPECT_EQ(PdfStandardFontNumber(QLatin1String(other)), -1) << other;
}

TEST(PdfFonts, FindsInstalledTrueTypeFontsByFullOrFamilyName)
{
    struct Case {
        const char *Name;
        QString File;
    } cases[] = {
        {"Liberation Sans", kLiberationDir + QStringLiteral("LiberationSans-Regular.ttf")},
        {"liberation sans bold", kLiberationDir + QStringLiteral("LiberationSans-Bold.ttf")},
        {"DejaVu Sans Mono", QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf")},
        // Type 1 and CFF fonts cannot be a FontFile2.
        {"Nimbus Sans", QString()},
        {"No Such Font", QString()},
        {"", QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FindTrueTypeFont(QString::fromUtf8(c.Name)), c.File) << c.Name;
}

TEST(PdfFonts, ATrueTypeFontIsEmbeddedWithItsMetrics)
{
    TQpdf pdf;
    qpdf_empty_pdf(pdf.Data);
    const QString file = kLiberationDir + QStringLiteral("LiberationSans-Regular.ttf");
    QString error;
    const qpdf_oh font = MakeTrueTypeFont(pdf.Data, file, error);
    ASSERT_NE(font, 0u) << error.toStdString();
    EXPECT_EQ(pdf.Name(font, "/Subtype"), QByteArray("/TrueType"));
    EXPECT_EQ(pdf.Name(font, "/BaseFont"), QByteArray("/LiberationSans"));
    EXPECT_EQ(pdf.Name(font, "/Encoding"), QByteArray("/WinAnsiEncoding"));
    EXPECT_EQ(pdf.Int(font, "/FirstChar"), 32);
    // Liberation Sans has Helvetica's widths: space 278, "A" 667, "i" 222;
    // the euro sign of WinAnsi 0x80 556.
    const qpdf_oh widths = pdf.Key(font, "/Widths");
    ASSERT_EQ(qpdf_oh_get_array_n_items(pdf.Data, widths), 224);
    // /Widths begins at /FirstChar and runs to code 255, hence 255 - 32 + 1 = 224 entries. "A" is
    // code 65 and so item 33, the euro sign's 0x80 is item 96.
    auto width = [&](int code) { return qpdf_oh_get_int_value_as_int(pdf.Data, qpdf_oh_get_array_item(pdf.Data, widths, code - 32)); };
    EXPECT_EQ(width(' '), 278);
    EXPECT_EQ(width('A'), 667);
    EXPECT_EQ(width('i'), 222);
    EXPECT_EQ(width(0x80), 556);

    const qpdf_oh descriptor = pdf.Key(font, "/FontDescriptor");
    EXPECT_EQ(pdf.Name(descriptor, "/FontName"), QByteArray("/LiberationSans"));
    EXPECT_EQ(pdf.Int(descriptor, "/Flags"), 32);
    EXPECT_GT(pdf.Int(descriptor, "/Ascent"), 800);
    EXPECT_LT(pdf.Int(descriptor, "/Descent"), -150);
    const qpdf_oh embedded = pdf.Key(descriptor, "/FontFile2");
    QFile ttf(file);
    ASSERT_TRUE(ttf.open(QIODevice::ReadOnly));
    const QByteArray bytes = ttf.readAll();
    // /Length1 gives the size before compression, so it equals the file's size however the stream
    // is stored.
    EXPECT_EQ(pdf.Int(qpdf_oh_get_dict(pdf.Data, embedded), "/Length1"), bytes.size());
    EXPECT_TRUE(pdf.StreamData(embedded) == bytes);

    // A fixed-pitch font says so.
    const qpdf_oh mono =
        MakeTrueTypeFont(pdf.Data, QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"), error);
    ASSERT_NE(mono, 0u);
    EXPECT_EQ(pdf.Int(pdf.Key(mono, "/FontDescriptor"), "/Flags") & 1, 1);
}

TEST(PdfFonts, FontsThatCannotBeEmbeddedAreRefused)
{
    QTemporaryDir dir;
    // Liberation Sans with its licence bits set to "restricted".
    QFile ttf(kLiberationDir + QStringLiteral("LiberationSans-Regular.ttf"));
    ASSERT_TRUE(ttf.open(QIODevice::ReadOnly));
    QByteArray bytes = ttf.readAll();
    // A TrueType file has its table count at byte 4 and 16-byte table records from byte 12: tag,
    // checksum, offset, length. Record 3 thus begins at 12 + 48 = 60, with its offset at 68.
    const int tables = qFromBigEndian<quint16>(bytes.constData() + 4);
    bool patched = false;
    for (int i = 0; i < tables; ++i) {
        const char *entry = bytes.constData() + 12 + 16 * i;
        if (QByteArray(entry, 4) == "OS/2") {
            const quint32 offset = qFromBigEndian<quint32>(entry + 8);
            // Byte 8 of the OS/2 table holds the embedding bits, and 2 forbids embedding. data()
            // may move the bytes, which is why entry is worked out anew in each round.
            qToBigEndian<quint16>(0x0002, bytes.data() + offset + 8);
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    const QString restricted = dir.filePath(QStringLiteral("restricted.ttf"));
    testsupport::WriteFile(restricted, bytes);
    const QString text = dir.filePath(QStringLiteral("text.ttf"));
    testsupport::WriteFile(text, "not a font");

    TQpdf pdf;
    qpdf_empty_pdf(pdf.Data);
    for (const QString &file : {restricted, text, QStringLiteral("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"),
                                dir.filePath(QStringLiteral("missing.ttf"))}) {
        QString error;
        EXPECT_EQ(MakeTrueTypeFont(pdf.Data, file, error), 0u) << file.toStdString();
        EXPECT_FALSE(error.isEmpty()) << file.toStdString();
    }
}

TEST(PdfFonts, FontsReachEveryPageUnderAFreeName)
{
    QTemporaryDir dir;
    // Page 1 inherits its resources (font /F1) from the page tree; page 2
    // has its own, which already use the name /QF1.
    const QString path = testsupport::WritePdf(
        dir.filePath(QStringLiteral("two.pdf")),
        {"<< /Type /Catalog /Pages 2 0 R >>",
         "<< /Type /Pages /Count 2 /Kids [3 0 R 4 0 R] /Resources << /Font << /F1 5 0 R >> >> >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /QF1 5 0 R >> >> >>",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"});
    TQpdf pdf;
    ASSERT_TRUE(pdf.Read(path));
    // The name has to be free on both pages: QF1 would do for page 1 but is taken on page 2, so
    // both get QF2. It is returned without the slash that the keys carry.
    EXPECT_EQ(AddFontToPages(pdf.Data, MakeStandardFont(pdf.Data, 4)), QByteArray("QF2"));
    // /F1 now shows up in the page's own resources, so the inherited font was carried over along
    // with the new one.
    EXPECT_EQ(fontKeys(pdf, 0), (QStringList{QStringLiteral("/F1"), QStringLiteral("/QF2")}));
    EXPECT_EQ(fontKeys(pdf, 1), (QStringList{QStringLiteral("/QF1"), QStringLiteral("/QF2")}));
    const qpdf_oh added = pdf.Key(pdf.Key(pdf.Key(qpdf_get_page_n(pdf.Data, 1), "/Resources"), "/Font"), "/QF2");
    EXPECT_EQ(pdf.Name(added, "/BaseFont"), QByteArray("/Helvetica"));
    EXPECT_EQ(pdf.Name(added, "/Encoding"), QByteArray("/WinAnsiEncoding"));
    // Symbol keeps its own encoding.
    const qpdf_oh symbol = MakeStandardFont(pdf.Data, 12);
    EXPECT_EQ(pdf.Name(symbol, "/BaseFont"), QByteArray("/Symbol"));
    EXPECT_FALSE(qpdf_oh_has_key(pdf.Data, symbol, "/Encoding"));
    EXPECT_EQ(MakeStandardFont(pdf.Data, 8), 0u);

    // A document without pages has nowhere to put a font.
    TQpdf empty;
    qpdf_empty_pdf(empty.Data);
    EXPECT_TRUE(AddFontToPages(empty.Data, MakeStandardFont(empty.Data, 0)).isEmpty());
}
