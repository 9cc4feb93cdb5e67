#include "files/Trash.h"

#include "foundation/Languages.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files {

namespace {

QByteArray enc(const QString &path)
{
    return QFile::encodeName(path);
}

QString errnoText(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// A folder of our own: made with mode 0700 when missing; an existing one
// must be a real folder owned by us (a link could send files elsewhere).
bool ownFolder(const QString &path)
{
    if (::mkdir(enc(path).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    return ::lstat(enc(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

bool trashLayout(const QString &trash)
{
    return ownFolder(trash) && ownFolder(trash + QStringLiteral("/files")) && ownFolder(trash + QStringLiteral("/info"));
}

bool deviceOf(const QString &path, dev_t &dev, bool follow)
{
    struct stat st {};
    const int r = follow ? ::stat(enc(path).constData(), &st) : ::lstat(enc(path).constData(), &st);
    if (r != 0)
        return false;
    dev = st.st_dev;
    return true;
}

// The highest folder above Path on the same file system: its mount point.
QString topDirOf(const QString &folder, dev_t dev)
{
    QString top = folder;
    while (top != QLatin1String("/")) {
        const QString up = QFileInfo(top).absolutePath();
        dev_t d {};
        if (!deviceOf(up, d, true) || d != dev)
            break;
        top = up;
    }
    return top;
}

// The canonical folder of Path plus its own name, so that a link as the
// last part is trashed itself, not its target.
QString absoluteItem(const QString &path)
{
    const QFileInfo info(path);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (folder.isEmpty())
        return {};
    return folder == QLatin1String("/") ? folder + info.fileName() : folder + QLatin1Char('/') + info.fileName();
}

// Text cut to at most Bytes bytes of the file-name encoding, never inside a
// character.
QString cutToBytes(const QString &text, qsizetype bytes)
{
    QString out = text;
    while (!out.isEmpty() && enc(out).size() > bytes) {
        out.chop(1);
        if (!out.isEmpty() && out.back().isHighSurrogate())
            out.chop(1);
    }
    return out;
}

// The same name, then "stem.2.ext", "stem.3.ext", ...; the stem shortened
// so that each fits in MaxBytes (a long extension goes with it).
QString candidate(const QString &name, int n, qsizetype maxBytes)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    QString stem = dot > 0 ? name.left(dot) : name;
    QString ext = dot > 0 ? name.mid(dot) : QString();
    const QString number = n == 1 ? QString() : QLatin1Char('.') + QString::number(n);
    if (enc(ext + number).size() > maxBytes / 2) {
        stem = name;
        ext.clear();
    }
    const qsizetype room = maxBytes - enc(number + ext).size();
    return cutToBytes(stem, room) + number + ext;
}

// True when Folder is Item or lies below it (Item as absoluteItem gives it).
bool isInside(const QString &folder, const QString &item)
{
    const QString f = QFileInfo(folder).canonicalFilePath();
    if (f.isEmpty() || item.isEmpty())
        return false;
    return f == item || f.startsWith(item == QLatin1String("/") ? item : item + QLatin1Char('/'));
}

// True when Item lies below Folder.
bool isBelow(const QString &item, const QString &folder)
{
    const QString f = QFileInfo(folder).canonicalFilePath();
    return !f.isEmpty() && item.startsWith(f == QLatin1String("/") ? f : f + QLatin1Char('/'));
}

constexpr QLatin1String kInfoSuffix(".trashinfo");

} // namespace

QString TTrash::HomeTrash()
{
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/Trash");
}

QString TTrash::TrashFolderFor(const QString &Path)
{
    const QString item = absoluteItem(Path);
    dev_t dev {};
    if (item.isEmpty() || !deviceOf(item, dev, false))
        return {};
    const QString home = HomeTrash();
    QDir().mkpath(QFileInfo(home).absolutePath());
    dev_t homeDev {};
    if (deviceOf(QFileInfo(home).absolutePath(), homeDev, true) && homeDev == dev)
        return trashLayout(home) ? home : QString();

    const QString top = topDirOf(QFileInfo(item).absolutePath(), dev);
    const QString uid = QString::number(::getuid());
    // A shared ".Trash" counts only when the administrator made it a real,
    // sticky folder; otherwise anyone could read or swap another's files.
    const QString shared = (top == QLatin1String("/") ? QString() : top) + QStringLiteral("/.Trash");
    struct stat st {};
    if (::lstat(enc(shared).constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        const QString own = shared + QLatin1Char('/') + uid;
        if (trashLayout(own))
            return own;
    }
    const QString own = (top == QLatin1String("/") ? QString() : top) + QStringLiteral("/.Trash-") + uid;
    return trashLayout(own) ? own : QString();
}

bool TTrash::MoveToTrash(const QString &Path, QString *Error, bool *NoTrash)
{
    if (NoTrash)
        *NoTrash = false;
    const QString item = absoluteItem(Path);
    struct stat st {};
    if (item.isEmpty() || ::lstat(enc(item).constData(), &st) != 0) {
        setError(Error, QStringLiteral("%1: %2").arg(Path, errnoText(errno ? errno : ENOENT)));
        return false;
    }
    if (isInside(HomeTrash(), item)) {
        setError(Error, foundation::Translate("%1: it holds the trash, which cannot go to the trash").arg(Path));
        return false;
    }
    if (isBelow(item, HomeTrash())) {
        setError(Error, foundation::Translate("%1: it is in the trash already").arg(Path));
        return false;
    }
    const QString trash = TrashFolderFor(item);
    if (trash.isEmpty()) {
        if (NoTrash)
            *NoTrash = true;
        setError(Error, foundation::Translate("%1: no trash on its drive can take it").arg(Path));
        return false;
    }
    if (isInside(trash, item)) {
        setError(Error, foundation::Translate("%1: it holds the trash, which cannot go to the trash").arg(Path));
        return false;
    }
    if (isBelow(item, trash)) {
        setError(Error, foundation::Translate("%1: it is in the trash already").arg(Path));
        return false;
    }
    // The home trash names the item by its full path, a drive's own trash
    // relative to the drive's top folder.
    QString recorded = item;
    const QString home = HomeTrash();
    if (trash != home) {
        const QString top = QFileInfo(trash).absolutePath().endsWith(QStringLiteral("/.Trash"))
                                ? QFileInfo(QFileInfo(trash).absolutePath()).absolutePath()
                                : QFileInfo(trash).absolutePath();
        recorded = QDir(top).relativeFilePath(item);
    }
    const QByteArray info = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(recorded, "/") + "\nDeletionDate="
                            + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1()
                            + "\n";
    const QString name = QFileInfo(item).fileName();
    // The info file's name is the item's plus ".trashinfo", and must fit too.
    long nameMax = ::pathconf(enc(trash + QStringLiteral("/info")).constData(), _PC_NAME_MAX);
    if (nameMax <= 0)
        nameMax = NAME_MAX;
    const qsizetype room = qsizetype(nameMax) - kInfoSuffix.size();
    for (int n = 1; n < 10000; ++n) {
        const QString trashed = candidate(name, n, room);
        const QString infoPath = trash + QStringLiteral("/info/") + trashed + QStringLiteral(".trashinfo");
        // The info file claims the name; only then does the item move.
        const int fd = ::open(enc(infoPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            setError(Error, QStringLiteral("%1: %2").arg(Path, errnoText(errno)));
            return false;
        }
        const bool written = ::write(fd, info.constData(), std::size_t(info.size())) == info.size();
        if (::close(fd) != 0 || !written) {
            ::unlink(enc(infoPath).constData());
            setError(Error, QStringLiteral("%1: %2").arg(Path, errnoText(EIO)));
            return false;
        }
        const QString target = trash + QStringLiteral("/files/") + trashed;
        struct stat taken {};
        if (::lstat(enc(target).constData(), &taken) == 0) {
            ::unlink(enc(infoPath).constData()); // a leftover item of that name without its info
            continue;
        }
        int r = ::renameat2(AT_FDCWD, enc(item).constData(), AT_FDCWD, enc(target).constData(), RENAME_NOREPLACE);
        if (r != 0 && (errno == EINVAL || errno == ENOSYS))
            r = ::rename(enc(item).constData(), enc(target).constData()); // looked for just above
        if (r == 0)
            return true;
        const int e = errno;
        ::unlink(enc(infoPath).constData());
        if (e == EEXIST)
            continue;
        // Another mount of the same drive (a bind mount): this trash cannot take it.
        if (e == EXDEV && NoTrash)
            *NoTrash = true;
        setError(Error, QStringLiteral("%1: %2").arg(Path, errnoText(e)));
        return false;
    }
    setError(Error, QStringLiteral("%1: %2").arg(Path, errnoText(EEXIST)));
    return false;
}

namespace {

// Removes Path and what is below it without following links; a folder on
// another device (something mounted below) is left with all it holds.
// Answers false when anything stayed, with the first reason in Error.
bool removeBelow(const QString &path, dev_t device, QString &error)
{
    struct stat st {};
    if (::lstat(enc(path).constData(), &st) != 0) {
        if (error.isEmpty())
            error = QStringLiteral("%1: %2").arg(path, errnoText(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(enc(path).constData()) == 0)
            return true;
        if (error.isEmpty())
            error = QStringLiteral("%1: %2").arg(path, errnoText(errno));
        return false;
    }
    if (st.st_dev != device) {
        if (error.isEmpty())
            error = foundation::Translate("%1: another drive is mounted there; it was left as it is").arg(path);
        return false;
    }
    bool ok = true;
    if (DIR *dir = ::opendir(enc(path).constData())) {
        QStringList names;
        while (const dirent *e = ::readdir(dir)) {
            const QByteArray n(e->d_name);
            if (n != "." && n != "..")
                names << QFile::decodeName(n);
        }
        ::closedir(dir);
        for (const QString &n : names)
            ok = removeBelow(path + QLatin1Char('/') + n, device, error) && ok;
    } else {
        ok = false;
        if (error.isEmpty())
            error = QStringLiteral("%1: %2").arg(path, errnoText(errno));
    }
    if (ok && ::rmdir(enc(path).constData()) != 0) {
        ok = false;
        if (error.isEmpty())
            error = QStringLiteral("%1: %2").arg(path, errnoText(errno));
    }
    return ok;
}

} // namespace

bool TTrash::DeletePermanently(const QString &Path, QString *Error)
{
    struct stat st {};
    if (::lstat(enc(Path).constData(), &st) != 0) {
        setError(Error, QStringLiteral("%1: %2").arg(Path, errnoText(errno)));
        return false;
    }
    QString error;
    if (removeBelow(Path, st.st_dev, error))
        return true;
    setError(Error, error);
    return false;
}

} // namespace files
