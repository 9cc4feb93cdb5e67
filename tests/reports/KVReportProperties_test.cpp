/*
 * Exercises the settings object of a file list report: its defaults, how the output type steers
 * the destination, and what survives saving and loading. The settings travel through a TXMLIni
 * that works on an XML tree in memory, so the tests can inspect and alter the stored nodes between
 * SaveToIni and LoadFromIni. The last test covers the global column provider and report source,
 * which CheckReportCorrect needs and RegisterReports supplies.
 */
#include "reports/KVReportProperties.h"

#include "foundation/XmlIni.h"
#include "reports/ReportFixture.h"
#include "reports/ReportSource.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace reports;

namespace {

class KVReportTest : public ::testing::Test
{
protected:
    void SetUp() override { reportstest::UseCatalogue(); }
    static QStringList names(const TReportLayout &l) { return reportstest::ColumnNames(l); }
};

TEST_F(KVReportTest, Defaults)
{
    TKVReportProperties report;
    EXPECT_EQ(report.ConvertType(), TKVReportProperties::rtPDF);
    EXPECT_TRUE(report.ShowPaperOptions());
    EXPECT_EQ(report.CurrentExt(), QStringLiteral("pdf"));
    // Just the end is compared, since the folder in front of it is not set by this test.
    EXPECT_TRUE(report.Destination().endsWith(QStringLiteral("/Report.pdf")));
    EXPECT_FALSE(report.FOpenDestination);
    EXPECT_EQ(report.Layout()->Paper()->Options(), TPaperProperties::ppoFitToPage | TPaperProperties::ppoAutosize);
    EXPECT_EQ(report.Layout()->ViewProperties(), TReportLayout::TReportViewProperties(TReportLayout::rstFullFileName));
    // Every catalogue column, in catalogue order.
    EXPECT_EQ(report.Layout()->Count(), 10);
    EXPECT_EQ(report.Layout()->Column(0).Name, QStringLiteral("LineNo"));
    EXPECT_EQ(report.Layout()->Column(9).Name, QStringLiteral("Thumbnail"));
}

TEST_F(KVReportTest, ConvertTypeRenamesTheDestination)
{
    TKVReportProperties report;
    report.SetDestination(QStringLiteral("/out/list.pdf"));
    struct Row
    {
        int type;
        const char *dest;
    };
    // Each step starts from the path the previous one left. The folder stays, but the file name is
    // replaced along with the extension: /out/list.pdf becomes /out/Report.xlsx, then
    // /out/Report.txt.
    for (const Row &r : {Row{101, "/out/Report.xlsx"}, Row{100, "/out/Report.txt"}, Row{102, "/out/Report.csv"},
                         Row{104, "/out/Report.html"}}) {
        report.SetConvertType(r.type);
        EXPECT_EQ(report.Destination(), QLatin1String(r.dest));
        EXPECT_EQ(report.ShowPaperOptions(), false);
    }
    // A number outside 100 to 104 is kept as given, not corrected, and takes the html extension.
    report.SetConvertType(50);
    EXPECT_EQ(report.ConvertType(), 50);
    EXPECT_EQ(report.Destination(), QStringLiteral("/out/Report.html"));
    EXPECT_EQ(report.CurrentExt(), QStringLiteral("html"));
    // A bare name takes the output folder.
    report.SetDestination(QStringLiteral("bare.pdf"));
    report.SetConvertType(103);
    EXPECT_TRUE(report.Destination().startsWith(u'/'));
    EXPECT_TRUE(report.Destination().endsWith(QStringLiteral("/Report.pdf")));
    EXPECT_TRUE(report.CanStart());
    // Blanks do not count as a destination.
    report.SetDestination(QStringLiteral("   "));
    EXPECT_FALSE(report.CanStart());
}

TEST_F(KVReportTest, SavesOnlyTheTypeAndTheLayout)
{
    foundation::TxmlNode root("Root");
    // The ini writes into root's own nodes, so the saved result can be looked up through root
    // below.
    auto ini = foundation::TXMLIni::CreateOnNode(&root);
    ini->OpenKey(QStringLiteral("Reports\\Files"), true);
    // An old value that the save must clear away: the key is expected to end up with a single
    // attribute.
    ini->WriteString(QStringLiteral("Stale"), QStringLiteral("x"));
    {
        TKVReportProperties report;
        report.SetConvertType(TKVReportProperties::rtExcel);
        report.SetName(QStringLiteral("Mine"));
        report.Layout()->Clear();
        report.Layout()->Add(QStringLiteral("FileName"));
        // A width set by hand shows that column settings are stored along with the names.
        report.Layout()->Add(QStringLiteral("Flag"))->Width = 33;
        // Emptied so that the options found after loading can only come from LoadFromIni or the
        // defaults, not from this layout.
        report.Layout()->Paper()->SetOptions({});
        report.SaveToIni(*ini);
    }
    foundation::TxmlNode *key = root.GetNode("Reports\\Files", false);
    ASSERT_NE(key, nullptr);
    ASSERT_NE(key->Attributes(), nullptr);
    // ReportType is the one attribute left, so neither the name "Mine" nor the destination was
    // stored.
    EXPECT_EQ(key->Attributes()->Count(), 1);
    EXPECT_EQ(key->GetValues("ReportType"), "excel");
    EXPECT_EQ(key->Count(), 1);
    EXPECT_NE(key->FindNode("Layout"), nullptr);

    ini->OpenKey(QStringLiteral("Reports\\Files"), false);
    TKVReportProperties loaded;
    loaded.SetName(QStringLiteral("Fresh"));
    loaded.LoadFromIni(*ini);
    EXPECT_EQ(loaded.ConvertType(), TKVReportProperties::rtExcel);
    EXPECT_EQ(names(*loaded.Layout()), (QStringList{QStringLiteral("FileName"), QStringLiteral("Flag")}));
    EXPECT_EQ(loaded.Layout()->Find(QStringLiteral("Flag"))->Width, 33);
    EXPECT_EQ(loaded.Name(), QStringLiteral("Fresh")); // not kept by the save
    // Forced whatever was stored.
    EXPECT_EQ(loaded.Layout()->Paper()->Options(), TPaperProperties::ppoFitToPage | TPaperProperties::ppoAutosize);
    EXPECT_FALSE(loaded.FOpenDestination);

    // A stored layout without columns gives the default one; no type is pdf.
    key->FindNode("Layout")->Delete("layout");
    key->AttrList().Clear();
    ini->OpenKey(QStringLiteral("Reports\\Files"), false);
    TKVReportProperties again;
    // A new object already has the ten default columns. Clearing them first proves that
    // LoadFromIni puts them back.
    again.Layout()->Clear();
    again.LoadFromIni(*ini);
    EXPECT_EQ(again.ConvertType(), TKVReportProperties::rtPDF);
    EXPECT_EQ(again.Layout()->Count(), 10);
}

TEST_F(KVReportTest, CheckReportCorrectNeedsASourceAndAProvider)
{
    // Both are global and outlive a test, so they are emptied here to see the check fail before
    // RegisterReports fills them.
    SetReportColumnsProvider({});
    ReportSourceManager().SetSource(0, {});
    EXPECT_FALSE(TKVReportProperties::CheckReportCorrect());
    RegisterReports();
    EXPECT_TRUE(TKVReportProperties::CheckReportCorrect());
    EXPECT_TRUE(ReportSourceManager().GetSource(0) != nullptr);
    // An index without a source, even a negative one, gives null instead of failing.
    EXPECT_FALSE(ReportSourceManager().GetSource(1) != nullptr);
    EXPECT_FALSE(ReportSourceManager().GetSource(-1) != nullptr);
}

} // namespace
