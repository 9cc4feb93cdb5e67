/*
 * Round-trips pictures through WriteGif: an image is painted in memory, encoded into a byte array,
 * decoded again by Qt's GIF reader and compared with the original. A picture of three colours must
 * come back exactly, while one with more colours than a GIF palette holds may differ within
 * measured limits. A null image must be refused with an error text.
 */
#include "reports/GifImage.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <gtest/gtest.h>

using namespace reports;

namespace {

// Bytes that Qt cannot decode give a null image, so the callers compare sizes with ASSERT_EQ
// before they look at pixels.
QImage readGif(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "gif");
    return reader.read();
}

} // namespace

TEST(GifImage, FewColoursComeBackExactly)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.fillRect(0, 0, 20, 30, QColor(0x80, 0, 0));
    p.fillRect(20, 10, 20, 10, QColor(0, 0x80, 0x80));
    p.end();
    QByteArray gif;
    QString error;
    ASSERT_TRUE(WriteGif(image, gif, error)) << error.toStdString();
    EXPECT_TRUE(gif.startsWith("GIF8"));
    const QImage back = readGif(gif);
    ASSERT_EQ(back.size(), image.size());
    for (const QPoint at : {QPoint(5, 5), QPoint(30, 15), QPoint(30, 25), QPoint(39, 0)})
        EXPECT_EQ(back.pixelColor(at), image.pixelColor(at)) << at.x() << "," << at.y();
}

TEST(GifImage, ManyColoursAreReducedClosely)
{
    // A gradient between white paper and black ink.
    QImage image(256, 96, QImage::Format_RGB32);
    image.fill(Qt::white);
    // y * 4 ends at 252, inside the colour range. The 256 by 64 points all differ, giving 16384
    // colours for a palette of at most 256.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, QColor(x, y * 4, 255 - x));
    for (int x = 0; x < 128; ++x)
        image.setPixelColor(x, 90, Qt::black);
    QByteArray gif;
    QString error;
    ASSERT_TRUE(WriteGif(image, gif, error)) << error.toStdString();
    const QImage back = readGif(gif);
    ASSERT_EQ(back.size(), image.size());
    // The error summed over the three colours, on average and at worst.
    int worst = 0, sum = 0, count = 0;
    for (int y = 0; y < 64; y += 3)
        for (int x = 0; x < image.width(); x += 5) {
            const QColor a = image.pixelColor(x, y), b = back.pixelColor(x, y);
            const int error = qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
            worst = qMax(worst, error);
            sum += error;
            ++count;
        }
    EXPECT_LT(sum / count, 20);
    EXPECT_LT(worst, 100);
    // Paper and ink keep their colours exactly.
    EXPECT_EQ(back.pixelColor(200, 80), QColor(Qt::white));
    EXPECT_EQ(back.pixelColor(10, 90), QColor(Qt::black));
}

TEST(GifImage, NoPictureNoFile)
{
    // Filled beforehand to show that a failed call leaves the output untouched.
    QByteArray gif = "kept";
    QString error;
    EXPECT_FALSE(WriteGif(QImage(), gif, error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(gif, QByteArray("kept"));
}
