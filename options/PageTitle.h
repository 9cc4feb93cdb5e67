#pragma once
// Headers, footers and page numbering of a conversion property set
// (published there as "Title"): two comments with their text templates,
// fonts, images and margins, and the numbering that runs through a document
// or a whole job. Nothing stamps them yet; they are stored and copied with
// the set.
#include <QObject>
#include <QPointF>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <functional>

class QPainter;

namespace foundation {
struct TMacro;
}

namespace options {

class TPageTitle;

class TPageNumeration : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("CmdIgnore", "FileIndex;StartFileIndex")
    Q_PROPERTY(int Start READ Start WRITE SetStart)
    Q_PROPERTY(int Len READ Len WRITE SetLen)
    Q_PROPERTY(bool ContinuePrevDoc MEMBER FContinuePrevDoc)
    Q_PROPERTY(bool ContinuePrevSession MEMBER FContinuePrevSession)
    Q_PROPERTY(int FileIndex MEMBER FFileIndex)
    Q_PROPERTY(int StartFileIndex MEMBER FStartFileIndex)
public:
    using QObject::QObject;
    int Start() const { return FStart; }
    // Also makes TotalPages Start - 1.
    void SetStart(int value);
    int Len() const { return FLen; }
    // Refused (foundation::EConvertError) outside 0..kMaxNumberLen.
    void SetLen(int value);
    void NextPage(int currentPage);

    bool FContinuePrevDoc = false;
    bool FContinuePrevSession = false;
    int FFileIndex = 0;
    int FStartFileIndex = 1;
    int TotalPages = 0; // the current page number

private:
    int FStart = 1;
    int FLen = 1;
};

inline constexpr int kMaxNumberLen = 20;

class TFontProperties : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("CmdIgnore", "FontCmd;PDFEmbeddingCmd")
    Q_PROPERTY(bool IsSetup MEMBER FIsSetup)
    Q_PROPERTY(QString Name READ Name WRITE SetName)
    Q_PROPERTY(TFontStyles Style READ GetStyle WRITE SetStyle)
    Q_PROPERTY(int Size READ Size WRITE SetSize)
    Q_PROPERTY(int Color READ Color WRITE SetColor)
    Q_PROPERTY(bool PDFEmbedding MEMBER FPDFEmbedding)
    Q_PROPERTY(QString FontCmd READ FontCmd WRITE SetFontCmd)
    Q_PROPERTY(bool PDFEmbeddingCmd READ PDFEmbeddingCmd WRITE SetPDFEmbeddingCmd)
public:
    enum TFontStyle { fsBold = 1 << 0, fsItalic = 1 << 1, fsUnderline = 1 << 2, fsStrikeOut = 1 << 3 };
    Q_DECLARE_FLAGS(TFontStyles, TFontStyle)
    Q_FLAG(TFontStyles)

    using QObject::QObject;
    TFontStyles GetStyle() const { return FStyle; }
    void SetStyle(TFontStyles v) { FStyle = v; }
    QString Name() const { return FName; }
    void SetName(const QString &v);
    int Size() const { return FSize; }
    // Refused (foundation::EConvertError) outside 1..kMaxFontSize.
    void SetSize(int v);
    int Color() const { return FColor; }
    void SetColor(int v);
    QString FontCmd() const;
    // "[name,size,colour]" with or without brackets; a size that is no number
    // and a missing colour keep theirs.
    void SetFontCmd(const QString &value);
    bool PDFEmbeddingCmd() const { return FPDFEmbedding; }
    void SetPDFEmbeddingCmd(bool v);
    void Assign(const TFontProperties &source);

    bool FIsSetup = false;
    TFontStyles FStyle;
    bool FPDFEmbedding = false;
    // Set by the comment that owns the font: key visibility follows it.
    std::function<bool()> CommentHasText;
    Q_INVOKABLE bool IsCmdKeyVisible(const QString &name);

private:
    QString FName = QStringLiteral("Tahoma");
    int FSize = 10;
    int FColor = 0;
};

struct TCommentShift
{
    float X = 0, Y = 0;
};

class TCommentProperties;

class TCommentImage : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString FileName MEMBER FFileName)
    Q_PROPERTY(QString SizeStr READ SizeStr WRITE SetSizeStr)
    Q_PROPERTY(TCommentPosition Position MEMBER FPosition)
    Q_PROPERTY(QString MarginsStr READ MarginsStr WRITE SetMarginsStr)
    Q_PROPERTY(bool Enabled MEMBER FEnabled)
public:
    enum TCommentPosition { cpLeft, cpCenter, cpRight };
    Q_ENUM(TCommentPosition)

    explicit TCommentImage(TCommentProperties *comment);
    QString SizeStr() const;
    // Refused (foundation::EConvertError) when a part is negative.
    void SetSizeStr(const QString &v);
    QString MarginsStr() const;
    void SetMarginsStr(const QString &v);
    bool IsImage() const;
    Q_INVOKABLE bool IsCmdKeyVisible(const QString &name);

    QString FFileName;
    TCommentPosition FPosition = cpLeft;
    bool FEnabled = true;
    QSizeF Size;
    TCommentShift Margins;
    double Ratio = 0;

private:
    TCommentProperties *FComment;
};

class TCommentProperties : public QObject
{
    Q_OBJECT
    Q_PROPERTY(TCommentPosition Position MEMBER FPosition)
    Q_PROPERTY(TCommenPrintMode PrintMode MEMBER FPrintMode)
    Q_PROPERTY(QString Text READ Text WRITE SetText)
    Q_PROPERTY(TCommentTextOptions TextOptions READ GetTextOptions WRITE SetTextOptions)
    Q_PROPERTY(bool Visible MEMBER FVisible)
    Q_PROPERTY(TFontProperties *Font READ Font CONSTANT)
    Q_PROPERTY(bool VisibleOFF READ VisibleOFF WRITE SetVisibleOFF)
    Q_PROPERTY(TCommentImage *Image READ Image CONSTANT)
    Q_PROPERTY(QString MarginsStr READ MarginsStr WRITE SetMarginsStr)
public:
    enum TCommentPosition { cpLeft, cpCenter, cpRight };
    Q_ENUM(TCommentPosition)
    enum TCommenPrintMode { hfAll, hfNotFirst, hfNotLast, hfFirst, hfLast };
    Q_ENUM(TCommenPrintMode)
    enum TCommentTextOption { ctoWordWrap = 1 << 0 };
    Q_DECLARE_FLAGS(TCommentTextOptions, TCommentTextOption)
    Q_FLAG(TCommentTextOptions)

    explicit TCommentProperties(TPageTitle *owner);

    TCommentTextOptions GetTextOptions() const { return FTextOptions; }
    void SetTextOptions(TCommentTextOptions v) { FTextOptions = v; }
    QString Text() const { return FText; }
    // Makes the comment visible unless VisibleOFF was set before.
    void SetText(const QString &v);
    TFontProperties *Font() const { return FFont; }
    bool VisibleOFF() const { return !FVisible; }
    void SetVisibleOFF(bool v);
    TCommentImage *Image() const { return FImage; }
    QString MarginsStr() const;
    // "XxY"; a part that does not parse keeps its value; negative refused.
    void SetMarginsStr(const QString &v);
    void SetMargins(float x, float y);

    bool IsComment() const;
    // hfAll every page, hfNotFirst from page 2; the modes that need to know
    // the last page answer for what a page number alone tells: hfFirst page
    // 1 only, hfNotLast and hfLast every page.
    bool IsPrint(int page) const;
    // The same when the page count is known (> 0): hfFirst page 1 only,
    // hfLast the last page only, hfNotLast every page but the last.
    bool IsPrint(int page, int pageCount) const;
    // The text with its macros expanded; kept as LastCaption.
    QString Caption(int currentPage, int pageCount, const QString &fileName);
    // Writes text once, a header at the top of bounds and a footer at the
    // bottom, Margins away from the edge; the font is Font scaled from the
    // screen to dpi. Nothing when IsComment is false.
    void PaintTo(QPainter &canvas, int dpi, const QRect &bounds, const QString &text, bool isHeader) const;
    Q_INVOKABLE bool IsCmdKeyVisible(const QString &name);

    TCommentPosition FPosition = cpCenter;
    TCommenPrintMode FPrintMode = hfAll;
    TCommentTextOptions FTextOptions = ctoWordWrap;
    bool FVisible = true;
    TCommentShift Margins{0.2f, 0.2f};
    bool Multiline = false;
    QString LastCaption;
    TPageTitle *Owner() const { return FOwner; }

private:
    TPageTitle *FOwner;
    QString FText;
    bool FVisibleSet = false;
    TFontProperties *FFont;
    TCommentImage *FImage;
};

// The sample texts offered for headers and footers.
class TCommentHelper
{
public:
    virtual ~TCommentHelper() = default;
    virtual QString MacroList() const;
};

using TCommentMacroEvent = std::function<void(QObject *sender, foundation::TMacro &macro, const QString &fileName,
                                              int currentPage, int pageCount)>;

class TPageTitle : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int SkipPages MEMBER FSkipPages)
    Q_PROPERTY(TCommentProperties *Header READ Header CONSTANT)
    Q_PROPERTY(TCommentProperties *Footer READ Footer CONSTANT)
    Q_PROPERTY(TPageNumeration *Numeration READ Numeration CONSTANT)
    Q_PROPERTY(bool IncludeCover MEMBER FIncludeCover)
    Q_PROPERTY(bool IncludeContent MEMBER FIncludeContent)
public:
    // helper: nullptr for TCommentHelper.
    explicit TPageTitle(QObject *parent = nullptr, std::unique_ptr<TCommentHelper> helper = nullptr);
    ~TPageTitle() override;

    TCommentProperties *Header() const { return FHeader; }
    TCommentProperties *Footer() const { return FFooter; }
    TPageNumeration *Numeration() const { return FNumeration; }
    TCommentHelper *Helper() const { return FHelper.get(); }
    bool IsComment() const { return FHeader->IsComment() || FFooter->IsComment(); }
    QString Log() const;
    QString MacroList() const { return FHelper->MacroList(); }
    bool SaveAfterConvert();

    int FSkipPages = 0;
    bool FIncludeCover = false;
    bool FIncludeContent = false;
    TCommentMacroEvent OnGetMacro; // never saved

private:
    std::unique_ptr<TCommentHelper> FHelper;
    TCommentProperties *FHeader;
    TCommentProperties *FFooter;
    TPageNumeration *FNumeration;
};

} // namespace options

Q_DECLARE_OPERATORS_FOR_FLAGS(options::TFontProperties::TFontStyles)
Q_DECLARE_OPERATORS_FOR_FLAGS(options::TCommentProperties::TCommentTextOptions)
