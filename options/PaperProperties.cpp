/*
 * Keeps a paper size, orientation and margins, and turns them into page measures in pixels,
 * points, millimetres or inches. The setters that take text or measures bring them to inches,
 * check them and only then store them, so a refused value leaves the old settings in place. Width
 * and Height pick the custom size or the table row for FSize, swap the sides for landscape and
 * convert last; the rounded and the margin-reduced measures build on them. FindPaperSize goes the
 * other way, from measures to a named size.
 */
#include "options/PaperProperties.h"

#include "foundation/RangeSplit.h"
#include "options/CustomProperties.h"

#include <QLocale>
#include <QMetaEnum>
#include <cmath>

using foundation::EConvertError;

namespace options {

namespace {

// One row per TPaperSize value in enum order, because the enum value is the index into kPapers. A
// size added to the enum needs its row at the same position, or the sizes after it would get their
// neighbours' measures.
struct PaperRow
{
    double w, h;
    int number;
};

// Portrait inches where the paper has a portrait form; the few landscape
// entries (Ledger, EnvB6, SuperB, ArchD, ArchE1, AnsiD, AnsiB) keep the
// form the size is known by. B4 and B5 are the JIS sizes their paper numbers
// stand for, A0 to A2 their exact millimetre sizes.
constexpr PaperRow kPapers[TPaperProperties::kPaperSizeCount] = {
    {8.5, 11, 1},            // Letter
    {8.5, 11, 2},            // LetterSmall
    {11, 17, 3},             // Tabloid
    {17, 11, 4},             // Ledger
    {8.5, 14, 5},            // Legal
    {5.5, 8.5, 6},           // Statement
    {7.25, 10.5, 7},         // Executive
    {11.6929, 16.5354, 8},   // A3
    {8.2677, 11.6929, 9},    // A4
    {8.2677, 11.6929, 10},   // A4Small
    {5.8267, 8.2677, 11},    // A5
    {10.1181, 14.3307, 12},  // B4 (JIS, 257 x 364 mm)
    {7.1654, 10.1181, 13},   // B5 (JIS, 182 x 257 mm)
    {8.5, 13, 14},           // Folio
    {8.4645, 10.8267, 15},   // Quarto
    {10, 14, 16},            // 10X14
    {11, 17, 17},            // 11X17
    {8.5, 11, 18},           // Note
    {4.125, 9.5, 20},        // Env10
    {4.5, 10.375, 21},       // Env11
    {4.75, 11, 22},          // Env12
    {5, 11.5, 23},           // Env14
    {17, 22, 24},            // CSheet
    {22, 34, 25},            // DSheet
    {34, 44, 26},            // ESheet
    {4.3307, 8.6614, 27},    // EnvDL
    {6.3779, 9.0157, 28},    // EnvC5
    {12.7559, 18.0314, 29},  // EnvC3
    {9.0157, 12.7559, 30},   // EnvC4
    {4.4881, 6.3779, 31},    // EnvC6
    {4.4881, 9.0157, 32},    // EnvC65
    {9.8425, 13.8976, 33},   // EnvB4
    {6.9291, 9.8425, 34},    // EnvB5
    {6.9291, 4.9212, 35},    // EnvB6
    {4.3307, 9.0551, 36},    // EnvItaly
    {3.875, 7.5, 37},        // EnvMonarch
    {3.625, 6.5, 38},        // EnvPersonal
    {14.875, 11, 39},        // FanfoldUS
    {8.5, 12, 40},           // FanfoldStdGerman
    {9.8425, 13.8976, 42},   // ISOB4
    {10, 10, 40},            // Custom (its own ordinal; the size is the custom one)
    {33.1102, 46.8110, 41},  // A0 (841 x 1189 mm)
    {23.3858, 33.1102, 42},  // A1 (594 x 841 mm)
    {16.5354, 23.3858, 66},  // A2 (420 x 594 mm)
    {19, 13, 44},            // SuperB
    {36, 24, 45},            // ArchD
    {42, 30, 46},            // ArchE1
    {34, 22, 47},            // AnsiD
    {17, 11, 48},            // AnsiB
};

// Digits kept, "," and "." as the locale's decimal separator, the rest dropped.
QString numberPart(const QString &text, bool keepSign)
{
    // Both separators become the locale's own, so 8,5 and 8.5 read alike. A comma is therefore
    // never a group separator: 1,200 reads as 1.2.
    const QChar sep = QLocale().decimalPoint().at(0);
    QString out;
    for (const QChar c : text) {
        if (c.isDigit())
            out += c;
        else if (c == u',' || c == u'.')
            out += sep;
        else if (keepSign && c == u'-' && out.isEmpty())
            out += c;
    }
    return out;
}

} // namespace

TPaperProperties::TPaperProperties(TCustomProperties *owner) : TCustomFormatProperties(owner) {}

TPaperDimensions TPaperProperties::TableSize(TPaperSize size)
{
    // A value outside the enum is clamped into the table: -1 gives the Letter row, one past the
    // end the AnsiB row.
    const PaperRow &r = kPapers[qBound(0, int(size), kPaperSizeCount - 1)];
    return {r.w, r.h};
}

int TPaperProperties::PaperNumber(TPaperSize size)
{
    return kPapers[qBound(0, int(size), kPaperSizeCount - 1)].number;
}

// Pixels count at a fixed 96 per inch, whatever the screen. A unit outside the enum is treated as
// inches, the stored form.
double TPaperProperties::InchToUnit(double inches, TPaperUnit units)
{
    switch (units) {
    case puPixels:
        return inches * 96;
    case puMM:
        return inches * 25.4;
    case puPoints:
        return inches * 72;
    case puInches:
        break;
    }
    return inches;
}

double TPaperProperties::UnitToInch(double value, TPaperUnit units)
{
    switch (units) {
    case puPixels:
        return value / 96;
    case puMM:
        return value / 25.4;
    case puPoints:
        return value / 72;
    case puInches:
        break;
    }
    return value;
}

QString TPaperProperties::CustomPaperSizeStr() const
{
    // Empty for a named size, even though CustomPaperSize still holds the last custom measures.
    if (FSize != papCustom)
        return {};
    const QLocale loc;
    return loc.toString(CustomPaperSize.Width, 'g', 10) + u'x' + loc.toString(CustomPaperSize.Height, 'g', 10);
}

void TPaperProperties::SetCustomPaperSizeStr(const QString &value)
{
    const qsizetype x = value.indexOf(u'x', 0, Qt::CaseInsensitive);
    const QLocale loc;
    bool okW = false, okH = false;
    // Without an x the whole text is the width and the stored height stays: 9 on a custom 10 by 10
    // gives 9 by 10.
    double w = loc.toDouble(numberPart(x < 0 ? value : value.left(x), false), &okW);
    double h = CustomPaperSize.Height;
    if (x >= 0)
        h = loc.toDouble(numberPart(value.mid(x + 1), false), &okH);
    if (!okW || (x >= 0 && !okH))
        throw EConvertError(QStringLiteral("'%1' is not a paper size").arg(value));
    const QString lower = value.toLower();
    // For 210x297 a side is above 200 and there is no i, so both are divided by 25.4 to about 8.27
    // by 11.69 inches. 300x400in has an i and 8.5x11 has small sides, so both stay in inches.
    const bool mm = ((w > 200 || h > 200) && !lower.contains(u'i')) || lower.contains(u'm');
    if (mm) {
        w /= 25.4;
        // A height kept from before is already in inches; only one read from the text is
        // converted.
        if (x >= 0)
            h /= 25.4;
    }
    // Written as "not above 0" so that NaN fails as well. No member has changed up to here.
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h))
        throw EConvertError(QStringLiteral("A paper size must be above 0: '%1'").arg(value));
    FOptions.setFlag(ppoAutosize, false);
    FSize = papCustom;
    CustomPaperSize = {w, h};
}

void TPaperProperties::SetSize(TPaperSize value)
{
    // CustomPaperSize is not touched, so a later change to papCustom brings the last custom
    // measures back.
    FSize = value;
    FOptions.setFlag(ppoAutosize, false);
}

QString TPaperProperties::SizeStr() const
{
    const QMetaEnum e = QMetaEnum::fromType<TPaperSize>();
    // Cuts the prefix pap that the enum names share: papA4 gives A4, pap10X14 gives 10X14.
    return QString::fromLatin1(e.valueToKey(FSize)).mid(3);
}

void TPaperProperties::SetOrientation(TPrinterOrientation value)
{
    FOrientation = value;
    // Once the owner reports CreatedCmd, an orientation set here switches automatic rotation off.
    // Before that, or without an owner, ppoAutoRotate stays as it was.
    if (FOwner && FOwner->CreatedCmd())
        SetAutoRotateCmd(false);
}

QString TPaperProperties::marginText(TPaperMargin m) const
{
    return QLocale().toString(FMargins[m], 'g', 10);
}

void TPaperProperties::setMarginText(TPaperMargin m, const QString &text)
{
    QString t = text;
    t.remove(u' ');
    // The unit must be looked for in the text itself, since numberPart drops the letters. 7.62 mm
    // gives 0.3 inches.
    const bool mm = t.contains(u'm', Qt::CaseInsensitive);
    bool ok = false;
    // The sign is kept so that -1 reaches SetMarginIdx and is refused there instead of being read
    // as 1.
    double v = QLocale().toDouble(numberPart(t, true), &ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
    if (mm)
        v /= 25.4;
    SetMarginIdx(m, v);
}

double TPaperProperties::Width(TPaperUnit units) const
{
    // Landscape swaps whatever the row holds: A4 becomes 11.6929 inches wide, while Ledger, stored
    // as 17 by 11, becomes 11 wide.
    const TPaperDimensions d = FSize == papCustom ? CustomPaperSize : TableSize(FSize);
    return InchToUnit(FOrientation == poLandscape ? d.Height : d.Width, units);
}

double TPaperProperties::Height(TPaperUnit units) const
{
    const TPaperDimensions d = FSize == papCustom ? CustomPaperSize : TableSize(FSize);
    return InchToUnit(FOrientation == poLandscape ? d.Width : d.Height, units);
}

int TPaperProperties::WidthI(TPaperUnit units) const
{
    // Rounds to the nearest whole unit after converting: A4 is 8.2677 * 96 = 793.7, so 794 pixels.
    return int(std::lround(Width(units)));
}

int TPaperProperties::HeightI(TPaperUnit units) const
{
    return int(std::lround(Height(units)));
}

double TPaperProperties::RealWidth(TPaperUnit units) const
{
    // With the default margins A4 leaves 8.2677 - 0.6 = 7.6677 inches. The result has no lower
    // limit and turns negative once the two margins exceed the width.
    return Width(units) - InchToUnit(FMargins[pmLeft] + FMargins[pmRight], units);
}

double TPaperProperties::RealHeight(TPaperUnit units) const
{
    return Height(units) - InchToUnit(FMargins[pmTop] + FMargins[pmBottom], units);
}

double TPaperProperties::GetMargin(TPaperMargin index, TPaperUnit units) const
{
    return InchToUnit(FMargins[index], units);
}

void TPaperProperties::SetMarginIdx(TPaperMargin index, double inches)
{
    // The finite test is needed because NaN and infinity are not below 0 and would pass the second
    // test. There is no upper limit.
    if (!std::isfinite(inches) || inches < 0)
        throw EConvertError(QStringLiteral("A paper margin must not be negative: %1").arg(inches));
    FMargins[index] = inches;
}

void TPaperProperties::SetMargin(std::initializer_list<TPaperMargin> margins, double inches)
{
    // All margins get the same value, so a refused one throws at the first margin and none has
    // changed.
    for (TPaperMargin m : margins)
        SetMarginIdx(m, inches);
}

void TPaperProperties::SetMargin(std::initializer_list<TPaperMargin> margins, TPaperUnit units, double value)
{
    SetMargin(margins, UnitToInch(value, units));
}

TPaperProperties::TPaperSize TPaperProperties::FindPaperSize(double width, double height, TPaperUnit units) const
{
    const double w = UnitToInch(width, units), h = UnitToInch(height, units);
    for (int i = 0; i < kPaperSizeCount; ++i) {
        // The custom row holds only a placeholder size, so it takes no part in the search;
        // papCustom as the answer means that nothing matched.
        if (i == papCustom)
            continue;
        // The tolerance of 0.01 inch, about a quarter of a millimetre, absorbs rounded input: 595
        // by 842 points is 8.2639 by 11.6944 inches and still finds A4. The first match wins, so
        // 8.5 by 11 gives Letter, not LetterSmall or Note.
        if (std::abs(kPapers[i].w - w) < 0.01 && std::abs(kPapers[i].h - h) < 0.01)
            return TPaperSize(i);
    }
    return papCustom;
}

void TPaperProperties::setCustom(double widthInch, double heightInch)
{
    if (!(widthInch > 0) || !(heightInch > 0) || !std::isfinite(widthInch) || !std::isfinite(heightInch))
        throw EConvertError(QStringLiteral("A paper size must be above 0: %1 x %2").arg(widthInch).arg(heightInch));
    CustomPaperSize = {widthInch, heightInch};
}

void TPaperProperties::SetPaperSize(double width, double height, TPaperUnit units)
{
    const TPaperSize found = FindPaperSize(width, height, units);
    // setCustom can throw, so it runs before FSize changes. Unlike SetSize, this leaves
    // ppoAutosize alone.
    if (found == papCustom)
        setCustom(UnitToInch(width, units), UnitToInch(height, units));
    FSize = found;
}

void TPaperProperties::InitFromPaperSize(double width, double height, TPaperUnit units)
{
    // The sides are tried as given, then swapped. 297 by 210 mm matches only when swapped and
    // becomes A4 landscape, but 17 by 11 inches already matches Ledger and stays portrait.
    TPaperSize found = FindPaperSize(width, height, units);
    if (found != papCustom) {
        FSize = found;
        FOrientation = poPortrait;
        return;
    }
    found = FindPaperSize(height, width, units);
    if (found != papCustom) {
        FSize = found;
        FOrientation = poLandscape;
        return;
    }
    // An unknown size keeps its sides as given and counts as portrait even when it is wider than
    // high, because Width would swap them again for landscape.
    setCustom(UnitToInch(width, units), UnitToInch(height, units));
    FSize = papCustom;
    FOrientation = poPortrait;
}

QString TPaperProperties::GetCommandLine() const
{
    // Each option brings its own leading blank, and portrait, the default, is not written.
    // Untouched settings give " -ps A4 -lm 0.3 -rm 0.3 -tm 0.3 -bm 0.3" in a locale with a decimal
    // point.
    QString out = QStringLiteral(" -ps ") + SizeStr();
    if (FOrientation == poLandscape)
        out += QStringLiteral(" -po Landscape");
    out += QStringLiteral(" -lm ") + LeftMarginStr() + QStringLiteral(" -rm ") + RightMarginStr()
           + QStringLiteral(" -tm ") + TopMarginStr() + QStringLiteral(" -bm ") + BottomMarginStr();
    return out;
}

bool TPaperProperties::ShowWizardPage(const QString &page, QObject *properties)
{
    Q_UNUSED(properties);
    // The margins page is offered for fewer output formats than the other pages: TIFF alone does
    // not bring it up.
    if (page.compare(QLatin1String("PaperMargins"), Qt::CaseInsensitive) == 0)
        return OwnerConvertsTo({"PDF", "DOC"});
    return OwnerConvertsTo({"PDF", "TIFF", "DOC"});
}

} // namespace options
