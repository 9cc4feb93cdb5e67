/*
 * Moves a file into a folder without replacing one that is already there. MoveIntoFolder chooses a
 * name, numbered when the plain one is taken, and tries a rename that refuses an existing target.
 * If the name gets taken in between it tries again, and between file systems it copies and then
 * deletes.
 */
#include "options/ProcessedFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace options {

namespace {

bool nameTaken(const QString &path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// rename(2) replaces its target; this one refuses, so a file that appears in
// the target between our check and the move is still kept.
bool renameNoReplace(const QString &from, const QString &to, int &error)
{
    const int r = int(::syscall(SYS_renameat2, AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD,
                                QFile::encodeName(to).constData(), RENAME_NOREPLACE));
    error = r == 0 ? 0 : errno;
    return r == 0;
}

// Across file systems: copy into an exclusively made file, then remove the
// source.
bool copyNoReplace(const QString &from, const QString &to)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    // O_EXCL makes the open fail when the name exists. That return skips the clean-up below, which
    // would otherwise delete a file not made here.
    const int fd = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    QFile out;
    bool ok = out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    while (ok && !in.atEnd()) {
        const QByteArray chunk = in.read(1 << 20);
        // Before the end of the file an empty read means an error. An empty source skips the loop
        // and still gets its copy.
        ok = !chunk.isEmpty() && out.write(chunk) == chunk.size();
    }
    ok = ok && out.flush();
    out.close();
    if (ok) {
        out.setFileName(to);
        out.setPermissions(in.permissions());
        // When the source cannot be removed the copy is deleted instead, so the file does not stay
        // in both places.
        ok = QFile::remove(from);
    }
    if (!ok)
        QFile::remove(to);
    return ok;
}

} // namespace

QString MakeNumberedName(const QString &fileName)
{
    const qsizetype slash = fileName.lastIndexOf(u'/');
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // The dot must follow at least one character of the name: /a/b.txt gives /a/b (000).txt, while
    // /a/.profile and /a.d/b count as having no extension.
    const bool hasExt = dot > slash + 1;
    const QString stem = hasExt ? fileName.left(dot) : fileName;
    const QString ext = hasExt ? fileName.mid(dot) : QString();
    for (int n = 0; n < 1000; ++n) {
        const QString candidate = stem + QStringLiteral(" (%1)").arg(n, 3, 10, QChar(u'0')) + ext;
        if (!nameTaken(candidate))
            return candidate;
    }
    return {};
}

QString MoveIntoFolder(const QString &source, const QString &folder)
{
    if (source.isEmpty() || folder.isEmpty() || !QFileInfo(source).isFile())
        return {};
    if (!QDir().mkpath(folder))
        return {};
    QString target = QDir(folder).filePath(QFileInfo(source).fileName());
    // Only a target that appeared after the check (EEXIST) leads to another round; other errors
    // end the move at once.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (nameTaken(target))
            target = MakeNumberedName(target);
        if (target.isEmpty())
            return {};
        int error = 0;
        if (renameNoReplace(source, target, error))
            return target;
        if (error == EXDEV)
            return copyNoReplace(source, target) ? target : QString();
        if (error != EEXIST)
            return {};
    }
    return {};
}

} // namespace options
