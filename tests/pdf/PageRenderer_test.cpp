/*
 * Runs a page renderer against PDFs written on the spot into a temporary folder and checks what it
 * reports back. The order of calls is Open, wait for OnOpened, Request with a page index counted
 * from 0, wait for OnPageReady, which brings either a picture or the reason there is none. A probe
 * sits on both callbacks and keeps what came, while its waits run the event loop. The rest checks
 * the sums for size and area by themselves, and what happens when a document is replaced, a page
 * leaves the view, a page cannot be finished or the renderer is destroyed in mid-drawing.
 */
#include "pdf/PageRenderer.h"

#include "pdf/PageRendererClient.h"
#include "pdf/PdfLibrary.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <poppler-qt6.h>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <map>

using namespace pdf;

namespace {

// One page of 200 by 200 inches, filled or left blank.
QString writeHugePage(const QString &path, bool filled)
{
    // In points: the blue leaves a border of 100 on each side, and the red square spans 7000 to
    // 7200 both ways, across the middle of the 14400 wide page.
    const QByteArray content = filled ? "0 0 1 rg 100 100 14200 14200 re f 1 0 0 rg 7000 7000 200 200 re f" : "";
    // The references 2 0 R, 3 0 R and 4 0 R follow the order of this list, so an object put in
    // between would break them. The stream length is counted from the content, so the drawing can
    // be changed freely.
    return testsupport::WritePdf(path, {"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 14400 14400] /Contents 4 0 R >>",
                                        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content
                                            + "\nendstream"});
}

// Collects what a renderer reports.
struct TProbe
{
    // The callbacks hold this, so the probe must neither move nor be copied while the renderer can
    // still report to it.
    explicit TProbe(TPageRenderer &r)
    {
        r.OnOpened = [this](const TPageRendererOpenResult &o) { opened.push_back(o); };
        // A later answer for the same page replaces the picture but still raises the count, so
        // only the count shows that a page was answered twice.
        r.OnPageReady = [this](int page, const TPageRendererPicture &p) {
            ++answers;
            pages[page] = p;
        };
    }
    bool waitOpened(int ms = 10000)
    {
        // Returns at once if a result is already there. A test that opens a second document must
        // therefore clear the list first, or it would go on with the old result.
        return QTest::qWaitFor([&] { return !opened.empty(); }, ms);
    }
    bool waitAnswers(int n, int ms = 20000)
    {
        // Counts from the start of the probe or its last reset, not from the last wait: one test
        // waits for 2, then 3, 4 and 5. More answers than asked for also pass, so an exact number
        // needs its own check.
        return QTest::qWaitFor([&] { return answers >= n; }, ms);
    }
    std::vector<TPageRendererOpenResult> opened;
    std::map<int, TPageRendererPicture> pages;
    int answers = 0;
};

const QSize kBox(816, 1056); // a letter sheet at 96 per inch

class PageRendererTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
};

} // namespace

TEST_F(PageRendererTest, DrawsThePagesAskedForAtTheSizeAskedFor)
{
    TPageRenderer r;
    TProbe probe(r);
    r.Open(testsupport::WritePagesPdf(path("three.pdf"), 3));
    ASSERT_TRUE(probe.waitOpened());
    ASSERT_EQ(probe.opened.size(), 1u);
    EXPECT_EQ(probe.opened[0].PageCount, 3);
    EXPECT_EQ(probe.opened[0].Error, 0);
    EXPECT_FALSE(probe.opened[0].Damaged);

    // Asked out of order and with page 2 twice: three requests, but two answers expected.
    r.Request(2, kBox);
    r.Request(0, kBox);
    r.Request(2, kBox); // asked once, answered once
    ASSERT_TRUE(probe.waitAnswers(2));
    // The wait above ends with the second answer. This pause gives a wrong third one time to
    // arrive before the count is compared.
    QTest::qWait(50);
    EXPECT_EQ(probe.answers, 2);
    ASSERT_FALSE(probe.pages[0].Image.isNull());
    EXPECT_EQ(probe.pages[2].Image.size(), kBox);
    EXPECT_EQ(probe.pages[2].Box, kBox);
    EXPECT_EQ(r.Pending(), 0);

    // A new zoom asks again; the picture fits the new box.
    r.Request(2, QSize(408, 528));
    ASSERT_TRUE(probe.waitAnswers(3));
    EXPECT_EQ(probe.pages[2].Image.size(), QSize(408, 528));
    // Asked again once handed over (the preview let the picture go): drawn again.
    r.Request(2, QSize(408, 528));
    ASSERT_TRUE(probe.waitAnswers(4));

    // A page past the last is answered with why.
    r.Request(7, kBox);
    // A refusal goes through OnPageReady too, so it counts as an answer and no caller is left
    // waiting.
    ASSERT_TRUE(probe.waitAnswers(5));
    EXPECT_TRUE(probe.pages[7].Image.isNull());
    EXPECT_FALSE(probe.pages[7].Error.isEmpty());
}

TEST_F(PageRendererTest, FittedSizeKeepsThePageShapeWithinTheBox)
{
    struct Row
    {
        QSizeF points;
        QSize box, fitted;
    };
    // The smaller of the two scales wins and the other side is rounded. A4 in 816 by 1056: 1056 /
    // 841.89 is 1.2543, and 595.276 times that is 746.7, so 747. Landscape: 816 / 842 times 595 is
    // 576.6, so 577. A page without width has no shape to keep and gives an invalid size.
    for (const Row &row : {Row{{612, 792}, kBox, kBox},                       // letter on letter
                           Row{{595.276, 841.89}, kBox, QSize(747, 1056)},    // A4: as high as the box
                           Row{{842, 595}, kBox, QSize(816, 577)},            // landscape: as wide
                           Row{{14400, 14400}, QSize(300, 200), QSize(200, 200)},
                           Row{{1, 100000}, kBox, QSize(1, 1056)},            // never below a pixel
                           Row{{0, 792}, kBox, QSize()}}) {
        EXPECT_EQ(TPageRenderer::FittedSize(row.points, row.box), row.fitted) << row.points.width();
    }
}

TEST_F(PageRendererTest, AtAHighZoomWhatIsSeenIsDrawnAndMovingOnAsksAgain)
{
    const QRect picture(0, 0, 4000, 5000);
    struct Row
    {
        QRect seen, area;
    };
    // What is seen is first cut to the picture, then widened by a quarter of its size on each side
    // and cut again. Second row: 1000 by 800 gets margins of 250 and 200, so it starts at 1750,
    // 1800. Third row: 250 by 250 is left after the first cut, a quarter is 62, and 250 + 62 gives
    // 312; a margin taken from the uncut 300 would give 325.
    for (const Row &row : {Row{QRect(0, 0, 1000, 800), QRect(0, 0, 1250, 1000)},          // a margin, within the page
                           Row{QRect(2000, 2000, 1000, 800), QRect(1750, 1800, 1500, 1200)},
                           Row{QRect(-50, -50, 300, 300), QRect(0, 0, 312, 312)},
                           Row{QRect(5000, 0, 100, 100), QRect()}}) // nothing of it in view: all of it
        EXPECT_EQ(TPageRenderer::AreaToDraw(picture, row.seen), row.area) << row.seen.x();
    // An empty area stands for the whole picture, here although only a corner is seen.
    EXPECT_EQ(TPageRenderer::AreaToDraw(QRect(0, 0, 800, 1000), QRect(0, 0, 100, 100)), QRect()) << "a small page whole";

    const QString file = testsupport::WritePagesPdf(path("one.pdf"), 1);
    TPageRenderer r;
    TProbe probe(r);
    r.Open(file);
    ASSERT_TRUE(probe.waitOpened());
    const QSize box(8160, 10560); // a letter page at ten times
    r.Request(0, box, QRect(500, 700, 1000, 800));
    ASSERT_TRUE(probe.waitAnswers(1));
    const TPageRendererPicture first = probe.pages[0];
    // Picture is the extent of the whole page at this zoom, Area the part of it that Image holds.
    // The margins of 250 and 200 put its corner at 250, 500.
    EXPECT_EQ(first.Picture, QRect(QPoint(0, 0), box));
    EXPECT_EQ(first.Area, QRect(250, 500, 1500, 1200));
    ASSERT_EQ(first.Image.size(), first.Area.size());

    // The same part of the page drawn whole, in this process.
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(file);
    // The hints have to match those the renderer draws with, as the comparison below allows not
    // one differing pixel.
    doc->setRenderHint(Poppler::Document::Antialiasing, true);
    doc->setRenderHint(Poppler::Document::TextAntialiasing, true);
    // 8160 pixels over 8.5 inches are 960 per inch. Both pictures are brought to the same format
    // so that equal colours give equal pixel values.
    const QImage splash = doc->page(0)
                              ->renderToImage(960, 960, first.Area.x(), first.Area.y(), first.Area.width(),
                                              first.Area.height())
                              .convertToFormat(QImage::Format_RGB32);
    const QImage ours = first.Image.convertToFormat(QImage::Format_RGB32);
    // Must hold before the loop, which reads both pictures with the same coordinates.
    ASSERT_EQ(splash.size(), ours.size());
    int differing = 0;
    for (int y = 0; y < ours.height(); ++y)
        for (int x = 0; x < ours.width(); ++x)
            differing += splash.pixel(x, y) != ours.pixel(x, y);
    EXPECT_EQ(differing, 0);
    // Two blank pictures would match as well, so this makes sure that something is drawn in the
    // compared part.
    EXPECT_NE(ours.pixel(1000, 1000), ours.pixel(10, 10)) << "the page's square is in it";

    // The view moved past it: asked again, the part around the new view.
    r.Request(0, box, QRect(3000, 4000, 1000, 800));
    ASSERT_TRUE(probe.waitAnswers(2));
    EXPECT_EQ(probe.pages[0].Area, QRect(2750, 3800, 1500, 1200));
}

TEST_F(PageRendererTest, SaysWhyADocumentCannotBeOpened)
{
    const QStringList pdfs = testsupport::samples(QStringLiteral("pdf"));
    ASSERT_FALSE(pdfs.isEmpty());
    pdf::TPdfLibrary lib;
    // Any readable sample will do, as only the encryption matters. The renderer is later given no
    // password, which is what makes it fail.
    ASSERT_EQ(lib.LoadFromFile(pdfs.first(), QString()), 1);
    ASSERT_EQ(lib.Encrypt(QStringLiteral("owner"), QStringLiteral("user"), pdf::pdfStrength256AES,
                          pdf::pdfPermAll),
              1);
    ASSERT_EQ(lib.SaveToFile(path("locked.pdf")), 1);
    testsupport::WriteFile(path("junk.pdf"), QByteArray(4000, 'x'));

    struct Row
    {
        const char *file;
        int error;
    };
    for (const Row &row : {Row{"locked.pdf", pdf::pdfErrPassword}, Row{"missing.pdf", pdf::pdfErrFileNotFound},
                           Row{"junk.pdf", pdf::pdfErrDamaged}}) {
        SCOPED_TRACE(row.file);
        TPageRenderer r;
        TProbe probe(r);
        r.Open(path(row.file));
        ASSERT_TRUE(probe.waitOpened());
        // A failed opening is reported through OnOpened like a good one, with the reason in Error
        // and no pages.
        EXPECT_EQ(probe.opened[0].Error, row.error);
        EXPECT_EQ(probe.opened[0].PageCount, 0);
        r.Request(0, kBox); // nothing open: nothing asked
        EXPECT_EQ(r.Pending(), 0);
    }
}

TEST_F(PageRendererTest, ADocumentCutShortShowsWhatCanBeRead)
{
    TPageRenderer r;
    TProbe probe(r);
    r.Open(testsupport::WriteCutShortPdf(path("cut.pdf")));
    ASSERT_TRUE(probe.waitOpened());
    EXPECT_EQ(probe.opened[0].Error, 0);
    // Damaged is separate from Error: the document counts as open, and its pages can be requested.
    EXPECT_TRUE(probe.opened[0].Damaged);
    const int count = probe.opened[0].PageCount;
    EXPECT_EQ(count, 6);
    for (int i = 0; i < count; ++i)
        r.Request(i, kBox);
    // Every page must be answered, also those lost with the missing end. Only the first three must
    // have a picture.
    ASSERT_TRUE(probe.waitAnswers(count));
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(probe.pages[i].Image.isNull()) << i;
}

TEST_F(PageRendererTest, AHugePageIsDrawnToFitTheBox)
{
    TPageRenderer r;
    TProbe probe(r);
    r.Open(writeHugePage(path("huge.pdf"), true));
    ASSERT_TRUE(probe.waitOpened());
    r.Request(0, kBox);
    ASSERT_TRUE(probe.waitAnswers(1));
    const QImage &img = probe.pages[0].Image;
    ASSERT_EQ(img.size(), QSize(816, 816)); // square, as wide as the box
    // Blue all over but a red square in the middle.
    EXPECT_EQ(img.pixelColor(100, 100), QColor(0, 0, 255));
    // One pixel is 14400 / 816, about 17.6 points, so the red square is only some 11 pixels wide.
    // Pixel 402, 413 lies near 7100 points from the left and from the bottom, well inside it.
    EXPECT_EQ(img.pixelColor(402, 413), QColor(255, 0, 0));
}

TEST_F(PageRendererTest, PagesStillDrawAfterTheFileIsDeleted)
{
    const QString file = testsupport::WritePagesPdf(path("gone.pdf"), 5);
    TPageRenderer r;
    TProbe probe(r);
    r.Open(file);
    ASSERT_TRUE(probe.waitOpened());
    // Let every worker open the document before the file goes.
    QTest::qWait(300);
    ASSERT_TRUE(QFile::remove(file));
    for (int i = 0; i < 5; ++i)
        r.Request(i, kBox);
    ASSERT_TRUE(probe.waitAnswers(5));
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(probe.pages[i].Image.isNull()) << i;
}

TEST_F(PageRendererTest, NothingArrivesForADocumentNoLongerShown)
{
    TPageRenderer r;
    TProbe probe(r);
    r.Open(testsupport::WritePagesPdf(path("six.pdf"), 6));
    ASSERT_TRUE(probe.waitOpened());
    for (int i = 0; i < 6; ++i)
        r.Request(i, kBox);
    // Opened while the six requests are still unanswered; their results belong to the old document
    // and must be dropped.
    r.Open(testsupport::WritePagesPdf(path("one.pdf"), 1));
    // Cleared after Open, so that nothing the first document reported remains. It relies on Open
    // returning before it reports, or the wait below would miss the new result.
    probe.opened.clear();
    probe.pages.clear();
    probe.answers = 0;
    ASSERT_TRUE(probe.waitOpened());
    EXPECT_EQ(probe.opened[0].PageCount, 1);
    r.Request(0, kBox);
    ASSERT_TRUE(probe.waitAnswers(1));
    QTest::qWait(100);
    // The old document had a page 0 too. Its late picture would hide under the same key in the
    // map, and only the count would give it away.
    EXPECT_EQ(probe.answers, 1);
    EXPECT_EQ(probe.pages.size(), 1u);

    r.Close();
    EXPECT_EQ(r.Pending(), 0);
}

TEST_F(PageRendererTest, RetainDropsQueuedPagesAndStopsThoseBeingDrawn)
{
    // Page 1 would take longer than any test: it is stopped when it leaves the view.
    const QString endless = testsupport::WriteHostilePdf(path("endless.pdf"), testsupport::THostilePdf::NestedForms);
    pdf::TPdfLibrary merge;
    const QString plain = testsupport::WritePagesPdf(path("plain.pdf"), 8);
    // The order of the list is the order of the pages: the endless page becomes index 0, the eight
    // plain ones 1 to 8.
    merge.AddToFileList(QStringLiteral("l"), endless);
    merge.AddToFileList(QStringLiteral("l"), plain);
    ASSERT_GT(merge.MergeFileListFast(QStringLiteral("l"), path("ten.pdf")), 0);

    // With a single worker, page 0 blocks all the others. Pages 7 and 8 can only arrive in time if
    // it is really stopped.
    TPageRenderer r(1);
    TProbe probe(r);
    r.Open(path("ten.pdf"));
    ASSERT_TRUE(probe.waitOpened());
    ASSERT_EQ(probe.opened[0].PageCount, 9) << probe.opened[0].Error << probe.opened[0].ErrorText.toStdString();
    for (int i = 0; i < 9; ++i)
        r.Request(i, QSize(204, 264));
    QTest::qWait(300); // the worker is on page 0 by now
    QElapsedTimer t;
    t.start();
    // Both ends are kept: pages 7 and 8 stay, 0 to 6 are given up.
    r.Retain(7, 8);
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.pages.count(7) && probe.pages.count(8); }, 20000));
    EXPECT_LT(t.elapsed(), 10000);
    // Looked up with count, since the index operator would itself add an empty entry for the page.
    EXPECT_EQ(probe.pages.count(0), 0u); // stopped, not failed: no answer
    EXPECT_EQ(probe.pages.count(3), 0u);
    EXPECT_EQ(r.Pending(), 0);
    // A dropped page can be asked for again.
    r.Request(3, QSize(204, 264));
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.pages.count(3) > 0; }, 10000));
    EXPECT_FALSE(probe.pages[3].Image.isNull());
}

TEST_F(PageRendererTest, APageTheRendererFailsOnSaysWhyAndTheNextPageIsDrawn)
{
    const int limit = pdf::TPageRendererClient::TimeLimit();
    // In milliseconds and shared by all renderer clients of the process, so the former value is
    // put back at the end.
    pdf::TPageRendererClient::SetTimeLimit(1500);
    struct Row
    {
        testsupport::THostilePdf kind;
        const char *file;
    };
    for (const Row &row : {Row{testsupport::THostilePdf::NestedForms, "forms.pdf"},
                           Row{testsupport::THostilePdf::HugeImage, "image.pdf"}}) {
        SCOPED_TRACE(row.file);
        pdf::TPdfLibrary merge;
        merge.AddToFileList(QStringLiteral("l"), testsupport::WriteHostilePdf(path(row.file), row.kind));
        merge.AddToFileList(QStringLiteral("l"), testsupport::WritePagesPdf(path("plain.pdf"), 1));
        const QString file = path("both.pdf");
        // Both rounds use this name, so the second must not find the merged file of the first.
        QFile::remove(file);
        ASSERT_GT(merge.MergeFileListFast(QStringLiteral("l"), file), 0);
        // One worker takes both pages, so page 1 shows that it can go on after the trouble with
        // page 0.
        TPageRenderer r(1);
        TProbe probe(r);
        r.Open(file);
        ASSERT_TRUE(probe.waitOpened());
        r.Request(0, kBox);
        r.Request(1, kBox);
        ASSERT_TRUE(probe.waitAnswers(2, 30000));
        // Drawn as far as it went, or refused with a reason; never a crash of ours.
        if (probe.pages[0].Image.isNull())
            EXPECT_FALSE(probe.pages[0].Error.isEmpty());
        EXPECT_FALSE(probe.pages[1].Image.isNull()) << probe.pages[1].Error.toStdString();
        // Not tried again.
        r.Request(0, QSize(408, 528));
        // For a page that was drawn, a new size means a new request, as the first test shows. Here
        // it must leave nothing pending, or each zoom would spend the time limit again.
        EXPECT_EQ(r.Pending(), 0);
    }
    pdf::TPageRendererClient::SetTimeLimit(limit);
}

TEST_F(PageRendererTest, DestroyedWhileDrawingItNeitherWaitsNorDelivers)
{
    const QString file = testsupport::WriteHostilePdf(path("endless.pdf"), testsupport::THostilePdf::NestedForms);
    bool delivered = false;
    QElapsedTimer t;
    {
        TPageRenderer r;
        bool opened = false;
        r.OnOpened = [&](const TPageRendererOpenResult &) { opened = true; };
        r.Open(file);
        ASSERT_TRUE(QTest::qWaitFor([&] { return opened; }, 10000));
        // Set only now that the document is open, so whatever still arrives raises the flag. This
        // also replaces the handler that refers to opened, which goes out of scope before the
        // renderer does.
        r.OnPageReady = [&](int, const TPageRendererPicture &) { delivered = true; };
        r.OnOpened = [&](const TPageRendererOpenResult &) { delivered = true; };
        r.Request(0, kBox);
        QTest::qWait(200);
        // The last statement of the block, so the time measured is that of the destructor.
        t.start();
    }
    EXPECT_LT(t.elapsed(), 2000); // the destructor does not wait for the page (it would take longer than the test)
    // The destructor lets its workers go without waiting. They must still end soon, here within
    // two seconds.
    EXPECT_TRUE(TPageRenderer::WaitForRetiredWorkers(2000));
    // A result already queued would only be delivered by the event loop. Without this call the
    // check below could pass merely because nothing had run.
    QCoreApplication::processEvents();
    EXPECT_FALSE(delivered);
}
