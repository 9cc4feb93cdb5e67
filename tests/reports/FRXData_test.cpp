/*
 * Builds printable reports and checks their objects, page fitting, page contents and PDF output.
 * CreateReport turns the report's columns, paper and view options into bands and objects, Prepare
 * lays the rows out on pages, and only then are page counts, texts, pictures, the outline and the
 * PDF read. A change to the report's options takes effect at the next CreateReport, while
 * SetPageLayout fits the existing report to another page by itself. Several tests use one module
 * for more than one report, so each build must replace the one before. Widths are in pixels at 96
 * to the inch and paper sizes in millimetres.
 */
#include "reports/FRXData.h"

#include "reports/ReportFixture.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace reports;

namespace {

class FRXDataTest : public reportstest::HostileRowsTest
{
protected:
    // The base style for every report here. Its data font is 13 pixels, which the fitting tests
    // use as the size to compare with.
    const TReportStyle style = TReportStyle::Third();
};

TEST_F(FRXDataTest, TheTemplate)
{
    // No report is created in this test: the bands, the memo objects and the page below come with
    // the module itself.
    TFRXData module;
    for (const char *band : {"ReportTitle1", "Band1", "MasterHeader", "MasterData", "GroupHeader", "GroupFooter"})
        EXPECT_NE(module.Band(QLatin1String(band)), nullptr) << band;
    for (const char *object : {"memoTopLeft", "memoTopCenter", "memoTopRight", "memoTopBottom", "memoBottomLeft",
                               "memoBottomCenter", "memoBottomRight", "Memo1"})
        EXPECT_NE(module.Object(QLatin1String(object)), nullptr) << object;
    EXPECT_EQ(module.PageSizeMM().toSize(), QSize(210, 297));
    // These margins belong to the template. A report brings its own paper, whose half-inch margins
    // are used in the tests further down.
    EXPECT_EQ(module.MarginsMM(), QMarginsF(10, 10, 10, 10));
    const TReportStyle third = TReportStyle::Third();
    EXPECT_EQ(third.Items.size(), 7u);
    EXPECT_EQ(third.Find(QStringLiteral("header_text"))->FontColor, QColor(0x80, 0, 0));
    EXPECT_EQ(third.Find(QStringLiteral("title_root"))->Font.pixelSize(), 16);
}

TEST_F(FRXDataTest, ColumnsHeadersAndTexts)
{
    auto report = reportstest::ReportOf({QStringLiteral("FileIcon"), QStringLiteral("FileName"),
                                         QStringLiteral("FileSize"), QStringLiteral("Notes")});
    report->SetName(QStringLiteral("Monthly"));
    report->Vars.RootFolder = QStringLiteral("/data/in/");
    // Clearing the options turns off fitting and autosize, so the columns keep their own widths
    // and the sums below can be exact.
    report->Layout()->Paper()->SetOptions({});
    report->Layout()->Paper()->SetColontitul(TPaperProperties::pcBottomLeft, QStringLiteral("[DATE] [folder]"));
    TFRXData module;
    // Name, root folder, paper and slot texts are all set before this call, since the objects are
    // made from them here.
    module.CreateReport(*report, &style, *rows);

    // The icon column has no header; the next header covers it.
    EXPECT_EQ(module.Object(QStringLiteral("MemoHeaderFileIcon")), nullptr);
    const TReportMemo *icon = module.Object(QStringLiteral("PicFileIcon"));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->Script, TReportMemo::scFileIconIndent);
    const TReportMemo *nameHeader = module.Object(QStringLiteral("MemoHeaderFileName"));
    const TReportMemo *name = module.Object(QStringLiteral("MemoFileName"));
    // The header starts 17 pixels further left than the name cell, which is the space taken by the
    // icon.
    EXPECT_DOUBLE_EQ(nameHeader->Bounds.left(), name->Bounds.left() - 17);
    EXPECT_EQ(name->Script, TReportMemo::scFileNameIndent);
    EXPECT_FALSE(name->LeftLine);
    // The file name takes the rest of the band; the size is summable and
    // right-aligned; the last column has no right line.
    // A4 less the paper's half-inch margins.
    const double band = (210 - 25.4) / 25.4 * 96;
    int others = 0;
    for (int w : module.ColumnWidths())
        others += w;
    // Index 1 is the file name, so what remains is the width of the icon, size and notes columns.
    others -= module.ColumnWidths()[1];
    // The name column gets the band less the other columns and a further 10 pixels. The cast to
    // int drops the fraction on both sides.
    EXPECT_EQ(int(name->Bounds.width()), int(band - others - 10));
    const TReportMemo *size = module.Object(QStringLiteral("MemoFileSize"));
    EXPECT_EQ(size->Script, TReportMemo::scSummaryBold);
    EXPECT_TRUE(size->Align & Qt::AlignRight);
    EXPECT_DOUBLE_EQ(size->GapX, 4);
    EXPECT_TRUE(size->RightLine);
    EXPECT_FALSE(module.Object(QStringLiteral("MemoNotes"))->RightLine);
    // Three header objects are enough to show the band. A report with a single one hides it, as
    // the next test shows.
    EXPECT_TRUE(module.Band(QStringLiteral("MasterHeader"))->Visible);
    // Groups only with the summary view.
    EXPECT_FALSE(module.Band(QStringLiteral("GroupHeader"))->Visible);
    EXPECT_FALSE(module.Band(QStringLiteral("GroupFooter"))->Visible);
    // Slot texts with their macros mapped; the link only where the caption is.
    EXPECT_EQ(module.Object(QStringLiteral("memoTopLeft"))->Text, QStringLiteral("[ReportName]"));
    EXPECT_EQ(module.Object(QStringLiteral("memoTopBottom"))->Text, QStringLiteral("[RootFolder]"));
    EXPECT_EQ(module.Object(QStringLiteral("memoBottomRight"))->Text, QStringLiteral("[Page#]/[TotalPages#]"));
    // Only the macro names are exchanged here: DATE becomes CurrentDate and folder becomes
    // RootFolder. The text keeps its brackets.
    EXPECT_EQ(module.Object(QStringLiteral("memoBottomLeft"))->Text, QStringLiteral("[CurrentDate] [RootFolder]"));
    EXPECT_EQ(module.Object(QStringLiteral("memoTopRight"))->Text, QStringLiteral("<u>Varnholt Kellarby</u>  "));
    // The values are kept apart from the slot texts, as variables under the mapped names.
    EXPECT_EQ(module.Variable(QStringLiteral("ReportName")), QStringLiteral("Monthly"));
    EXPECT_EQ(module.Variable(QStringLiteral("RootFolder")), QStringLiteral("/data/in/"));
}

TEST_F(FRXDataTest, ViewOptionsDecideTheScripts)
{
    auto report = reportstest::ReportOf({QStringLiteral("FileName"), QStringLiteral("Notes")});
    // The two flags are independent: the full folder name takes the indent script off the name
    // column, and the summary turns on the group bands.
    report->Layout()->SetViewProperties(TReportLayout::rstFullFolderName | TReportLayout::rstSummary);
    TFRXData module;
    module.CreateReport(*report, &style, *rows);
    // With default view options this column had the indent script in the test before.
    EXPECT_EQ(module.Object(QStringLiteral("MemoFileName"))->Script, TReportMemo::scNone);
    EXPECT_TRUE(module.Band(QStringLiteral("GroupHeader"))->Visible);
    // With the summary view the rows of one owner make one group.
    ASSERT_TRUE(module.Prepare());
    QBuffer pdf;
    // The device must be open for writing before the export, and Prepare must have run.
    pdf.open(QIODevice::WriteOnly);
    ASSERT_TRUE(module.ExportPDF(&pdf, QStringLiteral("T"), QStringLiteral("C")));
    EXPECT_TRUE(pdf.data().startsWith("%PDF-"));
    // Without FileName no object indents.
    auto noName = reportstest::ReportOf({QStringLiteral("Notes")});
    // The same module builds a second report, this time with default view options, under which a
    // file name column would be indented.
    module.CreateReport(*noName, &style, *rows);
    for (const TReportMemo &m : module.Band(QStringLiteral("MasterData"))->Objects)
        EXPECT_NE(m.Script, TReportMemo::scFileNameIndent);
    // One header object only: no header band.
    EXPECT_FALSE(module.Band(QStringLiteral("MasterHeader"))->Visible);
}

TEST_F(FRXDataTest, ANarrowPageTurnsAndShrinks)
{
    auto report = reportstest::ReportOf({QStringLiteral("LineNo"), QStringLiteral("FileName"), QStringLiteral("FileSize"),
                                         QStringLiteral("ModifyDate"), QStringLiteral("Duration"), QStringLiteral("Flag"),
                                         QStringLiteral("Notes"), QStringLiteral("Ratio")});
    TPaperProperties *paper = report->Layout()->Paper();
    paper->SetSize(TPaperProperties::papA5);
    // Both options are on by default: autosize may turn the page, and fit to page may shrink the
    // columns and fonts.
    ASSERT_EQ(paper->Options(), TPaperProperties::ppoFitToPage | TPaperProperties::ppoAutosize);
    TFRXData module;
    module.CreateReport(*report, &style, *rows);
    // The eight columns are too wide for upright A5, so the page is turned first.
    EXPECT_TRUE(module.Landscape());
    EXPECT_EQ(module.PageSizeMM().toSize(), QSize(210, 148));
    const int dataFont = module.Styles().Find(QStringLiteral("data_text"))->Font.pixelSize();
    // Turning was not enough, so the font fell below the style's 13 pixels as well. The lower
    // bound keeps it a valid size.
    EXPECT_LT(dataFont, 13);
    EXPECT_GE(dataFont, 1);
    // Headers shrink together with the data, to the same size.
    EXPECT_EQ(module.Styles().Find(QStringLiteral("header_text"))->Font.pixelSize(), dataFont);
    // The widths scaled into A5 landscape less the margins (each rounded).
    int total = 0;
    for (int w : module.ColumnWidths())
        total += w;
    // Each width is rounded by itself and can add up to a pixel, so eight columns may reach 697 +
    // 8 = 705.
    EXPECT_LE(total, int((210 - 25.4) / 25.4 * 96) + int(module.ColumnWidths().size()));

    // Without autosize the page keeps its orientation.
    paper->SetOptions(TPaperProperties::ppoFitToPage);
    // The loop takes each column by reference, so the widths really change: 8 * 200 = 1600 pixels
    // against about 463 on upright A5.
    for (TReportColumn &c : *report->Layout())
        c.Width = 200;
    module.CreateReport(*report, &style, *rows);
    EXPECT_FALSE(module.Landscape());
    // With turning ruled out, shrinking alone has to make the columns fit.
    EXPECT_LT(module.Styles().Find(QStringLiteral("data_text"))->Font.pixelSize(), 13);
}

TEST_F(FRXDataTest, PagesAndPageNumbers)
{
    std::vector<reportstest::Row> many;
    // The number is padded to three digits, giving file000.pcl to file149.pcl, so the first and
    // last row can be searched for in the PDF.
    for (int i = 0; i < 150; ++i)
        many.push_back({QStringLiteral("/data/in/file%1.pcl").arg(i, 3, 10, QLatin1Char('0')), i * 100});
    UseRows(many);
    auto report = reportstest::ReportOf({QStringLiteral("FileName"), QStringLiteral("FileSize")});
    report->Layout()->Paper()->SetColontitul(TPaperProperties::pcBottomLeft, QStringLiteral("Page [page] of [pages]"));
    TFRXData module;
    module.CreateReport(*report, &style, *rows);
    ASSERT_TRUE(module.Prepare());
    // The count is known only after Prepare. It is kept because the expected page texts are built
    // from it.
    const int pages = module.PageCount();
    EXPECT_GE(pages, 3);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("pages.pdf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(module.ExportPDF(&file, QStringLiteral("T"), QStringLiteral("C")));
    // Closing writes out what is still buffered before the file is read again by name.
    file.close();
    const QString text = reportstest::PdfText(file.fileName());
    EXPECT_TRUE(text.contains(QStringLiteral("Page 1 of %1").arg(pages)));
    // This is the page number slot at the bottom right, which has its default text. The slot at
    // the bottom left was replaced above.
    EXPECT_TRUE(text.contains(QStringLiteral("%1/%1").arg(pages)));
    EXPECT_TRUE(text.contains(QStringLiteral("file000.pcl")));
    // Finding the last row as well as the first shows that the layout ran to the end of the list.
    EXPECT_TRUE(text.contains(QStringLiteral("file149.pcl")));
    // Every page repeats the header.
    EXPECT_EQ(text.count(QStringLiteral("File size")), pages);

    // A cancel while laying out stops it.
    module.OnProgress = [](void *, int, bool &cancel) { cancel = true; };
    // A cancelled layout is reported by returning false.
    EXPECT_FALSE(module.Prepare());
}

TEST_F(FRXDataTest, PageTextsOutlineAndPictures)
{
    UseRows(reportstest::GroupedRows(120, 3));
    // Works on the rows just loaded, so it has to follow UseRows.
    reportstest::GroupByFolder(*rows);
    auto report = reportstest::ReportOf({QStringLiteral("FileName"), QStringLiteral("FileSize")});
    report->SetName(QStringLiteral("Weekly"));
    TFRXData module;
    module.CreateReport(*report, &style, *rows);
    ASSERT_TRUE(module.Prepare());
    // Without the summary view there are no groups and no outline.
    EXPECT_TRUE(module.Outline().empty());

    report->Layout()->SetViewProperties(TReportLayout::rstSummary);
    // The view option is read when the report is built, so both the build and the layout are
    // repeated.
    module.CreateReport(*report, &style, *rows);
    ASSERT_TRUE(module.Prepare());
    const int pages = module.PageCount();
    ASSERT_GE(pages, 3);
    // One outline entry per folder, in order, each on the page and at the
    // height where its first row is.
    const std::vector<TFRXData::TOutlineItem> outline = module.Outline();
    ASSERT_EQ(outline.size(), 3u);
    for (int g = 0; g < 3; ++g) {
        SCOPED_TRACE(g);
        const TFRXData::TOutlineItem &item = outline[size_t(g)];
        EXPECT_EQ(item.Text, QStringLiteral("/data/in/group%1/").arg(g + 1));
        // 120 rows in 3 folders make 40 each, so the groups start at file000.pcl, file040.pcl and
        // file080.pcl.
        const QString first = QStringLiteral("file%1.pcl").arg(g * 40, 3, 10, QLatin1Char('0'));
        bool found = false;
        for (const TFRXData::TPageText &t : module.PageTexts(item.Page))
            if (t.Text == first) {
                found = true;
                // The entry points at the group's heading and the first row follows below it, so
                // the row's top may lie up to 60 pixels lower but never higher.
                EXPECT_GE(t.Rect.top(), item.Y);
                EXPECT_LT(t.Rect.top(), item.Y + 60);
            }
        // The position checks run only when the row is met, so without this line a wrong page
        // would pass unnoticed.
        EXPECT_TRUE(found) << first.toStdString();
    }
    // Equal pages are allowed, since a group can begin on the page where the one before it ends.
    EXPECT_LE(outline[0].Page, outline[1].Page);
    EXPECT_LE(outline[1].Page, outline[2].Page);

    // The first page's texts, top to bottom: the title, the header, rows.
    const std::vector<TFRXData::TPageText> texts = module.PageTexts(1);
    // Stops the test before the first text is taken from an empty list.
    ASSERT_GT(texts.size(), 5u);
    EXPECT_EQ(texts.front().Text, QStringLiteral("Weekly"));
    for (size_t i = 1; i < texts.size(); ++i)
        EXPECT_LE(texts[i - 1].Rect.top(), texts[i].Rect.top());
    bool kellarby = false, pageNumber = false;
    for (const TFRXData::TPageText &t : texts) {
        kellarby = kellarby || t.Text.contains(QLatin1String("Varnholt Kellarby"));
        // The total is part of the text on page 1, so the page count must be known before any
        // page's texts are made.
        pageNumber = pageNumber || t.Text == QStringLiteral("1/%1").arg(pages);
    }
    EXPECT_TRUE(kellarby);
    EXPECT_TRUE(pageNumber);
    // Pages are counted from 1. A number outside the range gives an empty list and no exception.
    EXPECT_TRUE(module.PageTexts(0).empty());
    EXPECT_TRUE(module.PageTexts(pages + 1).empty());

    // A page's picture is the paper at the resolution asked, with ink on it.
    const QImage page = module.PageImage(1, 48);
    // 210 / 25.4 * 48 is 396.9 and 297 / 25.4 * 48 is 561.3, rounded to whole pixels.
    EXPECT_EQ(page.size(), QSize(397, 561)); // A4 at 48 dpi
    // Counts pixels darker than a grey of 100. A blank page would have the right size too, so the
    // size alone is not enough.
    int dark = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            dark += qGray(page.pixel(x, y)) < 100;
    EXPECT_GT(dark, 200);
    // A page past the end gives a null image.
    EXPECT_TRUE(module.PageImage(pages + 1, 48).isNull());
}

TEST_F(FRXDataTest, AnotherPageLayoutFitsTheReportAgain)
{
    UseRows(reportstest::GroupedRows(120, 1));
    auto report = reportstest::ReportOf({QStringLiteral("FileName"), QStringLiteral("FileSize")});
    TFRXData module;
    module.CreateReport(*report, &style, *rows);
    ASSERT_TRUE(module.Prepare());
    // Kept for comparison, because the new layout below replaces this count.
    const int portraitPages = module.PageCount();
    EXPECT_EQ(module.PageLayout().pageSize().id(), QPageSize::A4);
    // The half-inch margins are 12.7 mm, which round to 13 as whole millimetres.
    EXPECT_EQ(module.PageLayout().margins(QPageLayout::Millimeter).toMargins(), QMargins(13, 13, 13, 13));

    // A5 landscape with 5 mm margins: the same rows on more, smaller pages;
    // the report's own paper is as it was.
    ASSERT_TRUE(module.SetPageLayout(
        QPageLayout(QPageSize(QPageSize::A5), QPageLayout::Landscape, QMarginsF(5, 5, 5, 5), QPageLayout::Millimeter)));
    EXPECT_EQ(module.PageSizeMM().toSize(), QSize(210, 148));
    EXPECT_EQ(module.MarginsMM(), QMarginsF(5, 5, 5, 5));
    // There is no call to Prepare in between: SetPageLayout lays the pages out again itself.
    EXPECT_GT(module.PageCount(), portraitPages);
    // The new page belongs to the module only, so the settings the user saved with the report do
    // not change.
    EXPECT_EQ(report->Layout()->Paper()->Size(), TPaperProperties::papA4);
    EXPECT_EQ(module.PagePixels().toSize(), QSize(794, 560));
    // The style the report was built with stays the base of the new fit.
    ASSERT_NE(module.Style(), nullptr);
    // Style gives the style as it was handed in, while Styles gives the fitted copy. If the fitted
    // one were the base, each further change of page could shrink the font again.
    EXPECT_EQ(module.Style()->Find(QStringLiteral("data_text"))->Font.pixelSize(), 13);
    bool last = false;
    // The last of the 120 rows must be on the final page, so no row is lost in the second layout.
    for (const TFRXData::TPageText &t : module.PageTexts(module.PageCount()))
        last = last || t.Text == QStringLiteral("file119.pcl");
    EXPECT_TRUE(last);
}

TEST_F(FRXDataTest, PageTextsHoldTheValuesAsThePageShowsThem)
{
    auto report = reportstest::ReportOf({QStringLiteral("FileName")});
    // The folder holds angle brackets and an ampersand, which would vanish or change if the value
    // were read as markup.
    report->Vars.RootFolder = QStringLiteral("/data/<b>in</b>&co/");
    // The top-right slot allows markup; the values in it stay text.
    report->Layout()->Paper()->SetColontitul(TPaperProperties::pcTopRight, QStringLiteral("<i>[folder]</i>"));
    TFRXData module;
    module.CreateReport(*report, &style, *rows);
    ASSERT_TRUE(module.Prepare());
    QStringList texts;
    for (const TFRXData::TPageText &t : module.PageTexts(1))
        texts << t.Text;
    // The folder appears once in the top-right slot and once in the slot below the title, which
    // shows it by default. The italic marks around the macro are gone, while those in the value
    // remain.
    EXPECT_EQ(texts.count(QStringLiteral("/data/<b>in</b>&co/")), 2) << texts.join(u'|').toStdString();
    // The same rule holds for a file name in the data rows.
    EXPECT_TRUE(texts.contains(QStringLiteral("<img src=x onerror=alert(1)>.pcl")));
}

} // namespace
