/*
 * Checks how a convert type picks its report writer, and how a writer's temporary file takes the
 * place of its target. The second test takes one target through an abandoned write, a committed
 * write and a folder that does not exist, and compares contents, folder listing and permission
 * bits.
 */
#include "reports/ReportOutput.h"

#include "reports/CSVOutput.h"
#include "reports/ExcelOutput.h"
#include "reports/HTMLOutput.h"
#include "reports/PDFOutput.h"
#include "reports/TextOutput.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace reports;

namespace {

TEST(ReportOutput, WriterByConvertType)
{
    EXPECT_TRUE(dynamic_cast<TTextOutput *>(ReportOutputClass(100)().get()));
    auto excel = ReportOutputClass(101)();
    // A cast also succeeds for a derived class, so the two negative casts make sure that 101 does
    // not yield a kind of text or HTML writer.
    EXPECT_TRUE(dynamic_cast<TExcelOutput *>(excel.get()) && !dynamic_cast<TTextOutput *>(excel.get())
                && !dynamic_cast<THTMLOutput *>(excel.get()));
    EXPECT_TRUE(dynamic_cast<TCSVOutput *>(ReportOutputClass(102)().get()));
    EXPECT_TRUE(dynamic_cast<TPDFOutput *>(ReportOutputClass(103)().get()));
    EXPECT_TRUE(dynamic_cast<THTMLOutput *>(ReportOutputClass(104)().get()));
    // 99 and 105 sit just outside the range 100 to 104. Such types give an empty function, which
    // has to be tested before it is called.
    for (int type : {0, 99, 105, 255})
        EXPECT_FALSE(ReportOutputClass(type)) << type;
}

TEST(ReportOutput, OutputFileReplacesInOneStep)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("report.xlsx"));
    auto write = [](const QString &path, const QByteArray &bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write(target, "old");
    ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    {
        TOutputFile out(target);
        EXPECT_NE(out.Path(), target);
        // Sharing the target's folder keeps both names on one file system, where a rename can
        // replace the target in one step.
        EXPECT_EQ(QFileInfo(out.Path()).absolutePath(), dir.path());
        write(out.Path(), "dropped");
    }
    // Dropped: the old file stays and nothing else is left.
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("old"));
    f.close();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("report.xlsx")});
    {
        TOutputFile out(target);
        write(out.Path(), "new");
        out.Commit();
    }
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("new"));
    // The replaced file keeps its permissions.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    // 0640 is the 0600 of the owner plus the 0040 of the group, as set on the old file above.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("report.xlsx")});
    EXPECT_THROW(TOutputFile(dir.filePath(QStringLiteral("no/folder/r.xlsx"))), EReportOutput);
}

} // namespace
