#include "forms/ThumbnailFrame.h"

#include "thumbnails/ThumbnailLoader.h"
#include "thumbnails/ThumbnailTask.h"
#include "thumbnails/Thumbnails.h"
#include "interpreters/InterpreterPackages.h"
#include "foundation/Geometry.h"
#include "thumbnails/PrintFileThumbnailLoader.h"
#include "widgets/VisualStyle.h"
#include "support/FakeThumbnail.h"
#include "support/TestProjectData.h"
#include "support/Shots.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace thumbnails;
using namespace forms;

using testsupport::WaitUntil;

namespace {

// The loader's whole behaviour comes from the name: "bad" fails, "block"
// waits for the test; the rest is a 30 x 40 blue picture.
struct TFake {
    // Guards both the log and the released flag, which workers and the test thread use at the same
    // time.
    std::mutex lock;
    // Signalled for a new log entry as well as for the release, so a waiter has to check its own
    // condition again.
    std::condition_variable changed;
    QStringList log;
    // Stays true once set: files named "block" that are taken later no longer wait.
    bool released = false;
};
// Loaders are created by the code being tested and cannot be handed the state, so they find it
// here. It must be set while a worker can still run.
TFake *fake = nullptr;

class TFakeLoader : public TxThumbnailLoader {
public:
    using TxThumbnailLoader::TxThumbnailLoader;
    // Called on a worker thread. The name is logged before any waiting, so a test can tell that a
    // worker has taken a file although the file is still held. Waiting gives up the mutex, which
    // lets other workers log and the test read meanwhile.
    void Load(TThumbnailWorkerControl &) override
    {
        {
            std::unique_lock g(fake->lock);
            fake->log << FFileName;
            fake->changed.notify_all();
            if (FFileName.contains(QLatin1String("block")))
                fake->changed.wait(g, [] { return fake->released; });
        }
        if (FFileName.contains(QLatin1String("bad"))) {
            SetState(tsError);
            return;
        }
        QImage image(30, 40, QImage::Format_RGB32);
        image.fill(QColor(0x33, 0x66, 0xcc));
        SetResult(image, tsLoaded);
    }
};

using TFakeThumb = testsupport::TFakeThumbnail<TFakeLoader>;

class ThumbnailFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake = &state;
        make(8.5 / 11);
    }
    // The release comes first, because a worker waiting on a "block" file could not finish
    // otherwise. The shared pointer is cleared last, after the frame and the data are gone.
    void TearDown() override
    {
        release();
        frame.reset();
        data.reset();
        foundation::SetScaleDPIOverride(0);
        fake = nullptr;
    }
    // May be called again within a test to change the ratio. The old frame goes before the old
    // data, and the new data is there before the new frame asks for its thumbnail class.
    void make(double ratio)
    {
        frame.reset();
        data.reset();
        data = forms::TProjectData::Create<testsupport::TTestProjectData>(
            testsupport::TTestProjectData::Attributes{{ThumbnailClassOf<TFakeThumb>(), ratio}});
        frame = std::make_unique<TThumbnailFrame>();
        frame->resize(400, 80);
        frame->show();
    }
    // The flag changes under the mutex so that a worker about to wait cannot miss it. All workers
    // are woken because several may be held.
    void release()
    {
        {
            std::lock_guard g(state.lock);
            state.released = true;
        }
        state.changed.notify_all();
    }
    // Returns a copy taken under the lock, since workers may be appending at the same moment.
    QStringList log()
    {
        std::lock_guard g(state.lock);
        return state.log;
    }
    static QStringList names(const QString &prefix, int n)
    {
        QStringList list;
        for (int i = 0; i < n; ++i)
            list << QStringLiteral("/nowhere/%1%2.pdf").arg(prefix).arg(i);
        return list;
    }
    bool runEnds()
    {
        return WaitUntil([this] { return !frame->Thumbnails()->Running(); });
    }
    // Has the cell painted anew and returns it alone, so pixel positions count from the cell's own
    // corner. Painting can also be what requests the picture.
    QImage cell(int item)
    {
        const QRect r = frame->View()->visualRect(frame->View()->model()->index(item, 0));
        return frame->View()->viewport()->grab(r).toImage();
    }

    TFake state;
    std::unique_ptr<testsupport::TTestProjectData> data;
    std::unique_ptr<TThumbnailFrame> frame;
};

} // namespace

TEST_F(ThumbnailFrameTest, OpenShowsTheFilesButNotTheFoldersInABoxOfTheProductRatio)
{
    frame->Open({"/nowhere/a.pdf", "/nowhere/sub/", "/nowhere/b.pcl"}, 64);
    ASSERT_EQ(frame->Count(), 2);
    EXPECT_EQ(frame->FileOf(0), "/nowhere/a.pdf");
    EXPECT_EQ(frame->FileOf(1), "/nowhere/b.pcl");
    // 64 * 8.5 / 11 is 49.45, which is rounded to a width of 49.
    EXPECT_EQ(frame->ThumbnailSize(), QSize(49, 64));
    EXPECT_EQ(frame->Thumbnails()->Options().Width, 49);
    EXPECT_EQ(frame->Thumbnails()->Options().Height, 64);
    EXPECT_TRUE(runEnds());

    // The size is taken as given at any screen density, and halves round
    // to even.
    foundation::SetScaleDPIOverride(120);
    make(0.75);
    struct Case {
        int size;
        QSize box;
    };
    // At a ratio of 0.75 the widths come to 48, 1.5, 4.5 and 7.5. The halves go to the even
    // neighbour: 2, 4 and 8.
    for (const Case &c : {Case{64, {48, 64}}, Case{2, {2, 2}}, Case{6, {4, 6}}, Case{10, {8, 10}}}) {
        frame->Open({"/nowhere/a.pdf"}, c.size);
        EXPECT_EQ(frame->ThumbnailSize(), c.box) << c.size;
    }
}

TEST_F(ThumbnailFrameTest, ACellDrawsItsThumbnailCentredInAGreyFrameOrTheFrameAlone)
{
    // One worker holds the first file; the other renders the rest and
    // hands them over at the end of the queue.
    frame->Open({"/nowhere/block.pdf", "/nowhere/good.pdf", "/nowhere/bad.pdf"}, 64);
    // Three entries mean that each file has been taken, not that it is done: the first is still
    // held in its loader.
    ASSERT_TRUE(WaitUntil([this] { return log().size() == 3; }));
    ASSERT_TRUE(WaitUntil([this] {
        // The states are changed while workers are running, so they are read under the owner's
        // lock.
        std::lock_guard g(frame->Thumbnails()->OwnerLock());
        return frame->Thumbnails()->Images(2)->State() == tsError &&
               frame->Thumbnails()->Images(1)->State() == tsLoaded;
    }));
    QCoreApplication::processEvents();
    const QSize box = frame->ThumbnailSize();
    const QColor grey(0x80, 0x80, 0x80), blue(0x33, 0x66, 0xcc), ground(0x61, 0x61, 0x60);

    // Drawing asks for the picture, which is read from the cache in the
    // background; the cell is drawn again once it is in.
    cell(1);
    ASSERT_TRUE(WaitUntil([this] {
        std::lock_guard g(frame->Thumbnails()->OwnerLock());
        return frame->Thumbnails()->Pool().Pending() == 0;
    }));
    // The picture, 30 x 40, centred in the 49 x 64 box and framed itself.
    const QImage good = cell(1);
    const QPoint c(good.width() / 2, good.height() / 2);
    EXPECT_EQ(good.pixelColor(c), blue);
    // First the box within the cell, then the picture within the box: (49 - 30) / 2 gives 9 pixels
    // from the left, and (64 - 40) / 2 gives 12 from the top.
    const int left = (good.width() - box.width()) / 2 + (box.width() - 30) / 2;
    const int top = (good.height() - box.height()) / 2 + (box.height() - 40) / 2;
    EXPECT_EQ(good.pixelColor(left, c.y()), grey) << "the frame lies on the picture's edge";
    // Two pixels outside the picture there is only background, although this point is still inside
    // the box.
    EXPECT_EQ(good.pixelColor(left - 2, c.y()), ground);
    // The picture is 40 pixels high, so its last row is at offset 39.
    EXPECT_EQ(good.pixelColor(c.x(), top + 39), grey);

    // A failed one and one still loading: the grey frame around the box.
    for (int item : {0, 2}) {
        const QImage empty = cell(item);
        const int boxLeft = (empty.width() - box.width()) / 2;
        EXPECT_EQ(empty.pixelColor(empty.width() / 2, empty.height() / 2), ground) << item;
        EXPECT_EQ(empty.pixelColor(boxLeft, empty.height() / 2), grey) << item;
    }

    // With CanSelect the focused cell is framed in yellow, two pixels wide.
    frame->SetCanSelect(true);
    // Item 2 is the failed one, so the yellow is found at the edge of the box and not of a
    // picture.
    frame->View()->setCurrentIndex(frame->View()->model()->index(2, 0));
    QCoreApplication::processEvents();
    const QImage focused = cell(2);
    const int boxLeft = (focused.width() - box.width()) / 2;
    EXPECT_EQ(focused.pixelColor(boxLeft, focused.height() / 2), QColor(Qt::yellow));
    EXPECT_EQ(focused.pixelColor(boxLeft + 1, focused.height() / 2), QColor(Qt::yellow));
    release();
    EXPECT_TRUE(runEnds());
}

TEST_F(ThumbnailFrameTest, TheVisibleCellsAreRenderedFirstAfterLocate)
{
    // One worker, so that the order files are logged in is the order they
    // are taken in (two workers log in turn, and a busy machine can hold
    // one back for several files of the other).
    QStringList files = names("block", 1);
    files << names("f", 80);
    // Has to be set before Open, which starts the run.
    frame->Thumbnails()->SetTaskCount(1);
    frame->Open(files, 64);
    ASSERT_TRUE(WaitUntil([this] { return log().contains(QStringLiteral("/nowhere/block0.pdf")); }))
        << "the worker holds the blocking file: " << log().join(u' ').toStdString();
    // Entries logged up to here came before the locate and are skipped in the final comparison.
    const int held = int(log().size());
    // The strip lays itself out late under load: a locate before that
    // scrolls and sets the priorities for cells that then move.
    WaitUntil([] { return false; }, 200);

    // The capitals show that the file is found without regard to case. One blocking file comes
    // before f0, so f60 sits in row 61.
    frame->Locate("/NOWHERE/F60.PDF");
    EXPECT_EQ(frame->View()->currentIndex().row(), 61);
    const std::vector<int> visible = frame->VisibleItems();
    ASSERT_FALSE(visible.empty());
    EXPECT_TRUE(std::find(visible.begin(), visible.end(), 61) != visible.end());
    QStringList expected;
    for (std::size_t i = 0; i < visible.size(); ++i) {
        // The visible rows must follow one another without gaps, since the expected order is built
        // from them left to right.
        if (i > 0)
            EXPECT_EQ(visible[i], visible[i - 1] + 1);
        expected << frame->FileOf(visible[i]);
    }

    release();
    ASSERT_TRUE(runEnds());
    // The entries right after the held file must be exactly the visible ones, in that order, ahead
    // of the files before and behind them in the list.
    EXPECT_EQ(log().mid(held, int(visible.size())), expected);
}

TEST_F(ThumbnailFrameTest, AutoscrollMovesTheStripWhileThePointerRestsNearAnEdge)
{
    frame->SetAutoscroll(true);
    frame->Open(names("f", 60), 64);
    ASSERT_TRUE(runEnds());
    QScrollBar *bar = frame->View()->horizontalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    // Starts at the far right so that there is room to scroll towards the left edge.
    bar->setValue(bar->maximum());
    const int start = bar->value();
    QWidget *viewport = frame->View()->viewport();
    const QPoint nearLeft(5, viewport->height() / 2);
    QCursor::setPos(viewport->mapToGlobal(nearLeft));
    QMouseEvent move(QEvent::MouseMove, nearLeft, viewport->mapToGlobal(nearLeft), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    // Sent by hand so that the strip learns of the move at once and does not depend on the
    // platform to report the moved cursor.
    QApplication::sendEvent(viewport, &move);
    EXPECT_EQ(bar->value(), start) << "not before the first half second";
    ASSERT_TRUE(WaitUntil([&] { return bar->value() < start; }, 10000));
    const int first = bar->value();
    // The first step is checked exactly: a fixed number of the scroll bar's single steps.
    EXPECT_EQ(first, start - TThumbnailFrame::kAutoscrollLines * bar->singleStep());
    ASSERT_TRUE(WaitUntil([&] { return bar->value() < first; }, 10000)) << "and again every 150 ms";

    // Away from the edges it stops.
    QCursor::setPos(viewport->mapToGlobal(QPoint(viewport->width() / 2, viewport->height() / 2)));
    // Lets a step that was already due pass before the resting position is taken; after that the
    // bar must not move for two more intervals.
    QTest::qWait(TThumbnailFrame::kAutoscrollRepeatMs * 2);
    const int stopped = bar->value();
    QTest::qWait(TThumbnailFrame::kAutoscrollRepeatMs * 2);
    EXPECT_EQ(bar->value(), stopped);
}

TEST_F(ThumbnailFrameTest, ClosingWhileRenderingStopsTheRun)
{
    // Taken as the baseline before the run starts, so the end is recognised by the count coming
    // back to this value and not by zero.
    const int runs = ThumbnailTaskManager().Count();
    frame->Open(names("block", 4), 64);
    // Workers are busy on blocking files (as many as there are workers).
    ASSERT_TRUE(WaitUntil([this] { return log().size() >= 2; }));
    release();
    // Closes the frame without waiting for the run to end. The task may take a moment to leave the
    // manager, hence the wait for the count below.
    frame.reset();
    EXPECT_TRUE(WaitUntil([&] { return ThumbnailTaskManager().Count() == runs; }));
}

TEST(ThumbnailFrameShots, TheSampleFilesInTheCarbonStyle)
{
    const QString out = testsupport::ShotsFolder();
    if (out.isEmpty())
        GTEST_SKIP() << "TOLVRETH_SHOTS is not set";
    interpreters::BoxedApp::SetProgramFolder(QFileInfo(testsupport::binDir()).absolutePath());
    auto data = forms::TProjectData::Create<testsupport::TTestProjectData>(
        testsupport::TTestProjectData::Attributes{thumbnails::PCLThumbnailAttribute()});
    QStringList files;
    // Takes up to three samples of each kind, so at most 15 files are shown.
    for (const char *kind : {"pdf", "pcl", "ps", "eps", "pxl"})
        files << testsupport::samples(QLatin1String(kind)).mid(0, 3);
    for (const auto &[width, height, name] :
         {std::tuple{560, 84, "thumbnail-strip.png"}, std::tuple{400, 260, "thumbnail-strip-grid.png"}}) {
        TThumbnailFrame strip;
        strip.resize(width, height);
        strip.show();
        strip.Open(files, 64);
        ASSERT_TRUE(WaitUntil([&] { return !strip.Thumbnails()->Running(); }, 120000));
        QCoreApplication::processEvents();
        EXPECT_TRUE(strip.grab().save(out + "/" + name));
    }
}
