#pragma once
// One report's choice of columns: which catalogue columns, in which order,
// how wide, with which per-column options, plus the sort order, the view
// options and the paper. Saved inside the report property set.
//
// Threading: its owner's thread.
#include "options/CustomProperties.h"
#include "reports/PaperProperties.h"
#include "reports/ReportColumns.h"

#include <QStringList>
#include <vector>

namespace reports {

class TReportLayout : public options::TCustomProperties
{
    Q_OBJECT
    Q_PROPERTY(int PageColumns MEMBER FPageColumns)
    Q_PROPERTY(TReportViewProperties ViewProperties READ ViewProperties WRITE SetViewProperties)
    Q_PROPERTY(reports::TPaperProperties *Paper READ Paper CONSTANT)
public:
    enum TReportViewType { rstFullFileName = 1 << 0, rstFullFolderName = 1 << 1, rstSummary = 1 << 2 };
    Q_DECLARE_FLAGS(TReportViewProperties, TReportViewType)
    Q_FLAG(TReportViewProperties)
    enum TReportSortDirection { rsdAsc, rsdDesc };
    struct TReportOrderBy
    {
        QString FieldName;
        TReportSortDirection Direction = rsdAsc;
    };

    explicit TReportLayout(QObject *parent = nullptr);

    TPaperProperties *Paper() const { return FPaper; }
    TReportViewProperties ViewProperties() const { return FViewProperties; }
    void SetViewProperties(TReportViewProperties value) { FViewProperties = value; }

    void Clear() { FColumns.clear(); }
    int Count() const { return int(FColumns.size()); }
    TReportColumn &Column(int index) { return FColumns.at(size_t(index)); }
    const TReportColumn &Column(int index) const { return FColumns.at(size_t(index)); }
    std::vector<TReportColumn>::iterator begin() { return FColumns.begin(); }
    std::vector<TReportColumn>::iterator end() { return FColumns.end(); }
    std::vector<TReportColumn>::const_iterator begin() const { return FColumns.begin(); }
    std::vector<TReportColumn>::const_iterator end() const { return FColumns.end(); }

    // The first column named so (without case); nullptr when none. Pointers
    // into the layout hold until its columns change.
    TReportColumn *Find(const QString &ColName);
    const TReportColumn *Find(const QString &ColName) const;
    // Appends the catalogue column of that name with its width and caption;
    // nullptr (nothing added) when the catalogue has no such column or is
    // not built.
    TReportColumn *Add(const QString &ColName);
    void Delete(const QString &ColName);
    // One place up or down; the first cannot go up nor the last down.
    void Move(const QString &ColName, bool bUp);
    // Width, 64 when 0.
    static int ColWidth(const TReportColumn &Col);
    int SummaryWidth() const;
    // 1080 div the tallest row: 24, or a column's "height" option + 8.
    int RecordsPerPage() const;
    // FileName present (added from the catalogue when missing), then
    // LineNo, FileIcon, FileName first in this order.
    void Normalise();

    // Published properties (with the Paper element), then "layout" with
    // order_by and order_direction and one "column" per column (name,
    // caption, width, and its "options").
    void SaveToNode(foundation::TxmlNode *Root) override;
    // Clears the columns; without a "layout" element the layout stays
    // empty. Unknown column names are skipped, a width of 0 reads as 96,
    // and the columns are normalised. Throws std::runtime_error for an
    // option value that does not convert to its stored type.
    void LoadFromNode(foundation::TxmlNode *Root) override;
    // As a child set: the same, in the key.
    void SaveToIni(foundation::IXMLIni &ini) override;
    void LoadFromIni(foundation::IXMLIni &ini) override;

    // A row filter and the fields every data source must deliver; carried,
    // applied by no source.
    QString Where;
    QStringList MandatoryFields{QStringLiteral("filename")};
    TReportOrderBy OrderBy;
    int FPageColumns = 1;

private:
    int indexOf(const QString &ColName) const;

    TPaperProperties *FPaper;
    TReportViewProperties FViewProperties;
    std::vector<TReportColumn> FColumns;
};

} // namespace reports

Q_DECLARE_OPERATORS_FOR_FLAGS(reports::TReportLayout::TReportViewProperties)
