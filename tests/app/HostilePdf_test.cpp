// Small PDFs made to take a viewer down (a huge declared image, forms nested
// to 10^9 fills, hundreds of thousands of saved states, millions of
// rectangles, a million pages), through what a user does with them: browsing their folder,
// viewing each, and quitting while they are still being drawn. The window
// never stops answering, quitting is quick, and the viewer stays small.
#include "app/PCLViewForm.h"
#include "app/ProgramStart.h"
#include "forms/PDFViewFrame.h"
#include "forms/ProjectData.h"
#include "interpreters/InterpreterPackages.h"
#include "support/StallWatch.h"
#include "support/StandInLayout.h"
#include "support/TestSupport.h"
#include "widgets/NicePreview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>

using namespace app;
using testsupport::THostilePdf;
using testsupport::TStallWatch;
using testsupport::WaitUntil;

namespace {

// A field of /proc/<pid>/status in kB.
qint64 StatusKb(const QString &Pid, const char *Field)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(Pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(Field))
            return line.mid(int(qstrlen(Field))).simplified().split(' ').value(0).toLongLong();
    return -1;
}

constexpr qint64 kStallMs = 100;
constexpr qint64 kViewerKb = 400 * 1024;

class HostilePdfTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        RegisterProductUnits();
        testsupport::TStandInLayout::Register();
    }
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        folder = dir.filePath(QStringLiteral("hostile"));
        QDir().mkpath(folder);
        for (const auto &[kind, name] : {std::pair{THostilePdf::HugeImage, "image.pdf"},
                                         std::pair{THostilePdf::NestedForms, "forms.pdf"},
                                         std::pair{THostilePdf::ManySaves, "saves.pdf"},
                                         std::pair{THostilePdf::ManyRects, "rects.pdf"},
                                         std::pair{THostilePdf::ManyPages, "pages.pdf"}})
            files << testsupport::WriteHostilePdf(folder + QLatin1Char('/') + QLatin1String(name), kind);
    }
    QTemporaryDir dir;
    QString folder;
    QStringList files;
};

} // namespace

TEST_F(HostilePdfTest, BrowsingViewingAndQuittingStayResponsiveQuickAndSmall)
{
    TProgramStart program;
    program.Start({folder});
    ASSERT_NE(ApplicationMainForm(), nullptr);
    TStallWatch::Spin(300); // the first window settles
    {
        TStallWatch browse;
        TStallWatch::Spin(3000); // the thumbnails of the folder are being drawn
        EXPECT_LE(browse.Longest(), kStallMs) << "while browsing";
    }
    for (const QString &file : std::as_const(files)) {
        SCOPED_TRACE(file.toStdString());
        TStallWatch watch;
        auto *form = new TPCLViewForm;
        form->show();
        form->ViewFile(file);
        TStallWatch::Spin(1500);
        widgets::TNicePreview *view = form->PDFViewFrame->View;
        // Shown with its pages, drawn or still being drawn, or with why not.
        EXPECT_TRUE(view->PageCount() > 0 || !form->PDFViewFrame->Notice().isEmpty());
        view->SetLastZoom(widgets::zmCustom);
        view->SetMagnification(2.0f); // zooming while it draws
        TStallWatch::Spin(500);
        delete form; // closed while it draws
        TStallWatch::Spin(100);
        EXPECT_LE(watch.Longest(), kStallMs) << "while viewing";
    }
    QElapsedTimer quit;
    quit.start();
    program.Shutdown();
    EXPECT_LT(quit.elapsed(), 2000);
    EXPECT_LT(StatusKb(QStringLiteral("self"), "VmHWM:"), kViewerKb);
    EXPECT_EQ(testsupport::ChildCount(), 0);
}

// The real program on each file: it shows the file (or why not), and a
// request to end, sent while the page is still being drawn, ends it within
// two seconds, leaving no renderer behind.
TEST_F(HostilePdfTest, TheRealProgramEndsQuicklyWhileAPageIsDrawn)
{
    const QString home = dir.filePath(QStringLiteral("home"));
    for (const QString &file : std::as_const(files)) {
        SCOPED_TRACE(file.toStdString());
        QProcess viewer;
        viewer.setProcessEnvironment(testsupport::ProgramEnvironment(home));
        viewer.start(QStringLiteral(TOLVRETH_BINARY_DIR "/tolvreth"), {file});
        ASSERT_TRUE(viewer.waitForStarted());
        QThread::msleep(2500);
        ASSERT_EQ(viewer.state(), QProcess::Running) << viewer.readAllStandardError().toStdString();
        const QString pid = QString::number(viewer.processId());
        EXPECT_LT(StatusKb(pid, "VmHWM:"), kViewerKb);
        QElapsedTimer quit;
        quit.start();
        viewer.terminate();
        ASSERT_TRUE(viewer.waitForFinished(10000));
        EXPECT_LT(quit.elapsed(), 2000);
        EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
        // No renderer of its outlives it.
        EXPECT_TRUE(WaitUntil(
            [&] {
                for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
                    QFile cmd(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
                    if (cmd.open(QIODevice::ReadOnly) && cmd.readAll().contains(QFile::encodeName(home)))
                        return false;
                }
                return true;
            },
            3000));
    }
}
