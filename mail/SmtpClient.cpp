/*
 * Turns a mail message and the client's public settings into one blocking libcurl transfer. Send
 * checks the port and server name, fills a curl handle with options, recipient, header lines and
 * MIME parts, then runs it. Meanwhile libcurl calls two callbacks: one notes the running command
 * and the server's latest reply, the other reads the cancel flag. When the transfer fails, those
 * notes shape the error text. Clients share the CA file name, which a mutex guards.
 */
#include "mail/SmtpClient.h"

#include "foundation/FileUtils.h"
#include "foundation/Languages.h"
#include "foundation/SecretStore.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QUrl>

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace mail {

namespace {

QMutex caLock;
QString caFile;

void globalInit()
{
    // Sends may start in several threads at once; the flag lets one of them set libcurl up while
    // the others wait, before any of them makes a handle.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TCurlDeleter {
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
    void operator()(curl_mime *m) const { curl_mime_free(m); }
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
template <class T>
using TCurlPtr = std::unique_ptr<T, TCurlDeleter>;

curl_slist *append(curl_slist *list, const QByteArray &line)
{
    curl_slist *l = curl_slist_append(list, line.constData());
    if (!l)
        throw EMailError(QStringLiteral("out of memory"));
    return l;
}

// The server as it may stand in a URL: a host name (made ASCII), an IPv4
// or an IPv6 address; anything that could change the URL's meaning is
// refused.
QByteArray urlHost(const QString &server)
{
    QString s = server.trimmed();
    if (s.startsWith(u'[') && s.endsWith(u']'))
        s = s.mid(1, s.size() - 2);
    // Brackets were stripped above so that both spellings end up with one pair. A port typed into
    // the server name lands here too: "mail:25" has a colon and fails on its 'm'.
    if (s.contains(u':')) { // an IPv6 address
        bool ok = s.size() <= 45;
        for (QChar c : s)
            ok = ok && (c.isDigit() || (c.toLower() >= u'a' && c.toLower() <= u'f') || c == u':' || c == u'.');
        if (!ok)
            throw EMailError(foundation::Translate("\"%1\" is not a valid SMTP server name.").arg(server));
        return '[' + s.toLatin1() + ']';
    }
    // toAce answers empty for a name it cannot convert, which is refused like an empty server. The
    // character check keeps out '/', '@', '?' and '#', which would end the host part of the URL or
    // shift it.
    const QByteArray ace = QUrl::toAce(s);
    bool ok = !ace.isEmpty() && ace.size() <= 253;
    for (char c : ace)
        ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.');
    if (!ok)
        throw EMailError(foundation::Translate("\"%1\" is not a valid SMTP server name.").arg(server));
    return ace;
}

// The server's reply to the command that is running, and that command's
// verb. The client's lines are looked at only for their verb (a login line
// is never kept), and what follows QUIT is not kept: a refusal stays the
// reply shown, not the closing "221".
struct TReplyTrace {
    QByteArray Command;
    QByteArray Reply;
    bool Continued = false; // the last line was "250-...": the reply goes on
    bool Quitting = false;
};

// libcurl passes each piece of the conversation here. A known verb starts a fresh trace, so an old
// reply is not blamed on a new command; a line without one, such as the continuation of a login,
// changes nothing.
int serverReply(CURL *, curl_infotype type, char *data, size_t size, void *clientp)
{
    auto &trace = *static_cast<TReplyTrace *>(clientp);
    if (trace.Quitting)
        return 0;
    const QByteArray line = QByteArray(data, qsizetype(size)).trimmed();
    if (type == CURLINFO_HEADER_OUT) {
        static const QByteArrayList verbs{"EHLO", "HELO", "STARTTLS", "AUTH", "MAIL", "RCPT", "DATA", "RSET"};
        const qsizetype blank = line.indexOf(' ');
        const QByteArray verb = (blank < 0 ? line : line.left(blank)).toUpper();
        if (verb == "QUIT")
            trace.Quitting = true;
        else if (verbs.contains(verb))
            trace = {verb, {}, false, false};
        return 0;
    }
    if (type != CURLINFO_HEADER_IN || line.isEmpty())
        return 0;
    // A multi-line reply is joined, any other replaces the one before: "550-No such" then "550
    // user" gives "550-No such 550 user". The server's verdict on the message text thus replaces
    // the 354 while Command is still DATA. The cut keeps the front, where the code stands.
    trace.Reply = (trace.Continued ? trace.Reply + ' ' + line : line).left(512);
    trace.Continued = line.size() >= 4 && line[3] == '-';
    return 0;
}

// A non-zero answer makes libcurl stop the transfer with CURLE_ABORTED_BY_CALLBACK, which Send
// turns into ECancelled. With a null flag the transfer cannot be cancelled.
int progress(void *clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto *cancel = static_cast<const std::atomic<bool> *>(clientp);
    return cancel && cancel->load() ? 1 : 0;
}

QByteArray mimeType(const QString &file)
{
    return foundation::GetFileExtNoDot(file) == QLatin1String("zip") ? "application/zip" : "application/octet-stream";
}

} // namespace

TSmtpClient::~TSmtpClient()
{
    foundation::TSecretStore::Wipe(Password);
}

TSmtpClient::TTlsMode TSmtpClient::Resolve(TTlsMode mode, int port)
{
    if (mode == ctAutomatic)
        return port == 465 ? ctImplicit : ctExplicit;
    return mode;
}

void TSmtpClient::SetCAFile(const QString &file)
{
    // Send may read the name in another thread, so both sides take the lock. Send works on a copy:
    // a change reaches the next sending, not one already past that point.
    QMutexLocker lock(&caLock);
    caFile = file;
}

QString TSmtpClient::CAFile()
{
    QMutexLocker lock(&caLock);
    return caFile;
}

void TSmtpClient::Send(const TMailMessage &message)
{
    globalInit();
    const QList<QByteArray> headerLines = message.Headers();
    const QByteArray sender = '<' + ParseMailAddress(message.FromAddress).Address.toUtf8() + '>';
    const QByteArray recipient = '<' + message.Recipient().toUtf8() + '>';
    if (Port <= 0 || Port > 65535)
        throw EMailError(foundation::Translate("%1 is not a valid port.").arg(Port));
    const TTlsMode mode = Resolve(TlsMode, Port);
    const QByteArray url = (mode == ctImplicit ? "smtps://" : "smtp://") + urlHost(Server) + ':'
                         + QByteArray::number(Port);

    TCurlPtr<CURL> curl(curl_easy_init());
    if (!curl)
        throw EMailError(QStringLiteral("out of memory"));
    CURL *c = curl.get();
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Verbose only feeds serverReply, which keeps the server's reply for
    // the error text; nothing is printed.
    TReplyTrace trace;
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &serverReply);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &trace);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    // A password never travels in the clear: with a login, a server that
    // offers no STARTTLS (or whose offer was stripped on the way) is refused.
    const bool login = !UserName.isEmpty();
    curl_easy_setopt(c, CURLOPT_USE_SSL, long(mode == ctNone && !login ? CURLUSESSL_TRY : CURLUSESSL_ALL));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    const QByteArray ca = QFile::encodeName(CAFile());
    if (!ca.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(ConnectTimeoutSeconds));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(StallSeconds));
    // The progress function is called only while NOPROGRESS is 0; without this line Cancel would
    // have no effect.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, Cancel);

    QByteArray user = UserName.toUtf8();
    QByteArray password = Password.toUtf8();
    // Wipes the UTF-8 copy of the password on every way out of Send, thrown errors included.
    // Declared after password, it is destroyed first, while the bytes it refers to still exist.
    struct TWipe {
        QByteArray &bytes;
        ~TWipe() { foundation::TSecretStore::Wipe(bytes); }
    } wipe{password};
    if (!user.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
    }
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, sender.constData());
    // libcurl keeps just the pointer to this list, as it does for the headers and the MIME tree,
    // so they have to live until curl_easy_perform returns.
    TCurlPtr<curl_slist> rcpt(append(nullptr, recipient));
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());

    TCurlPtr<curl_slist> headers;
    for (const QByteArray &h : headerLines) {
        curl_slist *head = append(headers.get(), h); // the same head once there is one
        // release must come before reset: from the second line on, head is the list that headers
        // already owns, and reset alone would free it and keep a dangling pointer. Until append
        // has succeeded headers stays the owner, so a throw frees the list.
        headers.release();
        headers.reset(head);
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    TCurlPtr<curl_mime> mime(curl_mime_init(c));
    const QByteArray body = message.BodyBytes();
    curl_mimepart *text = curl_mime_addpart(mime.get());
    curl_mime_data(text, body.constData(), size_t(body.size()));
    curl_mime_type(text, "text/plain; charset=UTF-8");
    curl_mime_encoder(text, "quoted-printable");
    for (const QString &file : message.Attachments) {
        curl_mimepart *part = curl_mime_addpart(mime.get());
        // A file that cannot be read is reported here, before anything is sent. Its contents are
        // read during the transfer, so the file has to stay in place until then.
        if (curl_mime_filedata(part, QFile::encodeName(file).constData()) != CURLE_OK)
            throw EMailError(foundation::Translate("Cannot attach \"%1\".").arg(file));
        curl_mime_filename(part, foundation::ExtractNamePart(file).toUtf8().constData());
        curl_mime_type(part, mimeType(file).constData());
        curl_mime_encoder(part, "base64");
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());

    const CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_ABORTED_BY_CALLBACK && Cancel && Cancel->load())
        throw ECancelled();
    if (rc == CURLE_USE_SSL_FAILED && mode == ctNone)
        throw EMailError(foundation::Translate("The server %1 offers no encrypted connection, and the password is "
                                               "never sent unencrypted. Turn on \"Use SSL\" on the Settings "
                                               "page, with the server's SSL port (usually 465).")
                             .arg(Server));
    if (rc != CURLE_OK) {
        const QByteArray &reply = trace.Reply;
        // Codes starting with 4 (temporary) or 5 (permanent) are refusals. A connection lost after
        // "250 OK" is not one, and its text comes from libcurl alone. With "550 unknown user" to
        // RCPT, the recipient is named instead.
        const bool refused = reply.size() >= 3 && (reply[0] == '4' || reply[0] == '5');
        QString reason;
        if (refused && trace.Command == "RCPT") {
            reason = foundation::Translate("the server refused the recipient %1: %2")
                         .arg(message.Recipient(), QString::fromUtf8(reply));
        } else {
            reason = QString::fromUtf8(curl_easy_strerror(rc));
            const QString detail = QString::fromUtf8(errorText).trimmed();
            if (!detail.isEmpty() && detail != reason)
                reason += QStringLiteral(" (") + detail + u')';
            // A refusal (at the end of DATA, of the login) in the server's
            // own words: its code and text.
            if (refused)
                reason += QStringLiteral("; ") + foundation::Translate("the server answered: %1")
                                                     .arg(QString::fromUtf8(reply));
        }
        throw EMailError(foundation::Translate("Sending the e-mail to %1 failed: %2")
                             .arg(QString::fromUtf8(url), reason));
    }
}

} // namespace mail
