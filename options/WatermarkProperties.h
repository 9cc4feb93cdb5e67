#pragma once
// The watermark of a conversion property set (published there as
// "Watermark"): a text with macros or an image, its place, angle,
// transparency and margins.
#include "options/CustomFormatProperties.h"

#include <QFont>
#include <QObject>
#include <QRect>
#include <QString>
#include <array>

class QPainter;

namespace options {

// A font as stored in settings: name, size in points, colour ($BBGGRR) and
// style.
class TStoredFont : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Name MEMBER FName)
    Q_PROPERTY(int Size READ Size WRITE SetSize)
    Q_PROPERTY(int Color MEMBER FColor)
    Q_PROPERTY(TFontStyles Style READ GetStyle WRITE SetStyle)
public:
    enum TFontStyle { fsBold = 1 << 0, fsItalic = 1 << 1, fsUnderline = 1 << 2, fsStrikeOut = 1 << 3 };
    Q_DECLARE_FLAGS(TFontStyles, TFontStyle)
    Q_FLAG(TFontStyles)

    using QObject::QObject;
    TFontStyles GetStyle() const { return FStyle; }
    void SetStyle(TFontStyles v) { FStyle = v; }
    int Size() const { return FSize; }
    // Refused (foundation::EConvertError) outside 1..kMaxFontSize.
    void SetSize(int value);

    QString FName = QStringLiteral("Tahoma");
    int FColor = 0;
    TFontStyles FStyle;

private:
    int FSize = 8;
};

inline constexpr int kMaxFontSize = 1000;

// "[name,size,colour]", the colour as a colour name or "#RRGGBB".
QString FontCmdText(const QString &name, int size, int color);

// The family by name; a family this machine lacks falls back to the
// general system font (Tahoma and the like are rare on Linux).
QFont FontByName(const QString &family, bool bold = false, bool italic = false, bool underline = false,
                 bool strikeOut = false);
// The screen's pixels per inch (follows foundation::SetScaleDPIOverride).
int ScreenPixelsPerInch();

class TWatermarkProperties : public TCustomFormatProperties
{
    Q_OBJECT
    Q_CLASSINFO("CmdIgnore", "FontCmd;MarginsCmd")
    Q_PROPERTY(QString Text MEMBER FText)
    Q_PROPERTY(QString Range MEMBER FRange)
    Q_PROPERTY(int Rotate MEMBER FRotate)
    Q_PROPERTY(QString ImageFile MEMBER FImageFile)
    Q_PROPERTY(int Transparency READ Transparency WRITE SetTransparency)
    Q_PROPERTY(TStoredFont *Font READ Font CONSTANT)
    Q_PROPERTY(TWatermarkHorizontalPosition HorizPos MEMBER FHorizPos)
    Q_PROPERTY(TWatermarkVerticalPosition VertPos MEMBER FVertPos)
    Q_PROPERTY(bool Visible READ Visible WRITE SetVisible)
    Q_PROPERTY(QString TopMarginStr READ TopMarginStr WRITE SetTopMarginStr)
    Q_PROPERTY(QString BottomMarginStr READ BottomMarginStr WRITE SetBottomMarginStr)
    Q_PROPERTY(QString LeftMarginStr READ LeftMarginStr WRITE SetLeftMarginStr)
    Q_PROPERTY(QString RightMarginStr READ RightMarginStr WRITE SetRightMarginStr)
    Q_PROPERTY(QString FontCmd READ FontCmd WRITE SetFontCmd)
    Q_PROPERTY(QString MarginsCmd READ MarginsCmd WRITE SetMarginsCmd)
public:
    enum TWatermarkHorizontalPosition { whpLeft, whpCenter, whpRight };
    Q_ENUM(TWatermarkHorizontalPosition)
    enum TWatermarkVerticalPosition { wvpTop, wvpCenter, wvpBottom };
    Q_ENUM(TWatermarkVerticalPosition)
    enum TWatermarkMargin { wmLeft, wmTop, wmRight, wmBottom };

    explicit TWatermarkProperties(TCustomProperties *owner);

    TStoredFont *Font() const { return FFont; }
    int Transparency() const { return FTransparency; }
    // Refused (foundation::EConvertError) outside 0..100 percent.
    void SetTransparency(int value);
    // The stored flag, and a text that is not blank or an existing image.
    bool Visible() const { return FVisible && IsWatermarked(); }
    void SetVisible(bool value) { FVisible = value; }
    bool IsWatermarked() const;

    int Margin(TWatermarkMargin m) const { return FMargins[m]; }
    // Refused (foundation::EConvertError) when negative.
    void SetMargin(TWatermarkMargin m, int value);
    QString TopMarginStr() const { return QString::number(FMargins[wmTop]); }
    void SetTopMarginStr(const QString &v) { setMarginStr(wmTop, v); }
    QString BottomMarginStr() const { return QString::number(FMargins[wmBottom]); }
    void SetBottomMarginStr(const QString &v) { setMarginStr(wmBottom, v); }
    QString LeftMarginStr() const { return QString::number(FMargins[wmLeft]); }
    void SetLeftMarginStr(const QString &v) { setMarginStr(wmLeft, v); }
    QString RightMarginStr() const { return QString::number(FMargins[wmRight]); }
    void SetRightMarginStr(const QString &v) { setMarginStr(wmRight, v); }

    QString FontCmd() const;
    void SetFontCmd(const QString &value);
    QString MarginsCmd() const;
    void SetMarginsCmd(const QString &value);

    // The text with its macros expanded for fileName, made safe for a file
    // name ("\", "/", ":" and the like become "_").
    QString Caption(const QString &fileName) const;

    bool ShowWizardPage(const QString &page, QObject *properties) override;

    // Draws the watermark into bounds when Visible. A QPicture device counts
    // as a metafile: text is written with the canvas font, an image as it is.
    // Throws foundation::EConvertError when the image cannot be loaded.
    void PaintTo(QPainter &canvas, const QRect &bounds, const QString &fileName);
    // The size of the outline font for a box: fontSize * min(w, h) / 600,
    // rounded, at least 8.
    static int OutlineFontSize(int fontSize, int boxWidth, int boxHeight);

    QString FText, FRange, FImageFile;
    int FRotate = 0;
    TWatermarkHorizontalPosition FHorizPos = whpLeft;
    TWatermarkVerticalPosition FVertPos = wvpTop;

private:
    void setMarginStr(TWatermarkMargin m, const QString &text);
    QFont storedFont() const;
    void paintImage(QPainter &canvas, const QRect &bounds, bool metafile);
    void paintOutlines(QPainter &canvas, const QRect &box, const QString &text);
    void paintMetafileText(QPainter &canvas, const QRect &box, const QString &text);

    // The outline font, reused while its size stays the same.
    QFont FOutlineFont;
    int FOutlineSize = 0;

    TStoredFont *FFont;
    bool FVisible = true;
    int FTransparency = 0;
    std::array<int, 4> FMargins{10, 10, 10, 10};
};

} // namespace options

Q_DECLARE_OPERATORS_FOR_FLAGS(options::TStoredFont::TFontStyles)
