#pragma once
// The wizard page "SelectFile": the destination file of the job. It proposes
// the set's destination with the set's default extension, made unique with
// " (converted)" before the extension while such a file exists, and refuses
// (in red, with Next and START disabled) an empty name, a folder instead of a
// file, a place on read-only or optical media, an existing folder where no
// file can be created, and any of the set's own source files (by name
// without regard to case, or by canonical path).
//
// Main thread only.
#include "wizard/CommonWizardFrame.h"

#include <functional>

class QLabel;

namespace widgets {
class TButtonEdit;
}

namespace wizard {


class TWizardFileFrame : public TCommonWizardFrame
{
    Q_OBJECT
public:
    explicit TWizardFileFrame(QWidget *owner = nullptr);

    void Load() override;
    // Raises EWizardAbort "invalid file name" for a refused name; otherwise
    // the name becomes the set's destination.
    void Save() override;
    bool CanNext() override { return FValid; }
    void SelectFirstControl() override;

    // The name Load proposes; empty for an empty destination.
    static QString ProposeFileName(const QString &destination, const QString &defaultExt);
    // Why the page refuses a name; empty when it takes it.
    QString CheckFileName(const QString &name);
    // Checks the edit's name, shows the outcome and enables Next and START.
    bool Validate();

    widgets::TButtonEdit *edFileName;
    QLabel *lbFileName;
    QLabel *lbError;

    // Whether the media under an existing folder cannot take files (a
    // read-only mount, an optical disc). A seam for tests; empty restores
    // the mount table look-up.
    static void SetStorageProbe(std::function<bool(const QString &folder)> probe);
    // The save dialog of the "..." button (parent, folder or file to start
    // from, filters): the chosen path, empty when cancelled. A seam for
    // tests; empty restores the file dialog.
    static void SetSaveDialog(std::function<QString(QWidget *, const QString &, const QString &)> dialog);

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    void Browse();

    bool FValid = false;
    // The folder probes of the last folder checked, so typing does not
    // write a probe file per key.
    QString FCheckedFolder;
    QString FFolderMessage;
};

} // namespace wizard
