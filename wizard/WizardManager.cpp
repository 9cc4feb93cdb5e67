/*
 * Maps case-folded page names to factory functions, so that a page can be made from the class name
 * in a definition without its type being known. Both RegisterWizardFrame overloads end in the same
 * process-wide registry.
 */
#include "wizard/WizardManager.h"

#include "wizard/WizardFileFrame.h"

#include <algorithm>

namespace wizard {

void TWizardManager::RegisterClass(TWizardFrameClass frameClass, const QString &name)
{
    FClasses.insert(name.toCaseFolded(), {name, std::move(frameClass)});
}

TWizardFrameClass TWizardManager::GetFrameClass(const QString &name) const
{
    const auto it = FClasses.constFind(name.toCaseFolded());
    // Calling the empty function returned for an unknown name throws std::bad_function_call, so
    // test the result first.
    return it == FClasses.constEnd() ? TWizardFrameClass() : it->Class;
}

bool TWizardManager::IsRegistered(const QString &name) const
{
    return FClasses.contains(name.toCaseFolded());
}

QStringList TWizardManager::Names() const
{
    QStringList out;
    for (const Entry &e : FClasses)
        out.append(e.Name);
    std::sort(out.begin(), out.end());
    return out;
}

TWizardManager &WizardManager()
{
    static TWizardManager manager = [] {
        TWizardManager m;
        // Registers through m, because RegisterWizardFrame would call WizardManager again while
        // its static is still being initialised.
        m.RegisterClass(WizardFrameClassOf<TWizardFileFrame>(), QStringLiteral("SelectFile"));
        return m;
    }();
    return manager;
}

void RegisterWizardFrame(TWizardFrameClass frameClass, const QString &name)
{
    WizardManager().RegisterClass(std::move(frameClass), name);
}

void RegisterWizardFrame(const QString &name, TWizardFrameClass frameClass)
{
    WizardManager().RegisterClass(std::move(frameClass), name);
}

} // namespace wizard
