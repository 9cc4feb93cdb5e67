/*
 * Checks watermark settings: when a watermark counts as visible, how margins and font are read
 * from command text, which caption it gives for a file name, and for which output types its wizard
 * page is shown. The first test changes one object step by step, so each expected value depends on
 * the steps before it.
 */
#include "conversion/WatermarkProperties.h"
#include "conversion/PDFConvertProperties.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace conversion;

namespace {

TEST(Watermark, DefaultsVisibilityAndCommandForms)
{
    TWatermarkProperties w(nullptr);
    EXPECT_EQ(w.MarginsCmd(), "[10,10,10,10]");
    EXPECT_EQ(w.FHorizPos, TWatermarkProperties::whpLeft);
    EXPECT_EQ(w.FVertPos, TWatermarkProperties::wvpTop);
    EXPECT_EQ(w.Font()->FColor, 0);
    EXPECT_FALSE(w.Visible()); // stored flag set, but nothing to draw
    // The name of an image that does not exist is nothing to draw, but text is.
    w.FImageFile = "/nonexistent.png";
    EXPECT_FALSE(w.Visible());
    w.FText = "Draft";
    EXPECT_TRUE(w.Visible());
    w.SetVisible(false);
    EXPECT_FALSE(w.Visible());
    // Switching the watermark off hides it without removing its content.
    EXPECT_TRUE(w.IsWatermarked());

    w.SetMarginsCmd("[5,6]");
    EXPECT_EQ(w.MarginsCmd(), "[5,6,10,10]");
    // Items are read one by one: a is no number, so the 5 set before stays while the other three
    // change.
    w.SetMarginsCmd("[a,7,8,9]");
    EXPECT_EQ(w.MarginsCmd(), "[5,7,8,9]");
    w.SetLeftMarginStr("x");
    EXPECT_EQ(w.LeftMarginStr(), "5");

    w.Font()->FColor = 0xFF;
    // A missing colour resets to black here, unlike the title font, which keeps its colour. A bad
    // size, as in the next command, keeps the old one.
    w.SetFontCmd("[Arial,20]");
    EXPECT_EQ(w.FontCmd(), "[Arial,20,black]");
    w.SetFontCmd("[Arial,x,#00FF00]");
    EXPECT_EQ(w.Font()->Size(), 20);
    EXPECT_EQ(w.Font()->FColor, 0x00FF00);
}

TEST(Watermark, CaptionIsSafeForFileNames)
{
    TWatermarkProperties w(nullptr);
    struct Row
    {
        const char *text;
        const char *expected;
    };
    // The file caption keeps the folders and drops the extension, with slashes turned into
    // underscores. A colon is replaced too, and an unknown macro leaves nothing.
    for (const Row &r : {Row{"[file caption]", "_docs_report"}, Row{"[file name]", "report.pcl"},
                         Row{"Draft: 1", "Draft_ 1"}, Row{"[other]x", "x"}}) {
        w.FText = QLatin1String(r.text);
        EXPECT_EQ(w.Caption("/docs/report.pcl"), QLatin1String(r.expected)) << r.text;
    }
    // The date changes from day to day, so only the absence of its slashes is checked.
    w.FText = "[date:dd/mm/yyyy]";
    EXPECT_FALSE(w.Caption("/a.pcl").contains(u'/'));
}

TEST(WatermarkWizard, ShownForPdfAndRasterOutputs)
{
    TPDFConvertProperties set;
    set.List.Add(QStringLiteral("/d/a.ps"));
    // Only the first item names std::pair; the others take their type from it.
    for (auto [type, shown] : {std::pair{TPDFConvertProperties::pdtPDF, true}, {TPDFConvertProperties::pdtTIF, true},
                               {TPDFConvertProperties::pdtJPG, true}, {TPDFConvertProperties::pdtPNG, false}}) {
        set.SetConvertType(type);
        EXPECT_EQ(set.Watermark()->ShowWizardPage("Watermark", &set), shown) << int(type);
    }
}

} // namespace
