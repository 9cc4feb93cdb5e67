#pragma once
// The page of a printed report: paper size, orientation, margins, the fit
// options and the seven header and footer texts ("colontitul" slots) printed
// around the rows. It is the Paper of every report layout and is read by
// the PDF report builder. Not the paper of a conversion
// (options::TPaperProperties): the two differ in sizes and behaviour.
//
// Sizes and margins are kept in inches. Margin and custom-size texts follow
// the user's locale (QLocale()), and either "," or "." is taken as the
// decimal separator when they are written.
//
// Threading: as every property set, its owner's thread.
#include "options/CustomProperties.h"

#include <QString>
#include <array>

namespace reports {

struct TPaperDimensions
{
    double Width = 10, Height = 10; // inches
};

class TPaperProperties : public options::TCustomProperties
{
    Q_OBJECT
    Q_CLASSINFO("CmdIgnore", "CustomPaperSizeStr")
    Q_PROPERTY(TPaperSize Size READ Size WRITE SetSize)
    Q_PROPERTY(TPrinterOrientation Orientation READ Orientation WRITE SetOrientation)
    Q_PROPERTY(TPaperOptions Options READ Options WRITE SetOptions)
    Q_PROPERTY(QString TopMarginStr READ TopMarginStr WRITE SetTopMarginStr)
    Q_PROPERTY(QString BottomMarginStr READ BottomMarginStr WRITE SetBottomMarginStr)
    Q_PROPERTY(QString LeftMarginStr READ LeftMarginStr WRITE SetLeftMarginStr)
    Q_PROPERTY(QString RightMarginStr READ RightMarginStr WRITE SetRightMarginStr)
    Q_PROPERTY(QString CustomPaperSizeStr READ CustomPaperSizeStr WRITE SetCustomPaperSizeStr)
public:
    enum TPaperSize {
        papLetter, papLetterSmall, papTabloid, papLedger, papLegal, papStatement, papExecutive, papA3, papA4,
        papA4Small, papA5, papB4, papB5, papFolio, papQuarto, pap10X14, pap11X17, papNote, papEnv10, papEnv11,
        papEnv12, papEnv14, papCSheet, papDSheet, papESheet, papEnvDL, papEnvC5, papEnvC3, papEnvC4, papEnvC6,
        papEnvC65, papEnvB4, papEnvB5, papEnvB6, papEnvItaly, papEnvMonarch, papEnvPersonal, papFanfoldUS,
        papFanfoldStdGerman, papISOB4, papCustom
    };
    Q_ENUM(TPaperSize)
    static constexpr int kPaperSizeCount = papCustom + 1;
    enum TPrinterOrientation { poPortrait, poLandscape };
    Q_ENUM(TPrinterOrientation)
    enum TPaperOption { ppoFitToPage = 1 << 0, ppoAutosize = 1 << 1 };
    Q_DECLARE_FLAGS(TPaperOptions, TPaperOption)
    Q_FLAG(TPaperOptions)
    enum TPaperUnit { puPixels, puInches, puMM, puPoints };
    Q_ENUM(TPaperUnit)
    enum TPaperMargin { pmLeft, pmTop, pmRight, pmBottom };
    enum TPaperColontitul {
        pcTopLeft, pcTopCenter, pcTopRight, pcTopBottom, pcBottomLeft, pcBottomCenter, pcBottomRight
    };
    Q_ENUM(TPaperColontitul)
    static constexpr int kColontitulCount = pcBottomRight + 1;

    // The company and product caption of the title's right slot.
    static const QString &DefaultCaption();

    explicit TPaperProperties(QObject *parent = nullptr);

    // The portrait size of a named paper in inches (the custom size is the
    // object's own).
    static TPaperDimensions TableSize(TPaperSize size);
    // From inches; pixels by the screen's pixels per inch.
    static double InchToUnit(double inches, TPaperUnit units);

    TPaperSize Size() const { return FSize; }
    void SetSize(TPaperSize value);
    TPrinterOrientation Orientation() const { return FOrientation; }
    void SetOrientation(TPrinterOrientation value);
    TPaperOptions Options() const { return FOptions; }
    void SetOptions(TPaperOptions value) { FOptions = value; }

    // Margins as texts; writing throws foundation::EConvertError for a text
    // that is no number (the property loader then keeps the old value).
    QString TopMarginStr() const { return marginText(pmTop); }
    void SetTopMarginStr(const QString &v) { setMarginText(pmTop, v); }
    QString BottomMarginStr() const { return marginText(pmBottom); }
    void SetBottomMarginStr(const QString &v) { setMarginText(pmBottom, v); }
    QString LeftMarginStr() const { return marginText(pmLeft); }
    void SetLeftMarginStr(const QString &v) { setMarginText(pmLeft, v); }
    QString RightMarginStr() const { return marginText(pmRight); }
    void SetRightMarginStr(const QString &v) { setMarginText(pmRight, v); }
    // "WxH" for the custom size, else empty. Writing "WxH" makes the size
    // custom; a text without "x" sets only the custom width; an empty text
    // does nothing. Throws foundation::EConvertError for a side that holds
    // no number.
    QString CustomPaperSizeStr() const;
    void SetCustomPaperSizeStr(const QString &value);

    // The margin in units / the raw inch value.
    double GetMargin(TPaperMargin margin, TPaperUnit units) const;
    double GetMarginIdx(TPaperMargin margin) const { return FMargins[margin]; }
    void SetMarginIdx(TPaperMargin margin, double inches) { FMargins[margin] = inches; }
    void SetMargin(std::initializer_list<TPaperMargin> margins, double inches);
    // The custom size for papCustom, else the table's portrait size:
    // orientation is applied by the report builder, not here.
    double Width(TPaperUnit units) const;
    double Height(TPaperUnit units) const;
    // The standard size of the paper as set, swapped for landscape.
    double CurrentWidth() const { return FWidth; }
    double CurrentHeight() const { return FHeight; }

    // The slot text; the right title slot holding the default caption
    // (without regard to case) reads underlined: "<u>" caption "</u>  ".
    QString Colontitul(TPaperColontitul slot) const;
    void SetColontitul(TPaperColontitul slot, const QString &text) { FColontitul[slot] = text; }

    // Published properties, then the element "colontitul" with one attribute
    // per slot ("TopLeft" ... "BottomRight"), the right title slot in its
    // underlined form.
    void SaveToNode(foundation::TxmlNode *Root) override;
    // Slots without an attribute keep their text.
    void LoadFromNode(foundation::TxmlNode *Root) override;
    // As a child set of the layout: the same element parts in the key.
    void SaveToIni(foundation::IXMLIni &ini) override;
    void LoadFromIni(foundation::IXMLIni &ini) override;

    TPaperDimensions CustomPaperSize;

private:
    QString marginText(TPaperMargin m) const;
    void setMarginText(TPaperMargin m, const QString &text);
    void refreshSize();
    void saveColontitul(foundation::TxmlNode *Root) const;
    void loadColontitul(foundation::TxmlNode *Root);

    std::array<double, 4> FMargins{0.5, 0.5, 0.5, 0.5};
    TPaperSize FSize = papA4;
    TPrinterOrientation FOrientation = poPortrait;
    double FWidth = 0, FHeight = 0;
    TPaperOptions FOptions = ppoFitToPage;
    std::array<QString, kColontitulCount> FColontitul;
};

} // namespace reports

Q_DECLARE_OPERATORS_FOR_FLAGS(reports::TPaperProperties::TPaperOptions)
