/*
 * Creates the application's data module against a private data home in each test and checks what
 * it publishes, writes and reports. The fixture points XDG_DATA_HOME at a temporary folder before
 * a module exists and collects the messages the module would have shown, so an empty list means
 * that nothing went wrong. Tests prepare files first and then create the module, because the data
 * folder, settings and thumbnail cache are dealt with as it starts. Several tests destroy the
 * module, or create a second one, to see what reaches the disk and which globals are withdrawn.
 * The rest cover degraded starts, folder listing and the shared button look.
 */
#include "forms/ProjectData.h"

#include "files/DropFileSource.h"
#include "files/FileEnum.h"
#include "files/FileFilter.h"
#include "files/FileList.h"
#include "forms/ViewerCommandKeys.h"
#include "foundation/SQLiteDatabase.h"
#include "foundation/Timers.h"
#include "support/SettingsLockHolder.h"
#include "support/TestProjectData.h"
#include "support/TestSupport.h"
#include "thumbnails/PrintFileThumbnailLoader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

using namespace thumbnails;
using namespace widgets;
using namespace forms;

namespace {

using Attributes = testsupport::TTestProjectData::Attributes;
using TTestData = testsupport::TTestProjectData;

// Gives an empty array both for a missing file and for an empty one, so a test that must tell
// these apart also checks that the file exists.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes the missing parent folders first, so tests can write below the data folder before a module
// has created it. A failed ASSERT here leaves only this helper: the test is marked as failed but
// runs on.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Keeps the permission bits and the setuid, setgid and sticky bits, without the file type. A path
// that cannot be examined gives -1, which equals no expected mode.
int modeOf(const QString &path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Asks through the module's own connection, because locking_mode and synchronous belong to a
// connection and a second one would report its own values. The name is pasted into the SQL text,
// so pass literals only. Without a result row the string stays null.
QString pragma(foundation::TxSQLiteDatabase *db, const char *name)
{
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db->Handle(), (QByteArray("PRAGMA ") + name).constData(), -1, &stmt, nullptr);
    QString v;
    if (stmt && sqlite3_step(stmt) == SQLITE_ROW)
        v = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    // Finalizing a null statement does nothing in SQLite, so a failed prepare needs no branch of
    // its own.
    sqlite3_finalize(stmt);
    return v;
}

// Lists indexes as well as tables. The fixed order lets two snapshots be compared directly to show
// that nothing was added or dropped.
QStringList schemaNames(foundation::TxSQLiteDatabase *db)
{
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db->Handle(), "select name from sqlite_master order by name", -1, &stmt, nullptr);
    QStringList names;
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
        names << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    return names;
}

// Each test gets its own data home and collects what would be shown.
class ProjectDataTest : public ::testing::Test
{
protected:
    // The reporter captures this fixture, so TearDown has to take it out again before the fixture
    // is destroyed.
    void SetUp() override
    {
        FOldDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        TProjectData::SetErrorReporter([this](const QString &m) { shown << m; });
    }
    void TearDown() override
    {
        TProjectData::SetErrorReporter({});
        qputenv("XDG_DATA_HOME", FOldDataHome);
    }
    QString dataFolder() const { return home.path() + QStringLiteral("/Varnholt/Tolvreth/"); }

    // The modules are locals of the test bodies, so they are destroyed before TearDown runs and
    // before this folder is deleted.
    QTemporaryDir home;
    QStringList shown;

private:
    QByteArray FOldDataHome;
};

} // namespace

// Follows one module from creation to destruction: the folder and cache, the published globals,
// the defaults, and then what is left afterwards.
TEST_F(ProjectDataTest, FirstStartMakesTheDataFolderAndTheCacheButNoSettingsFile)
{
    auto d = TProjectData::Create<TTestData>();
    EXPECT_EQ(ProjectData(), d.get());
    EXPECT_EQ(d->DataPath(), dataFolder());
    EXPECT_TRUE(d->HasDataFolder());
    // Both levels are new in the temporary home, so both have to be made accessible to the owner
    // alone, not just the innermost one.
    EXPECT_EQ(modeOf(home.path() + "/Varnholt"), 0700);
    EXPECT_EQ(modeOf(dataFolder()), 0700);
    EXPECT_TRUE(QFileInfo::exists(dataFolder() + "xThumbnails.sqb"));
    EXPECT_FALSE(QFileInfo::exists(dataFolder() + "desktop.xml"));
    EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();

    // The cast picks the ITimers part of the module, whose address may differ from that of the
    // whole object.
    EXPECT_EQ(foundation::GlobalTimers(), static_cast<foundation::ITimers *>(d.get()));
    EXPECT_EQ(foundation::DefaultDatabase(), d->DB());
    EXPECT_TRUE(d->ThumbnailCacheIsPersistent());
    // In exclusive mode SQLite keeps its file lock between transactions. That gives the second
    // module at the end of this test its point: it can use the cache file only if the first
    // connection was really closed.
    EXPECT_EQ(pragma(d->DB(), "locking_mode"), "exclusive");
    // 0 is OFF: SQLite does not wait for the data to reach the disk.
    EXPECT_EQ(pragma(d->DB(), "synchronous"), "0");
    EXPECT_EQ(files::ClipboardFormat(), "application/x-tolvreth");
    ASSERT_NE(d->CommandKeys(), nullptr);
    EXPECT_TRUE(d->CommandKeys()->ViewFile().isEmpty());

    EXPECT_TRUE(d->FileOptions()->ShowFolders);
    EXPECT_EQ(d->FileOptions()->Filter()->Ext(), "pdf;pcl");
    EXPECT_EQ(d->FileFilter()->Ext(), "pdf;pcl");
    // The two filters start with the same text but must be separate objects, so that changing one
    // leaves the other as it was.
    EXPECT_NE(d->FileFilter(), d->FileOptions()->Filter());
    EXPECT_EQ(d->Files()->Count(), 0);

    // A data module without a thumbnail attribute has no class and ratio 0.
    EXPECT_FALSE(d->ThumbnailClass());
    EXPECT_EQ(d->ThumbnailRatio(), 0.0);

    // Starts with a value so that the empty string below proves the call cleared it. The file list
    // is empty at this point.
    QString invalid = QStringLiteral("x");
    EXPECT_TRUE(d->CanConvertFiles(*d->Files(), &invalid));
    EXPECT_TRUE(invalid.isEmpty());
    EXPECT_TRUE(d->CanConvertFiles(*d->Files()));
    EXPECT_FALSE(d->CanPause());
    EXPECT_TRUE(d->DefaultSkinName().isEmpty());

    // Destroying the module must withdraw the global pointers too, otherwise later callers would
    // reach a dead object.
    d.reset();
    EXPECT_EQ(ProjectData(), nullptr);
    EXPECT_EQ(foundation::GlobalTimers(), nullptr);
    EXPECT_EQ(foundation::DefaultDatabase(), nullptr);
    EXPECT_FALSE(QFileInfo::exists(dataFolder() + "desktop.xml"));
    // The cache file was released: a second data module opens it again.
    auto again = TProjectData::Create<TTestData>();
    EXPECT_TRUE(again->ThumbnailCacheIsPersistent());
}

// The attribute ratios differ on purpose, 1.5 against 8.5 / 11 (about 0.77), so the ratio shows
// which of the two was used.
TEST_F(ProjectDataTest, ThumbnailTablesAndTheThumbnailClass)
{
    auto d = TProjectData::Create<TTestData>(
        Attributes{{thumbnails::ThumbnailClassOf<thumbnails::TxFolderThumbnail>(), 1.5}, PCLThumbnailAttribute()});
    EXPECT_EQ(d->ThumbnailRatio(), 8.5 / 11); // the last attribute counts
    EXPECT_TRUE(d->ThumbnailClass());

    thumbnails::IImageTable *table = d.get();
    // No table is current until CreateTable has been called, and the name is empty until then.
    EXPECT_EQ(table->GetImageTable(), "");
    table->CreateTable(128);
    EXPECT_EQ(table->GetImageTable(), "images128");
    const QStringList schema = schemaNames(table->DB());
    EXPECT_TRUE(schema.contains("images128"));
    EXPECT_TRUE(schema.contains("idxImages128"));
    // Asking for the same height again must neither fail nor add anything, so the whole schema is
    // compared and not just the one table.
    table->CreateTable(128);
    EXPECT_EQ(schemaNames(table->DB()), schema);
    table->CreateTable(64);
    EXPECT_EQ(table->GetImageTable(), "images64");
    EXPECT_TRUE(schemaNames(table->DB()).contains("images128")); // earlier heights stay
}

// The callbacks add 1, 10 and 100, so the total tells which of them ran. "X" and "x" count as one
// name and the timer added first stays: a total of 1 means that the second callback was never
// called.
TEST_F(ProjectDataTest, NamedTimersArePublishedAndPassedOn)
{
    auto d = TProjectData::Create<TTestData>();
    int calls = 0;
    int owner = 0;
    foundation::GlobalTimers()->AddTimer(5, "X", {}, [&](foundation::TTimerEvent *) { ++calls; }, &owner, nullptr);
    foundation::GlobalTimers()->AddTimer(5, "x", {}, [&](foundation::TTimerEvent *) { calls += 10; }, &owner, nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 5000);
    foundation::GlobalTimers()->AddTimer(5, "Y", {}, [&](foundation::TTimerEvent *) { calls += 100; }, &owner, nullptr);
    // The message loop has not run since "Y" was added, so that timer is removed before it can
    // fire. The 30 ms wait is long enough for a 5 ms timer that had wrongly survived.
    d->DelTimersOf(&owner);
    QTest::qWait(30);
    EXPECT_EQ(calls, 1);
}

TEST_F(ProjectDataTest, BadDesktopSettingsAreLeftInPlaceUntilSomethingChanges)
{
    const QString file = dataFolder() + "desktop.xml";
    struct Case {
        const char *what;
        // A null array means that no file is written at all, while "" gives a file of zero bytes.
        QByteArray bytes;
        // Whether the old bytes must turn up in the ".damaged" file once new settings are saved.
        // Of these cases only the truncated document expects it.
        bool setAside;
    };
    const Case cases[] = {
        {"missing", QByteArray(), false},
        {"empty", "", false},
        {"truncated", "<?xml version=\"1.0\"?>\r\n<Desktop>\r\n  <PCLMainForm Maximize=\"Fal", true},
        {"foreign", "<html><body><p>not ours</p></body></html>", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one data folder, so what the previous one saved has to go first.
        QFile::remove(file);
        QFile::remove(file + ".damaged");
        if (!c.bytes.isNull())
            writeAll(file, c.bytes);
        {
            // The inner block destroys this module before the file is looked at, so a write during
            // destruction would be noticed too.
            auto d = TProjectData::Create<TTestData>();
            EXPECT_TRUE(shown.isEmpty());
            EXPECT_FALSE(d->DesktopIni()->FindKey("Desktop\\PCLMainForm"));
            EXPECT_FALSE(d->DesktopIni()->Flush()); // nothing changed
        }
        EXPECT_EQ(QFileInfo::exists(file), !c.bytes.isNull());
        EXPECT_EQ(readAll(file), c.bytes);

        auto d = TProjectData::Create<TTestData>();
        ASSERT_TRUE(d->DesktopIni()->OpenKey("Desktop\\PCLMainForm", true));
        d->DesktopIni()->WriteBool("Maximize", true);
        EXPECT_TRUE(d->DesktopIni()->Flush());
        EXPECT_EQ(modeOf(file), 0600);
        // A missing ".damaged" file reads as empty, which is what the other three cases expect.
        EXPECT_EQ(readAll(file + ".damaged"), c.setAside ? c.bytes : QByteArray());
        auto back = foundation::TXMLIni::Create(file);
        EXPECT_TRUE(back->LoadError().isEmpty());
        // The key was written as "Desktop\PCLMainForm"; finding it in lower case shows that case
        // does not matter in key names.
        ASSERT_TRUE(back->OpenKey("desktop\\pclmainform", false));
        EXPECT_TRUE(back->ReadBool("Maximize", false));
    }
}

// A save that finds the settings locked by another running copy keeps its
// changes and writes them by itself once the other lets go; at the end,
// changes that still cannot be written are said so.
TEST_F(ProjectDataTest, ASettingsSaveHeldBackByAnotherCopyIsWrittenLater)
{
    const QString file = dataFolder() + "desktop.xml";
    auto d = TProjectData::Create<TTestData>();
    foundation::IXMLIni &ini = *d->DesktopIni();
    QLoggingCategory::setFilterRules(QStringLiteral("tolvreth.projectdata.warning=false"));
    {
        testsupport::TSettingsLockHolder stopped(file);
        ASSERT_TRUE(stopped.Holding());
        ASSERT_TRUE(ini.OpenKey("Services\\EMail", true));
        ini.WriteString("email", "ann@example.com");
        // Flush also returns false when there is nothing to write, so the result alone does not
        // show that the change was kept. The later checks do that.
        EXPECT_FALSE(ini.Flush());
        QTest::qWait(1200); // a retry falls due while the lock is held
        EXPECT_FALSE(QFileInfo::exists(file));
        QString problem;
        // With the lock still held the call must give up, return false and name the settings file
        // in the problem text.
        EXPECT_FALSE(d->WritePendingSettings(200, &problem));
        EXPECT_TRUE(problem.contains(file)) << problem.toStdString();
        EXPECT_FALSE(QFileInfo::exists(file));
    }
    QLoggingCategory::setFilterRules(QString());
    // Free now: the retry writes it without another save.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return readAll(file).contains("ann@example.com"); }, 20000));
    EXPECT_EQ(modeOf(file), 0600);
    // Once nothing is left to write, the call succeeds.
    EXPECT_TRUE(d->WritePendingSettings(200));
    EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();
}

// What a copy killed while saving left beside the settings goes at the
// next start.
TEST_F(ProjectDataTest, TheStartRemovesWhatACopyKilledWhileSavingLeft)
{
    // The name is that of the settings file with a leading dot and a random-looking ending. The
    // real desktop.xml beside it must survive the clean-up. Both are written before the module is
    // created, since the removal happens at its start.
    const QString leftover = dataFolder() + ".desktop.xml.3kd9z1";
    writeAll(leftover, "<?xml version=\"1.0\"?>\r\n<Services><EMail");
    writeAll(dataFolder() + "desktop.xml", "<?xml version=\"1.0\"?>\r\n<Desktop/>\r\n");
    auto d = TProjectData::Create<TTestData>();
    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_TRUE(QFileInfo::exists(dataFolder() + "desktop.xml"));
}

TEST_F(ProjectDataTest, ADataFolderThatCannotBeMadeLeavesEverythingInMemory)
{
    // A data home below a plain file cannot be made, whoever runs the test.
    writeAll(home.filePath("file"), "x");
    qputenv("XDG_DATA_HOME", home.filePath("file/data").toUtf8());
    auto d = TProjectData::Create<TTestData>();
    EXPECT_FALSE(d->HasDataFolder());
    // An ASSERT, because reading the first message of an empty list would be out of range.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown.at(0).contains("data folder")) << shown.at(0).toStdString();
    EXPECT_EQ(d->Problems(), shown);

    // Settings work in memory and are never written.
    ASSERT_TRUE(d->DesktopIni()->OpenKey("Desktop\\PCLMainForm", true));
    d->DesktopIni()->WriteInteger("Width", 5);
    EXPECT_EQ(d->DesktopIni()->ReadInteger("Width", 0), 5);
    // False although a value has changed, since there is no folder to write to.
    EXPECT_FALSE(d->DesktopIni()->Flush());
    // Thumbnails are cached in memory.
    EXPECT_FALSE(d->ThumbnailCacheIsPersistent());
    d->CreateTable(96);
    EXPECT_EQ(d->GetImageTable(), "images96");
    EXPECT_EQ(foundation::DefaultDatabase(), d->DB());
    // Nothing else may have been created in the data home on the way to the failure.
    EXPECT_EQ(QDir(home.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"file"});
}

// Only the cache falls back to memory here. The data folder itself is usable, so exactly one
// message is expected and tables can still be created.
TEST_F(ProjectDataTest, AThumbnailCacheThatCannotBeOpenedIsKeptInMemory)
{
    QDir().mkpath(dataFolder() + "xThumbnails.sqb"); // a folder in the file's place
    auto d = TProjectData::Create<TTestData>();
    EXPECT_TRUE(d->HasDataFolder());
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown.at(0).contains("xThumbnails.sqb")) << shown.at(0).toStdString();
    EXPECT_FALSE(d->ThumbnailCacheIsPersistent());
    d->CreateTable(128);
    EXPECT_EQ(d->GetImageTable(), "images128");
}

TEST_F(ProjectDataTest, LoadListsFoldersFirstOnlyWhenAskedAndNeverForAPath)
{
    QTemporaryDir folder;
    // The names probe the filter and the order: "a9.PCL" passes although its extension is in
    // capitals and sorts before "a10.pcl" by number, "sub" sorts before "Zed" regardless of case,
    // and notes.txt, the hidden file and the contents of subfolders are left out.
    for (const char *name : {"b.pdf", "a10.pcl", "a9.PCL", "notes.txt", ".hidden.pdf", "sub/inner.pdf", "Zed/x.pcl"})
        writeAll(folder.filePath(name), "x");
    const QString root = folder.path() + '/';
    auto d = TProjectData::Create<TTestData>();

    d->Load(files::PathToPIDL(folder.path()));
    EXPECT_EQ(d->Files()->GetStringList(true),
              QStringList({root + "sub/", root + "Zed/", root + "a9.PCL", root + "a10.pcl", root + "b.pdf"}));

    d->FileOptions()->ShowFolders = false;
    d->Load(files::PathToPIDL(folder.path()));
    EXPECT_EQ(d->Files()->GetStringList(true), QStringList({root + "a9.PCL", root + "a10.pcl", root + "b.pdf"}));

    d->FileOptions()->ShowFolders = true;
    // ShowFolders is on again, yet loading by a plain path lists no folders. Only the loads by
    // PIDL above follow that option.
    d->Load(folder.path()); // a path without its trailing "/"
    EXPECT_EQ(d->Files()->GetStringList(true), QStringList({root + "a9.PCL", root + "a10.pcl", root + "b.pdf"}));
}

TEST_F(ProjectDataTest, ALoadRequestedWhileOneRunsAbortsIt)
{
    QTemporaryDir first, second;
    for (int i = 0; i < 20; ++i)
        writeAll(first.filePath(QStringLiteral("f%1.pdf").arg(i)), "x");
    writeAll(second.filePath("only.pcl"), "x");
    auto d = TProjectData::Create<TTestData>();
    d->pumpAlways = true;
    int nested = 0;
    // Runs inside the first listing's message loop, as a folder chosen meanwhile would.
    QTimer::singleShot(0, [&] {
        ++nested;
        d->Load(second.path());
    });
    // The nested load finishes before this call returns. The aborted outer listing must then add
    // none of its 20 files, so only the second folder's file remains.
    d->Load(first.path());
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(d->Files()->GetStringList(true), QStringList{second.path() + "/only.pcl"});
}

TEST_F(ProjectDataTest, SharedButtonLookGoesToTheGlowButtonsTheOwnerOwns)
{
    auto d = TProjectData::Create<TTestData>();
    // QColor strings are written red first, so a $BBGGRR value appears here with its bytes
    // reversed: $775E25 is "#255e77".
    const TGlowButtonAppearance &a = d->ButtonAppearance();
    // Window colours $BBGGRR of the shared look.
    EXPECT_EQ(a.Hot.ColorTo, QColor("#255e77"));
    EXPECT_EQ(a.Hot.BorderColor, QColor("#255e77"));
    EXPECT_EQ(a.Hot.TextColor, QColor("#ffffff"));
    // The shared look changes selected fields only; what it does not set keeps the default, as the
    // whole Normal state does.
    EXPECT_EQ(a.Hot.Color, TGlowButtonAppearance::Default().Hot.Color);
    EXPECT_EQ(a.Down.Color, QColor("#255e77"));
    EXPECT_EQ(a.Checked.ColorTo, QColor("#2e7999"));
    EXPECT_EQ(a.Checked.BorderColor, QColor("#1b4759"));
    EXPECT_EQ(a.Checked.TextColor, QColor("#a6caf0"));
    EXPECT_EQ(a.Normal, TGlowButtonAppearance::Default().Normal);

    QWidget form;
    auto *direct = new TGlowButton(&form);
    auto *panel = new QWidget(&form);
    auto *nested = new TGlowButton(panel);
    auto *plain = new QToolButton(&form);
    auto *window = new QWidget(&form, Qt::Window); // owns its own buttons
    auto *foreign = new TGlowButton(window);
    Q_UNUSED(plain);
    // Must reach buttons at any depth within the form, pass over the plain tool button without
    // harm, and stop at a child that is a window of its own.
    d->SetButtonAppearance(&form);
    EXPECT_EQ(direct->Appearance(), a);
    EXPECT_EQ(nested->Appearance(), a);
    EXPECT_EQ(foreign->Appearance(), TGlowButtonAppearance::Default());
}
