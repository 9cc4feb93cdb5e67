#include "foundation/Timers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <limits>
#include <vector>

namespace foundation {

// One Qt timer serves all named timers: it is always set for the earliest
// due time. Entries are found by handle on every step, never kept by pointer
// across a handler call, because a handler may delete any of them.
struct TTimers::TImpl {
    struct Entry {
        int handle = 0;
        QString name;
        int interval = 0;
        TTimerHandler handler;
        const void *owner = nullptr;
        QPointer<const QObject> guard;
        bool guarded = false;
        qint64 due = 0;          // on the clock below
        quint64 armed = 0;       // sequence number of the last (re)start
        bool pending = true;     // counting towards its due time
        bool running = false;    // its handler is being called now
        bool deleteAfter = false; // free when the running handler returns
    };

    QTimer timer;
    QElapsedTimer clock;
    std::vector<Entry> entries; // in creation order: the first of a name counts
    int nextHandle = 1;
    quint64 armSequence = 0;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    Entry *find(int handle)
    {
        for (Entry &e : entries)
            if (e.handle == handle)
                return &e;
        return nullptr;
    }
    Entry *findName(const QString &name)
    {
        for (Entry &e : entries)
            if (e.name.compare(name, Qt::CaseInsensitive) == 0)
                return &e;
        return nullptr;
    }
    void erase(int handle)
    {
        std::erase_if(entries, [handle](const Entry &e) { return e.handle == handle; });
    }

    void reschedule()
    {
        qint64 next = std::numeric_limits<qint64>::max();
        for (const Entry &e : entries)
            if (e.pending && !e.running)
                next = std::min(next, e.due);
        if (next == std::numeric_limits<qint64>::max()) {
            timer.stop();
            return;
        }
        const qint64 wait = std::max<qint64>(0, next - clock.elapsed());
        timer.start(int(std::min<qint64>(wait, std::numeric_limits<int>::max())));
    }

    void onTimeout()
    {
        const std::shared_ptr<bool> stillAlive = alive;
        const qint64 now = clock.elapsed();
        // Timers (re)started by a handler during this pass wait for the next
        // one, so a handler that restarts itself with interval 0 cannot spin.
        const quint64 passStart = armSequence;
        for (;;) {
            Entry *due = nullptr;
            for (Entry &e : entries)
                if (e.pending && !e.running && e.due <= now && e.armed <= passStart && (!due || e.due < due->due))
                    due = &e;
            if (!due)
                break;
            fire(*due);
            if (!*stillAlive)
                return; // the service was destroyed by a handler
        }
        reschedule();
    }

    void fire(Entry &e)
    {
        const int handle = e.handle;
        e.pending = false;
        e.running = true;
        e.deleteAfter = true;
        // Copies: the handler may delete or restart this entry while it runs.
        const TTimerHandler handler = e.handler;
        TTimerEvent sender(handle, e.name, e.interval);
        const bool ownerGone = e.guarded && e.guard.isNull();
        const std::shared_ptr<bool> stillAlive = alive;
        if (!ownerGone && handler) {
            try {
                handler(&sender);
            } catch (...) {
                const QByteArray where = "timer handler" + (sender.Name().isEmpty() ? QByteArray()
                                                            : " \"" + sender.Name().toUtf8() + "\"");
                HandleApplicationException(std::current_exception(), where.constData());
            }
        }
        if (!*stillAlive)
            return;
        if (Entry *after = find(handle)) {
            after->running = false;
            if (after->deleteAfter)
                erase(handle);
        }
    }
};

namespace {
bool onMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}
ITimers *gTimers = nullptr;
} // namespace

TTimers::TTimers() : d(std::make_unique<TImpl>())
{
    d->timer.setSingleShot(true);
    d->clock.start();
    QObject::connect(&d->timer, &QTimer::timeout, &d->timer, [impl = d.get()] { impl->onTimeout(); });
}

TTimers::~TTimers()
{
    *d->alive = false;
    if (gTimers == this)
        gTimers = nullptr;
}

int TTimers::AddTimer(int interval, const QString &name, TTimerOptions options, TTimerHandler handler,
                      const void *owner, const QObject *guard)
{
    Q_ASSERT_X(onMainThread(), "TTimers", "timers are used on the main thread only");
    TImpl::Entry *e = name.isEmpty() ? nullptr : d->findName(name);
    if (e && !options.testFlag(TTimerOptionType::toReset))
        return e->handle; // the pending request stands as it is
    if (e) {
        // Restarting the timer whose handler runs now keeps it alive.
        e->deleteAfter = false;
    } else {
        TImpl::Entry fresh;
        fresh.handle = d->nextHandle++;
        fresh.name = name;
        d->entries.push_back(std::move(fresh));
        e = &d->entries.back();
    }
    e->interval = std::max(0, interval);
    e->handler = std::move(handler);
    e->owner = owner;
    e->guard = guard;
    e->guarded = guard != nullptr;
    e->due = d->clock.elapsed() + e->interval;
    e->armed = ++d->armSequence;
    e->pending = true;
    d->reschedule();
    return e->handle;
}

void TTimers::DelTimer(int handle)
{
    Q_ASSERT_X(onMainThread(), "TTimers", "timers are used on the main thread only");
    d->erase(handle);
    d->reschedule();
}

void TTimers::DelTimer(const QString &name)
{
    Q_ASSERT_X(onMainThread(), "TTimers", "timers are used on the main thread only");
    if (name.isEmpty())
        return;
    if (TImpl::Entry *e = d->findName(name))
        DelTimer(e->handle);
}

void TTimers::DelTimersOf(const void *ownerIdentity)
{
    Q_ASSERT_X(onMainThread(), "TTimers", "timers are used on the main thread only");
    if (!ownerIdentity)
        return;
    std::erase_if(d->entries, [ownerIdentity](const TImpl::Entry &e) { return e.owner == ownerIdentity; });
    d->reschedule();
}

int TTimers::Count() const
{
    return int(d->entries.size());
}

ITimers *GlobalTimers()
{
    return gTimers;
}

void SetGlobalTimers(ITimers *timers)
{
    gTimers = timers;
}

} // namespace foundation
