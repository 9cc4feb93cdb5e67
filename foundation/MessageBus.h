#pragma once
// The process-wide publish/subscribe bus between forms and frames.
//
// A message is a plain record; its C++ type is its identity. A handler is a
// member function of a subscriber, taking the bus as its sender and then
//   - the record by value or by const reference  (kind 0: changes stay local),
//   - the record by non-const reference           (kind 1: may answer in it),
//   - nothing else                                 (kind 2: sender only).
// Sending is synchronous and in registration order, and reaches only the
// handlers registered when the send began. Main thread only; no lock.
//
// Registration is explicit. A subscriber class lists its handlers in a static
// member function, in the order they are to be registered:
//
//   static foundation::TMessageBusHandlers<TMyFrame> MessageBusHandlers()
//   {
//       return {
//           {&TMyFrame::RequestThumbnailSize},                     // type from the parameter
//           {foundation::TMessageType::Of<TFullScreenNotify>(),
//            &TMyFrame::RequestFullScreen},                        // sender-only: type named
//           {"forms::TFocusFileNotify", &TMyFrame::RequestFocusFile} // type named by name
//       };
//   }
//
// and calls GlobalMessageBus().Subscribe(this) in its constructor and
// Unsubscribe(this) in its destructor. A derived class that has handlers of its
// own lists them in its own MessageBusHandlers() and subscribes in its own
// constructor, so a base class's handlers come before a derived class's.
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace foundation {

class TMessageBus2;

// The identity of an object for Unsubscribe and for timer owners: the address
// of the most-derived object, so that a base-class pointer and a derived-class
// pointer to the same object name the same subscriber.
template <class C>
const void *ObjectIdentity(const C *obj) noexcept
{
    if constexpr (std::is_polymorphic_v<C>)
        return obj ? dynamic_cast<const void *>(obj) : nullptr;
    else
        return static_cast<const void *>(obj);
}

namespace detail {
template <class T>
struct MessageTypeTag {
    static constexpr char id = 0;
};
} // namespace detail

// The run-time identity of a message record type, or none.
class TMessageType
{
public:
    constexpr TMessageType() noexcept = default;

    template <class T>
    static constexpr TMessageType Of() noexcept
    {
        return TMessageType(&detail::MessageTypeTag<std::remove_cvref_t<T>>::id);
    }

    // The type registered under this fully qualified name ("forms::TFileNotify"),
    // or none when no such type is registered.
    static TMessageType FromName(std::string_view qualifiedName);

    // Makes a type findable by FromName. Record units do this through
    // TMessageTypeName below.
    static void RegisterName(std::string_view qualifiedName, TMessageType type);

    constexpr bool IsNone() const noexcept { return FId == nullptr; }
    constexpr const void *Id() const noexcept { return FId; }
    friend constexpr bool operator==(TMessageType a, TMessageType b) noexcept { return a.FId == b.FId; }

private:
    constexpr explicit TMessageType(const void *id) noexcept : FId(id) {}
    const void *FId = nullptr;
};

// Registers T under a name when the defining header is linked in, e.g.
//   inline const foundation::TMessageTypeName<TFileNotify> TFileNotifyName{"forms::TFileNotify"};
template <class T>
struct TMessageTypeName {
    explicit TMessageTypeName(std::string_view qualifiedName)
    {
        TMessageType::RegisterName(qualifiedName, TMessageType::Of<T>());
    }
};

enum class THandlerKind : std::uint8_t { ByValue = 0, ByReference = 1, SenderOnly = 2 };

// One registration: entry point, subscriber and kind, plus the type it is
// registered under. Built from a member function; the kind follows from the
// function's signature.
class TMessageHandler
{
public:
    using Invoker = void (*)(const TMessageHandler &, TMessageBus2 *, void *msg);

    TMessageType Type;          // none: registered, but no send reaches it
    const void *Data = nullptr; // the subscriber's identity
    void *Object = nullptr;     // the subscriber as the handler's class
    THandlerKind Kind = THandlerKind::ByValue;
    Invoker Invoke = nullptr;
    alignas(void *) unsigned char Code[2 * sizeof(void *)] = {};

    template <class M>
    M CodeAs() const noexcept
    {
        M m;
        std::memcpy(&m, Code, sizeof(M));
        return m;
    }
    template <class M>
    void SetCode(M m) noexcept
    {
        static_assert(sizeof(M) <= sizeof(Code), "member function pointer too large");
        std::memcpy(Code, &m, sizeof(M));
    }
};

// The explicit stand-in for a handler method that carries the bus attribute:
// names the method and, optionally, its message type (by type or by name).
template <class C>
class MessageBusAttribute
{
public:
    // Type taken from the handler's message parameter.
    template <class T>
    MessageBusAttribute(void (C::*m)(TMessageBus2 *, T)) // NOLINT: implicit on purpose
    {
        Init<T>(m, TMessageType::Of<T>());
    }
    // Type given as type information.
    template <class T>
    MessageBusAttribute(TMessageType type, void (C::*m)(TMessageBus2 *, T))
    {
        Init<T>(m, type);
    }
    // Type given by its registered name.
    template <class T>
    MessageBusAttribute(const char *typeName, void (C::*m)(TMessageBus2 *, T))
    {
        Init<T>(m, TMessageType::FromName(typeName));
    }
    // Sender only: without a named type nothing reaches it.
    MessageBusAttribute(void (C::*m)(TMessageBus2 *)) { InitSenderOnly(m, TMessageType()); }
    MessageBusAttribute(TMessageType type, void (C::*m)(TMessageBus2 *)) { InitSenderOnly(m, type); }
    MessageBusAttribute(const char *typeName, void (C::*m)(TMessageBus2 *))
    {
        InitSenderOnly(m, TMessageType::FromName(typeName));
    }

    // The registration for one subscriber object.
    TMessageHandler Bind(C *obj) const
    {
        TMessageHandler h = FHandler;
        h.Data = ObjectIdentity(obj);
        h.Object = obj;
        return h;
    }

private:
    template <class P, class M>
    void Init(M m, TMessageType type)
    {
        using T = std::remove_cvref_t<P>;
        FHandler.SetCode(m);
        // A handler typed for one record must never receive another: a named
        // type that differs from the parameter's type registers under none.
        FHandler.Type = (type == TMessageType::Of<T>()) ? type : TMessageType();
        if constexpr (std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>) {
            FHandler.Kind = THandlerKind::ByReference;
            FHandler.Invoke = [](const TMessageHandler &h, TMessageBus2 *bus, void *msg) {
                (static_cast<C *>(h.Object)->*h.CodeAs<M>())(bus, *static_cast<T *>(msg));
            };
        } else {
            FHandler.Kind = THandlerKind::ByValue;
            FHandler.Invoke = [](const TMessageHandler &h, TMessageBus2 *bus, void *msg) {
                (static_cast<C *>(h.Object)->*h.CodeAs<M>())(bus, *static_cast<const T *>(msg));
            };
        }
    }
    template <class M>
    void InitSenderOnly(M m, TMessageType type)
    {
        FHandler.SetCode(m);
        FHandler.Type = type;
        FHandler.Kind = THandlerKind::SenderOnly;
        FHandler.Invoke = [](const TMessageHandler &h, TMessageBus2 *bus, void *) {
            (static_cast<C *>(h.Object)->*h.CodeAs<M>())(bus);
        };
    }

    TMessageHandler FHandler;
};

template <class C>
using TMessageBusHandlers = std::vector<MessageBusAttribute<C>>;

class TMessageBus2
{
public:
    TMessageBus2();
    ~TMessageBus2();
    TMessageBus2(const TMessageBus2 &) = delete;
    TMessageBus2 &operator=(const TMessageBus2 &) = delete;

    // Registers every handler that C::MessageBusHandlers() lists, in its order.
    template <class C>
    void Subscribe(C *client)
    {
        for (const MessageBusAttribute<C> &a : C::MessageBusHandlers())
            AddEntry(a.Bind(client));
    }

    // One handler for one record type, without a handler list. The handler's
    // object is its subscriber, so Unsubscribe of that object removes it too.
    template <class C, class P>
    void AddHandler(C *obj, void (C::*m)(TMessageBus2 *, P))
    {
        AddEntry(MessageBusAttribute<C>(m).Bind(obj));
    }

    // Removes every registration of the object, from Subscribe or AddHandler.
    // Safe during a send: a removed handler is not called afterwards.
    template <class C>
    void Unsubscribe(const C *client)
    {
        UnsubscribeIdentity(ObjectIdentity(client));
    }

    // Delivers the caller's own record: what by-reference handlers write is
    // what the caller reads afterwards. An exception from a handler passes out
    // to the caller; the handlers after it are not called.
    template <class T>
    void Send(T &msg)
    {
        Deliver(TMessageType::Of<T>(), &msg);
    }

    // Delivers a copy: what handlers write is dropped with the copy.
    template <class T>
    void Send(const T &msg)
    {
        T copy(msg);
        Deliver(TMessageType::Of<T>(), &copy);
    }

    // For code called straight from Qt's event loop (slots, event handlers,
    // timer handlers): sends like Send, but an exception from a handler is
    // handed to the application's exception handler instead of passing out.
    // Answers false when a handler raised.
    template <class T>
    bool TrySend(T &&msg) noexcept
    {
        try {
            Send(std::forward<T>(msg));
            return true;
        } catch (...) {
            HandleApplicationException(std::current_exception(), "message bus");
            return false;
        }
    }

    // How many live handlers a type has (for diagnostics and tests).
    int HandlerCount(TMessageType type) const;

    static void HandleApplicationException(std::exception_ptr e, const char *where) noexcept;

private:
    struct TList;

    void AddEntry(const TMessageHandler &h);
    void UnsubscribeIdentity(const void *identity);
    void Deliver(TMessageType type, void *msg);
    void Compact() noexcept;

    std::unordered_map<const void *, std::unique_ptr<TList>> FEvents;
    int FSendDepth = 0;
    bool FHasDead = false;
};

// The one bus of the process, created on first use.
TMessageBus2 &GlobalMessageBus();

// Exceptions that reach the event-loop boundary (timer handlers, TrySend) go
// here. The default handler logs the exception; the application may set its
// own (it must not throw). Passing an empty function restores the default.
using TApplicationExceptionHandler = std::function<void(std::exception_ptr, const char *where)>;
void SetApplicationExceptionHandler(TApplicationExceptionHandler handler);
void HandleApplicationException(std::exception_ptr e, const char *where) noexcept;

} // namespace foundation
