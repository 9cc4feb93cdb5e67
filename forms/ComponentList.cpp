/*
 * Flattens the object tree below an owner into a list that stops at nested owners, and walks that
 * list by index, picking objects by exact class.
 */
#include "forms/ComponentList.h"

#include "foundation/StringUtils.h"

#include <QMetaClassInfo>
#include <QMetaObject>
#include <QWidget>

#include <algorithm>

namespace forms {

// obj must not be null. Class information is inherited, so a class derived from a declared owner
// counts as one too.
bool OwnsComponents(const QObject *obj)
{
    if (const auto *w = qobject_cast<const QWidget *>(obj); w && w->isWindow())
        return true;
    const QMetaObject *mo = obj->metaObject();
    const int i = mo->indexOfClassInfo("ComponentOwner");
    return i >= 0 && qstrcmp(mo->classInfo(i).value(), "true") == 0;
}

QObjectList OwnedComponents(const QObject *owner)
{
    QObjectList out;
    if (!owner)
        return out;
    // Depth first without recursion; children pushed in reverse keep their order.
    std::vector<QObject *> stack(owner->children().rbegin(), owner->children().rend());
    // With children A (holding a1, a2) and B the result is A, a1, a2, B; if A is itself an owner
    // it is A, B.
    while (!stack.empty()) {
        QObject *o = stack.back();
        stack.pop_back();
        out.append(o);
        if (!OwnsComponents(o))
            stack.insert(stack.end(), o->children().rbegin(), o->children().rend());
    }
    return out;
}

TComponentEnumerator::TComponentEnumerator(const QObject *owner, std::vector<const QMetaObject *> classes)
    : FOwner(owner), FClasses(std::move(classes))
{
}

bool TComponentEnumerator::MoveNext()
{
    const QObjectList all = OwnedComponents(FOwner);
    for (++FIndex; FIndex < all.size(); ++FIndex) {
        QObject *o = all.at(FIndex);
        // Meta-object pointers are compared, which is what excludes derived classes.
        if (std::find(FClasses.begin(), FClasses.end(), o->metaObject()) != FClasses.end()) {
            FCurrent = o;
            return true;
        }
    }
    FCurrent = nullptr;
    return false;
}

TComponentList ComponentsOfClass(const QObject *owner, std::initializer_list<const QMetaObject *> classes)
{
    return TComponentList(owner, std::vector<const QMetaObject *>(classes));
}

QString IntToStrZeroPad(int value, int width)
{
    // 7 with width 3 gives "007".
    QString s = QString::number(value);
    foundation::PadString(s, QLatin1Char('0'), width, 1);
    return s;
}

} // namespace forms
