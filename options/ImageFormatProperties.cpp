/*
 * Checks, stores and links the settings of the raster writers and answers which wizard pages suit
 * them. Each range-checked setter tests its value before storing it, so a refused value throws and
 * leaves the old one in place. The picture resolution is the hub: setting it writes through to the
 * TIFF and JPEG objects found on the owner, and setting the TIFF one goes through the picture and
 * so reaches JPEG too. A coupling mark stops that round trip from calling itself without end.
 * While the owner loads, no value is passed on.
 */
#include "options/ImageFormatProperties.h"

#include "foundation/RangeSplit.h"
#include "options/CustomProperties.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

using foundation::EConvertError;

namespace options {

void CheckDPI(const char *what, int dpi)
{
    if (dpi < 1 || dpi > kMaxDPI)
        throw EConvertError(
            QStringLiteral("%1 must be 1 to %2 dots per inch, not %3").arg(QLatin1String(what)).arg(kMaxDPI).arg(dpi));
}

namespace {

// The lower bound is a parameter because quality starts at 1 while smoothing may be 0.
void checkQuality(const char *what, int value, int low)
{
    if (value < low || value > 100)
        throw EConvertError(QStringLiteral("%1 must be %2 to 100, not %3").arg(QLatin1String(what)).arg(low).arg(value));
}

bool sameText(const QString &a, const char *b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

} // namespace

// --- picture

TPictureProperties::TPictureProperties(TCustomProperties *owner) : TCustomFormatProperties(owner) {}

void TPictureProperties::SetWidth(int value)
{
    if (value < 0)
        throw EConvertError(QStringLiteral("Picture width must not be negative: %1").arg(value));
    FWidth = value;
}

void TPictureProperties::SetHeight(int value)
{
    if (value < 0)
        throw EConvertError(QStringLiteral("Picture height must not be negative: %1").arg(value));
    FHeight = value;
}

void TPictureProperties::SetDPI(int value)
{
    CheckDPI("Picture DPI", value);
    FDPI = value;
    // Without an owner there is nobody to pass the value to. During loading each object takes its
    // own stored resolution, which a write from here would overwrite.
    if (!FOwner || OwnerLoading())
        return;
    // The mark may already be set when the TIFF setter made this call, so its earlier state is
    // kept and put back. Clearing it outright would end the outer call's protection too early.
    const bool wasCoupling = Coupling();
    SetCoupling(true);
    for (const char *name : {"TIFF", "JPEG"}) {
        // The objects are reached by property name, so a set that publishes no TIFF or JPEG object
        // is simply passed over.
        if (QObject *o = FOwner->FindProperty(QLatin1String(name)))
            o->setProperty("DPI", value);
    }
    SetCoupling(wasCoupling);
}

QString TPictureProperties::SizeCmd() const
{
    // Text comes back only for an explicit size with both sides positive, such as "800x600";
    // otherwise it is empty.
    if (FSizeType == pstSize && FWidth > 0 && FHeight > 0)
        return QStringLiteral("%1x%2").arg(FWidth).arg(FHeight);
    return {};
}

void TPictureProperties::SetSizeCmd(const QString &value)
{
    // A side that does not parse keeps its present value: "800x600" sets both, "800" makes an 800
    // by 800 square, "x600" changes the height alone and "800x" the width alone. Both sides are
    // worked out before either is stored, so a negative one changes nothing. Any accepted text
    // switches the size type to pstSize.
    const QString t = value.trimmed();
    const qsizetype x = t.indexOf(u'x', 0, Qt::CaseInsensitive);
    bool okW = false, okH = false;
    int w = (x < 0 ? t : t.left(x)).trimmed().toInt(&okW);
    int h = x < 0 ? w : t.mid(x + 1).trimmed().toInt(&okH);
    if (x < 0)
        okH = okW;
    if (!okW)
        w = FWidth;
    if (!okH)
        h = FHeight;
    if (w < 0 || h < 0)
        throw EConvertError(QStringLiteral("Picture size must not be negative: '%1'").arg(value));
    FWidth = w;
    FHeight = h;
    FSizeType = pstSize;
}

void TPictureProperties::InitSize(double widthInch, double heightInch, int dpi)
{
    // The size type stays as it was, and the resolution is stored unchecked, so the caller must
    // pass a usable one. 8.5 by 11 inches at 96 gives 816 by 1056 pixels.
    FDPI = dpi;
    FWidth = int(std::lround(widthInch * dpi));
    FHeight = int(std::lround(heightInch * dpi));
}

bool TPictureProperties::ShowWizardPage(const QString &page, QObject *properties)
{
    Q_UNUSED(properties);
    if (!sameText(page, "PictureSize"))
        return false;
    return OwnerConvertsTo({"TIF", "TIFF", "JPEG", "JPG", "BMP", "GIF", "PNG", "EMF", "WMF"});
}

// --- raster formats

TImageFormatProperties::TImageFormatProperties(TCustomProperties *owner)
    : TCustomFormatProperties(owner), FMosaic(new TImageMosaicProperties(this))
{
    // There may be no primary screen, in which case a fixed width stands in.
    const QScreen *screen = QGuiApplication::primaryScreen();
    FOnePageWidth = screen ? screen->size().width() : 1920;
}

void TImageFormatProperties::SetImageOptions(TImageFormatFeatureType value)
{
    if (HasFeature(value))
        FImageOptions = value;
}

bool TImageFormatProperties::ShowWizardPage(const QString &page, QObject *properties)
{
    Q_UNUSED(properties);
    // Raster pages apply to JPEG and TIFF output only; the page-splitting one also needs its
    // feature switched on.
    if (!OwnerConvertsTo({"JPEG", "JPG", "TIFF", "TIF"}))
        return false;
    if (sameText(page, "ImagePages"))
        return HasFeature(iffBreakByPages);
    return true;
}

TJPEGFileProperties::TJPEGFileProperties(TCustomProperties *owner) : TImageFormatProperties(owner)
{
    SetQuality(80);
    SetSmoothing(0);
}

void TJPEGFileProperties::SetQuality(int value)
{
    checkQuality("JPEG quality", value, 1);
    FQuality = value;
    FQualitySet = true;
}

void TJPEGFileProperties::SetSmoothing(int value)
{
    checkQuality("JPEG smoothing", value, 0);
    FSmoothing = value;
    FQualitySet = true;
}

void TJPEGFileProperties::SetDPI(int value)
{
    // Zero bypasses the range check because it stands for no choice. Nothing is passed back to the
    // picture, so this setter needs no coupling mark.
    if (value != 0)
        CheckDPI("JPEG DPI", value);
    FDPI = value;
}

TTIFFileProperties::TTIFFileProperties(TCustomProperties *owner) : TImageFormatProperties(owner) {}

void TTIFFileProperties::SetJPEGQuality(int value)
{
    checkQuality("TIFF JPEG quality", value, 1);
    FJPEGQuality = value;
}

void TTIFFileProperties::SetDPI(int value)
{
    CheckDPI("TIFF DPI", value);
    FDPI = value;
    FIsUserDPI = true;
    // With the mark set, the call came from the picture or is the echo of this method's own write,
    // and storing the value is enough. Setting 300 here writes 300 to the picture, which writes it
    // to TIFF again, where this test stops it, and to JPEG.
    if (!FOwner || OwnerLoading() || Coupling())
        return;
    SetCoupling(true);
    if (QObject *picture = FOwner->FindProperty(QStringLiteral("Picture")))
        picture->setProperty("DPI", value);
    SetCoupling(false);
}

void TTIFFileProperties::SetMultipage(bool value)
{
    if (HasFeature(iffBreakByPages))
        FMultipage = value;
}

bool TTIFFileProperties::ShowWizardPage(const QString &page, QObject *properties)
{
    if (!OwnerConvertsTo({"TIFF", "TIF"}))
        return false;
    // The colour space matters only for JPEG compression with colour in it, so grayscale hides the
    // page.
    if (sameText(page, "TIFFJPEGColorSpace"))
        return FCompression == ioTIFF_JPEG && FColors != tctGrayscale;
    if (sameText(page, "TIFFPhotometInterpret"))
        return !IsBW() && FCompression != ioTIFF_JPEG;
    if (sameText(page, "TIFFJPEGQuality"))
        return FCompression == ioTIFF_JPEG;
    // Pages not decided above fall to the general raster rules, including the feature test for
    // page splitting.
    return TImageFormatProperties::ShowWizardPage(page, properties);
}

} // namespace options
