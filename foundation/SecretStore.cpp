/*
 * Encrypts a short text with AES-256-GCM into marked Base64 text and turns it back again. Protect
 * and Unprotect both fetch the key through userKey, which takes its folder from DataFolder and
 * reads the key file, or has makeKeyFile create it on first need. Threads are kept apart by one
 * mutex, processes by the way the file is put in place. Failures surface differently: Protect and
 * DataFolder throw, while Unprotect answers false.
 */
#include "foundation/SecretStore.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace foundation {

namespace {

// Stored values begin with this text, and Unprotect cuts off exactly its length, so changing it
// makes values already stored unrecognisable.
constexpr auto kMarker = "aes256gcm:";
constexpr int kKeySize = 32;
// Binary layout is nonce, ciphertext, tag. A secret of 5 bytes gives 12 + 5 + 16 = 33 bytes, which
// is 44 Base64 characters, or 54 with the marker.
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

// Held for the whole of userKey, so two threads of this process cannot create or replace the key
// file at the same time.
QMutex keyLock;

// A single read may deliver less than asked, so it loops until size bytes are in. An interrupted
// call is repeated; end of file before that counts as failure.
bool readAll(int fd, unsigned char *buf, int size)
{
    int got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buf + got, size_t(size - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += int(n);
    }
    return true;
}

// The counterpart of readAll: continues after a partial write and repeats an interrupted one.
bool writeAll(int fd, const unsigned char *buf, int size)
{
    int put = 0;
    while (put < size) {
        const ssize_t n = ::write(fd, buf + put, size_t(size - put));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        put += int(n);
    }
    return true;
}

// A new key file, made whole before it appears under its name: written to a
// private temporary file first, then linked to Path, which fails when
// another process got there first (its key then holds). A key file shorter
// than a key (left by a crash while it was written) never protected
// anything and is replaced.
bool makeKeyFile(const QByteArray &path, unsigned char *buf, bool replaceShort)
{
    // The temporary name lies in the same folder as path, because link and rename work only within
    // one file system. mkostemp fills in the six X characters.
    QByteArray temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot make the key file " + path.toStdString() + ": " + std::strerror(errno));
    // The key is flushed to disk before the file gets its final name, so that name is not given to
    // content still waiting to be written.
    const bool ok = ::fchmod(fd, 0600) == 0 && RAND_bytes(buf, kKeySize) == 1 && writeAll(fd, buf, kKeySize)
                    && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(temp.constData());
        throw std::runtime_error("cannot make the key file " + path.toStdString());
    }
    bool placed;
    // rename replaces whatever bears the name, which is wanted for a short file. link refuses an
    // existing name, so the first process wins, and the temporary name is then dropped either way.
    if (replaceShort) {
        placed = ::rename(temp.constData(), path.constData()) == 0;
    } else {
        placed = ::link(temp.constData(), path.constData()) == 0;
        ::unlink(temp.constData());
    }
    // EEXIST means a lost race and is answered with false; buf then holds a key that is not the
    // one in the file, and the caller must read again.
    if (!placed && errno != EEXIST) {
        // Saved first, since unlink may overwrite errno.
        const int code = errno;
        ::unlink(temp.constData());
        throw std::runtime_error("cannot make the key file " + path.toStdString() + ": " + std::strerror(code));
    }
    return placed;
}

// The user's key: read from the key file, or made once. Two processes
// starting together agree on one key.
QByteArray userKey()
{
    QMutexLocker lock(&keyLock);
    const QByteArray path = QFile::encodeName(TSecretStore::DataFolder() + QStringLiteral("secret.key"));
    QByteArray key(kKeySize, '\0');
    auto *buf = reinterpret_cast<unsigned char *>(key.data());
    // A round that loses the race or replaces a short file is followed by another that reads the
    // result. For example, round one finds no file and loses the link, and round two reads the
    // winner's key.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // With O_NOFOLLOW a symbolic link under this name makes open fail with an error other than
        // ENOENT, so it ends in the throw below.
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            if (makeKeyFile(path, buf, false))
                return key;
            continue; // another process made it meanwhile: read theirs
        }
        if (fd < 0)
            throw std::runtime_error("cannot open the key file " + path.toStdString() + ": " + std::strerror(errno));
        struct stat st{};
        // fstat examines the file already opened, so the answer concerns the same file that is
        // read next. Any group or other permission disqualifies it: 0640 & 077 is 040, not zero.
        const bool mine = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid()
                          && (st.st_mode & 077) == 0;
        // A longer file is accepted, but only its first 32 bytes are the key.
        const bool whole = mine && st.st_size >= kKeySize && readAll(fd, buf, kKeySize);
        ::close(fd);
        if (whole)
            return key;
        // Only a short file that passed the ownership and mode checks is replaced; another user's
        // file is left alone and reported.
        if (mine && st.st_size < kKeySize) {
            makeKeyFile(path, buf, true);
            continue; // read back what is there now
        }
        throw std::runtime_error("the key file " + path.toStdString() + " is not a private key file of this user");
    }
    throw std::runtime_error("cannot make the key file " + path.toStdString());
}

} // namespace

QString TSecretStore::DataFolder()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME counts as unset, else the folder would depend on the current
    // directory.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        const QString home = QDir::homePath();
        // Without a usable home the user id keeps users apart: id 1000 gets /tmp/tolvreth-1000.
        base = home.isEmpty() || home == QStringLiteral("/") ? QStringLiteral("/tmp/tolvreth-%1").arg(::getuid())
                                                             : home + QStringLiteral("/.local/share");
    }
    const QString folder = base + QStringLiteral("/Varnholt/Tolvreth");
    // The result is not needed here: if base is still missing, the mkdir below fails and throws.
    QDir().mkpath(base);
    const QString vendor = base + QStringLiteral("/Varnholt");
    // mkdir makes one level only, so the outer folder comes first. An existing one is accepted
    // here and the inner one is examined below.
    for (const QString &dir : {vendor, folder}) {
        const QByteArray native = QFile::encodeName(dir);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot make the data folder " + native.toStdString());
    }
    const QByteArray native = QFile::encodeName(folder);
    struct stat st{};
    // lstat does not follow links, so a symbolic link in place of the folder is refused even when
    // it leads to a folder of this user.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        throw std::runtime_error("the data folder " + native.toStdString() + " is not a folder of this user");
    if ((st.st_mode & 077) != 0)
        ::chmod(native.constData(), 0700);
    return folder + u'/';
}

bool TSecretStore::IsProtected(const QString &text)
{
    return text.startsWith(QLatin1String(kMarker));
}

QString TSecretStore::Protect(const QString &secret)
{
    if (secret.isEmpty())
        return {};
    QByteArray key = userKey();
    QByteArray plain = secret.toUtf8();
    QByteArray out(kNonceSize + plain.size() + kTagSize, '\0');
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    // Each call draws a new nonce, as GCM must not use one twice under the same key. Protecting
    // the same secret twice therefore gives different texts.
    if (RAND_bytes(o, kNonceSize) != 1)
        throw std::runtime_error("no random nonce");
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // The cipher is chosen first without a key, because the nonce length must be set before key
    // and nonce are handed over.
    bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
              && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1
              && EVP_EncryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()), o) == 1
              && EVP_EncryptUpdate(ctx, o + kNonceSize, &len, reinterpret_cast<const unsigned char *>(plain.constData()),
                                   int(plain.size())) == 1;
    int fin = 0;
    // GCM is a stream mode, so the ciphertext is as long as plain and this step adds no bytes. The
    // tag can be fetched only after it.
    ok = ok && EVP_EncryptFinal_ex(ctx, o + kNonceSize + len, &fin) == 1
         && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, o + kNonceSize + plain.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // Cleared before ok is looked at, so a failed encryption passes through here too.
    Wipe(plain);
    Wipe(key);
    if (!ok)
        throw std::runtime_error("encryption failed");
    return QLatin1String(kMarker) + QString::fromLatin1(out.toBase64());
}

void TSecretStore::Wipe(QString &secret)
{
    // Calling data() on a shared string would first make a private copy and clear only that, hence
    // the isDetached test. OPENSSL_cleanse is used because a plain memset before release may be
    // optimised away.
    if (!secret.isEmpty() && secret.isDetached())
        OPENSSL_cleanse(secret.data(), size_t(secret.size()) * sizeof(QChar));
    secret.clear();
}

void TSecretStore::Wipe(QByteArray &secret)
{
    if (!secret.isEmpty() && secret.isDetached())
        OPENSSL_cleanse(secret.data(), size_t(secret.size()));
    secret.clear();
}

// On false, secret keeps its previous value.
bool TSecretStore::Unprotect(const QString &text, QString &secret)
{
    if (!IsProtected(text))
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(text.mid(int(std::strlen(kMarker))).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // At least 28 bytes are needed for nonce and tag. Exactly 28 means an empty ciphertext, and 33
    // leaves 5 bytes for cipherLen.
    if (!decoded || decoded.decoded.size() < kNonceSize + kTagSize)
        return false;
    const QByteArray &data = decoded.decoded;
    QByteArray key;
    try {
        key = userKey();
    } catch (const std::exception &) {
        return false;
    }
    const auto *d = reinterpret_cast<const unsigned char *>(data.constData());
    const int cipherLen = int(data.size()) - kNonceSize - kTagSize;
    QByteArray plain(cipherLen, '\0');
    unsigned char tag[kTagSize];
    // Copied because the control call below takes a pointer to non-const data.
    std::memcpy(tag, d + kNonceSize + cipherLen, kTagSize);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    int fin = 0;
    // The tag must be set before the final step, which compares it. Until that succeeds, the bytes
    // in plain are unverified and must not be handed out.
    const bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
                    && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1
                    && EVP_DecryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()), d) == 1
                    && EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(plain.data()), &len, d + kNonceSize,
                                         cipherLen) == 1
                    && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1
                    && EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(plain.data()) + len, &fin) == 1;
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key.data(), size_t(key.size()));
    if (ok)
        secret = QString::fromUtf8(plain);
    Wipe(plain);
    return ok;
}

} // namespace foundation
