/*
 * Exercises the text helpers with a real font, so expected results are phrased as measured widths,
 * line contents and inked pixels. Widths are taken from QFontMetrics on the same font that is
 * passed to the wrapping calls, which keeps the checks independent of the exact glyph sizes. The
 * wrapping tests compare the returned lines with the source text. The drawing test paints into an
 * image and looks at which columns received ink.
 */
#include "widgets/DrawText.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace widgets;

namespace {

TEST(DrawText, ControlCharactersAreShownAsReplacements)
{
    // The literal is split after \x1b because c is a hexadecimal digit and would otherwise be read
    // as part of the escape.
    EXPECT_EQ(DisplayText(QStringLiteral("a\tb\x1b" "c\nd")), QStringLiteral("a\uFFFDb\uFFFDc\uFFFDd"));
    // With the second argument true the line feed survives, while the carriage return is still
    // replaced.
    EXPECT_EQ(DisplayText(QStringLiteral("a\nb\r"), true), QStringLiteral("a\nb\uFFFD"));
    EXPECT_EQ(DisplayText(QStringLiteral("plain")), QStringLiteral("plain"));
}

TEST(DrawText, WrappingBreaksLongWordsAndCutsTheLastAllowedLine)
{
    QFont f(QStringLiteral("Arial"));
    // A size in pixels keeps the widths from depending on the screen's resolution.
    f.setPixelSize(14);
    const QFontMetrics fm(f);
    const int width = fm.horizontalAdvance(QStringLiteral("WWWWW"));
    // Twenty letters at five to a line need at least 20 / 5 = 4 lines. The limit of 0 leaves the
    // number of lines open.
    const QStringList free = WrapText(QString(20, QLatin1Char('W')), f, width, 0);
    EXPECT_GE(free.size(), 4);
    for (const QString &line : free)
        EXPECT_LE(fm.horizontalAdvance(line), width);
    // Two lines hold about half of the twenty letters, so the second has to end in the ellipsis,
    // U+2026.
    const QStringList two = WrapText(QString(20, QLatin1Char('W')), f, width, 2);
    ASSERT_EQ(two.size(), 2);
    EXPECT_TRUE(two[1].endsWith(QChar(0x2026)));
    // At this width nothing needs wrapping, so the break can come from the line feed alone.
    EXPECT_EQ(WrapText(QStringLiteral("one\ntwo"), f, 1000, 0), (QStringList{"one", "two"}));
    // A limit that is not reached leaves the text without an ellipsis.
    EXPECT_EQ(WrapText(QStringLiteral("short"), f, 1000, 2), QStringList{"short"});
}

// File names under thumbnails break between words only; a word wider than
// the cell is cut with "…" on its own line, never split across two.
TEST(DrawText, CaptionsBreakBetweenWordsAndCutWordsTooWide)
{
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(14);
    f.setBold(true);
    const QFontMetrics fm(f);
    const QChar ellipsis(0x2026);
    struct Case {
        const char *name;
        const char *width; // the cell is as wide as this text
    };
    const Case cases[] = {
        {"alphabet.pdf", "alphabe"},       {"Invoices", "Invoice"},
        {"tiger.xps", "tiger.xp"},          {"golfer-ljet4.pcl", "golfer-lj"},
        {"Archive 2023", "Archive"},        {"transparency.ps", "transpa"},
        {"alphabet-pcl.pcl", "alphabe"},    {"snake_case_name.ps", "snake_ca"},
        {"a very long name of a print job.pdf", "long name"},
        {"vasarely.pdf", "vasarely.pdf"},   {"x.pcl", "x.p"},
        {"many  spaces   here.prn", "spaces"},
    };
    // Where the test's names may break: at spaces, after '-' or '_', before
    // the last '.'.
    auto breaksAt = [](const QString &name, int i) {
        // Both ends of the name count as breaks, which also stops the search for wordEnd below.
        if (i <= 0 || i >= name.size())
            return true;
        const QChar before = name[i - 1];
        // Position i stands before character i. In "snake_case_name.ps" the breaks are at 6 and
        // 11, after the underscores, and at 15, before the dot.
        return name[i] == QLatin1Char(' ') || before == QLatin1Char(' ') || before == QLatin1Char('-') ||
               before == QLatin1Char('_') || i == name.lastIndexOf(QLatin1Char('.'));
    };
    for (const Case &c : cases) {
        const QString name = QString::fromUtf8(c.name);
        const int width = fm.horizontalAdvance(QString::fromUtf8(c.width));
        // Without a limit no line counts as the last one allowed, so every ellipsis must then be
        // justified by a word that is too wide.
        for (const int maxLines : {2, 0}) {
            SCOPED_TRACE(std::string(c.name) + " in " + c.width + ", lines " + std::to_string(maxLines));
            const QStringList lines = WrapWords(name, f, width, maxLines);
            ASSERT_FALSE(lines.isEmpty());
            if (maxLines > 0)
                EXPECT_LE(lines.size(), maxLines);
            // Index in the name of the first character that the lines so far have not accounted
            // for.
            int pos = 0;
            for (int k = 0; k < lines.size(); ++k) {
                const QString &line = lines[k];
                SCOPED_TRACE(line.toStdString());
                EXPECT_LE(fm.horizontalAdvance(line), width);
                // Spaces at a break belong to neither line, so a run of them is skipped before
                // matching.
                while (pos < name.size() && name[pos] == QLatin1Char(' '))
                    ++pos;
                // Starting one further on keeps the break at pos itself from being taken as the
                // end of the word.
                int wordEnd = pos + 1;
                while (!breaksAt(name, wordEnd))
                    ++wordEnd;
                if (line.contains(ellipsis)) {
                    // Cut only when its word alone is too wide, or on the
                    // last line allowed, which takes the rest.
                    const bool last = maxLines > 0 && k == maxLines - 1;
                    EXPECT_TRUE(last || fm.horizontalAdvance(name.mid(pos, wordEnd - pos)) > width);
                    // A cut line does not show where its text stopped, so pos jumps over the whole
                    // word. For "alphabet.pdf" it goes from 0 to 8, and the next line must begin
                    // with ".pdf".
                    pos = last ? int(name.size()) : wordEnd;
                    continue;
                }
                // Stops here on a mismatch, since pos would mean nothing for the lines that
                // follow.
                ASSERT_EQ(name.mid(pos, line.size()), line);
                pos += int(line.size());
                EXPECT_TRUE(breaksAt(name, pos)) << "line ends inside a word";
            }
            EXPECT_EQ(name.mid(pos).trimmed(), QString()) << "text lost";
        }
    }
    // The name is one letter too wide, but each part fits, so it breaks before the dot and nothing
    // is cut.
    EXPECT_EQ(WrapWords(QStringLiteral("tiger.xps"), f, fm.horizontalAdvance(QStringLiteral("tiger.xp")), 2),
              (QStringList{"tiger", ".xps"}));
    EXPECT_EQ(WrapWords(QStringLiteral("Archive 2023"), f, fm.horizontalAdvance(QStringLiteral("Archive")), 2),
              (QStringList{"Archive", "2023"}));
    const QStringList alphabet =
        WrapWords(QStringLiteral("alphabet.pdf"), f, fm.horizontalAdvance(QStringLiteral("alphabe")), 2);
    ASSERT_EQ(alphabet.size(), 2);
    // The word "alphabet" alone exceeds the width, so it is cut on its own line and the extension
    // stays whole on the next.
    EXPECT_TRUE(alphabet[0].startsWith(QStringLiteral("alpha")) && alphabet[0].endsWith(ellipsis));
    EXPECT_EQ(alphabet[1], QStringLiteral(".pdf"));
    // The last line allowed keeps the extension in sight.
    const QStringList job = WrapWords(QStringLiteral("a very long name of a print job.pdf"), f,
                                      fm.horizontalAdvance(QStringLiteral("long name")), 2);
    ASSERT_EQ(job.size(), 2);
    // The ellipsis is looked for anywhere in the line because the extension follows it.
    EXPECT_TRUE(job[1].contains(ellipsis) && job[1].endsWith(QStringLiteral("pdf")));
}

// Columns of Image that hold a pixel other than white.
std::pair<int, int> inkColumns(const QImage &Image)
{
    // These starting values make an image without ink return {width, -1}.
    int first = Image.width(), last = -1;
    for (int x = 0; x < Image.width(); ++x)
        for (int y = 0; y < Image.height(); ++y)
            if (Image.pixel(x, y) != qRgb(255, 255, 255)) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    return {first, last};
}

TEST(DrawText, FlagsPlaceAndCutTheText)
{
    const TgpFontRec font = MakeFontRec(QStringLiteral("Arial"), 14, 0, fsBold);
    auto draw = [&](const QString &text, unsigned flags) {
        QImage img(200, 40, QImage::Format_RGB32);
        // A new QImage has undefined pixels, and inkColumns counts whatever is not white.
        img.fill(Qt::white);
        QPainter p(&img);
        DrawTextGP(p, text, QRect(0, 0, 200, 40), flags, font);
        return img;
    };
    const auto left = inkColumns(draw(QStringLiteral("Text"), 0));
    const auto right = inkColumns(draw(QStringLiteral("Text"), dtRight));
    const auto centre = inkColumns(draw(QStringLiteral("Text"), dtCenter));
    // The columns run from 0 to 199. The ink may stay a few columns off the edge, since glyphs
    // carry some space at their sides.
    EXPECT_LT(left.first, 5);
    EXPECT_GT(right.second, 194);
    EXPECT_GT(centre.first, 60);
    EXPECT_LT(centre.second, 140);
    // A text too long for the rectangle is cut, not run past it.
    const auto cut = inkColumns(draw(QString(100, QLatin1Char('W')), dtEndEllipsis));
    EXPECT_LE(cut.second, 199);
    const QSize one = MeasureTextGP(QStringLiteral("a b c d"), font, 0);
    // A third of the single-line width cannot hold the text, so wrapping has to add height.
    const QSize wrapped = MeasureTextGP(QStringLiteral("a b c d"), font, dtWrap, one.width() / 3);
    EXPECT_GT(wrapped.height(), one.height());
}

} // namespace
