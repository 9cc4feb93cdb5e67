/*
 * Crashes forked children on purpose and reads, in the surviving test process, the report they
 * leave behind. The handler is installed before the fork, so a child inherits it together with the
 * tracker address, and both processes see the same temporary folder. What CrashHandler() hands out
 * keeps its state from call to call, which is why TearDown undoes both the installation and the
 * address.
 */
#include "app/CrashHandler.h"

#include "foundation/XmlIni.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace app;

namespace {

// Runs fail in a child of this process with the handler installed; answers
// the signal the child ended with (0 when it ended otherwise).
template <class Fail>
int crashInChild(Fail fail)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        // If fail returns, the child must not run on into the rest of the test. _exit also skips
        // destructors and exit handlers, so the child does not remove the temporary folder it
        // shares with its parent.
        fail();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that survives fail exits normally and is answered as 0, so comparing with SIGSEGV or
    // SIGABRT also proves that the signal still ends the process.
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

class CrashHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        folder = dir.filePath(QStringLiteral("crashes"));
        ASSERT_TRUE(CrashHandler().Install(folder));
    }
    void TearDown() override
    {
        CrashHandler().Uninstall();
        CrashHandler().SetTrackerAddress(QString());
    }

    // Gives the text only when the folder holds exactly one file. With none it answers "<0
    // reports>", so the contains checks fail and print the count.
    QString report() const
    {
        const QStringList files = QDir(folder).entryList(QDir::Files);
        return files.size() == 1 ? QString::fromUtf8(testsupport::ReadFile(folder + QLatin1Char('/') + files.first()))
                                 : QStringLiteral("<%1 reports>").arg(files.size());
    }

    QTemporaryDir dir;
    QString folder;
};

} // namespace

TEST_F(CrashHandlerTest, AFatalSignalWritesOneReportAndTakesItsCourse)
{
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    CrashHandler().SetTrackerAddress(QStringLiteral("https://tracker.example/report"));
    EXPECT_EQ(crashInChild([] { ::raise(SIGSEGV); }), SIGSEGV);
    const QString text = report();
    EXPECT_TRUE(text.contains(QStringLiteral("Signal: SIGSEGV"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Send this report to: https://tracker.example/report")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Call stack:\n"))) << text.toStdString();
    EXPECT_TRUE(CrashHandler().ReportFileName().startsWith(folder + QLatin1Char('/')));
}

TEST_F(CrashHandlerTest, AnUncaughtExceptionIsReportedWithItsText)
{
    // The exception leaves the function of a thread, where no caller can catch it, so the runtime
    // calls std::terminate and join does not return.
    EXPECT_EQ(crashInChild([] {
                  std::thread([] { throw std::runtime_error("disk on fire"); }).join();
              }),
              SIGABRT);
    const QString text = report();
    EXPECT_TRUE(text.contains(QStringLiteral("Signal: SIGABRT"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Uncaught exception: ")) && text.contains(QStringLiteral("disk on fire")))
        << text.toStdString();
}

TEST_F(CrashHandlerTest, TheTrackerAddressIsASettingAndTheCheckNamesWhatIsMissing)
{
    // By default reports stay here, and the address says where.
    EXPECT_EQ(CrashHandler().TrackerAddress(), QUrl::fromLocalFile(folder + QLatin1Char('/')).toString());
    EXPECT_NO_THROW(CheckCrashReporter());

    auto ini = foundation::TXMLIni::Create(dir.filePath(QStringLiteral("desktop.xml")));
    ASSERT_TRUE(ini->OpenKey(TCrashHandler::kSettingsKey, true));
    ini->WriteString(TCrashHandler::kTrackerValue, QStringLiteral("mailto:crashes@example.org"));
    CrashHandler().LoadSettings(*ini);
    EXPECT_EQ(CrashHandler().TrackerAddress(), "mailto:crashes@example.org");

    // Nothing stored: the default again.
    ini->WriteString(TCrashHandler::kTrackerValue, QString());
    CrashHandler().LoadSettings(*ini);
    EXPECT_EQ(CrashHandler().TrackerAddress(), QUrl::fromLocalFile(folder + QLatin1Char('/')).toString());

    // An empty address set directly stays empty, unlike an empty stored value, which LoadSettings
    // turned into the default above.
    CrashHandler().SetTrackerAddress(QString());
    try {
        CheckCrashReporter();
        ADD_FAILURE() << "no error without a tracker address";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Mantis not installed");
    }
    // The address is still empty here, so the different message shows that a missing handler is
    // noticed before a missing address.
    CrashHandler().Uninstall();
    try {
        CheckCrashReporter();
        ADD_FAILURE() << "no error without the handler";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "EurekaLog not installed");
    }
}
