/*
 * Shows a print file in a modal form, converting it to a temporary PDF first when it needs one.
 * ViewFile either opens the preview at once or starts a worker thread and shows the busy page; the
 * worker queues its result back to the window's thread, where ConversionDone stores the PDF's name
 * in the file list and opens the preview. At most one conversion exists at a time, and FConversion
 * is set exactly while it does. Failure and cancelling both end in Abort, which marks the form and
 * closes it. The finished PDFs are remembered for the whole process until RemoveConvertedFiles
 * deletes them.
 */
#include "app/PCLViewForm.h"

#include "conversion/PDFConvertImageGhost.h"
#include "files/FileList.h"
#include "forms/PDFViewFrame.h"
#include "forms/ProjectData.h"
#include "foundation/FileUtils.h"
#include "foundation/Geometry.h"
#include "foundation/Languages.h"
#include "options/PDFConvertProperties.h"
#include "widgets/InfiniteProgress.h"
#include "widgets/NicePreview.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QTimer>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <exception>
#include <mutex>
#include <thread>

namespace app {

// Information messages are off at this default level, so the notice and first-page lines appear
// only when a logging rule enables them.
Q_LOGGING_CATEGORY(lcFileView, "tolvreth.fileview", QtWarningMsg)

using foundation::ScaleDPI;
using foundation::Translate;

namespace {

std::mutex gConvertedLock;
// Shared by all view forms; holds only the results of successful conversions.
QStringList gConverted; // guarded by gConvertedLock

void rememberConverted(const QString &file)
{
    std::lock_guard guard(gConvertedLock);
    gConverted.append(file);
}

bool isPdfName(const QString &fileName)
{
    // Only the last suffix counts and case does not: "a.pcl.PDF" is a PDF, "a.pdf.pcl" is not.
    return QFileInfo(fileName).suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0;
}

// "Can not view file", the file, and on a line of its own why: the reason
// is what the user can act on.
QString CannotViewText(const QString &file, const QString &reason)
{
    QString text = Translate("Can not view file") + QLatin1Char('\n') + file;
    if (!reason.trimmed().isEmpty())
        text += QLatin1Char('\n') + reason.trimmed();
    return text;
}

} // namespace

// One conversion in a thread of its own. The task is made here and used only
// by that thread; Cancel() may come from the window at any time.
class TPCLViewForm::TConversion
{
public:
    TConversion(options::TPDFConvertProperties *settings, QString source, QString dest)
        : Task(settings), Source(std::move(source)), Dest(std::move(dest))
    {
    }
    ~TConversion()
    {
        // Cancel comes first, or join would wait for the whole conversion. The join is needed
        // because the thread uses Task, Source and Dest, and because destroying a joinable
        // std::thread ends the program.
        Task.Cancel();
        if (Thread.joinable())
            Thread.join();
    }

    conversion::TPDFConvertImageGhost Task;
    const QString Source;
    const QString Dest;
    std::thread Thread;
};

TPCLViewForm::TPCLViewForm(QWidget *owner) : forms::TViewForm(owner)
{
    setObjectName(QStringLiteral("PCLViewForm"));
    // Each conversion task receives a plain pointer to these settings, so they must outlive it.
    FProperties = std::make_unique<options::TPDFConvertProperties>();
    FProperties->SetConvertType(options::TPDFConvertProperties::pdtPDF);
    // The reserved temporary name is ours to replace.
    FProperties->FCheckFileMode = options::TPDFConvertProperties::cfmOverwrite;

    PDFViewFrame = new forms::TPDFViewFrame(this);
    PDFViewFrame->setObjectName(QStringLiteral("PDFViewFrame"));
    // Paint events of a scrolling view arrive at its viewport, so eventFilter watches that and not
    // the view itself.
    PDFViewFrame->View->viewport()->installEventFilter(this);

    BusyPanel = new QWidget(this);
    BusyPanel->setObjectName(QStringLiteral("BusyPanel"));
    BusyPanel->setAutoFillBackground(true);
    BusyProgress = new widgets::TxInfiniteProgress(BusyPanel);
    BusyProgress->setObjectName(QStringLiteral("BusyProgress"));
    BusyProgress->setFixedSize(ScaleDPI(96), ScaleDPI(96));
    BusyProgress->SetColor(palette().color(QPalette::Window));
    BusyProgress->Colors().SetColor(widgets::TProgressColors::ActiveStart, 0xFFFABA25u); // the accent
    BusyProgress->Colors().SetColor(widgets::TProgressColors::ActiveFinish, 0xFFD3D3D3u); // light grey
    lbBusy = new QLabel(BusyPanel);
    lbBusy->setObjectName(QStringLiteral("lbBusy"));
    lbBusy->setAlignment(Qt::AlignCenter);
    lbBusy->setWordWrap(true);
    QFont big = lbBusy->font();
    big.setPointSizeF(big.pointSizeF() * 1.3);
    lbBusy->setFont(big);
    lbBusyHint = new QLabel(Translate("Press Esc to stop."), BusyPanel);
    lbBusyHint->setObjectName(QStringLiteral("lbBusyHint"));
    lbBusyHint->setAlignment(Qt::AlignCenter);
    btnCancel = new QPushButton(Translate("&Cancel"), BusyPanel);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // Keeps Cancel from becoming the dialog's default button when it gets the focus.
    btnCancel->setAutoDefault(false);
    btnCancel->setMinimumWidth(ScaleDPI(90));
    connect(btnCancel, &QPushButton::clicked, this, &TPCLViewForm::CancelConversion);
    auto *busy = new QVBoxLayout(BusyPanel);
    busy->setSpacing(ScaleDPI(12));
    busy->addStretch(1);
    busy->addWidget(BusyProgress, 0, Qt::AlignHCenter);
    busy->addWidget(lbBusy);
    busy->addWidget(lbBusyHint);
    busy->addWidget(btnCancel, 0, Qt::AlignHCenter);
    busy->addStretch(1);

    // Esc means "stop" only while converting; afterwards it is the preview's
    // Close.
    auto *stop = new QAction(Translate("Stop"), BusyPanel);
    stop->setShortcut(QKeySequence(Qt::Key_Escape));
    stop->setShortcutContext(Qt::WindowShortcut);
    connect(stop, &QAction::triggered, this, &TPCLViewForm::CancelConversion);
    // The shortcut belongs to the panel, so Qt ignores it while the panel is hidden. That leaves
    // Esc to the preview.
    BusyPanel->addAction(stop);

    FPages = new QStackedLayout(this);
    FPages->setContentsMargins(0, 0, 0, 0);
    FPages->addWidget(PDFViewFrame);
    FPages->addWidget(BusyPanel);
    FPages->setCurrentWidget(PDFViewFrame);
}

TPCLViewForm::~TPCLViewForm()
{
    // Must run here, while the settings used by the worker and the progress widget used by
    // StopConversion still exist.
    StopConversion();
}

// Skips files that have been deleted but leaves their names in the list.
QStringList TPCLViewForm::ConvertedFiles()
{
    std::lock_guard guard(gConvertedLock);
    QStringList existing;
    for (const QString &f : std::as_const(gConverted))
        if (QFileInfo::exists(f))
            existing.append(f);
    return existing;
}

// Deletes what it can and forgets every name, including those of files that could not be removed.
void TPCLViewForm::RemoveConvertedFiles()
{
    std::lock_guard guard(gConvertedLock);
    for (const QString &f : std::as_const(gConverted))
        QFile::remove(f);
    gConverted.clear();
}

void TPCLViewForm::ViewFile(const QString &FileName)
{
    // Ends a conversion still running for the previous file, so its thread is gone before a new
    // one starts.
    StopConversion();
    FOriginalFile = FileName;
    FPageDrawn = false;
    FNoticeShown.clear();
    forms::TProjectData *data = forms::ProjectData();
    files::TFileList *list = data ? data->Files() : nullptr;
    const int entry = list ? list->IndexOF(FileName) : -1;
    // Converts only a listed file that is not a PDF and has no converted copy noted.
    // ConversionDone notes the copy, so viewing the same entry again goes straight to the preview.
    if (entry >= 0 && !isPdfName(FileName) && forms::GetPDFCustomInfo(*list, entry).isEmpty()) {
        StartConversion(FileName);
        return;
    }
    ShowPreview();
}

void TPCLViewForm::StartConversion(const QString &source)
{
    QString dest, reason;
    try {
        // Both an exception and an empty name lead to Abort; only the exception supplies a reason
        // for the message.
        dest = foundation::GetTempFileNameExt(QStringLiteral("pdf"));
    } catch (const std::exception &e) {
        reason = QString::fromLocal8Bit(e.what());
        qCWarning(lcFileView) << "No temporary file for the conversion of" << source << ":" << e.what();
    }
    if (dest.isEmpty()) {
        Abort(CannotViewText(source, reason));
        return;
    }
    lbBusy->setText(Translate("Converting %1 ...").arg(QFileInfo(source).fileName()));
    FPages->setCurrentWidget(BusyPanel);
    BusyProgress->SetActive(true);
    btnCancel->setFocus();

    // Stored before the thread starts, so the job is complete when the worker first uses it. The
    // raw pointer stays valid because the job's destructor joins the thread.
    FConversion = std::make_unique<TConversion>(FProperties.get(), source, dest);
    TConversion *job = FConversion.get();
    // The window outlives the thread (its destructor joins it), so the
    // result can be queued to it; a window already being destroyed drops it.
    job->Thread = std::thread([this, job] {
        // Starts as something other than crOK, so a conversion that throws is treated as failed.
        // No exception may leave the thread function, as that would end the program.
        int result = conversion::crRetry;
        QString error;
        try {
            result = job->Task.Convert(job->Source, job->Dest, nullptr);
            error = job->Task.LastError();
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        } catch (...) {
            error = QStringLiteral("unknown error");
        }
        // Widgets may be touched only in the window's thread, so the result travels there as a
        // queued call with its own copies.
        QMetaObject::invokeMethod(
            this, [this, result, error] { ConversionDone(result, error); }, Qt::QueuedConnection);
    });
}

void TPCLViewForm::StopConversion()
{
    if (!FConversion)
        return;
    // Copied first because Dest goes away with the job. The file is removed only after the thread
    // has ended, when nothing can write it any more.
    const QString dest = FConversion->Dest;
    FConversion.reset(); // kills the interpreter and waits for the thread
    QFile::remove(dest);
    BusyProgress->SetActive(false);
}

// Serves both the button and Esc. Without a running conversion it does nothing, so it cannot close
// a form that is showing its preview.
void TPCLViewForm::CancelConversion()
{
    if (!FConversion)
        return;
    qCInfo(lcFileView) << "conversion stopped:" << FConversion->Source;
    StopConversion();
    // The user chose it: no message.
    Abort(QString());
}

void TPCLViewForm::ConversionDone(int result, const QString &error)
{
    if (!FConversion)
        return; // stopped meanwhile
    // Copies, because the reset below destroys the job that holds them. With FConversion empty, a
    // later StopConversion leaves the finished PDF alone.
    const QString source = FConversion->Source;
    const QString dest = FConversion->Dest;
    FConversion.reset();
    BusyProgress->SetActive(false);
    const QFileInfo out(dest);
    // Success needs the result code and a file with content; an empty or missing file fails even
    // with crOK.
    if (result != conversion::crOK || !out.isFile() || out.size() == 0) {
        QFile::remove(dest);
        qCWarning(lcFileView).noquote() << "Can not view" << source << ":" << error;
        Abort(CannotViewText(source, error));
        return;
    }
    rememberConverted(dest);
    // The list may have been refilled meanwhile: find the entry again.
    forms::TProjectData *data = forms::ProjectData();
    files::TFileList *list = data ? data->Files() : nullptr;
    const int entry = list ? list->IndexOF(source) : -1;
    // If the entry has left the list, the PDF is still remembered for removal, but no entry points
    // to it.
    if (entry >= 0)
        forms::SetPDFCustomInfo(*list, entry, dest);
    ShowPreview();
}

void TPCLViewForm::ShowPreview()
{
    FPages->setCurrentWidget(PDFViewFrame);
    // Opens the original name, not that of the temporary PDF, so the user's file remains the
    // current one.
    PDFViewFrame->Open(FOriginalFile);
    PDFViewFrame->setFocus();
}

// Ends the viewing, with a message box unless the text is empty. TMainForm reads the aborted mark
// after exec, or before it when ViewFile failed at once.
void TPCLViewForm::Abort(const QString &message)
{
    FPages->setCurrentWidget(PDFViewFrame);
    if (!message.isEmpty()) {
        // ViewFile may fail before the form is shown, and then the box gets no parent.
        QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), message, QMessageBox::Ok,
                        isVisible() ? this : nullptr);
        box.exec();
    }
    SetAborted();
    done(QDialog::Rejected);
}

// Only observes painting: the event goes on to the base class in every case.
bool TPCLViewForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint && watched == PDFViewFrame->View->viewport()) {
        // What the view tells the user, once each time it changes, for whoever reads the log.
        const QString notice = PDFViewFrame->Notice();
        // Painting is frequent, so the text is compared with the last one. ViewFile clears that,
        // so the same notice is logged again for a new file.
        if (notice != FNoticeShown) {
            FNoticeShown = notice;
            if (!notice.isEmpty())
                qCInfo(lcFileView).noquote() << "notice shown:" << notice;
        }
    }
    if (!FPageDrawn && event->type() == QEvent::Paint && watched == PDFViewFrame->View->viewport()) {
        widgets::TNicePreview *view = PDFViewFrame->View;
        const int first = view->FirstVisiblePage();
        const int last = view->LastVisiblePage();
        // A first page of -1 is raised to 0; if the last is -1 too, the loop does not run. The
        // first visible page that has its stream ends the search.
        for (int page = std::max(0, first); page <= last && page < view->PageCount(); ++page) {
            if (view->HasPageStream(page)) {
                // This paint draws it; told once the paint is over, since
                // playing a page's drawing can take long. The size lets a
                // benchmark draw the same page alike.
                FPageDrawn = true;
                const widgets::TPageStream *item = view->GetPageItem(page);
                // Prefers the picture's size, then the item's. Without an item the size is invalid
                // and is logged as -1 x -1.
                const QSize size = !item ? QSize() : item->Picture.isEmpty() ? item->Size() : item->Picture.size();
                // Runs when control returns to the event loop. Because the form is the context
                // object, the call is dropped if the form is destroyed first.
                QTimer::singleShot(0, this, [this, size] {
                    qCInfo(lcFileView).noquote() << "first page drawn:" << FOriginalFile
                                                 << QStringLiteral("(%1 x %2 pixels)").arg(size.width()).arg(size.height());
                    emit FirstPageDrawn();
                });
                break;
            }
        }
    }
    return forms::TViewForm::eventFilter(watched, event);
}

} // namespace app
