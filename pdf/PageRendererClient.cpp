#include "pdf/PageRendererClient.h"

#include "interpreters/InterpreterPackages.h"
#include "interpreters/InterpreterRun.h"
#include "interpreters/InterpreterSandbox.h"
#include "pdf/PageRendererProtocol.h"

#include <QFile>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <pthread.h>
#include <thread>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pdf {

Q_LOGGING_CATEGORY(lcRenderer, "tolvreth.renderer", QtWarningMsg)

namespace {

constexpr const char *kProgram = "pagerenderer";
// Beyond its own limit the renderer gets this long to say so before it is killed.
constexpr qint64 kGraceMs = 2000;
// A cancelled request gets this long to end before its renderer is killed.
constexpr qint64 kCancelGraceMs = 1000;
// A renderer is replaced after this many documents, so that nothing a
// document left behind in it builds up.
constexpr int kDocumentsPerRenderer = 200;

// The renderer failed, whether it said so or we found it out (it did not
// answer in time, died, or answered wrongly): never the document's damage.
constexpr int kErrFailed = kRendererErrFailed;

struct TPool {
    std::mutex Lock;
    std::vector<std::unique_ptr<TPageRendererClient>> Idle;
    std::set<TPageRendererClient *> Live; // every client with a process
    int IdleLimit = 4;
    bool Down = false;
};

TPool &Pool()
{
    // Never destroyed: renderers may still be released while the program ends.
    static auto *pool = new TPool;
    return *pool;
}

std::atomic<int> gTimeLimit{30000};

// Renderers are started from one thread that lives until the program ends
// them all: bwrap dies with the thread that started it (its parent-death
// signal follows the thread, not the process), and a renderer outlives the
// worker that first asked for it.
class TLauncher {
public:
    static TLauncher &Instance()
    {
        // Never destroyed: it may be asked for while the program ends.
        static auto *launcher = new TLauncher;
        return *launcher;
    }
    // Runs Job on the launcher's thread, starting it when needed, and waits
    // for it; it goes before the jobs posted to run some time.
    void Run(const std::function<void()> &Job)
    {
        std::unique_lock lock(FLock);
        if (!FThread.joinable()) {
            FStop = false;
            FThread = std::thread([this] { Loop(); });
        }
        bool done = false;
        FJobs.push_front([&Job, &done, this] {
            Job();
            std::lock_guard g(FLock);
            done = true;
        });
        FWake.notify_all();
        FDone.wait(lock, [&] { return done; });
    }
    // Runs Job on the launcher's thread later, starting it when needed.
    void Post(const std::function<void()> &Job)
    {
        std::lock_guard lock(FLock);
        if (!FThread.joinable()) {
            FStop = false;
            FThread = std::thread([this] { Loop(); });
        }
        FJobs.push_back(Job);
        FWake.notify_all();
    }
    // Ends the thread once its job is done (every renderer it started is gone by then).
    void Stop()
    {
        std::thread thread;
        {
            std::lock_guard g(FLock);
            FStop = true;
            FWake.notify_all();
            thread = std::move(FThread);
        }
        if (thread.joinable())
            thread.join();
    }

private:
    void Loop()
    {
        pthread_setname_np(pthread_self(), "RendererStart");
        std::unique_lock lock(FLock);
        for (;;) {
            FWake.wait(lock, [this] { return FStop || !FJobs.empty(); });
            if (FJobs.empty())
                return; // stopped
            const std::function<void()> job = std::move(FJobs.front());
            FJobs.pop_front();
            lock.unlock();
            try {
                job();
            } catch (...) {
                qCWarning(lcRenderer) << "A renderer could not be started";
            }
            lock.lock();
            FDone.notify_all();
        }
    }
    std::mutex FLock;
    std::condition_variable FWake, FDone;
    std::deque<std::function<void()>> FJobs;
    std::thread FThread;
    bool FStop = false;
};

void Drain(int Fd)
{
    uint64_t n;
    while (::read(Fd, &n, sizeof n) > 0) {
    }
}

void CloseAll(std::vector<int> &Fds)
{
    for (const int fd : Fds)
        ::close(fd);
    Fds.clear();
}

// Free buffers kept for the next pictures, in bytes: about two pictures of
// a large page at a high zoom.
constexpr std::size_t kKeptBufferBytes = std::size_t(32) << 20;

QString Seconds(qint64 Ms)
{
    return QString::number(double(Ms) / 1000.0);
}

} // namespace

// Shared memory for the renderer to draw into: made, sealed against
// resizing and mapped by us, so that whatever the renderer does to it our
// reads never fault. Used again for the next picture once no image refers
// to it, which spares the cost of new pages for every picture.
struct TPictureBuffer {
    int Fd = -1;
    const uchar *Map = nullptr;
    std::size_t Capacity = 0;
    bool Busy = false; // under the list's lock: an image or a request uses it
    ~TPictureBuffer()
    {
        if (Map)
            ::munmap(const_cast<uchar *>(Map), Capacity);
        if (Fd >= 0)
            ::close(Fd);
    }
};

struct TPictureBuffers {
    std::mutex Lock;
    std::vector<std::shared_ptr<TPictureBuffer>> List;
};

namespace {

struct TPictureUse {
    std::shared_ptr<TPictureBuffers> Buffers;
    std::shared_ptr<TPictureBuffer> Buffer;
};

// The last copy of an image went: its buffer is free again. Any thread.
void FreePicture(void *Info)
{
    auto *use = static_cast<TPictureUse *>(Info);
    {
        std::lock_guard g(use->Buffers->Lock);
        use->Buffer->Busy = false;
    }
    delete use;
}

} // namespace

struct TPageRendererClient::TAnswer {
    TRendererMessage Message;
    int Fd = -1;
    ~TAnswer()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
};

// --- process-wide

void TPageRendererClient::SetTimeLimit(int Milliseconds)
{
    gTimeLimit = std::max(1, Milliseconds);
}

int TPageRendererClient::TimeLimit()
{
    return gTimeLimit;
}

void TPageRendererClient::SetIdleLimit(int Count)
{
    std::vector<std::unique_ptr<TPageRendererClient>> gone;
    {
        TPool &p = Pool();
        std::lock_guard g(p.Lock);
        p.IdleLimit = std::max(0, Count);
        while (int(p.Idle.size()) > p.IdleLimit) {
            gone.push_back(std::move(p.Idle.back()));
            p.Idle.pop_back();
        }
    }
}

int TPageRendererClient::IdleLimit()
{
    TPool &p = Pool();
    std::lock_guard g(p.Lock);
    return p.IdleLimit;
}

std::unique_ptr<TPageRendererClient> TPageRendererClient::Acquire(QString *Error)
{
    TPool &p = Pool();
    std::vector<std::unique_ptr<TPageRendererClient>> dead; // ended after the lock
    {
        std::lock_guard g(p.Lock);
        if (p.Down) {
            if (Error)
                *Error = QStringLiteral("the program is ending");
            return nullptr;
        }
        while (!p.Idle.empty()) {
            std::unique_ptr<TPageRendererClient> c = std::move(p.Idle.back());
            p.Idle.pop_back();
            // One that died while it waited (killed from outside) is not handed out.
            if (c->Healthy() && !c->FRun->CheckEnded())
                return c;
            dead.push_back(std::move(c));
        }
    }
    std::unique_ptr<TPageRendererClient> c(new TPageRendererClient);
    QString why;
    bool started = false;
    TLauncher::Instance().Run([&] {
        // One started in the background meanwhile serves at once.
        {
            std::lock_guard g(p.Lock);
            while (!p.Idle.empty() && !started) {
                std::unique_ptr<TPageRendererClient> idle = std::move(p.Idle.back());
                p.Idle.pop_back();
                if (idle->Healthy() && !idle->FRun->CheckEnded()) {
                    c.swap(idle);
                    started = true;
                }
                dead.push_back(std::move(idle));
            }
        }
        if (!started)
            started = c->Start(&why);
    });
    if (!started) {
        if (Error)
            *Error = why;
        return nullptr;
    }
    return c;
}

void TPageRendererClient::Release(std::unique_ptr<TPageRendererClient> Client)
{
    if (!Client)
        return;
    if (!Client->Healthy() || Client->FServed >= kDocumentsPerRenderer || !Client->Close())
        return; // ended here, by its destructor
    TPool &p = Pool();
    std::lock_guard g(p.Lock);
    if (!p.Down && int(p.Idle.size()) < p.IdleLimit && !Client->FAborted)
        p.Idle.push_back(std::move(Client));
    // else the lock is released first, then the client ends
}

void TPageRendererClient::Prewarm(int Count)
{
    // One job a renderer: a renderer asked for meanwhile goes first.
    for (int i = 0; i < Count; ++i)
        TLauncher::Instance().Post([Count] {
            TPool &p = Pool();
            {
                std::lock_guard g(p.Lock);
                if (p.Down || int(p.Idle.size()) >= std::min(Count, p.IdleLimit))
                    return;
            }
            std::unique_ptr<TPageRendererClient> c(new TPageRendererClient);
            QString why;
            if (!c->Start(&why))
                return; // the first real request says why
            std::lock_guard g(p.Lock);
            if (!p.Down && int(p.Idle.size()) < p.IdleLimit)
                p.Idle.push_back(std::move(c));
            // else it ends after the lock, by its destructor
        });
}

void TPageRendererClient::Shutdown()
{
    {
        std::vector<std::unique_ptr<TPageRendererClient>> idle;
        TPool &p = Pool();
        std::lock_guard g(p.Lock);
        p.Down = true;
        idle.swap(p.Idle);
        // Those in use are killed at once; their owners see the requests fail.
        for (TPageRendererClient *c : p.Live)
            c->Abort();
        // The idle ones are dead too (Abort above) and go when idle does, after the lock.
    }
    // A start under way ends at once: its renderer was killed above.
    TLauncher::Instance().Stop();
}

void TPageRendererClient::Resume()
{
    TPool &p = Pool();
    std::lock_guard g(p.Lock);
    p.Down = false;
}

int TPageRendererClient::LiveCount()
{
    TPool &p = Pool();
    std::lock_guard g(p.Lock);
    return int(p.Live.size());
}

// --- one renderer

TPageRendererClient::TPageRendererClient() : FBuffers(std::make_shared<TPictureBuffers>())
{
    FWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

std::shared_ptr<TPictureBuffer> TPageRendererClient::TakeBuffer(std::size_t Size)
{
    std::vector<std::shared_ptr<TPictureBuffer>> gone; // freed after the lock
    std::shared_ptr<TPictureBuffer> chosen;
    {
        std::lock_guard g(FBuffers->Lock);
        auto &list = FBuffers->List;
        for (const auto &b : list)
            if (!b->Busy && b->Capacity >= Size && (!chosen || b->Capacity < chosen->Capacity))
                chosen = b;
        if (chosen) {
            chosen->Busy = true;
            return chosen;
        }
        // Free ones that do not fit make room for one that does.
        std::size_t kept = Size;
        for (auto it = list.begin(); it != list.end();) {
            if (!(*it)->Busy && kept + (*it)->Capacity > kKeptBufferBytes) {
                gone.push_back(std::move(*it));
                it = list.erase(it);
            } else {
                kept += (*it)->Busy ? 0 : (*it)->Capacity;
                ++it;
            }
        }
    }
    // Room to spare, so that the next steps of zooming in use it again.
    const std::size_t capacity = (Size + Size / 2 + 0xFFFFF) & ~std::size_t(0xFFFFF);
    auto b = std::make_shared<TPictureBuffer>();
    b->Fd = ::memfd_create("page", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (b->Fd < 0 || ::ftruncate(b->Fd, off_t(capacity)) != 0
        || ::fcntl(b->Fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        return nullptr;
    void *map = ::mmap(nullptr, capacity, PROT_READ, MAP_SHARED, b->Fd, 0);
    if (map == MAP_FAILED)
        return nullptr;
    b->Map = static_cast<const uchar *>(map);
    b->Capacity = capacity;
    b->Busy = true;
    std::lock_guard g(FBuffers->Lock);
    FBuffers->List.push_back(b);
    return b;
}

TPageRendererClient::~TPageRendererClient()
{
    {
        TPool &p = Pool();
        std::lock_guard g(p.Lock);
        p.Live.erase(this);
    }
    if (FRun) {
        // Nothing is kept in a renderer: killing it loses nothing.
        FRun->Cancel();
        FRun->Finish();
    }
    FRun.reset();
    FBox.reset();
    if (FWakeFd >= 0)
        ::close(FWakeFd);
}

bool TPageRendererClient::Start(QString *Error)
{
    QString program;
    try {
        program = interpreters::BoxedApp::ResolveProgram(QLatin1String(kProgram));
        FBox = std::make_unique<interpreters::TInterpreterSandbox>();
    } catch (const std::exception &e) {
        *Error = QStringLiteral("The page renderer cannot be started: %1").arg(QString::fromUtf8(e.what()));
        return false;
    }
    if (FWakeFd < 0) {
        *Error = QStringLiteral("The page renderer cannot be started: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    FBox->AddReadOnly(program);
    FRun = std::make_unique<interpreters::TInterpreterRun>(program, QStringList());
    FRun->SetSandbox(FBox.get());
    FRun->SetServing(true);
    // Bound at start, while it waits idle, rather than call by call on the
    // first page.
    FRun->SetEnvironment(QStringLiteral("LD_BIND_NOW"), QStringLiteral("1"));
    {
        // Registered before it starts, so that Shutdown reaches it however
        // late it comes.
        TPool &p = Pool();
        std::lock_guard g(p.Lock);
        if (p.Down) {
            *Error = QStringLiteral("the program is ending");
            FRun.reset();
            return false;
        }
        p.Live.insert(this);
    }
    if (!FRun->Start()) {
        const interpreters::TInterpreterRunResult r = FRun->Finish();
        *Error = QStringLiteral("The page renderer cannot be started: %1").arg(r.Error);
        FDead = true;
        return false;
    }
    return true;
}

bool TPageRendererClient::Healthy() const
{
    return FRun && !FDead && !FAborted && !FRun->HasEnded();
}

pid_t TPageRendererClient::ProgramPid() const
{
    if (!FRun || !FRun->CellPid())
        return 0;
    // The sandbox's first process starts the program as its only child.
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(FRun->CellPid()));
    if (!children.open(QIODevice::ReadOnly))
        return 0;
    return pid_t(children.readAll().trimmed().split(' ').constFirst().toLong());
}

void TPageRendererClient::Cancel()
{
    std::lock_guard g(FLock);
    if (FInFlight && FWakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(FWakeFd, &one, sizeof one);
    }
}

void TPageRendererClient::Abort()
{
    FAborted = true;
    std::lock_guard g(FLock);
    if (FWakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(FWakeFd, &one, sizeof one);
    }
    if (FRun)
        FRun->Cancel();
}

bool TPageRendererClient::Fail(int Code, const QString &Text)
{
    FErrorCode = Code;
    FErrorText = Text;
    return false;
}

bool TPageRendererClient::Distrust()
{
    Kill(QStringLiteral("the renderer answered out of turn"));
    return Fail(kErrFailed, FErrorText);
}

void TPageRendererClient::Kill(const QString &Why)
{
    if (!FDead) {
        FDead = true;
        FRun->Cancel();
        FRun->Finish();
    }
    FErrorText = Why;
}

bool TPageRendererClient::Call(const QByteArray &Verb, const QMap<QByteArray, QByteArray> &Fields, int Fd,
                               qint64 LimitMs, TAnswer &Answer)
{
    FErrorCode = 0;
    FErrorText.clear();
    FCancelled = false;
    if (FAborted) {
        FCancelled = true;
        return Fail(kErrFailed, QStringLiteral("cancelled"));
    }
    if (!Healthy())
        return Fail(kErrFailed, FErrorText.isEmpty() ? QStringLiteral("the renderer has ended") : FErrorText);

    TRendererMessage request;
    request.Id = FNextId++;
    request.Verb = Verb;
    request.Fields = Fields;
    {
        std::lock_guard g(FLock);
        FInFlight = true;
        Drain(FWakeFd);
    }
    struct TLanded {
        TPageRendererClient *c;
        ~TLanded()
        {
            std::lock_guard g(c->FLock);
            c->FInFlight = false;
            Drain(c->FWakeFd);
        }
    } landed{this};

    auto died = [this](const QString &what) {
        // Its last words tell whether it ran out of memory.
        QString why = what;
        if (!FDead) {
            FDead = true;
            FRun->Cancel();
            const interpreters::TInterpreterRunResult r = FRun->Finish();
            if (r.Output.contains("Out of memory") || r.Output.contains("bad_alloc"))
                why = QStringLiteral("it needs more memory than the renderer may use (%1 MiB)")
                          .arg(interpreters::TInterpreterSandbox::MemoryLimit() >> 20);
            else if (r.Signal)
                why = QStringLiteral("the renderer failed on it (%1)").arg(QString::fromLocal8Bit(::strsignal(r.Signal)));
        }
        return Fail(kErrFailed, why);
    };

    if (!FRun->Send(request.Encode(), Fd))
        return died(QStringLiteral("the renderer has ended"));
    qint64 deadline = interpreters::TInterpreterRun::Now() + LimitMs + kGraceMs;
    bool cancelSent = false;
    for (;;) {
        QByteArray line;
        std::vector<int> fds;
        const interpreters::TInterpreterRun::TWaitResult w = FRun->WaitReply(line, fds, deadline, FWakeFd);
        if (w == interpreters::TInterpreterRun::wrWoken) {
            CloseAll(fds);
            {
                std::lock_guard g(FLock);
                Drain(FWakeFd);
            }
            if (FAborted) {
                FCancelled = true;
                Kill(QStringLiteral("cancelled"));
                return Fail(kErrFailed, QStringLiteral("cancelled"));
            }
            if (!cancelSent) {
                TRendererMessage cancel;
                cancel.Verb = "cancel";
                cancel.Set("target", qint64(request.Id));
                cancelSent = true;
                FRun->Send(cancel.Encode());
                deadline = std::min(deadline, interpreters::TInterpreterRun::Now() + kCancelGraceMs);
            }
            continue;
        }
        if (w == interpreters::TInterpreterRun::wrReply) {
            TRendererMessage &a = Answer.Message;
            if (!TRendererMessage::Parse(line, a) || a.Id != request.Id || fds.size() > 1) {
                CloseAll(fds);
                return Distrust();
            }
            if (!fds.empty())
                Answer.Fd = fds.front();
            if (a.Verb == "ok")
                return true;
            if (a.Verb == "cancelled") {
                FCancelled = true;
                return Fail(kErrFailed, QStringLiteral("cancelled"));
            }
            if (a.Verb == "error") {
                // Without a code of its own, an answer blames the renderer, not the document.
                qint64 code = kErrFailed;
                a.Number("code", 1, 999, code);
                return Fail(int(code), QString::fromUtf8(a.Field("text").left(1000)));
            }
            return Distrust();
        }
        CloseAll(fds);
        if (w == interpreters::TInterpreterRun::wrTimedOut) {
            FCancelled = cancelSent;
            Kill(cancelSent ? QStringLiteral("cancelled")
                            : QStringLiteral("it took longer than %1 s").arg(Seconds(LimitMs)));
            return Fail(kErrFailed, FErrorText);
        }
        if (w == interpreters::TInterpreterRun::wrCancelled || FAborted) {
            FCancelled = true;
            return died(QStringLiteral("cancelled"));
        }
        if (w == interpreters::TInterpreterRun::wrFailed)
            return Distrust();
        return died(QStringLiteral("the renderer has ended"));
    }
}

bool TPageRendererClient::Open(int Fd, const QString &Password, TRendererDocument &Document)
{
    TAnswer a;
    if (!Call("open", {{"pw", Password.toUtf8()}}, Fd, TimeLimit(), a))
        return false;
    ++FServed;
    qint64 pages = 0, encrypted = 0;
    if (!a.Message.Number("pages", 0, 100000000, pages))
        return Distrust();
    a.Message.Number("encrypted", 0, 1, encrypted);
    Document.Pages = int(pages);
    Document.Version = QString::fromLatin1(a.Message.Field("version").left(16));
    Document.Encrypted = encrypted != 0;
    return true;
}

bool TPageRendererClient::Information(QMap<QString, QString> &Information)
{
    TAnswer a;
    if (!Call("info", {}, -1, TimeLimit(), a))
        return false;
    static const char *const keys[][2] = {{"title", "Title"},     {"author", "Author"},   {"subject", "Subject"},
                                          {"keywords", "Keywords"}, {"creator", "Creator"}, {"producer", "Producer"}};
    Information.clear();
    for (const auto &k : keys)
        Information.insert(QLatin1String(k[1]), QString::fromUtf8(a.Message.Field(k[0]).left(4096)));
    return true;
}

bool TPageRendererClient::Page(int Page, TRendererPage &Result)
{
    TAnswer a;
    if (!Call("page", {{"n", QByteArray::number(Page)}}, -1, TimeLimit(), a))
        return false;
    qint64 rotation = 0;
    if (!a.Message.Real("w", 0, 1e7, Result.Width) || !a.Message.Real("h", 0, 1e7, Result.Height)
        || !a.Message.Number("rotation", 0, 270, rotation) || rotation % 90 != 0)
        return Distrust();
    Result.Rotation = int(rotation);
    return true;
}

QImage TPageRendererClient::Render(int Page, double XRes, double YRes, int X, int Y, int Width, int Height)
{
    if (Width < 1 || Height < 1 || Width > kRendererMaxSide || Height > kRendererMaxSide
        || qint64(Width) * Height > kRendererMaxPixels || X < 0 || Y < 0 || X > kRendererMaxOffset
        || Y > kRendererMaxOffset) {
        Fail(kErrFailed, QStringLiteral("the picture would be too large"));
        return QImage();
    }
    const std::size_t size = std::size_t(Width) * std::size_t(Height) * 4;
    std::shared_ptr<TPictureBuffer> buffer = TakeBuffer(size);
    if (!buffer) {
        Fail(kErrFailed, QStringLiteral("there is no memory for the picture"));
        return QImage();
    }
    auto use = std::make_unique<TPictureUse>(TPictureUse{FBuffers, buffer});
    TAnswer a;
    const qint64 limit = TimeLimit();
    bool ok = Call("render",
                   {{"n", QByteArray::number(Page)},
                    {"xres", QByteArray::number(XRes, 'g', 17)},
                    {"yres", QByteArray::number(YRes, 'g', 17)},
                    {"x", QByteArray::number(X)},
                    {"y", QByteArray::number(Y)},
                    {"w", QByteArray::number(Width)},
                    {"h", QByteArray::number(Height)},
                    {"limit", QByteArray::number(limit)}},
                   buffer->Fd, limit, a);
    qint64 w = 0, h = 0, format = 0;
    if (ok
        && (!a.Message.Number("w", Width, Width, w) || !a.Message.Number("h", Height, Height, h)
            || !a.Message.Number("format", 0, 100, format)
            || (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied))) {
        ok = Distrust();
    }
    if (!ok) {
        FreePicture(use.release());
        return QImage();
    }
    return QImage(buffer->Map, int(w), int(h), qsizetype(w) * 4, QImage::Format(format), FreePicture,
                  use.release());
}

int TPageRendererClient::HasText(int Page)
{
    TAnswer a;
    const qint64 limit = TimeLimit();
    if (!Call("text", {{"n", QByteArray::number(Page)}, {"limit", QByteArray::number(limit)}}, -1, limit, a))
        return -1;
    qint64 text = 0;
    if (!a.Message.Number("text", 0, 1, text)) {
        Distrust();
        return -1;
    }
    return int(text);
}

bool TPageRendererClient::Close()
{
    TAnswer a;
    return Call("close", {}, -1, TimeLimit(), a);
}

} // namespace pdf
