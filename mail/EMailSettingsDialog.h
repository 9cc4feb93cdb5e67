#pragma once
// The e-mail dialog: a compose page (recipient, subject, message text and
// the files as small thumbnails) and an account page (provider, name,
// address, password and, for other providers, server, port and TLS). OK on
// the account page stores the account and moves to the compose page; OK on
// the compose page sends the files and closes the dialog, or closes it
// without sending when there is no recipient.
//
// Sending runs in a worker thread while the progress window's spinner turns
// and the dialog is disabled; the call itself waits (in the event loop) until
// the message has gone or failed, so errors come back as with a plain call.
// The progress window's Cancel stops the zipping or the SMTP conversation.
//
// Main thread only, except PrepareAttachments (see there).
#include "forms/CommonDialog.h"
#include "mail/TemporaryFiles.h"

#include <QStringList>
#include <QToolButton>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

class QCheckBox;
class QLineEdit;

namespace forms {
class TThumbnailFrame;
}
class QPlainTextEdit;
class QTabWidget;

namespace mail {

class TEMailProperties;

// A provider button: a group-exclusive tool button with an icon; the chosen
// one is painted with a grey gradient inside its frame.
class TProviderButton : public QToolButton
{
    Q_OBJECT
public:
    explicit TProviderButton(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

class TEMailSettingsDialog : public forms::TCommonDialog
{
    Q_OBJECT
public:
    enum TPage { kComposePage = 0, kAccountPage = 1 };

    explicit TEMailSettingsDialog(QWidget *owner = nullptr);
    ~TEMailSettingsDialog() override;

    // Fills the dialog from the account (not owned) and the files (copied;
    // nullptr: no file list, the thumbnail panel is hidden), shows page
    // pageIndex and runs modally. True when it ended with OK after sending.
    bool Open(TEMailProperties *properties, const QStringList *photos, int pageIndex);

    // The account page's OK: stores the account, then shows the compose page.
    virtual void ShowComposePage();
    // Reads the account from the fields and writes it to the desktop
    // settings under "Services\EMail".
    void SaveAccount();
    // Zips and sends the files to the recipient. Throws EMailError (or
    // another std::exception) after the archive is deleted and the progress
    // window is closed; returns false when the user cancelled.
    bool SendEMail();

    // Ignored while sending: the progress window's Cancel stops a sending.
    void reject() override;

    // The files that go out: the list without its folders.
    QStringList SendableFiles() const;
    bool IsSending() const { return FSending; }

    QTabWidget *pg = nullptr;
    QWidget *tsEMail = nullptr;
    QWidget *tsSettings = nullptr;
    QLineEdit *edTo = nullptr;
    QLineEdit *edSubject = nullptr;
    QPlainTextEdit *mmoBody = nullptr;
    QWidget *pnThumbs = nullptr;
    forms::TThumbnailFrame *Thumbs = nullptr;
    std::array<TProviderButton *, 5> btnProviders{};
    QLineEdit *edName = nullptr;
    QLineEdit *edEMail = nullptr;
    QLineEdit *edPassword = nullptr;
    QCheckBox *chkShowPassword = nullptr;
    QWidget *pnEMailAdd = nullptr;
    QLineEdit *edSMTP = nullptr;
    QLineEdit *edPort = nullptr;
    QCheckBox *chkSSL = nullptr;

protected:
    // The subject: the number of files and " files".
    virtual void InitSubject();
    // The files to attach, made in the sending worker thread: touch no
    // widget here, only the file list and the account's log. The base
    // attaches nothing.
    virtual std::unique_ptr<TTemporaryFiles> PrepareAttachments(const std::atomic<bool> &cancel);
    // How a note and an error reach the user (message boxes).
    virtual void ShowMessage(const QString &text);
    virtual void ShowError(const QString &text);

    void closeEvent(QCloseEvent *event) override;

    TEMailProperties *FProperties = nullptr;
    QStringList FPhotos;
    bool FHasPhotos = false;

private:
    void buildComposePage();
    void buildSettingsPage();
    void btnOKClick();
    void chooseProvider(int index);
    void providerClicked(int index);
    void emailEdited(const QString &text);
    void pageChanged(int index);
    int chosenProvider() const;

    bool FSending = false;
    // The "@domain" the address field last completed, while the field still
    // ends with it.
    QString FCompletion;
    // The provider chosen last (a button is down already when its click comes).
    int FChosen = -1;
};

// Makes a dialog of the registered class (owner: nullptr for a top-level
// window).
using TEMailDialogClass = std::function<TEMailSettingsDialog *(QWidget *owner)>;
// The class ShowEMailDialog makes: the product's dialog, which zips the files
// (TBaseEMailSettingsDialog), unless another was registered.
const TEMailDialogClass &EMailDialogClass();
void RegisterEMailDialogClass(TEMailDialogClass dialogClass);

// Runs a dialog of the registered class on the account and files at page
// pageIndex and frees it; true when it ended with OK after sending.
bool ShowEMailDialog(TEMailProperties *properties, const QStringList *files, int pageIndex);
// The browser's e-mail command: loads the account from "Services\EMail" and
// opens on the compose page, or on the account page when none is stored.
bool SendFilesByEMail(const QStringList &files);

} // namespace mail
