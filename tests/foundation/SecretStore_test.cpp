// Protected secrets and the per-user key file: a round trip, and a key file
// that a crash left empty or cut short is replaced rather than failing every
// later protect call.
#include "foundation/SecretStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

using foundation::TSecretStore;

namespace {

QString keyFile()
{
    return TSecretStore::DataFolder() + QStringLiteral("secret.key");
}

// Protect and Unprotect agree, and the key file is whole and private, with
// nothing else left beside it.
void ExpectWorkingKey()
{
    const QString secret = QStringLiteral("pa55 wörd");
    QString back;
    const QString shut = TSecretStore::Protect(secret);
    EXPECT_TRUE(TSecretStore::IsProtected(shut));
    EXPECT_TRUE(TSecretStore::Unprotect(shut, back));
    EXPECT_EQ(back, secret);
    EXPECT_EQ(QFileInfo(keyFile()).size(), 32);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(keyFile()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(QDir(TSecretStore::DataFolder()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("secret.key")});
}

TEST(SecretStore, KeyFileIsMadeWholeAndKept)
{
    QFile::remove(keyFile());
    ExpectWorkingKey();
    QFile f(keyFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray key = f.readAll();
    f.close();
    // Made once: a later call uses the same key.
    const QString shut = TSecretStore::Protect(QStringLiteral("x"));
    QString back;
    EXPECT_TRUE(TSecretStore::Unprotect(shut, back));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), key);
}

TEST(SecretStore, KeyFileLeftEmptyOrShortByACrashIsReplaced)
{
    for (const QByteArray &left : {QByteArray(), QByteArray(7, 'k')}) {
        QFile::remove(keyFile());
        QFile f(keyFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(left);
        f.close();
        ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        ExpectWorkingKey();
    }
}

TEST(SecretStore, ForeignKeyFileIsRefused)
{
    QFile::remove(keyFile());
    QFile f(keyFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(32, 'k'));
    f.close();
    // Readable by others: not a private key, never used or replaced.
    ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    EXPECT_THROW(TSecretStore::Protect(QStringLiteral("x")), std::runtime_error);
    EXPECT_EQ(QFileInfo(keyFile()).size(), 32);
    QFile::remove(keyFile());
}

} // namespace
