/*
 * Turns the files to be mailed into one zip archive: folders are left out and logged, the other
 * files get entry names that do not clash, and the archive goes into the temporary folder.
 * PrepareAttachments hands back the list that owns the archive, so the archive lasts as long as
 * that list does. RemoveStaleArchives looks in the same folder with the same name pattern for what
 * an earlier run left.
 */
#include "mail/BaseEMailSettingsDialog.h"

#include "foundation/FileUtils.h"
#include "foundation/Languages.h"
#include "foundation/LogFile.h"
#include "mail/EMailProperties.h"
#include "mail/TemporaryFiles.h"
#include "mail/Zipper.h"

#include <QFileInfo>
#include <QSet>

#include <stdexcept>

namespace mail {

TBaseEMailSettingsDialog::TBaseEMailSettingsDialog(QWidget *owner) : TEMailSettingsDialog(owner)
{
    setObjectName(QStringLiteral("BaseEMailSettingsDialog"));
}

QStringList TBaseEMailSettingsDialog::EntryNames(const QStringList &files)
{
    QStringList names;
    QSet<QString> taken; // case-folded
    for (const QString &f : files) {
        const QString bare = foundation::ExtractNamePart(f);
        QString name = bare;
        // A numbered name can be taken as well, hence the loop: a.jpg, A.JPG, a.jpg give a.jpg, A
        // (1).JPG, a (2).jpg. Just the last extension is split off, so x.tar.gz becomes x.tar
        // (1).gz.
        for (int n = 1; taken.contains(name.toCaseFolded()); ++n) {
            const QString ext = QFileInfo(bare).suffix();
            const QString stem = ext.isEmpty() ? bare : bare.left(bare.size() - ext.size() - 1);
            name = QStringLiteral("%1 (%2)").arg(stem).arg(n) + (ext.isEmpty() ? QString() : u'.' + ext);
        }
        taken.insert(name.toCaseFolded());
        names << name;
    }
    return names;
}

int TBaseEMailSettingsDialog::RemoveStaleArchives()
{
    try {
        return TTemporaryFiles::RemoveStale(foundation::GetTempFolder(), QLatin1String(kArchivePattern));
    } catch (const std::exception &) {
        return 0; // no private temporary folder: nothing of ours is there
    }
}

std::unique_ptr<TTemporaryFiles> TBaseEMailSettingsDialog::PrepareAttachments(const std::atomic<bool> &cancel)
{
    QStringList files;
    for (const QString &f : FPhotos) {
        if (f.endsWith(u'/') || QFileInfo(f).isDir()) {
            if (FProperties)
                FProperties->AddLog(foundation::liWarning, f, foundation::Translate("A folder is not sent by e-mail; skipped."));
            continue;
        }
        files << f;
    }
    // When the list holds nothing but folders no archive is made; null tells the sender to go on
    // without attachments.
    if (files.isEmpty())
        return nullptr;

    auto attachments = std::make_unique<TTemporaryFiles>();
    // Deleted with the list, also when zipping fails; locked meanwhile, so
    // that only an archive whose process died counts as stale.
    const QString name = attachments->AddLocked(foundation::GetTempFolder() + QLatin1String(kArchivePattern));
    if (name.isEmpty())
        throw std::runtime_error(foundation::Translate("No archive can be made in %1.")
                                     .arg(foundation::GetTempFolder())
                                     .toStdString());
    TZipper zip(name);
    zip.Cancel = &cancel;
    const QStringList entries = EntryNames(files);
    for (int i = 0; i < files.size(); ++i)
        zip.AddFile(files[i], entries[i]);
    // The archive has to be finished here, as the caller sends it as soon as the list is returned.
    zip.Close();
    return attachments;
}

} // namespace mail
