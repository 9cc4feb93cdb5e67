#include "files/FileEnum.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QMimeData>
#include <QUrl>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcEnum, "tolvreth.enum", QtWarningMsg)

namespace files {

namespace {

constexpr qint64 kPumpIntervalMs = 200;
const QLatin1String kShellNamespace("::{");

bool hasExt(const QString &name, QLatin1String ext)
{
    return TFileFilter::ExtractFileExt(name).compare(ext, Qt::CaseInsensitive) == 0;
}

// The decoded name, or a null string when the bytes do not survive a round
// trip (such a file could not be opened by the name we would hand out).
QString decodeName(const char *bytes, std::size_t len)
{
    const QByteArray raw = QByteArray::fromRawData(bytes, qsizetype(len));
    QString name = QFile::decodeName(raw);
    if (QFile::encodeName(name) != raw)
        return QString();
    return name;
}

// The fully resolved target of a link, for the filter; empty when none.
QString linkTarget(const QString &path)
{
    char *resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved)
        return QString();
    const QString target = QFile::decodeName(resolved);
    std::free(resolved);
    return target;
}

// Closes the directory and restores the enumerator's state on every way out.
struct ListingScope {
    DIR *dir = nullptr;
    const TSearchRec *&searchRec;
    int &level;
    ListingScope(const TSearchRec *&rec, int &lvl) : searchRec(rec), level(lvl) { ++level; }
    void close()
    {
        if (dir) {
            ::closedir(dir);
            dir = nullptr;
        }
    }
    ~ListingScope()
    {
        close();
        qCDebug(lcEnum, "TFileEnum.EnumFiles");
        searchRec = nullptr;
        --level;
    }
};

// Clears the current item after a client call, also when it throws.
struct CurrentItem {
    const TSearchRec *&slot;
    CurrentItem(const TSearchRec *&s, const TSearchRec *rec) : slot(s) { slot = rec; }
    ~CurrentItem() { slot = nullptr; }
};

} // namespace

TItemID PathToPIDL(const QString &path)
{
    return TItemID{QFile::encodeName(path)};
}

QString PIDLToPath(const TItemID &pidl)
{
    return QFile::decodeName(pidl.Bytes);
}

TFileEnum::TFileEnum(std::shared_ptr<IFileEnumClient> client)
    : FClient(std::move(client))
{
    if (auto *c2 = dynamic_cast<IFileEnumClient2 *>(FClient.get()))
        c2->SetFileEnum(this);
}

TFileEnum::~TFileEnum()
{
    if (auto *c2 = dynamic_cast<IFileEnumClient2 *>(FClient.get())) {
        if (c2->GetFileEnum() == this)
            c2->SetFileEnum(nullptr);
    }
}

qint64 TFileEnum::ticks() const
{
    if (FTicks)
        return FTicks();
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

bool TFileEnum::acceptItem(const QString &path) const
{
    bool accept = !FFilter || FFilter->IsValidFile(path);
    if (FOnFilterItem)
        FOnFilterItem(path, accept);
    return accept;
}

void TFileEnum::EnumFiles(const QString &folderIn)
{
    qCDebug(lcEnum, "Start TFileEnum.EnumFiles");
    // The shell namespace has no counterpart here: such a folder is empty.
    if (folderIn.startsWith(kShellNamespace) || folderIn.isEmpty())
        return;
    const QString folder = folderIn.endsWith(QLatin1Char('/')) ? folderIn : folderIn + QLatin1Char('/');
    FAbort = false;

    // Open first and key the folder by what was opened, so a folder that
    // changes under us cannot be listed under another folder's key.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !FFolderHash.insert({quint64(st.st_dev), quint64(st.st_ino)}).second) {
        ::close(fd);
        return;
    }

    bool cancel = false;
    if (FOnProgress)
        FOnProgress(folder, cancel);
    if (cancel) {
        FCanceled = true;
        ::close(fd);
        return;
    }

    ListingScope scope(FSearchRec, FCurrentRecurseLevel);
    scope.dir = ::fdopendir(fd);
    if (!scope.dir) {
        ::close(fd);
        return;
    }
    qint64 tick = ticks();
    TSearchRec rec;
    bool cancelled = false;
    for (;;) {
        errno = 0;
        const dirent *e = ::readdir(scope.dir);
        if (!e)
            break; // the end, or the folder went away: what was read stands
        const char *raw = e->d_name;
        // Dot entries are hidden on Linux; this also skips "." and "..".
        if (raw[0] == '.')
            continue;

        bool isFolder = false;
        bool isLink = false;
        bool skip = false;
        unsigned char type = e->d_type;
        if (type == DT_LNK || type == DT_UNKNOWN) {
            isLink = type == DT_LNK;
            struct stat target {};
            if (type == DT_UNKNOWN) {
                struct stat self {};
                if (::fstatat(::dirfd(scope.dir), raw, &self, AT_SYMLINK_NOFOLLOW) == 0)
                    isLink = S_ISLNK(self.st_mode);
            }
            if (::fstatat(::dirfd(scope.dir), raw, &target, 0) != 0)
                skip = true; // dangling link or vanished entry
            else if (S_ISDIR(target.st_mode))
                isFolder = true;
            else if (!S_ISREG(target.st_mode))
                skip = true;
        } else if (type == DT_DIR) {
            isFolder = true;
        } else if (type != DT_REG) {
            skip = true; // FIFOs, sockets, devices: reading them could block
        }
        if (skip)
            continue;
        const QString name = decodeName(raw, std::strlen(raw));
        if (name.isNull())
            continue;

        const QString path = folder + name;
        rec.Name = name;
        rec.IsFolder = isFolder;
        rec.IsLink = isLink;
        FCurrentFolder = folder;
        {
            CurrentItem current(FSearchRec, &rec);
            if (isFolder || ((FFlags & feZipAsFolders) && hasExt(path, QLatin1String(".zip")))) {
                FClient->AddFolder(*this, path + QLatin1Char('/'), nullptr);
            } else {
                // A link to a file is tested by its target, reported by itself.
                const QString target = isLink && (FFlags & feResolveShortcuts) ? linkTarget(path) : path;
                if (acceptItem(target))
                    FClient->AddFile(*this, path, nullptr);
            }
        }

        const qint64 now = ticks();
        if (now - tick > kPumpIntervalMs) {
            tick = now;
            if (QCoreApplication::instance())
                QCoreApplication::processEvents();
            bool c = false;
            if (FOnProgress)
                FOnProgress(folder, c);
            if (c) {
                FCanceled = true;
                cancelled = true;
                break;
            }
        }
        if (FAbort)
            break;
    }
    // The folder is closed before Complete, so a deep recursion started there
    // holds one open folder per level at most.
    scope.close();
    if (!cancelled) {
        if (auto *c3 = dynamic_cast<IFileEnumClient3 *>(FClient.get()))
            c3->Complete(*this);
    }
}

void TFileEnum::enumPath(const QString &pathIn)
{
    FCurrentRecurseLevel = 0;
    QString path = pathIn;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QByteArray enc = QFile::encodeName(path);
    struct stat st {};
    const bool exists = !path.isEmpty() && ::stat(enc.constData(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        EnumFiles(path + QLatin1Char('/'));
        return;
    }
    if ((FFlags & feProcessZip) && hasExt(path, QLatin1String(".zip")))
        return; // no archive handler: an archive lists nothing
    if (exists && S_ISREG(st.st_mode) && acceptItem(path)) {
        TSearchRec rec;
        rec.Name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        CurrentItem current(FSearchRec, &rec);
        FCurrentFolder = path;
        FClient->AddFile(*this, path, nullptr);
    }
}

void TFileEnum::EnumFiles(const TItemID &pidl)
{
    const QString path = PIDLToPath(pidl);
    if (path.isEmpty() || path.startsWith(kShellNamespace))
        return; // no file-system path: nothing to list here
    if ((FFlags & feProcessZip) && hasExt(path, QLatin1String(".zip")))
        return;
    enumPath(path);
}

void TFileEnum::EnumFiles(const QStringList &files)
{
    FAbort = false;
    for (const QString &f : files) {
        if (FAbort)
            break;
        enumPath(f);
    }
}

QString LocalFileOfUrl(const QUrl &url)
{
    if (!url.isValid() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
        return {};
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return {};
    const QString path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1String("//")))
        return {};
    return path;
}

void TFileEnum::EnumFiles(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return;
    QStringList files;
    for (const QUrl &u : data->urls()) {
        if (const QString file = LocalFileOfUrl(u); !file.isEmpty())
            files.append(file);
    }
    EnumFiles(files);
}

std::shared_ptr<IFileEnum> CreateFileEnum(std::shared_ptr<IFileEnumClient> client, const TFileFilter *filter)
{
    auto e = std::make_shared<TFileEnum>(std::move(client));
    e->SetFilter(filter);
    return e;
}

bool EnumFilesWith(const QString &folder, TEnumProc proc, const TFileFilter *filter)
{
    auto e = CreateFileEnum(std::make_shared<TEnumListClient>(std::move(proc)), filter);
    e->EnumFiles(folder);
    return !e->Canceled();
}

bool EnumFilesWithMask(const QString &folder, TEnumProc proc, const QString &mask)
{
    if (mask.isEmpty())
        return EnumFilesWith(folder, std::move(proc), nullptr);
    const TFileFilter filter(mask);
    return EnumFilesWith(folder, std::move(proc), &filter);
}

} // namespace files
