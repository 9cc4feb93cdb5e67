/*
 * Path, folder and file helpers for Linux on top of Qt, std::filesystem and direct system calls.
 * Name splitting rests on the last slash and last dot, and the extension functions share that
 * rule. Free names are claimed by creating an empty file, so the functions that hand out unique or
 * temporary names may leave one behind for the caller to fill or delete. Whole-file replacement
 * goes through TReplaceFile: construct, Write any number of times, then Commit. Some functions
 * report failure by false, -1 or an empty value and others throw std::runtime_error, so callers
 * must know which kind they use.
 */
#include "foundation/FileUtils.h"

#include "foundation/StringUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace foundation {

namespace {

QByteArray enc(const QString &path)
{
    return QFile::encodeName(path);
}

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

[[noreturn]] void throwRuntime(const QString &text)
{
    throw std::runtime_error(text.toStdString());
}

// Milliseconds of a monotonic clock, not the time of day. Cut to 32 bits, it wraps after about
// 49.7 days, so it serves to vary names and not to order them.
quint32 tickCount()
{
    using namespace std::chrono;
    return quint32(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

quint32 randomNumber()
{
    // One generator per thread, seeded from the system: nothing to reseed and
    // nothing shared between threads.
    thread_local std::mt19937 gen{std::random_device{}()};
    return std::uniform_int_distribution<quint32>(0, 2147483646u)(gen);
}

// Name part without the path; the extension is from its last ".".
qsizetype extensionStart(const QString &FileName)
{
    // A dot left of the last slash belongs to a folder: "a.b/c" has its dot at 1 and its slash at
    // 3, so the answer is -1. A name that begins with its one dot, such as ".profile", counts as
    // all extension.
    const qsizetype slash = FileName.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = FileName.lastIndexOf(QLatin1Char('.'));
    return dot > slash ? dot : -1;
}

QString extensionWithDot(const QString &FileName)
{
    const qsizetype p = extensionStart(FileName);
    return p < 0 ? QString() : FileName.mid(p);
}

enum class Reservation { Reserved, Taken, Unusable };

// O_EXCL makes the check and the creation one step, so two processes cannot both get the same
// name. Reserved means that an empty file now exists under Name; Unusable means that nothing was
// found there but nothing could be created either.
Reservation reserveName(const QString &Name, mode_t Mode)
{
    if (Name.isEmpty())
        return Reservation::Unusable;
    const QByteArray n = enc(Name);
    const int fd = ::open(n.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, Mode);
    if (fd >= 0) {
        ::close(fd);
        return Reservation::Reserved;
    }
    if (errno == EEXIST)
        return Reservation::Taken;
    // Cannot create here (missing or read-only folder): fall back to the
    // plain existence check, so the caller's own creation reports the error.
    struct stat st;
    // lstat sees a symbolic link itself, so a link whose target is gone still counts as taken.
    return ::lstat(n.constData(), &st) == 0 ? Reservation::Taken : Reservation::Unusable;
}

// The first candidate that is free, reserved when possible.
template <class Make>
QString firstFree(Make make, mode_t Mode, qint64 limit)
{
    for (qint64 i = 0; i < limit; ++i) {
        const QString name = make(i);
        // Unusable ends the search as well, since higher numbers would fail in the same folder.
        // The name then comes back without a file behind it.
        if (reserveName(name, Mode) != Reservation::Taken)
            return name;
    }
    return QString();
}

QString expandNumberMask(const QString &Pattern, mode_t Mode)
{
    const qsizetype first = Pattern.indexOf(QLatin1Char('?'));
    if (first < 0)
        return Pattern;
    const int digits = int(Pattern.count(QLatin1Char('?')));
    const QString prefix = Pattern.left(first);
    QString suffix = Pattern.mid(first + 1);
    suffix.remove(QLatin1Char('?'));
    return firstFree([&](qint64 i) { return prefix + QStringLiteral("%1").arg(i, digits, 10, QLatin1Char('0')) + suffix; },
                     Mode, std::numeric_limits<qint64>::max());
}

// True when path is a real folder of this user that group and others cannot enter. A folder with
// wider permissions is narrowed to 0700 here, so the check can change the folder; a symbolic link
// fails because lstat does not follow it.
bool isPrivateFolder(const QByteArray &path)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

} // namespace

// --- Paths

QString IncludeTrailingSlash(const QString &Path)
{
    if (Path.isEmpty() || Path.endsWith(QLatin1Char('/')) || Path.endsWith(QLatin1Char('\\')))
        return Path;
    return Path + QLatin1Char('/');
}

// Takes off one slash at most and leaves a lone "/" alone, which would otherwise turn from the
// root into an empty path.
QString ExcludeTrailingSlash(const QString &Path)
{
    if (Path.size() >= 2 && Path.endsWith(QLatin1Char('/')))
        return Path.left(Path.size() - 1);
    return Path;
}

// The result keeps its slash. Without a slash lastIndexOf gives -1, so the length is 0 and the
// result is empty, which SaveTextToFile and forceDestFolder treat as an error.
QString ExtractPathPart(const QString &Path)
{
    return Path.left(Path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString ExtractNamePart(const QString &Path)
{
    return Path.mid(Path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString GetFileExtNoDot(const QString &FileName)
{
    const qsizetype p = extensionStart(FileName);
    return p < 0 ? QString() : FileName.mid(p + 1).toLower();
}

QString StripExtension(const QString &FileName, bool KeepPath)
{
    const qsizetype p = extensionStart(FileName);
    const QString stripped = p < 0 ? FileName : FileName.left(p);
    return KeepPath ? stripped : ExtractNamePart(stripped);
}

// A dot at the end already counts as an extension, so "report." stays unchanged.
QString DefaultExtension(const QString &FileName, const QString &Ext)
{
    if (extensionStart(FileName) >= 0)
        return FileName;
    return Ext.startsWith(QLatin1Char('.')) ? FileName + Ext : FileName + QLatin1Char('.') + Ext;
}

// Ext may come with or without its dot. An empty Ext matches both "report" and "report.".
bool HasExtension(const QString &FileName, const QString &Ext)
{
    const QString want = Ext.startsWith(QLatin1Char('.')) ? Ext.mid(1) : Ext;
    const qsizetype p = extensionStart(FileName);
    const QString have = p < 0 ? QString() : FileName.mid(p + 1);
    return have.compare(want, Qt::CaseInsensitive) == 0 && (p >= 0 || want.isEmpty());
}

// WithDot tells whether the entries of Exts carry their dot; the name's extension is put in the
// same form before comparing. An empty entry matches a name without extension.
bool MatchesExtension(const QString &FileName, const QStringList &Exts, bool WithDot)
{
    const QString dotted = extensionWithDot(FileName);
    const QString ext = WithDot ? dotted : dotted.mid(1);
    for (const QString &e : Exts)
        if (ext.compare(e, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool MatchesAnyExtension(const QString &FileName, const QStringList &Exts)
{
    if (Exts.isEmpty())
        return false;
    // The first entry decides the form for the whole list, so the entries must all have a dot or
    // all have none.
    return MatchesExtension(FileName, Exts, Exts.first().startsWith(QLatin1Char('.')));
}

// Resolves ".." by text alone, without looking at the disk, so symbolic links are not considered.
// A ".." that would climb above the start is dropped: "../x" gives "x" and "/../x" gives "/x".
QString NormalizePath(const QString &Path)
{
    QString p = Path.trimmed();
    const bool trailing = p.endsWith(QLatin1Char('/'));
    // Only a whole ".." component counts: "x../" is a name on Linux.
    auto findParent = [](const QString &s) {
        qsizetype from = 0;
        for (;;) {
            const qsizetype i = s.indexOf(QLatin1String("../"), from);
            if (i < 0 || i == 0 || s[i - 1] == QLatin1Char('/'))
                return i;
            from = i + 1;
        }
    };
    // Each pass removes one "../" and the component before it: in "/a/b/../c" it sits at 5,
    // "/a/b/" is cut to "/a/" and "c" is appended, giving "/a/c". The text shrinks every time, so
    // the loop ends.
    for (qsizetype i = findParent(p); i >= 0; i = findParent(p))
        p = ExtractPathPart(ExcludeTrailingSlash(p.left(i))) + p.mid(i + 3);
    if (p == QLatin1String(".."))
        p.clear();
    else if (p.endsWith(QLatin1String("/.."))) {
        // A final ".." has no slash behind it, so the loop above misses it. "/a/b/.." leaves the
        // base "/a/b" and ends as "/a"; "/.." has an empty base and stays at the root.
        const QString base = p.left(p.size() - 3);
        p = base.isEmpty() ? QStringLiteral("/") : ExtractPathPart(ExcludeTrailingSlash(base));
    }
    return trailing ? IncludeTrailingSlash(p) : ExcludeTrailingSlash(p);
}

QString LongPathPrefix(const QString &Path)
{
    return Path;
}

QString ShortPathForm(const QString &Path)
{
    return Path;
}

// Flags are bits: 1 limits the length, 2 replaces more characters and tightens the limit, 4
// replaces dots, 8 leaves ASCII only. Reserve is room kept free for something the caller adds
// later. Bad characters become "_" one for one, so the text does not grow.
QString MakeValidFileName(const QString &Name, int Flags, int Reserve)
{
    // Trimmed of blanks and control characters.
    qsizetype b = 0, e = Name.size();
    while (b < e && Name[b].unicode() <= 32)
        ++b;
    while (e > b && Name[e - 1].unicode() <= 32)
        --e;
    QString s = Name.mid(b, e - b);

    static const QString always = QStringLiteral("\"*/:<>?\\|");
    static const QString flag2 = QStringLiteral("#%&+{}~");
    bool secondDot = false;
    for (QChar &c : s) {
        const char16_t u = c.unicode();
        if (u < 32 || always.contains(c) || ((Flags & 4) && u == u'.') || ((Flags & 2) && flag2.contains(c))) {
            c = QLatin1Char('_');
        } else if ((Flags & 2) && u == u'.') {
            // Of neighbouring dots every second one is replaced: "a..b" becomes "a._b" and "a...b"
            // becomes "a._.b". Any other character starts the count again.
            if (secondDot)
                c = QLatin1Char('_');
            secondDot = !secondDot;
            continue;
        }
        secondDot = false;
    }
    s.remove(QChar(0x200E));
    while (s.endsWith(QLatin1String("...")))
        s.chop(3);

    if (Flags & 1) {
        // The extension is kept and the stem pays for the cut. With Flags 1 and Reserve 0, a stem
        // of 300 characters plus ".pdf" is cut to 241, which makes 245 in all.
        const qsizetype limit = ((Flags & 2) ? 123 : 245) - Reserve;
        const qsizetype dot = s.lastIndexOf(QLatin1Char('.'));
        QString stem = dot < 0 ? s : s.left(dot);
        const QString ext = dot < 0 ? QString() : s.mid(dot);
        if (s.size() > limit)
            stem.truncate(std::max<qsizetype>(0, limit - ext.size()));
        // A Linux name holds at most 255 bytes: cut whole characters until
        // the UTF-8 form fits as well.
        while (!stem.isEmpty() && (stem + ext).toUtf8().size() > 255 - Reserve) {
            stem.chop(stem.size() >= 2 && stem.back().isLowSurrogate() ? 2 : 1);
        }
        s = stem + ext;
    }

    if (Flags & 8) {
        QString ascii;
        ascii.reserve(s.size());
        for (qsizetype i = 0; i < s.size(); ++i) {
            const QChar c = s[i];
            if (c.unicode() < 128) {
                ascii += c;
            } else {
                // A surrogate pair is one character to the reader, so both halves become a single
                // "_".
                if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
                    ++i;
                ascii += QLatin1Char('_');
            }
        }
        s = ascii;
    }
    return s;
}

// --- Folders

QString GetAppPath()
{
    // Qt knows the program folder only once the application object exists. Before that, the link
    // to the running executable is read instead.
    if (QCoreApplication::instance())
        return IncludeTrailingSlash(QCoreApplication::applicationDirPath());
    return ExtractPathPart(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
}

QString GetWindowsFolder()
{
    return QStringLiteral("/usr/lib/");
}

// Answers a folder below TMPDIR, or /tmp when that is unset or relative, that belongs to this user
// alone. The mutex covers the cached name, because callers may come from several threads and mkdir
// and the check must not interleave.
QString GetTempFolder()
{
    static std::mutex lock;
    static QString cached, cachedBase;
    std::lock_guard g(lock);

    QString base = qEnvironmentVariable("TMPDIR");
    if (base.isEmpty() || !base.startsWith(QLatin1Char('/')))
        base = QStringLiteral("/tmp");
    base = ExcludeTrailingSlash(base);
    // Checked again on each call, as the folder may have been removed or changed meanwhile. A
    // changed TMPDIR also drops the cached name.
    if (!cached.isEmpty() && cachedBase == base && isPrivateFolder(enc(cached)))
        return cached + QLatin1Char('/');

    const QString own = base + QStringLiteral("/tolvreth-") + QString::number(::getuid());
    const QByteArray ownBytes = enc(own);
    // An existing folder is accepted only if isPrivateFolder agrees, so one left by an earlier run
    // is used again.
    if ((::mkdir(ownBytes.constData(), 0700) == 0 || errno == EEXIST) && isPrivateFolder(ownBytes)) {
        cached = own;
    } else {
        // The usual name is taken by someone else or is not a folder: make a
        // fresh private one rather than use a shared folder.
        QByteArray tmpl = enc(own + QStringLiteral("-XXXXXX"));
        if (!::mkdtemp(tmpl.data()))
            throwRuntime(QStringLiteral("Cannot create a private temporary folder in %1: %2").arg(base, errnoText(errno)));
        cached = QFile::decodeName(tmpl);
    }
    cachedBase = base;
    return cached + QLatin1Char('/');
}

// XDG_DATA_HOME counts only as an absolute path; otherwise HOME is used, and without a usable HOME
// the temporary folder stands in. Its result carries a slash while the others do not, which
// GetSpecialFolder evens out.
QString GetAppDataFolder()
{
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (!data.startsWith(QLatin1Char('/'))) {
        const QString home = qEnvironmentVariable("HOME");
        if (!home.startsWith(QLatin1Char('/')))
            return GetTempFolder();
        data = ExcludeTrailingSlash(home) + QStringLiteral("/.local/share");
    }
    return ExcludeTrailingSlash(data);
}

// Maps Windows folder numbers to their desktop counterparts here. A number not listed leaves path
// empty and throws, just like a location that Qt cannot supply.
QString GetSpecialFolder(int CSIDL)
{
    QString path;
    switch (CSIDL) {
    case 0x00:  // desktop
    case 0x10:  // desktop folder
        path = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        break;
    case 0x05:  // documents
        path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        break;
    case 0x0D:
        path = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
        break;
    case 0x0E:
        path = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
        break;
    case 0x27:
        path = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        break;
    case 0x1A:  // roaming application data
    case 0x1C:  // local application data
        path = GetAppDataFolder();
        break;
    case 0x20:  // internet cache
        path = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        break;
    case 0x28:  // profile
        path = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
        break;
    default:
        break;
    }
    if (path.isEmpty())
        throw std::runtime_error("Incorrect folder");
    return IncludeTrailingSlash(path);
}

// An existing folder is a success. False is returned for an empty path alone; any other failure
// throws, so ignoring the result does not hide it.
bool ForceFolder(const QString &Path)
{
    if (Path.isEmpty())
        return false;
    std::error_code ec;
    const std::filesystem::path p(enc(Path).toStdString());
    std::filesystem::create_directories(p, ec);
    if (ec || !std::filesystem::is_directory(p, ec))
        throwRuntime(QStringLiteral("Unable to create directory %1: %2")
                         .arg(Path, ec ? QString::fromStdString(ec.message()) : errnoText(EEXIST)));
    return true;
}

// Tries a real write instead of reading permission bits, which also catches read-only mounts and a
// full disk. Mind the sense of the answer: true means that writing failed.
bool IsFolderNotWritable(const QString &Folder)
{
    if (Folder.isEmpty())
        return true;
    const QString base = IncludeTrailingSlash(Folder) + QStringLiteral(".Tmp$$$");
    const quint32 tick = tickCount();
    // Another process may hold the same probe name, so up to 100 consecutive numbers are tried.
    // Any error other than a taken name settles the answer at once.
    for (quint32 i = 0; i < 100; ++i) {
        const QByteArray probe = enc(base + QString::number(tick + i));
        const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return true;
        }
        const bool written = ::write(fd, "\0", 1) == 1;
        ::close(fd);
        ::unlink(probe.constData());
        return !written;
    }
    return true;
}

namespace {

// Empties the folder open at dfd (which it takes over); see DeleteFolder.
bool emptyFolder(int dfd, bool deleteSelf, bool recurse)
{
    // From here the stream owns dfd and closedir closes it. Only when fdopendir fails must it be
    // closed by hand.
    DIR *d = ::fdopendir(dfd);
    if (!d) {
        ::close(dfd);
        return false;
    }
    const int fd = ::dirfd(d);
    bool ok = true;
    while (ok) {
        // readdir returns null both at the end and on an error, and errno tells them apart only if
        // it was cleared before.
        errno = 0;
        const dirent *e = ::readdir(d);
        if (!e) {
            ok = errno == 0;
            break;
        }
        const char *name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat st;
        // Entries are addressed relative to the open folder, so renaming a parent meanwhile does
        // not lead the deletion elsewhere. An entry that has already vanished is no failure.
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = errno == ENOENT;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (!recurse)
                continue;
            const int sub = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // The subfolder must be empty before it can be removed. With deleteSelf false the
            // whole tree loses its files but keeps its folders.
            ok = sub >= 0 && emptyFolder(sub, deleteSelf, true)
                 && (!deleteSelf || ::unlinkat(fd, name, AT_REMOVEDIR) == 0);
        } else {
            // Files, and symbolic links themselves, never their targets.
            if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))
                ::fchmodat(fd, name, (st.st_mode & 07777) | S_IWUSR, 0);
            ok = ::unlinkat(fd, name, 0) == 0;
        }
    }
    ::closedir(d);
    return ok;
}

} // namespace

// Stops at the first failure, and what was deleted until then stays deleted. With Recurse off,
// subfolders are skipped, so a DeleteSelf then fails at the final rmdir if there are any.
bool DeleteFolder(const QString &Folder, bool DeleteSelf, bool Recurse)
{
    QString path = Folder;
    // A slash after a symbolic link would make lstat look at its target, and the link check below
    // would miss it.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path.isEmpty())
        return false;
    const QByteArray p = enc(path);
    struct stat st;
    if (::lstat(p.constData(), &st) != 0)
        return false;
    // Only the link goes, and only with DeleteSelf; the folder it points to keeps its contents.
    if (S_ISLNK(st.st_mode))
        return DeleteSelf && ::unlink(p.constData()) == 0;
    if (!S_ISDIR(st.st_mode))
        return false;
    const int dfd = ::open(p.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0 || !emptyFolder(dfd, DeleteSelf, Recurse))
        return false;
    if (DeleteSelf && path != QLatin1String("/"))
        return ::rmdir(p.constData()) == 0;
    return true;
}

// --- Files

qint64 GetFileSize64(const QString &FileName)
{
    // Links are followed. A folder reports 0, so -1 is left to mean missing or unreadable.
    struct stat st;
    if (FileName.isEmpty() || ::stat(enc(FileName).constData(), &st) != 0)
        return -1;
    return S_ISDIR(st.st_mode) ? 0 : qint64(st.st_size);
}

QDateTime GetFileModified(const QString &FileName)
{
    struct stat st;
    if (FileName.isEmpty() || ::stat(enc(FileName).constData(), &st) != 0)
        return QDateTime();
    QDateTime t = QDateTime::fromSecsSinceEpoch(qint64(st.st_mtim.tv_sec), Qt::LocalTime);
    const QTime tm = t.time();
    // Rounded down to even seconds, the precision of a DOS file time: 10:15:37 becomes 10:15:36.
    // The year range below is the one such a time can hold.
    t.setTime(QTime(tm.hour(), tm.minute(), tm.second() - tm.second() % 2));
    if (t.date().year() < 1980 || t.date().year() > 2107)
        return QDateTime();
    return t;
}

QDateTime FileTimeToLocalDateTime(qint64 FileTime)
{
    constexpr qint64 epochDiffMs = 11644473600000LL;  // 1601-01-01 to 1970-01-01
    if (FileTime < 0)
        return QDateTime();
    // FileTime counts steps of 100 ns since 1601, so dividing by 10000 gives milliseconds.
    // 116444736000000000 becomes 11644473600000, and less the offset that is 0, the start of 1970
    // in UTC.
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(FileTime / 10000 - epochDiffMs, Qt::LocalTime);
    return t.isValid() ? t : QDateTime();
}

// A missing file, an empty one and a failed read all give an empty result. MaxCount of 0 or less
// reads the whole file.
QByteArray ReadFileBytes(const QString &FileName, qint64 MaxCount)
{
    if (FileName.isEmpty())
        return QByteArray();
    // Non-blocking open so that a FIFO never hangs the caller; only regular
    // files are read.
    const int fd = ::open(enc(FileName).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return QByteArray();
    QByteArray out;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // The size at opening is the limit: later growth is not read, and a file that shrinks ends
        // the loop early and is truncated to what came. Files that report size 0, as many under
        // /proc do, read as empty.
        const qint64 want = MaxCount > 0 ? std::min<qint64>(MaxCount, st.st_size) : qint64(st.st_size);
        out.resize(want);
        qint64 got = 0;
        while (got < want) {
            const ssize_t n = ::read(fd, out.data() + got, size_t(want - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                out.clear();
                got = 0;
                break;
            }
            if (n == 0)
                break;
            got += n;
        }
        out.truncate(got);
    }
    ::close(fd);
    return out;
}

void SaveTextToFile(const QString &Text, const QString &FileName, bool UTF8)
{
    Q_UNUSED(UTF8);  // the 8-bit code page is UTF-8 as well
    // FileName needs a folder part; a bare name throws.
    const QString folder = ExtractPathPart(FileName);
    if (folder.isEmpty())
        throwRuntime(QStringLiteral("Unable to create directory for \"%1\"").arg(FileName));
    ForceFolder(folder);
    // QSaveFile writes beside the target and renames on commit, so a failed write leaves the old
    // file intact.
    QSaveFile f(FileName);
    if (!f.open(QIODevice::WriteOnly) || f.write(Text.toUtf8()) < 0 || !f.commit())
        throwRuntime(QStringLiteral("Cannot write file %1: %2").arg(FileName, f.errorString()));
}

// Opens a hidden temporary file in the folder of the target, because rename cannot cross file
// systems. Until Commit the target is not touched.
TReplaceFile::TReplaceFile(const QString &FileName, unsigned Mode) : FTarget(FileName)
{
    const QFileInfo target(FileName);
    const QString stem = target.absolutePath() + QStringLiteral("/.") + target.fileName() + u'.';
    struct stat st {};
    // Only a regular file lends its mode; a link is replaced by a new file.
    const bool replacing = ::lstat(enc(FileName).constData(), &st) == 0 && S_ISREG(st.st_mode);
    for (int attempt = 0; attempt < 100 && FFd < 0; ++attempt) {
        const QString name = stem + QString::number(randomNumber(), 36);
        // Made 0666 so that the umask applies as to any new file of the user.
        const int fd = ::open(enc(name).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            fail(errno);
        }
        FFd = fd;
        FTemp = name;
    }
    if (FFd < 0)
        throwRuntime(QStringLiteral("Cannot write %1: no free temporary name").arg(FileName));
    // A given Mode wins, then the mode of the file being replaced. 0 means that the mode from open
    // stays, for example 0644 under a umask of 022.
    const mode_t mode = Mode != 0 ? mode_t(Mode) : replacing ? st.st_mode & 07777 : 0;
    if (mode != 0 && ::fchmod(FFd, mode) != 0)
        fail(errno);
}

// Leaving without a finished Commit, for instance through an exception from Write, removes the
// temporary file and so abandons the change.
TReplaceFile::~TReplaceFile()
{
    if (FFd >= 0)
        ::close(FFd);
    if (!FCommitted && !FTemp.isEmpty())
        ::unlink(enc(FTemp).constData());
}

void TReplaceFile::fail(int err) const
{
    throwRuntime(QStringLiteral("Cannot write %1: %2").arg(FTarget, errnoText(err)));
}

// Appends to the temporary file and may be called repeatedly. write may take fewer bytes than
// asked, hence the loop.
void TReplaceFile::Write(const QByteArray &Bytes)
{
    qsizetype done = 0;
    while (done < Bytes.size()) {
        const ssize_t n = ::write(FFd, Bytes.constData() + done, size_t(Bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(errno);
        done += n;
    }
}

// The order matters: sync the data, close, rename, then sync the folder. After this call FFd is
// -1, so nothing more can be written.
void TReplaceFile::Commit()
{
    // On disk before it takes the name: after a power loss the name holds
    // the old file or the new one, never an empty one.
    if (::fsync(FFd) != 0)
        fail(errno);
    const int fd = FFd;
    // Cleared before close so that the destructor does not close the number again, which another
    // thread might have been given by then.
    FFd = -1;
    if (::close(fd) != 0)
        fail(errno);
    if (::rename(enc(FTemp).constData(), enc(FTarget).constData()) != 0)
        fail(errno);
    FCommitted = true;
    // Makes the rename itself durable. Its result is ignored because the new contents are already
    // in place.
    SyncFolderOf(FTarget);
}

void ReplaceFileContents(const QString &FileName, const QByteArray &Bytes, unsigned Mode)
{
    TReplaceFile file(FileName, Mode);
    file.Write(Bytes);
    file.Commit();
}

bool SyncFolderOf(const QString &FileName)
{
    const int fd = ::open(enc(QFileInfo(FileName).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

namespace {

// Appends entries in the order the system lists them, unsorted. Sizes, when given, gets one value
// for each name added to List, with 0 for folders, so lists of equal length stay parallel. A
// folder that cannot be opened is passed over silently.
void findFiles(const QString &Folder, QStringList &List, bool Recurse, bool AddFolders,
               const TCharSet &semicolon, const QString &ExtFilter, const QString &Prefix, QList<qint64> *Sizes)
{
    const QString folder = IncludeTrailingSlash(Folder);
    DIR *d = ::opendir(enc(folder).constData());
    if (!d)
        return;
    while (const dirent *e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        const QString name = QFile::decodeName(e->d_name);
        // This applies to folders too: one whose name lacks Prefix is neither listed nor entered.
        if (!name.startsWith(Prefix))
            continue;
        const QString full = folder + name;
        struct stat st;
        // The raw name is used for the lookup, since decoding and encoding again might not give
        // back the same bytes.
        const QByteArray fullBytes = enc(folder) + e->d_name;
        if (::lstat(fullBytes.constData(), &st) != 0)
            continue;
        bool isDir = S_ISDIR(st.st_mode);
        if (S_ISLNK(st.st_mode)) {
            // A link is listed as what it points to, but never entered.
            struct stat target;
            // When the target is missing, st still describes the link, which is then treated as a
            // file.
            if (::stat(fullBytes.constData(), &target) == 0) {
                st = target;
                isDir = S_ISDIR(st.st_mode);
            }
            // Entering linked folders could loop forever when a link points back to a parent.
            if (isDir) {
                if (AddFolders) {
                    List << full;
                    if (Sizes)
                        Sizes->append(0);
                }
                continue;
            }
        }
        if (isDir) {
            if (AddFolders) {
                List << full;
                if (Sizes)
                    Sizes->append(0);
            }
            if (Recurse)
                findFiles(full, List, Recurse, AddFolders, semicolon, ExtFilter, Prefix, Sizes);
            continue;
        }
        if (!ExtFilter.isEmpty() && FindWordIgnoreCase(ExtFilter, GetFileExtNoDot(name), semicolon) < 0)
            continue;
        List << full;
        if (Sizes)
            Sizes->append(qint64(st.st_size));
    }
    ::closedir(d);
}

} // namespace

void FindFilesToList(const QString &Folder, QStringList &List, bool Recurse, bool AddFolders,
                     const QString &ExtFilter, const QString &Prefix, QList<qint64> *Sizes)
{
    if (Folder.isEmpty())
        return;
    // The delimiter set is built once and handed down the recursion. List is added to, not
    // cleared.
    findFiles(Folder, List, Recurse, AddFolders, StrToCharSet(QStringLiteral(";")), ExtFilter, Prefix, Sizes);
}

namespace {

// The overload with an error code reports failure as false instead of throwing. Source links are
// followed, so their contents are copied.
bool copyOver(const QString &Source, const QString &Dest)
{
    std::error_code ec;
    return std::filesystem::copy_file(enc(Source).toStdString(), enc(Dest).toStdString(),
                                      std::filesystem::copy_options::overwrite_existing, ec)
           && !ec;
}

void forceDestFolder(const QString &Dest)
{
    const QString folder = ExtractPathPart(Dest);
    if (folder.isEmpty())
        throwRuntime(QStringLiteral("Unable to create directory for \"%1\"").arg(Dest));
    ForceFolder(folder);
}

} // namespace

// True means that Dest has the contents, not that Source is gone: when the two lie on different
// file systems the rename fails and the copy leaves Source in place. The destination folder is
// created first and remains even if nothing is moved.
bool MoveOrCopyFile(const QString &Source, const QString &Dest)
{
    forceDestFolder(Dest);
    if (Source.isEmpty())
        return false;
    const QByteArray s = enc(Source), d = enc(Dest);
    // A move never replaces an existing Dest; that case is a copy over it,
    // leaving Source in place.
    if (::renameat2(AT_FDCWD, s.constData(), AT_FDCWD, d.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL comes from file systems without support for RENAME_NOREPLACE. Dest is then checked
    // separately, with lstat so that a dangling link also counts as present.
    if (errno == EINVAL) {
        struct stat st;
        if (::lstat(d.constData(), &st) != 0 && ::rename(s.constData(), d.constData()) == 0)
            return true;
    }
    return copyOver(Source, Dest);
}

bool CopyFileForce(const QString &Source, const QString &Dest)
{
    forceDestFolder(Dest);
    return !Source.isEmpty() && copyOver(Source, Dest);
}

// The result is dropped, so a missing file passes unnoticed. A symbolic link is removed itself,
// and a folder stays.
void DeleteFileSafe(const QString &FileName)
{
    if (!FileName.isEmpty())
        ::unlink(enc(FileName).constData());
}

// Shortcuts are symbolic links here. A plain file gives an empty string.
QString ResolveShortcut(const QString &LinkFile)
{
    if (LinkFile.isEmpty())
        return QString();
    const QFileInfo fi(LinkFile);
    return fi.isSymLink() ? fi.symLinkTarget() : QString();
}

QString SysErrorText(int Code)
{
    // With Code 0 the last error of this thread is used, so call it directly after the failed
    // call, before anything else can change errno.
    const int err = Code == 0 ? errno : Code;
    char buf[256];
    // This form of strerror_r may return a fixed text and leave buf unused, so the returned
    // pointer is what counts.
    const char *text = ::strerror_r(err, buf, sizeof buf);
    QString s = QString::fromLocal8Bit(text);
    if (s.startsWith(QLatin1String("Unknown error")))
        return QString();
    return s.left(255);
}

// --- Names

QString UniqueFileName(const QString &FileName)
{
    if (FileName.isEmpty())
        return QString();
    const QString stem = StripExtension(FileName, true);
    const QString ext = extensionWithDot(FileName);
    // The wanted name comes first, then numbers from 0: a.txt, a0.txt, a1.txt. The chosen name is
    // normally created as an empty file to hold it.
    return firstFree([&](qint64 i) { return i == 0 ? FileName : stem + QString::number(i - 1) + ext; }, 0666,
                     std::numeric_limits<qint64>::max());
}

QString ExpandNumberMask(const QString &Pattern)
{
    return expandNumberMask(Pattern, 0666);
}

// Combines a random number, the tick count and a three-digit counter, for example 123_456_000.tmp.
// Mode 0600 keeps the file readable by its owner alone.
QString MakeTempFileName(const QString &Folder, const QString &Ext)
{
    QString ext = Ext;
    if (!ext.isEmpty() && !ext.startsWith(QLatin1Char('.')))
        ext.prepend(QLatin1Char('.'));
    const QString pattern = IncludeTrailingSlash(Folder) + QString::number(randomNumber()) + QLatin1Char('_')
                            + QString::number(tickCount()) + QStringLiteral("_???") + ext;
    return expandNumberMask(pattern, 0600);
}

QString GetTempFileNameExt(const QString &Ext)
{
    return MakeTempFileName(GetTempFolder(), Ext);
}

// Stricter than firstFree: a name counts only if its file was created, and a folder that cannot be
// used gives an empty string. Each try draws a new random number, and the process id keeps two
// processes apart.
QString UniqueTempName()
{
    const QString folder = GetTempFolder();
    const QString pid = QString::number(::getpid());
    for (int i = 0; i < 65536; ++i) {
        const QString name = folder + QString::number(randomNumber()) + QLatin1Char('_') + pid + QLatin1Char('_')
                             + QString::number(tickCount());
        const Reservation r = reserveName(name, 0600);
        if (r == Reservation::Reserved)
            return name;
        if (r == Reservation::Unusable)
            return QString();
    }
    return QString();
}

} // namespace foundation
