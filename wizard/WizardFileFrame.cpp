/*
 * Lets the user choose the output file and keeps the wizard's buttons in step with whether that
 * name is acceptable. Load proposes a name; typing, Return, the browse dialog and Save all lead to
 * Validate, which gets its verdict from CheckFileName and passes it to the error label, FValid and
 * EnableOK. An empty message means accepted throughout. CheckFileName remembers its verdict on the
 * last folder, so Load and Save clear FCheckedFolder before validating to have the disk looked at
 * again.
 */
#include "wizard/WizardFileFrame.h"

#include "forms/ProjectData.h"
#include "foundation/FileUtils.h"
#include "foundation/Geometry.h"
#include "foundation/Languages.h"
#include "options/CustomProperties.h"
#include "widgets/ButtonEdit.h"
#include "widgets/VisualStyle.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QStorageInfo>
#include <QStyle>

namespace wizard {

using foundation::ScaleDPI;


namespace {

std::function<bool(const QString &)> gStorageProbe;
std::function<QString(QWidget *, const QString &, const QString &)> gSaveDialog;

bool cannotTakeFiles(const QString &folder)
{
    if (gStorageProbe)
        return gStorageProbe(folder);
    const QStorageInfo storage(folder);
    // Storage that cannot be identified is not refused here; the write test in CheckFileName still
    // applies when the folder exists.
    if (!storage.isValid())
        return false;
    const QByteArray type = storage.fileSystemType().toLower();
    return storage.isReadOnly() || type == "iso9660" || type == "udf";
}

// The nearest folder of path that exists.
QString existingFolder(QString folder)
{
    while (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
        const QString up = QFileInfo(folder).path();
        // A root is its own parent, so a path whose root is missing, such as an absent drive, ends
        // here with an empty result instead of looping forever.
        if (up == folder)
            return {};
        folder = up;
    }
    return folder;
}

QString withExt(const QString &base, const QString &ext)
{
    return ext.isEmpty() ? base : base + u'.' + ext;
}

} // namespace

TWizardFileFrame::TWizardFileFrame(QWidget *owner) : TCommonWizardFrame(owner)
{
    SetDescription(foundation::Translate("Select the destination folder for your output file."));
    SetPicture(style()->standardIcon(QStyle::SP_DirIcon).pixmap(ScaleDPI(48), ScaleDPI(48)));

    lbFileName = new QLabel(foundation::Translate("File name:"), this);
    lbFileName->setObjectName(QStringLiteral("lbFileName"));
    edFileName = new widgets::TButtonEdit(this);
    edFileName->setObjectName(QStringLiteral("edFileName"));
    lbFileName->setBuddy(edFileName);
    lbError = new QLabel(this);
    lbError->setObjectName(QStringLiteral("lbError"));
    lbError->setWordWrap(true);
    lbError->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette red = lbError->palette();
    red.setColor(QPalette::WindowText, widgets::ActiveVisualStyle().isEmpty() ? QColor(Qt::red) : QColor(0xFF, 0x6B, 0x6B));
    lbError->setPalette(red);

    connect(edFileName, &widgets::TButtonEdit::textChanged, this, [this] { Validate(); });
    connect(edFileName, &widgets::TButtonEdit::returnPressed, this, [this] { Validate(); });
    connect(edFileName, &widgets::TButtonEdit::ButtonClicked, this, &TWizardFileFrame::Browse);
}

void TWizardFileFrame::resizeEvent(QResizeEvent *e)
{
    TCommonWizardFrame::resizeEvent(e);
    const int x = ScaleDPI(32);
    // With no scaling, a page 400 wide gives 400 - 64 = 336, while one 120 wide would give 56 and
    // is held at 100.
    const int w = std::max(ScaleDPI(100), width() - 2 * x);
    const int top = HeaderHeight() + ScaleDPI(24);
    lbFileName->setGeometry(x, top, w, ScaleDPI(20));
    edFileName->setGeometry(x, top + ScaleDPI(22), w, ScaleDPI(26));
    lbError->setGeometry(x, top + ScaleDPI(56), w, ScaleDPI(40));
}

QString TWizardFileFrame::ProposeFileName(const QString &destination, const QString &defaultExt)
{
    if (destination.isEmpty())
        return {};
    // withExt adds its own dot, so ".mp4" and "mp4" must both become "mp4" here.
    const QString ext = defaultExt.startsWith(u'.') ? defaultExt.mid(1) : defaultExt;
    QString base = foundation::StripExtension(destination, true);
    QString name = withExt(base, ext);
    const QString mark = QStringLiteral(" (") + foundation::Translate("converted") + u')';
    // The mark goes onto base and piles up: with base "/out/a", extension "mp4" and the first two
    // names taken, the untranslated tries are "a.mp4", "a (converted).mp4" and "a (converted)
    // (converted).mp4".
    while (QFileInfo::exists(name)) {
        base += mark;
        name = withExt(base, ext);
    }
    return name;
}

QString TWizardFileFrame::CheckFileName(const QString &name)
{
    if (name.trimmed().isEmpty())
        return foundation::Translate("File name can not be empty");
    const QFileInfo info(name);
    if (name.endsWith(u'/') || info.isDir())
        return foundation::Translate("Please, point out the file name");
    const QString folder = info.absolutePath();
    // FCheckedFolder and FFolderMessage change together; an empty message for the same folder
    // means it passed. Checks that depend on the file's own name stay outside this block, since
    // they must run for every name.
    if (folder != FCheckedFolder) {
        FCheckedFolder = folder;
        FFolderMessage.clear();
        // The folder may not exist yet, so the media test uses its nearest existing ancestor. The
        // write test needs the folder itself and is skipped for a missing one.
        if (const QString existing = existingFolder(folder); !existing.isEmpty() && cannotTakeFiles(existing))
            FFolderMessage = foundation::Translate("Can not write files to CD-ROM");
        else if (info.absoluteDir().exists() && foundation::IsFolderNotWritable(folder))
            FFolderMessage = foundation::Translate("Can not create files in this folder");
    }
    if (!FFolderMessage.isEmpty())
        return FFolderMessage;
    if (options::TCustomProperties *props = Properties()) {
        // Empty for a file that does not exist, so a new name is compared as text only; without
        // the isEmpty test below it would equal a source that is missing too. For an existing file
        // it also catches a source reached through a link or another spelling of the path.
        const QString canonical = info.canonicalFilePath();
        for (int i = 0; i < props->List.Count(); ++i) {
            const QString source = props->List.GetPath(i);
            if (source.compare(name, Qt::CaseInsensitive) == 0
                || (!canonical.isEmpty() && QFileInfo(source).canonicalFilePath() == canonical))
                return foundation::Translate("Can not convert file to itself");
        }
    }
    return {};
}

bool TWizardFileFrame::Validate()
{
    const QString message = CheckFileName(edFileName->text());
    lbError->setText(message);
    FValid = message.isEmpty();
    EnableOK(FValid);
    return FValid;
}

void TWizardFileFrame::Load()
{
    TCommonWizardFrame::Load();
    FCheckedFolder.clear(); // the folders may have changed since
    if (options::TCustomProperties *props = Properties())
        edFileName->setText(ProposeFileName(props->Destination(), props->DefaultExt));
    // Called outright so that the page has a verdict even when there is no property set and the
    // text is left alone.
    Validate();
    edFileName->setFocus();
}

void TWizardFileFrame::Save()
{
    TCommonWizardFrame::Save();
    FCheckedFolder.clear();
    // Throwing here leaves the set's destination and the default folder as they were.
    if (!Validate())
        throw EWizardAbort("invalid file name");
    const QString name = edFileName->text();
    if (options::TCustomProperties *props = Properties())
        props->SetDestination(name);
    if (forms::TProjectData *data = forms::ProjectData())
        data->SetDefaultFolder(QFileInfo(name).absolutePath());
}

void TWizardFileFrame::SelectFirstControl()
{
    edFileName->setFocus(Qt::TabFocusReason);
}

void TWizardFileFrame::Browse()
{
    const options::TCustomProperties *props = Properties();
    QString ext = props ? props->DefaultExt : QString();
    if (ext.startsWith(u'.'))
        ext = ext.mid(1);
    // For the extension "mp4" the untranslated filter is "mp4 files (*.mp4);;Any file (*.*)".
    const QString filters = foundation::Translate("%s files").replace(QLatin1String("%s"), ext) + QStringLiteral(" (*.") + ext
                            + QStringLiteral(");;") + foundation::Translate("Any file") + QStringLiteral(" (*.*)");
    const QString start = edFileName->text().isEmpty() ? QDir::homePath() : edFileName->text();
    QString chosen = gSaveDialog ? gSaveDialog(this, start, filters)
                                 : QFileDialog::getSaveFileName(this, QString(), start, filters);
    if (chosen.isEmpty())
        return;
    // Done before the name reaches the edit, so that Validate judges the same text that Save will
    // store.
    if (!ext.isEmpty())
        chosen = foundation::DefaultExtension(chosen, ext);
    edFileName->setText(chosen);
    Validate();
}

void TWizardFileFrame::SetStorageProbe(std::function<bool(const QString &)> probe)
{
    // Applies to all pages, but a folder already held in a page's FCheckedFolder keeps its verdict
    // until Load, Save or a change of folder.
    gStorageProbe = std::move(probe);
}

void TWizardFileFrame::SetSaveDialog(std::function<QString(QWidget *, const QString &, const QString &)> dialog)
{
    gSaveDialog = std::move(dialog);
}

} // namespace wizard
