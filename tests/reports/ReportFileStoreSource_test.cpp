/*
 * Runs a file store source over a project list of one folder, two PDFs and one PCL file, and
 * checks the table it delivers. The source is given no list, so the entries reach it through the
 * project data that the fixture creates first. Data() does the whole job in one call: it fills the
 * rows and calls OnProgress on the way, so the handler has to be set beforehand. RecordCount is
 * read only after that call.
 */
#include "reports/ReportFileStoreSource.h"

#include "files/FileList.h"
#include "reports/ReportFixture.h"
#include "support/TestProjectData.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace reports;

namespace {

class FileStoreSourceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        data = forms::TProjectData::Create<testsupport::TTestProjectData>();
        QDir().mkpath(dir.filePath(QStringLiteral("sub")));
        reportstest::WriteTestPdf(dir.filePath(QStringLiteral("two.pdf")), 2, "Two pages");
        reportstest::WriteTestPdf(dir.filePath(QStringLiteral("five.pdf")), 5, "Five pages");
        QFile pcl(dir.filePath(QStringLiteral("page.pcl")));
        pcl.open(QIODevice::WriteOnly);
        // The literal is split because a hex escape takes every hex digit that follows: "\x1bE"
        // would be read as one number.
        pcl.write("\x1b" "E plain page");
        pcl.close();
        files::TFileList *files = data->Files();
        files->Add(dir.filePath(QStringLiteral("sub")) + u'/');
        files->Add(dir.filePath(QStringLiteral("two.pdf")));
        files->Add(dir.filePath(QStringLiteral("page.pcl")));
        files->Add(dir.filePath(QStringLiteral("five.pdf")));
        // Index 1 is two.pdf, as the folder takes index 0. The mark 42 shows later whether the
        // source wrote its own numbers into the project's list.
        files->SetInfo(1, QStringLiteral("recno"), reinterpret_cast<void *>(quintptr(42)));
    }

    QTemporaryDir dir;
    std::unique_ptr<testsupport::TTestProjectData> data;
};

TEST_F(FileStoreSourceTest, DeliversEveryFileWithItsInformation)
{
    TReportFileStoreSource source(nullptr, QString());
    QList<int> percents;
    source.OnProgress = [&](void *sender, int percent, bool &) {
        EXPECT_EQ(sender, &source);
        percents << percent;
    };
    stores::TMemData *rows = source.Data();
    ASSERT_NE(rows, nullptr);
    // The folder makes no record.
    EXPECT_EQ(source.RecordCount, 3);
    EXPECT_EQ(rows->RecordCount(), 3);
    // Only the three files count, rounded to nearest: 2 of 3 is 66.7, hence 67.
    EXPECT_EQ(percents, (QList<int>{33, 67, 100}));
    EXPECT_EQ(rows->RecNo(), 1);
    const stores::TField *name = rows->FieldByName(QStringLiteral("FileName"));
    const stores::TField *pages = rows->FieldByName(QStringLiteral("PageCount"));
    const stores::TField *title = rows->FieldByName(QStringLiteral("Title"));
    EXPECT_EQ(name->ValueAt(1).toString(), QStringLiteral("two.pdf"));
    EXPECT_EQ(pages->ValueAt(1).toInt(), 2);
    EXPECT_EQ(title->ValueAt(1).toString(), QStringLiteral("Two pages"));
    // A PCL file has no page count here, and that is null, not 0.
    EXPECT_TRUE(pages->ValueAt(2).isNull());
    EXPECT_EQ(pages->ValueAt(3).toInt(), 5);
    // The project's list keeps its own record numbers.
    EXPECT_EQ(data->Files()->GetInfo(1, QStringLiteral("recno")), reinterpret_cast<void *>(quintptr(42)));
    EXPECT_EQ(data->Files()->GetInfo(2, QStringLiteral("recno")), nullptr);
}

TEST_F(FileStoreSourceTest, CancelledAtTheFirstRecord)
{
    TReportFileStoreSource source(nullptr, QString());
    int calls = 0;
    source.OnProgress = [&](void *, int, bool &cancel) {
        ++calls;
        cancel = true;
    };
    EXPECT_EQ(source.Data(), nullptr);
    EXPECT_EQ(calls, 1);
    // The total is already known when the first progress call cancels the run.
    EXPECT_EQ(source.RecordCount, 3);
}

TEST_F(FileStoreSourceTest, AnEmptyListGivesNoRows)
{
    data->Files()->Clear();
    TReportFileStoreSource source(nullptr, QString());
    stores::TMemData *rows = source.Data();
    // No files still gives a table; null is the answer to a cancelled run.
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->RecordCount(), 0);
    EXPECT_EQ(source.RecordCount, 0);
}

} // namespace
