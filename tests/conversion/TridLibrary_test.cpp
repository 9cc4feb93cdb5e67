// A missing or unsuitable identification library is reported, and every call
// answers "no result" instead of failing.
#include "conversion/TridLibrary.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace conversion;

namespace {

// One library that cannot be used. The folder is where a bare name is looked up, and only the
// start of the error is compared.
struct MissingCase {
    const char *what;
    QString name;
    QString folder;
    const char *errorStart;
};

TEST(TridLibrary, MissingOrUnsuitableLibraryAnswersNoResult)
{
    QTemporaryDir empty;
    // The last row gives a full path, which needs no folder. That file is found, so its error
    // names the absent functions instead of a missing library.
    const MissingCase cases[] = {
        {"default name, empty program folder", QLatin1String(TridLibrary::defaultLibraryName), empty.path(),
         "File-type identification library not found: "},
        {"bare name never searched in system folders", QStringLiteral("libz.so.1"), empty.path(),
         "File-type identification library not found: "},
        {"a library without the functions", QStringLiteral("/usr/lib/x86_64-linux-gnu/libz.so.1"), QString(),
         "File-type identification library lacks: TrID_LoadDefsPack, TrID_SubmitFileA, TrID_Analyze, TrID_GetInfo"},
    };
    for (const MissingCase &c : cases) {
        // Construction does not report failure by throwing; it is read from IsAvailable and
        // ErrorString.
        TridLibrary trid(c.name, c.folder);
        EXPECT_FALSE(trid.IsAvailable()) << c.what;
        EXPECT_TRUE(trid.ErrorString().startsWith(QLatin1String(c.errorStart)))
            << c.what << ": " << trid.ErrorString().toStdString();
        // Zero already means failure here, while the calls below answer with a negative number.
        EXPECT_LE(trid.LoadDefsPack(empty.path()), 0) << c.what;
        EXPECT_LT(trid.SubmitFile(QStringLiteral("/etc/hostname")), 0) << c.what;
        EXPECT_LT(trid.Analyze(), 0) << c.what;
        // Starting with old text proves that a failed call clears it.
        QString text = QStringLiteral("stale");
        EXPECT_LT(trid.GetInfo(TridLibrary::tridResultCount, 0, text), 0) << c.what;
        EXPECT_TRUE(text.isEmpty()) << c.what;
    }
}

TEST(TridLibrary, BareNameIsTakenFromTheProgramFolder)
{
    // The folder and the bare name are joined with a slash. Only the path is compared, not whether
    // a library loads from it.
    TridLibrary trid(QStringLiteral("libtridlib.so"), QStringLiteral("/opt/app"));
    EXPECT_EQ(trid.LibraryPath(), QStringLiteral("/opt/app/libtridlib.so"));
}

} // namespace
