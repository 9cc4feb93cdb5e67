#pragma once
// The column catalogue of reports: every column a report may print, with
// its type, display format, default caption and width. It is built once per
// data module from an XML description that the columns provider gives (at
// start-up the provider that lists the visible fields of the program's file
// store) and kept by the project data module until it is freed.
//
// Threading: main thread.
#include "foundation/XmlTree.h"
#include "stores/MemData.h"

#include <QHash>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace reports {

// Per-column options by name (without case), e.g. "height": the height of a
// picture column and of its rows. Stored as "options" elements with the
// value's numeric variant type code (3 a 32-bit integer, 5 a double, 11 a
// Boolean, 20 a 64-bit integer, 7 a date, 258 a string).
class TReportColumnSettings
{
public:
    void Clear() { FValues.clear(); }
    // A missing name reads as the null variant / the empty text.
    QVariant GetValue(const QString &Name) const;
    QString GetStr(const QString &Name) const;
    // Replaces or adds.
    void SetValue(const QString &Name, const QVariant &Value);
    int Count() const { return int(FValues.size()); }
    // Replaces Root's "options" elements.
    void SaveToNode(foundation::TxmlNode *Root) const;
    // Reads Root's "options" elements, each value converted to its stored
    // type; throws std::runtime_error for a value that does not convert.
    void LoadFromNode(const foundation::TxmlNode *Root);

private:
    std::vector<std::pair<QString, QVariant>> FValues; // in the order set
};

struct TReportColumn
{
    QString Name;  // the dataset field
    int Width = 0; // report pixels; 0 means the default
    QString Caption;
    // Made on first use.
    TReportColumnSettings &Settings();
    const TReportColumnSettings *SettingsIfAny() const { return FSettings ? &*FSettings : nullptr; }

private:
    std::optional<TReportColumnSettings> FSettings;
};

struct TReportColumnDefinition
{
    TReportColumn Column; // name, default width and caption
    QString FieldType;    // "varchar", "int", "boolean", "float", "datetime", "memo", "image", "uvarchar"
    QString Format;       // "dateformat", "filesize" or empty
    bool CanSummary = false;
    // The elements that described this column, in order; owned by the tree
    // the catalogue was built from.
    std::vector<const foundation::TxmlNode *> Nodes;
};

class TReportColumns
{
public:
    // From every "columns/column" element under Root, in document order: a
    // name seen before only adds its element to that definition's Nodes.
    explicit TReportColumns(const foundation::TxmlNode *Root);
    // By name, without regard to case; nullptr when absent.
    const TReportColumnDefinition *Find(const QString &Name) const;
    int Count() const { return int(FColumns.size()); }
    std::vector<TReportColumnDefinition>::const_iterator begin() const { return FColumns.begin(); }
    std::vector<TReportColumnDefinition>::const_iterator end() const { return FColumns.end(); }

private:
    std::vector<TReportColumnDefinition> FColumns; // insertion order
    QHash<QString, int> FIndex;                    // folded name -> index
};

// Answers the XML tree of the available report columns (root with a
// "columns" element); may throw.
using TReportColumnsProvider = std::function<std::unique_ptr<foundation::TxmlNode>()>;
const TReportColumnsProvider &ReportColumnsProvider();
void SetReportColumnsProvider(TReportColumnsProvider Provider);

// The provider of this program: a temporary file store "report" of the
// program's file-store class; one "column" per visible field, with "name",
// "type", "format" ("dateformat" for dates, "filesize" for FileSize), "size"
// for texts and "caption" (the display label). Throws std::runtime_error
// "Unknown field data type <name>: <type>" for a type without a report type.
std::unique_ptr<foundation::TxmlNode> BuildReportColumnsXML();
// The report type name of a field type; empty when there is none.
QString ReportFieldTypeName(stores::TFieldType FieldType);

// Builds the catalogue from the provider unless it is built; later calls do
// nothing. It belongs to the running data module (freed with it), or to the
// process when there is none. A provider error leaves it unbuilt.
void PrepareReport();
// The catalogue; nullptr until PrepareReport built it.
const TReportColumns *ReportColumns();
// Frees the catalogue so that the next PrepareReport builds it again.
void ReleaseReportColumns();

} // namespace reports
