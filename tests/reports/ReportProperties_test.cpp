/*
 * Checks what a report's property set remembers and what survives a trip through an XML node. One
 * test follows the name and its predecessor; the other saves icon, options and layout, loads them
 * into a second object, then loads a damaged node into that same object to show that old values
 * are cleared.
 */
#include "reports/ReportProperties.h"

#include "reports/ReportFixture.h"

#include <gtest/gtest.h>

using namespace reports;

namespace {

TEST(ReportProperties, RenamingKeepsTheOldName)
{
    TReportProperties report;
    EXPECT_EQ(report.FObjectEnumType, QStringLiteral("file"));
    report.SetName(QStringLiteral("A"));
    // The first name replaces an empty one, and setting "A" again is no change. Only the move to
    // "B" puts "A" into the old name.
    EXPECT_EQ(report.OldName(), QString());
    report.SetName(QStringLiteral("A"));
    EXPECT_EQ(report.OldName(), QString());
    report.SetName(QStringLiteral("B"));
    EXPECT_EQ(report.OldName(), QStringLiteral("A"));
    foundation::TxmlNode node("report");
    report.SaveToNode(&node);
    EXPECT_EQ(node.GetValues("old_name"), "A");
    EXPECT_EQ(node.GetValues("Name"), "B");
    EXPECT_EQ(node.GetValues("ObjectEnumType"), "file");
    EXPECT_NE(node.FindNode("Layout"), nullptr);
}

TEST(ReportProperties, IconAndEnumOptionsRoundTrip)
{
    reportstest::UseCatalogue();
    TReportProperties report;
    report.FDescription = QStringLiteral("Every print file");
    report.Layout()->Add(QStringLiteral("Notes"));
    QImage icon = reportstest::Square(24, Qt::darkGreen);
    // One odd pixel off the centre makes a shifted or mirrored icon fail the comparison.
    icon.setPixelColor(3, 5, Qt::yellow);
    report.SetIcon(icon);
    report.EnumOptions().SetValues("mask", "*.pcl");
    report.EnumOptions().Add()->SetName("folder");

    foundation::TxmlNode node("report");
    report.SaveToNode(&node);
    node.SetValues("system", "True");
    const foundation::TxmlNode *img = node.FindNode("img");
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->GetValues("type"), "png");
    // Base64 in lines of 76.
    const std::string text = const_cast<foundation::TxmlNode *>(img)->GetValue();
    EXPECT_NE(text.find("\r\n"), std::string::npos);
    // The first break at index 76 means a full line at 0 to 75, which carries 57 bytes of the
    // picture.
    EXPECT_EQ(text.find("\r\n"), 76u);

    TReportProperties loaded;
    loaded.LoadFromNode(&node);
    EXPECT_TRUE(loaded.IsSystem);
    EXPECT_EQ(loaded.FDescription, QStringLiteral("Every print file"));
    // QImage's comparison also looks at the pixel format, and a decoded PNG may come back in
    // another one.
    EXPECT_EQ(loaded.Icon().convertToFormat(QImage::Format_ARGB32), icon);
    EXPECT_EQ(loaded.EnumOptions().GetValues("mask"), "*.pcl");
    // Only the child "folder" is counted; "mask" is a value of the node itself.
    EXPECT_EQ(loaded.EnumOptions().Count(), 1);
    ASSERT_NE(loaded.Layout()->Find(QStringLiteral("Notes")), nullptr);

    // A damaged icon is dropped; no "enum" empties the options.
    node.FindNode("img")->SetValue("not a picture");
    node.Delete("enum");
    loaded.LoadFromNode(&node);
    EXPECT_TRUE(loaded.Icon().isNull());
    EXPECT_EQ(loaded.EnumOptions().Count(), 0);
    EXPECT_FALSE(loaded.EnumOptions().ValueExists("mask"));
}

} // namespace
