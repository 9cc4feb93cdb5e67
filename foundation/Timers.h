#pragma once
// Named one-shot timers: a handler is called once, in the main thread's event
// loop, after a number of milliseconds. A name keeps repeated requests from
// piling up: while a timer of that name is pending, a new request answers the
// pending timer (or, with toReset, restarts it with the new interval and
// handler). Names compare without regard to case; unnamed timers never merge.
//
// Main thread only. A handler may add, reset or delete any timer, its own
// included. An exception from a handler goes to the application's exception
// handler and the timer is removed as if it had returned normally.
#include <QFlags>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <type_traits>

#include "foundation/MessageBus.h" // ObjectIdentity

class QObject;

namespace foundation {

enum class TTimerOptionType { toReset = 0x1 };
Q_DECLARE_FLAGS(TTimerOptions, TTimerOptionType)

// The sender a handler receives: the timer that fell due. Valid for the
// duration of the call, also when the handler deletes the timer.
class TTimerEvent
{
public:
    TTimerEvent(int handle, QString name, int interval) : FHandle(handle), FName(std::move(name)), FInterval(interval) {}
    int Handle() const { return FHandle; }
    const QString &Name() const { return FName; }
    int Interval() const { return FInterval; }

private:
    int FHandle;
    QString FName;
    int FInterval;
};

using TTimerHandler = std::function<void(TTimerEvent *sender)>;

class ITimers
{
public:
    virtual ~ITimers() = default;

    // Core form: Owner identifies the handler's object for DelTimers; Guard,
    // when given, is watched so that a destroyed owner is never called.
    virtual int AddTimer(int interval, const QString &name, TTimerOptions options, TTimerHandler handler,
                         const void *owner, const QObject *guard) = 0;
    virtual void DelTimer(int handle) = 0;
    virtual void DelTimer(const QString &name) = 0;
    virtual void DelTimersOf(const void *ownerIdentity) = 0;

    // A method of Obj as the handler; Obj is the timer's owner. When Obj is a
    // QObject, its destruction cancels the timer even without DelTimers.
    template <class C>
    int AddTimer(int interval, const QString &name, TTimerOptions options, C *obj, void (C::*method)(TTimerEvent *))
    {
        const QObject *guard = nullptr;
        if constexpr (std::is_base_of_v<QObject, C>)
            guard = obj;
        return AddTimer(
            interval, name, options, [obj, method](TTimerEvent *sender) { (obj->*method)(sender); },
            ObjectIdentity(obj), guard);
    }

    // Removes every timer whose handler belongs to Obj.
    template <class C>
    void DelTimers(const C *obj)
    {
        DelTimersOf(ObjectIdentity(obj));
    }
};

class TTimers final : public ITimers
{
public:
    TTimers();
    ~TTimers() override;
    TTimers(const TTimers &) = delete;
    TTimers &operator=(const TTimers &) = delete;

    using ITimers::AddTimer;
    int AddTimer(int interval, const QString &name, TTimerOptions options, TTimerHandler handler, const void *owner,
                 const QObject *guard) override;
    void DelTimer(int handle) override;
    void DelTimer(const QString &name) override;
    void DelTimersOf(const void *ownerIdentity) override;

    // Timers that are pending or whose handler is running (for tests).
    int Count() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> d;
};

// The process-wide timer service; the project data module sets it.
ITimers *GlobalTimers();
void SetGlobalTimers(ITimers *timers);

} // namespace foundation

Q_DECLARE_OPERATORS_FOR_FLAGS(foundation::TTimerOptions)
