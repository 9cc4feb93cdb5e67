/*
 * Stores a report's properties in an XML node and reads them back. Published properties go through
 * the shared helpers, while the old name, the icon and the enumeration options are handled by hand
 * as an attribute and two child elements. Both directions ignore a null node.
 */
#include "reports/ReportProperties.h"

#include "reports/PropertyNodes.h"

#include <QBuffer>

using foundation::TxmlNode;

namespace reports {

TReportProperties::TReportProperties(QObject *parent) : TCustomProperties(parent), FLayout(new TReportLayout(this))
{
}

void TReportProperties::SetName(const QString &value)
{
    // The first name given leaves no old name. Naming a report A, then B, then C ends with B as
    // the old name, and setting C again changes nothing.
    if (!FName.isEmpty() && FName != value)
        FOldName = FName;
    FName = value;
}

void TReportProperties::SaveToNode(TxmlNode *Root)
{
    if (!Root)
        return;
    SavePublishedToNode(*this, Root);
    if (!FOldName.isEmpty())
        Root->SetValues("old_name", FOldName.toStdString());
    // Clears icons from an earlier save, so saving twice into one node doesn't pile them up and a
    // removed icon disappears.
    while (TxmlNode *old = Root->FindNode("img"))
        Root->Delete(old);
    if (!FIcon.isNull()) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        FIcon.save(&buffer, "PNG");
        const QByteArray b64 = png.toBase64();
        std::string text;
        // The break goes before each line but the first: 100 characters give lines of 76 and 24
        // with no trailing break.
        for (qsizetype i = 0; i < b64.size(); i += 76) {
            if (i > 0)
                text += "\r\n";
            text.append(b64.constData() + i, size_t(qMin<qsizetype>(76, b64.size() - i)));
        }
        TxmlNode *img = Root->Add();
        img->SetName("img");
        img->SetValues("type", "png");
        img->SetValue(std::move(text));
    }
    while (TxmlNode *old = Root->FindNode("enum"))
        Root->Delete(old);
    Root->Add()->Assign(&FEnumOptions);
}

void TReportProperties::LoadFromNode(TxmlNode *Root)
{
    if (!Root)
        return;
    LoadPublishedFromNode(*this, Root);
    IsSystem = Root->GetValueBool("system");
    FIcon = QImage();
    if (TxmlNode *img = Root->FindNode("img")) {
        QImage icon;
        // Qt's default Base64 decoding skips the line breaks.
        if (icon.loadFromData(QByteArray::fromBase64(QByteArray::fromStdString(img->GetValue())), "PNG"))
            FIcon = icon;
    }
    if (const TxmlNode *options = Root->FindNode("enum")) {
        FEnumOptions.Assign(options);
    } else {
        FEnumOptions.Clear();
        if (foundation::TStrAttrHash *a = FEnumOptions.Attributes())
            a->Clear();
    }
}

} // namespace reports
