#pragma once
// The wizard page registry: page names, as the wizard definitions write them
// in a page's "class", mapped to the frame classes that make the pages. A
// later registration of a name replaces the earlier one; names compare
// without regard to case. The process-wide registry is made with the file
// page "SelectFile" registered.
//
// Main thread only.
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace wizard {

class TCommonWizardFrame;

// Makes a page with the given owner (the wizard).
using TWizardFrameClass = std::function<TCommonWizardFrame *(QWidget *owner)>;

template <class T>
TWizardFrameClass WizardFrameClassOf()
{
    return [](QWidget *owner) -> TCommonWizardFrame * { return new T(owner); };
}

class TWizardManager
{
public:
    void RegisterClass(TWizardFrameClass frameClass, const QString &name);
    // Empty when the name is not registered.
    TWizardFrameClass GetFrameClass(const QString &name) const;
    bool IsRegistered(const QString &name) const;
    // The registered names as registered, sorted.
    QStringList Names() const;

private:
    struct Entry
    {
        QString Name;
        TWizardFrameClass Class;
    };
    QHash<QString, Entry> FClasses; // by case-folded name
};

// The process-wide registry.
TWizardManager &WizardManager();

// Registers a page class under a name; the two may come in either order.
void RegisterWizardFrame(TWizardFrameClass frameClass, const QString &name);
void RegisterWizardFrame(const QString &name, TWizardFrameClass frameClass);

} // namespace wizard
