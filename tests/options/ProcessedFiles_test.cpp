/*
 * Checks, on real files in temporary folders, how a numbered name is chosen and how a file is
 * moved into a folder without replacing one of the same name. The move reports its result as the
 * new path, or as an empty string on failure with the source left where it was. Its second case
 * relies on the same " (000)" numbering that the first test pins.
 */
#include "options/ProcessedFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace options;

namespace {

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // The marker keeps an absent file from comparing equal to an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

TEST(ProcessedFiles, NumberedNameSkipsTakenNamesFilesAndFolders)
{
    QTemporaryDir dir;
    const QString base = dir.path() + "/a.pdf";
    EXPECT_EQ(MakeNumberedName(base), dir.path() + "/a (000).pdf");
    writeFile(dir.path() + "/a (000).pdf", "x");
    // The file holds number 000 and this folder holds 001, so the first free name is 002.
    QDir().mkpath(dir.path() + "/a (001).pdf");
    EXPECT_EQ(MakeNumberedName(base), dir.path() + "/a (002).pdf");
    EXPECT_EQ(MakeNumberedName(dir.path() + "/noext"), dir.path() + "/noext (000)");
    // The number goes before the extension, but a leading dot starts no extension, so here it goes
    // at the end.
    EXPECT_EQ(MakeNumberedName(dir.path() + "/.hidden"), dir.path() + "/.hidden (000)");
}

TEST(ProcessedFiles, MoveKeepsTheFileAlreadyInTheFolder)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + "/one");
    QDir().mkpath(dir.path() + "/two");
    writeFile(dir.path() + "/one/x.pcl", "first");
    writeFile(dir.path() + "/two/x.pcl", "second");
    // Not created beforehand: the first move has to make the folder.
    const QString errors = dir.path() + "/errors";

    const QString first = MoveIntoFolder(dir.path() + "/one/x.pcl", errors);
    EXPECT_EQ(first, errors + "/x.pcl");
    const QString second = MoveIntoFolder(dir.path() + "/two/x.pcl", errors);
    EXPECT_EQ(second, errors + "/x (000).pcl");
    EXPECT_EQ(readFile(errors + "/x.pcl"), "first");
    EXPECT_EQ(readFile(errors + "/x (000).pcl"), "second");
    EXPECT_FALSE(QFile::exists(dir.path() + "/one/x.pcl"));
    EXPECT_FALSE(QFile::exists(dir.path() + "/two/x.pcl"));
}

TEST(ProcessedFiles, FailedMoveLeavesTheSource)
{
    QTemporaryDir dir;
    writeFile(dir.path() + "/x.pcl", "data");
    // A plain file at this path means the folder below it cannot be created.
    writeFile(dir.path() + "/blocker", "a file where the folder should be");
    EXPECT_TRUE(MoveIntoFolder(dir.path() + "/x.pcl", dir.path() + "/blocker/sub").isEmpty());
    EXPECT_TRUE(MoveIntoFolder(dir.path() + "/missing.pcl", dir.path() + "/out").isEmpty());
    EXPECT_EQ(readFile(dir.path() + "/x.pcl"), "data");
}

} // namespace
