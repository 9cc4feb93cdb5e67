/*
 * Lets the user write a mail and edit the account it is sent from, then sends it on a worker
 * thread while the dialog stays responsive. Open fills the fields from the account; going to the
 * compose page writes them back to it and to the desktop settings, so SendEMail can work from the
 * stored account alone. OK leads from the account page to the compose page and from there to the
 * sending. While FSending is set, neither OK nor closing has an effect. The free functions at the
 * end pick the dialog class and load the account.
 */
#include "mail/EMailSettingsDialog.h"

#include "forms/ProjectData.h"
#include "forms/ThumbnailFrame.h"
#include "foundation/FileUtils.h"
#include "foundation/Geometry.h"
#include "foundation/Languages.h"
#include "foundation/XmlIni.h"
#include "mail/BaseEMailSettingsDialog.h"
#include "mail/EMailProperties.h"
#include "mail/MailMessage.h"
#include "mail/SendProgressDialog.h"
#include "mail/SmtpClient.h"
#include "mail/Zipper.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QTabWidget>
#include <QVBoxLayout>

#include <thread>

namespace mail {

using foundation::ScaleDPI;
using foundation::Translate;

namespace {

constexpr int kThumbSize = 64;
// In unscaled units, so it has to go through ScaleDPI where it is used.
constexpr int kThumbPanelWidth = 119;

// A plain badge with the provider's initial, so that no provider's mark is
// copied.
QIcon providerIcon(int index)
{
    // Colours and initials stand in the order of the provider enumeration, and index is not
    // checked: a new provider needs an entry in both.
    static const QColor colours[] = {QColor(0xC2, 0x4E, 0x3F), QColor(0x2F, 0x6F, 0xB5), QColor(0x6B, 0x3F, 0xA8),
                                     QColor(0x3A, 0x8A, 0x4F), QColor(0x6B, 0x6F, 0x75)};
    static const char initials[] = {'G', 'O', 'Y', 'A', '@'};
    const int size = ScaleDPI(32);
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colours[index]);
    p.drawRoundedRect(QRectF(1, 1, size - 2, size - 2), size / 5.0, size / 5.0);
    QFont f = p.font();
    f.setBold(true);
    // 9/16 of the badge: an 18 pixel letter on a 32 pixel one.
    f.setPixelSize(size * 9 / 16);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(pm.rect(), Qt::AlignCenter, QString(QLatin1Char(initials[index])));
    return QIcon(pm);
}

QLabel *label(const char *text, QWidget *buddy, QWidget *parent)
{
    auto *l = new QLabel(Translate(text), parent);
    l->setBuddy(buddy);
    return l;
}

QLineEdit *lineEdit(const char *objectName, QWidget *parent)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(objectName));
    return e;
}

// Labels and fields of the account page; both grids space alike, so their
// columns line up.
QGridLayout *fieldGrid(QWidget *owner = nullptr)
{
    // With an owner the grid becomes that widget's layout; without one the caller has to add it to
    // another layout, which then owns it.
    auto *grid = new QGridLayout(owner);
    // A widget's own layout gets margins from the style, which a nested one does not; they would
    // shift this grid's columns against the other's.
    if (owner)
        grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(ScaleDPI(6));
    grid->setHorizontalSpacing(ScaleDPI(8));
    return grid;
}

TEMailDialogClass &registeredClass()
{
    // Created on first use, so a class can be registered even while other static objects are still
    // being set up. The reference is writable: RegisterEMailDialogClass assigns through it.
    static TEMailDialogClass cls = [](QWidget *owner) -> TEMailSettingsDialog * {
        return new TBaseEMailSettingsDialog(owner);
    };
    return cls;
}

} // namespace

// --- provider button

TProviderButton::TProviderButton(QWidget *parent) : QToolButton(parent)
{
    setCheckable(true);
    setAutoExclusive(false); // the button group makes them exclusive
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIconSize(QSize(ScaleDPI(32), ScaleDPI(32)));
    setFocusPolicy(Qt::StrongFocus);
}

void TProviderButton::paintEvent(QPaintEvent *event)
{
    if (!isChecked()) {
        QToolButton::paintEvent(event);
        return;
    }
    QStylePainter p(this);
    QStyleOptionToolButton opt;
    initStyleOption(&opt);
    // Its normal frame, then the gradient in place of the face.
    opt.state &= ~(QStyle::State_Sunken | QStyle::State_On);
    // Without the pressed look taken off, the style would draw a sunken frame under the gradient.
    opt.state |= QStyle::State_Raised;
    p.drawPrimitive(QStyle::PE_PanelButtonTool, opt);
    // Starts and ends 2 pixels inside the button, like the filled rectangle below, so that the
    // frame just drawn stays visible around it.
    QLinearGradient g(0, 2, 0, height() - 2);
    g.setColorAt(0, QColor(0xA9, 0xA9, 0xA9));
    g.setColorAt(1, QColor(0x80, 0x80, 0x80));
    p.fillRect(rect().adjusted(2, 2, -2, -2), g);
    // The grey face does not follow the palette, so the text must not either: a light text colour
    // of a dark theme would be hard to read on it.
    opt.palette.setColor(QPalette::ButtonText, Qt::black);
    opt.palette.setColor(QPalette::WindowText, Qt::black);
    p.drawControl(QStyle::CE_ToolButtonLabel, opt);
    // Only the panel and the label were drawn by the style here, so the focus mark has to be added
    // by hand.
    if (hasFocus()) {
        QStyleOptionFocusRect fr;
        fr.initFrom(this);
        fr.rect = rect().adjusted(3, 3, -3, -3);
        p.drawPrimitive(QStyle::PE_FrameFocusRect, fr);
    }
}

// --- dialog

TEMailSettingsDialog::TEMailSettingsDialog(QWidget *owner) : forms::TCommonDialog(owner)
{
    setObjectName(QStringLiteral("EMailSettingsDialog"));
    setWindowTitle(Translate("Send E-Mail"));
    setFixedSize(ScaleDPI(588), ScaleDPI(401));

    pg = new QTabWidget(ClientArea());
    pg->setObjectName(QStringLiteral("pg"));
    auto *layout = new QVBoxLayout(ClientArea());
    layout->setContentsMargins(ScaleDPI(8), ScaleDPI(8), ScaleDPI(8), 0);
    layout->addWidget(pg);
    // The order of these two calls gives the tabs their positions, which must agree with
    // kComposePage and kAccountPage.
    buildComposePage();
    buildSettingsPage();
    // Connected only after both pages exist: adding the first tab already changes the current
    // page, and pageChanged uses fields of both.
    connect(pg, &QTabWidget::currentChanged, this, &TEMailSettingsDialog::pageChanged);

    // The OK button decides in its own handler.
    disconnect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnOK, &QPushButton::clicked, this, &TEMailSettingsDialog::btnOKClick);
}

TEMailSettingsDialog::~TEMailSettingsDialog() = default;

void TEMailSettingsDialog::buildComposePage()
{
    // Made without a parent; addTab at the end of this method gives it to the tab widget, which
    // then owns it.
    tsEMail = new QWidget;
    tsEMail->setObjectName(QStringLiteral("tsEMail"));
    auto *page = new QVBoxLayout(tsEMail);
    page->setContentsMargins(ScaleDPI(6), ScaleDPI(6), ScaleDPI(6), ScaleDPI(6));

    auto *header = new QGridLayout;
    edTo = lineEdit("edTo", tsEMail);
    edSubject = lineEdit("edSubject", tsEMail);
    header->addWidget(label("To:", edTo, tsEMail), 0, 0);
    header->addWidget(edTo, 0, 1);
    header->addWidget(label("Subject:", edSubject, tsEMail), 1, 0);
    header->addWidget(edSubject, 1, 1);
    page->addLayout(header);

    auto *row = new QHBoxLayout;
    mmoBody = new QPlainTextEdit(tsEMail);
    mmoBody->setObjectName(QStringLiteral("mmoBody"));
    mmoBody->setFrameShape(QFrame::NoFrame);
    mmoBody->setTabChangesFocus(true);
    QFont f = mmoBody->font();
    f.setPixelSize(ScaleDPI(14));
    mmoBody->setFont(f);
    // A real placeholder: it is never part of the text that is sent.
    mmoBody->setPlaceholderText(Translate("Enter message text here"));
    row->addWidget(mmoBody, 1);

    // A panel of its own around the thumbnails, so that Open can narrow it or hide it as a whole.
    pnThumbs = new QWidget(tsEMail);
    pnThumbs->setObjectName(QStringLiteral("pnThumbs"));
    pnThumbs->setFixedWidth(ScaleDPI(kThumbPanelWidth));
    auto *thumbs = new QVBoxLayout(pnThumbs);
    thumbs->setContentsMargins(0, 0, 0, 0);
    Thumbs = new forms::TThumbnailFrame(pnThumbs);
    thumbs->addWidget(Thumbs);
    row->addWidget(pnThumbs);
    page->addLayout(row, 1);

    pg->addTab(tsEMail, Translate("Compose E-Mail"));
}

void TEMailSettingsDialog::buildSettingsPage()
{
    tsSettings = new QWidget;
    tsSettings->setObjectName(QStringLiteral("tsSettings"));
    auto *page = new QHBoxLayout(tsSettings);
    page->setContentsMargins(ScaleDPI(8), ScaleDPI(8), ScaleDPI(8), ScaleDPI(8));
    page->setSpacing(ScaleDPI(12));

    auto *providers = new QVBoxLayout;
    providers->setSpacing(ScaleDPI(4));
    auto *group = new QButtonGroup(this);
    group->setExclusive(true);
    // Again in the order of the enumeration, with one name per provider.
    static const char *const objectNames[] = {"btnGMail", "btnOutlook", "btnYahoo", "btnAOL", "btnOther"};
    for (int i = 0; i < TEMailProperties::kProviderCount; ++i) {
        auto *b = new TProviderButton(tsSettings);
        b->setObjectName(QLatin1String(objectNames[i]));
        b->setText(Translate(TEMailProperties::ProviderInfo(TEMailProperties::TEMailProvider(i)).Caption));
        b->setIcon(providerIcon(i));
        b->setFixedSize(ScaleDPI(197), ScaleDPI(44));
        // The id, the place in btnProviders and the enumeration value are the same number, which
        // is why chosenProvider can return a plain index.
        group->addButton(b, i);
        providers->addWidget(b);
        btnProviders[size_t(i)] = b;
        // The signal is clicked and not toggled, so that setChecked in chooseProvider does not
        // come back here.
        connect(b, &QToolButton::clicked, this, [this, i] { providerClicked(i); });
    }
    providers->addStretch(1);
    page->addLayout(providers);

    auto *right = new QVBoxLayout;
    auto *account = fieldGrid();
    edName = lineEdit("edName", tsSettings);
    edEMail = lineEdit("edEMail", tsSettings);
    edPassword = lineEdit("edPassword", tsSettings);
    edPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42;")); // "*"
    chkShowPassword = new QCheckBox(Translate("Show password"), tsSettings);
    chkShowPassword->setObjectName(QStringLiteral("chkShowPassword"));
    account->addWidget(label("Full name:", edName, tsSettings), 0, 0);
    account->addWidget(edName, 0, 1);
    account->addWidget(label("E-Mail:", edEMail, tsSettings), 1, 0);
    account->addWidget(edEMail, 1, 1);
    account->addWidget(label("Password:", edPassword, tsSettings), 2, 0);
    account->addWidget(edPassword, 2, 1);
    account->addWidget(chkShowPassword, 3, 1);
    right->addLayout(account);
    right->addStretch(1);

    pnEMailAdd = new QWidget(tsSettings);
    pnEMailAdd->setObjectName(QStringLiteral("pnEMailAdd"));
    auto *server = fieldGrid(pnEMailAdd);
    edSMTP = lineEdit("edSMTP", pnEMailAdd);
    edPort = lineEdit("edPort", pnEMailAdd);
    edPort->setAlignment(Qt::AlignRight);
    edPort->setFixedWidth(ScaleDPI(70));
    chkSSL = new QCheckBox(Translate("Use SSL"), pnEMailAdd);
    chkSSL->setObjectName(QStringLiteral("chkSSL"));
    server->addWidget(label("SMTP server:", edSMTP, pnEMailAdd), 0, 0);
    server->addWidget(edSMTP, 0, 1, 1, 2);
    server->addWidget(label("Port:", edPort, pnEMailAdd), 1, 0);
    server->addWidget(edPort, 1, 1);
    server->addWidget(chkSSL, 1, 2);
    server->setColumnStretch(2, 1);
    right->addWidget(pnEMailAdd);
    page->addLayout(right, 1);

    // The labels of both grids share one column width.
    const int labelWidth = std::max(account->itemAtPosition(0, 0)->widget()->sizeHint().width(),
                                    server->itemAtPosition(0, 0)->widget()->sizeHint().width());
    // Cell (0, 0) of both grids must hold a label, since its width is read above. If one wants 60
    // pixels and the other 75, both columns get at least 75.
    account->setColumnMinimumWidth(0, labelWidth);
    server->setColumnMinimumWidth(0, labelWidth);

    // Runs on a change of the box only, so Open sets the first echo mode itself.
    connect(chkShowPassword, &QCheckBox::toggled, this, [this](bool show) {
        edPassword->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
    });
    // textEdited reports the user's typing but not setText, so emailEdited can rewrite the field
    // without calling itself, and filling it in Open completes nothing.
    connect(edEMail, &QLineEdit::textEdited, this, &TEMailSettingsDialog::emailEdited);

    pg->addTab(tsSettings, Translate("Settings"));
}

bool TEMailSettingsDialog::Open(TEMailProperties *properties, const QStringList *photos, int pageIndex)
{
    // Only the pointer is kept: the account must not be null and must outlive the dialog's run.
    // The file list is copied.
    FProperties = properties;
    FHasPhotos = photos != nullptr;
    FPhotos = photos ? *photos : QStringList();
    if (FHasPhotos) {
        const QStringList files = SendableFiles();
        // With fewer than three files the panel is 103 units wide instead of 119.
        pnThumbs->setFixedWidth(ScaleDPI(files.size() < 3 ? kThumbPanelWidth - 16 : kThumbPanelWidth));
        Thumbs->Open(files, kThumbSize);
    } else {
        pnThumbs->hide();
    }
    InitSubject();

    // Not providerClicked, which would treat a stored "Other" as a fresh choice and put the
    // default server into the fields.
    chooseProvider(int(FProperties->Provider()));
    edPassword->setEchoMode(chkShowPassword->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
    // The fields have to be filled before the page can change: pageChanged saves what they hold,
    // and blank ones would wipe the account.
    edName->setText(FProperties->FFromName);
    edEMail->setText(FProperties->FromAddress());
    edPassword->setText(FProperties->FPassword);
    edSMTP->setText(FProperties->FSMTP);
    edPort->setText(QString::number(FProperties->FPort));
    chkSSL->setChecked(FProperties->FUseSSL);

    // Until there is an account the compose page stays closed; ShowComposePage opens it once OK is
    // pressed with an address filled in.
    if (pageIndex == kAccountPage) {
        tsEMail->setEnabled(false);
        pg->setTabEnabled(kComposePage, false);
    }
    pg->setCurrentIndex(pageIndex);
    (pageIndex == kAccountPage ? static_cast<QWidget *>(edName) : edTo)->setFocus();
    return exec() == QDialog::Accepted;
}

QStringList TEMailSettingsDialog::SendableFiles() const
{
    QStringList files;
    for (const QString &f : FPhotos)
        if (!f.endsWith(u'/') && !QFileInfo(f).isDir())
            files << f;
    return files;
}

void TEMailSettingsDialog::InitSubject()
{
    // Folders do not count: two files and a folder give "2 files".
    edSubject->setText(Translate("%1 files").arg(SendableFiles().size()));
}

int TEMailSettingsDialog::chosenProvider() const
{
    for (int i = 0; i < int(btnProviders.size()); ++i)
        if (btnProviders[size_t(i)]->isChecked())
            return i;
    return TEMailProperties::empOther;
}

void TEMailSettingsDialog::chooseProvider(int index)
{
    for (int i = 0; i < int(btnProviders.size()); ++i)
        btnProviders[size_t(i)]->setChecked(i == index);
    // Kept apart from the buttons because a clicked button is already checked when its handler
    // runs; only this still tells the previous choice.
    FChosen = index;
    pnEMailAdd->setVisible(index == TEMailProperties::empOther);
}

void TEMailSettingsDialog::providerClicked(int index)
{
    // Has to be worked out before chooseProvider overwrites FChosen. A second click on "Other"
    // gives false, which keeps a server the user has typed.
    const bool toOther = index == TEMailProperties::empOther && FChosen != index;
    chooseProvider(index);
    if (!toOther)
        return;
    // The server fields held the previous provider's: "Other" starts from its own.
    const TEMailProviderInfo &other = TEMailProperties::ProviderInfo(TEMailProperties::empOther);
    edSMTP->setText(QString::fromLatin1(other.Host));
    edPort->setText(QString::number(other.Port));
    chkSSL->setChecked(other.UseSSL);
}

void TEMailSettingsDialog::emailEdited(const QString &text)
{
    if (text.size() == 1) {
        FCompletion = u'@' + TEMailProperties::DefaultDomen(TEMailProperties::TEMailProvider(chosenProvider()));
        edEMail->setText(text + FCompletion);
        edEMail->setCursorPosition(1);
        return;
    }
    if (FCompletion.isEmpty())
        return;
    if (!text.endsWith(FCompletion)) {
        FCompletion.clear(); // edited into: the text is the user's now
        return;
    }
    // An "@" of the user's own before the completion: an address has one
    // "@", so the completed one goes.
    const QString typed = text.chopped(FCompletion.size());
    if (!typed.contains(u'@'))
        return;
    // Read before setText, which moves the caret to the end. For "jo@@gmail.com" the text becomes
    // "jo@" and the caret stays at 3, ready for the user's own domain.
    const int caret = edEMail->cursorPosition();
    FCompletion.clear();
    edEMail->setText(typed);
    edEMail->setCursorPosition(std::min(caret, int(typed.size())));
}

void TEMailSettingsDialog::pageChanged(int index)
{
    if (index == kComposePage) {
        try {
            // The account is stored on the way to the compose page, so that a mail goes out with
            // what was just entered. An error is shown, but the page change stands.
            SaveAccount();
        } catch (const std::exception &e) {
            ShowError(QString::fromStdString(e.what()));
        }
        edTo->setFocus();
    } else {
        edName->setFocus();
    }
}

void TEMailSettingsDialog::SaveAccount()
{
    if (!FProperties)
        return;
    // The provider goes first, as it resets the server fields and decides how SetFromAddress forms
    // the login. The typed server values may follow only after it.
    FProperties->SetProvider(TEMailProperties::TEMailProvider(chosenProvider()));
    FProperties->FFromName = edName->text();
    FProperties->SetFromAddress(edEMail->text());
    FProperties->FPassword = edPassword->text();
    if (FProperties->Provider() == TEMailProperties::empOther) {
        FProperties->FSMTP = edSMTP->text();
        bool ok = false;
        const int port = edPort->text().trimmed().toInt(&ok);
        // Text that is no number falls back to port 25.
        FProperties->FPort = ok ? port : 25;
        FProperties->FUseSSL = chkSSL->isChecked();
    }
    forms::TProjectData *data = forms::ProjectData();
    // Without desktop settings the account is changed in memory only, which is enough for this
    // sending.
    if (!data || !data->DesktopIni())
        return;
    foundation::IXMLIni &ini = *data->DesktopIni();
    // The settings object is shared and has a current key. It is moved to the account here and
    // must be back in its old place for the next user, whether saving works or fails.
    const std::intptr_t mark = ini.GetBookmark();
    const auto restore = [&] {
        // Also runs while a save error is being passed on, so an error of its own must not get out
        // and replace that one.
        try {
            ini.SetBookmark(mark);
        } catch (const std::exception &) {
        }
    };
    try {
        if (ini.OpenKey(QStringLiteral("Services\\EMail"), true)) {
            FProperties->SaveToIni(ini);
            ini.Flush();
        }
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

void TEMailSettingsDialog::ShowComposePage()
{
    tsEMail->setEnabled(true);
    pg->setTabEnabled(kComposePage, true);
    // Setting the page that is already current gives no signal, so pageChanged is called directly;
    // otherwise the account would go unsaved.
    if (pg->currentIndex() == kComposePage)
        pageChanged(kComposePage);
    else
        pg->setCurrentIndex(kComposePage);
}

void TEMailSettingsDialog::btnOKClick()
{
    if (FSending)
        return;
    // On the account page OK does not close the dialog: it asks for an address, then moves on to
    // the compose page.
    if (pg->currentIndex() == kAccountPage) {
        if (edEMail->text().isEmpty()) {
            ShowMessage(Translate("Please, fill account info"));
            return;
        }
        ShowComposePage();
        return;
    }
    // OK without a recipient closes the dialog as if it had been cancelled; nothing is sent.
    if (edTo->text().trimmed().isEmpty()) {
        reject();
        return;
    }
    try {
        // A cancelled sending gives false and an error throws; in both cases the dialog stays open
        // with its text, so the user can try again.
        if (SendEMail())
            accept();
    } catch (const std::exception &e) {
        ShowError(QString::fromStdString(e.what()));
    }
}

// The plain dialog sends no attachments, which null stands for. SendEMail calls this on the worker
// thread, so an override must keep off the widgets and should watch cancel, which the main thread
// sets.
std::unique_ptr<TTemporaryFiles> TEMailSettingsDialog::PrepareAttachments(const std::atomic<bool> &cancel)
{
    Q_UNUSED(cancel);
    return nullptr;
}

bool TEMailSettingsDialog::SendEMail()
{
    if (FSending || !FProperties)
        return false;
    // Everything the worker needs is copied out of the widgets here, since widgets may be used on
    // the main thread only.
    TMailMessage message;
    message.FromName = FProperties->FFromName;
    message.FromAddress = FProperties->FromAddress();
    message.To = edTo->text();
    message.Subject = edSubject->text();
    message.Body = mmoBody->toPlainText();
    message.Validate(); // a bad address fails before anything is zipped

    TSmtpClient client;
    client.Server = FProperties->FSMTP;
    client.Port = FProperties->FPort;
    // A relay that takes mail without a login gets none: no password, no AUTH.
    client.UserName = FProperties->FPassword.isEmpty() ? QString() : FProperties->FUserName;
    client.Password = FProperties->FPassword;
    client.TlsMode = FProperties->FUseSSL ? TSmtpClient::ctAutomatic : TSmtpClient::ctNone;

    // Atomic because this thread sets it while the worker reads it. error and cancelled can be
    // plain: the worker writes them, and they are read only after join.
    std::atomic<bool> cancel{false};
    std::exception_ptr error;
    bool cancelled = false;
    FSending = true;
    TSendProgressDialog *progress = ShowSendProgress();
    QEventLoop loop;
    // The loop is the receiver, so the connection ends with it and the lambda cannot outlive the
    // flag it refers to.
    connect(progress, &TSendProgressDialog::Cancel, &loop, [&cancel] { cancel = true; });
    client.Cancel = &cancel;
    // The worker owns the archive from its making to its deletion, so it is
    // gone before the worker reports back, whatever happened.
    std::thread worker([&] {
        try {
            std::unique_ptr<TTemporaryFiles> attachments = PrepareAttachments(cancel);
            if (attachments)
                message.Attachments = attachments->Files();
            client.Send(message);
        } catch (const TSmtpClient::ECancelled &) {
            // Cancelling can strike during zipping or during sending, and each has its own
            // exception; neither counts as an error.
            cancelled = true;
        } catch (const TZipper::ECancelled &) {
            cancelled = true;
        } catch (...) {
            // An exception that left the thread function would end the program, so it is carried
            // over and thrown again on the main thread.
            error = std::current_exception();
        }
        // Queued, so that quit runs in the loop's own thread. If the worker is done before exec
        // has started, the call waits in the queue; a direct quit at that point would be lost and
        // the loop would never end.
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    // Keeps the windows painting and the Cancel button working while the worker runs.
    loop.exec();
    // The worker refers to local variables of this method, so it must have ended before any way
    // out of here, including the throw below.
    worker.join();
    HideSendProgress();
    FSending = false;
    if (error)
        std::rethrow_exception(error);
    return !cancelled;
}

void TEMailSettingsDialog::ShowMessage(const QString &text)
{
    QMessageBox::information(this, windowTitle(), text);
}

void TEMailSettingsDialog::ShowError(const QString &text)
{
    QMessageBox::critical(this, windowTitle(), text);
}

void TEMailSettingsDialog::reject()
{
    // The Escape key arrives here too, not just the Cancel button.
    if (FSending) // the progress window's Cancel stops a sending
        return;
    forms::TCommonDialog::reject();
}

void TEMailSettingsDialog::closeEvent(QCloseEvent *event)
{
    if (FSending) {
        // An ignored event leaves the window open, which is needed here because SendEMail is still
        // running on this object.
        event->ignore();
        return;
    }
    forms::TCommonDialog::closeEvent(event);
}

// --- entry points

const TEMailDialogClass &EMailDialogClass()
{
    return registeredClass();
}

void RegisterEMailDialogClass(TEMailDialogClass dialogClass)
{
    // Takes effect for dialogs made from now on; one that is already open keeps its class.
    registeredClass() = std::move(dialogClass);
}

bool ShowEMailDialog(TEMailProperties *properties, const QStringList *files, int pageIndex)
{
    // Made without an owner widget, so this pointer alone deletes the dialog when Open returns.
    std::unique_ptr<TEMailSettingsDialog> dialog(EMailDialogClass()(nullptr));
    return dialog->Open(properties, files, pageIndex);
}

bool SendFilesByEMail(const QStringList &files)
{
    TEMailProperties properties;
    // With no stored account the user starts on the account page; one found in the settings leads
    // straight to composing.
    int page = TEMailSettingsDialog::kAccountPage;
    if (forms::TProjectData *data = forms::ProjectData(); data && data->DesktopIni()) {
        foundation::IXMLIni &ini = *data->DesktopIni();
        // As in SaveAccount, the shared settings object is put back on its old key after reading.
        const std::intptr_t mark = ini.GetBookmark();
        if (ini.OpenKey(QStringLiteral("Services\\EMail"), false)) {
            properties.LoadFromIni(ini);
            page = TEMailSettingsDialog::kComposePage;
        }
        try {
            ini.SetBookmark(mark);
        } catch (const std::exception &) {
        }
    }
    // The account lives in this function, which is enough because the dialog is modal: the call
    // returns only after it has closed.
    return ShowEMailDialog(&properties, &files, page);
}

} // namespace mail
