/*
 * Builds the bwrap command line for one run, puts limits on processes and carries finished files
 * out of the scratch folder. Process-wide settings sit behind one mutex together with the
 * remembered outcome of the last sandbox try, while each object owns a folder and a list of
 * read-only binds. AddReadOnly must come before Arguments, which turns that list into mounts. Once
 * the child has ended, MoveOut takes a file only if Written accepts it, and the destructor removes
 * whatever remains.
 */
#include "interpreters/InterpreterSandbox.h"

#include "foundation/FileUtils.h"
#include "interpreters/InterpreterRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace interpreters {

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// The lock guards every other field. The accessors copy values out under it, so no reference to a
// field leaves the lock.
struct Settings {
    std::mutex lock;
    bool enabled = true;
    qint64 memory = 1024 * kMiB;
    qint64 fileSize = 512 * kMiB;
    QString program = QStringLiteral("bwrap");
    // The outcome of the last try, for the program it was made with.
    std::optional<bool> available;
    // Read only together with a set outcome, so a text left over after a reset is never shown.
    QString reason;
};

// A local static is built on first use, under the language's own guard, so static initialisers
// elsewhere may already call the setters.
Settings &settings()
{
    static Settings s;
    return s;
}

// Takes the code as an argument because other calls made while a message is built may change
// errno.
QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// What the interpreters need of /etc: the loader's cache (the loader reads
// nothing else of it), fonts, paper size and Ghostscript's font maps; the
// rest (passwords, keys) stays out. Every mount costs each run its time.
const char *const kEtc[] = {"/etc/ld.so.cache", "/etc/fonts",       "/etc/ghostscript", "/etc/papersize",
                            "/etc/libpaper.d",  "/etc/alternatives", "/etc/localtime"};

// The device nodes a program may use; nothing else of /dev is there.
const char *const kDevices[] = {"/dev/null", "/dev/zero", "/dev/urandom"};

// The system: /usr, the top-level links into it (or the folders themselves
// where /usr is not merged), the parts of /etc above and the font cache.
QStringList SystemArguments()
{
    QStringList a{QStringLiteral("--ro-bind"), QStringLiteral("/usr"), QStringLiteral("/usr")};
    for (const char *top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
        const QString path = QLatin1String(top);
        const QFileInfo fi(path);
        // The link test comes first, since isDir() follows links and would also be true for a
        // linked /bin. On a merged system /bin becomes "--symlink /usr/bin /bin"; a folder that
        // does not exist adds nothing.
        if (fi.isSymLink())
            a << QStringLiteral("--symlink") << fi.symLinkTarget() << path;
        else if (fi.isDir())
            a << QStringLiteral("--ro-bind") << path << path;
    }
    for (const char *etc : kEtc) {
        const QString path = QLatin1String(etc);
        // The "-try" form skips a missing source; plain --ro-bind would fail the whole cell on a
        // system without, say, /etc/papersize.
        a << QStringLiteral("--ro-bind-try") << path << path;
    }
    // Without its cache fontconfig would scan every font on each run.
    a << QStringLiteral("--ro-bind-try") << QStringLiteral("/var/cache/fontconfig")
      << QStringLiteral("/var/cache/fontconfig");
    // Device nodes only, in a /dev that is part of the read-only root: no
    // place to write to (memory there would escape the address-space
    // limit). Cheaper than a whole device folder of its own.
    for (const char *device : kDevices) {
        const QString path = QLatin1String(device);
        // An ordinary bind is mounted without device access, so the nodes would be there but could
        // not be opened.
        a << QStringLiteral("--dev-bind") << path << path;
    }
    return a;
}

// Shared by Arguments() and the try in Available(), so that both ask the kernel for the same
// namespaces.
QStringList HeadArguments()
{
    return {QStringLiteral("--unshare-all"), QStringLiteral("--die-with-parent"), QStringLiteral("--new-session"),
            QStringLiteral("--cap-drop"), QStringLiteral("ALL")};
}

// Removes Folder and everything below it without following links; a folder
// the child made unreadable is opened up first.
void RemoveTree(const QString &Folder)
{
    namespace fs = std::filesystem;
    const fs::path root(QFile::encodeName(Folder).toStdString());
    std::error_code ec;
    // Up to three rounds, each removing what it can and then opening up the rest. If the root and
    // a folder in it are both unreadable, round one opens the root, round two the inner folder,
    // and round three removes them. Errors go to ec, so nothing is thrown and the destructor may
    // call this.
    for (int attempt = 0; attempt < 3; ++attempt) {
        fs::remove_all(root, ec);
        if (!fs::exists(fs::symlink_status(root, ec)))
            return;
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            // is_directory() follows links and permissions() does too, so without the link test
            // the mode of a folder outside the tree could change. The walk enters a folder only on
            // the next increment, after its rights were added.
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    }
}

} // namespace

// --- settings

void TInterpreterSandbox::SetEnabled(bool Enabled)
{
    std::lock_guard<std::mutex> guard(settings().lock);
    settings().enabled = Enabled;
}

bool TInterpreterSandbox::Enabled()
{
    std::lock_guard<std::mutex> guard(settings().lock);
    return settings().enabled;
}

void TInterpreterSandbox::SetMemoryLimit(qint64 Bytes)
{
    std::lock_guard<std::mutex> guard(settings().lock);
    settings().memory = Bytes;
}

qint64 TInterpreterSandbox::MemoryLimit()
{
    std::lock_guard<std::mutex> guard(settings().lock);
    return settings().memory;
}

// Also the bound that Written() checks, so a change applies at once to files waiting to be moved
// out; a child already limited keeps its old limit.
void TInterpreterSandbox::SetFileSizeLimit(qint64 Bytes)
{
    std::lock_guard<std::mutex> guard(settings().lock);
    settings().fileSize = Bytes;
}

qint64 TInterpreterSandbox::FileSizeLimit()
{
    std::lock_guard<std::mutex> guard(settings().lock);
    return settings().fileSize;
}

void TInterpreterSandbox::SetProgram(const QString &Program)
{
    std::lock_guard<std::mutex> guard(settings().lock);
    settings().program = Program;
    // The outcome belonged to the previous program; the next Available() tries again.
    settings().available.reset();
}

QString TInterpreterSandbox::Program()
{
    std::lock_guard<std::mutex> guard(settings().lock);
    return settings().program;
}

QString TInterpreterSandbox::Advice()
{
    return QStringLiteral("see \"Interpreter sandbox\" in the README");
}

bool TInterpreterSandbox::NotKnownToFail(QString *Reason)
{
    Settings &s = settings();
    std::lock_guard<std::mutex> guard(s.lock);
    // Three states: no outcome yet and a success both answer true, only a recorded failure answers
    // false.
    if (s.available && !*s.available) {
        if (Reason)
            *Reason = s.reason;
        return false;
    }
    return true;
}

void TInterpreterSandbox::SetUpOnce()
{
    Settings &s = settings();
    std::lock_guard<std::mutex> guard(s.lock);
    // An outcome already recorded, a failure included, is left as it is.
    if (!s.available) {
        s.available = true;
        s.reason.clear();
    }
}

// tryLock is held during the whole try, the settings lock only to read and to store. Holding the
// latter too would block every settings call for as long as the probe runs. The order is tryLock
// first, and no holder of the settings lock asks for tryLock.
bool TInterpreterSandbox::Available(QString *Reason)
{
    Settings &s = settings();
    // One try at a time; the others wait for its answer.
    static std::mutex tryLock;
    std::lock_guard<std::mutex> tryGuard(tryLock);
    QString program;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // A caller that waited for another's try finds the answer here.
        if (s.available) {
            if (Reason)
                *Reason = s.reason;
            return *s.available;
        }
        program = s.program;
    }
    QString reason;
    // A name with a slash is taken as a path; a bare name is looked up on the PATH.
    const QString bwrap = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    const QString truth = QStandardPaths::findExecutable(QStringLiteral("true"));
    if (bwrap.isEmpty() || !QFileInfo(bwrap).isExecutable()) {
        reason = QStringLiteral("bubblewrap (%1) is not installed").arg(program);
    } else {
        // The same cell as a real run, around a program that does nothing.
        QStringList args = HeadArguments() + SystemArguments();
        args << QStringLiteral("--remount-ro") << QStringLiteral("/") << QStringLiteral("--") << truth;
        TInterpreterRun probe(bwrap, args);
        // A try killed at this limit has exit code -1 and so counts as a failure below.
        probe.SetTimeOut(30000);
        const TInterpreterRunResult r = probe.Run();
        // An empty reason means success from here on, so each failing branch must set a text.
        // bwrap's own first output line is preferred to the bare exit code.
        if (!r.Started)
            reason = QStringLiteral("%1 cannot be started: %2").arg(bwrap, r.Error);
        else if (r.ExitCode != 0)
            reason = r.Output.trimmed().isEmpty()
                         ? QStringLiteral("%1 failed (%2)").arg(bwrap, r.Error.isEmpty() ? QString::number(r.ExitCode) : r.Error)
                         : QString::fromLocal8Bit(r.Output.trimmed().split('\n').constFirst());
    }
    std::lock_guard<std::mutex> guard(s.lock);
    // SetProgram() may have run during the try. The result then still goes to this caller but is
    // not stored for the new program.
    if (program == s.program) {
        s.available = reason.isEmpty();
        s.reason = reason;
    }
    if (Reason)
        *Reason = reason;
    return reason.isEmpty();
}

// --- one cell

TInterpreterSandbox::TInterpreterSandbox()
{
    // mkdtemp writes the final name into this buffer, so it must be a writable array. The name is
    // appended directly, so the temporary folder has to end with a slash.
    QByteArray pattern = QFile::encodeName(foundation::GetTempFolder() + QStringLiteral("run-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("Cannot make a scratch folder for the interpreter: " + errnoText(errno).toStdString());
    FFolder = QFile::decodeName(pattern);
}

TInterpreterSandbox::~TInterpreterSandbox()
{
    if (!FFolder.isEmpty())
        RemoveTree(FFolder);
}

void TInterpreterSandbox::AddReadOnly(const QString &Path)
{
    const QFileInfo fi(Path);
    const QString inside = fi.absoluteFilePath();
    // The slash in the prefix keeps a sibling such as /usrdata from matching; /usr itself is bound
    // by SystemArguments().
    if (inside == QLatin1String("/usr") || inside.startsWith(QLatin1String("/usr/")))
        return;
    // With /opt/f linking to /srv/f, the pair is /srv/f, /opt/f: the child still uses the name it
    // was given. A path that does not exist has no canonical form and stands for itself;
    // --ro-bind-try then skips it.
    const QString outside = fi.canonicalFilePath();
    FReadOnly << (outside.isEmpty() ? inside : outside) << inside;
}

bool TInterpreterSandbox::Limit(pid_t Pid)
{
    // Soft and hard limit are equal, so an unprivileged child cannot raise its own. Each process
    // is counted on its own, not the cell as a whole.
    const rlimit memory{rlim_t(MemoryLimit()), rlim_t(MemoryLimit())};
    const rlimit files{rlim_t(FileSizeLimit()), rlim_t(FileSizeLimit())};
    const rlimit none{0, 0};
    // Stops at the first failure, so on false some limits may already be in force.
    return ::prlimit(Pid, RLIMIT_AS, &memory, nullptr) == 0 && ::prlimit(Pid, RLIMIT_FSIZE, &files, nullptr) == 0
           && ::prlimit(Pid, RLIMIT_CORE, &none, nullptr) == 0;
}

QStringList TInterpreterSandbox::Limited(const QString &Program, const QStringList &Args)
{
    // The limits are set by a program of the system, right before the
    // interpreter runs: nothing of ours has to fork a large process for it.
    static const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
    // Looked up once per process. The empty list is the only sign of failure, so callers must test
    // for it.
    if (prlimit.isEmpty())
        return {};
    // With the defaults this gives --as=1073741824 and --fsize=536870912. The "--" keeps Program's
    // options from being read as prlimit's.
    return QStringList{prlimit, QStringLiteral("--as=%1").arg(MemoryLimit()),
                       QStringLiteral("--fsize=%1").arg(FileSizeLimit()), QStringLiteral("--core=0"),
                       QStringLiteral("--"), Program}
           + Args;
}

QStringList TInterpreterSandbox::Arguments(const QString &Program, const QStringList &Args,
                                           const foundation::TChildEnvironment &Environment,
                                           const QString &WorkingFolder, int SyncFd, int InfoFd,
                                           int BlockFd) const
{
    // bwrap carries out mounts in the order given, so later ones lie over earlier ones.
    QStringList a = HeadArguments() + SystemArguments();
    for (qsizetype i = 0; i + 1 < FReadOnly.size(); i += 2)
        a << QStringLiteral("--ro-bind-try") << FReadOnly.at(i) << FReadOnly.at(i + 1);
    // Bound after the read-only paths, so that one containing the scratch folder does not cover
    // it. The path is the same inside and outside, so file names need no translation. The
    // read-only remount that follows covers the root mount alone and leaves this bind writable.
    a << QStringLiteral("--bind") << FFolder << FFolder;
    // Nothing else is writable: no files planted in the cell's own root.
    a << QStringLiteral("--remount-ro") << QStringLiteral("/");
    a << QStringLiteral("--chdir") << (WorkingFolder.isEmpty() ? FFolder : WorkingFolder);
    a << QStringLiteral("--clearenv") << QStringLiteral("--setenv") << QStringLiteral("PATH")
      << QStringLiteral("/usr/bin:/bin") << QStringLiteral("--setenv") << QStringLiteral("HOME") << FFolder
      << QStringLiteral("--setenv") << QStringLiteral("TMPDIR") << FFolder << QStringLiteral("--setenv")
      << QStringLiteral("LANG") << QStringLiteral("C.UTF-8");
    // Comes after the defaults, so a caller's value for PATH, HOME, TMPDIR or LANG wins.
    for (const auto &[name, value] : Environment)
        a << QStringLiteral("--setenv") << QString::fromUtf8(name) << QString::fromUtf8(value);
    // Descriptors are passed by number, so bwrap must inherit them under these same numbers. Zero
    // is a valid one; only negative values mean none.
    if (SyncFd >= 0)
        a << QStringLiteral("--sync-fd") << QString::number(SyncFd);
    if (InfoFd >= 0)
        a << QStringLiteral("--info-fd") << QString::number(InfoFd);
    if (BlockFd >= 0)
        a << QStringLiteral("--block-fd") << QString::number(BlockFd);
    a << QStringLiteral("--") << Program << Args;
    return a;
}

void TInterpreterSandbox::Remove(const QString &Name) const
{
    // An empty name or "." would remove the scratch folder itself, and ".." its parent. Such names
    // are ignored silently.
    if (!Name.isEmpty() && !Name.contains(QLatin1Char('/')) && Name != QLatin1String("..") && Name != QLatin1String("."))
        RemoveTree(File(Name));
}

QString TInterpreterSandbox::Written(const QString &Name) const
{
    // Empty parts catch an empty name, a leading slash and "a//b"; "job/out.pdf" passes with two
    // parts.
    const QStringList parts = Name.split(QLatin1Char('/'));
    if (parts.size() > 2 || parts.contains(QString()) || parts.contains(QStringLiteral(".."))
        || parts.contains(QStringLiteral(".")))
        return QString();
    const QString path = File(Name);
    struct stat st {};
    // lstat refuses to follow only the last part of a path, so a link in place of the folder needs
    // this check of its own.
    if (parts.size() == 2
        && (::lstat(QFile::encodeName(File(parts[0])).constData(), &st) != 0 || !S_ISDIR(st.st_mode)))
        return QString();
    // A link count above one means the file has another name somewhere, so it is not the job's
    // alone. The answer holds for this moment only: call it after the child has ended.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1
        || st.st_size > FileSizeLimit())
        return QString();
    return path;
}

bool TInterpreterSandbox::MoveOut(const QString &Name, const QString &Dest, QString *Error) const
{
    auto fail = [&](const QString &why) {
        if (Error)
            *Error = why;
        return false;
    };
    const QString path = Written(Name);
    if (path.isEmpty())
        return fail(QStringLiteral("The interpreter left no file %1").arg(Name));
    const QByteArray from = QFile::encodeName(path);
    const QByteArray to = QFile::encodeName(Dest);
    if (::rename(from.constData(), to.constData()) == 0)
        return true;
    if (errno != EXDEV)
        return fail(QStringLiteral("%1 cannot be written: %2").arg(Dest, errnoText(errno)));
    // Another file system: a copy beside Dest, then one rename.
    const int in = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return fail(QStringLiteral("%1 cannot be read: %2").arg(path, errnoText(errno)));
    // Made in Dest's folder so that the final rename stays within one file system and readers of
    // Dest see the old file or the complete new one.
    QByteArray temp = to + ".XXXXXX";
    const int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        // Kept before close(), which may change errno.
        const int code = errno;
        ::close(in);
        return fail(QStringLiteral("%1 cannot be written: %2").arg(Dest, errnoText(code)));
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // write() may take less than asked: of 65536 bytes it may take 40000, and the next turn
        // writes 25536 from offset 40000. A result of zero counts as failure, so the loop cannot
        // spin.
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            ok = w > 0;
            done += std::max<ssize_t>(w, 0);
        }
        if (!ok)
            break;
    }
    // Keeps the errno of a failed read or write past the calls below.
    const int code = errno;
    struct stat st {};
    // mkostemp creates the file as 0600; the source's permission bits are carried over, without
    // set-user-ID or the like.
    if (::fstat(in, &st) == 0)
        ::fchmod(out, st.st_mode & 0777);
    // close() stands first so that it runs even after a failure; it can also report a write error
    // that came late.
    ok = ::close(out) == 0 && ok;
    ::close(in);
    if (!ok || ::rename(temp.constData(), to.constData()) != 0) {
        ::unlink(temp.constData());
        return fail(QStringLiteral("%1 cannot be written: %2").arg(Dest, errnoText(ok ? errno : code)));
    }
    ::unlink(from.constData());
    // A failed unlink of the source does not matter here: Dest is complete, and the leftover goes
    // with the scratch folder.
    return true;
}

} // namespace interpreters
