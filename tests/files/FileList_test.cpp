/*
 * Checks the file list first as a container and then as an owner of things on disk. The container
 * tests use made-up paths, because folders and names are handled there as text: an entry is a
 * folder index plus a name, and base paths, moves, sorting and copying must still give back the
 * full path. The later tests work on real files and destroy the list, a file view or the temporary
 * store to see what is deleted with it. The store and its folder are shared by the whole process,
 * so the last test ends by releasing them.
 */
#include "files/File.h"
#include "files/FileList.h"
#include "files/TempFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace files;

namespace {

bool writeFile(const QString &path, const QByteArray &data = "x")
{
    QFile f(path);
    // A short write also counts as failure, so callers can assert on the result.
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

TEST(FileList, EntriesShareFolderIndexes)
{
    TFileList l;
    EXPECT_EQ(l.Add(QStringLiteral("/d/a/x.pdf")), 0);
    l.Add(QStringLiteral("/d/a/y.pdf"));
    // A trailing slash marks a folder entry: the whole text is its folder and the name stays
    // empty.
    l.Add(QStringLiteral("/d/b/"));
    l.Add(QStringLiteral("/d/A/z.pdf")); // another folder on Linux
    // Folders are numbered in order of first use: /d/a/ is 0 for both files, /d/b/ is 1 and /d/A/
    // is 2.
    EXPECT_EQ(l.Rec(0).PathID, l.Rec(1).PathID);
    EXPECT_EQ(l.Rec(2).PathID, 1);
    EXPECT_EQ(l.Rec(2).Name, QString());
    EXPECT_EQ(l.Rec(3).PathID, 2);
    EXPECT_EQ(l.GetPath(2), QStringLiteral("/d/b/"));
    EXPECT_EQ(l.GetPath(3), QStringLiteral("/d/A/z.pdf"));
    // Only the name is replaced, and the entry stays in its folder.
    l.SetFile(0, QStringLiteral("w.pdf"));
    EXPECT_EQ(l.GetFile(0), QStringLiteral("/d/a/w.pdf"));
    EXPECT_THROW(l.GetFile(4), std::out_of_range);
    EXPECT_THROW(l.Delete(-1), std::out_of_range);
}

TEST(FileList, IndexOfIsCaseSensitive)
{
    TFileList l;
    l.Add(QStringLiteral("/d/a/x.pdf"));
    l.Add(QStringLiteral("/d/a/X.pdf"));
    EXPECT_EQ(l.IndexOF(QStringLiteral("/d/a/X.pdf")), 1);
    EXPECT_EQ(l.IndexOF(QStringLiteral("/d/A/x.pdf")), -1);
    l.Remove(QStringLiteral("/d/a/x.pdf"));
    EXPECT_EQ(l.Count(), 1);
    // Only the entry of the exact case was removed, and the other one moved down to index 0.
    EXPECT_EQ(l.GetPath(0), QStringLiteral("/d/a/X.pdf"));
}

struct BaseCase {
    QStringList folders;
    QString base;
};

TEST(FileList, FindBasePath)
{
    // The common part is cut back to a whole folder: /data/ab/ and /data/ac/x/ share the text
    // "/data/a", but the base is "/data/".
    const BaseCase cases[] = {
        {{"/data/a/", "/data/b/"}, "/data/"},
        {{"/data/a/", "/Data/b/"}, "/"},
        {{"/data/ab/", "/data/ac/x/"}, "/data/"},
        {{"/data/a/b/", "/data/a/"}, "/data/a/"},
        {{"/one/"}, "/one/"},
    };
    for (const BaseCase &c : cases) {
        TFileList l;
        int changes = 0;
        l.OnChange = [&](TFileList *) { ++changes; };
        for (const QString &f : c.folders)
            l.Add(f + QStringLiteral("f.pdf"));
        l.FindBasePath();
        EXPECT_EQ(l.BasePath(), c.base) << qPrintable(c.folders.join(' '));
        // The handler was set before the files were added, so one call in total means that adding
        // reports nothing and FindBasePath reports once.
        EXPECT_EQ(changes, 1);
        for (int i = 0; i < l.Count(); ++i)
            EXPECT_EQ(l.GetPath(i), c.folders[i] + QStringLiteral("f.pdf"));
    }
}

TEST(FileList, BasePathMakesFoldersRelative)
{
    TFileList l;
    l.Add(QStringLiteral("/base/a/x.pdf"));
    l.Add(QStringLiteral("/other/y.pdf"));
    l.SetBasePath(QStringLiteral("/base"));
    EXPECT_EQ(l.BasePath(), QStringLiteral("/base/"));
    // GetFile gives the part below the base, while GetPath puts the base back in front.
    EXPECT_EQ(l.GetFile(0), QStringLiteral("a/x.pdf"));
    EXPECT_EQ(l.GetPath(0), QStringLiteral("/base/a/x.pdf"));
    EXPECT_EQ(l.GetPath(1), QStringLiteral("/other/y.pdf")); // absolute: not prefixed
    EXPECT_EQ(l.IndexOF(QStringLiteral("/other/y.pdf")), -1); // outside the base path
    // A folder first added under the base path is stored absolute and still found.
    l.Add(QStringLiteral("/base/new/z.pdf"));
    EXPECT_EQ(l.GetPath(2), QStringLiteral("/base/new/z.pdf"));
    EXPECT_EQ(l.IndexOF(QStringLiteral("/base/new/z.pdf")), 2);
    EXPECT_EQ(l.IndexOF(QStringLiteral("/base/a/x.pdf")), 0);
    l.RemoveBasePath();
    EXPECT_EQ(l.GetFile(0), QStringLiteral("/base/a/x.pdf"));
}

TEST(FileList, AssignCopiesEntriesWithoutInfo)
{
    TFileList a, b;
    a.Add(QStringLiteral("/d/x.pdf"));
    // The pointer is only a value to look for, and nothing here follows it.
    a.SetInfo(0, QStringLiteral("recno"), reinterpret_cast<void *>(quintptr(7)));
    int changes = 0;
    b.OnChange = [&](TFileList *) { ++changes; };
    b.Assign(a);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(b.GetInfo(0, QStringLiteral("recno")), nullptr);
    b.Add(QStringLiteral("/d/later.pdf"));
    EXPECT_EQ(b.IndexOF(QStringLiteral("/d/later.pdf")), 1);
    // The copy took over the folder table too, so /d/ is found again as index 0 and not entered
    // twice.
    EXPECT_EQ(b.Rec(1).PathID, 0);
}

TEST(FileList, MoveSortAndExtensions)
{
    TFileList l;
    for (const char *n : {"/d/c.PDF", "/d/a.ps", "/d/b/"})
        l.Add(QString::fromLatin1(n));
    // The second argument is the final position: c.PDF leaves index 0, the others move up, and it
    // ends at 2.
    l.Move(0, 2);
    EXPECT_EQ(l.GetStringList(true), (QStringList{"/d/a.ps", "/d/b/", "/d/c.PDF"}));
    l.Move(0, 5); // out of range: nothing
    // The comparison receives two indexes into the list. Negating it gives descending order.
    l.Sort([](const TFileList &list, int i, int j) { return -QString::compare(list.GetFile(i), list.GetFile(j)); });
    EXPECT_EQ(l.GetStringList(false), (QStringList{"/d/c.PDF", "/d/b/", "/d/a.ps"}));
    EXPECT_TRUE(l.ExtensionExists(QStringLiteral("xps;.pdf")));
    EXPECT_TRUE(l.ExtensionExists(QStringLiteral("PS")));
    // Empty parts match nothing here, not even the folder entry, which has no extension.
    EXPECT_FALSE(l.ExtensionExists(QStringLiteral("pcl;;")));
    EXPECT_FALSE(l.ExtensionExists(QString()));
}

// Named data on entries: the list's own disposer sees the data first, then
// the registered procedure frees it.
TEST(FileList, CustomInfoIsDisposedWithEntries)
{
    // Static because the registered procedure captures nothing and has to reach the log by itself.
    static QStringList log;
    log.clear();
    foundation::TCustomInfo::RegisterDispose(QStringLiteral("fl_test"), [](const QString &, void *d) {
        auto *s = static_cast<QString *>(d);
        log.append(QStringLiteral("free ") + *s);
        delete s;
    });
    {
        TFileList l;
        // Registered in lower case and named here in upper case: data names match without regard
        // to case.
        l.SetOnDestroyCustomInfo(QStringLiteral("FL_TEST"),
                                 [](void *d) { log.append(QStringLiteral("list ") + *static_cast<QString *>(d)); });
        l.Add(QStringLiteral("/d/a.pdf"));
        l.Add(QStringLiteral("/d/b.pdf"));
        l.Add(QStringLiteral("/d/c.pdf"));
        EXPECT_EQ(l.GetInfo(0, QStringLiteral("fl_test")), nullptr);
        l.SetInfo(0, QStringLiteral("fl_test"), new QString(QStringLiteral("one")));
        l.SetInfo(0, QStringLiteral("fl_test"), new QString(QStringLiteral("two")));
        // Replacing data frees the old value but does not call the list's own disposer, unlike
        // Delete, ClearInfo and the list's end.
        EXPECT_EQ(log, QStringList{QStringLiteral("free one")});
        l.SetInfo(1, QStringLiteral("fl_test"), new QString(QStringLiteral("three")));
        l.SetInfo(2, QStringLiteral("fl_test"), new QString(QStringLiteral("four")));
        l.Delete(1);
        l.ClearInfo(1); // entry c
        EXPECT_EQ(l.GetInfo(1, QStringLiteral("fl_test")), nullptr);
        // Separates what the explicit calls disposed of from what the destructor does.
        log.append(QStringLiteral("--"));
    }
    EXPECT_EQ(log, (QStringList{"free one", "list three", "free three", "list four", "free four", "--",
                                "list two", "free two"}));
}

class FileListTemps : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString &rel) const { return dir.path() + QLatin1Char('/') + rel; }
};

// Temporaries go with the list, never with Clear, and deleting never follows
// a link out of the temporary folder.
TEST_F(FileListTemps, DeletedWithListOnlyAndLinksNotFollowed)
{
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir().mkpath(path("tmpfolder/sub")));
    ASSERT_TRUE(QDir().mkpath(path("keep")));
    ASSERT_TRUE(writeFile(path("keep/precious.pdf")));
    ASSERT_TRUE(writeFile(path("tmpfolder/sub/x.pdf")));
    ASSERT_TRUE(writeFile(path("single.pdf")));
    ASSERT_TRUE(QFile::link(path("keep"), path("tmpfolder/link-to-keep")));
    ASSERT_TRUE(QFile::link(path("keep/precious.pdf"), path("filelink.pdf")));
    {
        TFileList l;
        // With true the whole folder around the path is temporary, including its subfolders. The
        // named file itself does not exist here.
        l.AddTemp(path("tmpfolder/x.pdf"), true);
        l.AddTemp(path("single.pdf"), false);
        l.AddTemp(path("filelink.pdf"), false);
        l.Clear();
        EXPECT_EQ(l.Count(), 0);
        EXPECT_TRUE(QFileInfo::exists(path("single.pdf")));
    }
    EXPECT_FALSE(QFileInfo::exists(path("tmpfolder")));
    EXPECT_FALSE(QFileInfo::exists(path("single.pdf")));
    // isSymLink asks about the link itself, where exists() would follow it to the target.
    EXPECT_FALSE(QFileInfo(path("filelink.pdf")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(path("keep/precious.pdf")));
}

TEST_F(FileListTemps, RealPathOfVirtualEntryIsATemporaryCopy)
{
    ASSERT_TRUE(writeFile(path("item.pcl"), "PCL DATA"));
    TFileList l;
    l.Add(path("plain.pdf"));
    l.Add(QStringLiteral("virtual"));
    // The bytes under this name are the encoded path from which the entry's content is read.
    l.SetInfo(1, QStringLiteral("win_virtual"), new QByteArray(QFile::encodeName(path("item.pcl"))));
    EXPECT_EQ(l.GetRealPath(0)->FileName(), path("plain.pdf"));
    QString copyName;
    {
        std::shared_ptr<IFile> f = l.GetRealPath(1);
        EXPECT_EQ(f->DisplayName(), path("item.pcl"));
        copyName = f->FileName();
        EXPECT_TRUE(copyName.startsWith(GetTempFilesFolder()));
        // The copy keeps the source's extension, while its display name stays the source path.
        EXPECT_TRUE(copyName.endsWith(QStringLiteral(".pcl")));
        QFile c(copyName);
        ASSERT_TRUE(c.open(QIODevice::ReadOnly));
        EXPECT_EQ(c.readAll(), QByteArray("PCL DATA"));
    }
    EXPECT_FALSE(QFileInfo::exists(copyName)); // the view took its copy along

    // An item that cannot be read names a file that does not exist.
    l.SetInfo(1, QStringLiteral("win_virtual"), new QByteArray("/no/such/item.ps"));
    // The returned view lives until the end of this expression, so the file is missing because no
    // copy was made and not because the view deleted it.
    EXPECT_FALSE(QFileInfo::exists(l.GetRealPath(1)->FileName()));
}

TEST_F(FileListTemps, StoreKeepsCopiesUntilReleased)
{
    ASSERT_TRUE(writeFile(path("item.ps"), "%!PS"));
    ASSERT_TRUE(writeFile(path("outside.pdf")));
    const QByteArray id = QFile::encodeName(path("item.ps"));
    const QString folder = GetTempFilesFolder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(GetTempFilesFolder(), folder);
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), 0);
    QString cachedName;
    {
        TTempFile cached(id, true);
        cachedName = cached.FileName();
        // The store gives the same copy for the same id instead of making a second one.
        EXPECT_EQ(TTempStore::Instance().Get(id)->FileName(), cachedName);
    }
    EXPECT_TRUE(QFileInfo::exists(cachedName)); // a cached view never deletes
    // A link inside the temporary folder to a folder outside it: the release must remove the link
    // and leave outside.pdf alone.
    ASSERT_TRUE(QFile::link(dir.path(), folder + QStringLiteral("escape")));
    TTempStore::Release();
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(path("outside.pdf")));
}

} // namespace
