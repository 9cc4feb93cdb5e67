#pragma once
// Protection of stored secrets (passwords): AES-256-GCM under a random key
// kept in a per-user key file (mode 0600) in the data folder
// ($XDG_DATA_HOME/Varnholt/Tolvreth, mode 0700). A protected value is text,
// so it fits the attribute that would otherwise hold the password itself.
#include <QByteArray>
#include <QString>

namespace foundation {

class TSecretStore
{
public:
    // The per-user data folder, made with mode 0700 when missing; ends in "/".
    static QString DataFolder();
    // Whether text has the protected form (it may still fail to open).
    static bool IsProtected(const QString &text);
    // The protected form of a secret: a marker, then Base64 of nonce,
    // ciphertext and tag. The empty secret stays empty. Throws
    // std::runtime_error when the key file cannot be read or made.
    static QString Protect(const QString &secret);
    // The secret of a protected form; false when it is damaged, was made under
    // another key, or is not in the protected form.
    static bool Unprotect(const QString &text, QString &secret);
    // Overwrites a plain-text secret with zeros when this is its last copy
    // (a copy shared with another holder is that holder's to clear), then
    // empties it.
    static void Wipe(QString &secret);
    static void Wipe(QByteArray &secret);
};

} // namespace foundation
