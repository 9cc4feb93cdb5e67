/*
 * Checks how a file store turns paths, folders, enumerations and file lists into records. Paths
 * arrive either by direct calls to AddFile and AddFolder or through a TFileEnum that is registered
 * with the store, and the tests then read the fields back by record number, counted from 1.
 * PlainStore supplies no information but notes each path it was asked for, which shows what the
 * background task was given. Sizes, dates and links come from real files in a temporary folder.
 */
#include "stores/FileStore.h"

#include "files/FileList.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <mutex>

using namespace files;
using namespace stores;

namespace {

// A file store whose files carry no information.
class PlainStore : public TFileStore {
public:
    using TFileStore::TFileStore;
    // The task calls LoadFileInfo, which uses FLock and FAsked. It has to stop here, because both
    // are already destroyed when the base destructor runs.
    ~PlainStore() override { StopUpdate(-1); }
    // The paths LoadFileInfo was asked for.
    QStringList asked()
    {
        // The task may be appending while the test reads, so the list is copied under the lock.
        std::lock_guard g(FLock);
        return FAsked;
    }

protected:
    std::unique_ptr<TDataInfo> LoadFileInfo(const QString &Path, int) override
    {
        std::lock_guard g(FLock);
        FAsked << Path;
        return nullptr;
    }
    // LoadFileInfo returns null, so there is nothing to put into a record.
    void ApplyInfo(TDataInfo &, int) override {}

private:
    std::mutex FLock;
    QStringList FAsked;
};

class FileStoreTest : public ::testing::Test {
protected:
    // Declared before the store and so destroyed after it: the store has stopped its task before
    // the folder is removed.
    QTemporaryDir dir;
    TStorePtr<PlainStore> store = MakeStore<PlainStore>(QStringLiteral("store"));

    QString path(const QString &name) const { return dir.path() + QLatin1Char('/') + name; }
    // Makes missing parent folders too, so "sub/deep/two.pdf" creates both levels. Returns the
    // full path of the file.
    QString touch(const QString &name, int size = 3)
    {
        QDir().mkpath(QFileInfo(path(name)).path());
        QFile f(path(name));
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(size, 'x'));
        return path(name);
    }
    QString text(const char *field, int recNo) const
    {
        return store->Data()->FieldByName(QLatin1String(field))->ValueAt(recNo).toString();
    }
    // Lists folder into the store as the enumeration does.
    void enumerate(const QString &folder)
    {
        // The deleter does nothing because the fixture owns the store; the enumeration only
        // borrows it.
        TFileEnum e(std::shared_ptr<IFileEnumClient>(store.get(), [](IFileEnumClient *) {}));
        // Registration happens in the constructor, before EnumFiles() runs.
        EXPECT_EQ(store->GetFileEnum(), &e);
        e.EnumFiles(folder);
    }
};

TEST_F(FileStoreTest, AFileRecordHoldsPathNameTypeSizeAndDate)
{
    const QString f = touch(QStringLiteral("Report One.PCL"), 1500);
    store->AddFile(nullptr, f, nullptr);
    // Never created on disk, yet it still gets a record.
    store->AddFile(nullptr, path(QStringLiteral("gone.pdf")), nullptr);
    ASSERT_EQ(store->Data()->RecordCount(), 2);
    EXPECT_EQ(text("FilePath", 1), f);
    EXPECT_EQ(text("FileName", 1), QStringLiteral("Report One.PCL"));
    EXPECT_EQ(text("FileType", 1), QStringLiteral("pcl"));
    EXPECT_EQ(store->fieldFileSize()->ValueAt(1).toLongLong(), 1500);
    // 1500 / 1024 = 1.4648, shown with two decimals.
    EXPECT_EQ(store->fieldFileSize()->DisplayTextAt(1), QStringLiteral("1.46 KB"));
    EXPECT_EQ(store->fieldModifyDate()->ValueAt(1).toDateTime(), QFileInfo(f).lastModified());
    // Until EnumComplete() sorts them, order numbers follow the order of adding.
    EXPECT_EQ(store->fieldOrderID()->ValueAt(2).toInt(), 2);
    EXPECT_FALSE(store->fieldIsLoaded()->ValueAt(1).toBool());
    // A file that vanished keeps an empty size and date.
    EXPECT_TRUE(store->fieldFileSize()->ValueAt(2).isNull());
    EXPECT_TRUE(store->fieldModifyDate()->ValueAt(2).isNull());
    EXPECT_EQ(store->fieldFileSize()->DisplayTextAt(2), QString());
    EXPECT_FALSE(store->fieldZipFile()->ValueAt(2).toBool());
    // The shown fields and their labels, in order.
    QStringList shown;
    for (int i = 0; i < store->Data()->FieldCount(); ++i)
        if (store->Data()->Field(i)->Visible())
            shown << store->Data()->Field(i)->DisplayName();
    EXPECT_EQ(shown, (QStringList{QStringLiteral("File name"), QStringLiteral("File type"),
                                  QStringLiteral("Modify date"), QStringLiteral("File size")}));
}

TEST_F(FileStoreTest, AfterTheFirstBulkChangeAPathIsAddedOnce)
{
    const QString a = touch(QStringLiteral("a.pdf"));
    const QString upper = touch(QStringLiteral("A.PDF"));
    store->BeginUpdate();
    store->AddFile(nullptr, a, nullptr);
    store->AddFile(nullptr, a, nullptr); // no check during the first fill
    store->EndUpdate(false);
    store->BeginUpdate();
    store->AddFile(nullptr, a, nullptr);
    store->AddFile(nullptr, upper, nullptr); // another file on Linux
    store->EndUpdate(false);
    // Two from the unchecked first fill, then only the upper-case path: the repeated a.pdf was
    // refused.
    EXPECT_EQ(store->Data()->RecordCount(), 3);
    EXPECT_TRUE(store->Locate(upper));
    EXPECT_EQ(store->Data()->RecNo(), 3);
    EXPECT_FALSE(store->Locate(path(QStringLiteral("b.pdf"))));
    // Clearing also brings back the unchecked first fill, so the same path goes in twice again.
    store->Clear();
    store->AddFile(nullptr, a, nullptr);
    store->AddFile(nullptr, a, nullptr);
    EXPECT_EQ(store->Data()->RecordCount(), 2);
}

TEST_F(FileStoreTest, AnEnumerationHidesHiddenFilesAndFoldersMakeNoRecords)
{
    touch(QStringLiteral("one.pdf"));
    touch(QStringLiteral("sub/two.pdf"));
    const QString hidden = touch(QStringLiteral(".hidden.pdf"));
    enumerate(dir.path());
    // Neither sub nor the file in it is there, as folders and subfolders were not switched on.
    EXPECT_EQ(store->Data()->RecordCount(), 1);
    EXPECT_EQ(text("FileName", 1), QStringLiteral("one.pdf"));
    // Added directly, the same hidden file is taken.
    store->AddFile(nullptr, hidden, nullptr);
    EXPECT_EQ(store->Data()->RecordCount(), 2);
    // A direct call while an enumeration is registered is not its item.
    TFileEnum e(std::shared_ptr<IFileEnumClient>(store.get(), [](IFileEnumClient *) {}));
    // The enumeration e exists but is not delivering this file, so the call is ignored and the
    // count stays at 2.
    store->AddFile(nullptr, touch(QStringLiteral("late.pdf")), nullptr);
    EXPECT_EQ(store->Data()->RecordCount(), 2);
}

TEST_F(FileStoreTest, FoldersAreSeenOnceAndListedOnceWithSubfolders)
{
    touch(QStringLiteral("sub/deep/two.pdf"));
    touch(QStringLiteral("one.pdf"));
    store->SetAllowFolders(true);
    store->SetProcessSubfolders(true);
    enumerate(dir.path());
    const QString sub = path(QStringLiteral("sub/"));
    // The enumeration has already recorded and listed this folder. A second listing would put more
    // than four names in the result.
    store->AddFolder(nullptr, sub, nullptr);
    QStringList names;
    for (int r = 1; r <= store->Data()->RecordCount(); ++r)
        names << text("FileName", r) + (store->fieldIsFolder()->ValueAt(r).toBool() ? QStringLiteral("/") : QString());
    // The order in which a folder is listed is not part of the test.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("deep/"), QStringLiteral("one.pdf"), QStringLiteral("sub/"),
                                  QStringLiteral("two.pdf")}));
    ASSERT_TRUE(store->Locate(sub));
    EXPECT_EQ(store->fieldFileType()->AsString(), QStringLiteral("folder"));
    // A folder counts as loaded from the start, so no information is requested for it.
    EXPECT_TRUE(store->fieldIsLoaded()->AsBoolean());
    EXPECT_TRUE(store->fieldFileSize()->IsNull());
    EXPECT_FALSE(store->fieldModifyDate()->IsNull());
    // The root folder keeps its own name.
    store->AddFolder(nullptr, QStringLiteral("/"), nullptr);
    ASSERT_TRUE(store->Locate(QStringLiteral("/")));
    EXPECT_EQ(store->fieldName()->AsString(), QStringLiteral("/"));
}

TEST_F(FileStoreTest, ALinkToAFolderKeepsWhereTheLinkLives)
{
    touch(QStringLiteral("target/a.pdf"));
    QDir().mkpath(path(QStringLiteral("list")));
    // The link and its target have different names, so a record made from the resolved path would
    // show "target" instead of "shortcut".
    QFile::link(path(QStringLiteral("target")), path(QStringLiteral("list/shortcut")));
    store->SetAllowFolders(true);
    enumerate(path(QStringLiteral("list")));
    // Only the link itself: without subfolder processing, a.pdf behind it is not listed.
    ASSERT_EQ(store->Data()->RecordCount(), 1);
    EXPECT_EQ(text("FileName", 1), QStringLiteral("shortcut"));
    EXPECT_EQ(text("VirtualPath", 1), path(QStringLiteral("list/shortcut")));
    EXPECT_TRUE(store->fieldIsFolder()->ValueAt(1).toBool());
}

TEST_F(FileStoreTest, InformationIsAskedForFilesWithoutOwnerOnly)
{
    const QString a = touch(QStringLiteral("a.pdf"));
    store->SetAllowFolders(true);
    store->BeginUpdate();
    store->AddFolder(nullptr, path(QStringLiteral("f/")), nullptr);
    store->AddFile(nullptr, a, nullptr);
    store->AddFile(nullptr, touch(QStringLiteral("owned.pdf")), nullptr);
    // AddFile leaves its new record current, so this edits owned.pdf and gives it a.pdf as owner.
    store->Data()->Edit();
    store->fieldOwner()->SetValue(a);
    store->Data()->Post();
    store->EndUpdate(true);
    QElapsedTimer t;
    t.start();
    // Results reach the store through this thread's event loop, so waiting has to process events.
    // The ten seconds keep a stuck task from hanging the test.
    while (store->Updating() && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // The folder is already loaded and owned.pdf has an owner, which leaves one path.
    EXPECT_EQ(store->asked(), QStringList{a});
}

TEST_F(FileStoreTest, EnumCompleteOrdersFoldersFirstThenByLogicalName)
{
    store->SetAllowFolders(true);
    for (const char *n : {"b10.pdf", "b9.pdf", "A.pdf"})
        store->AddFile(nullptr, touch(QLatin1String(n)), nullptr);
    store->AddFolder(nullptr, path(QStringLiteral("z/")), nullptr);
    store->EnumComplete();
    QStringList order(4);
    // Order numbers start at 1 and list positions at 0. Records 1 to 4 (b10, b9, A, z) get the
    // numbers 4, 3, 2 and 1: the folder leads despite its name, and 9 comes before 10 because
    // digits compare as numbers.
    for (int r = 1; r <= 4; ++r)
        order[store->fieldOrderID()->ValueAt(r).toInt() - 1] = text("FileName", r);
    EXPECT_EQ(order, (QStringList{QStringLiteral("z"), QStringLiteral("A.pdf"), QStringLiteral("b9.pdf"),
                                  QStringLiteral("b10.pdf")}));
}

TEST_F(FileStoreTest, AFileListFillsTheStoreAndLearnsEachRecordNumber)
{
    TFileList list;
    list.Add(path(QStringLiteral("folder/")));
    list.Add(touch(QStringLiteral("x.pcl")));
    list.Add(path(QStringLiteral("other/")));
    list.Add(touch(QStringLiteral("y.pdf")));
    // Must be gone after the load: the count of 2 below covers only the files of the list.
    store->AddFile(nullptr, touch(QStringLiteral("old.pdf")), nullptr);
    LoadFileStoreFromFileList(*store, list);
    ASSERT_EQ(store->Data()->RecordCount(), 2);
    // The list keeps the record number in a pointer-sized value, so it is cast back to a number.
    // Records count from 1, which leaves 0 for entries without a record, here the two folders.
    auto recno = [&](int i) { return int(reinterpret_cast<quintptr>(list.GetInfo(i, QStringLiteral("recno")))); };
    EXPECT_EQ(recno(0), 0);
    EXPECT_EQ(recno(1), 1);
    EXPECT_EQ(recno(2), 0);
    // The fourth entry is the second file, so list positions and record numbers differ.
    EXPECT_EQ(recno(3), 2);
    EXPECT_EQ(text("FileName", 2), QStringLiteral("y.pdf"));
}

} // namespace
