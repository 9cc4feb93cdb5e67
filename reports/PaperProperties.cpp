/*
 * Keeps the page settings of a report in inches and converts them to other units or to texts in
 * the user's locale. A change of size or orientation goes through refreshSize, which recomputes
 * the current width and height from the paper table. Saving and loading run in two steps, first
 * the published properties and then the header and footer texts, which live in a "colontitul"
 * element of their own.
 */
#include "reports/PaperProperties.h"

#include "foundation/Geometry.h"
#include "foundation/RangeSplit.h"
#include "foundation/XmlIni.h"
#include "foundation/XmlTree.h"
#include "options/PaperProperties.h"
#include "reports/PropertyNodes.h"

#include <QLocale>
#include <QMetaEnum>

using foundation::EConvertError;
using foundation::TxmlNode;

namespace reports {

namespace {

using Conv = options::TPaperProperties;

// The report's sizes are the first 41 of the conversion's paper table, in
// the same order; that table holds the mended values (11x17 eleven inches
// wide, EnvC4 229 mm wide, B4 and B5 the JIS sizes those names print on).
static_assert(int(Conv::papLetter) == int(TPaperProperties::papLetter));
// TableSize casts a size straight to the other enumeration, so equal names must have equal
// numbers. These checks sample positions along the list and stop the build when an insertion
// shifts them.
static_assert(int(Conv::pap11X17) == int(TPaperProperties::pap11X17));
static_assert(int(Conv::papEnv10) == int(TPaperProperties::papEnv10));
static_assert(int(Conv::papEnvC4) == int(TPaperProperties::papEnvC4));
static_assert(int(Conv::papISOB4) == int(TPaperProperties::papISOB4));
static_assert(int(Conv::papCustom) == int(TPaperProperties::papCustom));

// Writes the fewest digits that read back as the same number, so one half is "0.5" or "0,5"
// depending on the locale.
QString floatText(double v)
{
    return QLocale().toString(v, 'g', QLocale::FloatingPointShortest);
}

// "," and "." both become the locale's decimal separator.
QString withLocaleDecimal(QString text)
{
    const QString dec = QLocale().decimalPoint();
    for (QChar &c : text)
        if (c == u',' || c == u'.')
            c = dec.at(0);
    return text;
}

// The error quotes the text as it was entered, not the form already adapted to the locale.
double toFloat(const QString &text, const QString &original)
{
    bool ok = false;
    const double v = QLocale().toDouble(text, &ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(original));
    return v;
}

// Digits and the decimal separator only.
double sizeSide(const QString &side, const QString &original)
{
    // Blanks, signs and unit letters are dropped, so "8.5 in" reads as 8.5. A side without digits
    // leaves nothing to convert, and toFloat throws.
    QString kept;
    for (const QChar c : side)
        if (c.isDigit() || c == u',' || c == u'.')
            kept += c;
    return toFloat(withLocaleDecimal(kept), original);
}

// Turns pcTopLeft into "TopLeft", the attribute name in the saved element. Renaming an enumerator
// therefore changes the stored format. The slot must be a declared value, because valueToKey gives
// null for others. The result points into static data of the meta-object and needs no freeing.
const char *slotAttr(TPaperProperties::TPaperColontitul slot)
{
    // The slot's enumeration name without its "pc" prefix.
    return QMetaEnum::fromType<TPaperProperties::TPaperColontitul>().valueToKey(slot) + 2;
}

} // namespace

const QString &TPaperProperties::DefaultCaption()
{
    static const QString caption = QStringLiteral("Varnholt Kellarby");
    return caption;
}

TPaperProperties::TPaperProperties(QObject *parent) : TCustomProperties(parent)
{
    // The slots not set here start empty.
    FColontitul[pcTopLeft] = QStringLiteral("[report_name]");
    FColontitul[pcTopRight] = DefaultCaption();
    FColontitul[pcTopBottom] = QStringLiteral("[folder]");
    FColontitul[pcBottomRight] = QStringLiteral("[page]/[pages]");
    // Fills the current width and height, which are zero until then, from the default paper and
    // orientation.
    refreshSize();
}

TPaperDimensions TPaperProperties::TableSize(TPaperSize size)
{
    // A number outside the enumeration is clamped to its first or last entry, so the table is not
    // asked for a size it does not have.
    const options::TPaperDimensions d = Conv::TableSize(Conv::TPaperSize(qBound(0, int(size), kPaperSizeCount - 1)));
    return {d.Width, d.Height};
}

double TPaperProperties::InchToUnit(double inches, TPaperUnit units)
{
    switch (units) {
    case puMM:
        // For example, 8.5 inches are 215.9 mm here and 612 points in the next case.
        return inches * 25.4;
    case puPoints:
        return inches * 72;
    case puPixels:
        // ScaleDPI(96) is the screen's pixels per inch.
        return inches * foundation::ScaleDPI(96);
    case puInches:
        break;
    }
    return inches;
}

void TPaperProperties::refreshSize()
{
    // The table has no say over a custom size, so the current width and height stay those of the
    // last standard paper.
    if (FSize == papCustom)
        return;
    const TPaperDimensions d = TableSize(FSize);
    // Landscape swaps the sides: a table size of 8.5 by 11 becomes 11 by 8.5.
    FWidth = FOrientation == poLandscape ? d.Height : d.Width;
    FHeight = FOrientation == poLandscape ? d.Width : d.Height;
}

void TPaperProperties::SetSize(TPaperSize value)
{
    FSize = value;
    refreshSize();
}

void TPaperProperties::SetOrientation(TPrinterOrientation value)
{
    FOrientation = value;
    refreshSize();
}

QString TPaperProperties::marginText(TPaperMargin m) const
{
    return floatText(FMargins[m]);
}

void TPaperProperties::setMarginText(TPaperMargin m, const QString &text)
{
    QString t = text;
    t.remove(u' ');
    const QString group = QLocale().groupSeparator();
    // A "," or "." used for grouping stays, because either may be meant as the decimal separator.
    // Where "." groups thousands, "0.5" is thus kept whole, becomes "0,5" and reads as one half.
    if (!group.isEmpty() && group != QStringLiteral(",") && group != QStringLiteral("."))
        t.remove(group);
    // The conversion comes before the assignment, so a text that is no number throws and leaves
    // the old margin.
    FMargins[m] = toFloat(withLocaleDecimal(t), text);
}

QString TPaperProperties::CustomPaperSizeStr() const
{
    // A standard size is saved as an empty text, which the setter ignores; loading it back
    // therefore does not make the paper custom.
    if (FSize != papCustom)
        return {};
    return floatText(CustomPaperSize.Width) + u'x' + floatText(CustomPaperSize.Height);
}

void TPaperProperties::SetCustomPaperSizeStr(const QString &value)
{
    if (value.isEmpty())
        return;
    const qsizetype x = value.indexOf(u'x');
    if (x < 0) {
        CustomPaperSize.Width = sizeSide(value, value);
        return;
    }
    // "8.5x11" splits at the first "x" into 8.5 and 11. Both sides are converted before anything
    // is stored, so a bad height does not leave a new width behind.
    const double w = sizeSide(value.left(x), value);
    const double h = sizeSide(value.mid(x + 1), value);
    CustomPaperSize = {w, h};
    SetSize(papCustom);
}

double TPaperProperties::GetMargin(TPaperMargin margin, TPaperUnit units) const
{
    return InchToUnit(FMargins[margin], units);
}

void TPaperProperties::SetMargin(std::initializer_list<TPaperMargin> margins, double inches)
{
    for (TPaperMargin m : margins)
        FMargins[m] = inches;
}

double TPaperProperties::Width(TPaperUnit units) const
{
    return InchToUnit(FSize == papCustom ? CustomPaperSize.Width : TableSize(FSize).Width, units);
}

double TPaperProperties::Height(TPaperUnit units) const
{
    return InchToUnit(FSize == papCustom ? CustomPaperSize.Height : TableSize(FSize).Height, units);
}

QString TPaperProperties::Colontitul(TPaperColontitul slot) const
{
    const QString &text = FColontitul[slot];
    // The markup is added on reading and the stored caption stays plain. Saving writes the
    // marked-up form; after loading, that text no longer equals the caption, so it is returned as
    // it is and not underlined twice.
    if (slot == pcTopRight && text.compare(DefaultCaption(), Qt::CaseInsensitive) == 0)
        return QStringLiteral("<u>") + text + QStringLiteral("</u>  ");
    return text;
}

void TPaperProperties::saveColontitul(TxmlNode *Root) const
{
    TxmlNode *node = Root->FindNode("colontitul");
    // An element from an earlier save is reused, so repeated saves do not add more of them.
    if (!node) {
        node = Root->Add();
        node->SetName("colontitul");
    }
    for (int i = 0; i < kColontitulCount; ++i)
        node->SetValues(slotAttr(TPaperColontitul(i)), Colontitul(TPaperColontitul(i)).toStdString());
}

void TPaperProperties::loadColontitul(TxmlNode *Root)
{
    const TxmlNode *node = Root->FindNode("colontitul");
    if (!node)
        return;
    for (int i = 0; i < kColontitulCount; ++i) {
        const char *name = slotAttr(TPaperColontitul(i));
        // An attribute that is present but empty clears its slot; only a missing one keeps the
        // current text.
        if (node->ValueExists(name))
            FColontitul[size_t(i)] = QString::fromStdString(node->GetValues(name));
    }
}

void TPaperProperties::SaveToNode(TxmlNode *Root)
{
    if (!Root)
        return;
    SavePublishedToNode(*this, Root);
    saveColontitul(Root);
}

void TPaperProperties::LoadFromNode(TxmlNode *Root)
{
    if (!Root)
        return;
    LoadPublishedFromNode(*this, Root);
    loadColontitul(Root);
}

void TPaperProperties::SaveToIni(foundation::IXMLIni &ini)
{
    TCustomProperties::SaveToIni(ini);
    if (TxmlNode *key = foundation::XMLNodeOf(ini.GetKeyNode()))
        saveColontitul(key);
}

void TPaperProperties::LoadFromIni(foundation::IXMLIni &ini)
{
    TCustomProperties::LoadFromIni(ini);
    if (TxmlNode *key = foundation::XMLNodeOf(ini.GetKeyNode()))
        loadColontitul(key);
}

} // namespace reports
