/*
 * Exercises the image file helpers: reading a size, loading with a size limit, estimating JPEG
 * quality, resizing, converting and stacking. Source pictures are written by a small helper with
 * known size, colour and quality, and the results are read back from disk. The failure cases check
 * the return value and also which files are left behind, because stacking deletes its parts only
 * on success.
 */
#include "pdf/PdfEngine.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pdf;

namespace {

// With no Format the writer goes by the file extension, and a Quality of -1 means its default. The
// path is returned so that a call can stand directly in a list of files.
QString writeImage(const QString &Path, int W, int H, QColor Colour, const char *Format = nullptr, int Quality = -1)
{
    QImage img(W, H, QImage::Format_RGB32);
    img.fill(Colour);
    // Some detail, so JPEG quality shows in the tables.
    for (int x = 0; x < W; x += 7)
        img.setPixelColor(x, x % std::max(H, 1), Qt::black);
    QImageWriter w(Path, Format);
    w.setQuality(Quality);
    EXPECT_TRUE(w.write(img)) << qPrintable(Path);
    return Path;
}

QByteArray readAll(const QString &Path)
{
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The fixture is built anew for each test, so a test starts with an empty folder that is removed
// when it ends.
class ImageFilesTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    QString path(const QString &Name) const { return Dir.filePath(Name); }
};

TEST_F(ImageFilesTest, SizeFromHeaderAndThumbnailsAsJpeg)
{
    writeImage(path("a.png"), 40, 30, Qt::red);
    // The extension names no image format, so JPEG is given explicitly; reading has to go by the
    // content.
    writeImage(path("b.thm"), 64, 48, Qt::green, "jpeg");
    writeImage(path("c.bmp"), 3, 500, Qt::blue);
    QFile junk(path("junk.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not an image at all");
    junk.close();
    struct Case {
        const char *Name;
        bool Ok;
        int W, H;
    } cases[] = {{"a.png", true, 40, 30}, {"b.thm", true, 64, 48}, {"c.bmp", true, 3, 500},
                 {"junk.png", false, 0, 0}, {"missing.png", false, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        int w = 0, h = 0;
        // A failure has to leave both sizes at 0, which the two checks below compare for the junk
        // and the missing file.
        EXPECT_EQ(GetImageSize(path(QString::fromLatin1(c.Name)), w, h), c.Ok);
        EXPECT_EQ(w, c.W);
        EXPECT_EQ(h, c.H);
        // A maximum of 0 sets no limit that would empty the result: a readable file still loads.
        EXPECT_EQ(LoadImageMaxSize(path(QString::fromLatin1(c.Name)), 0).isNull(), !c.Ok);
    }
}

TEST_F(ImageFilesTest, LoadImageMaxSizeKeepsTheAspect)
{
    writeImage(path("wide.png"), 400, 200, Qt::red);
    writeImage(path("tall.png"), 100, 300, Qt::red);
    struct Case {
        const char *Name;
        // Max bounds the longer side: 400 x 200 at 100 becomes 100 x 50, and 100 x 300 at 150
        // becomes 50 x 150. A limit of 1000 does not enlarge the picture.
        int Max, W, H;
    } cases[] = {{"wide.png", 100, 100, 50}, {"tall.png", 150, 50, 150}, {"wide.png", 400, 400, 200},
                 {"wide.png", 1000, 400, 200}};
    for (const Case &c : cases) {
        const QImage img = LoadImageMaxSize(path(QString::fromLatin1(c.Name)), c.Max);
        EXPECT_EQ(img.size(), QSize(c.W, c.H)) << c.Name << " " << c.Max;
    }
}

TEST_F(ImageFilesTest, JpegQualityIsEstimated)
{
    for (int q : {20, 50, 60, 75, 90, 95}) {
        const QString f = writeImage(path(QStringLiteral("q%1.jpg").arg(q)), 64, 64, Qt::gray, "jpeg", q);
        // The quality is an estimate drawn from the file, so one step either way is accepted.
        EXPECT_NEAR(JpegQuality(f), q, 1) << q;
    }
    writeImage(path("p.png"), 8, 8, Qt::gray);
    // 0 stands for no JPEG quality, whether the file is another format or is missing.
    EXPECT_EQ(JpegQuality(path("p.png")), 0);
    EXPECT_EQ(JpegQuality(path("missing.jpg")), 0);
}

TEST_F(ImageFilesTest, ResizeImageFile)
{
    writeImage(path("big.jpg"), 800, 600, Qt::yellow, "jpeg", 90);
    writeImage(path("low.jpg"), 800, 600, Qt::yellow, "jpeg", 30);
    writeImage(path("big.png"), 800, 600, Qt::yellow);
    struct Case {
        const char *Source, *Dest, *Written;
        // A JPEG source passes on its quality, 90, but 30 is raised to 60. A PNG source has none
        // to pass on and gets 60 too, and a PNG result reads back as 0. For an extension that no
        // writer knows, the file is written with .jpg in its place, so Written differs from Dest.
        int Quality; // of the written JPEG
    } cases[] = {{"big.jpg", "r1.jpg", "r1.jpg", 90},
                 {"low.jpg", "r2.jpg", "r2.jpg", 60},
                 {"big.png", "r3.jpg", "r3.jpg", 60},
                 {"big.png", "r4.png", "r4.png", 0},
                 {"big.png", "r5.nosuchformat", "r5.jpg", 60}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Dest);
        ASSERT_TRUE(ResizeImageFile(path(QString::fromLatin1(c.Source)), 200, path(QString::fromLatin1(c.Dest))));
        int w = 0, h = 0;
        ASSERT_TRUE(GetImageSize(path(QString::fromLatin1(c.Written)), w, h));
        EXPECT_EQ(QSize(w, h), QSize(200, 150));
        EXPECT_NEAR(JpegQuality(path(QString::fromLatin1(c.Written))), c.Quality, 1);
    }
    EXPECT_FALSE(ResizeImageFile(path("missing.png"), 200, path("r6.jpg")));
    // A source that cannot be read must not leave an empty destination behind.
    EXPECT_FALSE(QFile::exists(path("r6.jpg")));
}

TEST_F(ImageFilesTest, ConvertImageFile)
{
    writeImage(path("a.png"), 20, 10, Qt::red);
    EXPECT_TRUE(ConvertImageFile(path("a.png"), path("a.bmp")));
    int w = 0, h = 0;
    ASSERT_TRUE(GetImageSize(path("a.bmp"), w, h));
    EXPECT_EQ(QSize(w, h), QSize(20, 10));
    EXPECT_FALSE(ConvertImageFile(path("missing.png"), path("b.bmp")));
    EXPECT_FALSE(QFile::exists(path("b.bmp")));
}

TEST_F(ImageFilesTest, CombineImagesVerticallyStacksAndDeletesTheParts)
{
    const QStringList parts = {writeImage(path("1.png"), 100, 40, Qt::red), writeImage(path("2.bmp"), 60, 30, Qt::blue),
                               writeImage(path("3.jpg"), 80, 20, Qt::green, "jpeg", 100)};
    ASSERT_TRUE(CombineImagesVertically(parts, path("all.jpg")));
    const QImage all(path("all.jpg"));
    // As wide as the widest part, 100, and as high as the sum, 40 + 30 + 20 = 90. The probes below
    // need this size, so a mismatch stops the test.
    ASSERT_EQ(all.size(), QSize(100, 90));
    // The parts fill rows 0 to 39, 40 to 69 and 70 to 89. The blue one is only 60 wide, so the
    // probe at x 90 in its rows has to find white filler.
    struct Probe {
        int X, Y;
        QColor Colour;
    } probes[] = {{50, 20, Qt::red}, {30, 55, Qt::blue}, {90, 55, Qt::white}, {40, 80, Qt::green}};
    for (const Probe &p : probes) {
        const QColor c = all.pixelColor(p.X, p.Y);
        // JPEG shifts colours slightly, more so near the black detail pixels, hence the tolerance
        // of 16.
        EXPECT_NEAR(c.red(), p.Colour.red(), 16) << p.X << "," << p.Y;
        EXPECT_NEAR(c.green(), p.Colour.green(), 16) << p.X << "," << p.Y;
        EXPECT_NEAR(c.blue(), p.Colour.blue(), 16) << p.X << "," << p.Y;
    }
    for (const QString &f : parts)
        EXPECT_FALSE(QFile::exists(f));
}

TEST_F(ImageFilesTest, CombineImagesVerticallyFailuresKeepEverything)
{
    QFile old(path("dest.jpg"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    const QString good = writeImage(path("g.png"), 10, 10, Qt::red);
    QFile junk(path("junk.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("junk");
    junk.close();
    // The good part comes first, so the failure shows up only at the second one; neither part may
    // be deleted and the old destination must survive.
    EXPECT_FALSE(CombineImagesVertically({good, junk.fileName()}, path("dest.jpg")));
    // An empty list is a failure and does not clear the destination.
    EXPECT_FALSE(CombineImagesVertically({}, path("dest.jpg")));
    EXPECT_EQ(readAll(path("dest.jpg")), QByteArray("old"));
    EXPECT_TRUE(QFile::exists(good));
    EXPECT_TRUE(QFile::exists(junk.fileName()));
    // One image replaces Dest by moving.
    const QByteArray bytes = readAll(good);
    EXPECT_TRUE(CombineImagesVertically({good}, path("dest.jpg")));
    // The bytes are those of the PNG despite the .jpg name, so a single part is not encoded again.
    EXPECT_EQ(readAll(path("dest.jpg")), bytes);
    EXPECT_FALSE(QFile::exists(good));
}

} // namespace
