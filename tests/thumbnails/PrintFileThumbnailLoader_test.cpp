/*
 * Renders real print files to thumbnails and checks the resulting states, picture sizes and error
 * texts, and that no temporary file or child process stays behind. Some tests drive a TxThumbnails
 * engine over a database in a temporary folder: Load, ReadImages, then a wait that lets results
 * reach the thumbnails. Others call Load on a single TPCLThumbnailLoader, without an engine or a
 * database. The interpreters' program folder is shared by the whole process, so each test that
 * changes it sets it again on its last line.
 */
#include "thumbnails/PrintFileThumbnailLoader.h"

#include "conversion/PDFConvertImageGhost.h"
#include "foundation/FileUtils.h"
#include "interpreters/InterpreterPackages.h"
#include "pdf/PdfLibrary.h"
#include "support/TestSupport.h"
#include "thumbnails/ThumbnailTask.h"
#include "thumbnails/Thumbnails.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

using namespace thumbnails;
using thumbnails::FitThumbnailToBox;

namespace {

TEST(FitThumbnailToBox, ShrinksOnlyWhatDoesNotFit)
{
    // Both sides shrink by one factor and fractions are dropped: 100x130 is scaled by 128/130, so
    // 98.46 becomes 98, and 300x100 by 128/300, so 42.67 becomes 42. An image that fits, even
    // exactly, keeps its size.
    struct Case {
        QSize image, expected;
    } cases[] = {
        {{100, 130}, {98, 128}},
        {{100, 120}, {100, 120}},
        {{300, 100}, {128, 42}},
        {{128, 128}, {128, 128}},
    };
    for (const Case &c : cases) {
        QImage image(c.image, QImage::Format_RGB32);
        image.fill(Qt::white);
        EXPECT_EQ(FitThumbnailToBox(image, 128, 128).size(), c.expected) << c.image.width() << "x" << c.image.height();
    }
}

TEST(PrintFileThumbnails, PrintFilesRenderedUnreadableFailNoTempFileLeft)
{
    interpreters::BoxedApp::SetProgramFolder(QFileInfo(testsupport::binDir()).absolutePath());
    QStringList pdfs = testsupport::samples(QStringLiteral("pdf"));
    // Every other kind goes through the interpreters.
    for (const char *kind : {"pcl", "pxl", "ps", "eps", "prn", "xps", "oxps"})
        pdfs << testsupport::samples(QLatin1String(kind)).value(0);
    ASSERT_FALSE(pdfs.isEmpty());
    QTemporaryDir dir;
    // Upper-case extension is a PDF too; a damaged PDF and a non-PDF fail.
    const QString upper = dir.filePath(QStringLiteral("UPPER.PDF"));
    ASSERT_TRUE(QFile::copy(pdfs.first(), upper));
    const QString damaged = dir.filePath(QStringLiteral("damaged.pdf"));
    {
        // The block ends the life of f, which flushes and closes the file before the engine reads
        // it.
        QFile f(damaged);
        f.open(QIODevice::WriteOnly);
        f.write("%PDF-1.4\nnot really\n");
    }
    const QString other = dir.filePath(QStringLiteral("page.pcl"));
    // Opening for writing creates a file of no bytes, and the temporary QFile closes it at once.
    // The word "empty" in the error reason is checked for this file below.
    QFile(other).open(QIODevice::WriteOnly);
    // A print file of plain text opens in the file view, so it has a picture too.
    const QString text = dir.filePath(QStringLiteral("report.prn"));
    {
        QFile f(text);
        f.open(QIODevice::WriteOnly);
        for (int i = 0; i < 40; ++i)
            f.write("Line " + QByteArray::number(i) + " of a plain printed report\r\n");
    }

    const QString temp = foundation::GetTempFolder();
    // Counted before the first render, as the base for the check at the end. QDir::Files leaves
    // folders out, so the test's own temporary folder cannot change the number.
    const int tempBefore = int(QDir(temp).entryList(QDir::Files).size());

    TThumbnailDatabase db;
    db.Open(dir.filePath(QStringLiteral("xThumbnails.sqb")));
    TxThumbnails engine(thumbnails::PCLThumbnailAttribute().ThumbnailClass, &db);
    // The handler does nothing but must be set: an engine without OnUpdate leaves its thumbnails
    // in tsWaiting, and the state checks below would fail.
    engine.OnUpdate = [](TxThumbnails *, std::shared_ptr<IThumbnailList>) {};
    QStringList files = pdfs;
    files << upper << damaged << other << text;
    engine.Load(files);
    engine.ReadImages();
    // Results come to this thread through the event loop, so the wait has to process events. The
    // deadline turns a render that never ends into a failed test.
    QDeadlineTimer deadline(60000);
    while (engine.Running() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_FALSE(engine.Running());

    for (int i = 0; i < engine.Count(); ++i) {
        TxThumbnail *t = engine.Images(i);
        const bool good = t->FileName() != damaged && t->FileName() != other;
        EXPECT_EQ(t->State(), good ? tsLoaded : tsError) << qPrintable(t->FileName());
        // A failure says why (the cell's tooltip).
        if (t->FileName() == other)
            EXPECT_TRUE(t->ErrorReason().contains(QLatin1String("empty"))) << t->ErrorReason().toStdString();
        if (t->FileName() == damaged)
            EXPECT_FALSE(t->ErrorReason().isEmpty());
        if (good) {
            std::lock_guard g(engine.OwnerLock());
            const QImage image = t->GetImage();
            EXPECT_FALSE(image.isNull());
            // Only upper limits are checked, because a page keeps its proportions and a small one
            // is not enlarged.
            EXPECT_LE(image.width(), 128);
            EXPECT_LE(image.height(), 128);
        }
    }
    EXPECT_EQ(int(QDir(temp).entryList(QDir::Files).size()), tempBefore);
    interpreters::BoxedApp::SetProgramFolder(testsupport::ProgramFolder());
}

// A PDF that gives no picture says why in a sentence the user can act on
// (the cell's tooltip), whatever went wrong.
TEST(PrintFileThumbnails, APdfWithoutAPictureSaysWhyInASentence)
{
    interpreters::BoxedApp::SetProgramFolder(QFileInfo(testsupport::binDir()).absolutePath());
    QTemporaryDir dir;
    const QString locked = dir.filePath(QStringLiteral("locked.pdf"));
    {
        pdf::TPdfLibrary lib;
        // These library calls return 1 for success. Encrypt comes between loading and saving, so
        // plain.pdf stays readable and only the saved copy needs a password, which the loader
        // below is not given.
        ASSERT_EQ(lib.LoadFromFile(testsupport::WritePagesPdf(dir.filePath(QStringLiteral("plain.pdf")), 1), QString()), 1);
        ASSERT_EQ(lib.Encrypt(QStringLiteral("o"), QStringLiteral("u"), pdf::pdfStrength128AES, pdf::pdfPermAll), 1);
        ASSERT_EQ(lib.SaveToFile(locked), 1);
    }
    const QString notReally = dir.filePath(QStringLiteral("notreally.pdf"));
    testsupport::WriteFile(notReally, "%PDF-1.4\nnot really\n");
    struct Row {
        QString file;
        const char *says;
    };
    // The second value is only a part of the expected reason, so the rest of the sentence may
    // change without breaking the test.
    const Row rows[] = {
        {testsupport::WriteTruncatedPdf(dir.filePath(QStringLiteral("truncated.pdf"))), "No page"},
        {notReally, "damaged or is not a PDF"},
        {locked, "password"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.file.toStdString());
        // With no task behind it the loader runs on this thread, so its state and reason can be
        // read as soon as Load returns.
        TPCLThumbnailLoader loader(nullptr, row.file);
        std::atomic<bool> terminated{false};
        TThumbnailWorkerControl control(terminated);
        loader.Load(control);
        EXPECT_EQ(loader.State(), tsError);
        const QString reason = loader.Reason();
        EXPECT_TRUE(reason.contains(QLatin1String(row.says))) << reason.toStdString();
        // The empty check comes first because at(0) must not be called on an empty string.
        EXPECT_TRUE(!reason.isEmpty() && reason.at(0).isUpper()) << reason.toStdString();
        EXPECT_FALSE(reason.contains(QLatin1String("Unknown error"))) << reason.toStdString();
    }
    interpreters::BoxedApp::SetProgramFolder(testsupport::ProgramFolder());
}

TEST(PrintFileThumbnails, CancelKillsTheInterpreter)
{
    interpreters::BoxedApp::SetProgramFolder(QFileInfo(testsupport::binDir()).absolutePath());
    QTemporaryDir dir;
    const QString loop = dir.filePath(QStringLiteral("loop.ps"));
    {
        QFile f(loop);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // An empty procedure repeated without an exit: the program never finishes by itself, so
        // the render is surely still going when the cancel comes.
        f.write("%!PS\n{} loop\n");
    }
    const QString temp = foundation::GetTempFolder();
    const int tempBefore = int(QDir(temp).entryList(QDir::Files).size());
    thumbnails::TPCLThumbnailLoader loader(nullptr, loop);
    std::atomic<bool> terminated{false};
    TThumbnailWorkerControl control(terminated);
    // Load blocks while the interpreter runs, so it needs a thread of its own. The lambda uses
    // loader and control by reference, and both must live until the join.
    std::thread worker([&] { loader.Load(control); });
    QDeadlineTimer started(20000);
    // The cancel is held back until a child process exists, otherwise the test could pass without
    // an interpreter to kill.
    while (testsupport::ChildCount() == 0 && !started.hasExpired())
        QThread::yieldCurrentThread();
    // EXPECT rather than ASSERT: returning here would destroy a joinable std::thread, which ends
    // the whole program.
    EXPECT_GT(testsupport::ChildCount(), 0);
    loader.Cancel();
    worker.join();
    EXPECT_EQ(loader.State(), tsError);
    EXPECT_EQ(testsupport::ChildCount(), 0);
    EXPECT_EQ(int(QDir(temp).entryList(QDir::Files).size()), tempBefore);
    interpreters::BoxedApp::SetProgramFolder(testsupport::ProgramFolder());
}

// A hostile file holds its worker up to its time limit: a loop in
// PostScript the interpreter's, a PDF that draws for ever the renderer's.
// The good PDFs the same worker drew just before are shown meanwhile.
TEST(PrintFileThumbnails, GoodPdfsAreShownWhileTheirWorkersNextFileHangs)
{
    interpreters::BoxedApp::SetProgramFolder(QFileInfo(testsupport::binDir()).absolutePath());
    QTemporaryDir dir;
    QStringList good;
    for (const char *name : {"good1.pdf", "good2.pdf", "good3.pdf"})
        good << testsupport::WritePagesPdf(dir.filePath(QLatin1String(name)), 1);
    const QString loop = dir.filePath(QStringLiteral("loop.ps"));
    testsupport::WriteFile(loop, "%!PS\n{} loop\n");
    const QString forms =
        testsupport::WriteHostilePdf(dir.filePath(QStringLiteral("forms.pdf")), testsupport::THostilePdf::NestedForms);
    for (const QString &hostile : {loop, forms}) {
        SCOPED_TRACE(hostile.toStdString());
        // Each round has its own database file. With a shared one the good PDFs would come from
        // the cache in the second round and not be drawn before the file that hangs.
        TThumbnailDatabase db;
        db.Open(dir.filePath(QFileInfo(hostile).fileName() + QStringLiteral(".sqb")));
        TxThumbnails engine(thumbnails::PCLThumbnailAttribute().ThumbnailClass, &db);
        QStringList shown;
        engine.OnUpdate = [&](TxThumbnails *, std::shared_ptr<IThumbnailList> list) {
            for (TxThumbnail *t : *list)
                shown << t->FileName();
        };
        // A single worker takes the files in list order, so the three good PDFs are done before it
        // reaches the last file, and shown can be compared with good in order.
        engine.SetTaskCount(1);
        // The file is appended to a copy, because good is still needed unchanged for the
        // comparisons below.
        engine.Load(QStringList(good) << hostile);
        engine.ReadImages();
        // Far below either time limit (120 s, 30 s), with room for a busy machine.
        EXPECT_TRUE(testsupport::WaitUntil([&] { return shown.size() >= good.size(); }, 15000))
            << qPrintable(shown.join(u' '));
        EXPECT_EQ(shown, good);
        EXPECT_TRUE(engine.Running()) << "the hostile file is still being drawn";
        for (const QString &f : good)
            EXPECT_EQ(engine.Images(engine.Find(f))->State(), tsLoaded) << qPrintable(f);
        engine.Stop();
    }
    // Stop does not wait for the loader, so a child may live a little longer. The program folder
    // changes only after that wait.
    EXPECT_TRUE(testsupport::WaitUntil([] { return testsupport::ChildCount() == 0; }, 10000));
    interpreters::BoxedApp::SetProgramFolder(testsupport::ProgramFolder());
}

// Shuts the task manager down once, after the last test and before static objects are destroyed.
class ShutdownAtEnd : public ::testing::Environment {
public:
    void TearDown() override { ThumbnailTaskManager().Shutdown(); }
};
// The initialiser runs before main, so the environment is registered before the tests start.
// Google Test owns the object and deletes it.
const auto *shutdownAtEnd = ::testing::AddGlobalTestEnvironment(new ShutdownAtEnd);

} // namespace
