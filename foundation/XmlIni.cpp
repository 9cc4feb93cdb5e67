#include "foundation/XmlIni.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace foundation {

Q_LOGGING_CATEGORY(lcXmlIni, "tolvreth.xmlini", QtWarningMsg)

namespace {

constexpr const char *kOpenKeyFirst = "Open key before writing";
constexpr TWriteXMLOptions kFlushOptions = wxoUseDefComment | wxoWriteXMLHeader | wxoCloseInvalidTags;

inline std::string u8(const QString &s) { return s.toStdString(); }
inline QString q(const std::string &s) { return QString::fromStdString(s); }

QStringList splitComponents(const QString &path)
{
    return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

QStringList splitLines(const QString &text)
{
    QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast(); // a final line break ends the last line, it adds none
    return lines;
}

// A settings file is small; anything larger is not one.
constexpr qint64 kMaxSettingsBytes = 16 * 1024 * 1024;
// How long a flush waits for another copy of the program to finish its own
// write before it leaves its changes for a later flush: long enough for a
// write, short enough not to hold up the window.
constexpr int kLockWaitMs = 250;

// The tree of a settings file. The file is opened without following a link
// and without waiting on a FIFO, and must be a regular file of bounded size,
// so that neither a link nor a device can hang or mislead the program.
// exists: something has that name; error: why it is not a clean settings
// file.
std::unique_ptr<TxmlNode> loadSettingsFile(const QString &fileName, QString &error, bool &exists)
{
    error.clear();
    exists = true;
    const QByteArray native = QFile::encodeName(fileName);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) {
            exists = false;
            return std::make_unique<TxmlNode>("Root");
        }
        error = err == ELOOP ? QStringLiteral("Cannot read %1: it is a symbolic link").arg(fileName)
                             : QStringLiteral("Cannot read %1: %2").arg(fileName, QString::fromLocal8Bit(std::strerror(err)));
        return std::make_unique<TxmlNode>("Root");
    }
    QByteArray bytes;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = QStringLiteral("Cannot read %1: it is not a regular file").arg(fileName);
    } else if (st.st_size > kMaxSettingsBytes) {
        error = QStringLiteral("Cannot read %1: it is larger than %2 bytes").arg(fileName).arg(kMaxSettingsBytes);
    } else {
        // At most one byte past the limit: a file that grew meanwhile is
        // still refused.
        bytes.resize(qsizetype(st.st_size) + 1);
        qsizetype got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n < 0)
                    error = QStringLiteral("Cannot read %1: %2").arg(fileName, QString::fromLocal8Bit(std::strerror(errno)));
                break;
            }
            got += n;
            if (got == bytes.size() && got <= kMaxSettingsBytes)
                bytes.resize(std::min<qsizetype>(got * 2, kMaxSettingsBytes + 1));
        }
        if (got > kMaxSettingsBytes)
            error = QStringLiteral("Cannot read %1: it is larger than %2 bytes").arg(fileName).arg(kMaxSettingsBytes);
        bytes.truncate(got);
    }
    ::close(fd);
    if (!error.isEmpty())
        return std::make_unique<TxmlNode>("Root");
    return LoadXMLBytes(std::string_view(bytes.constData(), size_t(bytes.size())), &error);
}

// An exclusive lock that running copies of the program take around a write
// of one settings file, on a file of its own beside it (the settings file
// itself is replaced by each write). The kernel drops it when its holder
// ends, however it ends: a lock that is held is held by a live copy, and one
// whose holder died is free at once.
class TSettingsLock
{
public:
    // Waits at most waitMs while another copy holds the lock.
    TSettingsLock(const QString &fileName, int waitMs)
    {
        const QByteArray name = QFile::encodeName(fileName + QStringLiteral(".lock"));
        FFd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (FFd < 0) {
            FError = errno;
            return;
        }
        QElapsedTimer waited;
        waited.start();
        while (::flock(FFd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                FError = errno;
                return;
            }
            if (waited.elapsed() >= waitMs)
                return;
            QThread::msleep(10);
        }
        FHeld = true;
    }
    ~TSettingsLock()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    TSettingsLock(const TSettingsLock &) = delete;
    TSettingsLock &operator=(const TSettingsLock &) = delete;

    bool Held() const { return FHeld; }
    // Why the lock cannot be taken at all (not even by waiting); 0 when it can.
    int Error() const { return FError; }

private:
    int FFd = -1;
    int FError = 0;
    bool FHeld = false;
};

// The new file that foundation::TReplaceFile grows beside fileName while it
// writes it: "." + its name + "." + a random number in base 36.
bool isWriteLeftoverName(const QString &entry, const QString &prefix)
{
    static const QRegularExpression random(QStringLiteral("^[0-9a-z]{1,7}$"));
    return entry.startsWith(prefix) && random.match(QStringView(entry).mid(prefix.size())).hasMatch();
}

// The files a write of fileName left when its writer was killed before the
// rename: each a whole copy of the settings. Only called while the caller
// holds the lock, when no live copy can be writing one.
void removeWriteLeftovers(const QString &fileName, const QStringList &names)
{
    const QString folder = QFileInfo(fileName).absolutePath() + QLatin1Char('/');
    for (const QString &entry : names) {
        const QByteArray path = QFile::encodeName(folder + entry);
        struct stat st {};
        // Only a regular file of ours; a link is never followed.
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        if (::unlink(path.constData()) == 0)
            qCInfo(lcXmlIni) << "Removed" << folder + entry << "that an ended copy left while writing";
    }
}

QStringList writeLeftovers(const QString &fileName)
{
    const QFileInfo info(fileName);
    const QString prefix = QLatin1Char('.') + info.fileName() + QLatin1Char('.');
    QStringList found;
    const QStringList entries = QDir(info.absolutePath())
                                    .entryList({prefix + QLatin1Char('*')},
                                               QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString &entry : entries)
        if (isWriteLeftoverName(entry, prefix))
            found.append(entry);
    return found;
}

std::string subtreeBytes(const TxmlNode *node)
{
    return const_cast<TxmlNode *>(node)->SaveToBytes({}, wxoWriteSelf | wxoCloseInvalidTags);
}

// The index-th element child named name (comments do not count).
TxmlNode *nthNamed(const TxmlNode *parent, const std::string &name, int index)
{
    for (int i = 0; i < parent->Count(); ++i) {
        TxmlNode *c = parent->GetNodes(i);
        if (c->NodeType() == TxmlNodeType::xnText && c->IsName(name) && index-- == 0)
            return c;
    }
    return nullptr;
}

// How many earlier element siblings of node carry its name.
int sameNameIndex(const TxmlNode *parent, int position)
{
    const TxmlNode *node = parent->GetNodes(position);
    int n = 0;
    for (int i = 0; i < position; ++i) {
        const TxmlNode *c = parent->GetNodes(i);
        if (c->NodeType() == TxmlNodeType::xnText && c->IsName(node->Name()))
            ++n;
    }
    return n;
}

// Applies to target what changed from base to mine: values set, changed or
// removed, keys added or deleted. Keys pair up by name and by their place
// among keys of that name. Everything else in target stays.
void mergeChanges(const TxmlNode *base, const TxmlNode *mine, TxmlNode *target)
{
    // Decoded values on all three sides.
    base->GetValues({});
    mine->GetValues({});
    target->GetValues({});
    if (const TStrAttrHash *a = mine->Attributes()) {
        for (int i = 0; i < a->Count(); ++i) {
            const TAttrRec &r = a->Item(i);
            if (!base->ValueExists(r.Name) || base->GetValues(r.Name) != r.Value)
                target->SetValues(r.Name, r.Value);
        }
    }
    if (const TStrAttrHash *a = base->Attributes()) {
        for (int i = 0; i < a->Count(); ++i) {
            const std::string &name = a->Item(i).Name;
            if (!mine->ValueExists(name) && target->Attributes()) {
                const int at = target->Attributes()->IndexOf(name);
                if (at >= 0)
                    target->Attributes()->Delete(at);
            }
        }
    }
    const std::string &mineValue = const_cast<TxmlNode *>(mine)->GetValue();
    if (mineValue != const_cast<TxmlNode *>(base)->GetValue()) {
        target->GetValue();
        target->SetValue(mineValue);
    }
    TxmlNode empty("Root");
    std::vector<TxmlNode *> gone;
    for (int i = 0; i < base->Count(); ++i) {
        const TxmlNode *b = base->GetNodes(i);
        if (b->NodeType() != TxmlNodeType::xnText)
            continue;
        const int k = sameNameIndex(base, i);
        if (!nthNamed(mine, b->Name(), k))
            if (TxmlNode *t = nthNamed(target, b->Name(), k))
                gone.push_back(t);
    }
    for (int i = 0; i < mine->Count(); ++i) {
        const TxmlNode *m = mine->GetNodes(i);
        if (m->NodeType() != TxmlNodeType::xnText)
            continue;
        const int k = sameNameIndex(mine, i);
        const TxmlNode *b = nthNamed(base, m->Name(), k);
        if (b && subtreeBytes(b) == subtreeBytes(m))
            continue; // not changed here
        TxmlNode *t = nthNamed(target, m->Name(), k);
        if (!t || std::find(gone.begin(), gone.end(), t) != gone.end()) {
            t = target->Add();
            t->SetName(m->Name());
        }
        mergeChanges(b ? b : &empty, m, t);
    }
    for (TxmlNode *t : gone)
        target->Delete(t);
}

bool containsNode(const TxmlNode *root, const TxmlNode *target)
{
    std::vector<const TxmlNode *> stack{root};
    while (!stack.empty()) {
        const TxmlNode *n = stack.back();
        stack.pop_back();
        if (n == target)
            return true;
        for (int i = 0; i < n->Count(); ++i)
            stack.push_back(n->GetNodes(i));
    }
    return false;
}

} // namespace

std::shared_ptr<TXMLIni> TXMLIni::Create(const QString &fileName)
{
    std::shared_ptr<TXMLIni> ini(new TXMLIni());
    ini->SetFileName(fileName);
    return ini;
}

std::shared_ptr<TXMLIni> TXMLIni::CreateOnStream(QIODevice *stream)
{
    std::shared_ptr<TXMLIni> ini(new TXMLIni());
    ini->FRoot = LoadXMLStream(stream, &ini->FLoadError).release();
    ini->FRootDestroy = true;
    ini->FStream = stream;
    ini->FNode = ini->FRoot;
    return ini;
}

std::shared_ptr<TXMLIni> TXMLIni::CreateOnNode(TxmlNode *node)
{
    std::shared_ptr<TXMLIni> ini(new TXMLIni());
    ini->FRoot = node;
    return ini;
}

std::shared_ptr<TXMLIni> TXMLIni::CreateOnIni(const IXMLIniPtr &other)
{
    std::shared_ptr<TXMLIni> ini(new TXMLIni());
    ini->FRoot = XMLNodeOf(other->GetRoot());
    ini->FNode = XMLNodeOf(other->GetKeyNode());
    ini->FFileName = other->GetFileName();
    if (auto *o = dynamic_cast<TXMLIni *>(other.get())) {
        ini->FFileMode = o->FFileMode;
        ini->FLoadError = o->FLoadError;
    }
    return ini;
}

TXMLIni::~TXMLIni() { ReleaseTree(); }

void TXMLIni::ReleaseTree()
{
    if (FRootDestroy)
        delete FRoot;
    FRoot = nullptr;
    FNode = nullptr;
    FRootDestroy = false;
}

void TXMLIni::LoadFile()
{
    ReleaseTree();
    bool exists = false;
    FRoot = loadSettingsFile(FFileName, FLoadError, exists).release();
    FRootDestroy = true;
    FNode = FRoot;
    FFlushPending = false;
    if (FWriteOnChange)
        KeepAsWritten();
    if (!FLoadError.isEmpty())
        qCWarning(lcXmlIni) << "Settings file" << FFileName << "is damaged and will not be overwritten:"
                            << FLoadError;
}

void TXMLIni::SetWriteOnChange(bool value)
{
    FWriteOnChange = value;
    FFlushPending = false;
    if (value) {
        KeepAsWritten();
        if (!FFileName.isEmpty())
            RemoveLeftoversIfFree();
    } else {
        FWritten.clear();
        FBase.reset();
    }
}

void TXMLIni::KeepAsWritten()
{
    FWritten = Snapshot();
    FBase = std::make_unique<TxmlNode>("Root");
    if (FRoot)
        FBase->Assign(FRoot);
}

std::string TXMLIni::Snapshot() const
{
    return FRoot ? FRoot->SaveToBytes({}, kFlushOptions) : std::string();
}

bool TXMLIni::SetAsideDamagedFile()
{
    const auto taken = [](const QString &name) {
        struct stat st {};
        return ::lstat(QFile::encodeName(name).constData(), &st) == 0;
    };
    if (taken(FFileName)) {
        const QString base = FFileName + QStringLiteral(".damaged");
        QString aside = base;
        for (int i = 1; taken(aside); ++i)
            aside = base + QString::number(i);
        // Whatever it is (a link, a FIFO), the name itself moves aside.
        if (::rename(QFile::encodeName(FFileName).constData(), QFile::encodeName(aside).constData()) != 0) {
            qCWarning(lcXmlIni) << "Cannot set aside the damaged settings file" << FFileName;
            return false;
        }
        FSetAside = aside;
        qCWarning(lcXmlIni) << "Damaged settings file" << FFileName << "set aside as" << aside;
    }
    FLoadError.clear();
    return true;
}

void TXMLIni::SetFileName(const QString &fileName)
{
    if (!FFileName.isEmpty() || FStream)
        Flush();
    if (fileName == FFileName)
        return;
    FStream = nullptr;
    FFileName = fileName;
    LoadFile();
}

void TXMLIni::SetBookmark(std::intptr_t handle)
{
    auto *node = reinterpret_cast<TxmlNode *>(handle);
    if (node && (!FRoot || !containsNode(FRoot, node)))
        throw IniException("Bookmark no longer valid");
    FNode = node;
}

TxmlNode *TXMLIni::ValueKey(bool rootAllowed) const
{
    if (!FNode || (!rootAllowed && FNode == FRoot))
        throw IniException(kOpenKeyFirst);
    return FNode;
}

void TXMLIni::SectionClear()
{
    TxmlNode *key = ValueKey(false);
    if (TStrAttrHash *a = key->Attributes())
        a->Clear();
    key->Clear();
}

void TXMLIni::SectionDelete()
{
    TxmlNode *key = ValueKey(false);
    FNode = nullptr;
    key->Remove();
}

int TXMLIni::SectionCount() const
{
    return FNode && FNode->Attributes() ? FNode->Attributes()->Count() : 0;
}

bool TXMLIni::Flush()
{
    if (FReadOnly || !FRoot)
        return false;
    if (FStream) {
        FRoot->SaveToStream(FStream, {}, kFlushOptions);
        return true;
    }
    if (FFileName.isEmpty())
        return false;
    if (FWriteOnChange)
        return FlushChanges(kLockWaitMs);
    if (!FLoadError.isEmpty()) {
        qCWarning(lcXmlIni) << "Not overwriting damaged settings file" << FFileName << ":" << FLoadError;
        return false;
    }
    const QString folder = QFileInfo(FFileName).absolutePath();
    if (!QDir().mkpath(folder))
        throw XmlFileError("Cannot create folder " + folder.toStdString());
    FRoot->SaveToFile(FFileName, {}, 0, FFileMode);
    return true;
}

bool TXMLIni::FlushWithin(int lockWaitMs)
{
    if (!FWriteOnChange || FReadOnly || !FRoot || FStream || FFileName.isEmpty())
        return Flush();
    return FlushChanges(lockWaitMs);
}

bool TXMLIni::FlushChanges(int lockWaitMs)
{
    if (Snapshot() == FWritten) {
        FFlushPending = false;
        return false;
    }
    const QString folder = QFileInfo(FFileName).absolutePath();
    if (!QDir().mkpath(folder))
        throw XmlFileError("Cannot create folder " + folder.toStdString());
    // Another running copy may have written the file since it was read:
    // under the lock, what it wrote stays and only what changed here goes in.
    // Never without the lock: while a live copy holds it, the changes stay
    // in memory for a later flush.
    TSettingsLock lock(FFileName, lockWaitMs);
    if (lock.Error() != 0)
        throw XmlFileError(QStringLiteral("Cannot lock %1.lock: %2")
                               .arg(FFileName, QString::fromLocal8Bit(std::strerror(lock.Error())))
                               .toStdString());
    if (!lock.Held()) {
        qCInfo(lcXmlIni) << "Another copy of the program is writing" << FFileName << "; this copy's changes wait";
        FFlushPending = true;
        if (FOnFlushPending)
            FOnFlushPending();
        return false;
    }
    removeWriteLeftovers(FFileName, writeLeftovers(FFileName));
    QString error;
    bool exists = false;
    std::unique_ptr<TxmlNode> now = loadSettingsFile(FFileName, error, exists);
    const TxmlNode *out = FRoot;
    if (!error.isEmpty()) {
        // Damaged (as it was read, or since): set aside, never lost.
        FLoadError = error;
        if (!SetAsideDamagedFile())
            return false;
    } else if (exists && FBase) {
        mergeChanges(FBase.get(), FRoot, now.get());
        out = now.get();
    }
    const_cast<TxmlNode *>(out)->SaveToFile(FFileName, {}, 0, FFileMode);
    FLoadError.clear();
    KeepAsWritten();
    FFlushPending = false;
    return true;
}

void TXMLIni::RemoveLeftoversIfFree()
{
    const QStringList leftovers = writeLeftovers(FFileName);
    if (leftovers.isEmpty())
        return;
    // Not waiting: a copy that holds the lock may be writing one of them.
    TSettingsLock lock(FFileName, 0);
    if (lock.Held())
        removeWriteLeftovers(FFileName, leftovers);
}

void TXMLIni::Reload()
{
    FStream = nullptr;
    LoadFile();
}

bool TXMLIni::FindKey(const QString &path)
{
    if (!FRoot)
        return false;
    const QStringList parts = splitComponents(path);
    const bool relative = path.startsWith(QLatin1Char('\\'));
    if (parts.isEmpty()) {
        if (!relative)
            FNode = FRoot;
        return true;
    }
    TxmlNode *cur = relative && FNode ? FNode : FRoot;
    for (const QString &part : parts) {
        cur = cur->FindNode(u8(part));
        if (!cur)
            return false; // the key stays where it was
    }
    FNode = cur;
    return true;
}

void TXMLIni::OpenKey(const QString &path, bool canCreate, int index, bool &opened)
{
    opened = true;
    const QStringList parts = splitComponents(path);
    const bool relative = path.startsWith(QLatin1Char('\\'));
    if (!FRoot) {
        FNode = nullptr;
        opened = false;
        return;
    }
    if (parts.isEmpty()) {
        if (!relative)
            FNode = FRoot;
        return;
    }
    // A relative path while no key is open starts at the root.
    TxmlNode *cur = relative && FNode ? FNode : FRoot;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const std::string name = u8(parts[i]);
        TxmlNode *child;
        if (i == parts.size() - 1) {
            int at = index;
            child = cur->FindNode(name, at);
        } else {
            child = cur->FindNode(name);
        }
        if (!child) {
            if (!canCreate) {
                FNode = nullptr;
                opened = false;
                return;
            }
            child = cur->Add();
            child->SetName(name);
        }
        cur = child;
    }
    FNode = cur;
}

void TXMLIni::OpenKey(const QString &path, const QString &attr, bool canCreate, bool &opened)
{
    opened = true;
    const QStringList parts = splitComponents(path);
    const bool relative = path.startsWith(QLatin1Char('\\'));
    TxmlNode *const start = FNode;
    if (FRoot && !parts.isEmpty()) {
        TxmlNode *cur = relative && FNode ? FNode : FRoot;
        for (qsizetype i = 0; i < parts.size() && cur; ++i) {
            const std::string name = u8(parts[i]);
            cur = i == parts.size() - 1 ? cur->FindNodeAttrs(name, attr) : cur->FindNode(name);
        }
        if (cur) {
            FNode = cur;
            return;
        }
    }
    FNode = nullptr;
    if (!canCreate || !FRoot) {
        opened = false;
        return;
    }
    QString trimmed = path;
    if (trimmed.endsWith(QLatin1Char('\\')))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('\\'));
    const QString last = trimmed.mid(slash + 1);
    if (last.isEmpty()) {
        opened = false;
        return;
    }
    const QString parent = slash < 0 ? QString() : slash == 0 ? QStringLiteral("\\") : trimmed.left(slash);
    FNode = start;
    OpenKey(parent, true, -1, opened);
    if (!opened)
        return;
    if (!FNode)
        FNode = FRoot; // "\" alone while no key is open
    TxmlNode *key = FNode->Add();
    key->SetName(u8(last));
    // Every line name=value becomes an attribute, so that the same Attr finds
    // this key again next time.
    for (const QString &line : splitLines(attr)) {
        if (line.isEmpty())
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        key->SetValues(u8(eq < 0 ? line : line.left(eq)), eq < 0 ? std::string() : u8(line.mid(eq + 1)));
    }
    FNode = key;
}

IXMLNodePtr TXMLIni::MoveKey(const QString &source, const QString &dest)
{
    bool opened = false;
    OpenKey(source, true, -1, opened);
    TxmlNode *s = FNode;
    OpenKey(dest, true, -1, opened);
    SectionClear();
    TxmlNode *d = FNode;
    if (!s || !d)
        throw IniException(kOpenKeyFirst);
    if (TxmlNode *parent = s->Parent()) {
        parent->Add(d);
        if (d->Parent() == parent)
            parent->Move(d->Index(), parent->Count() - 1);
    }
    std::string sName = s->Name();
    s->SetName(d->Name());
    d->SetName(std::move(sName));
    FNode = d;
    return TXMLNodeWrap::Make(d);
}

void TXMLIni::WriteString(const QString &name, const QString &value)
{
    ValueKey(false)->SetValues(u8(name), u8(value));
}

QString TXMLIni::ReadString(const QString &name, const QString &def)
{
    const std::string v = ValueKey(false)->GetValues(u8(name));
    return v.empty() ? def : q(v);
}

void TXMLIni::WriteInteger(const QString &name, int value) { WriteString(name, QString::number(value)); }

int TXMLIni::ReadInteger(const QString &name, int def)
{
    bool ok = false;
    const int v = ReadString(name, QString()).trimmed().toInt(&ok);
    return ok ? v : def;
}

void TXMLIni::WriteBool(const QString &name, bool value)
{
    WriteString(name, value ? QStringLiteral("True") : QStringLiteral("False"));
}

bool TXMLIni::ReadBool(const QString &name, bool def)
{
    const QString v = ReadString(name, QString());
    if (v.isEmpty())
        return def;
    return v == QLatin1String("1") || v.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

TRect TXMLIni::ReadRect(const QString &name, const TRect &def)
{
    return StrToRect(ReadString(name, RectToStr(def)), def);
}

void TXMLIni::WriteRect(const QString &name, const TRect &rect) { WriteString(name, RectToStr(rect)); }

QPoint TXMLIni::ReadPoint(const QString &name, const QPoint &def)
{
    const QString text = ReadString(name, QString());
    const QStringList xWords = text.split(QRegularExpression(QStringLiteral("[,\\[]")), Qt::SkipEmptyParts);
    const QStringList yWords = text.split(QRegularExpression(QStringLiteral("[,\\]]")), Qt::SkipEmptyParts);
    QPoint p = def;
    bool ok = false;
    if (!xWords.isEmpty()) {
        const int x = xWords[0].trimmed().toInt(&ok);
        if (ok)
            p.setX(x);
    }
    if (yWords.size() > 1) {
        const int y = yWords[1].trimmed().toInt(&ok);
        if (ok)
            p.setY(y);
    }
    return p;
}

void TXMLIni::WritePoint(const QString &name, const QPoint &point)
{
    WriteString(name, QStringLiteral("[%1,%2]").arg(point.x()).arg(point.y()));
}

void TXMLIni::WriteList(const QString &name, const QString &text, int maxCount)
{
    TxmlNode *key = ValueKey(true);
    const std::string n = u8(name);
    TxmlNode *list = key->FindNode(n);
    if (!list) {
        list = key->Add();
        list->SetName(n);
    }
    std::vector<std::string> lines;
    for (const QString &line : splitLines(text))
        lines.push_back(u8(line));
    list->WriteList(lines, maxCount);
}

QString TXMLIni::ReadList(const QString &name)
{
    TxmlNode *list = ValueKey(true)->FindNode(u8(name));
    if (!list)
        return {};
    std::string joined;
    for (int i = 0; i < list->Count(); ++i) {
        joined += list->GetNodes(i)->GetValue();
        joined += "\r\n";
    }
    return q(joined).trimmed();
}

int TXMLIni::ReadOrdValue(const QString &name, const QString &enumNames, int def)
{
    return ValueKey(true)->GetOrdValue(u8(name), u8(enumNames), def);
}

void TXMLIni::WriteOrdValues(const QString &name, const QString &enumNames, int value)
{
    ValueKey(false)->SetOrdValue(u8(name), u8(enumNames), value);
}

} // namespace foundation
