/*
 * Shows that five libraries are opened on first use instead of at program start, and that calls
 * made through their ordinary headers still work. One test inspects the built program with ldd;
 * the next calls curl, libarchive, libxlsxwriter, libtiff and giflib in turn, checks the loaded
 * state around the first call, and proves by real output that arguments arrive intact. The last
 * covers a library and a function that do not exist. The loaded state belongs to the process, so
 * the order of the tests matters.
 */
#include "foundation/LazyLibrary.h"

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <gif_lib.h>
#include <tiffio.h>
#include <xlsxwriter.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using foundation::TLazyLibrary;

namespace {

// Write callback for giflib; UserData is the first argument given to EGifOpen. Returning fewer
// bytes than length would count as a write error.
int gifOut(GifFileType *gif, const GifByteType *data, int length)
{
    static_cast<QByteArray *>(gif->UserData)->append(reinterpret_cast<const char *>(data), length);
    return length;
}

// Write callback for curl, which may deliver a transfer in several pieces, hence the append. Any
// return value other than the number of bytes offered makes curl abort the transfer.
size_t collect(char *data, size_t size, size_t count, void *target)
{
    static_cast<QByteArray *>(target)->append(data, qsizetype(size * count));
    return size * count;
}

} // namespace

// The program starts without them: neither it nor a library it loads needs them.
TEST(LazyLibrary, TheProgramStartsWithoutTheLibrariesItOpensOnFirstUse)
{
    QProcess ldd;
    // ldd also lists what the linked libraries need in turn, so an indirect dependency would show
    // up too.
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(TOLVRETH_BINARY_DIR "/tolvreth")});
    ASSERT_TRUE(ldd.waitForFinished(20000));
    const QByteArray libraries = ldd.readAllStandardOutput();
    // Guards the checks below: if ldd printed nothing useful, the absence of the five names would
    // prove nothing.
    ASSERT_TRUE(libraries.contains("libQt6Core")) << libraries.toStdString();
    for (TLazyLibrary *library : {&TLazyLibrary::Curl(), &TLazyLibrary::Archive(), &TLazyLibrary::XlsxWriter(),
                                  &TLazyLibrary::Tiff(), &TLazyLibrary::Gif()})
        EXPECT_FALSE(libraries.contains(library->SoName())) << library->SoName();
}

// This test, too, links none of them: the first call opens each, and every
// kind of argument arrives as it was given.
TEST(LazyLibrary, TheFirstCallOpensTheLibraryAndArgumentsGoThrough)
{
    QTemporaryDir dir;
    // Holds while nothing in this process has opened these libraries, so a test that uses curl,
    // like the last one here, has to run after this one.
    ASSERT_FALSE(TLazyLibrary::Curl().IsLoaded());
    ASSERT_FALSE(TLazyLibrary::Archive().IsLoaded());
    ASSERT_FALSE(TLazyLibrary::XlsxWriter().IsLoaded());

    // curl: a long, a pointer, a function and an off_t option, and a pointer back.
    const QString source = dir.filePath(QStringLiteral("source.txt"));
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("twenty bytes of text");
    f.close();
    CURL *curl = curl_easy_init();
    ASSERT_NE(curl, nullptr);
    EXPECT_TRUE(TLazyLibrary::Curl().IsLoaded());
    // A file URL lets curl make a real transfer without a network.
    const QByteArray url = "file://" + QFile::encodeName(source);
    QByteArray got;
    EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_URL, url.constData()), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got), CURLE_OK);
    EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
    EXPECT_EQ(got, "twenty bytes of text");
    // The string returned belongs to the curl handle and must be read before curl_easy_cleanup.
    char *effective = nullptr;
    EXPECT_EQ(curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective), CURLE_OK);
    EXPECT_STREQ(effective, url.constData());
    // Skips the first seven bytes, "twenty " with its space, so "bytes of text" remains. An offset
    // damaged on its way through the variable arguments would give another result.
    EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, curl_off_t(7)), CURLE_OK);
    got.clear();
    EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
    EXPECT_EQ(got, "bytes of text") << "the off_t option arrived";
    // Options stay on the handle between transfers, so the offset is taken back before the next
    // one is tried. The 1L matters: curl reads a long from the variable arguments, and a plain int
    // need not have that width.
    EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, curl_off_t(0)), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_NOBODY, 1L), CURLE_OK);
    got.clear();
    EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
    EXPECT_TRUE(got.isEmpty()) << "the long option arrived";
    EXPECT_STREQ(curl_easy_strerror(CURLE_OK), "No error");
    curl_easy_cleanup(curl);

    // libarchive: a zip written to a descriptor and read back.
    const QByteArray zip = QFile::encodeName(dir.filePath(QStringLiteral("a.zip")));
    const int fd = ::open(zip.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    archive *w = archive_write_new();
    EXPECT_TRUE(TLazyLibrary::Archive().IsLoaded());
    ASSERT_EQ(archive_write_set_format_zip(w), ARCHIVE_OK);
    // libarchive does not take over the descriptor, so it is closed here, after the archive has
    // been finished and freed.
    ASSERT_EQ(archive_write_open_fd(w, fd), ARCHIVE_OK);
    archive_entry *e = archive_entry_new();
    archive_entry_set_pathname(e, "inside.txt");
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The size must be known before the header is written and match the five bytes of "hello" that
    // follow.
    archive_entry_set_size(e, 5);
    ASSERT_EQ(archive_write_header(w, e), ARCHIVE_OK);
    EXPECT_EQ(archive_write_data(w, "hello", 5), 5);
    archive_entry_free(e);
    EXPECT_EQ(archive_write_close(w), ARCHIVE_OK);
    archive_write_free(w);
    ::close(fd);
    archive *r = archive_read_new();
    archive_read_support_format_zip(r);
    ASSERT_EQ(archive_read_open_filename(r, zip.constData(), 10240), ARCHIVE_OK);
    // This entry belongs to the reader and goes with archive_read_free, unlike the one made above,
    // which is freed by hand.
    archive_entry *read = nullptr;
    ASSERT_EQ(archive_read_next_header(r, &read), ARCHIVE_OK);
    EXPECT_STREQ(archive_entry_pathname(read), "inside.txt");
    // Filled with zeros so that the five bytes read end in a NUL and can be compared as a string.
    char data[16] = {};
    EXPECT_EQ(archive_read_data(r, data, sizeof data), 5);
    EXPECT_STREQ(data, "hello");
    archive_read_free(r);

    // libxlsxwriter: a workbook written out.
    const QByteArray book = QFile::encodeName(dir.filePath(QStringLiteral("b.xlsx")));
    lxw_workbook *workbook = workbook_new(book.constData());
    ASSERT_NE(workbook, nullptr);
    EXPECT_TRUE(TLazyLibrary::XlsxWriter().IsLoaded());
    lxw_worksheet *sheet = workbook_add_worksheet(workbook, "Files");
    EXPECT_EQ(worksheet_write_number(sheet, 0, 0, 42.5, nullptr), LXW_NO_ERROR);
    // Closing writes the file and frees the workbook with its sheets, so neither pointer may be
    // used afterwards.
    EXPECT_EQ(workbook_close(workbook), LXW_NO_ERROR);
    QFile written(QFile::decodeName(book));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // An xlsx file is a zip archive, and those begin with "PK".
    EXPECT_EQ(written.read(2), "PK");

    // libtiff: fields set and read back through the variable arguments.
    ASSERT_FALSE(TLazyLibrary::Tiff().IsLoaded());
    const QByteArray tiffName = QFile::encodeName(dir.filePath(QStringLiteral("c.tif")));
    TIFF *tif = TIFFOpenExt(tiffName.constData(), "w", nullptr);
    ASSERT_NE(tif, nullptr);
    EXPECT_TRUE(TLazyLibrary::Tiff().IsLoaded());
    // libtiff takes each value from the variable arguments in the type it expects for that tag,
    // hence the explicit casts. The resolution travels as a double on the way in but is stored
    // through a float pointer on the way out.
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(3)), 1);
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(2)), 1);
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8)), 1);
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1)), 1);
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK)), 1);
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_XRESOLUTION, 150.0), 1);
    // One row is 3 pixels of one 8-bit sample, so 3 bytes; both rows reuse it.
    unsigned char row[3] = {0, 128, 255};
    EXPECT_EQ(TIFFWriteScanline(tif, row, 0, 0), 1);
    EXPECT_EQ(TIFFWriteScanline(tif, row, 1, 0), 1);
    TIFFClose(tif);
    tif = TIFFOpenExt(tiffName.constData(), "r", nullptr);
    ASSERT_NE(tif, nullptr);
    uint32_t width = 0, height = 0;
    float xres = 0;
    uint16_t unit = 0;
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width), 1);
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height), 1);
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres), 1);
    // The unit was not set above, so this relies on the default that TIFFGetFieldDefaulted
    // supplies.
    EXPECT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit), 1);
    EXPECT_EQ(width, 3u);
    EXPECT_EQ(height, 2u);
    EXPECT_FLOAT_EQ(xres, 150.0f) << "a double argument arrived";
    EXPECT_EQ(unit, RESUNIT_INCH);
    TIFFClose(tif);

    // giflib: a one-pixel picture written through a callback.
    ASSERT_FALSE(TLazyLibrary::Gif().IsLoaded());
    QByteArray gifBytes;
    int error = 0;
    GifFileType *gif = EGifOpen(&gifBytes, &gifOut, &error);
    ASSERT_NE(gif, nullptr) << GifErrorString(error);
    EXPECT_TRUE(TLazyLibrary::Gif().IsLoaded());
    // giflib accepts colour maps whose size is a power of two; two entries are the smallest useful
    // one.
    const GifColorType colours[2] = {{0, 0, 0}, {255, 255, 255}};
    ColorMapObject *map = GifMakeMapObject(2, colours);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(EGifPutScreenDesc(gif, 1, 1, 1, 0, map), GIF_OK);
    EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, 1, 1, false, nullptr), GIF_OK);
    GifPixelType pixel = 1;
    EXPECT_EQ(EGifPutLine(gif, &pixel, 1), GIF_OK);
    // Closing frees gif, which is why the error code comes back through a separate variable.
    EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
    // giflib made its own copy for the screen, so the map created here still has to be freed here.
    GifFreeMapObject(map);
    // Both GIF versions, 87a and 89a, share this start.
    EXPECT_TRUE(gifBytes.startsWith("GIF8")) << gifBytes.left(6).toStdString();
}

TEST(LazyLibrary, AMissingLibraryOrFunctionSaysWhich)
{
    // Constructing the object does not fail; the error appears when a symbol is asked for, and its
    // text names the library.
    TLazyLibrary missing("libtolvreth-not-there.so.9");
    try {
        missing.Symbol("anything");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("libtolvreth-not-there.so.9 cannot be loaded"), std::string::npos)
            << e.what();
    }
    EXPECT_THROW(missing.Symbol("anything"), std::runtime_error) << "and again on every later call";
    try {
        // Here the library itself can be opened, so the message has to name the function instead.
        TLazyLibrary::Curl().Symbol("curl_no_such_function");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("has no curl_no_such_function"), std::string::npos) << e.what();
    }
}
