/*
 * Checks that a path with awkward characters or great length is replaced by a copy in a private
 * temporary folder, while a plain path is returned as it is. The copy is made once, keeps the
 * suffix and lasts only as long as its TShortFileName object; a failed copy is reported through
 * ErrorStr.
 */
#include "foundation/ShortFileName.h"
#include "foundation/TemporaryFileStream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QString makeFile(const QString &Path, const QByteArray &Bytes)
{
    // The QFile destructor flushes and closes the file, so the content is on disk when the caller
    // gets the path.
    QFile f(Path);
    f.open(QIODevice::WriteOnly);
    f.write(Bytes);
    return Path;
}

} // namespace

TEST(ShortFileName, SafePathsPassUnchangedOthersGetAPrivateCopy)
{
    QTemporaryDir dir;
    struct Case {
        QString name;
        bool copied;
        bool copied2;
    };
    // A blank or a percent sign forces a copy for ShortName only; a semicolon, a brace or a
    // non-ASCII letter forces one for ShortName2 as well.
    const QList<Case> cases = {
        {QStringLiteral("plain.pcl"), false, false},
        {QStringLiteral("with blank.pcl"), true, false},
        {QStringLiteral("per%cent.pcl"), true, false},
        {QStringLiteral("semi;colon.pcl"), true, true},
        {QStringLiteral("brace{.pcl"), true, true},
        {QStringLiteral("ümlaut.pcl"), true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = makeFile(dir.filePath(c.name), "content");
        QString copy;
        {
            foundation::TShortFileName sfn(path);
            const QString s = sfn.ShortName();
            EXPECT_EQ(s != path, c.copied);
            EXPECT_EQ(sfn.ShortName2() != path, c.copied2);
            if (c.copied) {
                copy = s;
                EXPECT_EQ(QFileInfo(s).suffix(), QStringLiteral("pcl"));
                EXPECT_TRUE(s.startsWith(foundation::PrivateTempFolder()));
                QFile f(s);
                ASSERT_TRUE(f.open(QIODevice::ReadOnly));
                EXPECT_EQ(f.readAll(), QByteArray("content"));
                EXPECT_EQ(sfn.ShortName(), s) << "one copy per object";
                EXPECT_TRUE(sfn.ErrorStr().isEmpty());
            }
        }
        if (!copy.isEmpty())
            EXPECT_FALSE(QFile::exists(copy)) << "the copy goes with the object";
    }
}

TEST(ShortFileName, LongPathIsCopied)
{
    QTemporaryDir dir;
    // The path has no awkward characters, so its length alone must cause the copy.
    const QString deep = dir.filePath(QString(120, u'd'));
    QDir().mkpath(deep);
    const QString path = makeFile(deep + QStringLiteral("/x.ps"), "%!");
    auto sfn = foundation::CreateShortFileName(path);
    EXPECT_NE(sfn->ShortName(), path);
}

TEST(ShortFileName, FailedCopyKeepsTheError)
{
    // The blank forces a copy attempt, which fails because the source does not exist. ShortName
    // records the error instead of throwing.
    foundation::TShortFileName sfn(QStringLiteral("/nonexistent/with blank.ps"));
    sfn.ShortName();
    EXPECT_FALSE(sfn.ErrorStr().isEmpty());
}
