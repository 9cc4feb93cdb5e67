#pragma once
// The main form: the folder view of the program. A menu bar over the layout
// "browse" (the folder tree, the file view with its commands and the
// thumbnail strip), which it switches to when it is made. It restores and
// saves its window place and the layout's settings in the desktop settings,
// opens a file-view form modally for each file-to-view message, and turns its
// menu commands into bus messages.
//
// Setting up never leaves the window empty: a problem on the way (no crash
// handler, no layout of that name) is reported through the application's
// exception handler and the remaining steps still run.
//
// Closing the form saves its place ("Desktop\" + its object name), the
// layout's settings and writes "desktop.xml". It is on the bus from
// construction to destruction.
//
// Main thread only.
#include "forms/BusMessages.h"
#include "foundation/MessageBus.h"

#include <QMainWindow>

class QAction;
class QMenu;
class QMenuBar;

namespace forms {
class TCommonLayoutFrame;
}

namespace app {


class TMainForm : public QMainWindow
{
    Q_OBJECT
public:
    // The layout the form shows.
    static inline const QString kLayout = QStringLiteral("browse");
    // Its place without a stored one: this size, centred, maximized.
    static constexpr int kDefaultWidth = 760;
    static constexpr int kDefaultHeight = 590;

    // name: the object name, which names the settings section of its place.
    explicit TMainForm(QWidget *owner = nullptr, const QString &name = QStringLiteral("MainForm"));
    ~TMainForm() override;

    static foundation::TMessageBusHandlers<TMainForm> MessageBusHandlers();

    // Restores the place (see kDefaultWidth) and the layout's settings.
    void Load();
    // Stores the place and the layout's settings and writes the settings file.
    void Save();
    // The layout frame shown; nullptr when none could be made.
    forms::TCommonLayoutFrame *Layout() const;
    // The default place on the primary screen: centred, left and top
    // rounded toward zero.
    static QRect DefaultRect();

    QMenuBar *MenuBar = nullptr;
    QMenu *miFile = nullptr;
    QAction *miRefresh = nullptr;  // "Refresh", F5
    QAction *SpTBXItem1 = nullptr; // "Clear Cache"
    QAction *miClose = nullptr;    // "&Close", Alt+X
    QMenu *miThumbnails = nullptr;
    QAction *miThumb64 = nullptr;
    QAction *miThumb96 = nullptr;
    QAction *miThumb128 = nullptr;
    QAction *miThumb256 = nullptr;
    QMenu *miImage = nullptr;
    QAction *miFullScreenPreview = nullptr;
    QMenu *miHelp = nullptr;

protected:
    void closeEvent(QCloseEvent *e) override;
    bool event(QEvent *e) override;

private:
    void FormCreate();
    void RequestThumbnailSize(foundation::TMessageBus2 *sender, const forms::TThumbnailSizeNotify &msg);
    void RequestFileNotify(foundation::TMessageBus2 *sender, forms::TFileNotify &msg);
    void miThumbSizeClick(QAction *item);
};

} // namespace app
