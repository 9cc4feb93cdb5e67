#pragma once
// Which objects a form or frame owns, and the enumeration of those of given
// classes.
//
// Ownership here follows the widget tree with one rule: a form or frame owns
// every object below it, except what lies inside another window, form or
// frame below it, since that one owns its own objects (the embedded frame
// itself is still owned by the outer form). A class declares that it owns its
// components with Q_CLASSINFO("ComponentOwner", "true"); TCommonForm and
// TCommonFrame do.
//
// Main thread only.
#include <QList>
#include <QObject>
#include <QString>

#include <initializer_list>
#include <memory>
#include <vector>

struct QMetaObject;

namespace forms {

// Whether obj owns the objects below it (a window, or a class that says so).
bool OwnsComponents(const QObject *obj);

// The objects owner owns, in creation order, depth first.
QObjectList OwnedComponents(const QObject *owner);

// Walks the owned objects whose class is exactly one of the classes given (a
// derived class does not match). The owner's objects are read afresh at each
// step, so objects made or freed while walking are seen or skipped.
class TComponentEnumerator
{
public:
    TComponentEnumerator(const QObject *owner, std::vector<const QMetaObject *> classes);
    // Advances to the next match; false past the last one.
    bool MoveNext();
    QObject *GetCurrent() const { return FCurrent; }

private:
    const QObject *FOwner; // must outlive the walk
    int FIndex = -1;
    std::vector<const QMetaObject *> FClasses;
    QObject *FCurrent = nullptr;
};

class TComponentList
{
public:
    TComponentList(const QObject *owner, std::vector<const QMetaObject *> classes)
        : FOwner(owner), FClasses(std::move(classes))
    {
    }
    TComponentEnumerator GetEnumerator() const { return TComponentEnumerator(FOwner, FClasses); }

    // For range-for: for (QObject *c : ComponentsOfClass(form, {&QLabel::staticMetaObject})).
    class iterator
    {
    public:
        explicit iterator(TComponentEnumerator *e) : FEnum(e) { advance(); }
        QObject *operator*() const { return FEnum->GetCurrent(); }
        iterator &operator++()
        {
            advance();
            return *this;
        }
        bool operator!=(std::nullptr_t) const { return FEnum != nullptr; }

    private:
        void advance()
        {
            if (FEnum && !FEnum->MoveNext())
                FEnum = nullptr;
        }
        TComponentEnumerator *FEnum;
    };
    iterator begin()
    {
        FWalk = std::make_unique<TComponentEnumerator>(GetEnumerator());
        return iterator(FWalk.get());
    }
    std::nullptr_t end() const { return nullptr; }

private:
    const QObject *FOwner;
    std::vector<const QMetaObject *> FClasses;
    std::unique_ptr<TComponentEnumerator> FWalk;
};

TComponentList ComponentsOfClass(const QObject *owner, std::initializer_list<const QMetaObject *> classes);

// The decimal text of value with "0" put in front until it is at least width
// characters long; the zeros go before a minus sign (-7, 3 gives "0-7").
QString IntToStrZeroPad(int value, int width);

} // namespace forms
