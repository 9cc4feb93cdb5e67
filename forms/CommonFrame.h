#pragma once
// The bases of the system's frames: a frame is a part of a window that owns
// its own controls.
//
// TCommonFrame is on the message bus and owns named timers like a form (see
// CommonForm.h): a derived frame subscribes its handlers in its constructor;
// ~TCommonFrame unsubscribes it and then removes its timers. A frame with
// glow buttons gives them the shared look itself
// (ProjectData()->SetButtonAppearance(this)) once it has made them.
//
// TCommonLayoutFrame fills a window under a layout name (see LayoutManager.h)
// and saves and loads its own settings; TCommonViewFrame shows one file.
//
// Main thread only.
#include "foundation/MessageBus.h"

#include <QFrame>
#include <QString>

namespace foundation {
class IXMLIni;
}

namespace forms {

class TCommonFrame : public QFrame
{
    Q_OBJECT
    Q_CLASSINFO("ComponentOwner", "true")
public:
    explicit TCommonFrame(QWidget *owner = nullptr);
    ~TCommonFrame() override;

    static foundation::TMessageBusHandlers<TCommonFrame> MessageBusHandlers() { return {}; }
};

class TCommonLayoutFrame : public TCommonFrame
{
    Q_OBJECT
public:
    using TCommonFrame::TCommonFrame;

    // The layout name the frame was made for.
    const QString &Layout() const { return FLayout; }
    void SetLayout(const QString &value) { FLayout = value; }

    // Its settings in the desktop settings store; nothing in the base.
    virtual void Save(foundation::IXMLIni &ini);
    virtual void Load(foundation::IXMLIni &ini);

private:
    QString FLayout;
};

class TCommonViewFrame : public TCommonLayoutFrame
{
    Q_OBJECT
public:
    using TCommonLayoutFrame::TCommonLayoutFrame;

    const QString &FileName() const { return FFileName; }
    // Stores the name; a derived frame calls this and then opens the file.
    virtual void Open(const QString &fileName);

private:
    QString FFileName;
};

} // namespace forms
