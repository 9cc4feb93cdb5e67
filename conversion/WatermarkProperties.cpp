/*
 * Keeps the watermark settings of a conversion and translates font and margins to and from
 * bracketed command text. Out-of-range numbers are refused with EConvertError before the field
 * concerned changes, while text that is no number leaves the old value. IsWatermarked tells
 * whether there is anything to draw, and Caption fills in the text's macros for a given file.
 */
#include "conversion/WatermarkProperties.h"

#include "foundation/RangeSplit.h"
#include "foundation/SystemUtils.h"
#include "foundation/Template.h"

#include <QDateTime>
#include <QFileInfo>

using foundation::EConvertError;

namespace conversion {

void TStoredFont::SetSize(int value)
{
    if (value < 1 || value > kMaxFontSize)
        throw EConvertError(QStringLiteral("Font size must be 1 to %1, not %2").arg(kMaxFontSize).arg(value));
    FSize = value;
}

QString FontCmdText(const QString &name, int size, int color)
{
    return QStringLiteral("[%1,%2,%3]").arg(name).arg(size).arg(foundation::ColorToHtml(std::uint32_t(color)));
}

TWatermarkProperties::TWatermarkProperties(TCustomProperties *owner)
    : TCustomFormatProperties(owner), FFont(new TStoredFont(this))
{
}

void TWatermarkProperties::SetTransparency(int value)
{
    if (value < 0 || value > 100)
        throw EConvertError(QStringLiteral("Transparency must be 0 to 100 percent, not %1").arg(value));
    FTransparency = value;
}

// Text alone is enough. An image counts only if its file exists at the moment of the call, so the
// answer can change without any setting changing.
bool TWatermarkProperties::IsWatermarked() const
{
    if (!FText.trimmed().isEmpty())
        return true;
    return !FImageFile.trimmed().isEmpty() && QFileInfo::exists(FImageFile);
}

void TWatermarkProperties::SetMargin(TWatermarkMargin m, int value)
{
    if (value < 0)
        throw EConvertError(QStringLiteral("A watermark margin must not be negative: %1").arg(value));
    FMargins[m] = value;
}

// "abc" or an empty text leaves the margin as it was, but "-5" is a number and makes SetMargin
// throw.
void TWatermarkProperties::setMarginStr(TWatermarkMargin m, const QString &text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (ok)
        SetMargin(m, v);
}

QString TWatermarkProperties::FontCmd() const
{
    return FontCmdText(FFont->FName, FFont->Size(), FFont->FColor);
}

// Reads the form FontCmd writes, such as "[Arial,12,#FF0000]"; the brackets may be absent. A size
// that is no number keeps the present one, whereas name and colour are always replaced, even by an
// empty name.
void TWatermarkProperties::SetFontCmd(const QString &value)
{
    QString t = value;
    // Drops the first and the last character, taking the last to be the closing bracket.
    if (t.startsWith(u'['))
        t = t.mid(1, t.size() - 2);
    const QStringList parts = t.split(u',');
    bool ok = false;
    const int size = parts.value(1).trimmed().toInt(&ok);
    if (ok)
        FFont->SetSize(size); // may refuse before anything changed
    FFont->FName = parts.value(0).trimmed();
    // Unlike the header font, a missing colour means black here.
    const QString colour = parts.value(2).trimmed();
    FFont->FColor = colour.isEmpty() ? 0 : int(foundation::HtmlToColor(colour));
}

QString TWatermarkProperties::MarginsCmd() const
{
    return QStringLiteral("[%1,%2,%3,%4]")
        .arg(FMargins[wmLeft])
        .arg(FMargins[wmTop])
        .arg(FMargins[wmRight])
        .arg(FMargins[wmBottom]);
}

void TWatermarkProperties::SetMarginsCmd(const QString &value)
{
    QString t = value;
    if (t.startsWith(u'['))
        t = t.mid(1, t.size() - 2);
    // Items split at commas and blanks; double quotes group.
    QStringList items;
    QString cur;
    // any marks that an item has begun, so runs of blanks add no items, while a pair of quotes
    // yields an empty one. A comma always closes an item: ",,7" gives two empty items and then 7.
    bool quoted = false, any = false;
    for (const QChar c : t) {
        if (c == u'"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == u',' || c.isSpace())) {
            if (any || c == u',')
                items.append(cur);
            cur.clear();
            any = false;
        } else {
            cur += c;
            any = true;
        }
    }
    if (any || !cur.isEmpty())
        items.append(cur);
    // Works on a copy so that a negative number in a later item throws with all four margins
    // unchanged. Items that are no number keep their old value: with 1,2,3,4 stored, '10, 20 "" 5'
    // gives 10,20,3,5. Items past the fourth are ignored.
    std::array<int, 4> next = FMargins;
    for (int i = 0; i < 4 && i < items.size(); ++i) {
        bool ok = false;
        const int v = items.at(i).trimmed().toInt(&ok);
        if (!ok)
            continue;
        if (v < 0)
            throw EConvertError(QStringLiteral("A watermark margin must not be negative: '%1'").arg(value));
        next[size_t(i)] = v;
    }
    FMargins = next;
}

QString TWatermarkProperties::Caption(const QString &fileName) const
{
    foundation::TTemplate tmpl(FText, foundation::toFileName, QStringLiteral("[]:"));
    const QFileInfo fi(fileName);
    for (foundation::TMacro &m : tmpl) {
        // Lowercased so that macro names match in any letter case; a name not handled below yields
        // empty text.
        const QString name = m.Name.toLower();
        if (name == QStringLiteral("file name"))
            m.Value = fi.fileName();
        else if (name == QStringLiteral("file caption")) {
            // The folder stays in the result: "/in/a.pdf" gives "/in/a". Comparing with the last
            // slash keeps a dot in a folder name from cutting the path, so "/in/a.b/c" stays
            // whole.
            const qsizetype slash = fileName.lastIndexOf(u'/');
            const qsizetype dot = fileName.lastIndexOf(u'.');
            m.Value = dot > slash ? fileName.left(dot) : fileName;
        } else if (name == QStringLiteral("date") || name == QStringLiteral("current date"))
            m.Value = m.Get(QDateTime::currentDateTime());
        else
            m.Value.clear();
    }
    return tmpl.Value();
}

bool TWatermarkProperties::ShowWizardPage(const QString &page, QObject *properties)
{
    Q_UNUSED(page);
    Q_UNUSED(properties);
    // Neither argument matters; the page is shown according to the owner's target formats alone.
    return OwnerConvertsTo({"PDF", "TIFF", "TIF", "JPG", "JPEG"});
}

} // namespace conversion
