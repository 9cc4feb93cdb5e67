#pragma once
// The base of the frame the browse layout shows on its promotional tab. A
// product derives from it, fills it, and gives the HTML line the browse
// layout shows in its bottom bar (BottomCaption; none in the base). The
// base scales its font to the screen; a product gives its glow buttons the
// shared look once it has made them.
//
// Main thread only. Needs the project data module for the button look.
#include "forms/CommonFrame.h"

namespace forms {

class TAdvertiseFrame : public TCommonFrame {
    Q_OBJECT
public:
    explicit TAdvertiseFrame(QWidget *owner = nullptr);

    // The rich text of the browse layout's bottom label; empty in the base.
    virtual QString BottomCaption() const;
};

} // namespace forms
