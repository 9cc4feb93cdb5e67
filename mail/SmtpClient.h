#pragma once
// Sends one message over SMTP (libcurl): connect, log in, send, disconnect
// (also when sending fails). The message goes as MIME: the text as UTF-8
// quoted-printable, each attachment Base64 under its bare file name.
//
// Server certificates are always verified (the system's CA store, or the
// file SetCAFile names). The login and the password never appear in a log:
// libcurl's verbose output goes to no log, only the server's replies are
// kept, and a refusal's error gives the server's reply to the refused
// command (code and text); a refused recipient is named.
//
// A client belongs to one thread at a time; Send blocks, so call it off the
// main thread.
#include "mail/MailMessage.h"

#include <QString>

#include <atomic>

namespace mail {

class TSmtpClient
{
public:
    enum TTlsMode {
        // No TLS asked for: STARTTLS is still used when the server offers it,
        // and required for a login, since a password never goes unencrypted.
        ctNone,
        // TLS from the first byte on port 465, STARTTLS required on any other.
        ctAutomatic,
        ctImplicit, // TLS from the first byte
        ctExplicit, // STARTTLS required
    };
    // The mode Send uses for a port: ctAutomatic becomes ctImplicit or
    // ctExplicit.
    static TTlsMode Resolve(TTlsMode mode, int port);

    class ECancelled : public EMailError
    {
    public:
        ECancelled() : EMailError("cancelled") {}
    };

    TSmtpClient() = default;
    // Clears the password when this holds its last copy.
    ~TSmtpClient();
    TSmtpClient(const TSmtpClient &) = default;
    TSmtpClient &operator=(const TSmtpClient &) = default;

    QString Server;
    int Port = 25;
    QString UserName; // no login when empty
    QString Password;
    TTlsMode TlsMode = ctNone;
    int ConnectTimeoutSeconds = 30;
    // A connection through which nothing moved for this long fails.
    int StallSeconds = 60;
    // Polled about every second and while data moves; true ends Send with
    // ECancelled.
    const std::atomic<bool> *Cancel = nullptr;

    // Throws EMailError with a text for the user, ECancelled when cancelled.
    void Send(const TMailMessage &message);

    // CA certificates (PEM) that server certificates are checked against
    // instead of the system's; empty restores the system's. Process-wide.
    static void SetCAFile(const QString &file);
    static QString CAFile();
};

} // namespace mail
