/*
 * Draws a text or image watermark into a rectangle and converts its font and margins to and from
 * short bracketed texts. PaintTo is the entry: an existing image file wins over the text, and text
 * goes either as filled outlines or, on a recording device, as real text. Both text paths get a
 * box already reduced by the margins and place the rotated text in it by FHorizPos and FVertPos.
 * The outline font is kept between calls in FOutlineFont, with its size in FOutlineSize.
 */
#include "options/WatermarkProperties.h"

#include "foundation/Geometry.h"
#include "foundation/RangeSplit.h"
#include "foundation/SystemUtils.h"
#include "foundation/Template.h"

#include <QDateTime>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QImageReader>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <algorithm>
#include <cmath>

using foundation::EConvertError;

namespace options {

void TStoredFont::SetSize(int value)
{
    // Checked before storing, so a refused size leaves the old one.
    if (value < 1 || value > kMaxFontSize)
        throw EConvertError(QStringLiteral("Font size must be 1 to %1, not %2").arg(kMaxFontSize).arg(value));
    FSize = value;
}

QString FontCmdText(const QString &name, int size, int color)
{
    return QStringLiteral("[%1,%2,%3]").arg(name).arg(size).arg(foundation::ColorToHtml(std::uint32_t(color)));
}

QFont FontByName(const QString &family, bool bold, bool italic, bool underline, bool strikeOut)
{
    // A family that is not installed falls back to the system's general font, so there is still
    // something to draw with. The styles apply in both cases; the size is left to the caller.
    QFont font = QFontDatabase::hasFamily(family) ? QFont(family) : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setBold(bold);
    font.setItalic(italic);
    font.setUnderline(underline);
    font.setStrikeOut(strikeOut);
    return font;
}

int ScreenPixelsPerInch() { return foundation::ScaleDPI(96); }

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

bool TWatermarkProperties::IsWatermarked() const
{
    if (!FText.trimmed().isEmpty())
        return true;
    // An image file that does not exist does not count, in line with PaintTo, which then turns to
    // the text.
    return !FImageFile.trimmed().isEmpty() && QFileInfo::exists(FImageFile);
}

void TWatermarkProperties::SetMargin(TWatermarkMargin m, int value)
{
    if (value < 0)
        throw EConvertError(QStringLiteral("A watermark margin must not be negative: %1").arg(value));
    FMargins[m] = value;
}

void TWatermarkProperties::setMarginStr(TWatermarkMargin m, const QString &text)
{
    bool ok = false;
    // Text that is not a whole number is ignored and the margin stays, but a negative number still
    // throws in SetMargin.
    const int v = text.trimmed().toInt(&ok);
    if (ok)
        SetMargin(m, v);
}

QString TWatermarkProperties::FontCmd() const
{
    return FontCmdText(FFont->FName, FFont->Size(), FFont->FColor);
}

void TWatermarkProperties::SetFontCmd(const QString &value)
{
    QString t = value;
    if (t.startsWith(u'['))
        t = t.mid(1, t.size() - 2);
    const QStringList parts = t.split(u',');
    bool ok = false;
    const int size = parts.value(1).trimmed().toInt(&ok);
    // Without a readable size the old one stays, while name and colour are always replaced:
    // [Arial,,] sets the name, keeps the size and makes the colour 0.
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
    bool quoted = false, any = false;
    for (const QChar c : t) {
        if (c == u'"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == u',' || c.isSpace())) {
            // A blank ends an item only when one has begun, so "10, 20" gives two items and not
            // three. A comma always ends one, so ",,5" gives two empty items and then 5.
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
    // Filled as a copy, so that a negative item refuses the whole list and no margin changes.
    // Items that are missing or not numbers keep their margin: [,,5] changes only the third. Items
    // after the fourth are ignored.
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
    // Each macro in the text gets its value by name, in upper or lower case. An unknown name
    // becomes empty, so it does not show up in the watermark.
    for (foundation::TMacro &m : tmpl) {
        const QString name = m.Name.toLower();
        if (name == QStringLiteral("file name"))
            m.Value = fi.fileName();
        else if (name == QStringLiteral("file caption")) {
            // Cuts only the extension and keeps the folder: /a/b.txt gives /a/b. A dot in a folder
            // name does not count, since it lies before the last slash.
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

int TWatermarkProperties::OutlineFontSize(int fontSize, int boxWidth, int boxHeight)
{
    // The stored size is meant for a box whose shorter side is 600 and scales with that side: 48
    // becomes 24 for a side of 300. It never goes below 8, however small the box.
    const double size = double(fontSize) * std::min(boxWidth, boxHeight) / 600.0;
    return std::max(8, int(std::lround(size)));
}

QFont TWatermarkProperties::storedFont() const
{
    const auto st = FFont->GetStyle();
    return FontByName(FFont->FName, st.testFlag(TStoredFont::fsBold), st.testFlag(TStoredFont::fsItalic),
                      st.testFlag(TStoredFont::fsUnderline), st.testFlag(TStoredFont::fsStrikeOut));
}

void TWatermarkProperties::PaintTo(QPainter &canvas, const QRect &bounds, const QString &fileName)
{
    if (!Visible())
        return;
    // A QPicture records drawing commands instead of pixels. It gets its text as text and its
    // image without the opacity.
    const bool metafile = canvas.device() && canvas.device()->devType() == QInternal::Picture;
    // The image gets the full bounds because paintImage applies the margins itself; the box below
    // is for text only.
    if (!FImageFile.trimmed().isEmpty() && QFileInfo::exists(FImageFile)) {
        paintImage(canvas, bounds, metafile);
        return;
    }
    const QRect box = bounds.adjusted(FMargins[wmLeft], FMargins[wmTop], -FMargins[wmRight], -FMargins[wmBottom]);
    // Margins that use up the whole area leave nothing to draw in, which is not an error.
    if (box.isEmpty())
        return;
    const QString text = Caption(fileName);
    if (metafile)
        paintMetafileText(canvas, box, text);
    else
        paintOutlines(canvas, box, text);
}

void TWatermarkProperties::paintImage(QPainter &canvas, const QRect &bounds, bool metafile)
{
    QImageReader reader(FImageFile);
    const QImage image = reader.read();
    if (image.isNull())
        throw EConvertError(QStringLiteral("Cannot load the watermark image %1: %2").arg(FImageFile, reader.errorString()));
    // The image keeps its own pixel size. Left and right count from their margins, while the
    // centred position ignores them: an image 200 wide in bounds 600 wide starts 200 from the
    // left.
    int x = bounds.left() + FMargins[wmLeft];
    if (FHorizPos == whpCenter)
        x = bounds.left() + (bounds.width() - image.width()) / 2;
    else if (FHorizPos == whpRight)
        x = bounds.left() + bounds.width() - FMargins[wmRight] - image.width();
    int y = bounds.top() + FMargins[wmTop];
    if (FVertPos == wvpCenter)
        y = bounds.top() + (bounds.height() - image.height()) / 2;
    else if (FVertPos == wvpBottom)
        y = bounds.top() + bounds.height() - FMargins[wmBottom] - image.height();
    canvas.save();
    // The same opacity as a text watermark: Transparency 0 is opaque.
    if (!metafile)
        canvas.setOpacity(std::clamp(255 - FTransparency * 255 / 100, 0, 255) / 255.0);
    canvas.drawImage(QPoint(x, y), image);
    canvas.restore();
}

void TWatermarkProperties::paintOutlines(QPainter &canvas, const QRect &box, const QString &text)
{
    const int size = OutlineFontSize(FFont->Size(), box.width(), box.height());
    if (size != FOutlineSize) {
        FOutlineFont = storedFont();
        // Points to screen pixels: 48 points at 96 pixels per inch are 64 pixels.
        FOutlineFont.setPixelSize(std::max(1, int(std::lround(size * ScreenPixelsPerInch() / 72.0))));
        FOutlineSize = size;
    }
    QPainterPath path;
    path.addText(0, 0, FOutlineFont, text);
    // Centred in the box at the angle (counter-clockwise, as on screen),
    // then moved against the edges the position asks for.
    const QPointF mid = path.boundingRect().center();
    QTransform t;
    // The calls act on the path in reverse order: first its middle goes to the origin, then it
    // turns there, then it moves to the middle of the box. In another order the text would swing
    // away from the centre.
    t.translate(box.width() / 2.0, box.height() / 2.0);
    t.rotate(-FRotate);
    t.translate(-mid.x(), -mid.y());
    path = t.map(path);
    const QRectF br = path.boundingRect();
    double dx = 0, dy = 0;
    // Measured on the rotated path, so its outermost point touches the edge at every angle. A
    // centred position needs no shift, as the path is there already.
    if (FHorizPos == whpLeft)
        dx = -br.left();
    else if (FHorizPos == whpRight)
        dx = box.width() - br.right();
    if (FVertPos == wvpTop)
        dy = -br.top();
    else if (FVertPos == wvpBottom)
        dy = box.height() - br.bottom();
    path.translate(dx, dy);

    QColor colour = foundation::ColorToQColor(FFont->FColor);
    // Percent to alpha in whole numbers: 50 gives 255 - 127 = 128, and 100 gives 0, which is
    // invisible.
    colour.setAlpha(std::clamp(255 - FTransparency * 255 / 100, 0, 255));
    canvas.save();
    // The box is the working area: nothing reaches past it.
    canvas.setClipRect(box, Qt::IntersectClip);
    // The path starts from the box's corner but the clip is in canvas coordinates, so the origin
    // moves only after the clip is set.
    canvas.translate(box.topLeft());
    canvas.setRenderHint(QPainter::Antialiasing, true);
    canvas.fillPath(path, colour);
    canvas.restore();
}

void TWatermarkProperties::paintMetafileText(QPainter &canvas, const QRect &box, const QString &text)
{
    QFont font = storedFont();
    // The stored size is used as it is, not scaled to the box as in paintOutlines, and
    // FTransparency is not applied to this text.
    font.setPointSize(FFont->Size());
    const QFontMetrics fm(font, canvas.device());
    const int W = fm.horizontalAdvance(text), H = fm.height();
    const double rad = FRotate * M_PI / 180.0;
    const double s = std::sin(rad), c = std::cos(rad);
    // Brings the angle into 0 to 359 for choosing the cases below: -90 becomes 270, and 450
    // becomes 90.
    const int angle = ((FRotate % 360) + 360) % 360;
    auto tc = [](double v) { return int(std::trunc(v)); };
    const int bw = box.width(), bh = box.height();
    int x = 0, y = 0;
    // x and y place the text's top-left corner, the point it turns around. After turning, its
    // width reaches W * c to the right and H * s comes from its height; a negative value reaches
    // to the left. Each left case takes back the negative parts, so the leftmost corner lands on
    // 0: at 180 degrees with W 200, c is -1 and x becomes 200.
    switch (FHorizPos) {
    case whpLeft:
        if (angle >= 91 && angle <= 180)
            x -= tc(W * c);
        else if (angle >= 181 && angle <= 270)
            x -= tc(W * c) + tc(H * s);
        else if (angle >= 271)
            x -= tc(H * s);
        // Text wider than the box would put its corner past the right edge; it is held at the
        // edge.
        x = std::min(x, bw);
        break;
    case whpCenter:
        // Half the width and half the height, both turned, lead from the corner to the text's
        // middle, which then lies on the box's middle.
        x = bw / 2 - (tc(W / 2.0 * c) + tc(H / 2.0 * s));
        break;
    case whpRight:
        x = bw;
        // Here the positive parts are taken off, so the rightmost corner touches the edge: at 0
        // degrees with W 150 in a box 400 wide, x is 250.
        if (angle <= 90)
            x -= tc(W * c) + tc(H * s);
        else if (angle <= 180)
            x -= tc(H * s);
        else if (angle >= 271)
            x -= tc(W * c);
        // Text too wide for the box keeps its corner at the left edge: 100 - 150 = -50 becomes 0.
        x = std::max(x, 0);
        break;
    }
    switch (FVertPos) {
    case wvpTop:
        // y grows downwards while the text turns upwards, so the corner moves down by the height
        // the text climbs: at 90 degrees with W 200, y is 200 and the text runs up to the top
        // edge.
        if (angle <= 90)
            y += tc(W * s);
        else if (angle <= 180)
            y += tc(W * s) - tc(H * c);
        else if (angle <= 270)
            y -= tc(H * c);
        y = std::min(y, bh);
        break;
    case wvpCenter:
        y = bh / 2 + (tc(W / 2.0 * s) - tc(H / 2.0 * c));
        break;
    case wvpBottom:
        y = bh;
        // The lowest corner goes to the bottom edge. From 91 to 180 degrees that is the turning
        // point itself, so y stays at bh.
        if (angle <= 90)
            y -= tc(H * c);
        else if (angle >= 181 && angle <= 270)
            y += tc(W * s);
        else if (angle >= 271)
            y += tc(W * s) - tc(H * c);
        y = std::max(y, 0);
        break;
    }
    canvas.save();
    canvas.setFont(font);
    canvas.setPen(foundation::ColorToQColor(FFont->FColor));
    // The move must come before the turn, so that x and y are measured along the box and not along
    // the turned text.
    canvas.translate(box.left() + x, box.top() + y);
    canvas.rotate(-FRotate);
    // (0, 0) is the text's top-left corner, as with a text written at a point.
    canvas.drawText(QPointF(0, fm.ascent()), text);
    canvas.restore();
}

bool TWatermarkProperties::ShowWizardPage(const QString &page, QObject *properties)
{
    Q_UNUSED(page);
    Q_UNUSED(properties);
    // The page name plays no part: the answer depends only on the owner's output formats, with
    // both spellings of TIFF and JPEG listed.
    return OwnerConvertsTo({"PDF", "TIFF", "TIF", "JPG", "JPEG"});
}

} // namespace options
