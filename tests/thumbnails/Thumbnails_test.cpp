#include "thumbnails/Thumbnails.h"

#include "files/FileFilter.h"

#include "foundation/FileUtils.h"
#include "foundation/SQLiteQuery.h"
#include "thumbnails/ThumbnailCache.h"
#include "thumbnails/ThumbnailLoader.h"
#include "thumbnails/ThumbnailTask.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace files;
using namespace thumbnails;

namespace {

// What the fake loader does is chosen by the file name: "bad" fails, "throw"
// raises, "block" waits for the test (or a cancel), "late" waits for a
// cancel and then still takes half a second (as a killed interpreter is
// reaped and its folder removed), "stuck" waits for the test whatever a
// cancel says, "prov" gives a provisional image first, "real" fails when its
// file is gone. Each load writes and deletes a temporary file.
struct FakeState {
    std::mutex lock;
    std::condition_variable changed;
    QStringList log;
    bool released = false;
    int cancels = 0;
};
FakeState *fake = nullptr;

class FakeLoader : public TxThumbnailLoader {
public:
    using TxThumbnailLoader::TxThumbnailLoader;

    void Load(TThumbnailWorkerControl &) override
    {
        {
            std::lock_guard g(fake->lock);
            fake->log << FFileName;
        }
        fake->changed.notify_all();
        const QString temp = foundation::GetTempFileNameExt(QStringLiteral("jpg"));
        QFile(temp).open(QIODevice::WriteOnly);
        struct Remove {
            QString name;
            ~Remove() { QFile::remove(name); }
        } remove{temp};

        if (FFileName.contains(QLatin1String("throw")))
            throw std::runtime_error("fake failure");
        if (FFileName.contains(QLatin1String("block"))) {
            std::unique_lock g(fake->lock);
            fake->changed.wait(g, [this] { return fake->released || FCancelled; });
        }
        if (FFileName.contains(QLatin1String("late"))) {
            std::unique_lock g(fake->lock);
            fake->changed.wait(g, [this] { return FCancelled; });
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            fake->changed.wait_until(g, until, [] { return false; });
        }
        if (FFileName.contains(QLatin1String("stuck"))) {
            std::unique_lock g(fake->lock);
            fake->changed.wait(g, [] { return fake->released; });
        }
        if (FFileName.contains(QLatin1String("bad")) ||
            (FFileName.contains(QLatin1String("real")) && !QFile::exists(FFileName))) {
            SetError(QStringLiteral("cannot draw ") + QFileInfo(FFileName).fileName());
            return;
        }
        QImage image(12, 16, QImage::Format_RGB32);
        image.fill(0x3366cc);
        const bool provisional = FFileName.contains(QLatin1String("prov")) && Pass() == 0;
        SetResult(image, provisional ? tsLoading : tsLoaded);
    }

    void Cancel() override
    {
        {
            std::lock_guard g(fake->lock);
            FCancelled = true;
            ++fake->cancels;
        }
        fake->changed.notify_all();
    }

private:
    bool FCancelled = false; // under fake->lock
};

class FakeThumb : public TxThumbnail {
public:
    using TxThumbnail::TxThumbnail;
    TxThumbnailLoaderClass LoaderClass() const override
    {
        return [](TxThumbnailTask *Run, const QString &FileName) -> std::unique_ptr<TxThumbnailLoader> {
            return std::make_unique<FakeLoader>(Run, FileName);
        };
    }
};

template <class Pred>
bool waitUntil(Pred pred, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake = &state;
        db.Open(dir.filePath(QStringLiteral("xThumbnails.sqb")));
        baseRuns = ThumbnailTaskManager().Count();
        newEngine();
    }
    // A new engine over the same cache whose batches the test records.
    void newEngine()
    {
        engine = std::make_unique<TxThumbnails>(ThumbnailClassOf<FakeThumb>(), &db);
        engine->OnUpdate = [this](TxThumbnails *, std::shared_ptr<IThumbnailList> list) {
            batches.push_back({});
            for (TxThumbnail *t : *list)
                batches.back() << t->FileName();
        };
    }
    void TearDown() override
    {
        release();
        engine.reset();
        EXPECT_TRUE(waitUntil([this] { return ThumbnailTaskManager().Count() == baseRuns; }));
        fake = nullptr;
    }
    void release()
    {
        {
            std::lock_guard g(state.lock);
            state.released = true;
        }
        state.changed.notify_all();
    }
    bool waitLogged(const QString &name)
    {
        std::unique_lock g(state.lock);
        return state.changed.wait_for(g, std::chrono::seconds(20), [&] { return state.log.contains(name); });
    }
    QStringList log()
    {
        std::lock_guard g(state.lock);
        return state.log;
    }
    void runToEnd()
    {
        engine->ReadImages();
        ASSERT_TRUE(waitUntil([this] { return !engine->Running(); }));
    }
    QStringList names(const QString &prefix, int n)
    {
        QStringList list;
        for (int i = 0; i < n; ++i)
            list << QStringLiteral("/nowhere/%1%2.pdf").arg(prefix).arg(i);
        return list;
    }
    TThumbnailState stateOf(const QString &name) { return engine->Images(engine->Find(name))->State(); }

    FakeState state;
    QTemporaryDir dir;
    TThumbnailDatabase db;
    std::unique_ptr<TxThumbnails> engine;
    std::vector<QStringList> batches;
    int baseRuns = 0;
};

TEST_F(EngineTest, RendersEveryFileOnceThenReadsTheCache)
{
    const QStringList files = names(QStringLiteral("f"), 20);
    engine->Load(files);
    runToEnd();
    EXPECT_EQ(log().size(), 20);
    int delivered = 0;
    for (const auto &b : batches)
        delivered += b.size();
    EXPECT_EQ(delivered, 20);
    for (const QString &f : files) {
        TxThumbnail *t = engine->Images(engine->Find(f));
        EXPECT_EQ(t->State(), tsLoaded) << qPrintable(f);
        EXPECT_GT(t->ID(), 0);
        std::lock_guard g(engine->OwnerLock());
        EXPECT_EQ(t->Image().size(), QSize(12, 16));
    }

    // The same folder in a new engine: every thumbnail comes from the cache.
    engine = std::make_unique<TxThumbnails>(ThumbnailClassOf<FakeThumb>(), &db);
    engine->Load(files);
    runToEnd();
    EXPECT_EQ(log().size(), 20) << "nothing rendered again";
    EXPECT_EQ(stateOf(files[0]), tsWaiting) << "no OnUpdate handler: no thumbnail changed";
}

// Painting takes the images in memory and has the others read and decoded
// in the background; they come to their thumbnails by OnUpdate. A thumbnail
// removed meanwhile gets nothing, past the queue's size the oldest requests
// wait to be asked again, and an engine may go with requests still open.
TEST_F(EngineTest, ImagesAskedAheadComeByOnUpdate)
{
    const int n = int(TxThumbnailPool::kMaxQueued) + 44;
    const QStringList files = names(QStringLiteral("a"), n);
    engine->Load(files);
    runToEnd();
    auto ahead = [this](const QStringList &which) {
        std::lock_guard g(engine->OwnerLock());
        int shown = 0;
        for (const QString &f : which)
            shown += engine->Images(engine->Find(f))->ImageAhead().isNull() ? 0 : 1;
        return shown;
    };
    auto pending = [this] {
        std::lock_guard g(engine->OwnerLock());
        return engine->Pool().Pending();
    };
    const QStringList first = files.mid(0, 20);
    EXPECT_EQ(ahead(first), 0) << "nothing read in the paint";
    EXPECT_EQ(pending(), 20u);
    // The first file leaves the list before its image comes.
    engine->Load(files.mid(1));
    batches.clear();
    ASSERT_TRUE(waitUntil([&] { return pending() == 0; }));
    QStringList came;
    for (const QStringList &b : batches)
        came += b;
    came.sort();
    QStringList expected = first.mid(1);
    expected.sort();
    EXPECT_EQ(came, expected);
    EXPECT_EQ(ahead(first.mid(1)), 19) << "in memory now";
    {
        std::lock_guard g(engine->OwnerLock());
        EXPECT_EQ(engine->Images(engine->Find(first[1]))->ImageRef().size(), QSize(12, 16));
    }

    // More requests than the queue holds: the newest are kept; the others
    // come when they are asked again.
    const QStringList rest = files.mid(20);
    ahead(rest);
    ASSERT_TRUE(waitUntil([&] { return pending() == 0; }));
    EXPECT_EQ(ahead(rest.mid(rest.size() - 10)), 10) << "the last asked came";
    ahead(rest);
    ASSERT_TRUE(waitUntil([&] { return pending() == 0; }));
    EXPECT_EQ(ahead(rest), rest.size());
    {
        std::lock_guard g(engine->OwnerLock());
        engine->Pool().Clear();
        for (const QString &f : rest)
            engine->Pool().Remove(*engine->Images(engine->Find(f)));
    }
    ahead(rest);
    engine.reset();
}

TEST_F(EngineTest, AFailingFileGetsTheErrorStateAndTheRunGoesOn)
{
    QStringList files = names(QStringLiteral("f"), 6);
    files.insert(3, QStringLiteral("/nowhere/bad.pdf"));
    engine->Load(files);
    runToEnd();
    EXPECT_EQ(stateOf(QStringLiteral("/nowhere/bad.pdf")), tsError);
    EXPECT_EQ(engine->Images(engine->Find(QStringLiteral("/nowhere/bad.pdf")))->ID(), 0);
    EXPECT_EQ(log().count(QStringLiteral("/nowhere/bad.pdf")), 1);
    for (const QString &f : names(QStringLiteral("f"), 6))
        EXPECT_EQ(stateOf(f), tsLoaded);
}

// A looping file would take a worker for its whole time limit on every
// showing: a failure is remembered with its reason, at every thumbnail size,
// until the file changes or the cache is emptied.
TEST_F(EngineTest, AFailureIsRememberedWithItsReasonUntilTheFileChanges)
{
    const QString bad = dir.filePath(QStringLiteral("bad.ps"));
    const QString good = dir.filePath(QStringLiteral("good.pdf"));
    for (const QString &f : {bad, good}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    auto showing = [&](int height) {
        engine = std::make_unique<TxThumbnails>(ThumbnailClassOf<FakeThumb>(), &db);
        engine->OnUpdate = [](TxThumbnails *, std::shared_ptr<IThumbnailList>) {};
        engine->Options().Height = height;
        engine->Load(QStringList{bad, good});
        runToEnd();
        EXPECT_EQ(stateOf(bad), tsError);
        EXPECT_EQ(engine->Images(engine->Find(bad))->ErrorReason(), QStringLiteral("cannot draw bad.ps"));
        EXPECT_EQ(stateOf(good), tsLoaded);
        return log().count(bad);
    };
    EXPECT_EQ(showing(128), 1);
    EXPECT_EQ(showing(128), 1) << "not tried again";
    EXPECT_EQ(showing(64), 1) << "nor at another size";

    // Changed (same size, a new time): tried again, then remembered again.
    QFile file(bad);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    file.close();
    EXPECT_EQ(showing(128), 2);
    EXPECT_EQ(showing(128), 2);

    // An empty cache: everything is rendered again.
    engine.reset();
    ClearThumbnailCache(db);
    EXPECT_EQ(showing(128), 3);
    EXPECT_EQ(log().count(good), 3) << "once per height, once more after the cache was emptied";
}

TEST_F(EngineTest, WorkersPerListSize)
{
    struct Case {
        int files;
        int workers;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {7, 2}};
    // The default follows the machine, never below two; the cap is the list.
    EXPECT_EQ(engine->TaskCount(), TxThumbnails::MachineTaskCount());
    EXPECT_GE(engine->TaskCount(), 2);
    engine->SetTaskCount(2);
    for (const Case &c : cases) {
        engine->Load(names(QStringLiteral("w%1_").arg(c.files), c.files));
        engine->ReadImages();
        ASSERT_TRUE(engine->Task());
        EXPECT_EQ(engine->Task()->WorkerCount(), c.workers) << c.files;
        EXPECT_TRUE(waitUntil([this] { return !engine->Running(); })) << c.files;
    }
    EXPECT_TRUE(waitUntil([this] { return ThumbnailTaskManager().Count() == baseRuns; }));
}

TEST_F(EngineTest, TheSameNameTwiceGivesTwoThumbnailsBothRendered)
{
    QStringList files;
    for (const QString &f : names(QStringLiteral("d"), 30))
        files << f << f;
    engine->Load(files);
    ASSERT_EQ(engine->Count(), 60);
    runToEnd();
    for (int i = 0; i < engine->Count(); ++i)
        EXPECT_EQ(engine->Images(i)->State(), i % 2 == 0 ? tsLoaded : tsWaiting)
            << "the second of a pair is never found by name";
    // The second of a pair is rendered too unless the first is already stored.
    QStringList rendered = log();
    rendered.removeDuplicates();
    EXPECT_EQ(rendered.size(), 30);
}

TEST_F(EngineTest, AnExceptionEndsOnlyItsWorker)
{
    QStringList files = names(QStringLiteral("f"), 10);
    files.prepend(QStringLiteral("/nowhere/throw.pdf"));
    engine->Load(files);
    runToEnd();
    EXPECT_EQ(stateOf(QStringLiteral("/nowhere/throw.pdf")), tsWaiting);
    for (const QString &f : names(QStringLiteral("f"), 10))
        EXPECT_EQ(stateOf(f), tsLoaded) << "the other worker took the rest";
}

TEST_F(EngineTest, PrioritiesMoveAPendingThumbnail)
{
    engine->SetTaskCount(1);
    QStringList files = names(QStringLiteral("p"), 9);
    files.prepend(QStringLiteral("/nowhere/block.pdf"));
    engine->Load(files);
    engine->ReadImages();
    ASSERT_TRUE(waitLogged(QStringLiteral("/nowhere/block.pdf")));
    engine->MoveFirst(*engine->Images(9));    // p8
    engine->MoveIndex(*engine->Images(5), 1); // p4 after one other
    engine->MoveFirst(*engine->Images(0));    // already taken: nothing
    release();
    ASSERT_TRUE(waitUntil([this] { return !engine->Running(); }));
    QStringList expected{QStringLiteral("/nowhere/block.pdf")};
    for (int i : {8, 4, 0, 1, 2, 3, 5, 6, 7})
        expected << QStringLiteral("/nowhere/p%1.pdf").arg(i);
    EXPECT_EQ(log(), expected);
}

// A rendered thumbnail goes to the main thread as soon as it is made;
// thumbnails read from the cache come in quick succession and go together.
TEST_F(EngineTest, RenderedThumbnailsGoAtOnceCachedOnesTogether)
{
    const QStringList cached = names(QStringLiteral("c"), 8);
    engine->Load(cached);
    runToEnd();
    // Each case renders files of its own: what one rendered is cached for the next.
    const QStringList rendered = names(QStringLiteral("r"), 3), mixed = names(QStringLiteral("m"), 3);
    const QStringList cases[] = {
        rendered,
        cached,
        cached.mid(0, 4) + mixed.mid(0, 1) + cached.mid(4) + mixed.mid(1),
    };
    for (const QStringList &files : cases) {
        SCOPED_TRACE(files.join(u' ').toStdString());
        newEngine();
        engine->SetTaskCount(1);
        engine->Load(files);
        batches.clear();
        runToEnd();
        QStringList delivered;
        int cachedBatches = 0;
        for (const QStringList &batch : batches) {
            delivered += batch;
            if (cached.contains(batch.value(0)))
                ++cachedBatches;
            // A batch is either cached thumbnails or one rendered thumbnail.
            for (const QString &f : batch)
                EXPECT_TRUE(cached.contains(f) ? cached.contains(batch[0]) : batch.size() == 1) << qPrintable(f);
        }
        EXPECT_EQ(delivered, files);
        const auto cachedFiles =
            std::count_if(files.begin(), files.end(), [&](const QString &f) { return cached.contains(f); });
        // Gathered: one batch per group here, more only when the machine
        // held the worker for a batch interval.
        EXPECT_LT(cachedBatches, std::max<qsizetype>(1, cachedFiles / 2));
    }
}

// The next file may hold the worker up to its time limit (a hostile file):
// what the worker made before is shown meanwhile.
TEST_F(EngineTest, ARenderedThumbnailIsShownWhileTheNextFileRenders)
{
    engine->SetTaskCount(1);
    const QString a = QStringLiteral("/nowhere/a.pdf"), block = QStringLiteral("/nowhere/block.pdf");
    engine->Load(QStringList{a, block});
    engine->ReadImages();
    ASSERT_TRUE(waitLogged(block));
    const bool shown = waitUntil([this] { return !batches.empty(); }, 3000);
    release();
    ASSERT_TRUE(shown) << "the thumbnail waited for the next file";
    EXPECT_EQ(batches[0], QStringList{a});
    EXPECT_EQ(stateOf(a), tsLoaded);
    ASSERT_TRUE(waitUntil([this] { return !engine->Running(); }));
}

// Thumbnails read from the cache are shown at once: a render that follows
// them in the same worker (an interpreter run of seconds) does not hold them
// back until its batch interval has passed.
TEST_F(EngineTest, CachedThumbnailsComeBeforeALongRenderEnds)
{
    const QStringList cached = names(QStringLiteral("c"), 5);
    engine->Load(cached);
    runToEnd();
    batches.clear();

    newEngine();
    engine->SetTaskCount(1);
    engine->Load(QStringList(cached) << QStringLiteral("/nowhere/block.pdf"));
    engine->ReadImages();
    ASSERT_TRUE(waitLogged(QStringLiteral("/nowhere/block.pdf")));
    const bool shown = waitUntil([this] { return !batches.empty(); }, 10000);
    release();
    ASSERT_TRUE(shown) << "the cached thumbnails waited for the render";
    EXPECT_EQ(batches[0], cached);
    for (const QString &f : cached)
        EXPECT_EQ(stateOf(f), tsLoaded) << qPrintable(f);
    ASSERT_TRUE(waitUntil([this] { return !engine->Running(); }));
    EXPECT_EQ(batches.back(), QStringList{QStringLiteral("/nowhere/block.pdf")});
}

TEST_F(EngineTest, AProvisionalImageGetsASecondPassAfterTheList)
{
    engine->SetTaskCount(1);
    engine->Load(QStringList{QStringLiteral("/nowhere/prov.pdf"), QStringLiteral("/nowhere/a.pdf"),
                             QStringLiteral("/nowhere/b.pdf")});
    engine->ReadImages();
    ASSERT_TRUE(waitUntil([this] { return !engine->Running(); }));
    EXPECT_EQ(log(), (QStringList{QStringLiteral("/nowhere/prov.pdf"), QStringLiteral("/nowhere/a.pdf"),
                                  QStringLiteral("/nowhere/b.pdf"), QStringLiteral("/nowhere/prov.pdf")}));
    TxThumbnail *prov = engine->Images(engine->Find(QStringLiteral("/nowhere/prov.pdf")));
    EXPECT_EQ(prov->State(), tsLoaded);
    foundation::TxSQLiteQuery q(*db.DB(), QStringLiteral("select count(*), max(state), max(id) from images128 where fsize=-1 and path='/nowhere/prov.pdf'"));
    q.Open();
    EXPECT_EQ(q.AsInteger(0), 1);
    EXPECT_EQ(q.AsInteger(1), 2);
    EXPECT_EQ(q.AsInt64(2), prov->ID());
}

TEST_F(EngineTest, StopCancelsTheRenderingLoaderAndDropsLaterBatches)
{
    QStringList files = names(QStringLiteral("s"), 4);
    files.prepend(QStringLiteral("/nowhere/block.pdf"));
    engine->SetTaskCount(1);
    engine->Load(files);
    engine->ReadImages();
    ASSERT_TRUE(waitLogged(QStringLiteral("/nowhere/block.pdf")));
    engine->Stop();
    EXPECT_FALSE(engine->Running());
    EXPECT_EQ(state.cancels, 1);
    ASSERT_TRUE(waitUntil([this] { return ThumbnailTaskManager().Count() == baseRuns; }));
    EXPECT_TRUE(batches.empty());
    for (int i = 0; i < engine->Count(); ++i)
        EXPECT_EQ(engine->Images(i)->State(), tsWaiting);
}

TEST_F(EngineTest, StopDoesNotWaitForALoaderThatIgnoresTheCancel)
{
    engine->SetTaskCount(1);
    engine->Load(QStringList{QStringLiteral("/nowhere/stuck.pdf"), QStringLiteral("/nowhere/after.pdf")});
    engine->ReadImages();
    ASSERT_TRUE(waitLogged(QStringLiteral("/nowhere/stuck.pdf")));
    QElapsedTimer t;
    t.start();
    engine->Stop();
    EXPECT_LT(t.elapsed(), 1000); // it returns at once; waiting for the loader would never end
    EXPECT_FALSE(engine->Running());
    // The engine goes while its loader still works; the loader's result
    // then goes nowhere, and the run ends by itself.
    engine.reset();
    release();
    EXPECT_TRUE(waitUntil([this] { return ThumbnailTaskManager().Count() == baseRuns; }));
    EXPECT_FALSE(log().contains(QStringLiteral("/nowhere/after.pdf")));
}

TEST_F(EngineTest, FilesDeletedOrGrownDuringTheRun)
{
    auto make = [&](const QString &name, const QByteArray &content) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return f.fileName();
    };
    const QString block = make(QStringLiteral("block_real.pdf"), "b");
    const QString gone = make(QStringLiteral("gone_real.pdf"), "g");
    const QString grown = make(QStringLiteral("grown_real.pdf"), "12");
    engine->SetTaskCount(1);
    engine->Load(QStringList{block, gone, grown});
    engine->ReadImages();
    ASSERT_TRUE(waitLogged(block));
    QFile::remove(gone);
    {
        QFile f(grown);
        f.open(QIODevice::Append);
        f.write("345");
    }
    release();
    ASSERT_TRUE(waitUntil([this] { return !engine->Running(); }));
    EXPECT_EQ(stateOf(block), tsLoaded);
    EXPECT_EQ(stateOf(gone), tsError);
    EXPECT_EQ(stateOf(grown), tsLoaded);

    foundation::TxSQLiteQuery q(*db.DB(), QStringLiteral("select fsize from images128 where id=%1").arg(engine->Images(2)->ID()));
    q.Open();
    EXPECT_EQ(q.AsInteger(0), 5);
}

TEST_F(EngineTest, ReloadKeepsKnownThumbnailsAndPutsFilesFirst)
{
    engine->Load(QStringList{QStringLiteral("/n/a.pdf"), QStringLiteral("/n/b.pdf"), QStringLiteral("/n/c/"),
                             QStringLiteral("/n/d.pdf")});
    EXPECT_EQ(engine->Files(), (QStringList{QStringLiteral("/n/a.pdf"), QStringLiteral("/n/b.pdf"),
                                            QStringLiteral("/n/d.pdf"), QStringLiteral("/n/c/")}));
    runToEnd();
    EXPECT_TRUE(engine->Images(3)->IsFolder());
    EXPECT_EQ(engine->Images(3)->State(), tsLoaded);
    EXPECT_FALSE(engine->Images(3)->GetImage().isNull());
    const qint64 id = engine->Images(0)->ID();

    engine->Load(QStringList{QStringLiteral("/n/d.pdf"), QStringLiteral("/n/x/"), QStringLiteral("/n/e.pdf"),
                             QStringLiteral("/n/a.pdf"), QStringLiteral("/n/A.pdf")});
    EXPECT_EQ(engine->Files(), (QStringList{QStringLiteral("/n/a.pdf"), QStringLiteral("/n/d.pdf"),
                                            QStringLiteral("/n/e.pdf"), QStringLiteral("/n/A.pdf"),
                                            QStringLiteral("/n/x/")}));
    EXPECT_EQ(engine->Images(0)->State(), tsLoaded);
    EXPECT_EQ(engine->Images(0)->ID(), id);
    EXPECT_EQ(engine->Images(3)->State(), tsWaiting) << "a name differing by case is another file";
    EXPECT_EQ(engine->Find(QStringLiteral("/n/b.pdf")), -1);
}

TEST_F(EngineTest, LoadingAFolderTakesItsAcceptedFilesOnly)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const char *name : {"b.pdf", "a.PCL", "notes.txt", "sub/c.pdf"}) {
        const QString path = folder.filePath(QString::fromLatin1(name));
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    engine->Load(QStringList{QStringLiteral("/n/old.pdf")});
    const TFileFilter filter(QStringLiteral("pdf;pcl"));
    const QString root = folder.path() + QLatin1Char('/');
    const QStringList expected{root + QStringLiteral("a.PCL"), root + QStringLiteral("b.pdf")};

    engine->Load(folder.path(), &filter);
    QStringList files = engine->Files();
    files.sort();
    EXPECT_EQ(files, expected) << "no folder, no other file, nothing kept from before";

    engine->Load(PathToPIDL(folder.path()), &filter);
    files = engine->Files();
    files.sort();
    EXPECT_EQ(files, expected);
    EXPECT_GE(engine->Find(root + QStringLiteral("b.pdf")), 0);
    runToEnd();
}

TEST_F(EngineTest, EngineGoneBeforeItsRunEnds)
{
    engine->SetTaskCount(2);
    QStringList files = names(QStringLiteral("g"), 50);
    files.prepend(QStringLiteral("/nowhere/block.pdf"));
    engine->Load(files);
    engine->ReadImages();
    ASSERT_TRUE(waitLogged(QStringLiteral("/nowhere/block.pdf")));
    engine.reset(); // stops the run; batches on their way go nowhere
    EXPECT_TRUE(waitUntil([this] { return ThumbnailTaskManager().Count() == baseRuns; }));
}

TEST_F(EngineTest, StopAfterTheFirstBatchAndStartAgain50Times)
{
    const int threadsBefore = threadCount();
    const QString temp = foundation::GetTempFolder();
    const int tempBefore = QDir(temp).entryList(QDir::Files).size();
    for (int round = 0; round < 50; ++round) {
        engine->Load(names(QStringLiteral("r%1_").arg(round % 2), 5000));
        batches.clear();
        engine->ReadImages();
        ASSERT_TRUE(waitUntil([this] { return !batches.empty() || !engine->Running(); })) << round;
        engine->Stop();
    }
    ASSERT_TRUE(waitUntil([this] { return ThumbnailTaskManager().Count() == baseRuns; }));
    EXPECT_EQ(threadCount(), threadsBefore) << "no thread left behind";
    EXPECT_EQ(QDir(temp).entryList(QDir::Files).size(), tempBefore) << "no temporary file left behind";
}

// A stop that comes just as a worker takes its next file (it was checked
// before, the render not yet registered for a cancel) still stops that
// file's render: a hostile file would otherwise hold the worker, and keep it
// past a quit, up to its time limit.
TEST_F(EngineTest, AStopJustAsAWorkerTakesItsNextFileStopsThatRender)
{
    engine->SetTaskCount(1);
    for (int round = 0; round < 30; ++round) {
        const QString first = QStringLiteral("/nowhere/t%1.pdf").arg(round);
        engine->Load(QStringList{first, QStringLiteral("/nowhere/block%1.pdf").arg(round)});
        batches.clear();
        engine->ReadImages();
        // The first thumbnail comes as soon as it is drawn: the worker is
        // then on its way to the next file.
        ASSERT_TRUE(waitUntil([this] { return !batches.empty(); })) << round;
        engine->Stop();
        ASSERT_TRUE(waitUntil([this] { return ThumbnailTaskManager().Count() == baseRuns; }, 5000))
            << "round " << round << ": the render of the next file went on";
    }
}

// Every loader is cancelled, and shutdown waits (within a bound) for the
// workers to end: at once after the cancel, or a moment later (a killed
// interpreter is reaped), so that no worker is left running while the
// program frees what it uses.
TEST(ThumbnailShutdown, EndsTheTasksOfEveryRun)
{
    const QStringList cases[] = {
        {QStringLiteral("/nowhere/block.pdf"), QStringLiteral("/nowhere/block2.pdf")},
        {QStringLiteral("/nowhere/late1.pdf"), QStringLiteral("/nowhere/late2.pdf"),
         QStringLiteral("/nowhere/late3.pdf")},
    };
    for (const QStringList &files : cases) {
        SCOPED_TRACE(files.join(u' ').toStdString());
        FakeState state;
        fake = &state;
        QTemporaryDir dir;
        TThumbnailDatabase db;
        db.Open(dir.filePath(QStringLiteral("xThumbnails.sqb")));
        const int threadsBefore = threadCount();
        {
            TxThumbnails engine(ThumbnailClassOf<FakeThumb>(), &db);
            engine.SetTaskCount(int(files.size()));
            engine.Load(files);
            engine.ReadImages();
            std::unique_lock g(state.lock);
            ASSERT_TRUE(state.changed.wait_for(g, std::chrono::seconds(20),
                                               [&] { return state.log.size() == files.size(); }));
            g.unlock();
            EXPECT_TRUE(ThumbnailTaskManager().Shutdown());
            EXPECT_EQ(ThumbnailTaskManager().Count(), 0);
            EXPECT_EQ(state.cancels, files.size());
            EXPECT_EQ(threadCount(), threadsBefore) << "every worker joined";
        }
        fake = nullptr;
    }
}

// A worker that no cancel reaches (a read from a file system that does not
// answer) cannot be waited for: shutdown gives up on it within its bound and
// cuts it off, so that what it does when it wakes reaches nothing the
// program freed meanwhile.
TEST(ThumbnailShutdown, AWorkerThatNoCancelReachesIsCutOffAndLeftToEnd)
{
    FakeState state;
    fake = &state;
    const int threadsBefore = threadCount();
    {
        QTemporaryDir dir;
        auto db = std::make_unique<TThumbnailDatabase>();
        db->Open(dir.filePath(QStringLiteral("xThumbnails.sqb")));
        auto engine = std::make_unique<TxThumbnails>(ThumbnailClassOf<FakeThumb>(), db.get());
        engine->Load(QStringList{QStringLiteral("/nowhere/stuck.pdf")});
        engine->ReadImages();
        {
            std::unique_lock g(state.lock);
            ASSERT_TRUE(state.changed.wait_for(g, std::chrono::seconds(20), [&] { return !state.log.isEmpty(); }));
        }
        // The worker left behind is said on purpose.
        QLoggingCategory::setFilterRules(QStringLiteral("default.warning=false"));
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(ThumbnailTaskManager().Shutdown());
        EXPECT_LT(t.elapsed(), 10000) << "a bounded wait";
        QLoggingCategory::setFilterRules(QString());
        EXPECT_EQ(ThumbnailTaskManager().Count(), 0);
        // What the program frees next, in its order; then the worker wakes
        // and stores its picture.
        engine.reset();
        db.reset();
        {
            std::lock_guard g(state.lock);
            state.released = true;
        }
        state.changed.notify_all();
        EXPECT_TRUE(waitUntil([&] { return threadCount() == threadsBefore; })) << "it ended by itself";
    }
    fake = nullptr;
}

class ShutdownAtEnd : public ::testing::Environment {
public:
    void TearDown() override { ThumbnailTaskManager().Shutdown(); }
};
const auto *shutdownAtEnd = ::testing::AddGlobalTestEnvironment(new ShutdownAtEnd);

} // namespace
