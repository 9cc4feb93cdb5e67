/*
 * Converts one print or page-description file (PostScript, PCL, XPS, PDF and the like) into a PDF,
 * image or printer file by running interpreters as child processes. Convert() checks source and
 * destination, settles the real language from the content and picks ConvertPCL, ConvertXPS,
 * ConvertConsole or ConvertLibrary. The first three run one job into a sandbox's scratch folder,
 * let JudgeRun and CheckOutput judge it, and only then deliver or render the result; the library
 * route asks one child for the pages and assembles them itself. FRunLock guards the cancel flag,
 * the current run and the last error, since Cancel() may come from another thread. One deadline,
 * set in Convert(), is shared by the runs of a conversion.
 */
#include "conversion/PDFConvertImageGhost.h"

#include "conversion/FileTypeTests.h"
#include "conversion/FormatDetect.h"
#include "conversion/TiffImage.h"
#include "foundation/FileUtils.h"
#include "foundation/RangeSplit.h"
#include "interpreters/GhostRunner.h"
#include "interpreters/GhostscriptLibrary.h"
#include "interpreters/InterpreterPackages.h"
#include "interpreters/InterpreterRun.h"
#include "interpreters/InterpreterServer.h"
#include "interpreters/InterpreterSandbox.h"
#include "pdf/OutputCheck.h"
#include "pdf/PdfEngine.h"
#include "pdf/Placeholder.h"
#include "pdf/Rebrand.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>

using foundation::liDebug;
using foundation::liError;
using foundation::liMessage;
using foundation::liWarning;

namespace conversion {

namespace {

// The PDF writer's output for a job without pages is about 2 KiB.
constexpr qint64 kSmallPdf = 16 * 1024;

using Props_t = options::TPDFConvertProperties;

QString Ext(const QString &FileName)
{
    // Only what follows the last dot counts: "job.ps.PRN" answers "prn", and a name without a dot
    // answers an empty text. The lower case lets callers compare with plain lower-case literals.
    return QFileInfo(FileName).suffix().toLower();
}

// An empty file counts as no output, because a writer that fails early can leave a file of zero
// bytes behind.
bool HasOutput(const QString &FileName)
{
    QFileInfo fi(FileName);
    return fi.isFile() && fi.size() > 0;
}

// Why a route that wrote only pages without marks failed, with what the
// interpreter said when it said something.
QString NoPageText(const QByteArray &Output)
{
    const QString said = pdf::InterpreterErrorText(Output);
    const QString text = QStringLiteral("The interpreter found no page in the file");
    return said.isEmpty() ? text : text + QStringLiteral(": ") + said;
}

// Args with the PDF/A part Part in place of the one the options chose
// (Part 0: as they are).
QStringList WithPdfaPart(QStringList Args, int Part)
{
    if (Part > 0) {
        // The "=" belongs to the prefix, so "-dPDFACompatibilityPolicy=1" is left alone. With Part
        // 1, "-dPDFA=2" becomes "-dPDFA=1"; a vector without the option gets none added.
        for (QString &a : Args) {
            if (a.startsWith(QLatin1String("-dPDFA=")))
                a = QStringLiteral("-dPDFA=%1").arg(Part);
        }
    }
    return Args;
}

// Unpacks a gzip-compressed file into Dest. Stops (false, with Error) when
// it is not one, when the unpacked data would pass Limit bytes, or when Stop
// answers a reason; Dest is then removed.
bool GunzipFile(const QString &Source, const QString &Dest, qint64 Limit,
                const std::function<QString()> &Stop, QString &Error)
{
    // A gzip file is a compression filter around plain bytes, not an archive with entries. The raw
    // format makes libarchive show the unpacked stream as one single entry, which the code below
    // can read like any other.
    archive *a = archive_read_new();
    archive_read_support_filter_gzip(a);
    archive_read_support_format_raw(a);
    bool ok = false;
    Error = QStringLiteral("The compressed PostScript file cannot be unpacked");
    const QByteArray src = QFile::encodeName(Source);
    if (archive_read_open_filename(a, src.constData(), 65536) == ARCHIVE_OK) {
        archive_entry *entry = nullptr;
        // The raw format accepts any file, so the filter count decides whether the source was
        // compressed at all. libarchive counts its pass-through stage too: a plain file has a
        // count of 1, a gzip file 2.
        if (archive_read_next_header(a, &entry) == ARCHIVE_OK && archive_filter_count(a) > 1) {
            QFile out(Dest);
            if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                ok = true;
                qint64 total = 0;
                char buffer[65536];
                la_ssize_t n;
                while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0) {
                    total += n;
                    // Tested before the block is written, so Dest never grows past Limit even when
                    // a small source unpacks to a huge stream. Limit and Stop are both looked at
                    // once per block of at most 64 KiB, which keeps a cancel or a deadline quick
                    // to take effect.
                    if (total > Limit) {
                        Error = QStringLiteral("The compressed PostScript file unpacks to more than the limit of %1 MiB")
                                    .arg(Limit / (1024 * 1024));
                        ok = false;
                        break;
                    }
                    if (const QString why = Stop(); !why.isEmpty()) {
                        Error = why;
                        ok = false;
                        break;
                    }
                    if (out.write(buffer, n) != n) {
                        Error = QStringLiteral("The unpacked PostScript file cannot be written: %1").arg(out.errorString());
                        ok = false;
                        break;
                    }
                }
                // A negative count means damaged or cut-off data. What was unpacked until then is
                // not accepted as a shorter document, and Error still holds the general text set
                // at the top.
                if (n < 0)
                    ok = false;
            }
        }
    }
    archive_read_free(a);
    // The caller has reserved Dest as a temporary name, so it is removed even when the source
    // could not be opened and nothing was written.
    if (!ok)
        QFile::remove(Dest);
    return ok;
}

// The text of the package item Name, read in memory; empty when missing.
QByteArray ReadZipItem(const QString &Package, const QString &Name, bool &Listed)
{
    // Listed separates two kinds of empty answer: false means no entry could be read, so the file
    // is no ZIP package; true with an empty text means a package in which Name is missing or
    // empty.
    Listed = false;
    archive *a = archive_read_new();
    archive_read_support_format_zip(a);
    QByteArray text;
    const QByteArray src = QFile::encodeName(Package);
    if (archive_read_open_filename(a, src.constData(), 65536) == ARCHIVE_OK) {
        archive_entry *entry = nullptr;
        int rc;
        while ((rc = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
            Listed = true;
            // The UTF-8 form of a name is null when libarchive cannot convert it; the stored bytes
            // are then compared instead.
            if (QString::fromUtf8(archive_entry_pathname_utf8(entry) ? archive_entry_pathname_utf8(entry)
                                                                     : archive_entry_pathname(entry))
                == Name) {
                char buffer[16384];
                la_ssize_t n;
                // The size is tested before each append, so the text stops growing once it has
                // reached 1 MiB and can pass that by less than one buffer. The rest of a larger
                // item is dropped without an error.
                while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0 && text.size() < (1 << 20))
                    text.append(buffer, n);
                break;
            }
            archive_read_data_skip(a);
        }
        if (rc != ARCHIVE_OK && rc != ARCHIVE_EOF && !Listed)
            Listed = false;
    }
    archive_read_free(a);
    return text;
}

// Stacks the images top to bottom into one JPEG and deletes them.
bool CombineImagesVertically(const QStringList &Images, const QString &Dest, int Quality)
{
    // Every image is decoded before anything is written or deleted, so an unreadable one leaves
    // all files as they were. It also allows Dest to be one of the images. The stack is as wide as
    // the widest image and as high as all together: 800x1000 and 600x500 give 800x1500, with white
    // to the right of the narrower one.
    QList<QImage> images;
    int width = 0, height = 0;
    for (const QString &f : Images) {
        QImage image(f);
        if (image.isNull())
            return false;
        width = std::max(width, image.width());
        height += image.height();
        images << image;
    }
    QImage stack(width, height, QImage::Format_RGB32);
    stack.fill(Qt::white);
    {
        // The painter lives in a block of its own because it must have ended before the image it
        // paints on is saved.
        QPainter painter(&stack);
        int y = 0;
        for (const QImage &image : std::as_const(images)) {
            painter.drawImage(0, y, image);
            y += image.height();
        }
    }
    QFile::remove(Dest);
    if (!stack.save(Dest, "JPG", Quality))
        return false;
    // The sources go only once the stack is saved; a source that has the name of Dest is now the
    // stack itself and stays.
    for (const QString &f : Images)
        if (f != Dest)
            QFile::remove(f);
    return true;
}


} // namespace

TPDFConvertImageGhost::TPDFConvertImageGhost(options::TPDFConvertProperties *Properties)
    : TPDFTask(Properties), TimeOut(interpreters::TInterpreterRun::DefaultTimeOut())
{
}

TPDFConvertImageGhost::~TPDFConvertImageGhost() = default;

void TPDFConvertImageGhost::Cancel()
{
    // The pointer is copied under the lock and shares ownership, so the run stays alive for the
    // call below even if EndRun() drops FRun in the meantime. Convert() does not clear FCancel: an
    // object once cancelled cancels each later run in NewRun() before it starts.
    std::shared_ptr<interpreters::TInterpreterRun> run;
    {
        std::lock_guard<std::mutex> guard(FRunLock);
        FCancel = true;
        run = FRun;
    }
    // Outside the lock: Cancel of the run takes the run's own lock.
    if (run)
        run->Cancel();
}

bool TPDFConvertImageGhost::IsCancelRequested() const
{
    std::lock_guard<std::mutex> guard(FRunLock);
    return FCancel;
}

QString TPDFConvertImageGhost::LastError() const
{
    std::lock_guard<std::mutex> guard(FRunLock);
    return FLastError;
}

int TPDFConvertImageGhost::TimeLeft() const
{
    // Outside a conversion there is no deadline, and the full TimeOut is answered; without a limit
    // the answer is 0.
    if (TimeOut <= 0 || !FDeadline)
        return std::max(TimeOut, 0);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*FDeadline - std::chrono::steady_clock::now());
    // At least 1 is answered, so that a deadline already passed is not mistaken for "no limit".
    // With a TimeOut of 60000, 59 s into the conversion gives 1000, and after 70 s the value of
    // -10000 is raised to 1.
    return int(std::clamp<qint64>(left.count(), 1, TimeOut));
}

// The one way to report a failure: it keeps the text for LastError(), logs it and answers crRetry,
// so a caller can return it directly. The lock is released before AddLog() is called, so no
// logging code runs while FRunLock is held.
TConvertResult TPDFConvertImageGhost::Fail(const QString &Source, const QString &Message)
{
    {
        std::lock_guard<std::mutex> guard(FRunLock);
        FLastError = Message;
    }
    AddLog(liError, Source, Message);
    return crRetry;
}

// --- names and argument vectors

bool TPDFConvertImageGhost::IsSafeAsciiText(const QString &Text)
{
    // Accepts printable ASCII from space to "~" except comma, semicolon, braces and the vertical
    // bar. An empty text passes.
    for (const QChar c : Text) {
        const char16_t u = c.unicode();
        if (u < u' ' || u > u'~' || u == u',' || u == u';' || u == u'{' || u == u'|' || u == u'}')
            return false;
    }
    return true;
}

bool TPDFConvertImageGhost::IsSafePath(const QString &Path)
{
    // Stricter than the text test: space, "%", "-" and all non-ASCII characters are refused as
    // well. "/tmp/a_b.pdf" passes, "/tmp/a-b.pdf" does not, and an empty path does.
    for (const QChar c : Path) {
        const char16_t u = c.unicode();
        const bool ok = u == u'!' || u == u'"' || u == u'#' || u == u'$' || (u >= u'&' && u <= u'+')
                        || (u >= u'.' && u <= u':') || (u >= u'<' && u <= u'z') || u == u'~';
        if (!ok)
            return false;
    }
    return true;
}

// The devices for the short option vector and for the PCL interpreter. They differ on purpose from
// those in GhostArgs() in places, such as pxlcolor here and pxlmono there, so a change in one
// table does not carry over to the other. An output type without a device answers an empty text.
QString TPDFConvertImageGhost::ConsoleDevice(const options::TPDFConvertProperties &P)
{
    switch (P.ConvertType()) {
    case Props_t::pdtBMP: return QStringLiteral("bmp16m");
    case Props_t::pdtJPG: return QStringLiteral("jpeg");
    case Props_t::pdtTIF:
        switch (P.TIFF()->FCompression) {
        case options::TTIFFileProperties::ioTIFF_CCITT1D: return QStringLiteral("tiffgray");
        case options::TTIFFileProperties::ioTIFF_G3FAX1D: return QStringLiteral("tiffg3");
        case options::TTIFFileProperties::ioTIFF_G3FAX2D: return QStringLiteral("tiffg32d");
        case options::TTIFFileProperties::ioTIFF_G4FAX: return QStringLiteral("tiffg4");
        case options::TTIFFileProperties::ioTIFF_PACKBITS: return QStringLiteral("tiffpack");
        default: return QStringLiteral("tifflzw");
        }
    case Props_t::pdtPNG: return QStringLiteral("png16m");
    case Props_t::pdtPS: return QStringLiteral("ps2write"); // "pswrite" is gone from Ghostscript 10
    case Props_t::pdtEPS: return QStringLiteral("eps2write");
    case Props_t::pdtPCL: return QStringLiteral("pxlcolor");
    case Props_t::pdtPDF:
    case Props_t::pdtBW: return QStringLiteral("pdfwrite");
    default: return QString();
    }
}

// Builds the options that do not depend on a page: device, quality, PDF version and PDF/A,
// resolution and password. Output file, page range and source are added by the callers, which may
// also change the PDF/A part through WithPdfaPart().
QStringList TPDFConvertImageGhost::GhostArgs(const options::TPDFConvertProperties &P)
{
    QStringList a{QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH")};
    int render = P.TIFF()->DPI() > 0 ? P.TIFF()->DPI() : 300;
    const QString version = P.PDF()->Version();
    switch (P.ConvertType()) {
    case Props_t::pdtBMP: a << QStringLiteral("-sDEVICE=bmp16m"); break;
    case Props_t::pdtJPG:
        a << QStringLiteral("-sDEVICE=jpeg") << QStringLiteral("-dJPEGQ=%1").arg(P.JPEG()->Quality());
        break;
    case Props_t::pdtTIF:
        switch (P.TIFF()->FCompression) {
        case options::TTIFFileProperties::ioTIFF_CCITT1D: a << QStringLiteral("-sDEVICE=tiffgray"); break;
        case options::TTIFFileProperties::ioTIFF_G3FAX1D: a << QStringLiteral("-sDEVICE=tiffg3"); break;
        case options::TTIFFileProperties::ioTIFF_G3FAX2D: a << QStringLiteral("-sDEVICE=tiffg32d"); break;
        case options::TTIFFileProperties::ioTIFF_G4FAX: a << QStringLiteral("-sDEVICE=tiffg4"); break;
        case options::TTIFFileProperties::ioTIFF_LZW:
            a << QStringLiteral("-sDEVICE=tiffscaled24");
            // The page is rendered finer and scaled down by the device, which smooths edges while
            // the file keeps the resolution asked for: 150 dpi is rendered at 300 with factor 2,
            // and 300 dpi at 450 with factor 1.5. Above 400 dpi nothing is scaled. The factor and
            // render must change together, or the image gets another size.
            if (render <= 200) {
                a << QStringLiteral("-dDownScaleFactor=2");
                render *= 2;
            } else if (render <= 400) {
                a << QStringLiteral("-dDownScaleFactor=1.5");
                // nearbyint rounds to even in the default rounding mode: 201 * 1.5 = 301.5 gives
                // 302, while 203 * 1.5 = 304.5 gives 304.
                render = int(std::nearbyint(render * 1.5)); // halves to even
            }
            break;
        case options::TTIFFileProperties::ioTIFF_PACKBITS: a << QStringLiteral("-sDEVICE=tiffpack"); break;
        default: a << QStringLiteral("-sDEVICE=tiff24nc"); break;
        }
        break;
    case Props_t::pdtPNG: a << QStringLiteral("-sDEVICE=png16m"); break;
    case Props_t::pdtPS: a << QStringLiteral("-sDEVICE=ps2write"); break;
    case Props_t::pdtEPS: a << QStringLiteral("-sDEVICE=eps2write"); break;
    case Props_t::pdtPCL: a << QStringLiteral("-sDEVICE=pxlmono"); break;
    case Props_t::pdtPDF:
        a << QStringLiteral("-sDEVICE=pdfwrite");
        if (!version.isEmpty())
            a << QStringLiteral("-dCompatibilityLevel=") + version;
        if (P.PDF()->PDFA()) {
            a << QStringLiteral("-dAutoRotatePages=/None");
            if (P.PDF()->VersionNum < 6) {
                a << QStringLiteral("-dPDFA=2");
            } else {
                a << QStringLiteral("-sColorConversionStrategy=UseDeviceIndependentColor");
                const auto level = P.PDF()->FPDFA_Ver;
                // Levels 3b and 3u ask for part 3, all others, 1b included, for part 2. The two
                // policies differ as well: with 1 the PDF writer leaves out what the standard does
                // not allow and goes on, with 2 it gives up.
                if (level == options::TPDFFileProperties::pdfa_3b || level == options::TPDFFileProperties::pdfa_3u)
                    a << QStringLiteral("-dPDFA=3") << QStringLiteral("-dPDFACompatibilityPolicy=2");
                else
                    a << QStringLiteral("-dPDFA=2") << QStringLiteral("-dPDFACompatibilityPolicy=1");
            }
        }
        break;
    case Props_t::pdtBW:
        a << QStringLiteral("-sDEVICE=pdfwrite");
        if (!version.isEmpty())
            a << QStringLiteral("-dCompatibilityLevel=") + version;
        a << QStringLiteral("-sColorConversionStrategy=Gray");
        break;
    default: break;
    }
    // A preview has a fixed resolution, whatever the options say. Of the rest, PCL output takes
    // the picture's DPI; the others take render, which may have been raised above for the scaled
    // TIFF device.
    if (P.Preview())
        a << QStringLiteral("-r400");
    else if (P.ConvertType() == Props_t::pdtPCL)
        a << QStringLiteral("-r%1").arg(P.Picture()->DPI());
    else
        a << QStringLiteral("-r%1").arg(render);
    // The vector then holds the password in plain text. A caller that turns it into a command line
    // or logs it has to take this item out first, as ConvertConsole() does.
    if (!P.FPassword.isEmpty())
        a << QStringLiteral("-sPDFPassword=") + P.FPassword;
    return a;
}

QStringList TPDFConvertImageGhost::PclOptions(const options::TPDFConvertProperties &P)
{
    QStringList a;
    if (P.Preview()) {
        // A preview of page 3 asks for pages 3 and 4, one more than is shown; a page of 0 or less
        // asks for page 1 alone.
        const int page = P.PreviewPage;
        if (page > 0)
            a << QStringLiteral("-dFirstPage=%1").arg(page) << QStringLiteral("-dLastPage=%1").arg(page + 1);
        else
            a << QStringLiteral("-dFirstPage=1") << QStringLiteral("-dLastPage=1");
    } else if (P.ConvertType() == Props_t::pdtJPG) {
        a << QStringLiteral("-dFirstPage=1") << QStringLiteral("-dLastPage=1");
    }
    a << QStringLiteral("-dAutoRotatePages=/All");
    const options::TPaperProperties *paper = P.Paper();
    if (paper->Orientation() == options::TPaperProperties::poLandscape)
        a << QStringLiteral("-J@PJL SET ORIENTATION = LANDSCAPE");
    // Without automatic sizing the chosen paper is announced to the job as a PJL line. Only these
    // five sizes have a name here; with another one no line is sent and the job's own paper
    // stands. The spaces need no quoting, since each list item reaches the child as one argument.
    if (!paper->GetOptions().testFlag(options::TPaperProperties::ppoAutosize)) {
        QString name;
        switch (paper->Size()) {
        case options::TPaperProperties::papLetter: name = QStringLiteral("LETTER"); break;
        case options::TPaperProperties::papLedger: name = QStringLiteral("LEDGER"); break;
        case options::TPaperProperties::papLegal: name = QStringLiteral("LEGAL"); break;
        case options::TPaperProperties::papA3: name = QStringLiteral("A3"); break;
        case options::TPaperProperties::papA4: name = QStringLiteral("A4"); break;
        default: break;
        }
        if (!name.isEmpty())
            a << QStringLiteral("-J@PJL SET PAPER = ") + name;
    }
    // TIFF output from PCL is always written as 24-bit colour without compression; the compression
    // chosen in the options has no effect on this route.
    const QString device =
        P.ConvertType() == Props_t::pdtTIF ? QStringLiteral("tiff24nc") : ConsoleDevice(P);
    // Rendering at 600 dpi with a scale factor of 4 gives smoothed output of 150 dpi on the
    // devices that know the factor.
    a << QStringLiteral("-r600") << QStringLiteral("-dDownScaleFactor=4") << QStringLiteral("-dNOPAUSE")
      << QStringLiteral("-dBATCH") << QStringLiteral("-sDEVICE=") + device;
    return a;
}

// --- running the interpreters

std::shared_ptr<interpreters::TInterpreterRun> TPDFConvertImageGhost::NewRun(const QString &Program, const QStringList &Args,
                                                                             const QString &Source, interpreters::TInterpreterSandbox &Box,
                                                                             const QString &WorkingFolder, const QString &FontFolder)
{
    // Box is handed to the run by address and must outlive it, so callers keep it as a local
    // object until the run has ended. The time limit is what is left of the whole conversion, not
    // a fresh one.
    auto run = std::make_shared<interpreters::TInterpreterRun>(Program, Args);
    run->SetTimeOut(TimeLeft());
    run->SetSandbox(&Box);
    // The program's own folder (its fonts, its libraries) is read-only in the sandbox.
    Box.AddReadOnly(QFileInfo(Program).absolutePath());
    if (!WorkingFolder.isEmpty())
        run->SetWorkingFolder(WorkingFolder);
    if (!FontFolder.isEmpty())
        run->SetEnvironment(QStringLiteral("PCLFONTSOURCE"), FontFolder);
    if (!interpreters::TInterpreterSandbox::Enabled() && !FWarnedUnsandboxed) {
        FWarnedUnsandboxed = true;
        AddLog(liWarning, Source, QStringLiteral("The interpreters run without a sandbox: it is turned off in the settings"));
    }
    {
        // The flag is read and FRun published under the same lock that Cancel() takes. So either
        // Cancel() came first and the new run is cancelled here, or it comes later and finds the
        // run in FRun; no request falls between the two.
        std::lock_guard<std::mutex> guard(FRunLock);
        if (FCancel)
            run->Cancel();
        FRun = run;
    }
    // The arguments are logged as they are. The library route passes only the library's path here
    // and sends its options later as a request, so a password does not reach this line.
    AddLog(liDebug, Source, QFileInfo(Program).fileName() + QLatin1Char(' ') + Args.join(QLatin1Char(' ')));
    return run;
}

// Keeps the exit code and the output for CheckOutput(), which looks harder at a run that did not
// end with 0. FRun is dropped, so that a later Cancel() sets the flag only.
void TPDFConvertImageGhost::EndRun(const interpreters::TInterpreterRunResult &Result)
{
    FLastExitCode = Result.ExitCode;
    FLastOutput = Result.Output;
    std::lock_guard<std::mutex> guard(FRunLock);
    FRun.reset();
}

interpreters::TInterpreterRunResult TPDFConvertImageGhost::RunChild(const QString &Program, const QStringList &Args,
                                                                    const QString &Source, interpreters::TInterpreterSandbox &Box,
                                                                    const QString &WorkingFolder, const QString &FontFolder)
{
    const interpreters::TInterpreterRunResult r = NewRun(Program, Args, Source, Box, WorkingFolder, FontFolder)->Run();
    EndRun(r);
    return r;
}

QString TPDFConvertImageGhost::RunFailure(const QString &Name, const interpreters::TInterpreterRunResult &Result) const
{
    // The system sends SIGXFSZ to a process that writes past its file size limit. It is tested
    // first because the cause is then certain, whatever the program still printed.
    if (Result.Signal == SIGXFSZ)
        return QStringLiteral("%1 stopped: it wrote a file larger than the limit of %2 MiB")
            .arg(Name)
            .arg(interpreters::TInterpreterSandbox::FileSizeLimit() / (1024 * 1024));
    const QByteArray out = Result.Output;
    // The printed text is searched even when the program ended by itself: exit code 1 with
    // "VMerror" in the output is reported as running out of memory, not as "ended with code 1".
    // The three crash signals are put down to memory too, but the signal is named in the message.
    if (out.contains("VMerror") || out.contains("out of memory") || out.contains("Out of memory")
        || out.contains("memory allocation failed") || Result.Signal == SIGSEGV || Result.Signal == SIGABRT
        || Result.Signal == SIGBUS) {
        // Past the address-space limit an allocation fails; some programs
        // then crash rather than say so.
        const QString limit = QStringLiteral("(memory limit %1 MiB)").arg(interpreters::TInterpreterSandbox::MemoryLimit() / (1024 * 1024));
        if (Result.Signal != 0)
            return QStringLiteral("%1 ended by signal %2 %3: %4").arg(Name).arg(Result.Signal).arg(limit, pdf::InterpreterErrorText(out));
        return QStringLiteral("%1 ran out of memory %2: %3").arg(Name, limit, pdf::InterpreterErrorText(out));
    }
    if (Result.Signal != 0)
        return QStringLiteral("%1 ended by signal %2: %3").arg(Name).arg(Result.Signal).arg(pdf::InterpreterErrorText(out));
    return QStringLiteral("%1 ended with code %2: %3").arg(Name).arg(Result.ExitCode).arg(pdf::InterpreterErrorText(out));
}

bool TPDFConvertImageGhost::RunInterpreter(const QString &Program, const QStringList &Args, const QString &Source,
                                           interpreters::TInterpreterSandbox &Box, const QString &Output,
                                           const QString &WorkingFolder, const QString &FontFolder)
{
    return JudgeRun(Program, RunChild(Program, Args, Source, Box, WorkingFolder, FontFolder), Source, Box, Output);
}

// Runs one job either in a resident interpreter, which is already running and takes several jobs,
// or as a child of its own. Without a pool or a server program only the second way exists. Both
// end in JudgeRun(), so callers cannot tell them apart.
bool TPDFConvertImageGhost::RunOrServe(const QString &Program, const QString &ServerProgram, const QStringList &Options,
                                       const QString &Source, interpreters::TInterpreterSandbox &Box, const QString &Name,
                                       const QString &WorkingFolder, const QString &FontFolder)
{
    const QString output = Box.File(Name);
    // The source comes last, because the interpreter works through its arguments in order and
    // options after the file would come too late for it.
    const QStringList single = QStringList(Options)
                               << QStringLiteral("-sOutputFile=") + interpreters::GhostOutputName(output) << Source;
    if (!FResident || ServerProgram.isEmpty())
        return RunInterpreter(Program, single, Source, Box, output, WorkingFolder, FontFolder);
    // The server writes the name relative to each job's folder.
    const QStringList options = QStringList(Options) << QStringLiteral("-sOutputFile=") + interpreters::GhostOutputName(Name);
    std::shared_ptr<interpreters::TInterpreterServer> server = FResident->Take(ServerProgram, options, WorkingFolder, FontFolder);
    {
        // The same handover as in NewRun(): under the lock, a Cancel() that came before is passed
        // on, and one that comes after finds the server's process in FRun.
        std::lock_guard<std::mutex> guard(FRunLock);
        if (FCancel)
            server->Process()->Cancel();
        FRun = server->Process();
    }
    AddLog(liDebug, Source, QFileInfo(ServerProgram).fileName() + QStringLiteral(" (resident) ") + options.join(QLatin1Char(' ')));
    bool retry = false;
    const interpreters::TInterpreterRunResult r = server->Run(Source, TimeLeft(), Name, output, retry);
    // FRun is let go before the server goes back to the pool. Otherwise a later Cancel() of this
    // object could end a process that by then works for another conversion.
    EndRun(r);
    FResident->Give(std::move(server));
    // The server could not settle the job itself, so it is done again as a single run. That run
    // gets only the time still left of the conversion.
    if (retry)
        return RunInterpreter(Program, single, Source, Box, output, WorkingFolder, FontFolder);
    return JudgeRun(Program, r, Source, Box, output);
}

// Decides whether a finished run leaves something worth checking; true does not yet mean that the
// output is good. It reports the failure itself, so a caller that gets false has nothing to add.
bool TPDFConvertImageGhost::JudgeRun(const QString &Program, const interpreters::TInterpreterRunResult &r,
                                     const QString &Source, interpreters::TInterpreterSandbox &Box, const QString &Output)
{
    const QString name = QFileInfo(Program).fileName();
    // A run cancelled before its start is not started either; it falls through to the test below,
    // which says "cancelled" instead of blaming the program.
    if (!r.Started && !r.Cancelled) {
        Fail(Source, QStringLiteral("%1 could not be started: %2").arg(name, r.Error));
        return false;
    }
    if (r.TimedOut || r.Cancelled) {
        // The message names the limit of the whole conversion, not the share this run still had: a
        // TimeOut of 1500 reads "1.5 s".
        Fail(Source, r.TimedOut ? QStringLiteral("%1 was stopped after the time limit of %2 s")
                                      .arg(name)
                                      .arg(TimeOut / 1000.0)
                                : QStringLiteral("%1 was cancelled").arg(name));
        return false;
    }
    if (r.ExitCode != 0) {
        // Damaged print files often render partly: what was written counts,
        // with a warning; nothing written is a failure. A program stopped by
        // a limit never counts.
        const QString detail = RunFailure(name, r);
        // A signal fails the run even when a file is there, since that file may be cut off at any
        // point. With a plain error code, a file with content is let through and left for
        // CheckOutput() to judge.
        if (r.Signal != 0 || Box.Written(QFileInfo(Output).fileName()).isEmpty()
            || QFileInfo(Output).size() == 0) {
            Fail(Source, detail);
            return false;
        }
        AddLog(liWarning, Source, detail);
    }
    return true;
}

TConvertResult TPDFConvertImageGhost::CheckOutput(const QString &Source, const interpreters::TInterpreterSandbox &Box,
                                                  const QString &Name, bool Ran)
{
    // JudgeRun() has already logged and stored the reason; calling Fail() again here would replace
    // it with a vaguer one.
    if (!Ran)
        return crRetry;
    const QString output = Box.Written(Name);
    if (output.isEmpty() || QFileInfo(output).size() == 0)
        return Fail(Source, QStringLiteral("The interpreter wrote nothing"));
    // A clean run that wrote more than an empty job's PDF needs no second look.
    if (Ext(output) == QLatin1String("pdf") && (FLastExitCode != 0 || QFileInfo(output).size() < kSmallPdf)) {
        // A clean run's small PDF is told by what its page does, without a
        // render; a page that paints nothing is what the PDF writer closes a
        // job without pages with.
        int counted = 0;
        // The quick look is for runs that ended with 0. After an error code the marks stay
        // Unknown, so the PDF always goes through the slower check below.
        const pdf::TPageMarks marks =
            FLastExitCode == 0 ? pdf::FirstPageMarks(output, counted) : pdf::TPageMarks::Unknown;
        // Only a lone page without marks is a failure. A document of several pages whose first one
        // is empty, such as one with a blank cover, is accepted by the next test.
        if (marks == pdf::TPageMarks::NoMarks && counted == 1)
            return Fail(Source, NoPageText(FLastOutput));
        if (marks != pdf::TPageMarks::Unknown) {
            std::lock_guard<std::mutex> guard(FRunLock);
            FLastError.clear();
            return crOK;
        }
        // Reached after an error code or when the quick look could not tell: the PDF must open and
        // have at least one page, and a single page is tested for being blank.
        pdf::TPdfLibrary pdf;
        const int doc = pdf.DAOpenFileReadOnly(output, QString());
        const int pages = doc ? pdf.DAGetPageCount(doc) : 0;
        // A PDF that the checking library could not handle is told apart from one that is broken,
        // so the message does not blame the interpreter's output for it.
        if (pages < 1 && pdf.LastErrorCode() == pdf::pdfErrRender)
            return Fail(Source, QStringLiteral("The PDF the interpreter wrote cannot be checked: %1").arg(pdf.LastErrorText()));
        if (pages < 1)
            return Fail(Source, QStringLiteral("The interpreter wrote no readable PDF"));
        // The PDF writer closes a job without pages with one empty page: an
        // unreadable print file then looks converted.
        if (pages == 1 && pdf::IsBlankPdfPage(pdf, doc))
            return Fail(Source, NoPageText(FLastOutput));
    }
    {
        std::lock_guard<std::mutex> guard(FRunLock);
        FLastError.clear();
    }
    return crOK;
}

// Until this call the result exists in the scratch folder only, so it must come after
// CheckOutput(): a run that failed or wrote an empty page does not touch Dest.
TConvertResult TPDFConvertImageGhost::Deliver(const QString &Source, const interpreters::TInterpreterSandbox &Box,
                                              const QString &Name, const QString &Dest)
{
    QString error;
    if (!Box.MoveOut(Name, Dest, &error))
        return Fail(Source, error);
    return crOK;
}

// Our producer mark in place of the interpreter's, once the output is sound.
// A file that cannot be rebranded stays as the interpreter wrote it.
static TConvertResult Rebranded(TConvertResult Result, const QString &Output)
{
    if (Result == crOK)
        pdf::RebrandOutputFile(Output);
    return Result;
}

// The name the interpreter writes in its scratch folder for Dest.
static QString ScratchName(const QString &Dest)
{
    // Only the extension is taken from Dest: "/data/My report.pdf" gives "out.pdf". Special
    // characters in the user's file name thus never get into the interpreter's output option, and
    // equal settings give equal options, which the resident interpreters are asked for by.
    const QString ext = QFileInfo(Dest).suffix();
    return ext.isEmpty() ? QStringLiteral("out") : QStringLiteral("out.") + ext;
}

TConvertResult TPDFConvertImageGhost::ConvertPCL(const QString &Source, const QString &Dest)
{
    const QString program = interpreters::BoxedApp::ResolveInterpreter(QStringLiteral("gpcl6"));
    // The fonts are looked for beside the program; NewRun() hands the folder to the child as
    // PCLFONTSOURCE.
    const QString fonts = QFileInfo(program).absolutePath() + QStringLiteral("/pclfonts/");
    interpreters::TInterpreterSandbox box;
    box.AddReadOnly(Source);
    const QString name = ScratchName(Dest);
    // The same program serves as a resident interpreter.
    const bool ran = RunOrServe(program, program, PclOptions(*Props()), Source, box, name, QString(), fonts);
    // The order is fixed: check in the scratch folder, move to Dest, then put the producer mark
    // into the delivered file. Each step happens only if the one before gave crOK.
    TConvertResult result = CheckOutput(Source, box, name, ran);
    if (result == crOK)
        result = Deliver(Source, box, name, Dest);
    return Rebranded(result, Dest);
}

TConvertResult TPDFConvertImageGhost::ConvertConsole(const QString &Source, const QString &Dest)
{
    const QString program = interpreters::BoxedApp::ResolveInterpreter(QStringLiteral("gs"));
    QStringList args;
    // With a single output file the full options apply, PDF/A part, quality and version included.
    // Otherwise a short vector is used that knows only the device and the picture's resolution.
    if (Props()->SingleImage()) {
        args = WithPdfaPart(GhostArgs(*Props()), FPdfaPart);
        // A password never goes onto a child's command line (other users can
        // read it there); PostScript sources carry none.
        args.erase(std::remove_if(args.begin(), args.end(),
                                  [](const QString &a) { return a.startsWith(QLatin1String("-sPDFPassword=")); }),
                   args.end());
    } else {
        args << QStringLiteral("-dNOPAUSE") << QStringLiteral("-dBATCH")
             << QStringLiteral("-sDEVICE=") + ConsoleDevice(*Props())
             << QStringLiteral("-r%1").arg(Props()->Picture()->DPI());
    }
    // Safe mode is Ghostscript's default; said here so that no option undoes it.
    args << QStringLiteral("-dSAFER");
    // One image file holds one page: a JPEG target gets page 1, not every
    // page written over one another into one file.
    if (Props()->ConvertType() == Props_t::pdtJPG)
        args << QStringLiteral("-dFirstPage=1") << QStringLiteral("-dLastPage=1");
    interpreters::TInterpreterSandbox box;
    box.AddReadOnly(Source);
    const QString name = ScratchName(Dest);
    // Ghostscript's resident form is a program of ours over its library.
    QString server;
    if (FResident) {
        // ResolveInterpreter() throws when the program is missing. That is no failure here: server
        // stays empty, and RunOrServe() then starts gs itself for the job.
        try {
            server = interpreters::BoxedApp::ResolveInterpreter(QStringLiteral("gsresident"));
        } catch (const std::exception &) {
            // none here: single runs
        }
    }
    // The program's own folder becomes the working folder of the child. Source and the output of a
    // single run are given as full paths, so they do not depend on it.
    const bool ran = RunOrServe(program, server, args, Source, box, name, QFileInfo(program).absolutePath());
    TConvertResult result = CheckOutput(Source, box, name, ran);
    if (result == crOK)
        result = Deliver(Source, box, name, Dest);
    return Rebranded(result, Dest);
}

// The run's own verdict is not used; what counts is whether a file with content is there. The path
// is answered even after a failure and then names no existing file, so a caller has to test for
// the file before using it.
QString TPDFConvertImageGhost::ConvertOpenXPS(const QString &Source)
{
    const QString program = interpreters::BoxedApp::ResolveInterpreter(QStringLiteral("xpsconverter"));
    interpreters::TInterpreterSandbox box;
    box.AddReadOnly(Source);
    const QString name = QStringLiteral("new.xps");
    RunInterpreter(program,
                   {QStringLiteral("/XPS"), QStringLiteral("/InputFile=") + Source,
                    QStringLiteral("/OutputFile=") + box.File(name)},
                   Source, box, box.File(name));
    if (box.Written(name).isEmpty() || QFileInfo(box.File(name)).size() == 0) {
        AddLog(liWarning, box.File(name), QStringLiteral("xps.drv file not Found. "));
        return box.File(name); // gone with the scratch folder
    }
    // A name of its own per conversion (conversions run at the same time),
    // reserved now that there is something to put there.
    const QString output = foundation::GetTempFileNameExt(QStringLiteral("xps"));
    QString error;
    if (!box.MoveOut(name, output, &error)) {
        QFile::remove(output);
        AddLog(liWarning, output, error);
    }
    return output;
}

// The extension .oxps settles it alone. Otherwise the package is opened and the namespace in its
// document sequence decides, since both XPS kinds are ZIP files with the same layout and may share
// the extension .xps.
bool TPDFConvertImageGhost::IsOpenXps(const QString &Source)
{
    if (Ext(Source) == QLatin1String("oxps"))
        return true;
    bool listed = false;
    const QByteArray seq = ReadZipItem(Source, QStringLiteral("FixedDocumentSequence.fdseq"), listed);
    if (!listed) {
        // Not a readable package: logged and answered as "not OpenXPS", so ConvertToXps() passes
        // the file on unchanged.
        AddLog(liWarning, Source, QStringLiteral("The file is not an XPS package"));
        return false;
    }
    return seq.contains("schemas.openxps.org");
}

QString TPDFConvertImageGhost::ConvertToXps(const QString &Source)
{
    return IsOpenXps(Source) ? ConvertOpenXPS(Source) : Source;
}

// XPS always becomes a PDF first, also when images are wanted. For a PDF target that file is
// delivered; for any other type its pages are rendered from the scratch folder, which must happen
// before box goes out of scope.
bool TPDFConvertImageGhost::ConvertXPS(const QString &SrcFile, const QString &NewDestFile)
{
    // The program is found before anything is made for the run.
    const QString program = interpreters::BoxedApp::ResolveInterpreter(QStringLiteral("gxps"));
    const bool toPdf = Props()->ConvertType() == Props_t::pdtPDF;
    interpreters::TInterpreterSandbox box;
    box.AddReadOnly(SrcFile);
    box.AddReadOnly(QFileInfo(program).absolutePath());
    // OpenXPS too: GhostXPS reads it as it is, so no converter step (and no
    // copy of the document) comes before it.
    const QString name = QStringLiteral("out.pdf");
    const QStringList args{QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"), QStringLiteral("-r150"),
                           QStringLiteral("-sDEVICE=pdfwrite"),
                           QStringLiteral("-sOutputFile=") + interpreters::GhostOutputName(box.File(name)), SrcFile};
    const bool ran = RunInterpreter(program, args, SrcFile, box, box.File(name), QFileInfo(program).absolutePath());
    if (CheckOutput(SrcFile, box, name, ran) != crOK)
        return false;
    if (toPdf) {
        if (Deliver(SrcFile, box, name, NewDestFile) != crOK)
            return false;
        pdf::RebrandOutputFile(NewDestFile);
        return true;
    }
    // Only the exact text "1" limits the rendering to the first page. Other ranges, "1-3" for
    // example, pass 0.
    const int maxPages = Props()->FExtractPages.trimmed() == QLatin1String("1") ? 1 : 0;
    const bool rendered = pdf::PdfToImages(box.Written(name), NewDestFile, true, 96, maxPages);
    // The result may be one file with the destination's name or a series of numbered ones, so
    // finding either the file itself or its page 1 is enough.
    if (!rendered || (!HasOutput(NewDestFile) && !HasOutput(pdf::PdfPageImageName(NewDestFile, 1)))) {
        Fail(SrcFile, QStringLiteral("The pages could not be rendered"));
        return false;
    }
    return true;
}

// --- the library route

TConvertResult TPDFConvertImageGhost::ConvertLibrary(const QString &Source, const QString &Dest,
                                                     const QString &Original)
{
    // A failed conversion takes back what it wrote: its page files beside
    // Dest, and Dest unless it was there before (a TIFF that earlier sources
    // were combined into).
    const bool destExisted = QFileInfo(Dest).exists() || QFileInfo(Dest).isSymLink();
    // The count before the conversion marks which entries of FDestinations belong to it: when it
    // fails, the list is cut back to this length, and entries of earlier sources stay.
    const qsizetype destinationsBefore = FDestinations.size();
    FWritten.clear();
    // FWritten names the files that ConvertLibraryPages() has put beside Dest so far. They are
    // removed from disk and from FileList, so a failure halfway leaves neither loose pages nor
    // names of missing files.
    auto takeBack = [&]() {
        for (const QString &f : std::as_const(FWritten)) {
            if (f == Dest && destExisted)
                continue;
            QFile::remove(f);
            FileList.removeAll(f);
        }
        if (!destExisted)
            QFile::remove(Dest);
        FDestinations.resize(std::min(FDestinations.size(), destinationsBefore));
        FWritten.clear();
    };
    TConvertResult result;
    try {
        // An exception takes the files back as well and is then passed on; Convert() turns it into
        // a failure with its text.
        result = ConvertLibraryPages(Source, Dest, Original);
    } catch (...) {
        takeBack();
        throw;
    }
    if (result != crOK)
        takeBack();
    FWritten.clear();
    return result;
}

// Has one child load the library and answer one request per page, or one for the whole document,
// and then turns the page files into the wanted result. Each page is written in the scratch
// folder, moved to its final place and noted in FWritten, which ConvertLibrary() needs for taking
// it back. Source is the file that is read, Original the one that messages name and whose
// extension counts; they differ for an unpacked .psz file.
TConvertResult TPDFConvertImageGhost::ConvertLibraryPages(const QString &Source, const QString &Dest,
                                                          const QString &Original)
{
    options::TPDFConvertProperties *P = Props();
    const auto type = P->ConvertType();
    // The library runs in a child of its own (see GhostRunner.h).
    const QString runner = interpreters::BoxedApp::ResolveProgram(QLatin1String(interpreters::TGhostRunner::Name));
    const QString library = interpreters::GsDefaultLibraryPath(interpreters::BoxedApp::ProgramFolder());

    // The password stays in the vector: it reaches the library child on its
    // input, never on a command line.
    QStringList args = WithPdfaPart(GhostArgs(*P), FPdfaPart);
    args << QStringLiteral("-dSAFER");
    if (P->Paper()->Orientation() == options::TPaperProperties::poLandscape)
        args << QStringLiteral("-dORIENT1=false");
    switch (P->Paper()->Size()) {
    case options::TPaperProperties::papLetter: args << QStringLiteral("-sPAPERSIZE=letter"); break;
    case options::TPaperProperties::papLetterSmall: args << QStringLiteral("-sPAPERSIZE=lettersmall"); break;
    case options::TPaperProperties::papLedger: args << QStringLiteral("-sPAPERSIZE=ledger"); break;
    case options::TPaperProperties::papLegal: args << QStringLiteral("-sPAPERSIZE=legal"); break;
    case options::TPaperProperties::papA3: args << QStringLiteral("-sPAPERSIZE=a3"); break;
    case options::TPaperProperties::papA4: args << QStringLiteral("-sPAPERSIZE=a4"); break;
    case options::TPaperProperties::papA4Small: args << QStringLiteral("-sPAPERSIZE=a4small"); break;
    case options::TPaperProperties::papA5: args << QStringLiteral("-sPAPERSIZE=a5"); break;
    case options::TPaperProperties::papISOB4: args << QStringLiteral("-sPAPERSIZE=isob4"); break;
    case options::TPaperProperties::papCustom: {
        // Points are 1/72 inch, and the options take whole numbers: a width of 210 mm is about
        // 595.28 points and is passed as 595. Both sides must be greater than 0, or no size is
        // given at all.
        const double w = P->Paper()->Width(options::TPaperProperties::puPoints);
        const double h = P->Paper()->Height(options::TPaperProperties::puPoints);
        if (w > 0 && h > 0)
            args << QStringLiteral("-dDEVICEWIDTHPOINTS=%1").arg(qint64(std::nearbyint(w)))
                 << QStringLiteral("-dDEVICEHEIGHTPOINTS=%1").arg(qint64(std::nearbyint(h)));
        break;
    }
    default: break;
    }
    // Three places are kept for the output file, the first page and the last page, which the loop
    // below fills anew for each request. Source has to stay behind them as the last argument.
    const qsizetype outSlot = args.size();
    args << QString() << QString() << QString() << Source;

    const QString ext = Ext(Original);
    const bool psFamily = ext == QLatin1String("ps") || ext == QLatin1String("eps") || ext == QLatin1String("epi")
                          || ext == QLatin1String("prn");
    int pages = 0;
    try {
        // Counting works for PDF only; for other files, or when it fails, the answer is 0 and
        // means "unknown". PostScript then gets 9999 as its count, and bound becomes 9999 for all
        // other unknown lengths, so the loop runs until a page turns out to be missing or empty.
        pages = GetPageCount(Source);
    } catch (const std::exception &) {
        pages = 0;
    }
    if (psFamily && pages < 1)
        pages = 9999;
    QStringList pageList;
    if (!P->FExtractPages.trimmed().isEmpty()) {
        try {
            // The range text becomes a list of single page numbers, compared as text in the loop.
            // An empty list means that every page is wanted, so a range that cannot be read has to
            // fail here and not leave the list empty.
            foundation::TRangeSplit range(pages);
            range.Analize(P->CalculateExtractPages(pages));
            range.Generate(pageList, P->CombinePages(), pages);
        } catch (const std::exception &e) {
            return Fail(Original, QStringLiteral("Pages to extract: %1").arg(QString::fromUtf8(e.what())));
        }
    }
    const int bound = pages == 0 ? 9999 : pages;

    TConvertResult result = crOK;
    int last = 0;
    QList<int> filePages; // the page number of each page written (of each FileList entry but in TIFF "unite")
    // The captured output and the combined page total are process-wide.
    int combinedBefore = 0;
    {
        // Held just long enough to read the shared values, not during the conversion, so other
        // conversions can go on. The old text is cleared so that it cannot turn up in this one's
        // messages.
        std::lock_guard<std::mutex> gsGuard(interpreters::GsLock());
        interpreters::GsClearCapturedText();
        combinedBefore = P->FCombineImage ? interpreters::GsCombinedPageTotal() : 0;
    }
    int tiffPagesWritten = 0;

    // One library child per conversion, one instance per page in it.
    interpreters::TInterpreterSandbox box;
    box.AddReadOnly(Source);
    if (library.contains(QLatin1Char('/')))
        box.AddReadOnly(QFileInfo(library).absolutePath());
    const std::shared_ptr<interpreters::TInterpreterRun> run = NewRun(runner, {library}, Original, box);
    // A serving child stays alive between requests, so the library is loaded once for all pages.
    run->SetServing(true);
    const bool started = run->Start();
    // Why the child failed, once it has ended.
    auto ended = [&]() {
        // The order of the tests matters: a child stopped by a cancel or the time limit also looks
        // like one that ended badly, so these two causes are ruled out before exit code and signal
        // are read.
        run->SetTimeOut(TimeLeft());
        const interpreters::TInterpreterRunResult r = run->Finish();
        if (r.Cancelled || IsCancelRequested())
            return Fail(Original, QStringLiteral("Ghostscript was cancelled"));
        if (r.TimedOut)
            return Fail(Original, QStringLiteral("Ghostscript was stopped after the time limit of %1 s").arg(TimeOut / 1000.0));
        if (!r.Started)
            return Fail(Original, QStringLiteral("%1 could not be started: %2").arg(QLatin1String(interpreters::TGhostRunner::Name), r.Error));
        if (const int status = interpreters::TGhostRunner::LoadStatus(r.ExitCode); status > 0) {
            // The runner names the file its loader took; the path asked for
            // may be a bare name or a link.
            for (const QByteArray &line : r.Output.split('\n')) {
                if (line.startsWith(interpreters::TGhostRunner::ProblemPrefix))
                    return Fail(Original, QString::fromUtf8(line.trimmed()));
            }
            return Fail(Original, QLatin1String(interpreters::TGhostRunner::ProblemPrefix) + QStringLiteral("%1 (%2)").arg(library).arg(status));
        }
        return Fail(Original, RunFailure(QStringLiteral("Ghostscript"), r));
    };
    if (!started)
        result = ended();

    for (int i = 1; started && i <= bound; ++i) {
        if (!pageList.isEmpty() && !pageList.contains(QString::number(i)))
            continue;
        // Noted before i may jump to bound below, so that last == 1 after the loop means that page
        // 1 was the last one a request began with.
        last = i;
        // Names reach the interpreter as whole arguments with "%" doubled, so
        // every template name is usable: page files always go beside the
        // destination, never into the temporary folder where they would be
        // lost.
        const QString page = GetPageFileName(Dest, Source, i, pages);
        const QString inner = QStringLiteral("page%1.").arg(i) + QFileInfo(page).suffix();
        args[outSlot] = QStringLiteral("-sOutputFile=") + interpreters::GhostOutputName(box.File(inner));
        args[outSlot + 1] = QStringLiteral("-dFirstPage=%1").arg(i);
        // One request covers the whole document: with 12 pages the first page was set to 1 above,
        // the last becomes 12, and the loop then ends. The first-page option must therefore be
        // filled in before this line. With a page list, each page gets a file of its own and they
        // are merged afterwards.
        if ((type == Props_t::pdtPS || type == Props_t::pdtPDF) && P->SingleImage() && pageList.isEmpty())
            i = bound;
        args[outSlot + 2] = QStringLiteral("-dLastPage=%1").arg(i);
        QByteArray request;
        // Each argument ends with a zero byte, and one more zero byte closes the request: "-q" and
        // "-dBATCH" alone would be "-q\0-dBATCH\0\0". An empty argument would read as the end, so
        // all three places kept above must be filled by now.
        for (const QString &a : std::as_const(args))
            request += a.toUtf8() + '\0';
        request += '\0';

        QByteArray reply;
        // The child's limit counts per request: each gets what is left.
        run->SetTimeOut(TimeLeft());
        // False means that the child can no longer answer; ended() finds out why and reports it.
        if (!run->Request(request, reply)) {
            result = ended();
            break;
        }
        const QByteArray output = run->TakeOutput();
        const int code = reply.trimmed().toInt();
        if (code == interpreters::TGhostRunner::grNoInstance) {
            result = Fail(Original, QStringLiteral("Ghostscript instance could not be made: %1").arg(pdf::InterpreterErrorText(output)));
            break;
        }
        if (code != interpreters::TGhostRunner::grOK && code != interpreters::TGhostRunner::grExitFailed) {
            // Past the last page of a document whose length is unknown
            // the interpreter has nothing to do: that ends the loop.
            if (bound == 9999 && !filePages.isEmpty())
                break;
            result = Fail(Original, QStringLiteral("Ghostscript error: %1").arg(pdf::InterpreterErrorText(output)));
            break;
        }
        if (code == interpreters::TGhostRunner::grExitFailed)
            AddLog(liWarning, Original, QStringLiteral("Ghostscript exit: %1").arg(QString::fromUtf8(output).trimmed()));
        const bool wrote = !box.Written(inner).isEmpty();
        QString error;
        if (wrote && !box.MoveOut(inner, page, &error)) {
            result = Fail(Original, error);
            break;
        }
        // Noted at once, before the page is judged, so that it is taken back however the loop
        // ends.
        if (wrote)
            FWritten << page;
        // Past the end of a document of unknown length, and for the whole of
        // one the interpreter cannot read, it writes empty pages: a page
        // without marks ends the document. Judged by what the page holds,
        // never by its size: a page of one short line is small too. A page
        // that cannot be judged ends it too, as a failure: the next would
        // be no better, up to the last of 9999.
        if (wrote && bound == 9999) {
            QString why;
            const pdf::TPageMarks marks = pdf::PageFileMarks(page, &why);
            if (marks == pdf::TPageMarks::Unknown) {
                result = Fail(Original, QStringLiteral("Page %1 cannot be checked for marks: %2").arg(i).arg(why));
                break;
            }
            if (marks == pdf::TPageMarks::NoMarks) {
                // The blank page only marks the end of the document and is not part of it. If it
                // is the very first one, the interpreter found no page at all, and that is a
                // failure; after real pages the loop ends with crOK.
                QFile::remove(page);
                if (filePages.isEmpty())
                    result = Fail(Original, NoPageText(output));
                break;
            }
        }
        if (!wrote) {
            // Three cases: no page so far is a failure, a gap in a document of known length is one
            // too, and at an unknown length the missing page simply is the end.
            if (filePages.isEmpty()) {
                result = Fail(Original, NoPageText(output));
            } else if (bound != 9999) {
                const QString said = pdf::InterpreterErrorText(output);
                result = Fail(Original, QStringLiteral("Ghostscript wrote no page %1").arg(i)
                                            + (said.isEmpty() ? QString() : QStringLiteral(": ") + said));
            }
            break;
        }
        FileList << page;
        filePages << i;
        if (type == Props_t::pdtPS || type == Props_t::pdtEPS) {
            pdf::RebrandPsFile(page);
            // The first page file takes the name Dest if nothing is there yet. Its old name stays
            // in FileList; the loop that fills FDestinations skips names that no longer exist.
            if (page != Dest && !QFileInfo::exists(Dest))
                QFile::rename(page, Dest);
        }
        if (type == Props_t::pdtTIF) {
            // The last argument is the place of the page in the TIFF, counted from 0 and behind
            // the pages of earlier sources: page 3 in a file that had 5 pages before goes to 3 - 1
            // + 5 = 7.
            result = WriteTiffPage(page, Dest, Source, Original, i, pages, tiffPagesWritten == 0,
                                   i - 1 + combinedBefore);
            ++tiffPagesWritten;
            if (result != crOK)
                break;
        }
        {
            std::lock_guard<std::mutex> gsGuard(interpreters::GsLock());
            if (!P->FCombineImage)
                interpreters::GsCombinedPageTotal() = 0;
            // One more page in a combined destination (counting the
            // document's page count for every page would point later
            // insertions past the end of the file).
            interpreters::GsCombinedPageTotal() += 1;
        }
        // Page 1 of 3 gives 33, page 3 gives 100. Without a page count the progress stays at 0.
        const int percent = pages < 1 ? 0 : std::min(100, i * 100 / pages);
        bool cancel = false;
        DoProgress(percent, cancel);
        if (cancel || IsCancelRequested())
            break;
    }
    // The loop leaves with break and never returns directly, so the child is ended and FRun let go
    // of here after failures too.
    run->SetTimeOut(TimeLeft());
    EndRun(run->Finish());
    if (result != crOK)
        return result;
    if (P->SingleImage() && (type == Props_t::pdtPS || type == Props_t::pdtPDF)) {
        if (FileList.size() == 1 && !QFileInfo::exists(Dest))
            QFile::rename(FileList.first(), Dest);
        else if (FileList.size() > 1 && !pdf::MergePdfFiles(FileList, Dest, true))
            return Fail(Original, QStringLiteral("The pages could not be merged"));
    } else if (P->SingleImage() && type == Props_t::pdtJPG) {
        // Stacks of ten pages; the last (or only) stack of up to ten is Dest.
        const QString base = foundation::StripExtension(Dest, true);
        const QString ext = QFileInfo(Dest).suffix();
        auto stackName = [&](int first, int lastPage) {
            return base + QStringLiteral(".Page%1-%2.").arg(first).arg(lastPage) + ext;
        };
        QStringList group;
        int groupFirst = 0;
        // Pages are collected in groups of ten, and a last smaller group is stacked as well. Seven
        // pages give Dest alone; 23 pages give three files with ".Page1-10.", ".Page11-20." and
        // ".Page21-23." in their names.
        for (qsizetype k = 0; k < FileList.size(); ++k) {
            // The names carry the page numbers of the document, not positions in the list: if the
            // extraction starts at page 5, the first stack's name starts with 5.
            if (group.isEmpty())
                groupFirst = filePages.at(k);
            group << FileList.at(k);
            const bool full = group.size() == 10;
            const bool end = k + 1 == FileList.size();
            if (!full && !end)
                continue;
            const QString name = end && !full && FileList.size() <= 10 ? Dest : stackName(groupFirst, filePages.at(k));
            if (!CombineImagesVertically(group, name, P->JPEG()->Quality()))
                return Fail(Original, QStringLiteral("The page images could not be stacked"));
            FWritten << name;
            if (name != Dest)
                FDestinations << name;
            group.clear();
        }
        // The single pages were deleted when they were stacked; only the stacks are results now,
        // so the loop below must not find the old names.
        FileList.clear();
    } else if (last == 1 && FileList.size() == 1 && !P->IsSetupFileNameTemplate && FileList.first() != Dest
               && QFileInfo::exists(FileList.first())) {
        // Only page 1 was made and no name template is set, so the result gets the plain
        // destination name instead of a numbered one. Dest is removed first because QFile::rename
        // does not replace an existing file.
        QFile::remove(Dest);
        QFile::rename(FileList.first(), Dest);
    }
    // Files that were renamed or otherwise removed above still have their names in the list; only
    // those on disk are reported, each once.
    for (const QString &f : std::as_const(FileList))
        if (QFileInfo::exists(f) && !FDestinations.contains(f))
            FDestinations << f;
    if (!HasOutput(Dest) && FDestinations.isEmpty())
        return Fail(Original, QStringLiteral("Ghostscript wrote nothing"));
    return crOK;
}

// --- PDF/A

TConvertResult TPDFConvertImageGhost::ConvertToPDFA(const QString &Dest, options::TPDFFileProperties::TPDFA_Ver Level)
{
    using V = options::TPDFFileProperties;
    // A level that cannot be written is refused before any work is done, and Dest stays as it is.
    if (!pdf::TxPDF::CanWritePdfaLevel(Level))
        return crRetry;
    // The copy is made beside Dest, so both are in the same folder and the rename at the end can
    // replace Dest in one step.
    const QString result = Dest + QLatin1Char('~');
    const bool existed = QFileInfo::exists(result);
    // A separate set of options and a separate task do the work, so the options and the state of a
    // running conversion are not touched.
    options::TPDFConvertProperties set;
    set.SetConvertType(Props_t::pdtPDF);
    set.PDF()->FPDFA_Ver = Level;
    set.PDF()->SetPDFA(true);
    set.SetSingleImage(true);
    TPDFConvertImageGhost task(&set);
    // The level asked is the level written, the first part included (the
    // conversion's own options write part 2 for it).
    task.FPdfaPart = Level == V::pdfa_1b ? 1 : Level == V::pdfa_2b ? 2 : Level == V::pdfa_3b ? 3 : 0;
    // 0 stands for "could not be counted"; the comparison below then cannot ask for an equal
    // number.
    const int pagesBefore = [&] {
        pdf::TPdfLibrary pdf;
        const int doc = pdf.DAOpenFileReadOnly(Dest, QString());
        return doc ? pdf.DAGetPageCount(doc) : 0;
    }();
    TConvertResult code = task.Convert(Dest, result, nullptr);
    if (code == crOK && QFileInfo(result).size() > 1) {
        // The interpreter makes a blank page of a file it cannot read at all:
        // that never replaces the file.
        pdf::TPdfLibrary pdf;
        const int doc = pdf.DAOpenFileReadOnly(result, QString());
        const int pagesAfter = doc ? pdf.DAGetPageCount(doc) : 0;
        // With a known count the result must have exactly as many pages: 5 before and 4 after is
        // refused. With an unknown count one or more pages are accepted, except for a single blank
        // one.
        if (pagesAfter < 1 || (pagesBefore > 0 && pagesAfter != pagesBefore)
            || (pagesBefore < 1 && pagesAfter == 1 && pdf::IsBlankPdfPage(pdf, doc)))
            code = crRetry;
    }
    // Only a finished conversion replaces Dest, and in one step (rename), so
    // Dest is never missing or half written.
    if (code == crOK && QFileInfo(result).size() > 1) {
        // std::rename replaces an existing Dest, which QFile::rename would refuse to do.
        if (std::rename(QFile::encodeName(result).constData(), QFile::encodeName(Dest).constData()) != 0) {
            QFile::remove(result);
            code = crRetry;
        }
    } else if (!existed) {
        // A failed result is removed only if this call made it; a file that already had this name
        // before is left in place.
        QFile::remove(result);
    }
    return code;
}

void TPDFConvertImageGhost::RegisterPdfaRewrite()
{
    using V = options::TPDFFileProperties;
    // The callback below turns the plain number it gets into TPDFA_Ver by a cast, so both lists
    // must keep the same values. A change in only one of them stops the build here.
    static_assert(int(V::pdfa_none) == pdf::TxPDF::pdfaNone && int(V::pdfa_1b) == pdf::TxPDF::pdfa1b
                  && int(V::pdfa_2b) == pdf::TxPDF::pdfa2b && int(V::pdfa_2u) == pdf::TxPDF::pdfa2u
                  && int(V::pdfa_3b) == pdf::TxPDF::pdfa3b && int(V::pdfa_3u) == pdf::TxPDF::pdfa3u);
    pdf::TxPDF::SetPdfaRewrite([](const QString &FileName, int Level) {
        return ConvertToPDFA(FileName, V::TPDFA_Ver(Level)) == crOK;
    });
}

// --- TIFF pages

void TPDFConvertImageGhost::ApplyTIFFSettings(TTiffImage &Image)
{
    // Called once the page is loaded and before it is saved: these values decide how the writer
    // stores it.
    const options::TTIFFileProperties *tiff = Props()->TIFF();
    Image.DPI = tiff->DPI();
    // Pages for this compression are rendered in grey by the tiffgray device, while CCITT coding
    // holds only black and white; LZW keeps the grey levels.
    Image.Compression = tiff->FCompression == options::TTIFFileProperties::ioTIFF_CCITT1D ? options::TTIFFileProperties::ioTIFF_LZW
                                                                                          : tiff->FCompression;
    // 16 colours need 4 bits per pixel and 256 need 8, each in one sample. For other settings the
    // values the writer already has are kept.
    if (tiff->FColors == options::TTIFFileProperties::tct16) {
        Image.BitsPerSample = 4;
        Image.SamplesPerPixel = 1;
    } else if (tiff->FColors == options::TTIFFileProperties::tct256) {
        Image.BitsPerSample = 8;
        Image.SamplesPerPixel = 1;
    }
    if (Props()->RotationAngle() != 0)
        Image.Rotate(Props()->RotationAngle());
}

// Turns one rendered page into its final TIFF form: as a page of the common file Dest or as a file
// of its own. Either way the rendered file is used up, and FileList is corrected so that it names
// only files that remain.
TConvertResult TPDFConvertImageGhost::WriteTiffPage(const QString &Page, const QString &Dest, const QString &Source,
                                                    const QString &Original, int I, int Pages, bool First, int Index)
{
    options::TPDFConvertProperties *P = Props();
    TTiffImage writer;
    // The three fax compressions know black and white only, so one bit per pixel is set before the
    // page is read.
    writer.Compression = P->TIFF()->FCompression;
    if (writer.Compression == options::TTIFFileProperties::ioTIFF_G3FAX1D || writer.Compression == options::TTIFFileProperties::ioTIFF_G3FAX2D
        || writer.Compression == options::TTIFFileProperties::ioTIFF_G4FAX) {
        writer.BitsPerSample = 1;
        writer.SamplesPerPixel = 1;
    }
    if (!writer.Load(Page)) {
        QFile::remove(Page);
        FileList.removeOne(Page);
        return Fail(Original, QStringLiteral("Page %1 cannot be read: %2").arg(I).arg(writer.LastError));
    }
    ApplyTIFFSettings(writer);

    if (P->bSeparateFiles() == Props_t::sfUnite) {
        bool ok;
        // The first page starts a new file, even over an old Dest, unless sources are being
        // combined into a file that already exists. All other pages are put in at Index.
        if (First && (!P->FCombineImage || !QFileInfo::exists(Dest)))
            ok = writer.SaveToFile(Dest);
        else
            ok = writer.InsertToFile(Dest, Index);
        // The page lives on in Dest only.
        if (Page != Dest) {
            QFile::remove(Page);
            FileList.removeOne(Page);
        }
        if (!ok)
            return Fail(Original, QStringLiteral("Page %1 cannot be added to %2: %3")
                                      .arg(I)
                                      .arg(QFileInfo(Dest).fileName(), writer.LastError));
        return crOK;
    }

    const QString name = GetPageFileName(Dest, Source, I, Pages);
    // One more try when the first write fails; a short-lived failure (a full
    // disk freed meanwhile, a name held by another writer) then passes. No
    // wait: nothing on this system holds a just-written file open.
    bool ok = writer.SaveToFile(name);
    if (!ok)
        ok = writer.SaveToFile(name);
    if (!ok) {
        if (Page != name) {
            QFile::remove(Page);
            FileList.removeOne(Page);
        }
        return Fail(Original, QStringLiteral("Page %1 cannot be written to %2: %3")
                                  .arg(I)
                                  .arg(QFileInfo(name).fileName(), writer.LastError));
    }
    FWritten << name;
    // The caller added Page as the last entry just before, so that entry is the one to get the
    // final name. Page and name can be the same; the file was then overwritten and must not be
    // removed.
    if (!FileList.isEmpty())
        FileList.last() = name;
    if (Page != name)
        QFile::remove(Page);
    return crOK;
}

// --- checks

bool TPDFConvertImageGhost::CheckPDFPassword(const QString &Source)
{
    if (Ext(Source) != QLatin1String("pdf"))
        return true;
    pdf::TPdfLibrary pdf;
    // Only a missing password stops the conversion here. A PDF that fails to open for another
    // reason passes and is reported by the route that reads it.
    if (pdf.DAOpenFileReadOnly(Source, QString()) || pdf.LastErrorCode() != pdf::pdfErrPassword)
        return true;
    GUIPDFPasswordData data{QFileInfo(Source).absoluteFilePath(), QString()};
    // Without a controller the file is skipped.
    if (ExecuteEvent(evGUIPDFPassword, &data, 1) != 0) {
        AddLog(liWarning, Source, QStringLiteral("File is password protected. Skipped"));
        return false;
    }
    // Kept in the options, where GetPageCount() and GhostArgs() pick it up for this source.
    Props()->FPassword = data.Password;
    return true;
}

// Answers 0 when the file is no readable PDF or no password is given, which callers take as
// "unknown" and not as an empty document. A password that is asked for here is tried once and
// stays in the options for the rendering.
int TPDFConvertImageGhost::GetPageCount(const QString &Source)
{
    pdf::TPdfLibrary pdf;
    int doc = pdf.DAOpenFileReadOnly(Source, Props()->FPassword);
    if (!doc && pdf.LastErrorCode() == pdf::pdfErrPassword) {
        GUIPasswordData data;
        data.FileName = Source;
        data.SkipAll = true; // what stands when no controller answers
        ExecuteEvent(evGUIPasswordCheck, &data, 0);
        if (data.SkipAll)
            return 0;
        Props()->FPassword = data.Password;
        doc = pdf.DAOpenFileReadOnly(Source, data.Password);
    }
    return doc ? std::max(0, pdf.DAGetPageCount(doc)) : 0;
}

// Recognises formats that no route can read by words within the first 255 characters, so a few
// leading bytes or header lines do not hide them. A placeholder with the message is written as the
// output. If that fails, it is only logged, and the answer is still true, so Convert() skips the
// file.
bool TPDFConvertImageGhost::CheckUnsupportedFormat(const QString &Head, const QString &Source)
{
    static const char *const signatures[] = {"JZJZ", "@EJL", "RaS2PwgRaster", "Crystal Reports"};
    const QString start = Head.left(255);
    for (const char *s : signatures) {
        const QString sig = QLatin1String(s);
        if (start.contains(sig)) {
            const QString msg = QStringLiteral("The ") + sig + QStringLiteral(" file format is not supported.");
            AddLog(liWarning, Source, msg);
            try {
                pdf::WriteEmptyOutput(FDestination, msg);
            } catch (const std::exception &e) {
                AddLog(liError, Source, QString::fromUtf8(e.what()));
            }
            return true;
        }
    }
    return false;
}

bool TPDFConvertImageGhost::IsTextReport(const QString &Source)
{
    // The qualified name is needed: the method hides the free function of the same name and would
    // otherwise call itself.
    if (conversion::IsTextReport(Source, true))
        return true;
    QChar delimiter;
    QString ext;
    if (DetectCsvDelimiter(Source, false, delimiter, ext)) {
        // Remembered for the later drawing of the text; Convert() sets it back to false for each
        // source.
        TheCSV = true;
        return true;
    }
    // Looks for ruled lines in the first 2048 bytes. Spaces and plus signs are removed first, so
    // that a table border such as seven groups of ten dashes between plus signs joins into 70
    // dashes and is recognised.
    QByteArray head = foundation::ReadFileBytes(Source, 2048);
    QString text = QString::fromLatin1(head);
    text.remove(QLatin1Char(' '));
    text.remove(QLatin1Char('+'));
    return text.contains(QString(44, QLatin1Char('~'))) || text.contains(QString(70, QLatin1Char('-')));
}

// --- the conversion

TConvertResult TPDFConvertImageGhost::Convert(const QString &Source, const QString &Dest,
                                              foundation::PCustomInfo CustomInfo)
{
    Q_UNUSED(CustomInfo);
    // Made absolute at the start, because an interpreter may run in another folder, where a
    // relative name would point elsewhere.
    const QString source = QFileInfo(Source).absoluteFilePath();
    QString dest = QFileInfo(Dest).absoluteFilePath();
    TheCSV = false;
    FDestination = dest;
    FSource = source;
    FWarnedUnsandboxed = false;
    // The limit bounds the conversion as a whole, not each run or page of it.
    if (TimeOut > 0)
        FDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeOut);
    // Clears the deadline on every way out, exceptions included. A deadline left standing would
    // leave TimeLeft() with almost nothing for work done outside a conversion.
    struct EndDeadline {
        std::optional<std::chrono::steady_clock::time_point> &deadline;
        ~EndDeadline() { deadline.reset(); }
    } endDeadline{FDeadline};
    {
        // Another thread's library conversion may be using it.
        std::lock_guard<std::mutex> gsGuard(interpreters::GsLock());
        interpreters::GsClearCapturedText();
    }
    {
        std::lock_guard<std::mutex> guard(FRunLock);
        FLastError.clear();
    }
    QString unpacked;
    // Holds a reference to unpacked, so it removes whatever name stands there at the end. It must
    // be declared after that variable and outside the try block, so that the file lasts until the
    // interpreter is done with it.
    struct RemoveUnpacked {
        QString &name;
        ~RemoveUnpacked()
        {
            if (!name.isEmpty())
                QFile::remove(name);
        }
    } removeUnpacked{unpacked};

    try {
        // Other document families are refused; that is a failure, not a success.
        if (!CheckSourceSupported(source, true)) {
            std::lock_guard<std::mutex> guard(FRunLock);
            FLastError = QStringLiteral("File format not supported");
            return crRetry;
        }
        if (!QFileInfo(source).isFile())
            return Fail(Source, QStringLiteral("The file does not exist"));
        if (QFileInfo(source).size() == 0)
            return Fail(Source, QStringLiteral("The file is empty"));

        // Once pages of earlier sources are in the combined file, Dest exists on purpose; the
        // usual check of the destination is then left out.
        bool combining = false;
        if (Props()->FCombineImage) {
            std::lock_guard<std::mutex> gsGuard(interpreters::GsLock());
            combining = interpreters::GsCombinedPageTotal() > 0;
        }
        if (!combining) {
            const TConvertResult check = CheckDestination(dest, true);
            if (check != crOK)
                return check;
            FDestination = dest;
        }
        if (!foundation::ForceFolder(QFileInfo(dest).absolutePath()))
            return Fail(Source, QStringLiteral("The destination folder cannot be made"));
        if (foundation::IsFolderNotWritable(QFileInfo(dest).absolutePath()))
            return Fail(Source, QStringLiteral("The destination folder is not writable"));
        if (!CheckPDFPassword(source))
            return crSkip;

        // From here on working is the file that is read and source the one the user named. They
        // differ only for .psz, and messages use the user's name.
        QString working = source;
        FSafePath = IsSafePath(dest);
        QString lang = Ext(source);
        const auto type = Props()->ConvertType();

        // For these extensions the content decides, since print files often carry a name that says
        // little about their language. All other extensions settle the language by themselves.
        static const QStringList sniffed{QStringLiteral("ps"), QStringLiteral("psz"), QStringLiteral("prn"),
                                         QStringLiteral("plt"), QStringLiteral("xps"), QStringLiteral("oxps")};
        if (lang == QLatin1String("psz")) {
            unpacked = foundation::GetTempFileNameExt(QStringLiteral("ps"));
            // Bounded like an interpreter run: in size, in time and by Cancel.
            const auto stop = [&]() -> QString {
                if (IsCancelRequested())
                    return QStringLiteral("The unpacking was cancelled");
                if (FDeadline && std::chrono::steady_clock::now() > *FDeadline)
                    return QStringLiteral("The unpacking was stopped after the time limit of %1 s").arg(TimeOut / 1000.0);
                return QString();
            };
            QString error;
            if (unpacked.isEmpty()
                || !GunzipFile(source, unpacked, interpreters::TInterpreterSandbox::FileSizeLimit(), stop, error)) {
                // GunzipFile() has already removed its file, so the name is cleared and the
                // clean-up object has nothing to do.
                unpacked.clear();
                return Fail(Source, error);
            }
            working = unpacked;
        }
        if (sniffed.contains(lang)) {
            // The first 20 KiB are enough to recognise the language. Read as Latin-1, each byte
            // becomes exactly one character, so binary data can be searched like text.
            const QByteArray bytes = foundation::ReadFileBytes(working, 20480);
            if (bytes.isEmpty())
                return Fail(Source, QStringLiteral("The file is empty"));
            const QString head = QString::fromLatin1(bytes);
            if (CheckUnsupportedFormat(head, source))
                return crSkip;
            if (IsTsplFile(head)) {
                const QString bmp = foundation::GetTempFileNameExt(QStringLiteral("bmp"));
                struct RemoveBmp {
                    QString name;
                    ~RemoveBmp() { QFile::remove(name); }
                } removeBmp{bmp};
                ConvertTsplBitmap(working, bmp);
                if (!pdf::ImagesToPdf({bmp}, dest) || !HasOutput(dest))
                    return Fail(Source, QStringLiteral("The label could not be drawn"));
                return crOK;
            }
            // Escape characters start PCL commands. More than 100 of them in this part mark PCL
            // data that has no PJL header.
            const qsizetype escapes = head.count(QChar(27));
            if (head.startsWith(QLatin1String("PK"))) {
                lang = QStringLiteral("xps");
            } else if (head.startsWith(QLatin1String("%PDF-"))) {
                lang = QStringLiteral("pdf");
                if (type == Props_t::pdtPDF) {
                    // A PDF under a print file's name needs no interpreter for a PDF target and is
                    // copied as it is. An old dest goes first, because QFile::copy does not
                    // overwrite.
                    QFile::remove(dest);
                    if (!QFile::copy(working, dest))
                        return Fail(Source, QStringLiteral("The PDF could not be copied to the destination"));
                    return crOK;
                }
            } else if (head.startsWith(QLatin1String("%!")) || head.contains(QLatin1String("PostScript header"))
                       || head.contains(QLatin1String("%!PS-Adobe"))) {
                // Tested before "@PJL" on purpose: a PostScript job is often wrapped in PJL lines,
                // and by its header alone it would be sent to the PCL interpreter.
                lang = QStringLiteral("ps");
            } else if (head.contains(QLatin1String("@PJL")) || escapes > 100) {
                lang = QStringLiteral("pcl");
            } else if (IsTextReport(source) && !IsPostScriptText(source)) {
                if (!ConvertTextSource(source, dest))
                    return Fail(Source, QStringLiteral("The text could not be drawn into %1").arg(QFileInfo(dest).fileName()));
                return crOK;
            } else {
                // The last attempt, for TIFF images under a print file's name. If this does not
                // fit either, lang keeps the extension, and a .prn or .plt file goes on to the
                // routes below.
                const QString format = TDetectFileFormat::GetFileFormat(working);
                if (format == QLatin1String("tiff") || format == QLatin1String("tif")) {
                    bool ok;
                    if (Ext(dest) == QLatin1String("pdf")) {
                        ok = pdf::ImagesToPdf({working}, dest);
                    } else {
                        QImage image(working);
                        ok = !image.isNull() && image.save(dest);
                    }
                    if (!ok || !HasOutput(dest))
                        return Fail(Source, QStringLiteral("The TIFF image could not be converted"));
                    return crOK;
                }
            }
        }

        // The source language counts before the target type: PCL and XPS sources keep their own
        // interpreters even for PCL or black-and-white output. For other sources these two targets
        // lead to the console route, as do the PostScript languages; what remains, a PDF to be
        // turned into PNG for example, goes to the library.
        if (lang == QLatin1String("pcl") || lang == QLatin1String("pxl") || lang == QLatin1String("px3"))
            return ConvertPCL(working, dest);
        if (lang == QLatin1String("xps") || lang == QLatin1String("oxps") || lang == QLatin1String("dwfx"))
            return ConvertXPS(working, dest) ? crOK : crRetry;
        if (lang == QLatin1String("psz") || lang == QLatin1String("eps") || lang == QLatin1String("ps")
            || lang == QLatin1String("ai") || type == Props_t::pdtPCL || type == Props_t::pdtBW)
            return ConvertConsole(working, dest);
        return ConvertLibrary(working, dest, source);
    } catch (const std::exception &e) {
        // Exceptions, such as the one for an interpreter that is not installed, end here as an
        // ordinary failure with their text; the objects declared above have cleaned up by the time
        // the caller gets the answer.
        return Fail(Source, QString::fromUtf8(e.what()));
    }
}

} // namespace conversion
