/*
 * Checks TZipper on real files in temporary folders: what the archive holds after Close, the
 * permissions it gets, and how failures surface. Input files come from write, and zipError turns a
 * thrown exception into its message, so an empty string means nothing was thrown. Archives are
 * read back through testsupport::Unzip, not through TZipper itself.
 */
#include "mail/Zipper.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using mail::TZipper;

namespace {

QString write(const QString &path, const QByteArray &data)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    return path;
}

QString zipError(const std::function<void()> &run)
{
    try {
        run();
    } catch (const std::exception &e) {
        return QString::fromStdString(e.what());
    }
    return {};
}

} // namespace

TEST(Zipper, TheArchiveHoldsTheFilesUnderTheirNames)
{
    QTemporaryDir dir;
    QByteArray big;
    // i * 31 repeats every 256 steps as a byte while i >> 7 changes slowly, so the data varies yet
    // still deflates, which the size check below relies on.
    for (int i = 0; i < 700000; ++i)
        big.append(char((i * 31) ^ (i >> 7)));
    const QString a = write(dir.filePath("a.pcl"), big);
    const QString b = write(dir.filePath("Bericht März.pdf"), "%PDF-1.4 tiny");
    const QString c = write(dir.filePath("empty.ps"), QByteArray());
    const QString zipName = dir.filePath("Files000.zip");
    {
        TZipper zip(zipName);
        zip.AddFile(a, "a.pcl");
        zip.AddFile(b, QStringLiteral("Bericht März.pdf"));
        zip.AddFile(c, "empty.ps");
        zip.Close();
    }
    const auto entries = testsupport::Unzip(zipName);
    // The expected order is by character code, capital B before small a, and not the order of the
    // AddFile calls.
    EXPECT_EQ(entries.keys(), QStringList({QStringLiteral("Bericht März.pdf"), "a.pcl", "empty.ps"}));
    EXPECT_TRUE(entries.value("a.pcl") == big);
    EXPECT_EQ(entries.value(QStringLiteral("Bericht März.pdf")), QByteArray("%PDF-1.4 tiny"));
    EXPECT_TRUE(entries.contains("empty.ps") && entries.value("empty.ps").isEmpty());
    EXPECT_LT(QFileInfo(zipName).size(), big.size()); // deflated

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(zipName).constData(), &st), 0);
    // The mask drops the file type bits; what stays must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Zipper, FailuresNameTheFileAndNeverFollowALink)
{
    QTemporaryDir dir;
    const QString good = write(dir.filePath("good.pcl"), "PCL");
    QDir().mkdir(dir.filePath("folder"));
    {
        TZipper zip(dir.filePath("x.zip"));
        const QString missing = zipError([&] { zip.AddFile(dir.filePath("missing.pcl"), "missing.pcl"); });
        EXPECT_TRUE(missing.contains("missing.pcl") && missing.contains("No such file")) << missing.toStdString();
        const QString folder = zipError([&] { zip.AddFile(dir.filePath("folder"), "folder"); });
        EXPECT_TRUE(folder.contains("not a file")) << folder.toStdString();
    }

    // Another user's link at the archive's name is not written through.
    const QString victim = write(dir.filePath("victim.txt"), "keep me");
    ASSERT_TRUE(QFile::link(victim, dir.filePath("link.zip")));
    EXPECT_FALSE(zipError([&] { TZipper zip(dir.filePath("link.zip")); }).isEmpty());
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::ReadOnly));
    EXPECT_EQ(v.readAll(), QByteArray("keep me"));

    EXPECT_FALSE(zipError([&] { TZipper zip(dir.filePath("no/such/folder/x.zip")); }).isEmpty());

    // Declared before zip, so the flag outlives the object that holds its address. The input file
    // exists, which leaves the flag as the reason for the throw.
    std::atomic<bool> cancel{true};
    TZipper zip(dir.filePath("y.zip"));
    zip.Cancel = &cancel;
    EXPECT_THROW(zip.AddFile(good, "good.pcl"), TZipper::ECancelled);
}
