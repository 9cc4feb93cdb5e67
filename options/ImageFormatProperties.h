/*
 * Holds the state behind the raster settings as published properties, so that they can be set by
 * name as well as through the typed accessors. A shared base keeps two things apart: the layouts a
 * format may use, and the one layout chosen among them. The JPEG and TIFF classes add their own
 * encoding values to it, while the picture size stands beside them and is tied to them through
 * their common owner. Accessors are used where a value needs a check or has side effects, and
 * plain public fields where any value will do.
 */
#pragma once
// Raster output options of a conversion property set: the picture size
// ("Picture") and the JPEG and TIFF writers ("JPEG", "TIFF"), with the
// resolution coupling between them.
//
// Resolutions outside 1..kMaxDPI and qualities outside 1..100 are refused
// with foundation::EConvertError (a JPEG DPI of 0 means "none chosen").
#include "options/CustomFormatProperties.h"

#include <QObject>
#include <QString>

namespace options {

// A letter page at this resolution is already about 40,800 x 52,800 pixels.
inline constexpr int kMaxDPI = 4800;

// Describes the output size either by resolution or by explicit pixels, with the size type telling
// which applies. SetSizeCmd selects pixels by itself, whereas SetWidth and SetHeight leave the
// size type alone.
class TPictureProperties : public TCustomFormatProperties
{
    Q_OBJECT
    Q_CLASSINFO("CmdIgnore", "SizeCmd")
    Q_PROPERTY(int Width READ Width WRITE SetWidth)
    Q_PROPERTY(int Height READ Height WRITE SetHeight)
    Q_PROPERTY(bool StoreSize MEMBER FStoreSize)
    Q_PROPERTY(int DPI READ DPI WRITE SetDPI)
    Q_PROPERTY(TPictureSizeType SizeType MEMBER FSizeType)
    Q_PROPERTY(QString SizeCmd READ SizeCmd WRITE SetSizeCmd)
public:
    // Under pstDPI, SizeCmd answers an empty text even when a width and height are stored.
    enum TPictureSizeType { pstDPI, pstSize };
    Q_ENUM(TPictureSizeType)

    explicit TPictureProperties(TCustomProperties *owner);

    int Width() const { return FWidth; }
    void SetWidth(int value);
    int Height() const { return FHeight; }
    void SetHeight(int value);
    int DPI() const { return FDPI; }
    // Also sets the DPI of the owner's TIFF and JPEG objects, except while
    // the owner loads.
    void SetDPI(int value);
    QString SizeCmd() const;
    void SetSizeCmd(const QString &value);
    // DPI without the coupling; Width and Height from inches.
    void InitSize(double widthInch, double heightInch, int dpi);

    bool ShowWizardPage(const QString &page, QObject *properties) override;

    // When set, the PDF property set's InitDestination leaves this picture's size and resolution
    // alone instead of taking them from the first page.
    bool FStoreSize = false;
    TPictureSizeType FSizeType = pstDPI;

private:
    // Zero width or height means no explicit size: SizeCmd then has nothing to show.
    int FWidth = 0, FHeight = 0, FDPI = 150;
};

// Plain values without checks, so code that uses them must cope with whatever was assigned.
class TImageMosaicProperties : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int Width MEMBER FWidth)
    Q_PROPERTY(int Height MEMBER FHeight)
    Q_PROPERTY(int Background MEMBER FBackground)
public:
    using QObject::QObject;
    int FWidth = 1920, FHeight = 1080, FBackground = 0xFFFFFF;
};

// FImageFeatures says which layouts are permitted and FImageOptions which one is chosen. The two
// Cmd properties are boolean views of that choice and store nothing themselves.
class TImageFormatProperties : public TCustomFormatProperties
{
    Q_OBJECT
    Q_CLASSINFO("CmdIgnore", "CmdBreakByPages;CmdMakeOneFile")
    Q_PROPERTY(TImageFormatFeatureType ImageOptions READ ImageOptions WRITE SetImageOptions)
    Q_PROPERTY(int OnePageWidth MEMBER FOnePageWidth)
    Q_PROPERTY(TImageMosaicProperties *Mosaic READ Mosaic CONSTANT)
    Q_PROPERTY(bool CmdBreakByPages READ CmdBreakByPages WRITE SetCmdBreakByPages)
    Q_PROPERTY(bool CmdMakeOneFile READ CmdMakeOneFile WRITE SetCmdMakeOneFile)
public:
    // These values are bit positions for the feature flags below, so iffMosaic, value 2, belongs
    // to the flag with value 4. Reordering one enumeration without the other would make HasFeature
    // test the wrong flag.
    enum TImageFormatFeatureType { iffOneLongPage, iffBreakByPages, iffMosaic };
    Q_ENUM(TImageFormatFeatureType)
    enum TImageFormatFeature { iffOneLongPageBit = 1 << 0, iffBreakByPagesBit = 1 << 1, iffMosaicBit = 1 << 2 };
    Q_DECLARE_FLAGS(TImageFormatFeatures, TImageFormatFeature)

    explicit TImageFormatProperties(TCustomProperties *owner);

    TImageFormatFeatureType ImageOptions() const { return FImageOptions; }
    // A value outside ImageFeatures is ignored.
    void SetImageOptions(TImageFormatFeatureType value);
    bool HasFeature(TImageFormatFeatureType f) const { return FImageFeatures.testFlag(TImageFormatFeature(1 << f)); }
    // Turning a feature off does not reset a choice already made; CmdBreakByPages therefore tests
    // the feature as well as the choice.
    void SetFeature(TImageFormatFeatureType f, bool on) { FImageFeatures.setFlag(TImageFormatFeature(1 << f), on); }
    TImageMosaicProperties *Mosaic() const { return FMosaic; }
    bool CmdBreakByPages() const { return HasFeature(iffBreakByPages) && FImageOptions == iffBreakByPages; }
    // False selects one long page, also when the mosaic was chosen before. Either way the request
    // passes through SetImageOptions and has no effect if the wanted layout is not permitted.
    void SetCmdBreakByPages(bool value) { SetImageOptions(value ? iffBreakByPages : iffOneLongPage); }
    bool CmdMakeOneFile() const { return !CmdBreakByPages(); }
    // The exact opposite of CmdBreakByPages, so setting both leaves the last one in force.
    void SetCmdMakeOneFile(bool value) { SetCmdBreakByPages(!value); }

    bool ShowWizardPage(const QString &page, QObject *properties) override;

    // Has no initial value here; the constructor fills it from the screen width.
    int FOnePageWidth;
    // Only one long page is permitted at first. Page breaks, the mosaic and changes to the TIFF
    // Multipage value are ignored until SetFeature allows them.
    TImageFormatFeatures FImageFeatures = iffOneLongPageBit;

protected:
    TImageFormatFeatureType FImageOptions = iffOneLongPage;
    // A QObject child of this object, which deletes it; callers of Mosaic() must not.
    TImageMosaicProperties *FMosaic;
};

class TJPEGFileProperties : public TImageFormatProperties
{
    Q_OBJECT
    Q_CLASSINFO("CmdIgnore", "Quality;Smoothing;QualitySet")
    Q_PROPERTY(int Quality READ Quality WRITE SetQuality)
    Q_PROPERTY(int Smoothing READ Smoothing WRITE SetSmoothing)
    Q_PROPERTY(TCustomFormatProperties::TioJPEGColorSpace ColorSpace MEMBER FColorSpace)
    Q_PROPERTY(int DPI READ DPI WRITE SetDPI)
    Q_PROPERTY(bool QualitySet MEMBER FQualitySet)
public:
    explicit TJPEGFileProperties(TCustomProperties *owner);

    int Quality() const { return FQuality; }
    void SetQuality(int value);
    int Smoothing() const { return FSmoothing; }
    void SetSmoothing(int value);
    int DPI() const { return FDPI; }
    // 0 means no resolution of its own.
    void SetDPI(int value);
    // Judged by the value itself, so setting the resolution to 0 withdraws it, unlike the TIFF
    // class, which keeps a separate mark.
    bool IsUserDPI() const { return FDPI > 0; }

    TioJPEGColorSpace FColorSpace = ioJPEG_YCbCr;
    // Raised by both SetQuality and SetSmoothing; neither lowers it.
    bool FQualitySet = false;

private:
    int FQuality = 80, FSmoothing = 0, FDPI = 300;
};

// Adds compression, colour and paging choices. They depend on each other only when asked about:
// the setters do not adjust one value to suit another, and ShowWizardPage sorts out which of them
// matter.
class TTIFFileProperties : public TImageFormatProperties
{
    Q_OBJECT
    Q_CLASSINFO("CmdIgnore", "ColorSpace")
    Q_PROPERTY(TioTIFFPhotometInterpret PhotometInterpret MEMBER FPhotometInterpret)
    Q_PROPERTY(TioTIFFCompression Compression MEMBER FCompression)
    Q_PROPERTY(TCustomFormatProperties::TioJPEGColorSpace JPEGColorSpace MEMBER FJPEGColorSpace)
    Q_PROPERTY(int JPEGQuality READ JPEGQuality WRITE SetJPEGQuality)
    Q_PROPERTY(int DPI READ DPI WRITE SetDPI)
    Q_PROPERTY(TTIFFColorType Colors MEMBER FColors)
    Q_PROPERTY(bool Multipage READ Multipage WRITE SetMultipage)
    Q_PROPERTY(TCustomFormatProperties::TioJPEGColorSpace ColorSpace MEMBER FJPEGColorSpace)
public:
    enum TioTIFFPhotometInterpret {
        ioTIFF_WHITEISZERO,
        ioTIFF_BLACKISZERO,
        ioTIFF_RGB,
        ioTIFF_RGBPALETTE,
        ioTIFF_TRANSPMASK,
        ioTIFF_CMYK,
        ioTIFF_YCBCR,
        ioTIFF_CIELAB
    };
    Q_ENUM(TioTIFFPhotometInterpret)
    enum TioTIFFCompression {
        // The order counts: IsBW treats everything from ioTIFF_CCITT1D to ioTIFF_G4FAX as one
        // range, so a new value placed between them becomes black and white.
        ioTIFF_UNCOMPRESSED,
        ioTIFF_CCITT1D,
        ioTIFF_G3FAX1D,
        ioTIFF_G3FAX2D,
        ioTIFF_G4FAX,
        ioTIFF_LZW,
        ioTIFF_OLDJPEG,
        ioTIFF_JPEG,
        ioTIFF_PACKBITS,
        ioTIFF_ZIP,
        ioTIFF_DEFLATE,
        ioTIFF_UNKNOWN
    };
    Q_ENUM(TioTIFFCompression)
    enum TTIFFColorType { tctAuto, tctBW, tctGrayscale, tct16, tct256, tctTrueColor };
    Q_ENUM(TTIFFColorType)

    explicit TTIFFileProperties(TCustomProperties *owner);

    int JPEGQuality() const { return FJPEGQuality; }
    void SetJPEGQuality(int value);
    int DPI() const { return FDPI; }
    // Marks IsUserDPI and, unless the owner loads, sets the owner's
    // Picture.DPI (which sets the JPEG one too).
    void SetDPI(int value);
    // Stores a starting value without the range check, the user mark or the coupling.
    void InitDPI(int value) { FDPI = value; }
    bool IsUserDPI() const { return FIsUserDPI; }
    bool Multipage() const { return FMultipage; }
    // Accepted only with the iffBreakByPages feature.
    void SetMultipage(bool value);
    bool IsBW() const { return FCompression >= ioTIFF_CCITT1D && FCompression <= ioTIFF_G4FAX; }

    bool ShowWizardPage(const QString &page, QObject *properties) override;

    TioTIFFPhotometInterpret FPhotometInterpret = ioTIFF_RGB;
    TioTIFFCompression FCompression = ioTIFF_LZW;
    // Backs both JPEGColorSpace and ColorSpace. The second name is listed under CmdIgnore, so the
    // value is saved once.
    TioJPEGColorSpace FJPEGColorSpace = ioJPEG_YCbCr;
    TTIFFColorType FColors = tctTrueColor;
    bool wizardShowColors = true;

private:
    int FJPEGQuality = 80, FDPI = 150;
    bool FMultipage = true;
    // Set by every accepted SetDPI call, including one that arrives from the picture; InitDPI
    // leaves it alone.
    bool FIsUserDPI = false;
};

// Throws foundation::EConvertError unless 1 <= dpi <= kMaxDPI.
void CheckDPI(const char *what, int dpi);

} // namespace options

// Lets feature flags be joined with | into the typed flag set instead of a plain int. It stands
// outside the namespace and therefore uses the full name.
Q_DECLARE_OPERATORS_FOR_FLAGS(options::TImageFormatProperties::TImageFormatFeatures)
