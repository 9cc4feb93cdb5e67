/*
 * Drives TPageRenderer through its asynchronous cycle: Open leads to a report through OnOpened,
 * and a page asked for with Request is answered through OnPageReady, with a null stream when there
 * is nothing to show. TProbe hooks both callbacks and gathers what they bring, and the tests wait
 * on it before they check anything. The order is renderer, probe, Open, Request, so that no report
 * is missed and no page is asked for before the document is open. The later tests cover reopening,
 * dropping queued pages and destruction with work outstanding.
 */
#include "browsing/PageRenderer.h"

#include "conversion/PdfLibrary.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <map>

using namespace browsing;

namespace {

// One page of 200 by 200 inches, filled or left blank.
QString writeHugePage(const QString &path, bool filled)
{
    // The filled page gets a blue square from 100 to 14300 and a small red one near the middle.
    // The blank page has a content stream of length 0, so nothing is painted at all.
    const QByteArray content = filled ? "0 0 1 rg 100 100 14200 14200 re f 1 0 0 rg 7000 7000 200 200 re f" : "";
    // The references 2 0 R to 4 0 R count on the objects being numbered from 1 in list order, so a
    // new object belongs at the end. The page side of 14400 units at 72 per inch gives the 200
    // inches.
    return testsupport::WritePdf(path, {"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 14400 14400] /Contents 4 0 R >>",
                                        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content
                                            + "\nendstream"});
}

// Collects what a renderer reports.
struct TProbe
{
    // Both callbacks capture this, so a probe must stay where it was built and must outlive any
    // event processing that could deliver a result.
    explicit TProbe(TPageRenderer &r)
    {
        r.OnOpened = [this](const TPageRendererOpenResult &o) {
            opened.push_back(o);
        };
        r.OnPageReady = [this](int page, PPageStream s) {
            ++answers;
            pages[page] = std::move(s);
        };
    }
    bool waitOpened(int ms = 10000)
    {
        // qWaitFor processes events while it polls, which is what lets queued reports reach the
        // callbacks. It returns false when the time runs out.
        return QTest::qWaitFor([&] { return !opened.empty(); }, ms);
    }
    bool waitAnswers(int n, int ms = 20000)
    {
        // Counts all answers since the counter was last reset, null ones and those of an earlier
        // document included, so n is a running total and not a number for this call.
        return QTest::qWaitFor([&] { return answers >= n; }, ms);
    }
    std::vector<TPageRendererOpenResult> opened;
    std::map<int, PPageStream> pages;
    int answers = 0;
};

class PageRendererTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
};

} // namespace

TEST_F(PageRendererTest, OpensADocumentAndRecordsThePagesAskedFor)
{
    TPageRenderer r;
    TProbe probe(r);
    r.Open(testsupport::WritePagesPdf(path("three.pdf"), 3), 96);
    ASSERT_TRUE(probe.waitOpened());
    ASSERT_EQ(probe.opened.size(), 1u);
    EXPECT_EQ(probe.opened[0].PageCount, 3);
    EXPECT_EQ(probe.opened[0].Error, 0);
    EXPECT_FALSE(probe.opened[0].Damaged);

    // Page 2 is asked for twice in a row. The two waits below first see both expected answers,
    // then leave 50 ms for a surplus third one to show up.
    r.Request(2);
    r.Request(0);
    r.Request(2); // asked once, answered once
    ASSERT_TRUE(probe.waitAnswers(2));
    QTest::qWait(50);
    EXPECT_EQ(probe.answers, 2);
    // operator[] adds a null entry for a page that was never answered, so a null here means either
    // no answer or an empty one. The wait on the answer count before it tells the two apart.
    ASSERT_TRUE(probe.pages[0] && probe.pages[2]);
    ASSERT_TRUE(probe.pages[2]->Recording);
    EXPECT_FALSE(probe.pages[2]->Recording->IsEmpty());
    EXPECT_EQ(probe.pages[2]->Size(), QSize(816, 1056)); // letter at 96 per inch
    EXPECT_EQ(r.Pending(), 0);

    // A page past the last is answered with nothing.
    r.Request(7);
    ASSERT_TRUE(probe.waitAnswers(3));
    EXPECT_FALSE(probe.pages[7]);
}

TEST_F(PageRendererTest, SaysWhyADocumentCannotBeOpened)
{
    const QStringList pdfs = testsupport::samples(QStringLiteral("pdf"));
    ASSERT_FALSE(pdfs.isEmpty());
    conversion::TPdfLibrary lib;
    // The sample has to be loaded before it can be encrypted and saved. The renderer is later
    // given no password, so the saved copy must fail with the password error.
    ASSERT_EQ(lib.LoadFromFile(pdfs.first(), QString()), 1);
    ASSERT_EQ(lib.Encrypt(QStringLiteral("owner"), QStringLiteral("user"), conversion::pdfStrength256AES,
                          conversion::pdfPermAll),
              1);
    ASSERT_EQ(lib.SaveToFile(path("locked.pdf")), 1);
    testsupport::WriteFile(path("junk.pdf"), QByteArray(4000, 'x'));

    struct Row
    {
        const char *file;
        int error;
    };
    // Each row gets a fresh renderer and probe, so opened[0] belongs to that row's file. Three
    // causes must stay distinct: a locked file, a missing one and one that is no PDF.
    for (const Row &row : {Row{"locked.pdf", conversion::pdfErrPassword}, Row{"missing.pdf", conversion::pdfErrFileNotFound},
                           Row{"junk.pdf", conversion::pdfErrDamaged}}) {
        SCOPED_TRACE(row.file);
        TPageRenderer r;
        TProbe probe(r);
        r.Open(path(row.file), 96);
        ASSERT_TRUE(probe.waitOpened());
        EXPECT_EQ(probe.opened[0].Error, row.error);
        EXPECT_EQ(probe.opened[0].PageCount, 0);
        r.Request(0); // nothing open: nothing asked
        EXPECT_EQ(r.Pending(), 0);
    }
}

TEST_F(PageRendererTest, ADocumentCutShortShowsWhatCanBeRead)
{
    TPageRenderer r;
    TProbe probe(r);
    r.Open(testsupport::WriteCutShortPdf(path("cut.pdf")), 96);
    ASSERT_TRUE(probe.waitOpened());
    // Damaged is separate from Error: the file counts as opened, with 0 as the error, and the flag
    // alone tells that it had to be repaired or read in part.
    EXPECT_EQ(probe.opened[0].Error, 0);
    EXPECT_TRUE(probe.opened[0].Damaged);
    const int count = probe.opened[0].PageCount;
    EXPECT_EQ(count, 6);
    for (int i = 0; i < count; ++i)
        r.Request(i);
    ASSERT_TRUE(probe.waitAnswers(count));
    // All six pages must be answered, but only the first three must have content. The pages behind
    // the cut may come back null.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(probe.pages[i]) << i;
        EXPECT_TRUE(probe.pages[i]->Recording) << i;
    }
}

TEST_F(PageRendererTest, AHugePageIsRecordedAndItsPictureKeptSmall)
{
    TPageRenderer r;
    TProbe probe(r);
    r.Open(writeHugePage(path("huge.pdf"), true), 96);
    ASSERT_TRUE(probe.waitOpened());
    r.Request(0);
    ASSERT_TRUE(probe.waitAnswers(1));
    ASSERT_TRUE(probe.pages[0] && probe.pages[0]->Recording);
    // 200 inches at 96 per inch make 19200 pixels a side. A bitmap of that size with 4 bytes a
    // pixel would take about 1.47 GB, while the recording has to stay under 1 MiB.
    EXPECT_EQ(probe.pages[0]->Size(), QSize(19200, 19200));
    EXPECT_LT(probe.pages[0]->Recording->ByteSize(), 1 << 20);

    // A blank page records nothing and becomes a picture, at most 4096 wide.
    r.Open(writeHugePage(path("blank.pdf"), false), 96);
    // Clearing after Open drops the first document's report and counts on the new one arriving
    // later, from the event loop. A report made inside Open would be lost here and the wait would
    // time out.
    probe.opened.clear();
    ASSERT_TRUE(probe.waitOpened());
    r.Request(0);
    // The answer counter was not reset, so the blank page is answer number 2. It replaces the
    // filled page under key 0.
    ASSERT_TRUE(probe.waitAnswers(2));
    ASSERT_TRUE(probe.pages[0]);
    EXPECT_FALSE(probe.pages[0]->Recording);
    EXPECT_LE(std::max(probe.pages[0]->Image.width(), probe.pages[0]->Image.height()), 4096);
    // The lower bound shows that the picture is scaled to just fit the limit, 19200 down to about
    // 4096, and not made smaller than needed.
    EXPECT_GE(probe.pages[0]->Image.width(), 4000);
}

TEST_F(PageRendererTest, PagesStillRenderAfterTheFileIsDeleted)
{
    const QString file = testsupport::WritePagesPdf(path("gone.pdf"), 5);
    TPageRenderer r;
    TProbe probe(r);
    r.Open(file, 96);
    ASSERT_TRUE(probe.waitOpened());
    // Let every worker open its own copy before the file goes.
    QTest::qWait(100);
    // From here the pages can come only from what the renderer already holds open or has read,
    // since the path no longer leads to a file.
    ASSERT_TRUE(QFile::remove(file));
    for (int i = 0; i < 5; ++i)
        r.Request(i);
    ASSERT_TRUE(probe.waitAnswers(5));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(probe.pages[i]) << i;
}

TEST_F(PageRendererTest, NothingArrivesForADocumentNoLongerShown)
{
    TPageRenderer r;
    TProbe probe(r);
    r.Open(testsupport::WritePagesPdf(path("six.pdf"), 6), 96);
    ASSERT_TRUE(probe.waitOpened());
    for (int i = 0; i < 6; ++i)
        r.Request(i);
    // The second Open comes while six requests may still be queued or running. The resets after it
    // throw away whatever the first document delivered so far, so everything counted later should
    // belong to the second.
    r.Open(testsupport::WritePagesPdf(path("one.pdf"), 1), 96);
    probe.opened.clear();
    probe.pages.clear();
    probe.answers = 0;
    ASSERT_TRUE(probe.waitOpened());
    EXPECT_EQ(probe.opened[0].PageCount, 1);
    r.Request(0);
    ASSERT_TRUE(probe.waitAnswers(1));
    // Leaves late answers of the six-page document time to arrive. One of them would raise the
    // counter above 1 or add a second key to the map.
    QTest::qWait(100);
    EXPECT_EQ(probe.answers, 1);
    EXPECT_EQ(probe.pages.size(), 1u);

    // Pages dropped from the queue before they start are not rendered.
    r.Close();
    EXPECT_EQ(r.Pending(), 0);
}

TEST_F(PageRendererTest, RetainDropsQueuedPagesOutOfView)
{
    // With a single worker at most one page runs at a time, which keeps the others in the queue
    // for Retain to drop.
    TPageRenderer r(1);
    TProbe probe(r);
    r.Open(testsupport::WritePagesPdf(path("ten.pdf"), 10), 96);
    ASSERT_TRUE(probe.waitOpened());
    for (int i = 0; i < 10; ++i)
        r.Request(i);
    r.Retain(8, 9);
    // Whatever the worker has not started yet is dropped but for 8 and 9
    // (how many it started before is up to the scheduler).
    EXPECT_LE(r.Pending(), 3); // 8, 9 and the one running
    // count() is used instead of operator[], because polling with operator[] would itself create
    // the entries being waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.pages.count(8) && probe.pages.count(9); }, 10000));
    // A dropped page can be asked for again.
    r.Request(4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.pages.count(4) > 0; }, 10000));
}

TEST_F(PageRendererTest, DestroyedWhileRenderingItNeitherWaitsNorDelivers)
{
    const QString file = writeHugePage(path("big.pdf"), true);
    // Declared outside the inner block because the callbacks refer to it and it is read after the
    // renderer is gone.
    bool delivered = false;
    {
        TPageRenderer r;
        r.OnPageReady = [&](int, PPageStream) { delivered = true; };
        r.OnOpened = [&](const TPageRendererOpenResult &) { delivered = true; };
        r.Open(file, 96);
        r.Request(0);
    }
    QTest::qWait(50);
    // The wait is static since no renderer exists any more. It gives the workers left behind time
    // to end, and processEvents then runs anything they posted, so a late delivery would be seen
    // before the last check.
    EXPECT_TRUE(TPageRenderer::WaitForRetiredWorkers(20000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(delivered);
}
