#pragma once
// Registry of GUI handlers for the numbered events that conversion tasks raise
// through their controller, and the event data records.
//
// Threading: filled during start-up and used on the GUI thread only; handler
// objects are GUI objects.
#include <QByteArray>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

namespace conversion {

// Message-dialog types of the task messages.
enum class MsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Event 1: a message for the user.
struct GUIMessageData {
    QString Message;
    MsgDlgType MessageType = MsgDlgType::mtWarning;
};

// Event 5: a source PDF needs a password; the handler fills Password.
struct GUIPDFPasswordData {
    QString FileName;
    QString Password;
};

// Event 9: the file belongs to another product.
struct GUIWrongProduct {
    QString FileName;
    QString Product;
};

// Event 12: the page count of a protected PDF. A new record is empty: no
// check function and SkipAll false.
struct GUIPasswordData;
using GUICheckPasswordFunction = std::function<bool(GUIPasswordData *)>;
struct GUIPasswordData {
    QString FileName;
    GUICheckPasswordFunction Check;
    QString Password;
    bool SkipAll = false;
};
using PGUIPasswordData = GUIPasswordData *;

// The task-dialog description that event 10 carries.
struct TaskDialogConfig {
    int Flags = 0;
    int CommonButtons = 0;
    QString Content;
    int DefaultButton = 0;
    QString VerificationText;
};

// Event 10: a task dialog; the handler sets Button.
struct GUITaskDialogData {
    QByteArray ID;
    const TaskDialogConfig *Config = nullptr;
    MsgDlgType MessageType = MsgDlgType::mtWarning;
    int Button = 0;
    int RadioButton = 0;
    bool FlagChecked = false;
};

// What a handler class implements: one operation taking the sender and the
// event's data record, answering an integer.
class IGUIEventHandler {
public:
    virtual ~IGUIEventHandler() = default;
    virtual int Execute(void *Sender, void *Data) = 0;
};

class GUIObjectManager {
public:
    // Makes a fresh handler object; stands for a class reference.
    using ClassType = std::function<std::unique_ptr<IGUIEventHandler>()>;

    // The one manager of the process.
    static GUIObjectManager &instance();

    // Appends a registration; several registrations of one number may exist.
    void RegisterGUI(uint32_t ID, ClassType classType);
    // Registers class Handler: a widget is made with no parent, any other
    // class with its plain constructor.
    template <class Handler>
    void RegisterGUI(uint32_t ID)
    {
        static_assert(std::is_base_of_v<IGUIEventHandler, Handler>, "a handler implements IGUIEventHandler");
        RegisterGUI(ID, [] {
            if constexpr (std::is_base_of_v<QWidget, Handler>)
                return std::unique_ptr<IGUIEventHandler>(new Handler(nullptr));
            else
                return std::unique_ptr<IGUIEventHandler>(new Handler());
        });
    }

    // Dispatches one event to a fresh object of the first class registered
    // for ID and answers its result; 1 when nothing is registered for ID.
    // The handler object lives only for the call.
    int ExecuteEvent(void *Sender, uint32_t ID, void *Data);

    void Check() {}
    void Check(uint32_t) {}

private:
    struct Registration {
        uint32_t ID;
        ClassType classType;
    };
    std::vector<Registration> FList;
};

} // namespace conversion
