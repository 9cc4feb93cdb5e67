#include "pdf/PageRendererClient.h"

#include "interpreters/InterpreterPackages.h"
#include "interpreters/InterpreterSandbox.h"
#include "pdf/PdfEngine.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace interpreters;
using namespace pdf;

namespace {

// A field of a /proc/<pid>/limits line.
qint64 Limit(pid_t Pid, const char *Name)
{
    QFile f(QStringLiteral("/proc/%1/limits").arg(Pid));
    if (!f.open(QIODevice::ReadOnly))
        return -2;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(Name)) {
            const QList<QByteArray> words = line.mid(int(qstrlen(Name))).simplified().split(' ');
            return words.value(0) == "unlimited" ? -1 : words.value(0).toLongLong();
        }
    return -3;
}

struct TMount {
    QString Point;
    bool Writable;
    QString Type;
};

QList<TMount> Mounts(pid_t Pid)
{
    QList<TMount> mounts;
    QFile f(QStringLiteral("/proc/%1/mountinfo").arg(Pid));
    if (!f.open(QIODevice::ReadOnly))
        return mounts;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> w = line.split(' ');
        const qsizetype dash = w.indexOf("-");
        if (w.size() < 6 || dash < 0 || dash + 1 >= w.size())
            continue;
        mounts << TMount{QString::fromUtf8(w.at(4)), w.at(5).startsWith("rw"), QString::fromUtf8(w.at(dash + 1))};
    }
    return mounts;
}

class PageRendererClientTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
};

} // namespace

TEST_F(PageRendererClientTest, TheCellShowsNoUserFolderAndOnlyItsScratchFolderIsWritable)
{
    QString why;
    std::unique_ptr<TPageRendererClient> c = TPageRendererClient::Acquire(&why);
    ASSERT_TRUE(c) << why.toStdString();
    pid_t pid = 0;
    // The sandbox starts the program a moment after it is let go.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return (pid = c->ProgramPid()) > 0; }, 5000));
    EXPECT_EQ(Limit(pid, "Max address space"), TInterpreterSandbox::MemoryLimit());
    EXPECT_EQ(Limit(pid, "Max file size"), TInterpreterSandbox::FileSizeLimit());
    EXPECT_EQ(Limit(pid, "Max core file size"), 0);

    const QString home = QDir::homePath();
    const QString build = QStringLiteral(TOLVRETH_BINARY_DIR);
    const QString program = testsupport::binDir() + QStringLiteral("/pagerenderer");
    const QList<TMount> mounts = Mounts(pid);
    ASSERT_FALSE(mounts.isEmpty());
    int scratch = 0;
    for (const TMount &m : mounts) {
        SCOPED_TRACE(m.Point.toStdString());
        // Of our folders only the program itself is there, read-only.
        if (m.Point.startsWith(build) || m.Point.startsWith(QStringLiteral(TOLVRETH_SOURCE_DIR)))
            EXPECT_EQ(m.Point, program);
        const bool ownTemp = m.Point.startsWith(home) && m.Point.contains(QStringLiteral("/run-"));
        if (m.Point.startsWith(home) || m.Point.startsWith(QStringLiteral("/home")) || m.Point == QStringLiteral("/root"))
            EXPECT_TRUE(ownTemp) << "a user folder is visible";
        if (!m.Writable)
            continue;
        // Writable: the scratch folder, and the device nodes (no files can be made there).
        const bool device = m.Type == QStringLiteral("devtmpfs") || m.Type == QStringLiteral("devpts");
        EXPECT_TRUE(ownTemp || device) << "writable";
        scratch += ownTemp;
    }
    EXPECT_EQ(scratch, 1);
    TPageRendererClient::Release(std::move(c));
}

TEST_F(PageRendererClientTest, ADocumentIsReadThroughItsDescriptor)
{
    const QString file = testsupport::WritePagesPdf(path("two.pdf"), 2);
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The renderer never sees the path: the file may go as soon as it is handed over.
    ASSERT_TRUE(QFile::remove(file));
    std::unique_ptr<TPageRendererClient> c = TPageRendererClient::Acquire();
    ASSERT_TRUE(c);
    TRendererDocument doc;
    ASSERT_TRUE(c->Open(fd, QString(), doc)) << c->ErrorText().toStdString();
    ::close(fd);
    EXPECT_EQ(doc.Pages, 2);
    TRendererPage page;
    ASSERT_TRUE(c->Page(2, page));
    EXPECT_DOUBLE_EQ(page.Width, 612);
    EXPECT_DOUBLE_EQ(page.Height, 792);
    const QImage img = c->Render(1, 36, 36, 0, 0, 306, 396);
    ASSERT_EQ(img.size(), QSize(306, 396));
    EXPECT_EQ(img.pixelColor(0, 0), QColor(Qt::white));
    EXPECT_NE(img.pixelColor(80, 80), QColor(Qt::white)); // the page's square
    EXPECT_EQ(c->HasText(1), 0);
    EXPECT_FALSE(c->Page(3, page));
    EXPECT_TRUE(c->Healthy()); // a bad request does not end it
    TPageRendererClient::Release(std::move(c));
}

TEST_F(PageRendererClientTest, ARenderIsStoppedByCancelAndByTheTimeLimitAndTheRendererGoesOn)
{
    const QString file = testsupport::WriteHostilePdf(path("forms.pdf"), testsupport::THostilePdf::NestedForms);
    TxPDF pdf;
    const int h = pdf.DAOpenFileReadOnly(file, QString());
    ASSERT_GT(h, 0);

    // Cancelled from another thread: back within moments, and the next request runs.
    QElapsedTimer t;
    t.start();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        pdf.CancelRender();
    });
    EXPECT_TRUE(pdf.DARenderPageToImage(h, 1, 72).isNull());
    canceller.join();
    EXPECT_EQ(pdf.LastErrorCode(), pdfErrCancelled);
    // Not drawn to its end (that takes longer than the time limit).
    EXPECT_LT(t.elapsed(), 15000);
    EXPECT_EQ(pdf.DAGetPageCount(h), 1);
    EXPECT_GT(pdf.DAGetPageWidth(h, 1), 0);

    // Past the time limit: a clear reason.
    const int limit = TPageRendererClient::TimeLimit();
    TPageRendererClient::SetTimeLimit(500);
    t.restart();
    EXPECT_TRUE(pdf.DARenderPageToImage(h, 1, 72).isNull());
    EXPECT_LT(t.elapsed(), 15000);
    EXPECT_EQ(pdf.LastErrorCode(), pdfErrRender);
    EXPECT_TRUE(pdf.LastErrorText().contains(QStringLiteral("longer than 0.5 s"))) << pdf.LastErrorText().toStdString();
    TPageRendererClient::SetTimeLimit(limit);

    // Aborted: this request and every later one, at once.
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        pdf.Abort();
    });
    t.restart();
    EXPECT_TRUE(pdf.DARenderPageToImage(h, 1, 72).isNull());
    aborter.join();
    EXPECT_LT(t.elapsed(), 15000);
    EXPECT_TRUE(pdf.DARenderPageToImage(h, 1, 72).isNull());
    EXPECT_EQ(pdf.LastErrorCode(), pdfErrCancelled);
}

// Past its time limit the renderer says so itself: that is the renderer's
// failure, as when the viewer stops a renderer that does not answer in time,
// never damage of the document.
TEST_F(PageRendererClientTest, ARenderPastTheRenderersOwnLimitIsARenderFailureNotDamage)
{
    const QString file = testsupport::WriteHostilePdf(path("rects.pdf"), testsupport::THostilePdf::ManyRects);
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::unique_ptr<TPageRendererClient> c = TPageRendererClient::Acquire();
    ASSERT_TRUE(c);
    TRendererDocument doc;
    ASSERT_TRUE(c->Open(fd, QString(), doc)) << c->ErrorText().toStdString();
    ::close(fd);
    // The renderer looks at the clock every few drawing steps: it stops
    // this page long before we would stop it.
    const int limit = TPageRendererClient::TimeLimit();
    TPageRendererClient::SetTimeLimit(1);
    EXPECT_TRUE(c->Render(1, 72, 72, 0, 0, 612, 792).isNull());
    TPageRendererClient::SetTimeLimit(limit);
    EXPECT_EQ(c->ErrorCode(), pdfErrRender);
    EXPECT_TRUE(c->ErrorText().contains(QLatin1String("longer than 0.001 s"))) << c->ErrorText().toStdString();
    TPageRendererClient::Release(std::move(c));
}

TEST_F(PageRendererClientTest, DocumentsThatExhaustTheRendererFailAloneAndTheNextOneIsRead)
{
    const int limit = TPageRendererClient::TimeLimit();
    TPageRendererClient::SetTimeLimit(3000);
    const QString good = testsupport::WritePagesPdf(path("good.pdf"), 1);
    for (const auto kind : {testsupport::THostilePdf::HugeImage, testsupport::THostilePdf::ManySaves}) {
        const QString file = testsupport::WriteHostilePdf(path("hostile.pdf"), kind);
        TxPDF pdf;
        const int h = pdf.DAOpenFileReadOnly(file, QString());
        ASSERT_GT(h, 0);
        const QImage img = pdf.DARenderPageToImage(h, 1, 96);
        if (img.isNull()) {
            EXPECT_EQ(pdf.LastErrorCode(), pdfErrRender);
            EXPECT_FALSE(pdf.LastErrorText().isEmpty());
        }
        TxPDF next;
        const int g = next.DAOpenFileReadOnly(good, QString());
        ASSERT_GT(g, 0);
        EXPECT_FALSE(next.DARenderPageToImage(g, 1, 36).isNull());
    }
    TPageRendererClient::SetTimeLimit(limit);
}

// A renderer that answers wrongly, in the place of the real one: the viewer
// takes nothing it says on trust.
TEST_F(PageRendererClientTest, WrongAnswersEndTheRendererAndNothingElse)
{
    QTemporaryDir program;
    QDir().mkpath(program.filePath(QStringLiteral("bin")));
    const QString fake = program.filePath(QStringLiteral("bin/pagerenderer"));
    struct Row {
        const char *name;
        QByteArray answer; // the shell's reply to the first request
        bool ends;         // the renderer is given up
    };
    const Row rows[] = {
        {"endless line", "printf '%03000000d' 0 >&0", true},
        {"another id", "echo '77 ok pages=3' >&0", true},
        {"too many pages", "echo \"$id ok pages=999999999999\" >&0", true},
        {"not a message", "echo 'hello' >&0", true},
        {"ends", "exit 0", true},
        // Refused without a code: the renderer's failure, not a damaged document.
        {"error without a code", "echo \"$id error text=odd\" >&0", false},
    };
    // None of the real renderers kept for reuse may answer in its place.
    const int idle = TPageRendererClient::IdleLimit();
    TPageRendererClient::SetIdleLimit(0);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // It would wait long after its answer: the viewer must not wait with it.
        testsupport::WriteFile(fake, "#!/bin/bash\nread -r id verb rest\n" + row.answer + "\nsleep 60\n");
        QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        BoxedApp::SetProgramFolder(program.path());
        std::unique_ptr<TPageRendererClient> c = TPageRendererClient::Acquire();
        BoxedApp::SetProgramFolder(testsupport::ProgramFolder());
        ASSERT_TRUE(c);
        const QString file = testsupport::WritePagesPdf(path("one.pdf"), 1);
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
        TRendererDocument doc;
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(c->Open(fd, QString(), doc));
        ::close(fd);
        EXPECT_LT(t.elapsed(), 20000);
        EXPECT_EQ(c->Healthy(), !row.ends);
        EXPECT_FALSE(c->ErrorText().isEmpty());
        EXPECT_NE(c->ErrorCode(), pdfErrDamaged);
    }
    TPageRendererClient::SetIdleLimit(idle);
}

// The viewer cannot parse a PDF itself: no PDF library is loaded into it,
// directly or through another library.
TEST(PageRendererProcess, TheViewerLoadsNoPdfParser)
{
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(TOLVRETH_BINARY_DIR "/tolvreth")});
    ASSERT_TRUE(ldd.waitForFinished(20000));
    const QByteArray libraries = ldd.readAllStandardOutput();
    ASSERT_TRUE(libraries.contains("libQt6Core")) << libraries.toStdString();
    EXPECT_FALSE(libraries.contains("poppler")) << libraries.toStdString();
    EXPECT_FALSE(libraries.contains("libmupdf")) << libraries.toStdString();
}
