/*
 * Checks TCheckedThumbnails twice over: by itself, where no overlay may ever appear, and through
 * TProducer, whose background task stores overlays and reports them in batches. The tests run the
 * event loop before they judge what arrived, since batches reach OnBitmapReady through it.
 */
#include "support/TestSupport.h"
#include "thumbnails/CheckedThumbnails.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include <thread>

using namespace thumbnails;

using testsupport::WaitUntil;

namespace {

// A producer, as a product that wants overlays would write one: it draws
// the queued items, reports them, and with Linger waits to be stopped.
class TProducer : public TCheckedThumbnails {
public:
    // The running task reads this, so a test sets it before Produce.
    bool linger = false;
    void Produce(std::vector<int> items)
    {
        // The queue is filled before the task starts. The task draws from its own copy of the
        // items and takes nothing off the queue.
        for (int i : items)
            EnsureQueue().Push(i);
        RunTask([this, items](TTaskControl &task) {
            for (int i : items) {
                QImage overlay(ThumbnailSize(), ThumbnailSize(), QImage::Format_ARGB32);
                overlay.fill(Qt::green);
                Store(i, overlay);
            }
            task.Ready(items);
            while (linger && !task.Terminated())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (linger)
                task.Ready({999}); // after the stop: must not arrive
        });
    }
};

} // namespace

TEST(CheckedThumbnails, NoOverlayIsEverMadeWhateverIsCheckedOrUnchecked)
{
    TCheckedThumbnails checked;
    checked.SetThumbnailSize(64);
    int ready = 0;
    checked.OnBitmapReady = [&](TCheckedThumbnails *, const std::vector<int> &) { ++ready; };
    for (int round = 0; round < 3; ++round)
        for (int item = 0; item < 10; ++item) {
            // Each item changes state every round: item 0 is checked, unchecked and checked again.
            checked.Update(item, (item + round) % 2 == 0);
            checked.Add(item, QImage(8, 8, QImage::Format_RGB32));
        }
    // Gives a batch that was wrongly sent the chance to arrive before ready is compared with 0.
    QCoreApplication::processEvents();
    for (int item = 0; item < 10; ++item)
        EXPECT_TRUE(checked.Get(item).isNull());
    EXPECT_EQ(checked.Count(), 0);
    EXPECT_FALSE(checked.Running());
    EXPECT_EQ(checked.Queue(), nullptr);
    EXPECT_EQ(ready, 0);
    checked.Delete(3); // no queue: nothing happens
    EXPECT_EQ(checked.CheckMark().size(), QSize(32, 32));
}

TEST(CheckedThumbnails, AProducersBatchesArriveAndItsEndDropsTheQueue)
{
    TProducer p;
    p.SetThumbnailSize(48);
    std::vector<int> got;
    p.OnBitmapReady = [&](TCheckedThumbnails *sender, const std::vector<int> &items) {
        EXPECT_EQ(sender, &p);
        got = items;
    };
    p.Produce({2, 5});
    ASSERT_TRUE(WaitUntil([&] { return !p.Running(); }));
    EXPECT_EQ(got, std::vector<int>({2, 5}));
    EXPECT_EQ(p.Get(5).size(), QSize(48, 48));
    EXPECT_EQ(p.Queue(), nullptr);

    // Unchecking drops an overlay; checking again makes none here.
    p.Update(5, false);
    EXPECT_TRUE(p.Get(5).isNull());
    // The task stored an overlay for item 2 and nothing unchecked it since, so the null image
    // shows that checking drops an old overlay too.
    p.Update(2, true);
    EXPECT_TRUE(p.Get(2).isNull());
}

TEST(CheckedThumbnails, ANewSizeStopsTheTaskAndDropsEveryOverlay)
{
    TProducer p;
    p.SetThumbnailSize(48);
    // Keeps the task alive, so that the new size meets one still running.
    p.linger = true;
    std::vector<int> got;
    p.OnBitmapReady = [&](TCheckedThumbnails *, const std::vector<int> &items) {
        // Batches are gathered, not replaced, so a stray 999 could not be hidden by another batch.
        got.insert(got.end(), items.begin(), items.end());
    };
    p.Produce({1, 7});
    ASSERT_TRUE(WaitUntil([&] { return p.Count() == 2; }));
    p.Delete(7);
    ASSERT_NE(p.Queue(), nullptr);
    // Two items were queued and Delete took out one.
    EXPECT_EQ(p.Queue()->Count(), 1);

    p.SetThumbnailSize(96);
    // No event loop runs between the new size and these checks: the stop must be complete when
    // SetThumbnailSize returns.
    EXPECT_FALSE(p.Running());
    EXPECT_EQ(p.Count(), 0);
    EXPECT_EQ(p.Queue(), nullptr);
    EXPECT_EQ(p.ThumbnailSize(), 96);
    // Without this a late batch would still be waiting, and the search for 999 would prove
    // nothing.
    QCoreApplication::processEvents();
    EXPECT_TRUE(std::find(got.begin(), got.end(), 999) == got.end()) << "a stopped task's batches are dropped";
}
