#pragma once
// Appendices: named values attached to any object from outside it (a window
// carries its current layout frame so). Appendix(obj) hands out the one
// appendix of an object, made on first request. A QObject's appendix goes
// when the object is destroyed; any other object's stays until Clear() or
// until the registry is cleared at shutdown.
//
// An appendix holds nothing, one value, or a list of values. Values are
// QVariants; an object is held as an object variant (see ObjectVariant), which
// follows the object: it reads nullptr once the object is gone. A value set
// with auto-free owns its object, which is deleted when the value is dropped
// with the appendix.
//
// Main thread only.
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>
#include <stdexcept>
#include <vector>

namespace forms {

// Raised when an object variant is read as another type, or another variant
// as an object.
class EVariantTypeCastError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

QVariant ObjectVariant(QObject *obj);
bool IsObjectVariant(const QVariant &v);
// The object of an object variant (nullptr when it is gone); nullptr for an
// empty variant; raises EVariantTypeCastError for any other variant.
QObject *VariantToObject(const QVariant &v);
// The value as T; raises EVariantTypeCastError for an object variant.
template <class T>
T VariantCast(const QVariant &v)
{
    if (IsObjectVariant(v))
        throw EVariantTypeCastError("Invalid variant type conversion");
    return v.value<T>();
}

struct TAppendixValue {
    QString FName;
    bool FAutoFree = false; // delete the object held in Value when dropped
    QVariant Value;
};

class TAppendix
{
public:
    TAppendix() = default;
    virtual ~TAppendix(); // drops the values
    TAppendix(const TAppendix &) = delete;
    TAppendix &operator=(const TAppendix &) = delete;

    // Sets a named value. One value and another name make a list of both;
    // a single value's name compares with case, a list's without.
    void SetValue(const QString &name, const QVariant &value, bool autoFree = false);
    void SetValue(const QVariant &value) { SetValue(QStringLiteral("value"), value); }
    // The value of that name; an empty variant when there is none.
    QVariant GetValue(const QString &name) const;
    // Without a name: a list's value named "value", or the single value
    // whatever its name.
    QVariant GetValue() const;

    // The value "value" as an object.
    QObject *GetObj() const { return VariantToObject(GetValue(QStringLiteral("value"))); }
    void SetObj(QObject *obj, bool autoFree = false) { SetValue(QStringLiteral("value"), ObjectVariant(obj), autoFree); }

    // Takes the appendix out of the registry and frees it (this included).
    void Clear();

private:
    TAppendixValue *Find(const QString &name) const;

    std::unique_ptr<TAppendixValue> FSingle;
    std::unique_ptr<std::vector<TAppendixValue>> FList;
};

class TLinkAppendix : public TAppendix
{
public:
    // A named object value, never auto-freed.
    QObject *GetObjects(const QString &name) const { return VariantToObject(GetValue(name)); }
    void SetObjects(const QString &name, QObject *obj) { SetValue(name, ObjectVariant(obj), false); }
};

// The appendix of an object, made on first request.
TAppendix *Appendix(QObject *obj);
TAppendix *Appendix(const void *obj);
// The same appendix, as a link appendix.
TLinkAppendix *Link(QObject *obj);
TLinkAppendix *Link(const void *obj);
// The appendix of an object when it has one; nothing is made.
TAppendix *FindAppendix(const void *obj);
// Frees every appendix (at shutdown, while the application still exists).
void ClearAppendices();

} // namespace forms
