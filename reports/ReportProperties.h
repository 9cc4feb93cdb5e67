#pragma once
// What any report needs: its layout, name, description, icon, enumeration
// options and variables. A property set, saved through its published
// properties plus its own elements.
//
// Threading: its owner's thread.
#include "foundation/XmlTree.h"
#include "options/CustomProperties.h"
#include "reports/ReportLayout.h"

#include <QImage>
#include <QString>

namespace reports {

struct TReportVars
{
    QString RootFolder; // the folder the report is about
};

class TReportProperties : public options::TCustomProperties
{
    Q_OBJECT
    Q_PROPERTY(reports::TReportLayout *Layout READ Layout CONSTANT)
    Q_PROPERTY(QString ObjectEnumType MEMBER FObjectEnumType)
    Q_PROPERTY(QString Name READ Name WRITE SetName)
    Q_PROPERTY(QString Description MEMBER FDescription)
public:
    explicit TReportProperties(QObject *parent = nullptr);

    TReportLayout *Layout() const { return FLayout; }
    QString Name() const { return FName; }
    // A previous, different name becomes the old name.
    void SetName(const QString &value);
    QString OldName() const { return FOldName; }
    // A null image when there is none.
    const QImage &Icon() const { return FIcon; }
    void SetIcon(const QImage &icon) { FIcon = icon; }
    // The free-standing element "enum".
    foundation::TxmlNode &EnumOptions() { return FEnumOptions; }

    // Published properties, then "old_name" (when there is one), the icon
    // as "img" (type "png", Base64 in lines of 76) and a copy of "enum".
    void SaveToNode(foundation::TxmlNode *Root) override;
    // IsSystem from "system"; an icon that does not decode is dropped; no
    // "enum" empties the options.
    void LoadFromNode(foundation::TxmlNode *Root) override;

    QString FObjectEnumType = QStringLiteral("file");
    QString FDescription;
    bool IsSystem = false;
    TReportVars Vars;

private:
    TReportLayout *FLayout;
    QString FName;
    QString FOldName;
    QImage FIcon;
    foundation::TxmlNode FEnumOptions{"enum"};
};

} // namespace reports
