/*
 * Builds small archives with libarchive and checks which of their files reach a file list, under
 * which names, and what is refused. Each test writes an archive into its own temporary folder,
 * runs an unpacker tied to a list, and compares the returned count with the list. Unpacked files
 * live in a separate folder and must be read while the list still exists. The size and entry
 * limits are static, so the test that lowers them has to put them back.
 */
#include "conversion/UnpackFiles.h"

#include "files/FileList.h"
#include "foundation/FileUtils.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <vector>

using namespace conversion;

using testsupport::FileNames;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// One archive member. A regular file with a link target is written as a hard link and its data is
// ignored; the defaults let a row for a plain file give just name and data.
struct Entry {
    Entry(QByteArray n, QByteArray d, mode_t t = AE_IFREG, QByteArray l = {})
        : name(std::move(n)), data(std::move(d)), type(t), link(std::move(l))
    {
    }
    QByteArray name;
    QByteArray data;
    mode_t type;
    QByteArray link; // target of a symbolic or hard link
};

// Writes an archive with libarchive: format "zip" or "tar", filter "gzip" or none.
void makeArchive(const QString &path, const char *format, const char *filter, const std::vector<Entry> &entries)
{
    archive *a = archive_write_new();
    // The raw format stores the bytes of a single member without its name, so with gzip it makes a
    // plain .gz file. Any format other than zip or raw gives a tar.
    if (QByteArray(format) == "zip")
        archive_write_set_format_zip(a);
    else if (QByteArray(format) == "raw")
        archive_write_set_format_raw(a);
    else
        archive_write_set_format_pax_restricted(a);
    if (QByteArray(filter) == "gzip")
        archive_write_add_filter_gzip(a);
    // Format and filter have to be chosen before the archive is opened. A failure here leaves only
    // this function, and the calling test goes on.
    ASSERT_EQ(archive_write_open_filename(a, QFile::encodeName(path).constData()), ARCHIVE_OK);
    for (const Entry &e : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.constData());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, 0644);
        if (e.type == AE_IFLNK)
            archive_entry_set_symlink(entry, e.link.constData());
        if (e.type == AE_IFREG && !e.link.isEmpty())
            archive_entry_set_hardlink(entry, e.link.constData());
        // The size is part of the header, so it must equal the bytes written afterwards; links and
        // folders have none.
        archive_entry_set_size(entry, e.type == AE_IFREG && e.link.isEmpty() ? e.data.size() : 0);
        archive_write_header(a, entry);
        if (e.type == AE_IFREG && e.link.isEmpty())
            archive_write_data(a, e.data.constData(), size_t(e.data.size()));
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}



// Holds the source archives in a folder that is removed after each test, apart from the one the
// unpacker makes.
class UnpackFilesTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path(const char *name) const { return dir.filePath(QLatin1String(name)); }
};

TEST_F(UnpackFilesTest, FlattensRegularFilesAndNeverMakesLinks)
{
    const QString zip = path("docs.zip");
    makeArchive(zip, "zip", "",
                {{"a/report.pcl", "one"},
                 {"b/report.pcl", "two"},  // same bare name: kept under a numbered one
                 {"../../escape.ps", "up"},
                 {"sub/", "", AE_IFDIR},
                 {"link.pcl", "", AE_IFLNK, "/etc/passwd"},
                 {"empty.pcl", ""}});
    // Declared outside the block so that the folder can still be looked for once the list and the
    // unpacker are gone.
    QString folder;
    {
        files::TFileList list;
        TUnpackFiles unpack(list, QString());
        // Three of the six members count: both reports and escape.ps. The folder, the link and the
        // empty file are left out.
        EXPECT_EQ(unpack.Unpack(zip), 3);
        folder = unpack.Folder;
        EXPECT_TRUE(folder.startsWith(foundation::GetTempFolder())) << qPrintable(folder);
        EXPECT_EQ(FileNames(list), (QStringList{"report.pcl", "report (000).pcl", "escape.ps"}));
        // The numbered name must hold the second report, which shows that the first was not
        // overwritten.
        EXPECT_EQ(ReadFile(list.GetPath(1)), "two");
        for (int i = 0; i < list.Count(); ++i)
            EXPECT_TRUE(list.GetPath(i).startsWith(folder));
        EXPECT_FALSE(QFileInfo(folder + "link.pcl").isSymLink());
        EXPECT_FALSE(QFileInfo::exists(dir.path() + "/../escape.ps"));
    }
    EXPECT_FALSE(QFileInfo::exists(folder)); // removed with the list
}

TEST_F(UnpackFilesTest, TarsInsideAreUnpackedAndTheFilterApplies)
{
    const QString inner = path("inner.tar");
    makeArchive(inner, "tar", "", {{"x.pcl", "X"}, {"notes.txt", "N"}});
    const QString outer = path("outer.tgz");
    makeArchive(outer, "tar", "gzip",
                {{"inner.tar", ReadFile(inner)}, {"y.ps", "Y"}, {"hard.ps", "", AE_IFREG, "y.ps"}});
    files::TFileList list;
    // inner.tar does not match the filter but is still opened, so the filter applies to the files
    // inside. x.pcl and y.ps remain; notes.txt fails the filter, and hard.ps is left out as a link
    // although its extension fits.
    TUnpackFiles unpack(list, QStringLiteral("pcl;ps"));
    EXPECT_EQ(unpack.Unpack(outer), 2);
    EXPECT_EQ(FileNames(list), (QStringList{"x.pcl", "y.ps"}));
    EXPECT_FALSE(QFileInfo::exists(unpack.Folder + "inner.tar"));
}

TEST_F(UnpackFilesTest, CompressedSingleFileTakesTheArchiveName)
{
    const QString gz = path("letter.pcl.gz");
    makeArchive(gz, "raw", "gzip", {{"data", "PCL"}});
    files::TFileList list;
    TUnpackFiles unpack(list, QString());
    // The member name data is not kept by the raw format, so the name comes from letter.pcl.gz
    // without its .gz.
    EXPECT_EQ(unpack.Unpack(gz), 1);
    EXPECT_EQ(FileNames(list), QStringList{"letter.pcl"});
    EXPECT_EQ(ReadFile(list.GetPath(0)), "PCL");
}

TEST_F(UnpackFilesTest, RefusesWhatIsNoArchiveOrTooLarge)
{
    files::TFileList list;
    const QString fake = path("fake.zip");
    QFile f(fake);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // PostScript text under a zip name: the content decides, not the extension.
    f.write("%!PS-Adobe-3.0\nshowpage\n");
    f.close();
    TUnpackFiles unpack(list, QString());
    EXPECT_THROW(unpack.Unpack(fake), EUnpackError);
    EXPECT_THROW(unpack.Unpack(path("missing.zip")), EUnpackError);

    const QString big = path("big.zip");
    makeArchive(big, "zip", "", {{"a.pcl", QByteArray(4000, 'a')}, {"b.pcl", QByteArray(4000, 'b')}});
    const qint64 saved = TUnpackFiles::MaxTotalSize;
    // Each file of 4000 bytes fits under 6000, but their sum of 8000 does not, so the limit
    // applies to the total.
    TUnpackFiles::MaxTotalSize = 6000;
    EXPECT_THROW(unpack.Unpack(big), EUnpackError);
    TUnpackFiles::MaxTotalSize = saved;
    // Not even a.pcl, which fits by itself, stays in the list: a failed run adds nothing.
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(unpack.Folder.isEmpty());
    // Nothing of the failed runs is left behind.
    EXPECT_TRUE(QDir(foundation::GetTempFolder()).entryList({"unpack-*"}, QDir::Dirs).isEmpty());

    const int savedEntries = TUnpackFiles::MaxEntries;
    TUnpackFiles::MaxEntries = 1;
    EXPECT_THROW(unpack.Unpack(big), EUnpackError);
    TUnpackFiles::MaxEntries = savedEntries;
    // The same unpacker and archive work once the limits are back, so earlier failures leave the
    // object usable.
    EXPECT_EQ(unpack.Unpack(big), 2);
}

} // namespace
