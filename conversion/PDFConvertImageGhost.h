#pragma once
// The conversion of one print file through the print interpreters: a PCL,
// PCL XL, PostScript, EPS, PRN, XPS or OpenXPS file (or a PDF) becomes a PDF,
// page images or another print format.
//
// Routes, chosen from the extension and, for "ps", "psz", "prn", "plt",
// "xps" and "oxps", from the first bytes of the file:
//   GhostPCL (bin/gpcl6)      "pcl", "pxl", "px3"
//   GhostXPS (bin/gxps)       "xps", "oxps", "dwfx" (OpenXPS read as it is)
//   Ghostscript program (gs)  "psz", "eps", "ps", "ai"; targets PCL and black-and-white PDF
//   Ghostscript library       everything else (PDF, EPI, unrecognised PRN/PLT), page by page
//
// Every interpreter child runs inside the interpreter sandbox
// (InterpreterSandbox.h), with a time limit, and can be stopped with
// Cancel() from another thread; a stopped or timed-out run is a failure.
// The Ghostscript library runs in a child of its own too (GhostRunner.h).
// A route that writes nothing, or only pages without marks where the
// document's length is unknown, is a failure (crRetry) with an error entry in
// the set's log and in LastError(), led by the interpreter's error line. A
// failed conversion leaves nothing it wrote: the library route removes the
// page files it put beside the destination.
//
// Nothing here shows a window: questions go to the controller as numbered
// events; without one, the answer that skips the file is taken. The process's
// current folder never changes; a conversion writes only its outputs and
// names reserved in the private temporary folder.
//
// Threading: one task object per conversion and per thread. Cancel() and
// LastError() may be called from any thread. The process-wide library state
// (captured output, combined page total) is touched only under GsLock().
#include "conversion/PDFTask.h"
#include "options/PDFConvertProperties.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace interpreters {
class TInterpreterRun;
class TInterpreterSandbox;
class TResidentSet;
struct TInterpreterRunResult;
}

namespace conversion {

class TTiffImage;

class TPDFConvertImageGhost : public TPDFTask
{
public:
    // Properties: not owned, never null.
    explicit TPDFConvertImageGhost(options::TPDFConvertProperties *Properties);
    ~TPDFConvertImageGhost() override;

    // Result: crOK done, crSkip skipped (unsupported language, password
    // protected PDF skipped), crCancel cancelled by the destination check,
    // crRetry failed (nothing written, interpreter failed, timed out or was
    // stopped). CustomInfo is ignored.
    TConvertResult Convert(const QString &Source, const QString &Dest, foundation::PCustomInfo CustomInfo) override;

    // Kills the running interpreter child; the conversion then fails and no
    // later run of this task starts. Any thread.
    void Cancel();
    bool IsCancelRequested() const;
    // The reason of the last failure ("" after a success). Any thread.
    QString LastError() const;

    // The time limit of one Convert (ms; <= 0: none), whatever route it
    // takes and however many interpreter runs or pages that needs; starts as
    // TInterpreterRun::DefaultTimeOut().
    int TimeOut;

    // Resident interpreters for the PCL and PostScript routes (not owned;
    // null: every run is a program run of its own). For many small jobs of
    // one thread, such as thumbnails.
    void SetResidentSet(interpreters::TResidentSet *Set) { FResident = Set; }

    // --- the steps, public for their tests
    // True to continue; false when a password-protected PDF is skipped.
    bool CheckPDFPassword(const QString &Source);
    // Page count of a PDF; 0 when unknown or skipped.
    int GetPageCount(const QString &Source);
    // True after the placeholder for a language that cannot be converted
    // was written.
    bool CheckUnsupportedFormat(const QString &Head, const QString &Source);
    bool IsTextReport(const QString &Source);
    // GhostXPS into NewDestFile, OpenXPS included (GhostXPS reads it).
    bool ConvertXPS(const QString &SrcFile, const QString &NewDestFile);
    // Whether Source is OpenXPS ("oxps", or a package whose document
    // sequence names the OpenXPS namespace).
    bool IsOpenXps(const QString &Source);
    // The XPS converter's copy of an OpenXPS Source (Source otherwise), for
    // callers that want a plain XPS file; the conversion needs none.
    QString ConvertToXps(const QString &Source);
    QString ConvertOpenXPS(const QString &Source);
    // Rewrites the PDF Dest as PDF/A: converted into Dest + "~" by a new task
    // (PDF/A, all pages into one file), which then replaces Dest; Dest stays as
    // it was unless the result holds more than 1 byte. Answers the
    // conversion's result (crRetry when the result could not be moved).
    // Level: the PDF/A level written (none: the conversion's default, 2b); a
    // level that cannot be written as asked (2u, 3u) is refused with
    // crRetry before anything is written.
    static TConvertResult ConvertToPDFA(const QString &Dest,
                                        options::TPDFFileProperties::TPDFA_Ver Level = options::TPDFFileProperties::pdfa_none);
    // Has the PDF engine write its PDF/A saves (TxPDF::SetPDFAModeEx) through
    // ConvertToPDFA. The program start does this once.
    static void RegisterPdfaRewrite();
    // The set's TIFF settings on a page about to be written: resolution,
    // compression (CCITT 1-D is written as LZW), 16 or 256 colours, and the
    // set's rotation.
    void ApplyTIFFSettings(TTiffImage &Image);

    // Printable ASCII without ",", ";", "{", "|", "}".
    static bool IsSafeAsciiText(const QString &Text);
    // Only "!", '"', "#", "$", "&".."+", "."..":", "<".."z", "~".
    static bool IsSafePath(const QString &Path);
    // The console device name of the set's convert type ("" for none).
    static QString ConsoleDevice(const options::TPDFConvertProperties &Props);
    // Ghostscript arguments common to every route: quiet, no pause, batch,
    // device, resolution and the source password.
    static QStringList GhostArgs(const options::TPDFConvertProperties &Props);
    // GhostPCL's options before output and source: pages, rotation, PJL
    // orientation and paper, resolution, device.
    static QStringList PclOptions(const options::TPDFConvertProperties &Props);

    bool TheCSV = false;
    // Page files written by the library route, in order.
    QStringList FileList;

private:
    options::TPDFConvertProperties *Props() const { return static_cast<options::TPDFConvertProperties *>(FProperties); }
    TConvertResult Fail(const QString &Source, const QString &Message);
    // Runs one interpreter child in Box; false (with the log entry made)
    // when it could not start, timed out, was cancelled, was stopped by a
    // limit, or exited with an error and left no Output (a file in Box).
    bool RunInterpreter(const QString &Program, const QStringList &Args, const QString &Source,
                        interpreters::TInterpreterSandbox &Box, const QString &Output, const QString &WorkingFolder = QString(),
                        const QString &FontFolder = QString());
    // RunInterpreter with Options, then the output file Name in Box, then
    // Source; through a resident ServerProgram when there is a set (a job
    // it cannot take runs on its own).
    bool RunOrServe(const QString &Program, const QString &ServerProgram, const QStringList &Options,
                    const QString &Source, interpreters::TInterpreterSandbox &Box, const QString &Name,
                    const QString &WorkingFolder = QString(), const QString &FontFolder = QString());
    // What a run's result means for the conversion (see RunInterpreter).
    bool JudgeRun(const QString &Program, const interpreters::TInterpreterRunResult &Result, const QString &Source,
                  interpreters::TInterpreterSandbox &Box, const QString &Output);
    // A child to run in Box with the time limit, registered for Cancel()
    // until EndRun().
    std::shared_ptr<interpreters::TInterpreterRun> NewRun(const QString &Program, const QStringList &Args, const QString &Source,
                                                          interpreters::TInterpreterSandbox &Box, const QString &WorkingFolder = QString(),
                                                          const QString &FontFolder = QString());
    void EndRun(const interpreters::TInterpreterRunResult &Result);
    // NewRun, Run and EndRun.
    interpreters::TInterpreterRunResult RunChild(const QString &Program, const QStringList &Args, const QString &Source,
                                                 interpreters::TInterpreterSandbox &Box, const QString &WorkingFolder = QString(),
                                                 const QString &FontFolder = QString());
    // Why a child that ran failed, for the log.
    QString RunFailure(const QString &Name, const interpreters::TInterpreterRunResult &Result) const;
    // Checks the file Name that a route wrote in Box (a PDF must open).
    TConvertResult CheckOutput(const QString &Source, const interpreters::TInterpreterSandbox &Box, const QString &Name, bool Ran);
    // Moves the checked file Name out of Box onto Dest.
    TConvertResult Deliver(const QString &Source, const interpreters::TInterpreterSandbox &Box, const QString &Name,
                           const QString &Dest);
    TConvertResult ConvertPCL(const QString &Source, const QString &Dest);
    TConvertResult ConvertConsole(const QString &Source, const QString &Dest);
    // The library route: ConvertLibraryPages, and when that fails, what it
    // wrote removed again.
    TConvertResult ConvertLibrary(const QString &Source, const QString &Dest, const QString &Original);
    TConvertResult ConvertLibraryPages(const QString &Source, const QString &Dest, const QString &Original);
    // Writes the TIFF page file Page of page I into its target: added to the
    // one multi-page Dest, or rewritten as its own page file. Index: where
    // the page goes in Dest.
    TConvertResult WriteTiffPage(const QString &Page, const QString &Dest, const QString &Source,
                                 const QString &Original, int I, int Pages, bool First, int Index);

    mutable std::mutex FRunLock;
    std::shared_ptr<interpreters::TInterpreterRun> FRun; // the running child; guarded by FRunLock
    bool FCancel = false;                  // guarded by FRunLock
    interpreters::TResidentSet *FResident = nullptr;
    QString FLastError;                    // guarded by FRunLock
    bool FSafePath = true;
    int FPdfaPart = 0; // the PDF/A part ConvertToPDFA writes; 0: as the set's options say
    QStringList FWritten; // the files the running library route wrote beside Dest
    int FLastExitCode = 0; // of the last interpreter child
    QByteArray FLastOutput; // what it said (the start of it)
    bool FWarnedUnsandboxed = false; // the log says once per conversion that the sandbox is off
    // When the running Convert must end; none outside Convert.
    std::optional<std::chrono::steady_clock::time_point> FDeadline;
    // The time left to the deadline (at least 1 ms), or TimeOut without
    // one; 0 means no limit.
    int TimeLeft() const;
};

} // namespace conversion
