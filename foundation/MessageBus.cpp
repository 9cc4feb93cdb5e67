/*
 * Keeps one handler list per message type and calls its live entries synchronously for each send.
 * Subscribe and AddHandler end in AddEntry, Send ends in Deliver, and UnsubscribeIdentity marks
 * entries dead in all lists. The send depth is shared by nested sends and decides when Compact may
 * really erase. The bus itself relies on the main thread instead of a lock, while the name
 * catalogue and the application exception handler each have their own mutex.
 */
#include "foundation/MessageBus.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThread>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>

namespace foundation {

namespace {

Q_LOGGING_CATEGORY(lcBus, "tolvreth.bus", QtWarningMsg)

// The name catalogue is filled during static initialisation of whichever
// record headers are linked in, so it lives behind a function-local static.
struct TypeCatalogue {
    std::mutex lock;
    std::unordered_map<std::string, const void *> byName;
};
TypeCatalogue &catalogue()
{
    static TypeCatalogue c;
    return c;
}

struct ExceptionHandlerSlot {
    std::mutex lock;
    TApplicationExceptionHandler handler;
};
ExceptionHandlerSlot &exceptionHandlerSlot()
{
    static ExceptionHandlerSlot s;
    return s;
}

bool onMainThread()
{
    // Before the application object exists there is no main thread to compare with, so the check
    // passes.
    const QCoreApplication *app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

} // namespace

TMessageType TMessageType::FromName(std::string_view qualifiedName)
{
    TypeCatalogue &c = catalogue();
    std::lock_guard guard(c.lock);
    const auto it = c.byName.find(std::string(qualifiedName));
    if (it == c.byName.end()) {
        qCWarning(lcBus) << "no message type named" << QByteArray(qualifiedName.data(), qsizetype(qualifiedName.size()))
                         << "- its handler is never called";
        // The none type makes AddEntry skip the handler, so a misspelt name costs that one handler
        // and not the whole subscription.
        return TMessageType();
    }
    return TMessageType(it->second);
}

void TMessageType::RegisterName(std::string_view qualifiedName, TMessageType type)
{
    TypeCatalogue &c = catalogue();
    std::lock_guard guard(c.lock);
    // A second registration under the same name replaces the first. Handlers bound earlier keep
    // the type they looked up.
    c.byName[std::string(qualifiedName)] = type.Id();
}

// Entries of one type in registration order. Removal during a send only marks
// an entry dead; dead entries are dropped when the outermost send returns, so
// positions never shift under a running send.
struct TMessageBus2::TList {
    struct Entry {
        TMessageHandler handler;
        bool alive = true;
    };
    std::vector<Entry> entries;
};

TMessageBus2::TMessageBus2() = default;
TMessageBus2::~TMessageBus2() = default;

void TMessageBus2::AddEntry(const TMessageHandler &h)
{
    Q_ASSERT_X(onMainThread(), "TMessageBus2", "the bus is used on the main thread only");
    // A handler without a type is registered nowhere: no send can reach it.
    if (h.Type.IsNone())
        return;
    std::unique_ptr<TList> &list = FEvents[h.Type.Id()];
    if (!list)
        list = std::make_unique<TList>();
    // Duplicates are not filtered: an object subscribed twice is called twice per send, until one
    // Unsubscribe removes both entries.
    list->entries.push_back({h, true});
}

void TMessageBus2::UnsubscribeIdentity(const void *identity)
{
    Q_ASSERT_X(onMainThread(), "TMessageBus2", "the bus is used on the main thread only");
    if (!identity)
        return;
    // One object may have handlers under several types, and no index leads from an object to its
    // entries, so every list is searched.
    for (auto &[type, list] : FEvents) {
        for (auto it = list->entries.rbegin(); it != list->entries.rend(); ++it) {
            if (it->alive && it->handler.Data == identity) {
                it->alive = false;
                FHasDead = true;
            }
        }
    }
    // Inside a send the entries stay in place, and the outermost DepthGuard compacts them later.
    if (FSendDepth == 0)
        Compact();
}

void TMessageBus2::Compact() noexcept
{
    if (!FHasDead)
        return;
    for (auto &[type, list] : FEvents)
        std::erase_if(list->entries, [](const TList::Entry &e) { return !e.alive; });
    FHasDead = false;
}

void TMessageBus2::Deliver(TMessageType type, void *msg)
{
    Q_ASSERT_X(onMainThread(), "TMessageBus2", "the bus is used on the main thread only");
    const auto it = FEvents.find(type.Id());
    if (it == FEvents.end())
        return;
    // The reference stays valid while handlers run: lists are held by pointer and none is taken
    // out of FEvents, even when it becomes empty.
    TList &list = *it->second;

    // A destructor does the counting so that the depth also drops when a handler throws; otherwise
    // dead entries would never be erased again. With a send nested in a send the depth goes 1, 2,
    // 1, 0, and only the last step compacts.
    struct DepthGuard {
        TMessageBus2 &bus;
        explicit DepthGuard(TMessageBus2 &b) : bus(b) { ++bus.FSendDepth; }
        ~DepthGuard()
        {
            if (--bus.FSendDepth == 0)
                bus.Compact();
        }
    } guard(*this);

    // Handlers added by a handler land beyond this bound; the vector may grow
    // meanwhile, so each entry is re-read by position and copied before the call.
    const std::size_t count = list.entries.size();
    // With three entries, if the first handler unsubscribes the third and adds a new one, the list
    // grows to four but count stays 3: index 2 is skipped as dead and index 3 waits for the next
    // send.
    for (std::size_t i = 0; i < count; ++i) {
        const TList::Entry &e = list.entries[i];
        if (!e.alive)
            continue;
        const TMessageHandler h = e.handler;
        h.Invoke(h, this, msg);
    }
}

int TMessageBus2::HandlerCount(TMessageType type) const
{
    const auto it = FEvents.find(type.Id());
    if (it == FEvents.end())
        return 0;
    // Dead entries remain in the list during a send, so its size could be too high.
    return int(std::count_if(it->second->entries.begin(), it->second->entries.end(),
                             [](const TList::Entry &e) { return e.alive; }));
}

void TMessageBus2::HandleApplicationException(std::exception_ptr e, const char *where) noexcept
{
    // The namespace must be spelled out; the bare name would find this member and recurse without
    // end.
    foundation::HandleApplicationException(std::move(e), where);
}

TMessageBus2 &GlobalMessageBus()
{
    static TMessageBus2 bus;
    return bus;
}

void SetApplicationExceptionHandler(TApplicationExceptionHandler handler)
{
    ExceptionHandlerSlot &s = exceptionHandlerSlot();
    std::lock_guard guard(s.lock);
    s.handler = std::move(handler);
}

void HandleApplicationException(std::exception_ptr e, const char *where) noexcept
{
    TApplicationExceptionHandler handler;
    {
        // The handler is copied and the lock released before the call, so a handler may call
        // SetApplicationExceptionHandler without a deadlock.
        ExceptionHandlerSlot &s = exceptionHandlerSlot();
        std::lock_guard guard(s.lock);
        handler = s.handler;
    }
    try {
        if (handler) {
            handler(e, where);
            return;
        }
        try {
            // Rethrowing is the way to reach the exception's text, since an exception_ptr does not
            // expose the object itself.
            std::rethrow_exception(e);
        } catch (const std::exception &ex) {
            qCritical("Unhandled exception in %s: %s", where, ex.what());
        } catch (...) {
            qCritical("Unhandled exception in %s", where);
        }
    } catch (...) {
        // Catches what the installed handler throws; leaving a noexcept function with an exception
        // would terminate the program.
        qCritical("The application exception handler raised while handling an exception in %s", where);
    }
}

} // namespace foundation
