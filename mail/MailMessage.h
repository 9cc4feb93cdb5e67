#pragma once
// A mail message as the user composes it: sender, one recipient, subject,
// text and attachment files, and its header lines as they go on the wire.
//
// Texts from the user never reach a header raw: a line break or another
// control character in a name, an address, the subject or the bare name of
// an attachment is refused (it
// could add header lines or SMTP commands), and names and subjects outside
// printable ASCII are written as RFC 2047 encoded words.
//
// Plain value type; any thread.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace mail {

// A message that cannot be sent as given, or a failed sending; the text is
// for the user.
class EMailError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
    explicit EMailError(const QString &text) : std::runtime_error(text.toStdString()) {}
};

struct TMailAddress {
    QString Name;    // display name; may be empty
    QString Address; // local@domain
};

// "Name <local@domain>", "<local@domain>" or "local@domain" (the name may be
// quoted). Throws EMailError for anything else: no address, more than one,
// control characters, or characters an address cannot hold.
TMailAddress ParseMailAddress(const QString &text);

// The text as it may stand in a header: itself when it is printable ASCII,
// else UTF-8 encoded words of at most 75 characters, folded onto
// continuation lines. Throws EMailError for control characters.
QByteArray EncodeHeaderText(const QString &text);
// A display name for From and To: a quoted string, or encoded words.
QByteArray EncodeDisplayName(const QString &name);
// "Mon, 15 Dec 2025 10:20:30 +0200".
QByteArray MailDate(const QDateTime &moment);

class TMailMessage
{
public:
    QString FromName;
    QString FromAddress;
    QString To; // one full address, as typed
    QString Subject;
    QString Body;
    QStringList Attachments; // files, attached under their bare names

    // Checks every text that goes into a header or the envelope; throws
    // EMailError naming the field that is wrong.
    void Validate() const;
    // The bare address of To (after Validate).
    QString Recipient() const;
    // From, To, Subject, Date and Message-ID lines, without line ends (an
    // encoded subject may hold folded continuation lines).
    QList<QByteArray> Headers(const QDateTime &date = QDateTime::currentDateTime()) const;
    // The text as UTF-8 with CR LF line ends.
    QByteArray BodyBytes() const;
};

} // namespace mail
