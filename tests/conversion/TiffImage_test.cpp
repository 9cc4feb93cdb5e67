// The TIFF page writer: pages added to a file keep the form of the pages
// already there, a file that is not a TIFF is never written over, the
// mode of new files, rotation.
#include "conversion/TiffImage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <sys/stat.h>

using namespace options;
using namespace conversion;
using C = TTIFFileProperties;

namespace {

// What identifies a page when it is read back. The bits are per sample, so a 24-bit colour page
// shows 8. A tag that is not found leaves its zero.
struct PageForm {
    uint16_t compression = 0, bits = 0;
    uint32_t width = 0;
    bool operator==(const PageForm &o) const { return compression == o.compression && bits == o.bits && width == o.width; }
};

// Reads the form of each page in file order. A file that cannot be opened gives an empty list,
// which then fails the comparison in the test.
QList<PageForm> Forms(const QString &file)
{
    QList<PageForm> out;
    TIFF *tif = TIFFOpen(QFile::encodeName(file).constData(), "r");
    if (!tif)
        return out;
    // Opening the file already reads the first directory, so the page is taken before moving on to
    // the next.
    do {
        PageForm p;
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &p.compression);
        // Bits per sample may be left out of a TIFF, where it means 1; the defaulted call returns
        // that value instead of leaving zero.
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p.bits);
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
        out << p;
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return out;
}

// The mask drops the file type bits and keeps the permissions. A file that cannot be examined
// gives 0, which matches none of the modes expected below.
mode_t ModeOf(const QString &file)
{
    struct stat st {};
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(0);
}

// Makes a page of one colour, 40 pixels high. The tests give pages different widths to tell them
// apart.
TTiffImage Page(int width, C::TioTIFFCompression compression, int bits, QColor colour = Qt::white)
{
    TTiffImage page;
    page.Image = QImage(width, 40, QImage::Format_RGB32);
    page.Image.fill(colour);
    page.Compression = compression;
    page.BitsPerSample = bits;
    // Only 24 bits means three samples of 8 bits; the other depths use one sample.
    page.SamplesPerPixel = bits == 24 ? 3 : 1;
    page.DPI = 100;
    return page;
}

// By width, the inserts at 0, 5, 1 and 0 give 10, then 10 20, then 10 30 20, then 40 10 30 20.
// Each page has its own compression, so a page written again in another's form would show.
TEST(TiffImage, InsertKeepsEveryPageInItsForm)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("pages.tif"));
    ASSERT_TRUE(Page(10, C::ioTIFF_G4FAX, 1).InsertToFile(file, 0)) << "a missing file is made";
    ASSERT_TRUE(Page(20, C::ioTIFF_LZW, 24, Qt::red).InsertToFile(file, 5)) << "past the end appends";
    TTiffImage middle = Page(30, C::ioTIFF_PACKBITS, 8);
    ASSERT_TRUE(middle.InsertToFile(file, 1)) << qPrintable(middle.LastError);
    ASSERT_TRUE(Page(40, C::ioTIFF_UNCOMPRESSED, 4).InsertToFile(file, 0));
    const QList<PageForm> expected{{COMPRESSION_NONE, 4, 40},
                                   {COMPRESSION_CCITTFAX4, 1, 10},
                                   {COMPRESSION_PACKBITS, 8, 30},
                                   {COMPRESSION_LZW, 8, 20}};
    EXPECT_EQ(Forms(file), expected);
    EXPECT_EQ(TTiffImage::PageCount(file), 4);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("pages.tif")})
        << "no temporary left beside the file";

    TTiffImage back;
    // Pages count from 0, so 3 is the red page at the end. LZW loses nothing, so the colour must
    // match exactly.
    ASSERT_TRUE(back.Load(file, 3));
    EXPECT_EQ(back.Image.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(back.DPI, 100);
    // Loading past the end fails with an error, whereas inserting past the end appends.
    EXPECT_FALSE(back.Load(file, 4));
    EXPECT_FALSE(back.LastError.isEmpty());
}

// A new TIFF gets the mode of any new file of the user: 0666 less the
// umask; a TIFF written over keeps the mode it had.
TEST(TiffImage, NewFilesFollowTheUmask)
{
    QTemporaryDir dir;
    // The umask belongs to the whole process and can only be read by setting it. The destructor
    // puts it back even when an ASSERT leaves the test early, so later tests are not affected.
    struct TUmask {
        const mode_t before = ::umask(022);
        ~TUmask() { ::umask(before); }
    } restore;
    // For example, a mask of 027 must give 0640.
    for (const mode_t mask : {mode_t(022), mode_t(027), mode_t(002), mode_t(077)}) {
        SCOPED_TRACE(testing::Message() << std::oct << mask);
        ::umask(mask);
        const QString saved = dir.filePath(QStringLiteral("saved.tif"));
        const QString inserted = dir.filePath(QStringLiteral("inserted.tif"));
        ASSERT_TRUE(Page(10, C::ioTIFF_LZW, 8).SaveToFile(saved));
        ASSERT_TRUE(Page(10, C::ioTIFF_G4FAX, 1).InsertToFile(inserted, 0));
        for (const QString &file : {saved, inserted})
            EXPECT_EQ(ModeOf(file), 0666 & ~mask) << qPrintable(file);
        // Written over, first page and all: the mode stays.
        ASSERT_EQ(::chmod(QFile::encodeName(saved).constData(), 0604), 0);
        // None of the four masks gives 0604 (they give 0644, 0640, 0664 and 0600), so a file made
        // anew in place of the old one would be noticed.
        ASSERT_TRUE(Page(20, C::ioTIFF_LZW, 8).SaveToFile(saved));
        ASSERT_TRUE(Page(20, C::ioTIFF_LZW, 8).InsertToFile(saved, 0));
        EXPECT_EQ(ModeOf(saved), mode_t(0604));
        // Saving replaced the file with a single page and the insert added one, hence 2.
        EXPECT_EQ(TTiffImage::PageCount(saved), 2);
        // Both files must go, or the next mask would meet existing files that keep their mode.
        QFile::remove(saved);
        QFile::remove(inserted);
    }
}

TEST(TiffImage, OtherFilesAreNeverWrittenOver)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("notes.tif"));
    {
        // The inner block closes the file, so its bytes are on disk before the insert looks at
        // them.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not an image");
    }
    TTiffImage page = Page(10, C::ioTIFF_LZW, 8);
    EXPECT_FALSE(page.InsertToFile(file, 0));
    EXPECT_FALSE(page.LastError.isEmpty());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("not an image"));
    EXPECT_FALSE(TTiffImage().Load(file));
}

TEST(TiffImage, RotationTurnsClockwiseAndFillsCornersFromTheImage)
{
    TTiffImage page;
    page.Image = QImage(40, 20, QImage::Format_RGB32);
    page.Image.fill(Qt::blue);
    page.Image.setPixel(39, 0, qRgb(255, 0, 0)); // top right
    // In a quarter turn clockwise the height of 20 becomes the width, and the pixel at (39, 0)
    // moves to (19, 39).
    page.Rotate(90);
    ASSERT_EQ(page.Image.size(), QSize(20, 40));
    EXPECT_EQ(page.Image.pixel(19, 39), qRgb(255, 0, 0)) << "top right goes bottom right";
    page.Rotate(-90);
    // The image is 40 by 20 again here. Turned by 30 degrees it needs about 40 cos 30 + 20 sin 30,
    // nearly 45 pixels of width, which leaves corners to fill.
    page.Rotate(30);
    EXPECT_GT(page.Image.width(), 40);
    EXPECT_EQ(page.Image.pixel(0, 0), qRgb(0, 0, 255)) << "corners take the colour of the image";
}

} // namespace
