#pragma once
// The product's e-mail dialog: it sends the files as one zip archive,
// "Files000.zip" (the first free number), made in the private temporary
// folder and deleted once the message has gone or failed (one that a send
// killed on the way left goes at the next start). Folders are not
// sent; each is noted in the account's log. It is the e-mail dialog class
// unless another is registered (EMailSettingsDialog.h).
//
// Main thread only, except PrepareAttachments (the sending worker).
#include "mail/EMailSettingsDialog.h"

namespace mail {

class TBaseEMailSettingsDialog : public TEMailSettingsDialog
{
    Q_OBJECT
public:
    explicit TBaseEMailSettingsDialog(QWidget *owner = nullptr);

    // The entry name of each file: its bare name, numbered " (1)", " (2)"
    // before the extension when an earlier file has the same name in any
    // case (the recipient may unpack on a system that ignores case).
    static QStringList EntryNames(const QStringList &files);
    // Deletes the archives in the private temporary folder that a sending
    // killed on the way left behind (none that a running copy still sends);
    // answers how many went.
    static int RemoveStaleArchives();
    static constexpr const char *kArchivePattern = "Files???.zip";

protected:
    std::unique_ptr<TTemporaryFiles> PrepareAttachments(const std::atomic<bool> &cancel) override;
};

} // namespace mail
