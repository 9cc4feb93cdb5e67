/*
 * Checks how the first command line argument decides which window opens: a file gives a view
 * window, other text gives the main form, and no argument gives none. Each test works on a
 * temporary folder of sample files, runs the command line code, then inspects the top-level
 * windows and a log of bus messages. The log hears only what is sent while it exists, so it is
 * created before the call under test. Windows and the main form are process-wide state, which
 * TearDown clears between tests.
 */
#include "app/ViewerCommandLine.h"

#include "app/PCLMainForm.h"
#include "app/PCLProjectData.h"
#include "app/PCLViewForm.h"
#include "app/ProgramStart.h"
#include "files/FileList.h"
#include "forms/ViewerCommandKeys.h"
#include "interpreters/InterpreterPackages.h"
#include "support/StandInLayout.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using foundation::GlobalMessageBus;
using foundation::TMessageBus2;
using namespace forms;
using namespace app;

namespace {

// Records what the command line sends to the folder tree and the file view.
class TTreeLog
{
public:
    // One list takes all three message types, each with its own prefix, so a test can compare the
    // order across types as well as the content.
    TTreeLog()
    {
        auto &bus = GlobalMessageBus();
        bus.AddHandler(this, &TTreeLog::Delay);
        bus.AddHandler(this, &TTreeLog::Path);
        bus.AddHandler(this, &TTreeLog::View);
    }
    // The handlers are bound to this object, so they have to leave the global bus before it is
    // destroyed.
    ~TTreeLog() { GlobalMessageBus().Unsubscribe(this); }
    QStringList sent;

private:
    void Delay(TMessageBus2 *, const TShellTreePathDelay &m) { sent << "delay " + m.Path; }
    void Path(TMessageBus2 *, const TShellTreePath &m) { sent << "path " + m.Path; }
    void View(TMessageBus2 *, const TFileNotify &m) { sent << "view " + m.ViewFile; }
};

QList<QWidget *> windows()
{
    QList<QWidget *> list;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<TViewForm *>(w) || qobject_cast<TMainForm *>(w))
            list << w;
    return list;
}

// A folder with print files, a text file and a subfolder with a print file.
class CommandLineTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        interpreters::BoxedApp::SetProgramFolder(QFileInfo(testsupport::binDir()).absolutePath());
        testsupport::TStandInLayout::Register();
    }
    void SetUp() override
    {
        folder = dir.path() + QStringLiteral("/");
        pdf = folder + QStringLiteral("b.pdf");
        ASSERT_TRUE(QFile::copy(testsupport::samplesDir() + QStringLiteral("/pdf/alphabet.pdf"), pdf));
        // The literal is split because "\x1bE" would read E as a further hex digit of the escape.
        testsupport::WriteFile(folder + QStringLiteral("a.pcl"), "\x1b" "E");
        testsupport::WriteFile(folder + QStringLiteral("notes.txt"), "text");
        testsupport::WriteFile(folder + QStringLiteral("sub/c.pcl"), "\x1b" "E");
        data = TProjectData::Create<TPCLProjectData>();
    }
    void TearDown() override
    {
        // The windows go while the project data still exists. Clearing the main form afterwards
        // gives the next test the null start that the no-argument test expects.
        qDeleteAll(windows());
        SetApplicationMainForm(nullptr);
        data.reset();
    }

    QTemporaryDir dir;
    QString folder, pdf;
    std::unique_ptr<TPCLProjectData> data;
};

} // namespace

TEST_F(CommandLineTest, NoArgumentLeavesTheFirstWindowToTheProgramStart)
{
    TTreeLog log;
    EXPECT_FALSE(ProcessCommandLine({}));
    EXPECT_TRUE(windows().isEmpty());
    EXPECT_EQ(ApplicationMainForm(), nullptr);
    EXPECT_TRUE(log.sent.isEmpty());
}

TEST_F(CommandLineTest, APrintFileOpensTheFileViewAsMainWindowOverItsFolder)
{
    TTreeLog log;
    EXPECT_TRUE(ProcessCommandLine({pdf, QStringLiteral("ignored.pcl")}));
    const QList<QWidget *> made = windows();
    ASSERT_EQ(made.size(), 1);
    auto *view = qobject_cast<TPCLViewForm *>(made.first());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(ApplicationMainForm(), view);
    EXPECT_EQ(view->CurrentFile(), pdf);
    EXPECT_FALSE(view->Aborted());
    EXPECT_EQ(data->CommandKeys()->ViewFile(), pdf);
    // Opening b.pdf lists its neighbour a.pcl too, but neither notes.txt nor the file in the
    // subfolder.
    EXPECT_EQ(testsupport::FileNames(*data->Files()), QStringList({"a.pcl", "b.pdf"}));
    EXPECT_EQ(log.sent, QStringList{"view " + pdf});
}

TEST_F(CommandLineTest, ARelativeOrOtherFileOpensTheViewWithItsFullPath)
{
    // Taken from the current folder, as the shell handed it over.
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    TTreeLog log;
    EXPECT_TRUE(ProcessCommandLine({QStringLiteral("notes.txt")}));
    // Restored before the assertions, since a failing ASSERT_NE returns at once and would leave
    // the process inside the temporary folder.
    QDir::setCurrent(old);
    auto *view = qobject_cast<TPCLViewForm *>(ApplicationMainForm());
    ASSERT_NE(view, nullptr);
    const QString text = folder + QStringLiteral("notes.txt");
    EXPECT_EQ(view->CurrentFile(), text);
    EXPECT_EQ(log.sent, QStringList{"view " + text});
    // Not a print file: not in the list, shown unconverted (the preview says
    // it cannot show it).
    EXPECT_EQ(data->Files()->IndexOF(text), -1);
    EXPECT_FALSE(view->IsConverting());
}

TEST_F(CommandLineTest, AFolderOrAnythingElseOpensTheMainFormAndMovesTheTree)
{
    // An existing folder, a missing path and plain words must all reach the tree unchanged.
    for (const QString &argument : {folder + QStringLiteral("sub"), QStringLiteral("/no/such/place"),
                                    QStringLiteral("some text")}) {
        TTreeLog log;
        EXPECT_TRUE(ProcessCommandLine({argument}));
        const QList<QWidget *> made = windows();
        ASSERT_EQ(made.size(), 1) << argument.toStdString();
        EXPECT_NE(qobject_cast<TPCLMainForm *>(made.first()), nullptr);
        EXPECT_EQ(ApplicationMainForm(), made.first());
        EXPECT_EQ(log.sent, QStringList{"delay " + argument});
        // Deleted in each pass, otherwise the next one would find two windows instead of one.
        delete made.first();
    }
}

TEST_F(CommandLineTest, ACommandLineHandedOverMovesTheTreeThenViews)
{
    TTreeLog log;
    CmdLineReceived({});
    CmdLineReceived({pdf});
    CmdLineReceived({folder});
    // The empty list adds no entry. The file gives two, its folder first and then the view,
    // whereas ProcessCommandLine logs only the view for a file.
    EXPECT_EQ(log.sent, QStringList({"path " + folder, "view " + pdf, "delay " + folder}));
}
