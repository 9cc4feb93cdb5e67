/*
 * Keeps an ordered list of class, property and kind entries and answers look-ups by scanning it
 * from the front, so registration order decides which entry wins. DefaultPropertyOf repeats that
 * scan for each class up the control's meta-object chain and turns to the user property only when
 * the whole chain has no match.
 */
#include "wizard/PropertyManager.h"

#include <QMetaObject>
#include <QMetaProperty>
#include <QObject>

namespace wizard {

TPropertyManager::TPropertyManager()
{
    RegisterProperty(QStringLiteral("widgets::TRadioGroup"), "ItemIndex");
    RegisterProperty(QStringLiteral("QLineEdit"), "text");
    RegisterProperty(QStringLiteral("widgets::TButtonEdit"), "text");
    RegisterProperty(QStringLiteral("QCheckBox"), "checked");
    RegisterProperty(QStringLiteral("QComboBox"), "currentText");
}

void TPropertyManager::RegisterProperty(const QString &className, const QByteArray &propName, TPropKindFilter kind)
{
    for (const Entry &e : FProps) {
        if (e.ClassName == className && e.PropName == propName && e.Kind == kind)
            return;
    }
    FProps.push_back({className, propName, kind});
}

QByteArray TPropertyManager::GetDefProp(const QString &className, foundation::TPropKind kind) const
{
    for (const Entry &e : FProps) {
        // An any-kind entry matches at once, so a later entry of the same class for one particular
        // kind is not reached.
        if (e.ClassName.compare(className, Qt::CaseInsensitive) == 0 && (!e.Kind || *e.Kind == kind))
            return e.PropName;
    }
    return {};
}

QByteArray TPropertyManager::DefaultPropertyOf(const QObject *control, foundation::TPropKind kind) const
{
    if (!control)
        return {};
    // Nearest class first: an unlisted subclass of QLineEdit finds nothing under its own name,
    // then "text" under its base.
    for (const QMetaObject *mo = control->metaObject(); mo; mo = mo->superClass()) {
        const QByteArray name = GetDefProp(QString::fromLatin1(mo->className()), kind);
        if (!name.isEmpty())
            return name;
    }
    const QMetaProperty user = control->metaObject()->userProperty();
    return user.isValid() ? QByteArray(user.name()) : QByteArray();
}

TPropertyManager &PropertyManager()
{
    static TPropertyManager manager;
    return manager;
}

} // namespace wizard
