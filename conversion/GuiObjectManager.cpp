/*
 * Keeps handler registrations in the order they were made and runs each event on a new handler
 * from the first one with its number.
 */
#include "conversion/GuiObjectManager.h"

namespace conversion {

GUIObjectManager &GUIObjectManager::instance()
{
    static GUIObjectManager manager;
    return manager;
}

void GUIObjectManager::RegisterGUI(uint32_t ID, ClassType classType)
{
    FList.push_back({ID, std::move(classType)});
}

int GUIObjectManager::ExecuteEvent(void *Sender, uint32_t ID, void *Data)
{
    for (const Registration &r : FList) {
        if (r.ID != ID)
            continue;
        // A copy: the handler may register further classes while it runs.
        const ClassType make = r.classType;
        std::unique_ptr<IGUIEventHandler> handler = make ? make() : nullptr;
        // An empty factory or null handler answers 1; later registrations are not tried.
        return handler ? handler->Execute(Sender, Data) : 1;
    }
    return 1;
}

} // namespace conversion
