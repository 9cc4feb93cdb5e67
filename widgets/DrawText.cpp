/*
 * Turns font records into Qt fonts, and breaks, measures and paints text under a set of flags.
 * Painting and measuring share one path: control characters are replaced first, then the text is
 * either wrapped by WrapText or kept as a single line, so a measurement matches what is painted as
 * long as nothing is cut. WrapWords is a separate wrapper that keeps words whole and shortens what
 * does not fit.
 */
#include "widgets/DrawText.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>

namespace widgets {

QFont TgpFontRec::Font() const
{
    QFont f(Name);
    // Qt accepts only positive pixel sizes, so a height of zero or less leaves the font's default
    // size.
    if (Height > 0)
        f.setPixelSize(Height);
    f.setBold(Bold);
    f.setItalic(Italic);
    f.setUnderline(Underline);
    return f;
}

TgpFontRec MakeFontRec(const QString &Name, int Height, foundation::TColor Color, unsigned Style)
{
    TgpFontRec r;
    r.Name = Name;
    r.Height = Height;
    r.Color = Color;
    r.Bold = Style & fsBold;
    r.Italic = Style & fsItalic;
    r.Underline = Style & fsUnderline;
    return r;
}

QString DisplayText(const QString &Text, bool KeepLineBreaks)
{
    QString out = Text;
    for (QChar &c : out) {
        // Tabs and carriage returns count as control characters too. Each is replaced one for one,
        // so the length and all positions stay the same.
        if (c.category() == QChar::Other_Control && !(KeepLineBreaks && c == QLatin1Char('\n')))
            c = QChar::ReplacementCharacter;
    }
    return out;
}

// Lets Qt's text layout choose the breaks, paragraph by paragraph. A word wider than Width is
// split between characters, where WrapWords would shorten it instead. MaxLines of 0 sets no limit.
QStringList WrapText(const QString &Text, const QFont &Font, int Width, int MaxLines)
{
    QStringList lines;
    const QFontMetrics fm(Font);
    const QStringList paragraphs = Text.split(QLatin1Char('\n'));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    for (int p = 0; p < paragraphs.size(); ++p) {
        QTextLayout layout(paragraphs[p], Font);
        layout.setTextOption(option);
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(qMax(1, Width));
            // With MaxLines 3 this is reached when two lines are stored: the third gets everything
            // from its start on, later paragraphs joined by spaces.
            if (MaxLines > 0 && lines.size() == MaxLines - 1) {
                // The last line allowed takes the rest of the text, cut to fit.
                QString rest = paragraphs[p].mid(line.textStart());
                for (int q = p + 1; q < paragraphs.size(); ++q)
                    rest += QLatin1Char(' ') + paragraphs[q];
                lines << fm.elidedText(rest, Qt::ElideRight, qMax(1, Width));
                layout.endLayout();
                return lines;
            }
            // Trimming drops the space at which the line was broken, and also any indentation at
            // its start.
            lines << paragraphs[p].mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        if (paragraphs[p].isEmpty())
            lines << QString();
    }
    return lines;
}

namespace {

// Where Text may break: each entry is the start of a word. Unicode's line
// breaks, and also after '-' or '_' and before the last '.', as file names
// join their words with those.
QList<int> wordStarts(const QString &Text)
{
    // Position 0 is always a start, so even an empty text has one word and gives one blank line.
    // For "my-file.txt" the starts are 0, 3 and 7.
    QList<int> starts{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, Text);
    const int dot = int(Text.lastIndexOf(QLatin1Char('.')));
    for (int i = 1; i < Text.size(); ++i) {
        finder.setPosition(i);
        const QChar before = Text[i - 1];
        // Before a space this is no break, so the space stays with the word it follows.
        const bool joiner = (before == QLatin1Char('-') || before == QLatin1Char('_')) && !Text[i].isSpace();
        const bool extension = i == dot && !before.isSpace();
        if (finder.isAtBoundary() || joiner || extension)
            starts << i;
    }
    return starts;
}

// Appends the lines of one paragraph; false once the last allowed line took
// the rest (Tail: the paragraphs after this one).
bool wrapParagraph(const QString &Text, const QString &Tail, const QFontMetrics &Fm, int Width, int MaxLines,
                   QStringList &Lines)
{
    const QList<int> starts = wordStarts(Text);
    // A word ends where the next one starts, the last one at the end of the text; its trailing
    // spaces are therefore part of it.
    const auto wordEnd = [&](qsizetype k) { return k + 1 < starts.size() ? starts[k + 1] : int(Text.size()); };
    qsizetype word = 0;
    while (word < starts.size()) {
        const int from = starts[word];
        // Only when more than one word is left, or paragraphs follow, must the last line take a
        // rest. A single final word goes the normal way below.
        if (MaxLines > 0 && Lines.size() == MaxLines - 1 && (wordEnd(word) < Text.size() || !Tail.isEmpty())) {
            const QString rest = (Text.mid(from) + Tail).trimmed();
            // Cut in the middle, so that the end of a file name, with its extension, stays
            // visible.
            Lines << (Fm.horizontalAdvance(rest) <= Width ? rest : Fm.elidedText(rest, Qt::ElideMiddle, Width));
            return false;
        }
        // As many whole words as fit; spaces at the line's end do not count.
        qsizetype next = word + 1;
        // The first word is taken without measuring, so each round moves on by at least one word
        // and the loop ends however small Width is.
        while (next < starts.size() && Fm.horizontalAdvance(Text.mid(from, wordEnd(next) - from).trimmed()) <= Width)
            ++next;
        const QString line = Text.mid(from, wordEnd(next - 1) - from).trimmed();
        // Only a word wider than a line comes here too wide.
        Lines << (Fm.horizontalAdvance(line) <= Width ? line : Fm.elidedText(line, Qt::ElideRight, Width));
        word = next;
    }
    return true;
}

} // namespace

QStringList WrapWords(const QString &Text, const QFont &Font, int Width, int MaxLines)
{
    QStringList lines;
    const QFontMetrics fm(Font);
    Width = qMax(1, Width);
    const QStringList paragraphs = Text.split(QLatin1Char('\n'));
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        // Reached for text such as "a" plus a line feed with MaxLines 1: the tail is empty, so the
        // first paragraph does not report the limit, and the blank one after it would exceed it.
        if (MaxLines > 0 && lines.size() >= MaxLines)
            break;
        const QString tail = paragraphs.mid(p + 1).join(QLatin1Char(' '));
        // The leading space parts the tail from the paragraph it is appended to. An empty tail
        // stays empty, because wrapParagraph takes that to mean nothing follows.
        if (!wrapParagraph(paragraphs[p], tail.isEmpty() ? tail : QLatin1Char(' ') + tail, fm, Width, MaxLines, lines))
            break;
    }
    return lines;
}

namespace {

Qt::TextElideMode elideOf(unsigned Flags)
{
    // The path flag wins when several ellipsis flags are set.
    if (Flags & dtPathEllipsis)
        return Qt::ElideMiddle;
    if (Flags & (dtWordEllipsis | dtEndEllipsis))
        return Qt::ElideRight;
    return Qt::ElideNone;
}

Qt::Alignment horizontalOf(unsigned Flags)
{
    return (Flags & dtRight) ? Qt::AlignRight : (Flags & dtCenter) ? Qt::AlignHCenter : Qt::AlignLeft;
}

QString shown(const QString &Text, unsigned Flags)
{
    // Line feeds survive only for wrapping, which splits at them; on a single line they are
    // replaced like other control characters.
    return DisplayText(Text, Flags & dtWrap);
}

} // namespace

void DrawTextGP(QPainter &Painter, const QString &Text, const QRect &Rect, unsigned Flags, const TgpFontRec &Font)
{
    const QFont font = Font.Font();
    const QFontMetrics fm(font);
    const QString text = shown(Text, Flags);
    Painter.save();
    Painter.setFont(font);
    Painter.setPen(foundation::ColorToQColor(Font.Color));
    Painter.setBrush(Qt::NoBrush);
    const int mnemonic = (Flags & dtPrefix) ? Qt::TextShowMnemonic : 0;
    if (Flags & dtWrap) {
        // Only whole lines count: a height of 50 with 16-pixel lines allows 3, and a height of 10
        // still allows 1. Without an ellipsis flag there is no limit, and the lines may run past
        // Rect.
        const int maxLines = elideOf(Flags) == Qt::ElideNone ? 0 : qMax(1, Rect.height() / qMax(1, fm.height()));
        const QStringList lines = WrapText(text, font, Rect.width(), maxLines);
        const int block = int(lines.size()) * fm.height();
        int y = Rect.top();
        // A block taller than Rect gets a negative offset here and overhangs equally at top and
        // bottom. In the other branch, QRect's bottom() is the last row inside, hence the added 1.
        if (Flags & dtCenterWrapped)
            y = Rect.top() + (Rect.height() - block) / 2;
        else if (Flags & dtBottom)
            y = Rect.bottom() + 1 - block;
        for (const QString &line : lines) {
            Painter.drawText(QRect(Rect.left(), y, Rect.width(), fm.height()),
                             int(horizontalOf(Flags) | Qt::AlignVCenter) | mnemonic, line);
            y += fm.height();
        }
    } else {
        // A single line is centred vertically by default, whereas wrapped text starts at the top.
        const Qt::Alignment v = (Flags & dtTop) ? Qt::AlignTop : (Flags & dtBottom) ? Qt::AlignBottom : Qt::AlignVCenter;
        const Qt::TextElideMode elide = elideOf(Flags);
        const QString line = elide == Qt::ElideNone ? text : fm.elidedText(text, elide, Rect.width());
        Painter.drawText(Rect, int(horizontalOf(Flags) | v) | Qt::TextSingleLine | mnemonic, line);
    }
    Painter.restore();
}

QSize MeasureTextGP(const QString &Text, const TgpFontRec &Font, unsigned Flags, int Width)
{
    const QFont font = Font.Font();
    const QFontMetrics fm(font);
    const QString text = shown(Text, Flags);
    if (Flags & dtWrap) {
        // Without a positive Width the lines get a huge one, so in practice only line feeds break
        // them. No line limit is passed: the result is the height of the full text, even where
        // DrawTextGP would cut it.
        const QStringList lines = WrapText(text, font, Width > 0 ? Width : 0x3FFFFFFF, 0);
        int w = 0;
        for (const QString &line : lines)
            w = qMax(w, fm.horizontalAdvance(line));
        return QSize(w, int(lines.size()) * fm.height());
    }
    return QSize(fm.horizontalAdvance(text), fm.height());
}

void CreateAntialiasedGraphics(QPainter &Painter)
{
    // The hints stay set on the painter until they are changed or an earlier saved state is
    // restored.
    Painter.setRenderHint(QPainter::Antialiasing, true);
    Painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    Painter.setRenderHint(QPainter::TextAntialiasing, true);
}

} // namespace widgets
