/*
 * Builds and prepares a report, draws it into a temporary PDF, and then has the PDF library set
 * the document information and save the result under the requested name. Process does the first
 * half and hands the prepared module to WritePrepared, which also serves callers that have a
 * prepared module of their own. A cancelled drawing gives false, while failures to draw, read back
 * or save are raised as errors.
 */
#include "reports/PDFOutput.h"

#include "foundation/FileUtils.h"
#include "foundation/Languages.h"
#include "pdf/PdfLibrary.h"
#include "reports/FRXData.h"

#include <QFile>

namespace reports {

namespace {

// A name of the private temporary folder, removed with the object.
struct TScratchFile
{
    QString Path = foundation::MakeTempFileName(foundation::GetTempFolder(), QStringLiteral(".pdf"));
    ~TScratchFile()
    {
        if (!Path.isEmpty())
            QFile::remove(Path);
    }
};

} // namespace

bool TPDFOutput::Process(const QString &FileName, TReportProperties &Report, const TReportStyle *Style,
                         stores::TMemData &Qr, stores::TMemData *Original)
{
    Q_UNUSED(Original);
    // DoProgress answers whether to go on, while the event wants to know whether to stop, hence
    // the negation.
    const TReportProgressEvent relay = [this](void *, int Percent, bool &Cancel) { Cancel = !DoProgress(Percent); };
    TFRXData module;
    module.OnProgress = relay;
    module.CreateReport(Report, Style, Qr);
    if (!module.Prepare())
        return false;
    return WritePrepared(module, FileName, relay);
}

bool TPDFOutput::WritePrepared(TFRXData &Module, const QString &FileName, const TReportProgressEvent &OnProgress)
{
    bool cancelled = false;
    // The module reports the drawing; its own handler is back afterwards.
    struct TRelay
    {
        TFRXData &Module;
        TReportProgressEvent Saved;
        ~TRelay() { Module.OnProgress = Saved; }
    } relay{Module, Module.OnProgress};
    // The handler refers to locals of this method, so it must not outlive the call; the relay
    // object puts the saved one back on every way out, errors included. Once cancelled is set,
    // later progress calls cannot clear it.
    Module.OnProgress = [&](void *Sender, int Percent, bool &Cancel) {
        if (OnProgress)
            OnProgress(Sender, Percent, Cancel);
        cancelled = cancelled || Cancel;
    };

    // Declared ahead of the file and the PDF library object, so it is destroyed after them and the
    // temporary file is removed last.
    TScratchFile drawn;
    if (drawn.Path.isEmpty())
        RaiseWriteError(FileName, QStringLiteral("no temporary file"));
    {
        QFile file(drawn.Path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            RaiseWriteError(FileName, file.errorString());
        const bool painted = Module.ExportPDF(&file, foundation::Translate("Report"), CompanyName());
        // Tested before the result of the drawing, so that a cancelled export ends with false and
        // not with an error.
        if (cancelled)
            return false;
        // Closing flushes the buffered bytes. The error state is read afterwards to catch a failed
        // flush, and the library then opens a complete file.
        file.close();
        if (!painted || file.error() != QFileDevice::NoError)
            RaiseWriteError(FileName, file.error() != QFileDevice::NoError ? file.errorString()
                                                                           : QStringLiteral("the PDF cannot be drawn"));
    }

    // QPdfWriter sets only the title and the creator.
    pdf::TPdfLibrary pdf;
    const int handle = pdf.DAOpenFile(drawn.Path, QString());
    if (handle <= 0)
        RaiseWriteError(FileName, QStringLiteral("the drawn PDF cannot be read back"));
    const QString title = foundation::Translate("Report");
    // The chain stops at the first entry that fails, and the save below is then skipped.
    const bool info = pdf.DASetInformation(handle, QStringLiteral("Title"), title)
                      && pdf.DASetInformation(handle, QStringLiteral("Subject"), title)
                      && pdf.DASetInformation(handle, QStringLiteral("Author"), CompanyName())
                      && pdf.DASetInformation(handle, QStringLiteral("Creator"), CompanyName())
                      && pdf.DASetInformation(handle, QStringLiteral("Producer"), CompanyName());
    // Written through a temporary file and a rename.
    const bool saved = info && pdf.DASaveAsFile(handle, FileName) == 1;
    // Closed before the result is checked, so the handle is released on failure too.
    pdf.DACloseFile(handle);
    if (!saved)
        RaiseWriteError(FileName, QStringLiteral("the PDF cannot be saved (error %1)").arg(pdf.LastErrorCode()));
    return true;
}

} // namespace reports
