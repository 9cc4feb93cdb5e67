/*
 * Checks how a report layout edits, orders and measures its columns, and how it survives being
 * written to XML and read back. Columns are added by name and looked up in the catalogue that the
 * fixture installs before each test, so a name missing there yields no column. Loading does more
 * than copy what was stored: it drops unknown columns, replaces zero widths, and puts the columns
 * in normalised order with FileName present.
 */
#include "reports/ReportLayout.h"

#include "foundation/XmlIni.h"
#include "reports/ReportFixture.h"

#include <gtest/gtest.h>

using namespace reports;

namespace {

class ReportLayoutTest : public ::testing::Test
{
protected:
    // Installed anew for each test, since LoadingEdgeCases ends with no catalogue at all.
    void SetUp() override { reportstest::UseCatalogue(); }
    static QStringList names(const TReportLayout &l) { return reportstest::ColumnNames(l); }
};

TEST_F(ReportLayoutTest, AddFindMoveDelete)
{
    TReportLayout layout;
    EXPECT_EQ(layout.Add(QStringLiteral("NoSuchColumn")), nullptr);
    // Lookup ignores case, and the new column takes the catalogue's spelling and caption, not the
    // caller's.
    TReportColumn *size = layout.Add(QStringLiteral("filesize"));
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->Name, QStringLiteral("FileSize"));
    EXPECT_EQ(size->Caption, QStringLiteral("File size"));
    // Adding a column creates no settings, so readers must allow for null here.
    EXPECT_EQ(size->SettingsIfAny(), nullptr);
    layout.Add(QStringLiteral("Notes"));
    layout.Add(QStringLiteral("Flag"));
    EXPECT_EQ(layout.Find(QStringLiteral("NOTES"))->Name, QStringLiteral("Notes"));
    layout.Move(QStringLiteral("FileSize"), true); // the first cannot go up
    layout.Move(QStringLiteral("Flag"), false);    // nor the last down
    // The order was FileSize, Notes, Flag and the two moves above left it alone; this one swaps
    // the first two.
    layout.Move(QStringLiteral("notes"), true);
    EXPECT_EQ(names(layout), (QStringList{QStringLiteral("Notes"), QStringLiteral("FileSize"), QStringLiteral("Flag")}));
    layout.Delete(QStringLiteral("FILESIZE"));
    EXPECT_EQ(names(layout), (QStringList{QStringLiteral("Notes"), QStringLiteral("Flag")}));
    // Two columns of the default width, 64 + 64.
    EXPECT_EQ(layout.SummaryWidth(), 128);
    layout.Column(0).Width = 0;
    // A width of 0 counts as the default 64 when measured, while loading turns a stored 0 into 96.
    EXPECT_EQ(TReportLayout::ColWidth(layout.Column(0)), 64);
}

TEST_F(ReportLayoutTest, RecordsPerPageFollowsTheTallestPicture)
{
    TReportLayout layout;
    layout.Add(QStringLiteral("FileName"));
    EXPECT_EQ(layout.RecordsPerPage(), 45);
    TReportColumn *thumb = layout.Add(QStringLiteral("Thumbnail"));
    thumb->Settings().SetValue(QStringLiteral("height"), 100);
    EXPECT_EQ(layout.RecordsPerPage(), 10);
    thumb->Settings().SetValue(QStringLiteral("height"), QStringLiteral("500")); // not an integer option
    // The text value is ignored as if no height were set: the result returns to 45 and does not
    // stay at 10.
    EXPECT_EQ(layout.RecordsPerPage(), 45);
}

TEST_F(ReportLayoutTest, NormalisedOrder)
{
    TReportLayout layout;
    layout.Add(QStringLiteral("Notes"));
    layout.Add(QStringLiteral("FileIcon"));
    layout.Add(QStringLiteral("LineNo"));
    // Moves LineNo and FileIcon to the front and inserts the missing FileName after them, ahead of
    // Notes.
    layout.Normalise();
    EXPECT_EQ(names(layout), (QStringList{QStringLiteral("LineNo"), QStringLiteral("FileIcon"),
                                          QStringLiteral("FileName"), QStringLiteral("Notes")}));
}

TEST_F(ReportLayoutTest, SavedAndLoaded)
{
    TReportLayout layout;
    layout.FPageColumns = 2;
    layout.SetViewProperties(TReportLayout::rstFullFileName | TReportLayout::rstSummary);
    layout.OrderBy = {QStringLiteral("FileSize"), TReportLayout::rsdDesc};
    layout.Paper()->SetSize(TPaperProperties::papA5);
    layout.Paper()->SetColontitul(TPaperProperties::pcTopCenter, QStringLiteral("mid"));
    layout.Add(QStringLiteral("Notes"))->Caption = QStringLiteral("Bemerkung \u00e4\u00f6\u00fc \u65e5\u672c");
    TReportColumn *thumb = layout.Add(QStringLiteral("Thumbnail"));
    // The catalogue gives Thumbnail a width of 40, so the 96 expected after loading can come only
    // from the rule for a stored 0.
    thumb->Width = 0;
    thumb->Settings().SetValue(QStringLiteral("height"), 90);
    layout.Add(QStringLiteral("LineNo")); // last here, first after loading

    foundation::TxmlNode root("root");
    foundation::TxmlNode *node = root.Add();
    node->SetName("Layout");
    layout.SaveToNode(node);
    // Saving puts the columns and sort order in a "layout" element below the given node, with
    // "Paper" beside it.
    foundation::TxmlNode *element = node->FindNode("layout");
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->GetValues("order_direction"), "desc");
    ASSERT_NE(node->FindNode("Paper"), nullptr);
    EXPECT_NE(node->FindNode("Paper")->FindNode("colontitul"), nullptr);

    // Through the settings file's bytes and back.
    const std::string bytes = root.SaveToBytes({}, foundation::wxoWriteXMLHeader | foundation::wxoUseDefComment);
    const auto reread = foundation::LoadXMLBytes(bytes);
    TReportLayout loaded;
    loaded.LoadFromNode(reread->FindNode("Layout"));
    EXPECT_EQ(loaded.FPageColumns, 2);
    EXPECT_EQ(loaded.ViewProperties(), TReportLayout::rstFullFileName | TReportLayout::rstSummary);
    EXPECT_EQ(loaded.OrderBy.FieldName, QStringLiteral("FileSize"));
    EXPECT_EQ(loaded.OrderBy.Direction, TReportLayout::rsdDesc);
    EXPECT_EQ(loaded.Paper()->Size(), TPaperProperties::papA5);
    EXPECT_EQ(loaded.Paper()->Colontitul(TPaperProperties::pcTopCenter), QStringLiteral("mid"));
    // FileName added, LineNo first; a stored width of 0 reads 96.
    EXPECT_EQ(names(loaded), (QStringList{QStringLiteral("LineNo"), QStringLiteral("FileName"), QStringLiteral("Notes"),
                                          QStringLiteral("Thumbnail")}));
    EXPECT_EQ(loaded.Find(QStringLiteral("Notes"))->Caption, QStringLiteral("Bemerkung \u00e4\u00f6\u00fc \u65e5\u672c"));
    EXPECT_EQ(loaded.Find(QStringLiteral("Thumbnail"))->Width, 96);
    EXPECT_EQ(loaded.Find(QStringLiteral("Thumbnail"))->SettingsIfAny()->GetValue(QStringLiteral("height")).toInt(), 90);
    // FileName was never saved, so it gets the default 64 and not the 96 of a stored zero.
    EXPECT_EQ(loaded.Find(QStringLiteral("FileName"))->Width, 64);
}

TEST_F(ReportLayoutTest, LoadingEdgeCases)
{
    const auto tree = foundation::LoadXMLBytes(R"(<root>
<a PageColumns="3"/>
<b><layout order_by="x"><column name="Gone" width="10"/><column name="Notes" width="0"/></layout></b>
</root>)");
    foundation::TxmlNode *root = tree->FindNode("root");
    TReportLayout layout;
    layout.Add(QStringLiteral("Flag"));
    layout.LoadFromNode(root->FindNode("a")); // no "layout": cleared, nothing more
    EXPECT_EQ(layout.Count(), 0);
    // PageColumns is an attribute of the node itself and is read even when there is no "layout"
    // element.
    EXPECT_EQ(layout.FPageColumns, 3);
    layout.LoadFromNode(root->FindNode("b"));
    // With order_by but no order_direction, sorting is ascending.
    EXPECT_EQ(layout.OrderBy.Direction, TReportLayout::rsdAsc);
    // "Gone" is not in the catalogue and is dropped without failing the load; FileName is added
    // although it was not stored.
    EXPECT_EQ(names(layout), (QStringList{QStringLiteral("FileName"), QStringLiteral("Notes")}));
    EXPECT_EQ(layout.Find(QStringLiteral("Notes"))->Width, 96);
    // Without a catalogue nothing can be added.
    ReleaseReportColumns();
    // Releasing drops the columns already loaded, and the empty provider leaves nothing to load in
    // their place.
    SetReportColumnsProvider({});
    TReportLayout empty;
    empty.LoadFromNode(root->FindNode("b"));
    // Even FileName, which loading otherwise adds by itself, is absent.
    EXPECT_EQ(empty.Count(), 0);
}

} // namespace
