/*
 * Turns the typed fields of a message into header lines and body bytes, and refuses what a header
 * cannot hold. Typed addresses are split by ParseMailAddress, which Validate, Recipient and
 * Headers each run afresh, because nothing parsed is kept in the message. Headers calls Validate
 * first, so a bad field is reported under its own name before a line is built. Subjects then go
 * through EncodeHeaderText and names through EncodeDisplayName, which falls back on the former for
 * text that is not plain. Failures leave as EMailError.
 */
#include "mail/MailMessage.h"

#include "foundation/FileUtils.h"
#include "foundation/Languages.h"

#include <QLocale>
#include <QUrl>
#include <QUuid>

namespace mail {

namespace {

constexpr qsizetype kMaxPlainHeader = 900; // well under the line limit of 998
constexpr qsizetype kWordBytes = 45;       // 60 Base64 characters: 72 with the frame

// Tabs count as control characters here, and so do invisible format characters such as the
// zero-width joiner, so an emoji joined with one is refused.
bool hasControl(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Format
            || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return true;
    return false;
}

bool isPlainAscii(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    // A plain text that looks like an encoded word would be decoded as one.
    return !text.contains(QLatin1String("=?"));
}

// Letters outside ASCII pass; an empty part, white space and the listed punctuation do not.
bool isAddressPart(const QString &part)
{
    if (part.isEmpty())
        return false;
    for (QChar c : part)
        if (c.isSpace() || QStringLiteral("<>()[],;:\"\\@").contains(c))
            return false;
    return true;
}

bool isAddress(const QString &address)
{
    // A result of 0 means an empty local part and -1 no "@" at all; both are refused. A domain
    // needs no dot, so "ann@localhost" passes.
    const qsizetype at = address.indexOf(u'@');
    if (at <= 0 || address.indexOf(u'@', at + 1) >= 0)
        return false;
    const QString local = address.left(at);
    const QString domain = address.mid(at + 1);
    return isAddressPart(local) && isAddressPart(domain) && !domain.startsWith(u'.') && !domain.endsWith(u'.')
        && !domain.contains(QLatin1String("..")) && !local.startsWith(u'.') && !local.endsWith(u'.');
}

// Quotes balanced (a backslash escapes the next character inside them),
// and no "@", "," or ";" outside them.
bool isOneDisplayName(const QString &name)
{
    bool quoted = false;
    // Lee, Ann fails at the comma, while "Lee, Ann" in quotes passes. A backslash as the last
    // character inside quotes leaves the quote open, so the name is refused.
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (quoted && c == u'\\')
            ++i;
        else if (c == u'"')
            quoted = !quoted;
        else if (!quoted && (c == u'@' || c == u',' || c == u';'))
            return false;
    }
    return !quoted;
}

// The whole name is one quoted string: "Lee, Ann".
bool isOneQuotedString(const QString &name)
{
    if (name.size() < 2 || !name.startsWith(u'"'))
        return false;
    // The first unescaped quote must also be the last character: "Ann" "Lee" is two strings and
    // keeps its quotes.
    for (qsizetype i = 1; i < name.size(); ++i) {
        if (name[i] == u'\\')
            ++i;
        else if (name[i] == u'"')
            return i == name.size() - 1;
    }
    return false;
}

EMailError notAnAddress(const QString &text)
{
    return EMailError(foundation::Translate("\"%1\" is not one e-mail address.").arg(text));
}

QByteArray addressHeader(const TMailAddress &a)
{
    if (a.Name.isEmpty())
        return a.Address.toUtf8();
    return EncodeDisplayName(a.Name) + " <" + a.Address.toUtf8() + '>';
}

} // namespace

TMailAddress ParseMailAddress(const QString &text)
{
    // Checked before trimming, since trimmed() would silently drop a line break at either end.
    if (hasControl(text))
        throw EMailError(foundation::Translate("An e-mail address cannot hold line breaks or control characters."));
    const QString t = text.trimmed();
    TMailAddress result;
    const qsizetype open = t.indexOf(u'<');
    if (open >= 0) {
        if (!t.endsWith(u'>') || t.indexOf(u'<', open + 1) >= 0 || t.indexOf(u'>') != t.size() - 1)
            throw notAnAddress(text);
        result.Address = t.mid(open + 1, t.size() - open - 2).trimmed();
        QString name = t.left(open).trimmed();
        // What a mail reader would take for a further address is refused, so
        // no recipient is dropped without a word.
        if (!isOneDisplayName(name))
            throw notAnAddress(text);
        if (isOneQuotedString(name)) {
            name = name.mid(1, name.size() - 2);
            name.replace(QLatin1String("\\\""), QLatin1String("\"")).replace(QLatin1String("\\\\"), QLatin1String("\\"));
        }
        result.Name = name;
    } else {
        result.Address = t;
    }
    // Both forms end here, so "<>" and an empty text are refused as well.
    if (!isAddress(result.Address))
        throw notAnAddress(text);
    return result;
}

QByteArray EncodeHeaderText(const QString &text)
{
    if (hasControl(text))
        throw EMailError(foundation::Translate("A header text cannot hold line breaks or control characters."));
    if (isPlainAscii(text) && text.size() <= kMaxPlainHeader)
        return text.toLatin1();
    // Encoded words over whole characters: a word never splits a UTF-8
    // sequence or a surrogate pair.
    QByteArray out;
    QByteArray chunk;
    const auto flush = [&] {
        if (chunk.isEmpty())
            return;
        // Mail readers drop the white space between adjacent encoded words, so the fold adds no
        // space to the text.
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QByteArray ch = text.mid(i, n).toUtf8();
        // Flushing before the character is added keeps a word within 45 bytes: fifteen 3-byte
        // characters fill one, and the sixteenth starts the next.
        if (chunk.size() + ch.size() > kWordBytes)
            flush();
        chunk += ch;
        i += n;
    }
    flush();
    return out;
}

QByteArray EncodeDisplayName(const QString &name)
{
    if (isPlainAscii(name) && name.size() <= kMaxPlainHeader) {
        QByteArray quoted = name.toLatin1();
        // Backslashes are doubled first; the other way round, those put before quotes would be
        // doubled too.
        quoted.replace('\\', "\\\\").replace('"', "\\\"");
        return '"' + quoted + '"';
    }
    // Encoded words are not decoded inside a quoted string, so they go out without quotes.
    return EncodeHeaderText(name);
}

QByteArray MailDate(const QDateTime &moment)
{
    const int offset = moment.offsetFromUtc() / 60;
    // The sign is split off so that hours and minutes both come from a positive number: -12600
    // seconds is -210 minutes, a is 210, and the result is "-0330".
    const int a = offset < 0 ? -offset : offset;
    // The C locale keeps day and month names English whatever the user's language.
    return QLocale::c().toString(moment, QStringLiteral("ddd, d MMM yyyy hh:mm:ss ")).toLatin1()
        + (offset < 0 ? '-' : '+') + QByteArray::number(a / 60).rightJustified(2, '0')
        + QByteArray::number(a % 60).rightJustified(2, '0');
}

void TMailMessage::Validate() const
{
    try {
        // Only the exception matters here; the parsed address is thrown away.
        ParseMailAddress(FromAddress);
    } catch (const EMailError &e) {
        throw EMailError(foundation::Translate("The account's e-mail address is not valid: %1")
                             .arg(QString::fromStdString(e.what())));
    }
    try {
        ParseMailAddress(To);
    } catch (const EMailError &e) {
        throw EMailError(
            foundation::Translate("The recipient is not valid: %1").arg(QString::fromStdString(e.what())));
    }
    if (hasControl(FromName))
        throw EMailError(foundation::Translate("The full name cannot hold line breaks or control characters."));
    if (hasControl(Subject))
        throw EMailError(foundation::Translate("The subject cannot hold line breaks or control characters."));
    // The name goes into the attachment's Content-Disposition as it is.
    for (const QString &file : Attachments)
        if (hasControl(foundation::ExtractNamePart(file)))
            throw EMailError(foundation::Translate("The attachment name \"%1\" cannot hold line breaks or control "
                                                   "characters.")
                                 .arg(foundation::ExtractNamePart(file).simplified()));
}

QString TMailMessage::Recipient() const
{
    return ParseMailAddress(To).Address;
}

QList<QByteArray> TMailMessage::Headers(const QDateTime &date) const
{
    Validate();
    // A name typed within FromAddress is ignored in favour of FromName; one of blanks only becomes
    // empty, leaving the bare address.
    const TMailAddress from{FromName.trimmed(), ParseMailAddress(FromAddress).Address};
    const TMailAddress to = ParseMailAddress(To);
    // An international domain is put into its ASCII form for the Message-ID; toAce gives an empty
    // result for a domain it cannot convert.
    QByteArray domain = QUrl::toAce(from.Address.section(u'@', 1));
    if (domain.isEmpty())
        domain = "localhost";
    QList<QByteArray> headers;
    headers << "From: " + addressHeader(from);
    headers << "To: " + addressHeader(to);
    headers << "Subject: " + EncodeHeaderText(Subject);
    headers << "Date: " + MailDate(date);
    // The identifier is new on each call, so two calls for one message give different Message-IDs.
    headers << "Message-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + '@'
                   + domain + '>';
    return headers;
}

QByteArray TMailMessage::BodyBytes() const
{
    QString text = Body;
    // All line ends become a single LF first; otherwise an existing CR LF would come out as CR CR
    // LF.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
    return text.toUtf8().replace("\n", "\r\n");
}

} // namespace mail
