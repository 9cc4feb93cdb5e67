/*
 * Follows the catalogue of report columns from its XML to its use: parsing, the provider that
 * builds the XML from the file store's fields, the one shared catalogue that PrepareReport fills,
 * and the typed options of a column. Provider and catalogue belong to the whole process. A test
 * that replaces the provider therefore has to release the catalogue as well, or the columns built
 * earlier would stay in use, and it must clear up both at its end.
 */
#include "reports/ReportColumns.h"

#include "reports/ReportFixture.h"
#include "stores/PDFFileStore.h"

#include <gtest/gtest.h>

using namespace reports;

namespace {

TEST(ReportColumns, CatalogueFromXml)
{
    // Names match without regard to case, so the second block's "a" is the column "A" again. Its
    // type and caption do not replace the first ones: the field type stays int and the caption
    // Alpha. Elements with another tag, like "other", are passed over.
    const auto tree = reportstest::RootOf(R"(<root>
<columns><column name="A" type="int" width="80" summary="True" caption="Alpha"/>
<column name="B" type="varchar"/><other name="X"/></columns>
<columns><column name="a" type="boolean" caption="again"/></columns></root>)");
    TReportColumns columns(tree.get());
    ASSERT_EQ(columns.Count(), 2);
    const TReportColumnDefinition *a = columns.Find(QStringLiteral("a"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Column.Name, QStringLiteral("A"));
    EXPECT_EQ(a->Column.Caption, QStringLiteral("Alpha"));
    EXPECT_EQ(a->Column.Width, 80);
    EXPECT_EQ(a->FieldType, QStringLiteral("int"));
    EXPECT_TRUE(a->CanSummary);
    // A name seen again only adds its element.
    EXPECT_EQ(a->Nodes.size(), 2u);
    const TReportColumnDefinition *b = columns.Find(QStringLiteral("B"));
    // B has neither caption nor width in the XML, so the caption falls back to the name and the
    // width to 64.
    EXPECT_EQ(b->Column.Caption, QStringLiteral("B"));
    EXPECT_EQ(b->Column.Width, 64);
    EXPECT_FALSE(b->CanSummary);
    // Iterating gives the columns in the order of their first appearance.
    QStringList order;
    for (const TReportColumnDefinition &d : columns)
        order << d.Column.Name;
    EXPECT_EQ(order, (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(columns.Find(QStringLiteral("X")), nullptr);
}

TEST(ReportColumns, ProviderListsTheVisibleFieldsOfTheFileStore)
{
    const auto tree = BuildReportColumnsXML();
    TReportColumns columns(tree.get());
    QStringList names;
    for (const TReportColumnDefinition &d : columns)
        names << d.Column.Name;
    // The list is compared whole and in order, so a change to the store's visible fields has to be
    // made here too.
    EXPECT_EQ(names, (QStringList{QStringLiteral("FileName"), QStringLiteral("FileType"), QStringLiteral("ModifyDate"),
                                  QStringLiteral("FileSize"), QStringLiteral("Author"), QStringLiteral("Subject"),
                                  QStringLiteral("Title"), QStringLiteral("PageSize"), QStringLiteral("PageCount")}));
    struct Row
    {
        const char *name, *type, *format, *caption;
    };
    // The captions are the field names split into words, with only the first one capitalised:
    // "ModifyDate" gives "Modify date". Dates and file sizes carry the name of a format, while the
    // other fields here leave it empty.
    for (const Row &r : {Row{"FileName", "uvarchar", "", "File name"}, Row{"FileType", "varchar", "", "File type"},
                         Row{"ModifyDate", "datetime", "dateformat", "Modify date"},
                         Row{"FileSize", "int", "filesize", "File size"}, Row{"PageCount", "int", "", "Page count"}}) {
        SCOPED_TRACE(r.name);
        const TReportColumnDefinition *d = columns.Find(QLatin1String(r.name));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->FieldType, QLatin1String(r.type));
        EXPECT_EQ(d->Format, QLatin1String(r.format));
        EXPECT_EQ(d->Column.Caption, QLatin1String(r.caption));
        EXPECT_EQ(d->Column.Width, 64);
        EXPECT_FALSE(d->CanSummary);
    }
    // The size is read from the column's XML element.
    EXPECT_EQ(columns.Find(QStringLiteral("FileName"))->Nodes.front()->GetValues("size"), "255");
    EXPECT_EQ(ReportFieldTypeName(stores::TFieldType::ftGraphic), QStringLiteral("image"));
    EXPECT_EQ(ReportFieldTypeName(stores::TFieldType::ftMemo), QStringLiteral("memo"));
}

TEST(ReportColumns, PreparedOnceFromTheProvider)
{
    int calls = 0;
    // The provider holds a reference to the local counter, so it must be replaced before this test
    // returns.
    SetReportColumnsProvider([&calls] {
        ++calls;
        return reportstest::Catalogue();
    });
    // An earlier test may have built the catalogue already, and PrepareReport would then never ask
    // the new provider.
    ReleaseReportColumns();
    EXPECT_EQ(ReportColumns(), nullptr);
    PrepareReport();
    PrepareReport();
    // The second call finds the catalogue built and leaves the provider alone.
    EXPECT_EQ(calls, 1);
    ASSERT_NE(ReportColumns(), nullptr);
    EXPECT_EQ(ReportColumns()->Count(), 10);
    // A failing provider leaves the catalogue unbuilt.
    ReleaseReportColumns();
    // The exception passes through PrepareReport to its caller, and no half-built catalogue stays
    // behind.
    SetReportColumnsProvider([]() -> std::unique_ptr<foundation::TxmlNode> { throw std::runtime_error("no store"); });
    EXPECT_THROW(PrepareReport(), std::runtime_error);
    EXPECT_EQ(ReportColumns(), nullptr);
    // Takes the throwing provider out again, so that tests after this one do not meet it.
    SetReportColumnsProvider({});
    ReleaseReportColumns();
}

TEST(ReportColumns, OptionsKeepTheirTypes)
{
    TReportColumnSettings s;
    s.SetValue(QStringLiteral("height"), 100);
    // 2 to the power of 40 does not fit into 32 bits, so this value has to keep its 64-bit type on
    // the way through the XML.
    s.SetValue(QStringLiteral("Big"), qint64(1) << 40);
    s.SetValue(QStringLiteral("ratio"), 0.25);
    s.SetValue(QStringLiteral("on"), true);
    s.SetValue(QStringLiteral("label"), QStringLiteral("\u00e9l\u00e8ve"));
    // Option names ignore case too: this overwrites "height" in its first place, so the count
    // stays at five and node 0 is still the int.
    s.SetValue(QStringLiteral("HEIGHT"), 120); // replaces
    EXPECT_EQ(s.Count(), 5);
    foundation::TxmlNode column("column");
    s.SaveToNode(&column);
    s.SaveToNode(&column); // saving again replaces the options
    EXPECT_EQ(column.Count(), 5);
    // The type is stored as a number next to the value, in the order the options were first set:
    // int gives 3, the 64-bit integer 20, the double 5, the bool 11 and the string 258. Loading
    // depends on these numbers to restore the types, so they cannot change without losing saved
    // options.
    EXPECT_EQ(column.GetNodes(0)->GetValues("type"), "3");
    EXPECT_EQ(column.GetNodes(1)->GetValues("type"), "20");
    EXPECT_EQ(column.GetNodes(2)->GetValues("type"), "5");
    EXPECT_EQ(column.GetNodes(3)->GetValues("type"), "11");
    EXPECT_EQ(column.GetNodes(4)->GetValues("type"), "258");

    TReportColumnSettings loaded;
    loaded.LoadFromNode(&column);
    // The type itself is compared because toInt would also accept a string "120".
    EXPECT_EQ(loaded.GetValue(QStringLiteral("height")).metaType().id(), QMetaType::Int);
    EXPECT_EQ(loaded.GetValue(QStringLiteral("height")).toInt(), 120);
    EXPECT_EQ(loaded.GetValue(QStringLiteral("big")).toLongLong(), qint64(1) << 40);
    EXPECT_DOUBLE_EQ(loaded.GetValue(QStringLiteral("ratio")).toDouble(), 0.25);
    EXPECT_EQ(loaded.GetValue(QStringLiteral("on")).metaType().id(), QMetaType::Bool);
    EXPECT_EQ(loaded.GetStr(QStringLiteral("label")), QStringLiteral("\u00e9l\u00e8ve"));
    EXPECT_TRUE(loaded.GetValue(QStringLiteral("missing")).isNull());
    EXPECT_EQ(loaded.GetStr(QStringLiteral("missing")), QString());

    // The node still says its value is an int, so "tall" cannot be converted. Loading throws
    // instead of skipping the option.
    column.GetNodes(0)->SetValues("value", "tall");
    EXPECT_THROW(loaded.LoadFromNode(&column), std::runtime_error);
}

} // namespace
