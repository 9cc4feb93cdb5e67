/*
 * Reads the catalogue of report columns from an XML tree, stores the options of single columns as
 * typed texts, and can build such a tree from the visible fields of the "report" file store.
 * PrepareReport asks the registered provider for a tree and keeps it with the columns parsed from
 * it; ReportColumns hands these out until ReleaseReportColumns drops them. The catalogue hangs on
 * the project data object if there is one, else on a holder for the whole process. Column
 * definitions point into the tree, so both are kept and released together.
 */
#include "reports/ReportColumns.h"

#include "forms/ProjectData.h"
#include "foundation/Reflection.h"
#include "stores/FileStore.h"

#include <QDateTime>
#include <QObject>

#include <stdexcept>

using foundation::TxmlNode;

namespace reports {

namespace {

QString attr(const TxmlNode *node, const char *name)
{
    return QString::fromStdString(node->GetValues(name));
}

// Variant type codes of stored options.
enum : int {
    // These numbers are written to the "type" attribute and read back from it, so changing one
    // would make stored options load as another type. Loading understands more codes than
    // typeCodeOf writes.
    varEmpty = 0, varNull = 1, varSmallint = 2, varInteger = 3, varSingle = 4, varDouble = 5, varCurrency = 6,
    varDate = 7, varOleStr = 8, varBoolean = 11, varShortInt = 16, varByte = 17, varWord = 18, varLongWord = 19,
    varInt64 = 20, varUInt64 = 21, varString = 0x100, varUString = 0x102
};

// Picks the code that valueOf later uses to restore the value. Types without a case of their own
// are stored as text, or as varNull when they hold nothing.
int typeCodeOf(const QVariant &v)
{
    switch (v.metaType().id()) {
    case QMetaType::Bool: return varBoolean;
    case QMetaType::Int: return varInteger;
    case QMetaType::UInt: return varLongWord;
    case QMetaType::LongLong: return varInt64;
    case QMetaType::ULongLong: return varUInt64;
    case QMetaType::Double:
    case QMetaType::Float: return varDouble;
    case QMetaType::QDateTime: return varDate;
    default: return v.isNull() ? varNull : varUString;
    }
}

// The text forms must stay readable by valueOf: it accepts "True" and "False" in either case,
// parses numbers with the counterpart of FloatToText, and expects dates in ISO form.
QString valueText(const QVariant &v)
{
    switch (v.metaType().id()) {
    case QMetaType::Bool: return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
    case QMetaType::Float: return foundation::FloatToText(v.toDouble());
    case QMetaType::QDateTime: return v.toDateTime().toString(Qt::ISODate);
    default: return v.toString();
    }
}

[[noreturn]] void badValue(const QString &name, const QString &text, int code)
{
    throw std::runtime_error(QStringLiteral("Could not convert variant of option \"%1\" (\"%2\") into type %3")
                                 .arg(name, text)
                                 .arg(code)
                                 .toStdString());
}

QVariant valueOf(const QString &name, const QString &text, int code)
{
    // Starts as true because plain text cannot fail; the numeric, boolean and date cases overwrite
    // it. An empty text under a numeric code fails and ends in badValue.
    bool ok = true;
    QVariant v;
    switch (code) {
    case varEmpty:
    case varNull: return {};
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    // The narrower integer codes all load as int, so an option stored with type 17 is saved again
    // with type 3.
    case varWord: v = text.trimmed().toInt(&ok); break;
    case varLongWord: v = text.trimmed().toUInt(&ok); break;
    case varInt64: v = text.trimmed().toLongLong(&ok); break;
    case varUInt64: v = text.trimmed().toULongLong(&ok); break;
    case varSingle:
    case varDouble:
    case varCurrency: {
        double d = 0;
        ok = foundation::TextToFloat(text.trimmed(), d);
        v = d;
        break;
    }
    case varBoolean: {
        const QString t = text.trimmed().toLower();
        ok = t == QLatin1String("true") || t == QLatin1String("false") || t == QLatin1String("-1")
             || t == QLatin1String("1") || t == QLatin1String("0");
        v = t == QLatin1String("true") || t == QLatin1String("-1") || t == QLatin1String("1");
        break;
    }
    case varDate: {
        const QDateTime d = QDateTime::fromString(text.trimmed(), Qt::ISODate);
        ok = d.isValid();
        v = d;
        break;
    }
    // Unknown codes are taken as text, and unlike the other cases the text is not trimmed.
    default: v = text; break;
    }
    if (!ok)
        badValue(name, text, code);
    return v;
}

// The index is filled and searched with names folded this way, which makes column lookup
// independent of case.
QString fold(const QString &name)
{
    return name.toCaseFolded();
}

} // namespace

// --- TReportColumnSettings

QVariant TReportColumnSettings::GetValue(const QString &Name) const
{
    // A missing option and one stored as null both come back as an empty variant, so callers
    // cannot tell them apart.
    for (const auto &[name, value] : FValues)
        if (name.compare(Name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

QString TReportColumnSettings::GetStr(const QString &Name) const
{
    const QVariant v = GetValue(Name);
    return v.isNull() ? QString() : v.toString();
}

void TReportColumnSettings::SetValue(const QString &Name, const QVariant &Value)
{
    // An existing option keeps its place and its first spelling; only the value changes. Names
    // thus stay unique without regard to case, and new ones go to the end.
    for (auto &[name, value] : FValues) {
        if (name.compare(Name, Qt::CaseInsensitive) == 0) {
            value = Value;
            return;
        }
    }
    FValues.emplace_back(Name, Value);
}

void TReportColumnSettings::SaveToNode(TxmlNode *Root) const
{
    // Removes every "options" child of an earlier save first, or the options would double. Other
    // children of the node stay.
    while (TxmlNode *old = Root->FindNode("options"))
        Root->Delete(old);
    for (const auto &[name, value] : FValues) {
        TxmlNode *n = Root->Add();
        n->SetName("options");
        n->SetValues("name", name.toStdString());
        n->SetValues("type", std::to_string(typeCodeOf(value)));
        n->SetValues("value", valueText(value).toStdString());
    }
}

void TReportColumnSettings::LoadFromNode(const TxmlNode *Root)
{
    for (int i = 0; i < Root->Count(); ++i) {
        const TxmlNode *n = Root->GetNodes(i);
        if (!foundation::SameXmlName(n->Name(), "options"))
            continue;
        const QString name = attr(n, "name");
        bool ok = false;
        const int code = attr(n, "type").trimmed().toInt(&ok);
        // A missing or non-numeric type reads as text. Loading merges into the options already
        // set, and when a value cannot be converted, the exception leaves those read before it in
        // place.
        SetValue(name, valueOf(name, attr(n, "value"), ok ? code : varUString));
    }
}

TReportColumnSettings &TReportColumn::Settings()
{
    // Created on first use, so a column whose settings nobody asks for carries none.
    if (!FSettings)
        FSettings.emplace();
    return *FSettings;
}

// --- TReportColumns

TReportColumns::TReportColumns(const TxmlNode *Root)
{
    if (!Root)
        return;
    for (int i = 0; i < Root->Count(); ++i) {
        // The columns of several "columns" elements end up in one list, in document order.
        const TxmlNode *columns = Root->GetNodes(i);
        if (!foundation::SameXmlName(columns->Name(), "columns"))
            continue;
        for (int j = 0; j < columns->Count(); ++j) {
            const TxmlNode *node = columns->GetNodes(j);
            if (!foundation::SameXmlName(node->Name(), "column"))
                continue;
            const QString name = attr(node, "name");
            auto it = FIndex.constFind(fold(name));
            // A repeated name, compared without case, adds only its node to the first definition;
            // its caption, width and other attributes are not taken over. The nodes are plain
            // pointers, so the tree must outlive this object.
            if (it != FIndex.constEnd()) {
                FColumns[size_t(*it)].Nodes.push_back(node);
                continue;
            }
            TReportColumnDefinition def;
            def.Column.Name = name;
            def.Column.Caption = attr(node, "caption");
            if (def.Column.Caption.isEmpty())
                def.Column.Caption = name;
            const int width = attr(node, "width").trimmed().toInt();
            // A missing or unreadable width converts to 0 and becomes 64, while "120" stays 120.
            def.Column.Width = width == 0 ? 64 : width;
            def.FieldType = attr(node, "type");
            def.Format = attr(node, "format");
            const QString summary = attr(node, "summary").trimmed().toLower();
            def.CanSummary = summary == QLatin1String("true") || summary == QLatin1String("1");
            def.Nodes.push_back(node);
            // Taken before the push, the size is the position the new column is about to get: 0
            // for the first one.
            FIndex.insert(fold(name), int(FColumns.size()));
            FColumns.push_back(std::move(def));
        }
    }
}

const TReportColumnDefinition *TReportColumns::Find(const QString &Name) const
{
    auto it = FIndex.constFind(fold(Name));
    return it == FIndex.constEnd() ? nullptr : &FColumns[size_t(*it)];
}

// --- the provider

namespace {

TReportColumnsProvider &provider()
{
    // Empty until SetReportColumnsProvider is called, which PrepareReport checks before using it.
    static TReportColumnsProvider p;
    return p;
}

} // namespace

const TReportColumnsProvider &ReportColumnsProvider()
{
    return provider();
}

void SetReportColumnsProvider(TReportColumnsProvider Provider)
{
    // A catalogue already built stays as it is; the new provider is asked only after
    // ReleaseReportColumns and another PrepareReport.
    provider() = std::move(Provider);
}

QString ReportFieldTypeName(stores::TFieldType FieldType)
{
    using stores::TFieldType;
    switch (FieldType) {
    case TFieldType::ftString: return QStringLiteral("varchar");
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint: return QStringLiteral("int");
    case TFieldType::ftBoolean: return QStringLiteral("boolean");
    case TFieldType::ftFloat: return QStringLiteral("float");
    case TFieldType::ftDateTime: return QStringLiteral("datetime");
    case TFieldType::ftBlob:
    case TFieldType::ftMemo: return QStringLiteral("memo");
    case TFieldType::ftGraphic: return QStringLiteral("image");
    case TFieldType::ftWideString: return QStringLiteral("uvarchar");
    }
    // Field types without a case give an empty name, which BuildReportColumnsXML turns into an
    // error.
    return {};
}

std::unique_ptr<TxmlNode> BuildReportColumnsXML()
{
    using stores::TFieldType;
    auto store = stores::FileStoreClass()(QStringLiteral("report"));
    // The tree has the shape TReportColumns reads: a root, one "columns" element and a "column"
    // for each visible field.
    auto root = std::make_unique<TxmlNode>("root");
    TxmlNode *columns = root->Add();
    columns->SetName("columns");
    const stores::TMemData *data = store->Data();
    for (int i = 0; i < data->FieldCount(); ++i) {
        const stores::TField *field = data->Field(i);
        // Hidden fields are passed over before the type check, so one of an unsupported type does
        // not stop the build.
        if (!field->Visible())
            continue;
        const QString type = ReportFieldTypeName(field->DataType());
        if (type.isEmpty())
            throw std::runtime_error(QStringLiteral("Unknown field data type %1: %2")
                                         .arg(field->FieldName(), stores::FieldTypeName(field->DataType()))
                                         .toStdString());
        TxmlNode *column = columns->Add();
        column->SetName("column");
        column->SetValues("name", field->FieldName().toStdString());
        column->SetValues("type", type.toStdString());
        if (field->DataType() == TFieldType::ftDateTime)
            column->SetValues("format", "dateformat");
        if (field->DataType() == TFieldType::ftString || field->DataType() == TFieldType::ftWideString)
            column->SetValueInt("size", field->Size());
        column->SetValues("caption", field->DisplayName().toStdString());
        // Comes after the date format above, so "filesize" has the last word for this field.
        if (field->FieldName().compare(QLatin1String("FileSize"), Qt::CaseInsensitive) == 0)
            column->SetValues("format", "filesize");
    }
    return root;
}

// --- the catalogue of the data module

namespace {

// Kept as a child of the data module so that it goes with it.
class TReportCatalogue : public QObject
{
public:
    using QObject::QObject;
    // Declared before the columns and therefore destroyed after them, since the definitions point
    // to nodes of this tree.
    std::unique_ptr<TxmlNode> FReportXMLSrc;
    std::unique_ptr<TReportColumns> FReportColumns;
};

// Holds the catalogue while there is no project data object to attach it to.
std::unique_ptr<TReportCatalogue> &processCatalogue()
{
    static std::unique_ptr<TReportCatalogue> c;
    return c;
}

// Finds the catalogue, and makes one only when create is set; otherwise the result may be null.
TReportCatalogue *catalogue(bool create)
{
    if (forms::TProjectData *data = forms::ProjectData()) {
        // The class has no Q_OBJECT macro, so Qt cannot search for it by type. It is found by its
        // object name among the direct children, and the cast then confirms the type.
        auto *c = dynamic_cast<TReportCatalogue *>(
            data->findChild<QObject *>(QStringLiteral("reportCatalogue"), Qt::FindDirectChildrenOnly));
        if (!c && create) {
            // The parent owns the object from here on. The name set next is what later lookups
            // search for; without it each call would add another catalogue.
            c = new TReportCatalogue(data);
            c->setObjectName(QStringLiteral("reportCatalogue"));
        }
        return c;
    }
    auto &c = processCatalogue();
    if (!c && create)
        c = std::make_unique<TReportCatalogue>();
    return c.get();
}

} // namespace

void PrepareReport()
{
    TReportCatalogue *c = catalogue(true);
    // Repeated calls do nothing once the columns exist. Without a provider, or when it returns no
    // tree, the catalogue stays empty and a later call tries again.
    if (c->FReportColumns || !ReportColumnsProvider())
        return;
    std::unique_ptr<TxmlNode> tree = ReportColumnsProvider()();
    if (!tree)
        return;
    // Parsed before anything is stored, so an exception here leaves the catalogue unchanged.
    // Moving the tree's owner afterwards does not move its nodes, and the pointers held by the
    // columns stay valid.
    auto columns = std::make_unique<TReportColumns>(tree.get());
    c->FReportXMLSrc = std::move(tree);
    c->FReportColumns = std::move(columns);
}

const TReportColumns *ReportColumns()
{
    // Only looks, and gives null until PrepareReport has succeeded. The pointer is good until the
    // catalogue is released or its project data object goes away.
    TReportCatalogue *c = catalogue(false);
    return c ? c->FReportColumns.get() : nullptr;
}

void ReleaseReportColumns()
{
    // Both places are cleared, because a catalogue for the process may date from before the
    // project data existed. Deleting the child also detaches it from its parent.
    if (forms::TProjectData *data = forms::ProjectData())
        delete dynamic_cast<TReportCatalogue *>(
            data->findChild<QObject *>(QStringLiteral("reportCatalogue"), Qt::FindDirectChildrenOnly));
    processCatalogue().reset();
}

} // namespace reports
