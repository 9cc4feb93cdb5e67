// Plain-text print files drawn into PDF, page-file names and refused families.
#include "conversion/PDFTask.h"

#include "conversion/PDFConvertImageGhost.h"
#include "foundation/FileUtils.h"
#include "support/TestSupport.h"
#include <QImage>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <poppler-qt6.h>

#include <memory>

using namespace options;
using namespace conversion;
using Props = TPDFConvertProperties;

namespace {

void WriteFile(const QString &name, const QByteArray &data)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

TEST(ExpandTabs, ToTheNextMultiple)
{
    struct Case {
        const char *in, *out;
    } cases[] = {{"\tx", "        x"}, {"ab\tc", "ab      c"}, {"12345678\t|", "12345678        |"}, {"none", "none"}};
    for (const Case &c : cases)
        EXPECT_EQ(ExpandTabs(QLatin1String(c.in), 8), QLatin1String(c.out)) << c.in;
}

class TextToPdf : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    std::unique_ptr<Poppler::Document> Draw(const QByteArray &text)
    {
        const QString src = dir.filePath(QStringLiteral("in.txt"));
        const QString pdf = dir.filePath(QStringLiteral("out.pdf"));
        WriteFile(src, text);
        EXPECT_TRUE(TextFileToPDF(src, pdf));
        return Poppler::Document::load(pdf);
    }
};

TEST_F(TextToPdf, PaperFollowsTheLongestLine)
{
    struct Case {
        int length;
        QSizeF points; // portrait A4 is the writer's default
    } cases[] = {{77, {595, 842}}, {78, {842, 1191}}, {111, {1191, 1684}}, {156, {1684, 2384}},
                 {226, {2384, 3370}}, {325, {3370, 2384}}};
    for (const Case &c : cases) {
        auto doc = Draw("short\n" + QByteArray(c.length, 'x') + "   \n");
        ASSERT_TRUE(doc);
        const QSizeF size = doc->page(0)->pageSizeF();
        EXPECT_NEAR(size.width(), c.points.width(), 2) << c.length;
        EXPECT_NEAR(size.height(), c.points.height(), 2) << c.length;
    }
}

TEST_F(TextToPdf, LongLinesWrapBlankLinesTakeNoSpace)
{
    auto doc = Draw("first\n\n\nsecond\n" + QByteArray(1000, 'y') + "\n");
    ASSERT_TRUE(doc);
    std::unique_ptr<Poppler::Page> page = doc->page(0);
    auto owned = page->textList();
    double firstY = -1, secondY = -1;
    int yLines = 0;
    qsizetype yChars = 0;
    for (const auto &box : owned) {
        if (box->text() == QLatin1String("first"))
            firstY = box->boundingBox().bottom();
        else if (box->text() == QLatin1String("second"))
            secondY = box->boundingBox().bottom();
        else if (box->text().startsWith(QLatin1Char('y'))) {
            ++yLines;
            yChars += box->text().size();
        }
    }
    EXPECT_NEAR(secondY - firstY, kTextLineHeight, 0.5);
    EXPECT_GE(yLines, 2) << "a line longer than the page continues on the next line";
    EXPECT_EQ(yChars, 1000);
}

class PdfTask : public ::testing::Test
{
protected:
    void SetUp() override { out = dir.path(); }
    QTemporaryDir dir;
    QString out;
};

TEST_F(PdfTask, CounterStartsAfterExistingPdfFiles)
{
    for (const char *n : {"a.pdf", "b.PDF", "c.pdf", "d.txt"})
        WriteFile(out + QLatin1Char('/') + QLatin1String(n), "x");
    QDir(out).mkdir(QStringLiteral("sub"));
    WriteFile(out + QStringLiteral("/sub/e.pdf"), "x");
    // The folder given, or the folder of a destination that names a file
    // (existing or not).
    for (const QString &dest : {out, out + QLatin1Char('/'), out + QStringLiteral("/new.pdf"), out + QStringLiteral("/a.pdf"),
                                out + QStringLiteral("/sub")}) {
        Props set;
        set.SetDestination(dest);
        set.FFileNameTemplateCounter = -1;
        TPDFConvertImageGhost task(&set);
        EXPECT_EQ(task.FCurrentCounter, dest.endsWith(QLatin1String("sub")) ? 2 : 4)
            << qPrintable(dest) << ": extensions compare without case";
    }
}

TEST_F(PdfTask, PageNameEqualToTheSourceGetsAVariant)
{
    Props set;
    set.SetConvertType(Props::pdtPDF);
    set.SetFileNameTemplate(QStringLiteral("[Name].pdf"));
    TPDFConvertImageGhost task(&set);
    const QString source = out + QStringLiteral("/doc.pdf");
    WriteFile(source, "%PDF-1.4\n");
    const QString name = task.GetPageFileName(out + QStringLiteral("/x.pdf"), source, 1, 1);
    EXPECT_NE(name, source);
    EXPECT_EQ(QFileInfo(name).absolutePath(), out);
}

// The "split" information of the set's only file names the pages it covers;
// other pages, a second file, or names that would leave the destination
// folder fall back to the template.
TEST_F(PdfTask, SplitInformationNamesThePages)
{
    const QString source = out + QStringLiteral("/report.pdf");
    const QString dest = out + QStringLiteral("/sub/report.pdf");
    struct Case {
        int page;
        bool secondFile;
        QString expected; // in dest's folder
    } cases[] = {
        {1, false, QStringLiteral("Intro.pdf")},
        {2, false, QStringLiteral("Part two.pdf")},
        {3, false, QStringLiteral("evil.pdf")},          // "../../evil.pdf": only the name
        {4, false, QStringLiteral("report.page4.pdf")},  // empty name: the template
        {5, false, QStringLiteral("report.page5.pdf")},  // beyond the names
        {1, true, QStringLiteral("report.page1.pdf")},   // two files: the template
    };
    for (const Case &c : cases) {
        Props set;
        set.SetConvertType(Props::pdtPDF);
        set.List.Add(source);
        if (c.secondFile)
            set.List.Add(out + QStringLiteral("/other.pdf"));
        set.List.SetInfo(0, QLatin1String(kSplitInfo),
                         new QStringList{QStringLiteral("Intro.pdf"), QStringLiteral("Part two.pdf"),
                                         QStringLiteral("../../evil.pdf"), QString()});
        TPDFConvertImageGhost task(&set);
        EXPECT_EQ(task.GetPageFileName(dest, source, c.page, 9), out + QStringLiteral("/sub/") + c.expected)
            << c.page << " " << c.secondFile;
    }
    Props deleting;
    deleting.SetConvertType(Props::pdtPDFDelete);
    deleting.List.Add(source);
    deleting.List.SetInfo(0, QLatin1String(kSplitInfo), new QStringList{QStringLiteral("Intro.pdf")});
    TPDFConvertImageGhost task(&deleting);
    EXPECT_EQ(task.GetPageFileName(dest, source, 1, 1), dest) << "pages stay in the file they are deleted from";
}

TEST_F(PdfTask, OtherFamiliesAreRefusedAsFailures)
{
    struct Case {
        const char *name;
        bool checkImages, supported;
    } cases[] = {{"a.xlsx", true, false}, {"a.DOC", true, false}, {"a.png", true, false},
                 {"a.png", false, true},  {"a.pcl", true, true},  {"a.dxf", false, false}};
    for (const Case &c : cases) {
        Props set;
        TPDFConvertImageGhost task(&set);
        EXPECT_EQ(task.CheckSourceSupported(QLatin1String(c.name), c.checkImages), c.supported) << c.name;
        EXPECT_EQ(set.LogCount(foundation::liError) > 0, !c.supported) << c.name;
    }
    Props set;
    set.SetConvertType(Props::pdtPDF);
    set.FCheckFileMode = Props::cfmOverwrite;
    TPDFConvertImageGhost task(&set);
    const QString sheet = out + QStringLiteral("/sheet.xlsx");
    WriteFile(sheet, "PK");
    EXPECT_EQ(task.Convert(sheet, out + QStringLiteral("/sheet.pdf"), nullptr), crRetry);
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/sheet.pdf")));
}

TEST_F(PdfTask, PlainTextPrintFileBecomesPdf)
{
    Props set;
    set.SetConvertType(Props::pdtPDF);
    set.FCheckFileMode = Props::cfmOverwrite;
    TPDFConvertImageGhost task(&set);
    const QString prn = out + QStringLiteral("/report.prn");
    QByteArray text;
    for (int i = 0; i < 120; ++i)
        text += "Line " + QByteArray::number(i) + "\tof a plain printed report\r\n";
    WriteFile(prn, text);
    const QString pdf = out + QStringLiteral("/report.pdf");
    ASSERT_EQ(task.Convert(prn, pdf, nullptr), crOK) << qPrintable(task.LastError());
    auto doc = Poppler::Document::load(pdf);
    ASSERT_TRUE(doc);
    EXPECT_GE(doc->numPages(), 2);
    EXPECT_TRUE(doc->page(0)->text(QRectF()).contains(QStringLiteral("Line 0")));

    // A picture target (a thumbnail) gets page 1 drawn with its text; no
    // temporary PDF stays behind.
    const QStringList tempBefore = QDir(foundation::GetTempFolder()).entryList(QDir::Files);
    for (const char *ext : {"jpg", "png"}) {
        Props pictures;
        pictures.SetConvertType(QLatin1String(ext) == QLatin1String("jpg") ? Props::pdtJPG : Props::pdtPNG);
        pictures.FCheckFileMode = Props::cfmOverwrite;
        pictures.FExtractPages = QStringLiteral("1");
        TPDFConvertImageGhost pictureTask(&pictures);
        const QString picture = out + QStringLiteral("/report.") + QLatin1String(ext);
        ASSERT_EQ(pictureTask.Convert(prn, picture, nullptr), crOK) << ext << ": " << qPrintable(pictureTask.LastError());
        const QImage image(picture);
        ASSERT_FALSE(image.isNull()) << ext;
        EXPECT_LT(image.width(), image.height()) << ext << ": a portrait page";
        int dark = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                dark += qGray(image.pixel(x, y)) < 128;
        EXPECT_GT(dark, 100) << ext << ": the text shows";
        EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/report1.") + QLatin1String(ext)));
    }
    EXPECT_EQ(QDir(foundation::GetTempFolder()).entryList(QDir::Files), tempBefore);
}

} // namespace
