#include "foundation/TemporaryFileStream.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(TemporaryFileStream, ReadsBackAndLeavesNothingBehind)
{
    const QString folder = foundation::PrivateTempFolder();
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const auto before = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    {
        foundation::TTemporaryFileStream s;
        ASSERT_TRUE(s.isOpen());
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), before) << "no name in the folder";
        s.write("hello");
        s.seek(0);
        EXPECT_EQ(s.readAll(), QByteArray("hello"));
        s.Clear();
        EXPECT_EQ(s.size(), 0);
        s.write("x");
        s.seek(0);
        EXPECT_EQ(s.readAll(), QByteArray("x"));
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), before);
}

TEST(TemporaryFileStream, UniqueTempFilesAreDistinct)
{
    const QString a = foundation::CreateUniqueTempFile(QStringLiteral("t_"), QStringLiteral(".pdf"));
    const QString b = foundation::CreateUniqueTempFile(QStringLiteral("t_"), QStringLiteral(".pdf"));
    EXPECT_NE(a, b);
    EXPECT_TRUE(QFileInfo(a).isFile());
    EXPECT_TRUE(a.endsWith(QStringLiteral(".pdf")));
    QFile::remove(a);
    QFile::remove(b);
}
