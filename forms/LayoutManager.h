#pragma once
// The layout manager: layout names mapped to layout frame classes, and the
// swap of the frame that fills a window. A window holds at most one layout
// frame, recorded in its link appendix under "layout"; the window owns it.
//
// Main thread only.
#include <QHash>
#include <QString>

#include <functional>

class QWidget;

namespace forms {

class TCommonLayoutFrame;

// Makes a layout frame with the given owner (its parent).
using TLayoutFrameClass = std::function<TCommonLayoutFrame *(QWidget *owner)>;

class TLayoutManager
{
public:
    // Names compare without regard to case; a name registered again takes
    // the new class.
    void RegisterLayout(const QString &name, TLayoutFrameClass frameClass);
    bool IsRegistered(const QString &name) const;

    // Makes parent show the layout: nothing happens when its frame already has
    // that name (any case); otherwise the old frame is freed and a frame of
    // the registered class fills parent (a QMainWindow's central widget, any
    // other widget through its layout). Answers the frame now shown. A name
    // that is not registered raises std::invalid_argument and changes nothing;
    // a frame class that raises leaves parent without a frame.
    TCommonLayoutFrame *SwitchLayout(const QString &layout, QWidget *parent);
    // The layout frame parent shows; nullptr when none.
    static TCommonLayoutFrame *CurrentFrame(QWidget *parent);

private:
    QHash<QString, TLayoutFrameClass> FLayouts; // by case-folded name
};

// The process-wide layout manager.
TLayoutManager &LayoutManager();

} // namespace forms
