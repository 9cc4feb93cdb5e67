/*
 * Produces PDF files from report rows through Process and reads them back with Poppler for their
 * text, information and page size. The first test follows an ordinary A4 report. The second takes
 * a custom paper, then a path that cannot be written and a cancel, in one directory, so that its
 * final listing shows whether a failed run left a file.
 */
#include "reports/PDFOutput.h"

#include "reports/ReportFixture.h"
#include "reports/ReportStyle.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <poppler-qt6.h>

using namespace reports;

namespace {

class PDFOutputTest : public reportstest::HostileRowsTest
{
protected:
    QTemporaryDir dir;
    const TReportStyle style = TReportStyle::Third();
};

TEST_F(PDFOutputTest, ReadsBackWithItsInformation)
{
    auto report = reportstest::ReportOf({QStringLiteral("FileName"), QStringLiteral("FileSize"), QStringLiteral("Flag"),
                                         QStringLiteral("Notes")});
    // The name and the root folder must both turn up in the page's text, next to "1/1" for the
    // only page.
    report->SetName(QStringLiteral("Weekly list"));
    report->Vars.RootFolder = QStringLiteral("/data/in/");
    const QString file = dir.filePath(QStringLiteral("list.pdf"));
    TPDFOutput out;
    out.RecordCount = rows->RecordCount();
    ASSERT_TRUE(out.Process(file, *report, &style, *rows, source.get()));

    const QString text = reportstest::PdfText(file);
    // The names hold quotes, markup and accented letters; the markup has to appear as literal
    // text.
    for (const QString &expected :
         {QStringLiteral("Weekly list"), QStringLiteral("/data/in/"), QStringLiteral("Varnholt Kellarby"),
          QStringLiteral("File name"), QStringLiteral("File size"), QStringLiteral("a,b \"q\".pdf"),
          QStringLiteral("<img src=x onerror=alert(1)>.pcl"), QStringLiteral("\u00dcn\u00efcode \u00d7"),
          QStringLiteral("1205 KB"), QStringLiteral("second"), QStringLiteral("1/1")})
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n" << text.toStdString();

    auto doc = Poppler::Document::load(file);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->numPages(), 1);
    // The title is the fixed word, not the report's name set above.
    EXPECT_EQ(doc->info(QStringLiteral("Title")), QStringLiteral("Report"));
    EXPECT_EQ(doc->info(QStringLiteral("Subject")), QStringLiteral("Report"));
    for (const char *key : {"Author", "Creator", "Producer"})
        EXPECT_EQ(doc->info(QLatin1String(key)), QStringLiteral("Varnholt")) << key;
    // A4 portrait: the columns fit.
    const QSizeF size = doc->page(0)->pageSizeF();
    // A4 is 210 x 297 mm; at 72 points to the inch that is 210 / 25.4 * 72 = 595.3 by 841.9.
    EXPECT_NEAR(size.width(), 595, 1);
    EXPECT_NEAR(size.height(), 842, 1);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("list.pdf")});
}

TEST_F(PDFOutputTest, CustomPaperAndFailures)
{
    auto report = reportstest::ReportOf({QStringLiteral("FileName")});
    report->Layout()->Paper()->SetCustomPaperSizeStr(QStringLiteral("5x4"));
    const QString file = dir.filePath(QStringLiteral("small.pdf"));
    TPDFOutput out;
    ASSERT_TRUE(out.Process(file, *report, &style, *rows, nullptr));
    auto doc = Poppler::Document::load(file);
    ASSERT_TRUE(doc);
    // The custom size reads width x height in inches: 5 * 72 = 360 points and 4 * 72 = 288.
    EXPECT_NEAR(doc->page(0)->pageSizeF().width(), 360, 1);
    EXPECT_NEAR(doc->page(0)->pageSizeF().height(), 288, 1);

    // The folder "none" does not exist. That failure throws, whereas the cancel below makes
    // Process return false.
    EXPECT_THROW(out.Process(dir.filePath(QStringLiteral("none/x.pdf")), *report, &style, *rows, nullptr), EReportOutput);
    // Cancel stays false up to 60 percent and turns true from 61, when the run is well under way.
    out.OnProgress = [](void *, int percent, bool &cancel) { cancel = percent > 60; };
    EXPECT_FALSE(out.Process(dir.filePath(QStringLiteral("cancelled.pdf")), *report, &style, *rows, nullptr));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("small.pdf")});
}

} // namespace
