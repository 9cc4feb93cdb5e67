/*
 * Pins the paper size table, the state of a new paper object, the reading of size and margin texts
 * with their units, and the wizard pages shown for four output types. Sizes and margins are held
 * in inches, so input in millimetres or points is compared after conversion. The tests share no
 * paper objects, but the default locale that one of them sets stays set for the whole process.
 */
#include "foundation/RangeSplit.h"
#include "options/PDFConvertProperties.h"
#include "options/PaperProperties.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <tuple>
#include <QMetaEnum>

using namespace options;
using Pp = TPaperProperties;

namespace {

TEST(PaperTable, EveryValueHasANameSizeAndNumber)
{
    const QMetaEnum e = QMetaEnum::fromType<Pp::TPaperSize>();
    // A size added to or removed from the enum fails here first, as a reminder to extend the table
    // along with it.
    ASSERT_EQ(e.keyCount(), 49);
    struct Row
    {
        Pp::TPaperSize size;
        const char *name;
        double w, h;
        int number;
    };
    // Ledger and AnsiB are both 17 x 11 yet carry the numbers 4 and 48, so the number has to come
    // from the size value and not from a search by dimensions.
    const Row rows[] = {{Pp::papLetter, "Letter", 8.5, 11, 1},        {Pp::papA4, "A4", 8.2677, 11.6929, 9},
                        {Pp::papLedger, "Ledger", 17, 11, 4},         {Pp::papEnv10, "Env10", 4.125, 9.5, 20},
                        {Pp::papEnvMonarch, "EnvMonarch", 3.875, 7.5, 37}, {Pp::papISOB4, "ISOB4", 9.8425, 13.8976, 42},
                        {Pp::papCustom, "Custom", 10, 10, 40},        {Pp::papA0, "A0", 33.1102, 46.811, 41},
                        {Pp::papA2, "A2", 16.5354, 23.3858, 66},      {Pp::papAnsiB, "AnsiB", 17, 11, 48}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Pp paper(nullptr);
        paper.SetSize(r.size);
        EXPECT_EQ(paper.SizeStr(), QLatin1String(r.name));
        EXPECT_EQ(paper.WindowPaperSize(), r.number);
        EXPECT_NEAR(paper.Width(Pp::puInches), r.w, 1e-4);
        EXPECT_NEAR(paper.Height(Pp::puInches), r.h, 1e-4);
    }
    // Every named size is found again by its own dimensions (the first of
    // equal sizes wins), and an A size in millimetres finds its name.
    for (int i = 0; i < Pp::kPaperSizeCount; ++i) {
        // papCustom is also the answer for dimensions that match nothing, so it cannot be looked
        // up like a named size.
        if (i == Pp::papCustom)
            continue;
        const TPaperDimensions d = Pp::TableSize(Pp::TPaperSize(i));
        Pp paper(nullptr);
        const Pp::TPaperSize found = paper.FindPaperSize(d.Width, d.Height, Pp::puInches);
        // Not an equality: of two sizes with the same dimensions, the later one is answered with
        // the earlier. The width check below makes sure that a smaller index really is such a
        // twin.
        EXPECT_LE(int(found), i);
        EXPECT_NEAR(Pp::TableSize(found).Width, d.Width, 0.01);
    }
    Pp paper(nullptr);
    // 420 / 25.4 = 16.5354 and 594 / 25.4 = 23.3858, the inches of the A2 row above.
    EXPECT_EQ(paper.FindPaperSize(420, 594, Pp::puMM), Pp::papA2);
    EXPECT_EQ(paper.FindPaperSize(841, 1189, Pp::puMM), Pp::papA0);
}

TEST(PaperDefaults, NewObject)
{
    Pp paper(nullptr);
    EXPECT_EQ(paper.Size(), Pp::papA4);
    EXPECT_EQ(paper.Orientation(), Pp::poPortrait);
    EXPECT_EQ(paper.FUnits, Pp::puInches);
    EXPECT_EQ(paper.GetOptions(), Pp::ppoAutosize | Pp::ppoAutoRotate);
    EXPECT_EQ(paper.AvailableOptions, Pp::TPaperOptions(Pp::ppoFitToPage));
    EXPECT_FALSE(paper.AutoSizeCmd());
    EXPECT_DOUBLE_EQ(paper.GetMarginIdx(Pp::pmBottom), 0.3);
    EXPECT_DOUBLE_EQ(paper.CustomPaperSize.Width, 10);
    paper.SetSize(Pp::papLetter);
    // Choosing a size explicitly clears ppoAutosize, which a new object has set.
    EXPECT_FALSE(paper.GetOptions().testFlag(Pp::ppoAutosize));
}

TEST(PaperSizes, CustomTextsLookupAndUnits)
{
    // Number texts depend on the locale, so it is fixed before the decimals below are read.
    QLocale::setDefault(QLocale::c());
    struct Row
    {
        const char *text;
        double w, h;
    };
    // Without a unit the numbers decide: 210x297 is taken as millimetres, 210 / 25.4 = 8.2677,
    // while 8.5x11 stays inches. A written unit wins, so 300x400in is not converted.
    for (const Row &r : {Row{"210x297", 8.2677, 11.6929}, Row{"8.5x11", 8.5, 11}, Row{"100x150mm", 3.937, 5.9055},
                         Row{"300x400in", 300, 400}, Row{"8,5 x 11", 8.5, 11}}) {
        SCOPED_TRACE(r.text);
        Pp paper(nullptr);
        paper.SetCustomPaperSizeStr(QLatin1String(r.text));
        EXPECT_EQ(paper.Size(), Pp::papCustom);
        EXPECT_NEAR(paper.CustomPaperSize.Width, r.w, 1e-3);
        EXPECT_NEAR(paper.CustomPaperSize.Height, r.h, 1e-3);
    }
    Pp paper(nullptr);
    EXPECT_THROW(paper.SetCustomPaperSizeStr("big"), foundation::EConvertError);
    // The lookup does not turn the sheet, so 11 x 8.5 is no Letter here; InitFromPaperSize
    // recognises the swapped sides and records them as landscape.
    EXPECT_EQ(paper.FindPaperSize(11, 8.5, Pp::puInches), Pp::papCustom);
    paper.InitFromPaperSize(11, 8.5, Pp::puInches);
    EXPECT_EQ(paper.Size(), Pp::papLetter);
    EXPECT_EQ(paper.Orientation(), Pp::poLandscape);
    // Width follows the orientation: landscape Letter is 11 inches wide, 11 * 72 = 792 points and
    // 11 * 96 = 1056 pixels.
    EXPECT_DOUBLE_EQ(paper.Width(Pp::puPoints), 792);
    EXPECT_DOUBLE_EQ(paper.Width(Pp::puPixels), 1056);
    // The 11 inches less 0.6 for the left and right margins.
    EXPECT_NEAR(paper.RealWidth(Pp::puInches), 10.4, 1e-9);
    paper.SetLeftMarginStr("10 mm");
    EXPECT_NEAR(paper.GetMarginIdx(Pp::pmLeft), 0.3937, 1e-4);
    paper.SetMargin({Pp::pmTop, Pp::pmBottom}, Pp::puPoints, 36);
    EXPECT_DOUBLE_EQ(paper.GetMarginIdx(Pp::pmTop), 0.5);
    // The 24 characters stop one letter short of Landscape; what follows in the command line is
    // left open.
    EXPECT_EQ(paper.GetCommandLine().left(24), " -ps Letter -po Landscap");
    EXPECT_THROW(paper.SetMarginIdx(Pp::pmRight, -0.1), foundation::EConvertError);
}

TEST(PaperWizard, PagesByConvertType)
{
    TPDFConvertProperties set;
    set.List.Add(QStringLiteral("/d/a.ps"));
    for (auto [type, margins, other] : {std::tuple{TPDFConvertProperties::pdtPDF, true, true},
                                        {TPDFConvertProperties::pdtTIF, false, false},
                                        {TPDFConvertProperties::pdtDOC, true, true},
                                        {TPDFConvertProperties::pdtJPG, false, false}}) {
        set.SetConvertType(type);
        EXPECT_EQ(set.ShowWizardPage("PaperMargins"), margins) << int(type);
        // "TIFF" only, as the rule names it: a "TIF" output shows no paper page.
        EXPECT_EQ(set.ShowWizardPage("PaperSize"), other) << int(type);
    }
}

} // namespace
