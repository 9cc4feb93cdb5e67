/*
 * Builds the main window's menus, fills the window with a layout frame and connects both to the
 * message bus. Most menu commands do no work themselves: they send a message, and whoever
 * subscribed acts on it, including this form, which sets its thumbnail check marks that way. The
 * constructor makes all the actions before FormCreate subscribes, switches the layout and loads
 * settings, in that order. Closing saves the settings again, and the destructor leaves the bus
 * before anything is taken down. A file-to-view message opens a modal form and carries the last
 * viewed file back to the sender.
 */
#include "app/MainForm.h"

#include "app/CrashHandler.h"
#include "forms/CommonForm.h"
#include "forms/CommonFrame.h"
#include "forms/FormPlacement.h"
#include "forms/LayoutManager.h"
#include "forms/ProjectData.h"
#include "forms/ViewForm.h"
#include "foundation/Abort.h"
#include "foundation/Geometry.h"
#include "foundation/Languages.h"
#include "foundation/XmlIni.h"
#include "widgets/ViewColors.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>

namespace app {

using foundation::GlobalMessageBus;
using foundation::Translate;

namespace {

// Load and Save must pass the same prefix, or a stored place would not be found again.
const QString kDesktop = QStringLiteral("Desktop");

// A step of the set-up that fails is reported like any error raised while a
// window is made; the steps after it still run.
template <class Step>
void runStep(const char *where, Step step)
{
    // Catches everything, so an error in one step neither leaves the constructor nor stops the
    // window from closing. The where text goes to the handler with the exception.
    try {
        step();
    } catch (...) {
        foundation::HandleApplicationException(std::current_exception(), where);
    }
}

} // namespace

TMainForm::TMainForm(QWidget *owner, const QString &name) : QMainWindow(owner)
{
    // Set before FormCreate, because the stored place is looked up by object name.
    setObjectName(name);

    MenuBar = new QMenuBar(this);
    MenuBar->setObjectName(QStringLiteral("MenuBar"));
    setMenuBar(MenuBar);
    // Makes an action owned by the form and puts it in the menu. Connecting it is left to the
    // caller.
    auto item = [this](QMenu *menu, const char *caption, const char *name) {
        auto *a = new QAction(Translate(caption), this);
        a->setObjectName(QString::fromLatin1(name));
        menu->addAction(a);
        return a;
    };

    miFile = MenuBar->addMenu(Translate("&File"));
    miFile->setObjectName(QStringLiteral("miFile"));
    miRefresh = item(miFile, "Refresh", "miRefresh");
    miRefresh->setShortcut(QKeySequence(Qt::Key_F5));
    connect(miRefresh, &QAction::triggered, this, [] {
        forms::TShellTreeRefresh::Send();
        // The shown folder may have changed behind the viewer's back: marked
        // modified, it is read again and shown anew.
        forms::TFileModifiedNotify::Send(QString());
        forms::TShellFolderRefresh::Send();
    });
    miFile->addSeparator();
    SpTBXItem1 = item(miFile, "Clear Cache", "SpTBXItem1");
    connect(SpTBXItem1, &QAction::triggered, this, [] { forms::TClearThumbnailCache::Send(); });
    miFile->addSeparator();
    miClose = item(miFile, "&Close", "miClose");
    miClose->setShortcut(QKeySequence(Qt::ALT | Qt::Key_X));
    connect(miClose, &QAction::triggered, this, &QWidget::close);

    miThumbnails = MenuBar->addMenu(Translate("&Thumbnails"));
    miThumbnails->setObjectName(QStringLiteral("miThumbnails"));
    // The member is filled through the reference, while the click handler captures the pointer's
    // value and so does not depend on this function's parameter later.
    auto thumb = [&](int size, QAction *&a) {
        a = new QAction(QStringLiteral("%1 x %1").arg(size), this);
        a->setObjectName(QStringLiteral("miThumb%1").arg(size));
        miThumbnails->addAction(a);
        // The size in data() is what miThumbSizeClick sends and what RequestThumbnailSize
        // compares.
        a->setData(size);
        a->setCheckable(true);
        connect(a, &QAction::triggered, this, [this, a] { miThumbSizeClick(a); });
    };
    thumb(64, miThumb64);
    thumb(96, miThumb96);
    thumb(128, miThumb128);
    thumb(256, miThumb256);

    miImage = MenuBar->addMenu(Translate("&Image"));
    miImage->setObjectName(QStringLiteral("miImage"));
    miFullScreenPreview = item(miImage, "Full screen preview", "miFullScreenPreview");
    connect(miFullScreenPreview, &QAction::triggered, this, [] { forms::TFullScreenNotify::Send(); });

    miHelp = MenuBar->addMenu(Translate("Help"));
    miHelp->setObjectName(QStringLiteral("miHelp"));

    // Every command works from the keyboard wherever the focus is in the window.
    for (QAction *a : {miRefresh, SpTBXItem1, miClose, miThumb64, miThumb96, miThumb128, miThumb256,
                       miFullScreenPreview})
        addAction(a);

    // Comes last because FormCreate uses the menu bar and the Help menu, and because a bus message
    // may need the thumbnail actions as soon as the form is subscribed.
    FormCreate();
}

TMainForm::~TMainForm()
{
    // From here on no message can reach a form that is partly destroyed.
    GlobalMessageBus().Unsubscribe(this);
    // The layout frame goes first, while the window it fills still exists.
    delete Layout();
}

// Lists the handler that only reads its message. RequestFileNotify writes an answer into its
// message and is added separately in FormCreate.
foundation::TMessageBusHandlers<TMainForm> TMainForm::MessageBusHandlers()
{
    return {{&TMainForm::RequestThumbnailSize}};
}

void TMainForm::FormCreate()
{
    runStep("main form", [] { CheckCrashReporter(); });
    setWindowTitle(QApplication::applicationDisplayName());
    QFont menuFont = MenuBar->font();
    menuFont.setPixelSize(foundation::ScaleDPI(13));
    MenuBar->setFont(menuFont);
    // Comes before the layout is made, since frames such as TPCLAdvertiseFrame read the accent
    // colour in their constructors.
    widgets::FillViewColorScheme();
    GlobalMessageBus().AddHandler(this, &TMainForm::RequestFileNotify);
    // Subscribed before the layout exists, so a thumbnail size announced while the frame is made
    // or loaded can already set the check mark.
    GlobalMessageBus().Subscribe(this);
    runStep("main form", [this] { forms::LayoutManager().SwitchLayout(kLayout, this); });
    // The Help menu has no items, so its title is hidden.
    miHelp->menuAction()->setVisible(false);
    // Follows SwitchLayout because Load also hands the settings to the layout frame.
    runStep("main form", [this] { Load(); });
}

// Asks the layout manager each time and keeps no pointer, so a switched layout leaves nothing
// stale here. Callers must expect nullptr.
forms::TCommonLayoutFrame *TMainForm::Layout() const
{
    return forms::TLayoutManager::CurrentFrame(const_cast<TMainForm *>(this));
}

// On a 1920 x 1080 screen this gives left (1920 - 760) / 2 = 580 and top (1080 - 590) / 2 = 245.
// Without a screen the form's own size stands in, which gives 0, 0.
QRect TMainForm::DefaultRect()
{
    QSize screen(kDefaultWidth, kDefaultHeight);
    if (const QScreen *s = QGuiApplication::primaryScreen())
        screen = s->geometry().size();
    // Integer division rounds toward zero, also on a screen smaller than the form.
    return {(screen.width() - kDefaultWidth) / 2, (screen.height() - kDefaultHeight) / 2, kDefaultWidth,
            kDefaultHeight};
}

// Does nothing without project data or desktop settings; the window then keeps the place it has.
void TMainForm::Load()
{
    forms::TProjectData *data = forms::ProjectData();
    if (!data || !data->DesktopIni())
        return;
    foundation::IXMLIni &ini = *data->DesktopIni();
    forms::LoadFormPlacement(this, DefaultRect(), ini, true, kDesktop);
    if (forms::TCommonLayoutFrame *frame = Layout())
        frame->Load(ini);
}

void TMainForm::Save()
{
    forms::TProjectData *data = forms::ProjectData();
    if (!data || !data->DesktopIni())
        return;
    foundation::IXMLIni &ini = *data->DesktopIni();
    forms::SaveFormPlacement(this, ini, kDesktop);
    if (forms::TCommonLayoutFrame *frame = Layout())
        frame->Save(ini);
    // Written out last, so the file receives both the window's place and the frame's settings.
    ini.Flush();
}

void TMainForm::closeEvent(QCloseEvent *e)
{
    // Saved before the base class handles the close. A failed save is reported and the window
    // still closes.
    runStep("main form", [this] { Save(); });
    QMainWindow::closeEvent(e);
}

bool TMainForm::event(QEvent *e)
{
    // An application event that brings the form to the front: it is shown if hidden, raised and
    // activated. Returning true keeps it from the base class.
    if (e->type() == forms::kShowFormEvent) {
        setVisible(true);
        raise();
        activateWindow();
        e->accept();
        return true;
    }
    return QMainWindow::event(e);
}

// Checks the one item whose size matches: 96 checks miThumb96 and clears the others, and a size
// not in the menu clears all four. setChecked does not emit triggered, so no new message is sent.
void TMainForm::RequestThumbnailSize(foundation::TMessageBus2 *, const forms::TThumbnailSizeNotify &msg)
{
    for (QAction *a : miThumbnails->actions())
        if (!a->isSeparator())
            a->setChecked(a->data().toInt() == msg.Size);
}

void TMainForm::miThumbSizeClick(QAction *item)
{
    // The form hears its own message and checks the item then.
    forms::TThumbnailSizeNotify::Send(item->data().toInt());
}

void TMainForm::RequestFileNotify(foundation::TMessageBus2 *, forms::TFileNotify &msg)
{
    forms::TProjectData *data = forms::ProjectData();
    if (!data || !data->FileView())
        return;
    // A guarded pointer, because the form may delete itself while exec runs.
    QPointer<forms::TViewForm> view = data->FileView()(nullptr);
    bool shown = false;
    auto dispose = [&] {
        // A shown form frees itself once control is back in the event loop.
        if (view && !shown)
            delete view.data();
    };
    try {
        view->CheckedFiles().SetText(msg.CheckedFiles);
        view->ViewFile(msg.ViewFile);
        // ViewFile can fail at once, for example when TPCLViewForm gets no temporary file; such a
        // form is never shown and is deleted here. A conversion still running does not count as
        // aborted, so exec shows its progress.
        if (!view->Aborted()) {
            shown = true;
            view->exec();
        }
    } catch (...) {
        dispose();
        throw;
    }
    // A form that is already gone counts as aborted. Both values are read before dispose, which
    // may delete the form.
    const bool aborted = !view || view->Aborted();
    const QString current = view ? view->CurrentFile() : QString();
    dispose();
    // The reason has been shown; the sender skips what follows a viewing.
    if (aborted)
        throw foundation::EAbort();
    msg.ViewFile = current;
}

} // namespace app
