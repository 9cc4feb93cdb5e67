#include "files/TempFile.h"

#include "files/FileFilter.h"
#include "foundation/FileUtils.h"

#include <QFile>
#include <QTemporaryFile>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace files {

namespace {

// The store and its folder. Copies are made by the main thread and by the
// thumbnail workers, so the folder name is made under a lock.
struct TempState {
    std::mutex lock;
    QString folder;
    std::unique_ptr<TTempStore> store;

    ~TempState() { release(); }

    void release()
    {
        std::unique_ptr<TTempStore> s;
        QString f;
        {
            std::lock_guard g(lock);
            s.swap(store);
            f.swap(folder);
        }
        s.reset(); // copies delete their own files first
        if (!f.isEmpty()) {
            std::error_code ec;
            std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(f).toStdString()), ec);
        }
    }
};

TempState &state()
{
    static TempState s;
    return s;
}

// Opens a readable regular file; -1 otherwise (a FIFO must never block us).
int openItem(const QString &source)
{
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0)
        return -1;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return -1;
    }
    return in;
}

bool copyAll(int in, QFile &out)
{
    constexpr qint64 kBlock = 1 << 20;
    QByteArray buf(kBlock, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), std::size_t(kBlock));
        if (n == 0)
            return true;
        if (n < 0 || out.write(buf.constData(), n) != n)
            return false;
    }
}

} // namespace

QString GetTempFilesFolder()
{
    TempState &s = state();
    std::lock_guard g(s.lock);
    if (s.folder.isEmpty()) {
        QString name;
        try {
            name = foundation::GetTempFileNameExt(QStringLiteral("$$$"));
        } catch (const std::exception &) {
            return QString();
        }
        if (name.isEmpty())
            return QString();
        // The name comes reserved as an empty file: it gives way to the
        // folder. Inside the private folder nobody else can take it between.
        const QByteArray native = QFile::encodeName(name);
        ::unlink(native.constData());
        if (::mkdir(native.constData(), 0700) != 0)
            return QString();
        s.folder = name + QLatin1Char('/');
    }
    return s.folder;
}

TTempFile::TTempFile(const QByteArray &pidl, bool bCached)
    : FCached(bCached)
{
    if (bCached) {
        if (auto copy = TTempStore::Instance().Get(pidl)) {
            FDisplayName = copy->DisplayName();
            FFileName = copy->FileName();
        }
        return;
    }
    FDisplayName = QFile::decodeName(pidl);
    const QString folder = GetTempFilesFolder();
    if (folder.isEmpty())
        return;
    // QTemporaryFile creates the copy exclusively with mode 0600, so the
    // main thread and the workers never share a name.
    QTemporaryFile copy(folder + QStringLiteral("XXXXXX") + TFileFilter::ExtractFileExt(FDisplayName));
    if (!copy.open())
        return;
    FFileName = copy.fileName();
    const int in = openItem(FDisplayName);
    const bool ok = in >= 0 && copyAll(in, copy);
    if (in >= 0)
        ::close(in);
    if (ok)
        copy.setAutoRemove(false); // else the name stays unused: opening it fails
}

TTempFile::~TTempFile()
{
    if (!FCached && !FFileName.isEmpty())
        ::unlink(QFile::encodeName(FFileName).constData());
}

TTempStore &TTempStore::Instance()
{
    TempState &s = state();
    std::lock_guard g(s.lock);
    if (!s.store)
        s.store.reset(new TTempStore);
    return *s.store;
}

void TTempStore::Release()
{
    state().release();
}

std::shared_ptr<ITempFile> TTempStore::Get(const QByteArray &pidl)
{
    auto it = FFiles.constFind(pidl);
    if (it != FFiles.constEnd())
        return it.value();
    auto file = std::make_shared<TTempFile>(pidl, false);
    FFiles.insert(pidl, file);
    return file;
}

void TTempStore::Add(const QByteArray &pidl, std::shared_ptr<ITempFile> file)
{
    FFiles.insert(pidl, std::move(file));
}

} // namespace files
