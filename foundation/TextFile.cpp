/*
 * Loads a text file into a list of lines, guessing its encoding from zero bytes, an XML
 * declaration or a byte order mark, and offers two checks on plain text. LoadFromFileEx decodes
 * the bytes, records its choice in FEncoding and hands the text to SetTextStr, which splits it
 * according to LineBreak and IgnoreNull. Those two settings, and HTML for the XML check, must
 * therefore be set before loading. If decoding fails, a smaller file is read again whole with
 * invalid sequences replaced.
 */
#include "foundation/TextFile.h"

#include <QFile>
#include <QStringDecoder>
#include <stdexcept>

namespace foundation {

namespace {

// In bytes, 512 KiB. A file of this size or more that fails to decode is not read again.
constexpr int64_t kReloadWholeLimit = 524288;

// Decodes with the given encoding; sets Failed when the bytes were not valid.
QString decode(const QByteArray &Bytes, TxStringList::Encoding Enc, bool &Failed)
{
    Failed = false;
    switch (Enc) {
    case TxStringList::Encoding::Ansi:
        // Latin-1 gives each byte the character of the same number, so this branch cannot fail.
        return QString::fromLatin1(Bytes);
    case TxStringList::Encoding::Utf8: {
        // ConvertInitialBom keeps a byte order mark in the result as U+FEFF instead of skipping
        // it; dropLeadingBom is there to remove it.
        QStringDecoder d(QStringConverter::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        QString s = d(Bytes);
        Failed = d.hasError();
        return s;
    }
    case TxStringList::Encoding::Utf16LE:
    case TxStringList::Encoding::Utf16BE: {
        // An odd trailing byte is cut by the byte limit, not an error.
        QByteArray even = Bytes.left(Bytes.size() & ~qsizetype(1));
        QStringDecoder d(Enc == TxStringList::Encoding::Utf16LE ? QStringConverter::Utf16LE
                                                                : QStringConverter::Utf16BE,
                         QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        QString s = d(even);
        Failed = d.hasError();
        return s;
    }
    }
    return {};
}

void dropLeadingBom(QString &S)
{
    if (!S.isEmpty() && S.at(0) == QChar(0xFEFF))
        S.remove(0, 1);
}

// The value after "encoding=" in an XML declaration line, or empty.
QString xmlEncoding(const QString &Line)
{
    const int p = Line.indexOf(QLatin1String("encoding="), 0, Qt::CaseInsensitive);
    if (p < 0)
        return {};
    // 9 is the length of "encoding=". From encoding="UTF-8" the opening quote is skipped and the
    // scan stops at the closing one, giving UTF-8; an unquoted value ends at a space or ">".
    int i = p + 9;
    if (i < Line.size() && (Line[i] == u'"' || Line[i] == u'\''))
        ++i;
    int e = i;
    while (e < Line.size() && Line[e] != u' ' && Line[e] != u'"' && Line[e] != u'\'' && Line[e] != u'>')
        ++e;
    return Line.mid(i, e - i);
}

} // namespace

QString AnsiToString(const QByteArray &Bytes)
{
    return QString::fromLatin1(Bytes);
}

// Replaces the whole list. With the "\r\n" line break it accepts "\r\n", a lone "\r" and a lone
// "\n" alike; any other line break is matched exactly.
void TxStringList::SetTextStr(const QString &Text)
{
    clear();
    const QChar *p = Text.constData();
    const QChar *end = p + Text.size();
    if (!IgnoreNull) {
        // The ordinary setter: the text ends at its first NUL.
        const int nul = Text.indexOf(QChar(0));
        if (nul >= 0)
            end = p + nul;
    }
    if (LineBreak == QLatin1String("\r\n")) {
        while (p < end) {
            const QChar *start = p;
            while (p < end && *p != u'\r' && *p != u'\n' && *p != QChar(0))
                ++p;
            append(QString(start, p - start));
            // Taking "\r" and then an optional "\n" makes a pair count as one break.
            // "a\r\n\r\nb\n" gives "a", "" and "b", with no empty line after the final break.
            if (p < end && *p == u'\r')
                ++p;
            if (p < end && *p == u'\n')
                ++p;
            // With IgnoreNull a NUL ends a line instead of the text, and must be stepped over here
            // or the loop would stop advancing. Without it, end already lies before the first NUL.
            if (IgnoreNull && p < end && *p == QChar(0))
                ++p;
        }
        return;
    }
    // Another line-break text: lines end at it, the text at the first NUL.
    QString t(p, end - p);
    const int nul = t.indexOf(QChar(0));
    if (nul >= 0)
        t.truncate(nul);
    if (t.isEmpty())
        return;
    // An empty line break has to be kept from split(), which would cut between all characters; the
    // text becomes a single line instead.
    QStringList parts = LineBreak.isEmpty() ? QStringList{t} : t.split(LineBreak);
    // A final break ends the last line and does not begin another. As Text() writes a break after
    // each line, this lets its output be split back into the same lines.
    if (t.endsWith(LineBreak) && !LineBreak.isEmpty())
        parts.removeLast();
    append(parts);
}

QString TxStringList::Text() const
{
    QString out;
    for (const QString &l : *this) {
        out += l;
        out += LineBreak;
    }
    return out;
}

// Tries the encodings in a fixed order: many zero bytes, then, if HTML is set, an XML declaration
// naming UTF-8, then a byte order mark, and at last Latin-1. A MaxSize below 1 means no limit.
// Throws when the file cannot be opened.
void TxStringList::LoadFromFileEx(const QString &FileName, int64_t MaxSize)
{
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Cannot open file \"%1\". %2")
                                     .arg(FileName, f.errorString())
                                     .toStdString());
    const int64_t fileSize = f.size();
    int64_t limit = fileSize;
    if (MaxSize >= 1 && MaxSize < limit)
        limit = MaxSize;

    QByteArray head = f.read(3);
    const bool utf8Bom = head.size() == 3 && static_cast<unsigned char>(head[0]) == 0xEF
        && static_cast<unsigned char>(head[1]) == 0xBB && static_cast<unsigned char>(head[2]) == 0xBF;

    QString text;
    bool failed = false;
    if (limit < 4) {
        // Pads a shorter file with NULs to three bytes; without IgnoreNull, SetTextStr ends the
        // text at the first of them, so "ab" still loads as "ab".
        head.resize(3, '\0');
        if (utf8Bom) {
            text = decode(head, Encoding::Utf8, failed);
            FEncoding = Encoding::Utf8;
        } else {
            text = decode(head, Encoding::Ansi, failed);
            FEncoding = Encoding::Ansi;
        }
    } else {
        f.seek(0);
        const QByteArray buf = f.read(limit);
        bool decided = false;
        // Many zero bytes in the first 256: UTF-16 little-endian text.
        int zeros = 0;
        // Western text in UTF-16LE has its zero bytes at odd offsets, 128 of them between 1 and
        // 255. The threshold of 112 leaves room for other characters, but needs about 224 bytes of
        // such text; shorter files depend on their byte order mark.
        for (qsizetype i = 1; i < 256 && i < buf.size(); ++i)
            if (buf[i] == '\0')
                ++zeros;
        if (zeros >= 112) {
            text = decode(buf, Encoding::Utf16LE, failed);
            FEncoding = Encoding::Utf16LE;
            decided = true;
        }
        if (!decided && HTML) {
            TxStringList probe;
            // Latin-1 is enough here, since the declaration is looked for in ASCII and no byte can
            // fail to decode. The probe is a separate list, so this one stays untouched.
            probe.SetTextStr(AnsiToString(buf.left(255)));
            for (const QString &line : std::as_const(probe)) {
                const QString first = line.trimmed().section(u' ', 0, 0);
                if (first.compare(QLatin1String("<?xml"), Qt::CaseInsensitive) == 0
                    && line.contains(QLatin1String("encoding"))) {
                    // Only UTF-8 settles the matter. Another declared encoding ends the search and
                    // leaves the choice to the byte order mark below.
                    if (xmlEncoding(line).compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0) {
                        text = decode(buf, Encoding::Utf8, failed);
                        FEncoding = Encoding::Utf8;
                        decided = true;
                    }
                    break;
                }
            }
        }
        if (!decided) {
            if (utf8Bom) {
                text = decode(buf, Encoding::Utf8, failed);
                FEncoding = Encoding::Utf8;
            } else {
                // 0 for a missing byte matches neither mark.
                const auto b0 = buf.size() > 0 ? static_cast<unsigned char>(buf[0]) : 0;
                const auto b1 = buf.size() > 1 ? static_cast<unsigned char>(buf[1]) : 0;
                Encoding enc = Encoding::Ansi;
                if (b0 == 0xFF && b1 == 0xFE)
                    enc = Encoding::Utf16LE;
                else if (b0 == 0xFE && b1 == 0xFF)
                    enc = Encoding::Utf16BE;
                QByteArray bytes = buf;
                // The limit may cut a character: leave the last four bytes out.
                if (limit < fileSize)
                    bytes.chop(4);
                text = decode(bytes, enc, failed);
                FEncoding = enc;
                if (text.isEmpty()) {
                    text = decode(bytes, Encoding::Ansi, failed);
                    FEncoding = Encoding::Ansi;
                }
            }
            dropLeadingBom(text);
        }
    }

    if (failed) {
        // The old lines go before the size test, so a large file that fails to decode leaves the
        // list empty rather than holding its former content.
        clear();
        if (fileSize >= kReloadWholeLimit)
            return;
        // The ordinary loader: the whole file, invalid sequences replaced.
        f.seek(0);
        // Reads everything: MaxSize no longer applies here, as the size test above already bounds
        // the work.
        QByteArray all = f.readAll();
        QString s;
        if (FEncoding == Encoding::Ansi) {
            s = QString::fromLatin1(all);
        } else {
            const auto conv = FEncoding == Encoding::Utf8 ? QStringConverter::Utf8
                : FEncoding == Encoding::Utf16LE          ? QStringConverter::Utf16LE
                                                          : QStringConverter::Utf16BE;
            QStringDecoder d(conv);
            s = d(all);
        }
        dropLeadingBom(s);
        SetTextStr(s);
        return;
    }
    SetTextStr(text);
}

// Looks for an unbroken run of at least 72 underscores, 47 hyphens, 63 equals signs or 47
// asterisks. The run may be longer and may stand anywhere in a line.
bool HasRulerLine(const QString &Text)
{
    return Text.contains(QString(72, u'_')) || Text.contains(QString(47, u'-'))
        || Text.contains(QString(63, u'=')) || Text.contains(QString(47, u'*'));
}

bool IsPlainTextFile(const QString &FileName)
{
    QByteArray bytes;
    QFile f(FileName);
    // Only the first 20480 bytes are judged. A file that cannot be opened leaves them empty and so
    // gets false, as no ruler is found.
    if (f.open(QIODevice::ReadOnly))
        bytes = f.read(20480);
    const QString text = AnsiToString(bytes);
    int count = 0;
    for (qsizetype i = 1; i < text.size(); ++i) {
        const ushort c = text.at(i).unicode();
        const bool counted = c <= 26 && c != 9 && c != 10 && c != 12 && c != 13 && c != 15 && c != 26
            && text.at(i - 1).unicode() == 27;
        if (counted)
            ++count;
        else if (count > 16)
            return false;
    }
    // A ruler is required for true, so ordinary prose without one gets false as well.
    return HasRulerLine(text);
}

} // namespace foundation
