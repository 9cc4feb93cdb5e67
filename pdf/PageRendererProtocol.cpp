/*
 * Writes a message as one text line and parses such a line back. Number and Real then read single
 * fields with a range check, leaving Value untouched on failure.
 */
#include "pdf/PageRendererProtocol.h"

#include <cmath>

namespace pdf {

QByteArray TRendererMessage::Encode() const
{
    QByteArray line = QByteArray::number(Id) + ' ' + Verb;
    // Percent-encoding keeps blanks and LF out of the values, so Parse can split at blanks; keys
    // are written as they are.
    for (auto it = Fields.cbegin(); it != Fields.cend(); ++it)
        line += ' ' + it.key() + '=' + it.value().toPercentEncoding();
    return line + '\n';
}

bool TRendererMessage::Parse(const QByteArray &Line, TRendererMessage &Message)
{
    const QList<QByteArray> words = Line.trimmed().split(' ');
    if (words.size() < 2 || words.at(1).isEmpty())
        return false;
    bool ok = false;
    Message.Id = words.at(0).toULongLong(&ok);
    if (!ok)
        return false;
    Message.Verb = words.at(1);
    Message.Fields.clear();
    for (qsizetype i = 2; i < words.size(); ++i) {
        const QByteArray &w = words.at(i);
        const qsizetype eq = w.indexOf('=');
        // Refuses an empty key, and also the empty word that two blanks in a row produce.
        if (eq <= 0)
            return false;
        Message.Fields.insert(w.left(eq), QByteArray::fromPercentEncoding(w.mid(eq + 1)));
    }
    return true;
}

bool TRendererMessage::Number(const char *Key, qint64 Min, qint64 Max, qint64 &Value) const
{
    // A missing key gives empty bytes, which do not convert, so it fails like a malformed number.
    bool ok = false;
    const qint64 v = Field(Key).toLongLong(&ok);
    if (!ok || v < Min || v > Max)
        return false;
    Value = v;
    return true;
}

bool TRendererMessage::Real(const char *Key, double Min, double Max, double &Value) const
{
    bool ok = false;
    const double v = Field(Key).toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < Min || v > Max)
        return false;
    Value = v;
    return true;
}

} // namespace pdf
