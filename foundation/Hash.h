#pragma once
// The program's hash tables.
//
// THash<K, V>: integer, enumeration and pointer keys by value (pointer-sized),
// string keys (QString, std::u16string, QByteArray, std::string) without
// regard to case. Values: integers, enumerations, pointers and function
// pointers by value; std::shared_ptr (a counted reference, one per entry);
// std::function; strings, copied; a pointer to a class is an object that the
// table deletes when its entry goes, if the table owns its objects. Any other
// key kind makes the constructor throw "Not implemented", any other value kind
// "Not implemented: " and the kind's name (tkFloat, tkRecord, ...).
//
// Entries sit in a vector in insertion order; GetKey/GetValue(0..Count-1)
// walk it. THash::Remove moves the last entry into the freed place, so the
// positions stay free of holes but lose insertion order; the ready-made
// tables' Delete/Remove keep the order of the others.
//
// The storage is an open-addressing index over the entry vector: no
// allocation per entry, and string keys are hashed case-insensitively
// without making folded copies. No table here has a lock: keep a table to
// one thread or lock around it.
#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace foundation::hashdetail {

inline std::uint64_t mix64(std::uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// Simple case folding of one code point (the folding Qt's case-insensitive
// comparison uses), with a fast path for ASCII.
inline char32_t foldCodePoint(char32_t c)
{
    if (c < 128)
        return (c >= U'A' && c <= U'Z') ? c + 32 : c;
    return QChar::toCaseFolded(c);
}

// Reads one code point at i (a lone surrogate counts as itself).
inline char32_t codePointAt(const char16_t *p, qsizetype n, qsizetype &i)
{
    const char16_t c = p[i++];
    if (QChar::isHighSurrogate(c) && i < n && QChar::isLowSurrogate(p[i]))
        return QChar::surrogateToUcs4(c, p[i++]);
    return c;
}

// Hash of the case-folded UTF-16 units of a text. Units are packed four to a
// 64-bit word; an all-ASCII run of four is folded in one step.
std::uint64_t foldedHash(QStringView s);
bool foldedEqual(QStringView a, QStringView b);
// The same for 8-bit texts, folding A to Z only.
std::uint64_t asciiFoldedHash(const char *p, std::size_t n);
bool asciiFoldedEqual(const char *a, std::size_t an, const char *b, std::size_t bn);

// Key handling per key kind.
template <class K, class = void>
struct KeyOps {
    static constexpr bool supported = false;
};

template <class K>
struct KeyOps<K, std::enable_if_t<std::is_integral_v<K> || std::is_enum_v<K> || std::is_pointer_v<K>>> {
    static constexpr bool supported = true;
    std::uint64_t hash(const K &k) const
    {
        if constexpr (std::is_pointer_v<K>)
            return mix64(reinterpret_cast<std::uintptr_t>(k));
        else
            return mix64(static_cast<std::uint64_t>(k));
    }
    bool equal(const K &a, const K &b) const { return a == b; }
};

// UTF-16 text: without regard to case unless caseSensitive.
template <>
struct KeyOps<QString> {
    static constexpr bool supported = true;
    bool caseSensitive = false;
    std::uint64_t hash(const QString &k) const
    {
        if (caseSensitive)
            return mix64(qHash(k, 0));
        return foldedHash(k);
    }
    bool equal(const QString &a, const QString &b) const
    {
        return caseSensitive ? a == b : foldedEqual(a, b);
    }
};

template <>
struct KeyOps<std::u16string> {
    static constexpr bool supported = true;
    std::uint64_t hash(const std::u16string &k) const { return foldedHash(QStringView(k)); }
    bool equal(const std::u16string &a, const std::u16string &b) const
    {
        return foldedEqual(QStringView(a), QStringView(b));
    }
};

// 8-bit text: the bytes, without regard to case.
template <>
struct KeyOps<QByteArray> {
    static constexpr bool supported = true;
    std::uint64_t hash(const QByteArray &k) const { return asciiFoldedHash(k.constData(), std::size_t(k.size())); }
    bool equal(const QByteArray &a, const QByteArray &b) const
    {
        return asciiFoldedEqual(a.constData(), std::size_t(a.size()), b.constData(), std::size_t(b.size()));
    }
};

template <>
struct KeyOps<std::string> {
    static constexpr bool supported = true;
    std::uint64_t hash(const std::string &k) const { return asciiFoldedHash(k.data(), k.size()); }
    bool equal(const std::string &a, const std::string &b) const
    {
        return asciiFoldedEqual(a.data(), a.size(), b.data(), b.size());
    }
};

template <class K, class V, class Ops = KeyOps<K>>
class OrderedTable {
public:
    struct Entry {
        K key;
        V value;
        std::uint32_t hash;
    };
    static constexpr qsizetype npos = -1;

    explicit OrderedTable(Ops ops = Ops()) : FOps(std::move(ops)) {}

    qsizetype size() const { return qsizetype(FEntries.size()); }
    const Entry &at(qsizetype i) const { return FEntries[std::size_t(i)]; }
    Entry &at(qsizetype i) { return FEntries[std::size_t(i)]; }
    std::vector<Entry> &entries() { return FEntries; }

    qsizetype find(const K &key) const
    {
        if (FEntries.empty())
            return npos;
        const std::uint32_t h = hash32(key);
        std::size_t i = h & FMask;
        for (;;) {
            const std::uint64_t s = FSlots[i];
            if (s == 0)
                return npos;
            if (std::uint32_t(s >> 32) == h) {
                const std::size_t idx = std::size_t(std::uint32_t(s)) - 1;
                if (FOps.equal(FEntries[idx].key, key))
                    return qsizetype(idx);
            }
            i = (i + 1) & FMask;
        }
    }

    // Inserts key and value when key is absent; answers the position of the
    // entry and whether it was inserted.
    std::pair<qsizetype, bool> insert(const K &key, V value)
    {
        if ((FEntries.size() + 1) * 2 > FSlots.size())
            grow();
        const std::uint32_t h = hash32(key);
        std::size_t i = h & FMask;
        for (;;) {
            const std::uint64_t s = FSlots[i];
            if (s == 0)
                break;
            if (std::uint32_t(s >> 32) == h) {
                const std::size_t idx = std::size_t(std::uint32_t(s)) - 1;
                if (FOps.equal(FEntries[idx].key, key))
                    return {qsizetype(idx), false};
            }
            i = (i + 1) & FMask;
        }
        if (FEntries.size() >= kMaxEntries)
            throw std::length_error("hash table full");
        FEntries.push_back(Entry{key, std::move(value), h});
        FSlots[i] = slotOf(h, FEntries.size() - 1);
        return {qsizetype(FEntries.size() - 1), true};
    }

    // Removes the entry at position idx. With keepOrder the later entries
    // move down one place; otherwise the last entry takes its place.
    void eraseAt(qsizetype pos, bool keepOrder)
    {
        const std::size_t idx = std::size_t(pos);
        eraseSlot(slotIndexOf(idx));
        const std::size_t last = FEntries.size() - 1;
        if (idx != last) {
            if (keepOrder) {
                FEntries.erase(FEntries.begin() + std::ptrdiff_t(idx));
                for (std::uint64_t &s : FSlots) {
                    const std::uint32_t ix = std::uint32_t(s);
                    if (ix > idx + 1)
                        s = (s & 0xFFFFFFFF00000000ULL) | (ix - 1);
                }
                return;
            }
            FSlots[slotIndexOf(last)] = slotOf(FEntries[last].hash, idx);
            FEntries[idx] = std::move(FEntries[last]);
        }
        FEntries.pop_back();
    }

    void clear()
    {
        FEntries.clear();
        FSlots.clear();
        FMask = 0;
    }

    void reserve(std::size_t n)
    {
        FEntries.reserve(n);
        while (n * 2 > FSlots.size())
            grow();
    }

private:
    static constexpr std::size_t kMaxEntries = 0xFFFFFFFEu;

    std::uint32_t hash32(const K &key) const
    {
        const std::uint64_t h = FOps.hash(key);
        return std::uint32_t(h ^ (h >> 32));
    }
    static std::uint64_t slotOf(std::uint32_t h, std::size_t idx)
    {
        return (std::uint64_t(h) << 32) | std::uint64_t(idx + 1);
    }
    std::size_t slotIndexOf(std::size_t idx) const
    {
        std::size_t i = FEntries[idx].hash & FMask;
        while (std::uint32_t(FSlots[i]) != idx + 1)
            i = (i + 1) & FMask;
        return i;
    }
    // Backward-shift deletion keeps every probe chain unbroken.
    void eraseSlot(std::size_t hole)
    {
        std::size_t j = hole;
        for (;;) {
            j = (j + 1) & FMask;
            const std::uint64_t s = FSlots[j];
            if (s == 0)
                break;
            const std::size_t ideal = std::uint32_t(s >> 32) & FMask;
            // Move s into the hole unless its ideal slot lies cyclically in (hole, j].
            const bool stays = hole <= j ? (hole < ideal && ideal <= j) : (hole < ideal || ideal <= j);
            if (!stays) {
                FSlots[hole] = s;
                hole = j;
            }
        }
        FSlots[hole] = 0;
    }
    void grow()
    {
        const std::size_t cap = FSlots.empty() ? 16 : FSlots.size() * 2;
        std::vector<std::uint64_t> newSlots(cap, 0);
        const std::size_t mask = cap - 1;
        for (std::size_t idx = 0; idx < FEntries.size(); ++idx) {
            std::size_t i = FEntries[idx].hash & mask;
            while (newSlots[i] != 0)
                i = (i + 1) & mask;
            newSlots[i] = slotOf(FEntries[idx].hash, idx);
        }
        FSlots.swap(newSlots);
        FMask = mask;
    }

    Ops FOps;
    std::vector<Entry> FEntries;
    std::vector<std::uint64_t> FSlots;
    std::size_t FMask = 0;
};


template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct IsFunction : std::false_type {};
template <class R, class... A>
struct IsFunction<std::function<R(A...)>> : std::true_type {};

// nullptr when the table can hold values of kind V, else the kind's name.
template <class V>
constexpr const char *unsupportedValueKind()
{
    if constexpr (std::is_integral_v<V> || std::is_enum_v<V> || std::is_pointer_v<V>)
        return nullptr;
    else if constexpr (IsSharedPtr<V>::value || IsFunction<V>::value)
        return nullptr;
    else if constexpr (std::is_same_v<V, QString> || std::is_same_v<V, QByteArray> || std::is_same_v<V, std::string>
                       || std::is_same_v<V, std::u16string>)
        return nullptr;
    else if constexpr (std::is_floating_point_v<V>)
        return "tkFloat";
    else if constexpr (std::is_array_v<V>)
        return "tkArray";
    else if constexpr (std::is_class_v<V>)
        return "tkRecord";
    else
        return "tkUnknown";
}

template <class V>
constexpr bool isObjectValue = std::is_pointer_v<V> && std::is_class_v<std::remove_pointer_t<V>>;

} // namespace foundation::hashdetail

namespace foundation {

template <class K, class V>
class THash {
public:
    // OwnObjects matters only for object values (pointers to a class).
    explicit THash(bool OwnObjects = false) : FOwnObjects(OwnObjects)
    {
        if constexpr (!hashdetail::KeyOps<K>::supported)
            throw std::logic_error("Not implemented");
        else if constexpr (hashdetail::unsupportedValueKind<V>() != nullptr)
            throw std::logic_error(std::string("Not implemented: ") + hashdetail::unsupportedValueKind<V>());
    }
    ~THash() { Clear(); }
    THash(const THash &) = delete;
    THash &operator=(const THash &) = delete;

    // Inserts; a key that is already present gets the new value (as Put).
    void Add(const K &Key, const V &Value) { Put(Key, Value); }

    void Put(const K &Key, const V &Value)
    {
        auto [pos, inserted] = FHash.insert(Key, Value);
        if (!inserted) {
            V &slot = FHash.at(pos).value;
            if constexpr (hashdetail::isObjectValue<V>) {
                if (FOwnObjects && slot != Value)
                    delete slot;
            }
            slot = Value;
        }
    }

    // The value, or V() when the key is absent.
    V Get(const K &Key) const
    {
        const qsizetype pos = FHash.find(Key);
        return pos < 0 ? V() : FHash.at(pos).value;
    }

    bool Get(const K &Key, V &Value) const
    {
        const qsizetype pos = FHash.find(Key);
        Value = pos < 0 ? V() : FHash.at(pos).value;
        return pos >= 0;
    }

    bool Exists(const K &Key) const { return FHash.find(Key) >= 0; }

    void Remove(const K &Key)
    {
        const qsizetype pos = FHash.find(Key);
        if (pos < 0)
            return;
        V value = std::move(FHash.at(pos).value);
        FHash.eraseAt(pos, false);
        dispose(value);
    }

    void Clear()
    {
        if constexpr (hashdetail::isObjectValue<V>) {
            if (FOwnObjects) {
                // Taken out first so that a destructor that looks at the table
                // sees it empty.
                std::vector<V> objects;
                objects.reserve(std::size_t(FHash.size()));
                for (auto &e : FHash.entries())
                    objects.push_back(e.value);
                FHash.clear();
                for (V o : objects)
                    delete o;
                return;
            }
        }
        FHash.clear();
    }

    qsizetype Count() const { return FHash.size(); }

    const K &GetKey(qsizetype Index) const { return FHash.at(checked(Index)).key; }
    V GetValue(qsizetype Index) const { return FHash.at(checked(Index)).value; }

private:
    qsizetype checked(qsizetype Index) const
    {
        if (Index < 0 || Index >= FHash.size())
            throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
        return Index;
    }
    void dispose(V &value)
    {
        if constexpr (hashdetail::isObjectValue<V>) {
            if (FOwnObjects)
                delete value;
        } else {
            (void)value;
        }
    }

    hashdetail::OrderedTable<K, V> FHash;
    bool FOwnObjects;
};

// Base of the objects the object tables hold, so that an owning table can
// delete them.
class THashObject {
public:
    virtual ~THashObject() = default;
};

// UTF-16 keys to objects; case-sensitive only when asked.
class TWideStringObjectHash {
public:
    explicit TWideStringObjectHash(bool AOwnObjects = false, bool ACaseSensitive = false);
    ~TWideStringObjectHash();
    TWideStringObjectHash(const TWideStringObjectHash &) = delete;
    TWideStringObjectHash &operator=(const TWideStringObjectHash &) = delete;

    // A present key gets the new object (the old one is deleted when owned).
    void Add(const QString &Key, THashObject *Object);
    THashObject *Get(const QString &Key) const;
    bool Exists(const QString &Key) const;
    void Delete(const QString &Key);
    const QString &GetKey(qsizetype Index) const;
    THashObject *GetObject(qsizetype Index) const;
    // True when no live entry sits at Index (the vector has no holes, so only
    // out-of-range positions).
    bool IsDeleted(qsizetype Index) const;
    qsizetype Count() const;
    void Clear();
    // Deletes every object and empties the table. Only an owning table may
    // do this: deleting objects that someone else owns would free them twice.
    void DestroyObjects();

private:
    hashdetail::OrderedTable<QString, THashObject *> FHash;
    bool FOwnObjects;
};

// UTF-16 keys (without regard to case) to numbers.
class TWideStringIntegerHash {
public:
    TWideStringIntegerHash();
    void Add(const QString &Key, qint64 Number);
    // 0 when absent.
    qint64 Get(const QString &Key) const;
    bool Exists(const QString &Key) const;
    void Update(const QString &Key, qint64 Number);
    // Update with Get + 1: an absent key becomes 1.
    void Inc(const QString &Key);
    void Delete(const QString &Key);
    const QString &GetKey(qsizetype Index) const;
    qint64 GetNumber(qsizetype Index) const;
    bool IsDeleted(qsizetype Index) const;
    qsizetype Count() const;
    void Clear();

private:
    hashdetail::OrderedTable<QString, qint64> FHash;
};

// A set of UTF-16 texts, without regard to case.
class TWideStringHash {
public:
    TWideStringHash();
    // A text already present is not added again.
    void Add(const QString &Key);
    bool Exists(const QString &Key) const;
    void Remove(const QString &Key);
    const QString &GetString(qsizetype Index) const;
    // The stored key of a present text, nullptr when absent.
    const QString *KeyPointer(const QString &Key) const;
    qsizetype Count() const;
    void Clear();
    // The loaders add without clearing first.
    void LoadArray(const QString *Array, qsizetype LastIndex);
    void LoadStrings(const QStringList &Strings);
    // Splits at ";" only, skips empty parts, puts "." before each part that
    // does not begin with one: "pdf;.pcl" gives .pdf and .pcl.
    void LoadFileMask(const QString &FileMask);

private:
    hashdetail::OrderedTable<QString, char> FHash;
};

// 8-bit keys (compared without regard to case) to objects. The UTF-16 forms
// convert the key to UTF-8 first.
class TStringObjectHash {
public:
    explicit TStringObjectHash(bool AOwnObjects = false);
    ~TStringObjectHash();
    TStringObjectHash(const TStringObjectHash &) = delete;
    TStringObjectHash &operator=(const TStringObjectHash &) = delete;

    void Add(const QByteArray &Key, THashObject *Object);
    void Add(const QString &Key, THashObject *Object);
    THashObject *Get(const QByteArray &Key) const;
    THashObject *Get(const QString &Key) const;
    bool Exists(const QByteArray &Key) const;
    bool Exists(const QString &Key) const;
    // Replaces the object of a present key, deleting the old one first when
    // the table owns its objects; else inserts.
    void Update(const QByteArray &Key, THashObject *Object);
    void Delete(const QByteArray &Key);
    void Delete(qsizetype Index);
    const QByteArray &GetKey(qsizetype Index) const;
    THashObject *GetObject(qsizetype Index) const;
    qsizetype Count() const;
    void Clear();
    // As TWideStringObjectHash::DestroyObjects.
    void DestroyObjects();

private:
    hashdetail::OrderedTable<QByteArray, THashObject *> FHash;
    bool FOwnObjects;
};

// Pointer-sized integer keys to pointers.
class TIntegerPointerHash {
public:
    TIntegerPointerHash();
    void Add(std::intptr_t Key, void *Pointer);
    // nullptr when absent.
    void *Get(std::intptr_t Key) const;
    bool Exists(std::intptr_t Key) const;
    void Delete(std::intptr_t Key);
    std::intptr_t GetKey(qsizetype Index) const;
    void *GetValue(qsizetype Index) const;
    qsizetype Count() const;
    void Clear();

private:
    hashdetail::OrderedTable<std::intptr_t, void *> FHash;
};

} // namespace foundation
