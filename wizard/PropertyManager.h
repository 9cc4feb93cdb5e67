#pragma once
// Which property of a control class carries the value a wizard page binds to
// a property set: "widgets::TRadioGroup" its ItemIndex, a line edit its text, a
// check box its checked state, a combo box its current text. Classes not
// listed fall back to the nearest listed base class and then to the class's
// user property (Qt's notion of a control's value).
//
// Main thread only.
#include "foundation/Reflection.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

class QObject;

namespace wizard {

// std::nullopt stands for any kind.
using TPropKindFilter = std::optional<foundation::TPropKind>;

class TPropertyManager
{
public:
    // Made with the entries of the program's controls.
    TPropertyManager();

    // Adds the entry unless exactly that entry is present.
    void RegisterProperty(const QString &className, const QByteArray &propName, TPropKindFilter kind = {});
    // The first entry for the class name (without case) whose kind is the
    // asked kind or any kind; empty when none.
    QByteArray GetDefProp(const QString &className, foundation::TPropKind kind) const;
    // The property that carries control's value: the class's entry, a base
    // class's entry, or its user property; empty when it has none.
    QByteArray DefaultPropertyOf(const QObject *control, foundation::TPropKind kind) const;

private:
    struct Entry
    {
        QString ClassName;
        QByteArray PropName;
        TPropKindFilter Kind;
    };
    std::vector<Entry> FProps;
};

// The process-wide registry, made on first use.
TPropertyManager &PropertyManager();

} // namespace wizard
