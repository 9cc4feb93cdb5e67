/*
 * Holds a header and a footer with their fonts, images and margins, expands the macros in their
 * texts and paints the result with QPainter. TPageTitle owns both comments and the numbering, and
 * a comment reaches the shared page number through its owner. For a page, NextPage has to move the
 * number on before Caption reads it; the text Caption returns is then what PaintTo is given.
 * Caption also leaves its result behind for Log, and SaveAfterConvert carries the number over once
 * the document is done. The text setters parse leniently, keeping the old value for a part they
 * can't read, but throw EConvertError for numbers out of range.
 */
#include "options/PageTitle.h"

#include "foundation/Geometry.h"
#include "foundation/RangeSplit.h"
#include "foundation/SystemUtils.h"
#include "foundation/Template.h"
#include "options/WatermarkProperties.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <cmath>

using foundation::EConvertError;

namespace options {

namespace {

// Locale-independent "0.##".
QString twoDecimals(double v)
{
    QString s = QString::number(v, 'f', 2);
    // The test for a point ends the loop once the fraction is gone, so 2.50 becomes "2.5" and
    // 10.00 becomes "10", not "1".
    while (s.contains(u'.') && (s.endsWith(u'0') || s.endsWith(u'.')))
        s.chop(1);
    return s;
}

// A single-precision value, shortest, "." as separator.
QString floatText(float v)
{
    // Seven digits hide the error of widening a float: 0.2f is 0.200000003 as a double but is
    // written as "0.2".
    return QLocale::c().toString(double(v), 'g', 7);
}

// Reads with a decimal point whatever the system locale. On failure, infinity or NaN, out keeps
// its value, which is how the callers preserve the old setting.
bool readNumber(const QString &text, double &out)
{
    bool ok = false;
    const double v = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

// Two numbers split at the first of the separators; parts that do not read
// keep a and b. Negative parts are refused.
void readPair(const QString &text, const QString &separators, double &a, double &b, const char *what)
{
    QString t = text;
    // Drops decoration around the numbers, so "[10,20]" and "10x20 mm" both read as 10 and 20. A
    // minus sign is kept so that a negative value is refused below and not read as positive.
    while (!t.isEmpty() && !(t.front().isDigit() || separators.contains(t.front()) || t.front() == u'.'
                             || t.front() == u'-'))
        t.remove(0, 1);
    while (!t.isEmpty() && !(t.back().isDigit() || separators.contains(t.back())))
        t.chop(1);
    qsizetype cut = -1;
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (separators.contains(t.at(i))) {
            cut = i;
            break;
        }
    }
    // Works on copies, so a refused pair leaves both a and b as they were. An empty part counts as
    // unreadable: ",20" changes only b.
    double x = a, y = b;
    readNumber(cut < 0 ? t : t.left(cut), x);
    if (cut >= 0)
        readNumber(t.mid(cut + 1), y);
    if (x < 0 || y < 0)
        throw EConvertError(QStringLiteral("%1 must not be negative: '%2'").arg(QLatin1String(what), text));
    a = x;
    b = y;
}

} // namespace

// --- numbering

void TPageNumeration::SetStart(int value)
{
    FStart = value;
    // One below the start, because NextPage increments before the number is used: with Start 5
    // this is 4 and the first continued page gets 5.
    TotalPages = value - 1;
}

void TPageNumeration::SetLen(int value)
{
    if (value < 0 || value > kMaxNumberLen)
        throw EConvertError(QStringLiteral("Page number width must be 0 to %1, not %2").arg(kMaxNumberLen).arg(value));
    FLen = value;
}

// When continuing, currentPage is ignored and each call counts one page, so call it exactly once
// per page. Otherwise the number is computed afresh and repeated calls do no harm: page 3 with
// Start 5 gives 7.
void TPageNumeration::NextPage(int currentPage)
{
    if (FContinuePrevDoc)
        ++TotalPages;
    else
        TotalPages = currentPage + FStart - 1;
}

// --- font

void TFontProperties::SetName(const QString &v)
{
    // Only a real change marks the font as set up; assigning the present name leaves the flag
    // alone.
    if (v != FName)
        FIsSetup = true;
    FName = v;
}

void TFontProperties::SetSize(int v)
{
    if (v < 1 || v > kMaxFontSize)
        throw EConvertError(QStringLiteral("Font size must be 1 to %1, not %2").arg(kMaxFontSize).arg(v));
    if (v != FSize)
        FIsSetup = true;
    FSize = v;
}

void TFontProperties::SetColor(int v)
{
    if (v != FColor)
        FIsSetup = true;
    FColor = v;
}

QString TFontProperties::FontCmd() const
{
    return FontCmdText(FName, FSize, FColor);
}

void TFontProperties::SetFontCmd(const QString &value)
{
    QString t = value.trimmed();
    if (t.startsWith(u'[') && t.endsWith(u']'))
        t = t.mid(1, t.size() - 2);
    const QStringList parts = t.split(u',');
    bool ok = false;
    // value() yields an empty string for a missing part, so short input needs no length check. The
    // size goes first because SetSize can throw, and then name and colour are still untouched.
    const int size = parts.value(1).trimmed().toInt(&ok);
    if (ok)
        SetSize(size);
    SetName(parts.value(0).trimmed());
    const QString colour = parts.value(2).trimmed();
    if (!colour.isEmpty())
        SetColor(int(foundation::HtmlToColor(colour)));
}

// Switching embedding on counts as setting up the font; switching it off does not clear that mark.
void TFontProperties::SetPDFEmbeddingCmd(bool v)
{
    FPDFEmbedding = v;
    if (v)
        FIsSetup = true;
}

// Copies the look only. The set-up mark, the embedding choice and CommentHasText stay with the
// target, so its key visibility still follows its own comment.
void TFontProperties::Assign(const TFontProperties &source)
{
    FName = source.FName;
    FSize = source.FSize;
    FStyle = source.FStyle;
    FColor = source.FColor;
}

bool TFontProperties::IsCmdKeyVisible(const QString &name)
{
    Q_UNUSED(name);
    // A font that belongs to no comment has no callback and always shows its keys.
    return !CommentHasText || CommentHasText();
}

// --- image

TCommentImage::TCommentImage(TCommentProperties *comment) : QObject(comment), FComment(comment) {}

QString TCommentImage::SizeStr() const
{
    return twoDecimals(Size.width()) + u',' + twoDecimals(Size.height());
}

void TCommentImage::SetSizeStr(const QString &v)
{
    double w = Size.width(), h = Size.height();
    readPair(v, QStringLiteral(",;x"), w, h, "Image size");
    Size = QSizeF(w, h);
}

QString TCommentImage::MarginsStr() const
{
    return twoDecimals(Margins.X) + u',' + twoDecimals(Margins.Y);
}

void TCommentImage::SetMarginsStr(const QString &v)
{
    double x = Margins.X, y = Margins.Y;
    readPair(v, QStringLiteral(",;x"), x, y, "Image margins");
    Margins = {float(x), float(y)};
}

// Looks at the disk on each call, so the answer can change while the settings stay the same.
bool TCommentImage::IsImage() const
{
    return FEnabled && !FFileName.isEmpty() && QFileInfo::exists(FFileName);
}

bool TCommentImage::IsCmdKeyVisible(const QString &name)
{
    Q_UNUSED(name);
    // An image is enough for the comment to count, so these keys show even when there is no text.
    return FComment->IsCmdKeyVisible(QString()) && IsImage();
}

// --- one header or footer

TCommentProperties::TCommentProperties(TPageTitle *owner)
    : QObject(owner), FOwner(owner), FFont(new TFontProperties(this)), FImage(new TCommentImage(this))
{
    // IsCmdKeyVisible is also true for a comment with just an image, hence the extra test for
    // text: without text there is nothing to use the font on.
    FFont->CommentHasText = [this] { return IsCmdKeyVisible(QString()) && !FText.isEmpty(); };
}

void TCommentProperties::SetText(const QString &v)
{
    FText = v;
    if (!FVisibleSet)
        FVisible = true;
}

void TCommentProperties::SetVisibleOFF(bool v)
{
    FVisible = !v;
    // Recorded even when v is false. From then on SetText leaves visibility alone, so the text and
    // this switch can be set in either order with the same result.
    FVisibleSet = true;
}

QString TCommentProperties::MarginsStr() const
{
    return floatText(Margins.X) + u'x' + floatText(Margins.Y);
}

void TCommentProperties::SetMarginsStr(const QString &v)
{
    // The separator may be "x" or "X". "5" changes only the horizontal margin, "x7" only the
    // vertical one.
    const qsizetype x = v.indexOf(u'x', 0, Qt::CaseInsensitive);
    double mx = Margins.X, my = Margins.Y;
    readNumber(x < 0 ? v : v.left(x), mx);
    if (x >= 0)
        readNumber(v.mid(x + 1), my);
    SetMargins(float(mx), float(my));
}

void TCommentProperties::SetMargins(float x, float y)
{
    if (x < 0 || y < 0)
        throw EConvertError(QStringLiteral("Comment margins must not be negative: %1x%2").arg(x).arg(y));
    Margins = {x, y};
}

bool TCommentProperties::IsComment() const
{
    // Visibility governs the text alone; an existing, enabled image makes a comment even when the
    // text is hidden or blank.
    return (FVisible && !FText.trimmed().isEmpty()) || FImage->IsImage();
}

bool TCommentProperties::IsPrint(int page) const
{
    switch (FPrintMode) {
    case hfAll:
    case hfNotLast:
    case hfLast:
        return true;
    case hfNotFirst:
        return page >= 2;
    case hfFirst:
        return page == 1;
    }
    return true;
}

bool TCommentProperties::IsPrint(int page, int pageCount) const
{
    // A count of zero or less means it is unknown. In a document of one page, page 1 is both first
    // and last, so hfFirst and hfLast print it while hfNotFirst and hfNotLast don't.
    if (pageCount <= 0)
        return IsPrint(page);
    switch (FPrintMode) {
    case hfAll:
        return true;
    case hfNotFirst:
        return page >= 2;
    case hfFirst:
        return page == 1;
    case hfLast:
        return page == pageCount;
    case hfNotLast:
        return page < pageCount;
    }
    return true;
}

// Draws the given text as it is: macros must already be expanded, and IsPrint is not consulted, so
// the caller picks the pages.
void TCommentProperties::PaintTo(QPainter &canvas, int dpi, const QRect &bounds, const QString &text,
                                 bool isHeader) const
{
    if (!IsComment())
        return;
    const int ppi = ScreenPixelsPerInch();
    const auto st = FFont->GetStyle();
    QFont font = FontByName(FFont->Name(), st.testFlag(TFontProperties::fsBold),
                            st.testFlag(TFontProperties::fsItalic), st.testFlag(TFontProperties::fsUnderline),
                            st.testFlag(TFontProperties::fsStrikeOut));
    // A whole point size scaled from the screen to dpi, in the device's
    // pixels whatever its own resolution.
    const int size = int(std::lround(double(FFont->Size()) * dpi / ppi));
    // With a screen of 96 ppi, 10 points at 300 dpi scale to 31.25, rounded to 31, which makes 41
    // pixels. The lower bound of 1 is needed because Qt rejects a pixel size of zero.
    font.setPixelSize(std::max(1, int(std::lround(size * ppi / 72.0))));
    // Measured for the target device, so that centring and right alignment fit what is drawn
    // there.
    const QFontMetrics fm(font, canvas.device());
    const int w = fm.horizontalAdvance(text), h = fm.height();
    const int my = int(std::lround(Margins.Y)), mx = int(std::lround(Margins.X));
    // Uses top plus height because QRect::bottom() is one pixel less. In bounds from 0 to a height
    // of 1000, a margin of 10 and a text height of 20 put a footer at 970.
    const int y = isHeader ? bounds.top() + my : bounds.top() + bounds.height() - my - h;
    int x = bounds.left() + mx;
    // Centring ignores the horizontal margin: text 200 wide in bounds of 800 starts at 300, while
    // on the right with a margin of 10 it starts at 590.
    if (FPosition == cpCenter)
        x = bounds.left() + (bounds.width() - w) / 2;
    else if (FPosition == cpRight)
        x = bounds.left() + bounds.width() - mx - w;
    canvas.save();
    canvas.setFont(font);
    canvas.setPen(foundation::ColorToQColor(FFont->Color()));
    // drawText takes the baseline, not the top edge, so the ascent is added to y.
    canvas.drawText(QPointF(x, y + fm.ascent()), text);
    canvas.restore();
}

bool TCommentProperties::IsCmdKeyVisible(const QString &name)
{
    Q_UNUSED(name);
    return IsComment();
}

// Parses FText anew on each call and leaves it unchanged, so the same comment serves page after
// page. Names match regardless of case. currentPage goes only to OnGetMacro; the printed number
// comes from the numbering object.
QString TCommentProperties::Caption(int currentPage, int pageCount, const QString &fileName)
{
    foundation::TTemplate tmpl(FText, 0, QStringLiteral("[]:"));
    TPageNumeration *num = FOwner->Numeration();
    const QFileInfo fi(fileName);
    auto is = [](const QString &name, std::initializer_list<const char *> names) {
        for (const char *n : names)
            if (name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    // Taken by reference, since the values set here are what tmpl.Value() puts together.
    for (foundation::TMacro &m : tmpl) {
        const QString &n = m.Name;
        if (is(n, {"page", "page counter", "bates"})) {
            // Len is a minimum width filled with zeros: 7 with Len 4 gives "0007", and a longer
            // number is not cut.
            m.Value = QStringLiteral("%1").arg(num->TotalPages, num->Len(), 10, QChar(u'0'));
        } else if (is(n, {"File Name"})) {
            m.Value = m.Get(fi.fileName());
        } else if (is(n, {"File Path"})) {
            m.Value = fileName;
        } else if (is(n, {"File caption", "name"})) {
            // Only the last suffix goes: "report.v2.pdf" gives "report.v2".
            m.Value = m.Get(fi.completeBaseName());
        } else if (is(n, {"nn", "File Index", "n"})) {
            // Widened before adding so the sum can't overflow an int. The defaults, index 0 and
            // start 1, give 1, and "nn" pads a single character to "01".
            m.Value = m.Get(qint64(num->FFileIndex) + num->FStartFileIndex);
            if (n == QStringLiteral("nn") && m.Value.size() == 1)
                m.Value.prepend(u'0');
        } else if (is(n, {"pages", "total pages"})) {
            m.Value = QString::number(pageCount);
        } else if (is(n, {"lf"})) {
            m.Value = QStringLiteral("\r");
            Multiline = true;
        } else if (is(n, {"count", "page count"})) {
            m.Value = m.Get(qint64(pageCount));
        } else if (is(n, {"contents", "content"})) {
            // The macro name itself is the source text, so it appears as spelled in the template
            // when no translation is found.
            m.Value = QCoreApplication::translate("conversion", m.Name.toUtf8().constData());
        } else if (is(n, {"date", "current date"})) {
            // The clock is read on each call, so captions of a long job can differ.
            m.Value = m.Get(QDateTime::currentDateTime());
        } else if (FOwner->OnGetMacro) {
            // Reached only for names not handled above; a handler can add macros but not replace
            // the built-in ones.
            FOwner->OnGetMacro(FOwner, m, fileName, currentPage, pageCount);
        }
    }
    LastCaption = tmpl.Value();
    return LastCaption;
}

// --- helper and title

QString TCommentHelper::MacroList() const
{
    // The bracketed names here are ones Caption expands itself; keep the two in step when renaming
    // a macro.
    return QStringLiteral("[Page Counter]\n[Page Counter] of [Total Pages]\n[Current Date]\n[File Name] \n"
                          "[File Path]\n[File Caption]\nBack to [Contents]\nconfidential\nhighly confidential\n"
                          "for attorneys eyes only\ncommercially sensitive\nother________________\n"
                          "[LF] Line Feed for Multiline comments");
}

// The comments and the numbering are QObject children and are deleted with the title; the helper
// is no QObject and is held by the unique_ptr.
TPageTitle::TPageTitle(QObject *parent, std::unique_ptr<TCommentHelper> helper)
    : QObject(parent)
    , FHelper(helper ? std::move(helper) : std::make_unique<TCommentHelper>())
    , FHeader(new TCommentProperties(this))
    , FFooter(new TCommentProperties(this))
    , FNumeration(new TPageNumeration(this))
{
}

TPageTitle::~TPageTitle() = default;

// Reports the captions last expanded, so a comment whose Caption has not run adds nothing. Each
// entry begins with its own line break, ready to append to a log line.
QString TPageTitle::Log() const
{
    QString out;
    if (FHeader->IsComment() && !FHeader->LastCaption.isEmpty())
        out += QStringLiteral("\r\n\tHeader: ") + FHeader->LastCaption;
    if (FFooter->IsComment() && !FFooter->LastCaption.isEmpty())
        out += QStringLiteral("\r\n\tFooter: ") + FFooter->LastCaption;
    return out;
}

bool TPageTitle::SaveAfterConvert()
{
    // After a last page of 12, Start becomes 13 and TotalPages is 12 again, so a continued count
    // goes on with 13. This happens whatever the flags say; the result tells whether either kind
    // of continuation is on.
    FNumeration->SetStart(FNumeration->TotalPages + 1);
    return FNumeration->FContinuePrevDoc || FNumeration->FContinuePrevSession;
}

} // namespace options
