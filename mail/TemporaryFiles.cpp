#include "mail/TemporaryFiles.h"

#include "foundation/FileUtils.h"

#include <QFile>
#include <QRegularExpression>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mail {

namespace {

constexpr int kAttempts = 100;

bool sameFile(int fd, const QByteArray &name)
{
    struct stat open {}, named {};
    return ::fstat(fd, &open) == 0 && ::lstat(name.constData(), &named) == 0 && open.st_dev == named.st_dev
        && open.st_ino == named.st_ino;
}

} // namespace

TTemporaryFiles::~TTemporaryFiles()
{
    // Deleted before the locks go, so no file is ever seen unlocked.
    for (const QString &f : FFiles)
        QFile::remove(f);
    for (int fd : FLocks)
        ::close(fd);
}

QString TTemporaryFiles::AddLocked(const QString &Pattern)
{
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const QString name = foundation::ExpandNumberMask(Pattern);
        if (name.isEmpty())
            return {};
        const QByteArray native = QFile::encodeName(name);
        const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Between the making and the lock, a starting copy may have taken the
        // file for a stale one and deleted it: then the name is another's.
        if (::flock(fd, LOCK_EX) != 0 || !sameFile(fd, native)) {
            ::close(fd);
            continue;
        }
        // It holds the user's files.
        ::fchmod(fd, 0600);
        FLocks.push_back(fd);
        FFiles << name;
        return name;
    }
    return {};
}

int TTemporaryFiles::RemoveStale(const QString &Folder, const QString &Pattern)
{
    const qsizetype first = Pattern.indexOf(u'?');
    const qsizetype digits = Pattern.count(u'?');
    if (first < 0)
        return 0;
    QString tail = Pattern.mid(first);
    tail.remove(u'?');
    const QRegularExpression names(QStringLiteral("^%1\\d{%2,}%3$")
                                       .arg(QRegularExpression::escape(Pattern.left(first)))
                                       .arg(digits)
                                       .arg(QRegularExpression::escape(tail)));
    const QString folder = foundation::IncludeTrailingSlash(Folder);
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return 0;
    int removed = 0;
    while (const dirent *e = ::readdir(dir)) {
        if (!names.match(QFile::decodeName(e->d_name)).hasMatch())
            continue;
        const QByteArray name = QFile::encodeName(folder) + e->d_name;
        // Non-blocking and without following a link: a FIFO or a link of
        // that name neither hangs the start nor leads elsewhere.
        const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid()
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(fd, name) && ::unlink(name.constData()) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

} // namespace mail
