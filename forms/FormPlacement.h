#pragma once
// A window's place in the desktop settings: the key section + "\" + the
// window's object name holds "Rect" (left, top, width, height in the four
// fields of the settings' rectangle text, "[l,t,w,h]") and "Maximize".
// Left and top are the position of the window's frame, width and height the
// size of its client area. A window is never restored where no screen shows
// it: such a place moves onto the primary screen.
//
// Main thread only. The caller flushes the settings store.
#include <QRect>
#include <QString>

class QWidget;

namespace foundation {
class IXMLIni;
}

namespace forms {

// Restores the window's place. Without a stored key the window takes
// defaultRect (left, top, width, height) and is maximized when
// defaultMaximize. With one: a stored left or top below 0 becomes 0; a stored
// size wider and higher than 100 pixels is applied (otherwise the window keeps
// its size and place); "Maximize" (default defaultMaximize) maximizes it.
void LoadFormPlacement(QWidget *form, const QRect &defaultRect, foundation::IXMLIni &ini, bool defaultMaximize,
                       const QString &section);

// Stores the window's place: "Maximize" False, then for a normal window its
// "Rect"; a maximized window writes "Maximize" True and keeps the stored
// "Rect" (its last normal place); a minimized or full-screen one writes
// nothing more.
void SaveFormPlacement(QWidget *form, foundation::IXMLIni &ini, const QString &section);

// The rectangle moved onto the primary screen (its size bounded by the
// screen's) when no screen shows enough of it to grab; otherwise unchanged.
QRect PlaceOnScreen(const QRect &rect);

} // namespace forms
