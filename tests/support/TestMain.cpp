// Every test executable runs hermetically: its own HOME, data and temporary
// folders, a fixed locale and the offscreen platform, so that GUI units and
// per-user paths can be tested without touching the real user.
#include "interpreters/InterpreterPackages.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <clocale>
#include <cstdlib>

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tolvreth-test-XXXXXX"));
    if (!home.isValid())
        return 2;
    const QByteArray h = home.path().toUtf8();
    setenv("HOME", h.constData(), 1);
    setenv("XDG_DATA_HOME", (h + "/data").constData(), 1);
    setenv("XDG_CONFIG_HOME", (h + "/config").constData(), 1);
    setenv("XDG_CACHE_HOME", (h + "/cache").constData(), 1);
    setenv("TMPDIR", (h + "/tmp").constData(), 1);
    QDir().mkpath(home.path() + QStringLiteral("/tmp"));
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    std::setlocale(LC_ALL, "C.UTF-8");

    QApplication app(argc, argv);
    // The build's helper programs (the page renderer above all) stand
    // beside the tests as they stand beside the program.
    interpreters::BoxedApp::SetProgramFolder(testsupport::ProgramFolder());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
