/*
 * Hashes and compares text keys without regard to case and implements the ready-made tables on top
 * of OrderedTable. A lookup hashes the key and then settles candidates with the equality function,
 * so texts that compare equal must hash equal: foldedHash and foldedEqual have to fold alike, and
 * so do asciiFoldedHash and asciiFoldedEqual. The object tables hand their ownership flag to
 * shared helpers, which decide whether a dropped object is deleted. Positions are checked before
 * they reach the entry vector, and a removal moves the later entries down one place.
 */
#include "foundation/Hash.h"

namespace foundation {

namespace hashdetail {

namespace {

constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;

// word gathers up to four UTF-16 units, the first in the low 16 bits; lanes counts those waiting
// in it and units those of the whole text. Calling mixWord directly is valid only while lanes is
// 0, or the new word would overtake the waiting units.
struct UnitMixer {
    std::uint64_t h = 0x243F6A8885A308D3ULL;
    std::uint64_t word = 0;
    int lanes = 0;
    std::uint64_t units = 0;

    // Each step is reversible (kMul is odd), so two different states stay different after taking
    // in the same word. The shift brings the high bits down, where the multiplication alone has
    // little effect.
    void mixWord(std::uint64_t w)
    {
        h ^= w;
        h *= kMul;
        h ^= h >> 32;
    }
    void pushUnit(char16_t u)
    {
        word |= std::uint64_t(u) << (16 * lanes);
        ++units;
        if (++lanes == 4) {
            mixWord(word);
            word = 0;
            lanes = 0;
        }
    }
    std::uint64_t finish()
    {
        // A partly filled word is still pending here. The unit count then separates texts that
        // differ in trailing zero units: "a" and "a" followed by U+0000 both leave the word 0x61,
        // but with units 1 and 2.
        if (lanes)
            mixWord(word);
        return mix64(h ^ units);
    }
};

} // namespace

std::uint64_t foldedHash(QStringView s)
{
    const char16_t *p = s.utf16();
    const qsizetype n = s.size();
    qsizetype i = 0;
    UnitMixer m;
    constexpr std::uint64_t lanes = 0x0001000100010001ULL;
    while (i < n) {
        // Whole words are taken only at a word boundary, so that both paths cut a text into the
        // same words. "abck" is read here, but "abc" with the Kelvin sign U+212A, which folds to
        // k, goes through pushUnit, and the two must hash alike.
        if (m.lanes == 0) {
            // Four ASCII units at once: fold A to Z in every 16-bit lane.
            while (i + 4 <= n) {
                std::uint64_t x;
                // memcpy because p + i need not be aligned for a 64-bit read. In little-endian
                // order the first unit lands in the low lane, as pushUnit places it.
                std::memcpy(&x, p + i, sizeof x);
                // A unit of 128 or more needs the full folding below. Its absence also keeps the
                // lane sums from carrying into a neighbour: they reach at most 127 + 63 = 190.
                if (x & 0xFF80FF80FF80FF80ULL)
                    break;
                // Adding 63 sets bit 7 from 'A' (65) upwards, adding 37 sets it from '[' (91)
                // upwards. A lane with the first bit but not the second holds a capital; 0x80
                // shifted right by 2 is 0x20, which turns 0x41 into 0x61.
                const std::uint64_t geA = x + lanes * (0x80 - 'A');
                const std::uint64_t gtZ = x + lanes * (0x80 - 'Z' - 1);
                x |= ((geA & ~gtZ) & (lanes * 0x80)) >> 2;
                m.mixWord(x);
                m.units += 4;
                i += 4;
            }
            // The inner loop may have used up the text exactly; codePointAt would then read past
            // its end.
            if (i >= n)
                break;
        }
        // Takes non-ASCII text and the last one to three units. codePointAt moves i on by one
        // unit, or by two for a surrogate pair.
        const char32_t c = foldCodePoint(codePointAt(p, n, i));
        if (c >= 0x10000) {
            m.pushUnit(QChar::highSurrogate(c));
            m.pushUnit(QChar::lowSurrogate(c));
        } else {
            m.pushUnit(char16_t(c));
        }
    }
    return m.finish();
}

bool foldedEqual(QStringView a, QStringView b)
{
    const char16_t *pa = a.utf16(), *pb = b.utf16();
    const qsizetype na = a.size(), nb = b.size();
    qsizetype i = 0;
    if (na == nb) {
        // Compares without decoding as long as units are equal or differ within ASCII. Any other
        // difference needs whole code points and is left to the second loop.
        for (; i < na; ++i) {
            const char16_t ca = pa[i], cb = pb[i];
            if (ca == cb)
                continue;
            if (ca < 128 && cb < 128) {
                if (foldCodePoint(ca) != foldCodePoint(cb))
                    return false;
                continue;
            }
            // U+10400 and U+10428 fold alike but are stored as D801 DC00 and D801 DC28, so the
            // loop stops in the middle of the pair.
            break;
        }
        if (i == na)
            return true;
        // Restart at the beginning of a surrogate pair whose first halves matched.
        if (i > 0 && QChar::isHighSurrogate(pa[i - 1]))
            --i;
    } else {
        i = 0;
    }
    qsizetype ia = i, ib = i;
    while (ia < na && ib < nb) {
        if (foldCodePoint(codePointAt(pa, na, ia)) != foldCodePoint(codePointAt(pb, nb, ib)))
            return false;
    }
    // If one text ended first, the other has code points left and they differ.
    return ia == na && ib == nb;
}

std::uint64_t asciiFoldedHash(const char *p, std::size_t n)
{
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned, so that a byte from 128 up does not sign-extend and flip the high bits of h.
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c + 32);
        h = (h ^ c) * 0x100000001b3ULL;
    }
    return mix64(h ^ n);
}

// Bytes from 128 up must match exactly, so UTF-8 keys that differ in the case of an accented
// letter are two keys here, while foldedEqual treats such texts as one.
bool asciiFoldedEqual(const char *a, std::size_t an, const char *b, std::size_t bn)
{
    if (an != bn)
        return false;
    for (std::size_t i = 0; i < an; ++i) {
        unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
        if (ca == cb)
            continue;
        if (ca >= 'A' && ca <= 'Z')
            ca = static_cast<unsigned char>(ca + 32);
        if (cb >= 'A' && cb <= 'Z')
            cb = static_cast<unsigned char>(cb + 32);
        if (ca != cb)
            return false;
    }
    return true;
}

} // namespace hashdetail

namespace {

[[noreturn]] void indexError(qsizetype Index)
{
    throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
}

// Returns the index so that it can wrap the argument of at(), which does no check of its own.
template <class Table>
qsizetype checkIndex(const Table &t, qsizetype Index)
{
    if (Index < 0 || Index >= t.size())
        indexError(Index);
    return Index;
}

// The pointers are copied out and the table emptied before the first delete, so a destructor that
// looks at the table finds no dying objects in it.
template <class Table>
void deleteObjects(Table &t)
{
    std::vector<THashObject *> objects;
    objects.reserve(std::size_t(t.size()));
    for (auto &e : t.entries())
        objects.push_back(e.value);
    t.clear();
    for (THashObject *o : objects)
        delete o;
}

// The object tables: a present key gets the new object; an owning table
// deletes what it drops.
template <class K>
void putObject(hashdetail::OrderedTable<K, THashObject *> &t, bool own, const K &key, THashObject *object)
{
    // A present key keeps its first spelling: adding "ABC" after "Abc" changes the object, not the
    // key.
    auto [pos, inserted] = t.insert(key, object);
    if (!inserted) {
        THashObject *&slot = t.at(pos).value;
        // Putting the same object again must not delete it, as the slot goes on holding it.
        if (own && slot != object)
            delete slot;
        slot = object;
    }
}

// nullptr also comes back for a key stored with a null object; Exists tells the two apart.
template <class K>
THashObject *findObject(const hashdetail::OrderedTable<K, THashObject *> &t, const K &key)
{
    const qsizetype pos = t.find(key);
    return pos < 0 ? nullptr : t.at(pos).value;
}

template <class K>
void removeObject(hashdetail::OrderedTable<K, THashObject *> &t, bool own, const K &key)
{
    const qsizetype pos = t.find(key);
    if (pos < 0)
        return;
    // The pointer is saved first because eraseAt destroys the entry, and deleted last so that the
    // destructor sees the table without it.
    THashObject *o = t.at(pos).value;
    t.eraseAt(pos, true);
    if (own)
        delete o;
}

template <class Table>
void clearObjects(Table &t, bool own)
{
    if (own)
        deleteObjects(t);
    else
        t.clear();
}

// Deleting objects that someone else owns would free them twice.
template <class Table>
void destroyOwnObjects(Table &t, bool own)
{
    // Throws even when the table is empty.
    if (!own)
        throw std::logic_error("DestroyObjects on a table that does not own its objects");
    deleteObjects(t);
}

// Sets hashing and equality together. The choice is made before the first insertion, since stored
// hashes would not suit another mode.
hashdetail::KeyOps<QString> stringOps(bool caseSensitive)
{
    hashdetail::KeyOps<QString> ops;
    ops.caseSensitive = caseSensitive;
    return ops;
}

} // namespace

// --- TWideStringObjectHash

TWideStringObjectHash::TWideStringObjectHash(bool AOwnObjects, bool ACaseSensitive)
    : FHash(stringOps(ACaseSensitive)), FOwnObjects(AOwnObjects)
{
}

TWideStringObjectHash::~TWideStringObjectHash()
{
    Clear();
}

void TWideStringObjectHash::Add(const QString &Key, THashObject *Object)
{
    putObject(FHash, FOwnObjects, Key, Object);
}

THashObject *TWideStringObjectHash::Get(const QString &Key) const
{
    return findObject(FHash, Key);
}

bool TWideStringObjectHash::Exists(const QString &Key) const
{
    return FHash.find(Key) >= 0;
}

void TWideStringObjectHash::Delete(const QString &Key)
{
    removeObject(FHash, FOwnObjects, Key);
}

// The reference points into the entry vector: an Add that makes the vector grow, or a removal, can
// invalidate it. Copy the key to keep it longer.
const QString &TWideStringObjectHash::GetKey(qsizetype Index) const
{
    return FHash.at(checkIndex(FHash, Index)).key;
}

THashObject *TWideStringObjectHash::GetObject(qsizetype Index) const
{
    return FHash.at(checkIndex(FHash, Index)).value;
}

bool TWideStringObjectHash::IsDeleted(qsizetype Index) const
{
    return Index < 0 || Index >= FHash.size();
}

qsizetype TWideStringObjectHash::Count() const
{
    return FHash.size();
}

void TWideStringObjectHash::Clear()
{
    clearObjects(FHash, FOwnObjects);
}

void TWideStringObjectHash::DestroyObjects()
{
    destroyOwnObjects(FHash, FOwnObjects);
}

// --- TWideStringIntegerHash

TWideStringIntegerHash::TWideStringIntegerHash() = default;

// Replaces the number of a present key; it does not sum.
void TWideStringIntegerHash::Add(const QString &Key, qint64 Number)
{
    Update(Key, Number);
}

qint64 TWideStringIntegerHash::Get(const QString &Key) const
{
    const qsizetype pos = FHash.find(Key);
    return pos < 0 ? 0 : FHash.at(pos).value;
}

bool TWideStringIntegerHash::Exists(const QString &Key) const
{
    return FHash.find(Key) >= 0;
}

void TWideStringIntegerHash::Update(const QString &Key, qint64 Number)
{
    auto [pos, inserted] = FHash.insert(Key, Number);
    if (!inserted)
        FHash.at(pos).value = Number;
}

// Inc of "a", "A" and "a" leaves one entry, "a", with the number 3.
void TWideStringIntegerHash::Inc(const QString &Key)
{
    auto [pos, inserted] = FHash.insert(Key, 1);
    if (!inserted)
        ++FHash.at(pos).value;
}

// An absent key is ignored. Later positions drop by one, so a loop that deletes while walking by
// index should run from the end.
void TWideStringIntegerHash::Delete(const QString &Key)
{
    const qsizetype pos = FHash.find(Key);
    if (pos >= 0)
        FHash.eraseAt(pos, true);
}

const QString &TWideStringIntegerHash::GetKey(qsizetype Index) const
{
    return FHash.at(checkIndex(FHash, Index)).key;
}

qint64 TWideStringIntegerHash::GetNumber(qsizetype Index) const
{
    return FHash.at(checkIndex(FHash, Index)).value;
}

bool TWideStringIntegerHash::IsDeleted(qsizetype Index) const
{
    return Index < 0 || Index >= FHash.size();
}

qsizetype TWideStringIntegerHash::Count() const
{
    return FHash.size();
}

void TWideStringIntegerHash::Clear()
{
    FHash.clear();
}

// --- TWideStringHash

TWideStringHash::TWideStringHash() = default;

void TWideStringHash::Add(const QString &Key)
{
    // The value is a mere placeholder; the table serves as a set.
    FHash.insert(Key, 0);
}

bool TWideStringHash::Exists(const QString &Key) const
{
    return FHash.find(Key) >= 0;
}

void TWideStringHash::Remove(const QString &Key)
{
    const qsizetype pos = FHash.find(Key);
    if (pos >= 0)
        FHash.eraseAt(pos, true);
}

const QString &TWideStringHash::GetString(qsizetype Index) const
{
    return FHash.at(checkIndex(FHash, Index)).key;
}

// Gives the spelling first added, whatever the case of Key. The pointer is good until the table
// next changes.
const QString *TWideStringHash::KeyPointer(const QString &Key) const
{
    const qsizetype pos = FHash.find(Key);
    return pos < 0 ? nullptr : &FHash.at(pos).key;
}

qsizetype TWideStringHash::Count() const
{
    return FHash.size();
}

void TWideStringHash::Clear()
{
    FHash.clear();
}

// LastIndex is inclusive: 2 for three texts, and -1 adds nothing.
void TWideStringHash::LoadArray(const QString *Array, qsizetype LastIndex)
{
    if (!Array)
        return;
    for (qsizetype i = 0; i <= LastIndex; ++i)
        Add(Array[i]);
}

void TWideStringHash::LoadStrings(const QStringList &Strings)
{
    for (const QString &s : Strings)
        Add(s);
}

// Duplicates merge after the dot is added: "pdf;.PDF" leaves the single entry ".pdf".
void TWideStringHash::LoadFileMask(const QString &FileMask)
{
    for (const QString &part : FileMask.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        Add(part.startsWith(QLatin1Char('.')) ? part : QLatin1Char('.') + part);
}

// --- TStringObjectHash

TStringObjectHash::TStringObjectHash(bool AOwnObjects) : FOwnObjects(AOwnObjects)
{
}

TStringObjectHash::~TStringObjectHash()
{
    Clear();
}

void TStringObjectHash::Add(const QByteArray &Key, THashObject *Object)
{
    Update(Key, Object);
}

void TStringObjectHash::Add(const QString &Key, THashObject *Object)
{
    Update(Key.toUtf8(), Object);
}

THashObject *TStringObjectHash::Get(const QByteArray &Key) const
{
    return findObject(FHash, Key);
}

THashObject *TStringObjectHash::Get(const QString &Key) const
{
    return Get(Key.toUtf8());
}

bool TStringObjectHash::Exists(const QByteArray &Key) const
{
    return FHash.find(Key) >= 0;
}

bool TStringObjectHash::Exists(const QString &Key) const
{
    return Exists(Key.toUtf8());
}

void TStringObjectHash::Update(const QByteArray &Key, THashObject *Object)
{
    putObject(FHash, FOwnObjects, Key, Object);
}

void TStringObjectHash::Delete(const QByteArray &Key)
{
    removeObject(FHash, FOwnObjects, Key);
}

// A bad index throws from GetKey before anything is removed.
void TStringObjectHash::Delete(qsizetype Index)
{
    // Copied: the key lives in the entry that goes.
    const QByteArray key = GetKey(Index);
    Delete(key);
}

const QByteArray &TStringObjectHash::GetKey(qsizetype Index) const
{
    return FHash.at(checkIndex(FHash, Index)).key;
}

THashObject *TStringObjectHash::GetObject(qsizetype Index) const
{
    return FHash.at(checkIndex(FHash, Index)).value;
}

qsizetype TStringObjectHash::Count() const
{
    return FHash.size();
}

void TStringObjectHash::Clear()
{
    clearObjects(FHash, FOwnObjects);
}

void TStringObjectHash::DestroyObjects()
{
    destroyOwnObjects(FHash, FOwnObjects);
}

// --- TIntegerPointerHash

TIntegerPointerHash::TIntegerPointerHash() = default;

// The table does not own its pointers: replacing, deleting or clearing an entry forgets the
// pointer and leaves what it points to alone.
void TIntegerPointerHash::Add(std::intptr_t Key, void *Pointer)
{
    auto [pos, inserted] = FHash.insert(Key, Pointer);
    if (!inserted)
        FHash.at(pos).value = Pointer;
}

void *TIntegerPointerHash::Get(std::intptr_t Key) const
{
    const qsizetype pos = FHash.find(Key);
    return pos < 0 ? nullptr : FHash.at(pos).value;
}

bool TIntegerPointerHash::Exists(std::intptr_t Key) const
{
    return FHash.find(Key) >= 0;
}

void TIntegerPointerHash::Delete(std::intptr_t Key)
{
    const qsizetype pos = FHash.find(Key);
    if (pos >= 0)
        FHash.eraseAt(pos, true);
}

std::intptr_t TIntegerPointerHash::GetKey(qsizetype Index) const
{
    return FHash.at(checkIndex(FHash, Index)).key;
}

void *TIntegerPointerHash::GetValue(qsizetype Index) const
{
    return FHash.at(checkIndex(FHash, Index)).value;
}

qsizetype TIntegerPointerHash::Count() const
{
    return FHash.size();
}

void TIntegerPointerHash::Clear()
{
    FHash.clear();
}

} // namespace foundation
