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
    const TReportStyle style = TReportStyle::Third();
};

TEST_F(FRXDataTest, TheTemplate)
{
    TFRXData module;
    for (const char *band : {"ReportTitle1", "Band1", "MasterHeader", "MasterData", "GroupHeader", "GroupFooter"})
        EXPECT_NE(module.Band(QLatin1String(band)), nullptr) << band;
    for (const char *object : {"memoTopLeft", "memoTopCenter", "memoTopRight", "memoTopBottom", "memoBottomLeft",
                               "memoBottomCenter", "memoBottomRight", "Memo1"})
        EXPECT_NE(module.Object(QLatin1String(object)), nullptr) << object;
    EXPECT_EQ(module.PageSizeMM().toSize(), QSize(210, 297));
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
    report->Layout()->Paper()->SetOptions({});
    report->Layout()->Paper()->SetColontitul(TPaperProperties::pcBottomLeft, QStringLiteral("[DATE] [folder]"));
    TFRXData module;
    module.CreateReport(*report, &style, *rows);

    // The icon column has no header; the next header covers it.
    EXPECT_EQ(module.Object(QStringLiteral("MemoHeaderFileIcon")), nullptr);
    const TReportMemo *icon = module.Object(QStringLiteral("PicFileIcon"));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->Script, TReportMemo::scFileIconIndent);
    const TReportMemo *nameHeader = module.Object(QStringLiteral("MemoHeaderFileName"));
    const TReportMemo *name = module.Object(QStringLiteral("MemoFileName"));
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
    others -= module.ColumnWidths()[1];
    EXPECT_EQ(int(name->Bounds.width()), int(band - others - 10));
    const TReportMemo *size = module.Object(QStringLiteral("MemoFileSize"));
    EXPECT_EQ(size->Script, TReportMemo::scSummaryBold);
    EXPECT_TRUE(size->Align & Qt::AlignRight);
    EXPECT_DOUBLE_EQ(size->GapX, 4);
    EXPECT_TRUE(size->RightLine);
    EXPECT_FALSE(module.Object(QStringLiteral("MemoNotes"))->RightLine);
    EXPECT_TRUE(module.Band(QStringLiteral("MasterHeader"))->Visible);
    // Groups only with the summary view.
    EXPECT_FALSE(module.Band(QStringLiteral("GroupHeader"))->Visible);
    EXPECT_FALSE(module.Band(QStringLiteral("GroupFooter"))->Visible);
    // Slot texts with their macros mapped; the link only where the caption is.
    EXPECT_EQ(module.Object(QStringLiteral("memoTopLeft"))->Text, QStringLiteral("[ReportName]"));
    EXPECT_EQ(module.Object(QStringLiteral("memoTopBottom"))->Text, QStringLiteral("[RootFolder]"));
    EXPECT_EQ(module.Object(QStringLiteral("memoBottomRight"))->Text, QStringLiteral("[Page#]/[TotalPages#]"));
    EXPECT_EQ(module.Object(QStringLiteral("memoBottomLeft"))->Text, QStringLiteral("[CurrentDate] [RootFolder]"));
    EXPECT_EQ(module.Object(QStringLiteral("memoTopRight"))->Text, QStringLiteral("<u>Varnholt Kellarby</u>  "));
    EXPECT_EQ(module.Variable(QStringLiteral("ReportName")), QStringLiteral("Monthly"));
    EXPECT_EQ(module.Variable(QStringLiteral("RootFolder")), QStringLiteral("/data/in/"));
}

TEST_F(FRXDataTest, ViewOptionsDecideTheScripts)
{
    auto report = reportstest::ReportOf({QStringLiteral("FileName"), QStringLiteral("Notes")});
    report->Layout()->SetViewProperties(TReportLayout::rstFullFolderName | TReportLayout::rstSummary);
    TFRXData module;
    module.CreateReport(*report, &style, *rows);
    EXPECT_EQ(module.Object(QStringLiteral("MemoFileName"))->Script, TReportMemo::scNone);
    EXPECT_TRUE(module.Band(QStringLiteral("GroupHeader"))->Visible);
    // With the summary view the rows of one owner make one group.
    ASSERT_TRUE(module.Prepare());
    QBuffer pdf;
    pdf.open(QIODevice::WriteOnly);
    ASSERT_TRUE(module.ExportPDF(&pdf, QStringLiteral("T"), QStringLiteral("C")));
    EXPECT_TRUE(pdf.data().startsWith("%PDF-"));
    // Without FileName no object indents.
    auto noName = reportstest::ReportOf({QStringLiteral("Notes")});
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
    ASSERT_EQ(paper->Options(), TPaperProperties::ppoFitToPage | TPaperProperties::ppoAutosize);
    TFRXData module;
    module.CreateReport(*report, &style, *rows);
    EXPECT_TRUE(module.Landscape());
    EXPECT_EQ(module.PageSizeMM().toSize(), QSize(210, 148));
    const int dataFont = module.Styles().Find(QStringLiteral("data_text"))->Font.pixelSize();
    EXPECT_LT(dataFont, 13);
    EXPECT_GE(dataFont, 1);
    EXPECT_EQ(module.Styles().Find(QStringLiteral("header_text"))->Font.pixelSize(), dataFont);
    // The widths scaled into A5 landscape less the margins (each rounded).
    int total = 0;
    for (int w : module.ColumnWidths())
        total += w;
    EXPECT_LE(total, int((210 - 25.4) / 25.4 * 96) + int(module.ColumnWidths().size()));

    // Without autosize the page keeps its orientation.
    paper->SetOptions(TPaperProperties::ppoFitToPage);
    for (TReportColumn &c : *report->Layout())
        c.Width = 200;
    module.CreateReport(*report, &style, *rows);
    EXPECT_FALSE(module.Landscape());
    EXPECT_LT(module.Styles().Find(QStringLiteral("data_text"))->Font.pixelSize(), 13);
}

TEST_F(FRXDataTest, PagesAndPageNumbers)
{
    std::vector<reportstest::Row> many;
    for (int i = 0; i < 150; ++i)
        many.push_back({QStringLiteral("/data/in/file%1.pcl").arg(i, 3, 10, QLatin1Char('0')), i * 100});
    UseRows(many);
    auto report = reportstest::ReportOf({QStringLiteral("FileName"), QStringLiteral("FileSize")});
    report->Layout()->Paper()->SetColontitul(TPaperProperties::pcBottomLeft, QStringLiteral("Page [page] of [pages]"));
    TFRXData module;
    module.CreateReport(*report, &style, *rows);
    ASSERT_TRUE(module.Prepare());
    const int pages = module.PageCount();
    EXPECT_GE(pages, 3);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("pages.pdf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(module.ExportPDF(&file, QStringLiteral("T"), QStringLiteral("C")));
    file.close();
    const QString text = reportstest::PdfText(file.fileName());
    EXPECT_TRUE(text.contains(QStringLiteral("Page 1 of %1").arg(pages)));
    EXPECT_TRUE(text.contains(QStringLiteral("%1/%1").arg(pages)));
    EXPECT_TRUE(text.contains(QStringLiteral("file000.pcl")));
    EXPECT_TRUE(text.contains(QStringLiteral("file149.pcl")));
    // Every page repeats the header.
    EXPECT_EQ(text.count(QStringLiteral("File size")), pages);

    // A cancel while laying out stops it.
    module.OnProgress = [](void *, int, bool &cancel) { cancel = true; };
    EXPECT_FALSE(module.Prepare());
}

} // namespace
