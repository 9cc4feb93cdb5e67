/*
 * Keeps a report's ordered columns and sort order and stores them in an XML node. Columns enter
 * only through Add, which copies them from the catalogue, so PrepareReport must have built that
 * before a layout is filled or loaded. Loading clears the layout, reads the published properties,
 * then the "layout" element, and ends in Normalise, which fixes the leading columns.
 */
#include "reports/ReportLayout.h"

#include "foundation/XmlIni.h"
#include "foundation/XmlTree.h"
#include "reports/PropertyNodes.h"

using foundation::TxmlNode;

namespace reports {

namespace {

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString attr(const TxmlNode *node, const char *name)
{
    return QString::fromStdString(node->GetValues(name));
}

} // namespace

TReportLayout::TReportLayout(QObject *parent) : TCustomProperties(parent), FPaper(new TPaperProperties(this)) {}

int TReportLayout::indexOf(const QString &ColName) const
{
    for (size_t i = 0; i < FColumns.size(); ++i)
        if (sameName(FColumns[i].Name, ColName))
            return int(i);
    return -1;
}

// The pointer leads into the vector: adding, deleting or reordering columns can leave it dangling
// or on another column.
TReportColumn *TReportLayout::Find(const QString &ColName)
{
    const int i = indexOf(ColName);
    return i < 0 ? nullptr : &FColumns[size_t(i)];
}

const TReportColumn *TReportLayout::Find(const QString &ColName) const
{
    const int i = indexOf(ColName);
    return i < 0 ? nullptr : &FColumns[size_t(i)];
}

// Takes the catalogue's spelling of the name and copies width and caption, so later edits leave
// the catalogue alone. Null when the catalogue is not built or lacks the name.
TReportColumn *TReportLayout::Add(const QString &ColName)
{
    const TReportColumns *catalogue = ReportColumns();
    const TReportColumnDefinition *def = catalogue ? catalogue->Find(ColName) : nullptr;
    if (!def)
        return nullptr;
    TReportColumn col;
    col.Name = def->Column.Name;
    col.Width = def->Column.Width;
    col.Caption = def->Column.Caption;
    FColumns.push_back(std::move(col));
    return &FColumns.back();
}

void TReportLayout::Delete(const QString &ColName)
{
    const int i = indexOf(ColName);
    if (i >= 0)
        FColumns.erase(FColumns.begin() + i);
}

void TReportLayout::Move(const QString &ColName, bool bUp)
{
    const int i = indexOf(ColName);
    if (i < 0)
        return;
    const int j = bUp ? i - 1 : i + 1;
    if (j < 0 || j >= Count())
        return;
    std::swap(FColumns[size_t(i)], FColumns[size_t(j)]);
}

int TReportLayout::ColWidth(const TReportColumn &Col)
{
    return Col.Width == 0 ? 64 : Col.Width;
}

int TReportLayout::SummaryWidth() const
{
    int sum = 0;
    for (const TReportColumn &c : FColumns)
        sum += ColWidth(c);
    return sum;
}

// The tallest row decides: 24 pixels at least, or a column's integer "height" plus 8. No heights
// give 1080 / 24 = 45 records, and height 100 gives 1080 / 108 = 10. The cap of 1081 makes the
// result 0 for a row taller than the page, so callers must expect 0.
int TReportLayout::RecordsPerPage() const
{
    int m = 24;
    for (const TReportColumn &c : FColumns) {
        const TReportColumnSettings *s = c.SettingsIfAny();
        if (!s)
            continue;
        const QVariant h = s->GetValue(QStringLiteral("height"));
        const int type = h.metaType().id();
        if (type != QMetaType::Int && type != QMetaType::LongLong && type != QMetaType::UInt)
            continue;
        const qint64 tall = h.toLongLong() + 8;
        if (tall > m)
            m = int(qMin<qint64>(tall, 1081));
    }
    return 1080 / m;
}

void TReportLayout::Normalise()
{
    if (indexOf(QStringLiteral("filename")) < 0 && !Add(QStringLiteral("FileName")))
        return;
    // Each rotation brings one column to the front and keeps the order of the rest, so the list
    // runs backwards: Size, FileName, LineNo becomes FileName, Size, LineNo and then LineNo,
    // FileName, Size. Absent columns (-1) and one already first (0) are skipped.
    for (const char *name : {"FileName", "FileIcon", "LineNo"}) {
        const int i = indexOf(QLatin1String(name));
        if (i > 0)
            std::rotate(FColumns.begin(), FColumns.begin() + i, FColumns.begin() + i + 1);
    }
}

void TReportLayout::SaveToNode(TxmlNode *Root)
{
    if (!Root)
        return;
    SavePublishedToNode(*this, Root);
    while (TxmlNode *old = Root->FindNode("layout"))
        Root->Delete(old);
    TxmlNode *layout = Root->Add();
    layout->SetName("layout");
    layout->SetValues("order_by", OrderBy.FieldName.toStdString());
    // The direction is stored by its position in the list, so rsdAsc must stay 0 and rsdDesc 1;
    // loading takes anything but 1 as ascending.
    layout->SetOrdValue("order_direction", "asc,desc", int(OrderBy.Direction));
    for (const TReportColumn &c : FColumns) {
        TxmlNode *col = layout->Add();
        col->SetName("column");
        col->SetValues("name", c.Name.toStdString());
        // The tree holds UTF-8, the program's 8-bit code page: the caption's
        // UTF-8 bytes are stored as they are.
        col->SetValues("caption", c.Caption.toStdString());
        col->SetValueInt("width", c.Width);
        if (const TReportColumnSettings *s = c.SettingsIfAny())
            s->SaveToNode(col);
    }
}

void TReportLayout::LoadFromNode(TxmlNode *Root)
{
    Clear();
    if (!Root)
        return;
    LoadPublishedFromNode(*this, Root);
    TxmlNode *layout = Root->FindNode("layout");
    if (!layout)
        return;
    OrderBy.FieldName = attr(layout, "order_by");
    OrderBy.Direction = layout->GetOrdValue("order_direction", "asc,desc", 0) == 1 ? rsdDesc : rsdAsc;
    for (int i = 0; i < layout->Count(); ++i) {
        const TxmlNode *node = layout->GetNodes(i);
        if (!foundation::SameXmlName(node->Name(), "column"))
            continue;
        // A saved column that the catalogue does not have is dropped.
        TReportColumn *col = Add(attr(node, "name"));
        if (!col)
            continue;
        // A caption saved as empty stays empty; only a missing one leaves the catalogue's caption.
        if (node->ValueExists("caption"))
            col->Caption = attr(node, "caption");
        const int width = attr(node, "width").trimmed().toInt();
        col->Width = width == 0 ? 96 : width;
        // Settings() creates the object on first use, so columns without options are kept from
        // getting an empty one.
        if (node->FindNode("options"))
            col->Settings().LoadFromNode(node);
    }
    Normalise();
}

void TReportLayout::SaveToIni(foundation::IXMLIni &ini)
{
    if (TxmlNode *key = foundation::XMLNodeOf(ini.GetKeyNode()))
        SaveToNode(key);
    else
        TCustomProperties::SaveToIni(ini);
}

void TReportLayout::LoadFromIni(foundation::IXMLIni &ini)
{
    // Only an XML node can hold the nested column elements; other stores go to the base class.
    if (TxmlNode *key = foundation::XMLNodeOf(ini.GetKeyNode()))
        LoadFromNode(key);
    else
        TCustomProperties::LoadFromIni(ini);
}

} // namespace reports
