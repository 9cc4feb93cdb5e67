/*
 * Restores and stores a window's rectangle and maximized state under a settings key built from its
 * object name. Loading picks a rectangle, passes it through PlaceOnScreen and only then moves,
 * resizes and maximizes.
 */
#include "forms/FormPlacement.h"

#include "foundation/XmlIni.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace forms {

namespace {

constexpr int kMinStoredSize = 100; // a stored width or height up to this is ignored
constexpr int kMinVisible = 48;     // how much of a window a screen must show

// Section "desktop" and object name "Main" give "desktop\Main"; a section already ending in a
// backslash gets no second one. Windows sharing an object name share a key.
QString keyOf(const QWidget *form, const QString &section)
{
    QString key = section;
    if (!key.endsWith(QLatin1Char('\\')))
        key += QLatin1Char('\\');
    return key + form->objectName();
}

} // namespace

QRect PlaceOnScreen(const QRect &rect)
{
    for (const QScreen *s : QGuiApplication::screens()) {
        const QRect seen = s->availableGeometry().intersected(rect);
        // A window narrower or lower than 48 need only show its whole width or height: one 30 wide
        // needs 30.
        if (seen.width() >= std::min(kMinVisible, rect.width()) && seen.height() >= std::min(kMinVisible, rect.height()))
            return rect;
    }
    const QScreen *primary = QGuiApplication::primaryScreen();
    if (!primary)
        return rect;
    const QRect avail = primary->availableGeometry();
    QRect placed(QPoint(), rect.size().boundedTo(avail.size()));
    placed.moveCenter(avail.center());
    return placed;
}

void LoadFormPlacement(QWidget *form, const QRect &defaultRect, foundation::IXMLIni &ini, bool defaultMaximize,
                       const QString &section)
{
    QRect place = defaultRect;
    bool maximize = defaultMaximize;
    if (ini.FindKey(keyOf(form, section))) {
        const foundation::TRect def{defaultRect.x(), defaultRect.y(), defaultRect.width(), defaultRect.height()};
        const foundation::TRect stored = ini.ReadRect(QStringLiteral("Rect"), def);
        // The four fields hold left, top, width and height.
        if (stored.Right > kMinStoredSize && stored.Bottom > kMinStoredSize)
            place = QRect(std::max(0, stored.Left), std::max(0, stored.Top), stored.Right, stored.Bottom);
        else
            place = QRect(form->pos(), form->size());
        maximize = ini.ReadBool(QStringLiteral("Maximize"), defaultMaximize);
    }
    // The default rectangle is checked as well, not just a stored one.
    place = PlaceOnScreen(place);
    form->move(place.topLeft());
    form->resize(place.size());
    // Maximizing comes after the move and resize, so that the window has this rectangle to return
    // to.
    if (maximize)
        form->setWindowState((form->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
}

void SaveFormPlacement(QWidget *form, foundation::IXMLIni &ini, const QString &section)
{
    bool opened = false;
    ini.OpenKey(keyOf(form, section), true, -1, opened);
    if (!opened)
        return;
    ini.WriteBool(QStringLiteral("Maximize"), false);
    const Qt::WindowStates state = form->windowState();
    if (state & (Qt::WindowMinimized | Qt::WindowFullScreen))
        return;
    if (state & Qt::WindowMaximized) {
        ini.WriteBool(QStringLiteral("Maximize"), true);
        // The position and size of a maximized window are not its normal ones, so they must not
        // overwrite "Rect".
        return;
    }
    ini.WriteRect(QStringLiteral("Rect"), foundation::TRect{form->x(), form->y(), form->width(), form->height()});
}

} // namespace forms
