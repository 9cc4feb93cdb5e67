/*
 * Checks the paper settings of a report: size, orientation, options, margins and the texts in the
 * page's slots. Values go in as numbers or as text and come out in inches, millimetres, points or
 * pixels. The last test takes them through an XML node into a second object. The default locale
 * and the screen's DPI override are shared by the whole process, so the tests that change them set
 * them again before they end.
 */
#include "reports/PaperProperties.h"

#include "foundation/Geometry.h"
#include "foundation/XmlIni.h"
#include "foundation/XmlTree.h"

#include <QLocale>
#include <gtest/gtest.h>

using namespace reports;
using Pp = TPaperProperties;

namespace {

// Sets the default locale for one scope. The destructor sets the C locale, not the one found
// before, so the end of an inner guard would also undo an outer one.
struct LocaleGuard
{
    explicit LocaleGuard(const QLocale &l) { QLocale::setDefault(l); }
    ~LocaleGuard() { QLocale::setDefault(QLocale::c()); }
};

TEST(ReportPaper, Defaults)
{
    Pp paper;
    EXPECT_EQ(paper.Size(), Pp::papA4);
    EXPECT_EQ(paper.Orientation(), Pp::poPortrait);
    EXPECT_EQ(paper.Options(), Pp::TPaperOptions(Pp::ppoFitToPage));
    EXPECT_DOUBLE_EQ(paper.CustomPaperSize.Width, 10);
    EXPECT_DOUBLE_EQ(paper.CustomPaperSize.Height, 10);
    // The default margin is half an inch: 0.5 * 25.4 = 12.7 mm, and 0.5 * 72 = 36 points.
    EXPECT_DOUBLE_EQ(paper.GetMargin(Pp::pmLeft, Pp::puMM), 12.7);
    EXPECT_DOUBLE_EQ(paper.GetMargin(Pp::pmTop, Pp::puPoints), 36);
    EXPECT_EQ(paper.Colontitul(Pp::pcTopLeft), QStringLiteral("[report_name]"));
    EXPECT_EQ(paper.Colontitul(Pp::pcTopBottom), QStringLiteral("[folder]"));
    EXPECT_EQ(paper.Colontitul(Pp::pcBottomRight), QStringLiteral("[page]/[pages]"));
    EXPECT_EQ(paper.Colontitul(Pp::pcTopCenter), QString());
    // The default caption reads underlined.
    EXPECT_EQ(paper.Colontitul(Pp::pcTopRight), QStringLiteral("<u>Varnholt Kellarby</u>  "));
    // The caption is recognised without regard to case and keeps the spelling it was given inside
    // the tags. Any other text, like the one below, comes back as it was set.
    paper.SetColontitul(Pp::pcTopRight, QStringLiteral("VARNHOLT kellarby"));
    EXPECT_EQ(paper.Colontitul(Pp::pcTopRight), QStringLiteral("<u>VARNHOLT kellarby</u>  "));
    paper.SetColontitul(Pp::pcTopRight, QStringLiteral("Other"));
    EXPECT_EQ(paper.Colontitul(Pp::pcTopRight), QStringLiteral("Other"));
}

TEST(ReportPaper, SizesFromTheInchTableWithItsFaultsMended)
{
    struct Row
    {
        Pp::TPaperSize size;
        double w, h;
    };
    // Width and height in inches, rounded to four decimals, hence the tolerance of 1e-4: A4 is 210
    // / 25.4 = 8.26772 wide. The width need not be the shorter side, as Ledger and EnvB6 show.
    const Row rows[] = {
        {Pp::papLetter, 8.5, 11},          {Pp::papA4, 8.2677, 11.6929},      {Pp::papLedger, 17, 11},
        {Pp::papEnv10, 4.125, 9.5},        {Pp::papEnvB6, 6.9291, 4.9212},    {Pp::papISOB4, 9.8425, 13.8976},
        {Pp::pap11X17, 11, 17},            // the table's 10 inches would not be 11 x 17
        {Pp::papEnvC4, 9.0157, 12.7559},   // 229 mm, not the table's swapped digits
        {Pp::papB4, 10.1181, 14.3307},     // the JIS sizes these names print on
        {Pp::papB5, 7.1654, 10.1181},
    };
    for (const Row &r : rows) {
        Pp paper;
        paper.SetSize(r.size);
        SCOPED_TRACE(int(r.size));
        EXPECT_NEAR(paper.Width(Pp::puInches), r.w, 1e-4);
        EXPECT_NEAR(paper.Height(Pp::puInches), r.h, 1e-4);
        EXPECT_NEAR(paper.Width(Pp::puMM), r.w * 25.4, 1e-3);
    }
    // Orientation is the report builder's business: Width stays the table's.
    Pp ledger;
    ledger.SetSize(Pp::papLedger);
    ledger.SetOrientation(Pp::poLandscape);
    EXPECT_DOUBLE_EQ(ledger.Width(Pp::puInches), 17);
    // CurrentWidth is the value that follows the orientation. Landscape swaps the sides even for
    // Ledger, which is already wider than high, so 17 x 11 gives 11.
    EXPECT_DOUBLE_EQ(ledger.CurrentWidth(), 11);
    // Pixels follow the screen.
    foundation::SetScaleDPIOverride(120);
    EXPECT_DOUBLE_EQ(ledger.Height(Pp::puPixels), 11 * 120);
    // The override would outlast this test, so it goes back to 0 here.
    foundation::SetScaleDPIOverride(0);
}

TEST(ReportPaper, MarginTextsTakeEitherSeparator)
{
    // One locale writes a decimal comma and the other a point, so each text below is foreign to
    // one of them.
    for (const QLocale &l : {QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::English, QLocale::UnitedStates)}) {
        LocaleGuard guard(l);
        SCOPED_TRACE(l.name().toStdString());
        Pp paper;
        paper.SetLeftMarginStr(QStringLiteral("1.5"));
        EXPECT_DOUBLE_EQ(paper.GetMarginIdx(Pp::pmLeft), 1.5);
        paper.SetRightMarginStr(QStringLiteral(" 1,25 "));
        EXPECT_DOUBLE_EQ(paper.GetMarginIdx(Pp::pmRight), 1.25);
        // Reading takes both separators, but writing follows the default locale: "1,25" in German
        // and "1.25" in English.
        EXPECT_EQ(paper.RightMarginStr(), l.toString(1.25));
        // A text that is no number throws before the margin changes, so the default of 0.5 inch is
        // still there.
        EXPECT_THROW(paper.SetTopMarginStr(QStringLiteral("wide")), std::exception);
        EXPECT_DOUBLE_EQ(paper.GetMarginIdx(Pp::pmTop), 0.5);
        // The comma belongs to the width, and only the "x" parts the two numbers. With both given,
        // the size becomes papCustom and Width answers from the custom size.
        paper.SetCustomPaperSizeStr(QStringLiteral("8,5x11"));
        EXPECT_EQ(paper.Size(), Pp::papCustom);
        EXPECT_DOUBLE_EQ(paper.Width(Pp::puInches), 8.5);
        EXPECT_DOUBLE_EQ(paper.Height(Pp::puInches), 11);
        EXPECT_EQ(paper.CustomPaperSizeStr(), l.toString(8.5) + QStringLiteral("x11"));
    }
}

TEST(ReportPaper, CustomSizeTexts)
{
    Pp paper;
    // An empty text changes nothing, and the text reads back empty while the size is not the
    // custom one.
    paper.SetCustomPaperSizeStr(QString());
    EXPECT_EQ(paper.Size(), Pp::papA4);
    EXPECT_EQ(paper.CustomPaperSizeStr(), QString());
    // Without "x" only the width changes, and the size stays.
    paper.SetCustomPaperSizeStr(QStringLiteral("7 in"));
    EXPECT_EQ(paper.Size(), Pp::papA4);
    EXPECT_DOUBLE_EQ(paper.CustomPaperSize.Width, 7);
    // Units and blanks around both numbers are dropped.
    paper.SetCustomPaperSizeStr(QStringLiteral("6.5in x 9in"));
    EXPECT_EQ(paper.Size(), Pp::papCustom);
    EXPECT_DOUBLE_EQ(paper.CustomPaperSize.Height, 9);
    // The missing width throws, and the 6.5 from the text before it stays.
    EXPECT_THROW(paper.SetCustomPaperSizeStr(QStringLiteral("x9")), std::exception);
    EXPECT_DOUBLE_EQ(paper.CustomPaperSize.Width, 6.5);
}

TEST(ReportPaper, SavedWithTheSlotsAndLoadedBack)
{
    Pp paper;
    paper.SetSize(Pp::papLetter);
    paper.SetOrientation(Pp::poLandscape);
    paper.SetOptions(Pp::ppoFitToPage | Pp::ppoAutosize);
    paper.SetMarginIdx(Pp::pmBottom, 0.75);
    paper.SetColontitul(Pp::pcBottomLeft, QStringLiteral("[date] \u00e9t\u00e9"));

    foundation::TxmlNode root("root");
    foundation::TxmlNode *node = root.Add();
    node->SetName("Paper");
    paper.SaveToNode(node);
    foundation::TxmlNode *slotNode = node->FindNode("colontitul");
    // The slots' texts lie in a child node with one attribute per slot, while the size, options
    // and margins are attributes of the paper's own node.
    ASSERT_NE(slotNode, nullptr);
    EXPECT_EQ(slotNode->GetValues("TopRight"), "<u>Varnholt Kellarby</u>  ");
    EXPECT_EQ(slotNode->GetValues("BottomLeft"), "[date] \u00e9t\u00e9");
    EXPECT_EQ(node->GetValues("Size"), "papLetter");
    // Options are stored by name, joined with commas.
    EXPECT_EQ(node->GetValues("Options"), "ppoFitToPage,ppoAutosize");
    // Letter is not a custom size, so no custom text is written.
    EXPECT_FALSE(node->ValueExists("CustomPaperSizeStr"));

    // A broken margin keeps the default; a slot without attribute keeps its text.
    node->SetValues("TopMarginStr", "broad");
    slotNode = node->FindNode("colontitul");
    slotNode->AttrList().Delete(slotNode->Attributes()->IndexOf("TopLeft"));
    Pp loaded;
    // Set before loading, so that a kept text can be told from the default "[report_name]".
    loaded.SetColontitul(Pp::pcTopLeft, QStringLiteral("kept"));
    // Loading is more lenient than the setter: a word for a margin makes SetTopMarginStr throw,
    // but here that one value is passed over and the rest of the node is still read.
    loaded.LoadFromNode(node);
    EXPECT_EQ(loaded.Size(), Pp::papLetter);
    EXPECT_EQ(loaded.Orientation(), Pp::poLandscape);
    EXPECT_EQ(loaded.Options(), Pp::ppoFitToPage | Pp::ppoAutosize);
    EXPECT_DOUBLE_EQ(loaded.GetMarginIdx(Pp::pmBottom), 0.75);
    EXPECT_DOUBLE_EQ(loaded.GetMarginIdx(Pp::pmTop), 0.5);
    EXPECT_EQ(loaded.Colontitul(Pp::pcTopLeft), QStringLiteral("kept"));
    EXPECT_EQ(loaded.Colontitul(Pp::pcBottomLeft), QStringLiteral("[date] \u00e9t\u00e9"));
    // The stored underlined form is no longer the plain caption: it reads
    // back unchanged, not underlined twice.
    EXPECT_EQ(loaded.Colontitul(Pp::pcTopRight), QStringLiteral("<u>Varnholt Kellarby</u>  "));
}

} // namespace
