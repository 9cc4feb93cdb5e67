/*
 * Keeps named values for objects in a hash from address to appendix. The Appendix and Link
 * functions look an address up and make the entry when it is missing; for a QObject they also tie
 * it to the destroyed signal. Object values are held as QPointer variants, so dropping a value
 * whose object has already gone deletes nothing.
 */
#include "forms/Appendix.h"

#include <QHash>
#include <QPointer>

namespace forms {

namespace {

using TObjectRef = QPointer<QObject>;

// The process-wide registry: object address to its appendix.
class TAppendixCollection
{
public:
    ~TAppendixCollection() { ClearAll(); }

    TAppendix *Get(const void *obj, bool make)
    {
        if (TAppendix *a = FHash.value(obj))
            return a;
        if (!make)
            return nullptr;
        // Each entry is made as a TLinkAppendix, which is what makes the static_cast in Link
        // valid.
        auto *a = new TLinkAppendix();
        FHash.insert(obj, a);
        return a;
    }
    // Takes the appendix out; the caller frees it.
    void Remove(const TAppendix *a)
    {
        for (auto it = FHash.begin(); it != FHash.end(); ++it)
            if (it.value() == a) {
                FHash.erase(it);
                return;
            }
    }
    // take() gives nullptr for an unknown address, so this does nothing after an earlier Clear().
    void Drop(const void *obj) { delete FHash.take(obj); }
    void ClearAll()
    {
        // The hash is emptied before anything is freed. Deleting an auto-free object can emit
        // destroyed and call Drop, which then finds an empty registry instead of changing the hash
        // during the loop.
        const QHash<const void *, TAppendix *> all = std::exchange(FHash, {});
        for (TAppendix *a : all)
            delete a;
    }

private:
    QHash<const void *, TAppendix *> FHash;
};

TAppendixCollection &collection()
{
    static TAppendixCollection c;
    return c;
}

void dropValue(TAppendixValue &v)
{
    if (v.FAutoFree && IsObjectVariant(v.Value))
        delete VariantToObject(v.Value);
    v.Value.clear();
}

} // namespace

QVariant ObjectVariant(QObject *obj)
{
    return QVariant::fromValue(TObjectRef(obj));
}

bool IsObjectVariant(const QVariant &v)
{
    return v.metaType() == QMetaType::fromType<TObjectRef>();
}

QObject *VariantToObject(const QVariant &v)
{
    if (!v.isValid())
        return nullptr;
    if (!IsObjectVariant(v))
        throw EVariantTypeCastError("Invalid variant type conversion");
    return v.value<TObjectRef>().data();
}

// --- TAppendix

TAppendix::~TAppendix()
{
    if (FSingle)
        dropValue(*FSingle);
    if (FList)
        for (TAppendixValue &v : *FList)
            dropValue(v);
}

// The pointer returned goes stale when the list grows or the single record is moved into it, so it
// must not be kept across SetValue of a new name.
TAppendixValue *TAppendix::Find(const QString &name) const
{
    if (FList) {
        for (TAppendixValue &v : *FList)
            if (v.FName.compare(name, Qt::CaseInsensitive) == 0)
                return &v;
        return nullptr;
    }
    return FSingle && FSingle->FName == name ? FSingle.get() : nullptr;
}

void TAppendix::SetValue(const QString &name, const QVariant &value, bool autoFree)
{
    TAppendixValue *rec = Find(name);
    if (!rec) {
        if (FList) {
            rec = &FList->emplace_back(TAppendixValue{name, false, {}});
        } else if (!FSingle) {
            FSingle = std::make_unique<TAppendixValue>(TAppendixValue{name, false, {}});
            rec = FSingle.get();
        } else {
            // A second name: the single record and the new one become a list.
            FList = std::make_unique<std::vector<TAppendixValue>>();
            FList->reserve(2);
            FList->push_back(std::move(*FSingle));
            FSingle.reset();
            // The list ignores case where the single record did not. With "Size" stored, setting
            // "size" misses at first, then matches here, leaving a list of one record still named
            // "Size".
            rec = Find(name);
            if (!rec)
                rec = &FList->emplace_back(TAppendixValue{name, false, {}});
        }
    }
    rec->Value = value;
    rec->FAutoFree = autoFree;
}

QVariant TAppendix::GetValue(const QString &name) const
{
    const TAppendixValue *rec = Find(name);
    return rec ? rec->Value : QVariant();
}

QVariant TAppendix::GetValue() const
{
    if (FList)
        return GetValue(QStringLiteral("value"));
    return FSingle ? FSingle->Value : QVariant();
}

void TAppendix::Clear()
{
    // Taken out first, so the registry holds no pointer to a freed appendix. The caller's pointer
    // is dead afterwards.
    collection().Remove(this);
    delete this;
}

// --- the registry

TAppendix *Appendix(const void *obj)
{
    return collection().Get(obj, true);
}

TAppendix *Appendix(QObject *obj)
{
    const void *key = obj;
    if (TAppendix *a = collection().Get(key, false))
        return a;
    // Connected just when the appendix is made, so repeated requests add no connections. The
    // lambda captures the address as a key and does not dereference it.
    TAppendix *a = collection().Get(key, true);
    // The appendix goes with the object. An appendix cleared earlier leaves
    // nothing for this to find.
    QObject::connect(obj, &QObject::destroyed, [key] { collection().Drop(key); });
    return a;
}

TLinkAppendix *Link(QObject *obj)
{
    return static_cast<TLinkAppendix *>(Appendix(obj));
}

TLinkAppendix *Link(const void *obj)
{
    return static_cast<TLinkAppendix *>(Appendix(obj));
}

TAppendix *FindAppendix(const void *obj)
{
    return collection().Get(obj, false);
}

void ClearAppendices()
{
    collection().ClearAll();
}

} // namespace forms
