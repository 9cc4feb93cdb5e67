// Print-file conversion through the real interpreters and sample files.
#include "conversion/PDFConvertImageGhost.h"

#include "interpreters/GhostRunner.h"
#include "interpreters/GhostscriptLibrary.h"
#include "interpreters/InterpreterPackages.h"
#include "interpreters/InterpreterRun.h"
#include "interpreters/InterpreterServer.h"
#include "foundation/FileUtils.h"
#include "support/TestSupport.h"
#include "conversion/ConversionFixture.h"
#include "conversion/TiffImage.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <poppler-qt6.h>
#include <tiffio.h>

#include <memory>
#include <thread>
#include <unistd.h>

using namespace interpreters;
using namespace options;
using namespace conversion;
using foundation::liError;
using Props = TPDFConvertProperties;

namespace {

using testsupport::ChildCount;
using testsupport::FilesIn;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Counts the pages of a PDF and answers 0 if it is missing, unreadable or still locked by a
// password. A result of at least 1 therefore proves that the file opens as well.
int PdfPages(const QString &file)
{
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(file);
    return doc && !doc->isLocked() ? doc->numPages() : 0;
}

class Conversion : public ConversionFixture
{
protected:
    void SetUp() override
    {
        ConversionFixture::SetUp();
        // The snapshots are taken after the base set-up, so whatever that creates counts as
        // already present.
        tempBefore = FilesIn(foundation::GetTempFolder());
        folderBefore = QDir::currentPath();
    }

    // Nothing was left in the private temporary folder, no interpreter runs on.
    void ExpectClean()
    {
        EXPECT_EQ(FilesIn(foundation::GetTempFolder()), tempBefore);
        EXPECT_EQ(ChildCount(), 0);
        // The current folder belongs to the whole process; a conversion that left it changed would
        // alter how later tests resolve relative paths.
        EXPECT_EQ(QDir::currentPath(), folderBefore);
    }

    QString folderBefore;
    QStringList tempBefore;
};

// --- names and argument vectors

TEST(ConvertNames, SafePathAndAsciiText)
{
    // A blank, a percent sign or a leading dash in the file name fails the path test only, while a
    // comma, semicolon, brace or non-ASCII letter fails both. A tilde passes both.
    struct Case {
        const char16_t *text;
        bool safePath, safeAscii;
    } cases[] = {
        {u"/tmp/a/b.pdf", true, true},     {u"/tmp/a b.pdf", false, true},  {u"/tmp/100%.pdf", false, true},
        {u"/tmp/a,b.pdf", false, false},   {u"/tmp/a;b.pdf", false, false}, {u"/tmp/-a.pdf", false, true},
        {u"/tmp/{a}.pdf", false, false},   {u"/tmp/\u00e4.pdf", false, false}, {u"/tmp/a~b.pdf", true, true},
    };
    for (const Case &c : cases) {
        const QString s = QString::fromUtf16(c.text);
        EXPECT_EQ(TPDFConvertImageGhost::IsSafePath(s), c.safePath) << qPrintable(s);
        EXPECT_EQ(TPDFConvertImageGhost::IsSafeAsciiText(s), c.safeAscii) << qPrintable(s);
    }
    // Ghostscript reads a percent sign in an output name as the start of a page number pattern, so
    // each one is doubled: the three in this name become six.
    EXPECT_EQ(GhostOutputName(QStringLiteral("/t/a%d%%b.pdf")), QStringLiteral("/t/a%%d%%%%b.pdf"));
}

TEST(ConvertArguments, DevicesAndResolutions)
{
    Props set;
    // One property set is switched from type to type. Black-and-white output shares the PDF
    // device, and text output has no device, which shows as an empty name.
    struct DeviceCase {
        Props::TPDFConvertType type;
        const char *device;
    } devices[] = {{Props::pdtPS, "ps2write"}, {Props::pdtEPS, "eps2write"}, {Props::pdtPCL, "pxlcolor"},
                   {Props::pdtPDF, "pdfwrite"}, {Props::pdtBW, "pdfwrite"}, {Props::pdtJPG, "jpeg"},
                   {Props::pdtPNG, "png16m"}, {Props::pdtTXT, ""}};
    for (const DeviceCase &c : devices) {
        set.SetConvertType(c.type);
        EXPECT_EQ(TPDFConvertImageGhost::ConsoleDevice(set), QLatin1String(c.device)) << c.device;
    }

    set.SetConvertType(Props::pdtTIF);
    set.TIFF()->FCompression = TTIFFileProperties::ioTIFF_LZW;
    // Low resolutions are rendered larger and scaled down. 200 dpi renders at 400 and is divided
    // by 2; 201 times 1.5 is 301.5, rounded up to 302, and is divided by 1.5. 401 is rendered as
    // asked, with no scale argument.
    struct TiffCase {
        int dpi;
        const char *resolution, *scale;
    } tiffs[] = {{200, "-r400", "-dDownScaleFactor=2"}, {201, "-r302", "-dDownScaleFactor=1.5"},
                 {401, "-r401", nullptr}};
    for (const TiffCase &c : tiffs) {
        set.TIFF()->InitDPI(c.dpi);
        const QStringList a = TPDFConvertImageGhost::GhostArgs(set);
        EXPECT_TRUE(a.contains(QLatin1String(c.resolution))) << qPrintable(a.join(' '));
        // value(0) on an empty filter result gives a null string, which is what the row without a
        // scale expects.
        EXPECT_EQ(a.filter(QStringLiteral("DownScaleFactor")).value(0), c.scale ? QLatin1String(c.scale) : QString())
            << qPrintable(a.join(' '));
    }
}

TEST(ConvertArguments, PclPagesOrientationAndPaper)
{
    Props set;
    set.SetConvertType(Props::pdtJPG);
    set.Paper()->SetOrientation(TPaperProperties::poLandscape);
    QStringList a = TPDFConvertImageGhost::PclOptions(set);
    // No page range was set: a picture target limits the job to page one by itself.
    EXPECT_TRUE(a.contains(QStringLiteral("-dFirstPage=1")) && a.contains(QStringLiteral("-dLastPage=1")));
    EXPECT_TRUE(a.contains(QStringLiteral("-J@PJL SET ORIENTATION = LANDSCAPE")));
    EXPECT_TRUE(a.filter(QStringLiteral("SET PAPER")).isEmpty()) << "autosize sends no paper";
    EXPECT_TRUE(a.contains(QStringLiteral("-sDEVICE=jpeg")));

    // The same set turned to PDF loses the page limits, as the last check shows, because a
    // document takes all pages.
    set.SetConvertType(Props::pdtPDF);
    set.Paper()->SetSize(TPaperProperties::papA4); // drops autosize
    a = TPDFConvertImageGhost::PclOptions(set);
    EXPECT_TRUE(a.contains(QStringLiteral("-J@PJL SET PAPER = A4"))) << qPrintable(a.join(' '));
    EXPECT_TRUE(a.filter(QStringLiteral("FirstPage")).isEmpty());
}

// --- the main road: every kind of print file

struct KindCase {
    const char *kind;
};

// Joins the conversion fixture with a sample kind as parameter, so each kind in the instantiation
// below is reported as a test of its own.
class EveryKind : public Conversion, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(EveryKind, BecomesPdfThatOpensAndJpegOfPageOne)
{
    const QString kind = QLatin1String(GetParam());
    const QStringList samples = testsupport::samples(kind);
    // Stops here if the kind has no sample, since first() on an empty list is not allowed.
    ASSERT_FALSE(samples.isEmpty()) << GetParam();
    const QString sample = samples.first();

    {
        auto set = MakeSet(Props::pdtPDF);
        set->SetSingleImage(kind == QLatin1String("pdf")); // one PDF, not one per page
        TPDFConvertImageGhost task(set.get());
        const QString pdf = out + QStringLiteral("/result.pdf");
        EXPECT_EQ(task.Convert(sample, pdf, nullptr), crOK) << qPrintable(task.LastError());
        EXPECT_GE(PdfPages(pdf), 1) << qPrintable(sample);
        // The exact listing also rules out stray page files and intermediate results beside the
        // PDF.
        EXPECT_EQ(FilesIn(out), QStringList{pdf});
        QFile::remove(pdf);
    }
    // PDF sources are left out of the picture half; LibraryRouteOnePageBecomesTheDestination and
    // FirstPageOfPdfContentBecomesTheJpeg cover them.
    if (kind != QLatin1String("pdf")) {
        auto set = MakeSet(Props::pdtJPG);
        // Limits the job to one page, so a source with several pages still yields a single file
        // under the requested name.
        set->FExtractPages = QStringLiteral("1");
        TPDFConvertImageGhost task(set.get());
        const QString jpg = out + QStringLiteral("/thumb.jpg");
        EXPECT_EQ(task.Convert(sample, jpg, nullptr), crOK) << qPrintable(task.LastError());
        QImage image(jpg, "JPG");
        EXPECT_FALSE(image.isNull()) << qPrintable(sample);
        EXPECT_EQ(FilesIn(out), QStringList{jpg});
    }
    ExpectClean();
}

INSTANTIATE_TEST_SUITE_P(Samples, EveryKind,
                         ::testing::Values("pcl", "pxl", "ps", "eps", "prn", "xps", "oxps", "pdf"));

TEST_F(Conversion, EveryPrnSampleBecomesPdf)
{
    // PRN files are sniffed: PCL and PostScript content alike.
    for (const QString &sample : testsupport::samples(QStringLiteral("prn"))) {
        // Each sample gets a fresh set and task, so neither settings nor an error text carry over
        // from one file to the next.
        auto set = MakeSet(Props::pdtPDF);
        TPDFConvertImageGhost task(set.get());
        const QString pdf = out + QLatin1Char('/') + QFileInfo(sample).completeBaseName() + QStringLiteral(".pdf");
        EXPECT_EQ(task.Convert(sample, pdf, nullptr), crOK) << qPrintable(sample + task.LastError());
        EXPECT_GE(PdfPages(pdf), 1) << qPrintable(sample);
    }
    ExpectClean();
}

// --- bad input

TEST_F(Conversion, EmptyTruncatedAndRandomFilesFailCleanly)
{
    const char *exts[] = {"pcl", "pxl", "ps", "eps", "prn", "xps", "oxps"};
    // The fixed seed produces the same noise in each run, so a failure can be repeated.
    QRandomGenerator random(7);
    for (const char *ext : exts) {
        QStringList kindSamples = testsupport::samples(QLatin1String(ext));
        // A kind without samples gives an empty array here, and its "truncated" file is then empty
        // too.
        const QByteArray real = kindSamples.isEmpty() ? QByteArray() : ReadFile(kindSamples.first());
        QByteArray noise(4096, '\0');
        for (char &c : noise)
            c = char(random.bounded(256));
        // PCL prints any byte it does not know as text, so random bytes are a
        // PCL job; a truncated file may still give its first pages.
        const bool pcl = QLatin1String(ext) == QLatin1String("pcl") || QLatin1String(ext) == QLatin1String("pxl");
        // The truncated file keeps the first third of a real one, at least one byte: 3000 bytes
        // become 1000. mayRender permits success without demanding it, because the outcome depends
        // on how much of the first page survives.
        struct Bad {
            const char *what;
            QByteArray data;
            bool mayRender;
        } bad[] = {{"empty", QByteArray(), false},
                   {"random", noise, pcl},
                   {"truncated", real.left(std::max<qsizetype>(1, real.size() / 3)), true}};
        for (const Bad &b : bad) {
            const QString src = dir.filePath(QStringLiteral("%1.%2").arg(QLatin1String(b.what), QLatin1String(ext)));
            WriteFile(src, b.data);
            auto set = MakeSet(Props::pdtPDF);
            TPDFConvertImageGhost task(set.get());
            // Bounds the time that an interpreter can spend on senseless input, so a hang becomes
            // an ordinary failure.
            task.TimeOut = 30000;
            const QString pdf = out + QStringLiteral("/bad.pdf");
            const TConvertResult r = task.Convert(src, pdf, nullptr);
            SCOPED_TRACE(qPrintable(src));
            // Either outcome has to be consistent: success needs a PDF that opens, failure needs
            // crRetry, an error text, a log entry and no file at the destination.
            if (r == crOK) {
                EXPECT_TRUE(b.mayRender) << "success reported for " << b.what;
                EXPECT_GE(PdfPages(pdf), 1);
            } else {
                EXPECT_EQ(r, crRetry);
                EXPECT_FALSE(task.LastError().isEmpty());
                EXPECT_GT(set->LogCount(liError), 0);
                EXPECT_FALSE(QFileInfo::exists(pdf)) << "partial output left";
            }
            QFile::remove(pdf);
            // With the PDF removed, anything still listed is a leftover, and it would also disturb
            // the next round.
            EXPECT_TRUE(FilesIn(out).isEmpty());
        }
    }
    ExpectClean();
}

TEST_F(Conversion, LoopingPostScriptIsStoppedAtTheTimeLimit)
{
    const QString src = dir.filePath(QStringLiteral("loop.ps"));
    // An endless loop that draws nothing: the interpreter cannot finish by itself, so only the
    // time limit ends it.
    WriteFile(src, "%!PS\n{} loop\n");
    auto set = MakeSet(Props::pdtPDF);
    TPDFConvertImageGhost task(set.get());
    task.TimeOut = 1500;
    const QString pdf = out + QStringLiteral("/loop.pdf");
    // A timeout is reported as crRetry like other failures; the words "time limit" in the error
    // text are what set it apart from a cancel.
    EXPECT_EQ(task.Convert(src, pdf, nullptr), crRetry);
    EXPECT_TRUE(task.LastError().contains(QStringLiteral("time limit"))) << qPrintable(task.LastError());
    EXPECT_GT(set->LogCount(liError), 0);
    EXPECT_FALSE(QFileInfo::exists(pdf));
    ExpectClean();
}

TEST_F(Conversion, CancelKillsTheRunningInterpreter)
{
    const QString src = dir.filePath(QStringLiteral("loop.ps"));
    WriteFile(src, "%!PS\n{} loop\n");
    auto set = MakeSet(Props::pdtJPG);
    TPDFConvertImageGhost task(set.get());
    // Far beyond the length of the test, so the end of the job has to come from Cancel and not
    // from the limit.
    task.TimeOut = 600000;
    TConvertResult result = crOK;
    // Convert blocks until the job is over, so it runs on a second thread while this one cancels.
    // The lambda captures locals by reference, and they stay valid because the thread is joined
    // before they go out of scope.
    std::thread worker([&] { result = task.Convert(src, out + QStringLiteral("/loop.jpg"), nullptr); });
    // Waits for a child process, so that the cancel hits a running interpreter and not the
    // preparation before it. The deadline keeps the test from waiting forever if none starts.
    QDeadlineTimer started(20000);
    while (ChildCount() == 0 && !started.hasExpired())
        QThread::yieldCurrentThread();
    // This check must not return from the test: destroying a std::thread that is still joinable
    // terminates the process.
    EXPECT_GT(ChildCount(), 0) << "interpreter never started";
    task.Cancel();
    // After the join the worker's writes are visible here, so result and the error text can be
    // read without a lock.
    worker.join();
    EXPECT_EQ(result, crRetry);
    EXPECT_TRUE(task.LastError().contains(QStringLiteral("cancelled"))) << qPrintable(task.LastError());
    ExpectClean();
}

// Thumbnails through resident interpreters: the same pictures as single
// runs; a cancel stops the job; nothing is left once the set ends.
TEST_F(Conversion, ResidentInterpretersMakeTheSamePictures)
{
    // Shared by all tasks below and declared before them, so it outlives each task that holds a
    // pointer to it.
    interpreters::TResidentSet residents;
    for (const char *kind : {"pcl", "pxl", "prn", "ps", "eps"}) {
        for (const QString &sample : testsupport::samples(QLatin1String(kind)).mid(0, 2)) {
            SCOPED_TRACE(sample.toStdString());
            // Index 0 holds the picture of a single run, index 1 that of the resident interpreter.
            QByteArray pictures[2];
            for (int resident = 0; resident < 2; ++resident) {
                auto set = MakeSet(Props::pdtJPG);
                set->FExtractPages = QStringLiteral("1");
                TPDFConvertImageGhost task(set.get());
                if (resident)
                    task.SetResidentSet(&residents);
                const QString jpg = out + QStringLiteral("/thumb.jpg");
                EXPECT_EQ(task.Convert(sample, jpg, nullptr), crOK) << qPrintable(task.LastError());
                pictures[resident] = testsupport::ReadFile(jpg);
                // Without this, a second run that wrote nothing could be judged by the picture of
                // the first.
                QFile::remove(jpg);
            }
            // Compared byte for byte, so a resident interpreter must not carry state from earlier
            // jobs into a picture.
            EXPECT_EQ(pictures[0], pictures[1]);
        }
    }
    // One GhostPCL and one Ghostscript server did all of it.
    EXPECT_EQ(residents.Count(), 2);

    const QString src = dir.filePath(QStringLiteral("loop.ps"));
    WriteFile(src, "%!PS\n{} loop\n");
    auto set = MakeSet(Props::pdtJPG);
    TPDFConvertImageGhost task(set.get());
    task.SetResidentSet(&residents);
    task.TimeOut = 600000;
    TConvertResult result = crOK;
    std::thread worker([&] { result = task.Convert(src, out + QStringLiteral("/loop.jpg"), nullptr); });
    // Servers from the loop above may already be running, so waiting for a first child process
    // would not tell when this job starts. A fixed pause gives it time to enter the endless loop.
    QThread::msleep(1500);
    task.Cancel();
    worker.join();
    EXPECT_EQ(result, crRetry);
    EXPECT_TRUE(task.LastError().contains(QStringLiteral("cancelled"))) << qPrintable(task.LastError());
    // The cancelled server is gone; the GhostPCL one stays until the set ends.
    EXPECT_EQ(residents.Count(), 1);
    // The remaining server has to end first, because ExpectClean demands that no child process is
    // left.
    residents.Clear();
    ExpectClean();
}

TEST_F(Conversion, AwkwardFileNamesReachTheInterpretersWhole)
{
    // The three samples take different routes: GhostPCL, the gs program and GhostXPS. Each has its
    // own way of receiving a file name.
    const QString pcl = testsupport::samples(QStringLiteral("pcl")).value(0);
    const QString ps = testsupport::samples(QStringLiteral("ps")).value(0);
    const QString xps = testsupport::samples(QStringLiteral("xps")).value(0);
    // Each name has a character that is special somewhere on the way: a separator in argument
    // lists, a quote, a page number pattern, an option prefix or letters outside ASCII.
    const char16_t *names[] = {u"with space", u"quote\"s'", u"100%d%", u"-leading", u"\u00fcn\u00efc\u00f6d\u00e9",
                               u"semi;colon,{x}"};
    for (const char16_t *n : names) {
        const QString name = QString::fromUtf16(n);
        for (const QString &sample : {pcl, ps, xps}) {
            // Only the base name changes; the suffix of the sample stays, so the file is treated
            // as the same kind.
            const QString src = dir.filePath(name + QStringLiteral(".") + QFileInfo(sample).suffix());
            ASSERT_TRUE(QFile::copy(sample, src));
            auto set = MakeSet(Props::pdtPDF);
            TPDFConvertImageGhost task(set.get());
            const QString pdf = out + QLatin1Char('/') + name + QStringLiteral(".pdf");
            EXPECT_EQ(task.Convert(src, pdf, nullptr), crOK) << qPrintable(src + task.LastError());
            EXPECT_GE(PdfPages(pdf), 1) << qPrintable(pdf);
            // The listing must show the exact name. If "100%d%" were taken as a pattern, a page
            // number would stand in place of "%d".
            EXPECT_EQ(FilesIn(out), QStringList{pdf});
            QFile::remove(pdf);
            QFile::remove(src);
        }
    }
    ExpectClean();
}

TEST_F(Conversion, ReadOnlyDestinationFails)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    const QString locked = dir.filePath(QStringLiteral("locked"));
    QDir().mkpath(locked);
    // The folder can be entered and listed, but no file can be created in it.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    auto set = MakeSet(Props::pdtPDF);
    TPDFConvertImageGhost task(set.get());
    // The check carries on after a failure, so the permissions below are restored in either case.
    EXPECT_EQ(task.Convert(testsupport::samples(QStringLiteral("pcl")).value(0), locked + QStringLiteral("/x.pdf"), nullptr),
              crRetry);
    EXPECT_FALSE(task.LastError().isEmpty());
    EXPECT_GT(set->LogCount(liError), 0);
    // Deleting an entry needs write access to its folder, so it is given back before clean-up.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ExpectClean();
}

// --- sniffing

TEST_F(Conversion, SniffingByContent)
{
    const QString pdfSample = testsupport::samples(QStringLiteral("pdf")).value(0);
    // A PRN holding a PDF is copied unchanged.
    const QString prnPdf = dir.filePath(QStringLiteral("pdf.prn"));
    ASSERT_TRUE(QFile::copy(pdfSample, prnPdf));
    {
        auto set = MakeSet(Props::pdtPDF);
        TPDFConvertImageGhost task(set.get());
        const QString dest = out + QStringLiteral("/copy.pdf");
        EXPECT_EQ(task.Convert(prnPdf, dest, nullptr), crOK);
        // Equal bytes prove a plain copy: a PDF rewritten by an interpreter would differ even if
        // it looked the same.
        EXPECT_EQ(ReadFile(dest), ReadFile(pdfSample));
        QFile::remove(dest);
    }
    // Only the first 255 characters are searched; the first signature in table order names the format.
    struct Sig {
        // The second row has its mark at offset 200, inside the searched range. In the third it
        // starts at offset 256, past the first 255 characters, so nothing is found. The name
        // serves as a label for a failing row.
        QByteArray head;
        bool unsupported;
        const char *name;
    } sigs[] = {{"@EJL JZJZ rest", true, "JZJZ"},
                {QByteArray(200, 'x') + "RaS2PwgRaster", true, "RaS2PwgRaster"},
                {QByteArray(256, ' ') + "JZJZ", false, ""}};
    for (const Sig &s : sigs) {
        auto set = MakeSet(Props::pdtPDF);
        TPDFConvertImageGhost task(set.get());
        const QString dest = out + QStringLiteral("/sig.pdf");
        const bool found = task.CheckUnsupportedFormat(QString::fromLatin1(s.head), QStringLiteral("x.prn"));
        EXPECT_EQ(found, s.unsupported) << s.name;
        if (found) {
            // Recognising an unsupported format is not an error by itself, so the check alone must
            // not log one.
            EXPECT_TRUE(set->Errors().isEmpty());
        }
    }
    // An unsupported PRN: placeholder written, result "skipped".
    const QString ejl = dir.filePath(QStringLiteral("ejl.prn"));
    WriteFile(ejl, "@EJL 1284.4\n@EJL     \n");
    auto set = MakeSet(Props::pdtPDF);
    TPDFConvertImageGhost task(set.get());
    const QString dest = out + QStringLiteral("/ejl.pdf");
    // The result differs from crRetry although no real conversion took place, and the destination
    // exists because it holds the placeholder.
    EXPECT_EQ(task.Convert(ejl, dest, nullptr), crSkip);
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(dest);
    ASSERT_TRUE(doc);
    // An empty rectangle asks Poppler for the text of the whole page. simplified() joins lines, so
    // the sentence is found even if the placeholder wraps it.
    EXPECT_TRUE(doc->page(0)->text(QRectF()).simplified().contains(QStringLiteral("The @EJL file format is not supported.")))
        << qPrintable(doc->page(0)->text(QRectF()));
}

TEST_F(Conversion, MissingSourceFails)
{
    auto set = MakeSet(Props::pdtPDF);
    TPDFConvertImageGhost task(set.get());
    // A missing source takes the ordinary failure path: crRetry and a logged error.
    EXPECT_EQ(task.Convert(dir.filePath(QStringLiteral("none.pcl")), out + QStringLiteral("/n.pdf"), nullptr), crRetry);
    EXPECT_GT(set->LogCount(liError), 0);
}

} // namespace

namespace {

// --- the Ghostscript library route (PDF and other sources no program takes)

// Every route puts our mark where the interpreter left its own.
TEST_F(Conversion, OutputsCarryOurProducerMark)
{
    // The rows cover each interpreter route plus a picture target, because the place that holds
    // the mark depends on the output format and not on the source.
    struct Case {
        const char *kind, *ext;
        Props::TPDFConvertType type;
    } cases[] = {
        {"pcl", "pdf", Props::pdtPDF}, // GhostPCL
        {"xps", "pdf", Props::pdtPDF}, // GhostXPS
        {"ps", "pdf", Props::pdtPDF},  // gs program
        {"ps", "jpg", Props::pdtJPG},  // gs program, picture
        {"pdf", "ps", Props::pdtPS},   // library route
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " -> " + c.ext);
        const QStringList samples = testsupport::samples(QLatin1String(c.kind));
        ASSERT_FALSE(samples.isEmpty());
        auto set = MakeSet(c.type);
        // Page one only, so these types write a single file under the requested name, as the
        // listing at the end of the loop requires.
        if (c.type == Props::pdtJPG || c.type == Props::pdtPS)
            set->FExtractPages = QStringLiteral("1");
        TPDFConvertImageGhost task(set.get());
        const QString dest = out + QStringLiteral("/marked.") + QLatin1String(c.ext);
        // Stops at a failure, since the checks below read the file that this call writes.
        ASSERT_EQ(task.Convert(samples.first(), dest, nullptr), crOK) << qPrintable(task.LastError());
        const QByteArray bytes = ReadFile(dest);
        if (c.type == Props::pdtPDF) {
            std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(dest);
            ASSERT_TRUE(doc);
            EXPECT_EQ(doc->info(QStringLiteral("Producer")), QStringLiteral("Varnholt"));
        } else if (c.type == Props::pdtPS) {
            // Only the creator comment is cut out and tested; the interpreter's name may still
            // occur elsewhere in the PostScript.
            const qsizetype creator = bytes.indexOf("%%Creator:");
            ASSERT_GE(creator, 0);
            const QByteArray line = bytes.mid(creator, bytes.indexOf('\n', creator) - creator);
            EXPECT_TRUE(line.contains("Quenbry")) << line.constData();
            EXPECT_FALSE(line.contains("GPL Ghostscript")) << line.constData();
        } else {
            // A JPEG has no document information to ask for, so the raw bytes are searched.
            // Decoding it afterwards shows that inserting the mark did not damage the picture.
            EXPECT_TRUE(bytes.contains("Varnholt"));
            EXPECT_FALSE(QImage(dest, "JPG").isNull());
        }
        EXPECT_EQ(FilesIn(out), QStringList{dest});
        QFile::remove(dest);
    }
    ExpectClean();
}

TEST_F(Conversion, LibraryRouteWritesOnePageFilePerPage)
{
    const QString multi = testsupport::samplesDir() + QStringLiteral("/pdf/annots.pdf");
    const int pages = PdfPages(multi);
    // With one page the result would go straight to the destination name and the split would not
    // be tested.
    ASSERT_GT(pages, 1);
    auto set = MakeSet(Props::pdtPDF);
    TPDFConvertImageGhost task(set.get());
    const QString dest = out + QStringLiteral("/annots.pdf");
    EXPECT_EQ(task.Convert(multi, dest, nullptr), crOK) << qPrintable(task.LastError());
    // Both lists report one entry per page written, so a caller can learn the real names, which
    // differ from the requested one.
    EXPECT_EQ(task.FileList.size(), pages);
    EXPECT_EQ(task.Destinations().size(), pages);
    for (const QString &page : task.FileList) {
        EXPECT_EQ(QFileInfo(page).absolutePath(), out);
        EXPECT_EQ(PdfPages(page), 1) << qPrintable(page);
    }
    ExpectClean();
}

TEST_F(Conversion, LibraryRouteOnePageBecomesTheDestination)
{
    // A one-page source gets no page number in its name; compare
    // LibraryRouteWritesOnePageFilePerPage.
    const QString single = testsupport::samplesDir() + QStringLiteral("/pdf/alphabet.pdf");
    auto set = MakeSet(Props::pdtJPG);
    TPDFConvertImageGhost task(set.get());
    const QString dest = out + QStringLiteral("/alphabet.jpg");
    EXPECT_EQ(task.Convert(single, dest, nullptr), crOK) << qPrintable(task.LastError());
    EXPECT_FALSE(QImage(dest, "JPG").isNull());
    EXPECT_EQ(FilesIn(out), QStringList{dest});
    ExpectClean();
}

TEST_F(Conversion, LibraryRouteIsStoppedAtTheTimeLimit)
{
    // "epi" is read by the library, in this process: the limit still holds.
    const QString src = dir.filePath(QStringLiteral("loop.epi"));
    WriteFile(src, "%!PS\n{} loop\n");
    auto set = MakeSet(Props::pdtPDF);
    TPDFConvertImageGhost task(set.get());
    // No child process can be killed on this route, so the interpreter has to be stopped from
    // within its own run.
    task.TimeOut = 1500;
    EXPECT_EQ(task.Convert(src, out + QStringLiteral("/loop.pdf"), nullptr), crRetry);
    EXPECT_TRUE(task.LastError().contains(QStringLiteral("time limit"))) << qPrintable(task.LastError());
    EXPECT_TRUE(FilesIn(out).isEmpty());
}

TEST_F(Conversion, TheTimeLimitBoundsTheWholeConversionNotEachPage)
{
    // Eight pages of 0.2 s each. The library route asks for one page at a
    // time, and each request reads the whole file: every request stays well
    // under the limit, the conversion as a whole does not.
    const QString src = dir.filePath(QStringLiteral("slow.epi"));
    // busy loops until the clock has moved 200 ms, and the loop calls it for eight pages, so
    // reading the file once takes about 1.6 s.
    WriteFile(src, "%!PS\n"
                   "/busy { /t0 realtime def { realtime t0 sub 200 ge { exit } if } loop } def\n"
                   "1 1 8 { pop busy /Helvetica 20 selectfont 72 72 moveto (page) show showpage } for\n");
    auto set = MakeSet(Props::pdtPDF);
    TPDFConvertImageGhost task(set.get());
    // One request of about 1.6 s fits into this limit, two of them, about 3.2 s, do not. A limit
    // that restarted with each page would therefore not trigger.
    task.TimeOut = 3000;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(task.Convert(src, out + QStringLiteral("/slow.pdf"), nullptr), crRetry);
    EXPECT_TRUE(task.LastError().contains(QStringLiteral("time limit"))) << qPrintable(task.LastError());
    // Eight full requests would need about 12.8 s, so staying below 12 s shows that the work was
    // really cut short.
    EXPECT_LT(clock.elapsed(), 12000);
    // The pages done before the limit go with the conversion.
    EXPECT_EQ(FilesIn(out), QStringList());
    EXPECT_TRUE(task.FileList.isEmpty());
    ExpectClean();
}

// An EPS file with a preview picture, as drawing programs save it: a DOS EPS
// header, the PostScript, then a TIFF of the first page (one white pixel
// here).
QByteArray EpsWithPreview(const QString &Folder, const QByteArray &PostScript)
{
    TTiffImage picture;
    picture.Image = QImage(1, 1, QImage::Format_RGB32);
    picture.Image.fill(Qt::white);
    const QString tiffFile = Folder + QStringLiteral("/preview.tif");
    // An EXPECT, because the ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(picture.SaveToFile(tiffFile));
    const QByteArray tiff = ReadFile(tiffFile);
    // Only its bytes are needed; removing the file keeps the folder free of extra entries.
    QFile::remove(tiffFile);
    // Appends a number lowest byte first, the order that the DOS header uses.
    auto le32 = [](QByteArray &b, quint32 v) {
        for (int k = 0; k < 4; ++k)
            b.append(char((v >> (8 * k)) & 0xff));
    };
    // Four signature bytes, six numbers of four bytes and the two closing bytes: 4 + 24 + 2 = 30.
    const quint32 header = 30;
    QByteArray eps("\xc5\xd0\xd3\xc6", 4);
    le32(eps, header);
    le32(eps, quint32(PostScript.size()));
    le32(eps, 0); // no metafile
    le32(eps, 0);
    // The picture starts right behind the PostScript. With 200 bytes of PostScript that is 30 +
    // 200 = 230.
    le32(eps, header + quint32(PostScript.size()));
    le32(eps, quint32(tiff.size()));
    eps.append("\xff\xff", 2); // no checksum
    // The parts must follow in this order, because the offsets in the header were computed for it.
    return eps + PostScript + tiff;
}

// Each turn of the loop prints "Page " and then its own counter, so the text tells which page a
// file holds. No comment states the number of pages, so it has to be found by running the program.
const QByteArray kThreePages = "%!PS-Adobe-3.0 EPSF-3.0\n"
                               "%%BoundingBox: 0 0 612 792\n"
                               "/Helvetica findfont 48 scalefont setfont\n"
                               "1 1 3 { 100 400 moveto (Page ) show 3 string cvs show showpage } for\n"
                               "%%EOF\n";

// A machine without the page renderer: a PostScript-family file, whose
// length the library route does not know, still ends after its last page,
// told by what the pages paint.
TEST_F(Conversion, TheLastPageIsFoundWithoutAPageRenderer)
{
    const QString src = dir.filePath(QStringLiteral("three.epi"));
    WriteFile(src, EpsWithPreview(dir.path(), kThreePages));
    // Takes effect while the object lives, so it needs a name: a temporary would end before the
    // conversion starts.
    const TNoPageRenderer none;
    QString why;
    // Confirms the condition of the test; with a renderer at hand another path could find the last
    // page.
    ASSERT_FALSE(pdf::TPageRendererClient::Acquire(&why)) << "a page renderer started";
    auto set = MakeSet(Props::pdtPDF);
    TPDFConvertImageGhost task(set.get());
    // Room for a busy machine; running on to page 9999 would pass it.
    task.TimeOut = 20000;
    EXPECT_EQ(task.Convert(src, out + QStringLiteral("/three.pdf"), nullptr), crOK) << qPrintable(task.LastError());
    // Numbered for a length of up to 9999 pages.
    QStringList pages;
    // arg() pads the number to four digits with zeros, so page 2 is expected as
    // "three.page0002.pdf".
    for (int i = 1; i <= 3; ++i)
        pages << out + QStringLiteral("/three.page%1.pdf").arg(i, 4, 10, QLatin1Char('0'));
    EXPECT_EQ(FilesIn(out), pages);
    for (int i = 0; i < pages.size(); ++i) {
        std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(pages[i]);
        ASSERT_TRUE(doc && doc->numPages() == 1) << qPrintable(pages[i]);
        // The counter printed by the PostScript must match the number in the file name, which
        // catches skipped, repeated or swapped pages.
        EXPECT_EQ(doc->page(0)->text(QRectF()).simplified(), QStringLiteral("Page %1").arg(i + 1));
    }
    EXPECT_EQ(ChildCount(), 0);
}

// A library conversion that fails after some pages takes back every page
// it wrote: here a folder stands where page 2 is to go.
TEST_F(Conversion, AFailedLibraryConversionLeavesNoPageFiles)
{
    const QString epi = dir.filePath(QStringLiteral("three.epi"));
    WriteFile(epi, EpsWithPreview(dir.path(), kThreePages));
    const QString annots = testsupport::samplesDir() + QStringLiteral("/pdf/annots.pdf");
    struct Case {
        QString source;
        Props::TPDFConvertType type;
        // For a PDF the page count is known and its names carry the bare number. The EPI's length
        // is not, so its names have four digits.
        const char *dest, *blocked;
    } cases[] = {
        {annots, Props::pdtPDF, "annots.pdf", "annots.page2.pdf"},
        {annots, Props::pdtJPG, "annots.jpg", "annots.page2.jpg"},
        {annots, Props::pdtPNG, "annots.png", "annots.page2.png"},
        {annots, Props::pdtTIF, "annots.tiff", "annots.page2.tiff"},
        {epi, Props::pdtPDF, "three.pdf", "three.page0002.pdf"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dest);
        const QString blocked = out + QLatin1Char('/') + QLatin1String(c.blocked);
        // A folder cannot be overwritten by a file, so page 1 succeeds and page 2 fails. That
        // leaves a finished page to be taken back.
        ASSERT_TRUE(QDir().mkdir(blocked));
        auto set = MakeSet(c.type);
        TPDFConvertImageGhost task(set.get());
        EXPECT_EQ(task.Convert(c.source, out + QLatin1Char('/') + QLatin1String(c.dest), nullptr), crRetry);
        EXPECT_TRUE(task.LastError().contains(blocked)) << qPrintable(task.LastError());
        // The second argument brings folders into the listing. The blocking one is all that may
        // remain, so page 1 is gone.
        EXPECT_EQ(FilesIn(out, true), QStringList{blocked});
        EXPECT_TRUE(task.FileList.isEmpty()) << qPrintable(task.FileList.join(u' '));
        EXPECT_TRUE(task.Destinations().isEmpty());
        // rmdir succeeds on an empty folder only, so this also shows that nothing was written into
        // it. The next row then starts with a clean output folder.
        ASSERT_TRUE(QDir().rmdir(blocked));
    }
    ExpectClean();
}

TEST_F(Conversion, PasswordProtectedPdfIsSkippedWithoutController)
{
    const QString locked = dir.filePath(QStringLiteral("locked.pdf"));
    QProcess gs;
    // Encrypts a sample with gs itself. The user password is the one needed for opening, so the
    // file cannot be read without it.
    gs.start(QStringLiteral("gs"), {QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"),
                                    QStringLiteral("-sDEVICE=pdfwrite"), QStringLiteral("-sOwnerPassword=owner"),
                                    QStringLiteral("-sUserPassword=user"), QStringLiteral("-sOutputFile=") + locked,
                                    testsupport::samplesDir() + QStringLiteral("/pdf/alphabet.pdf")});
    ASSERT_TRUE(gs.waitForFinished(60000));
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(locked);
    // Makes sure that the file really is locked; otherwise the skip below would have another
    // cause.
    ASSERT_TRUE(doc && doc->isLocked());
    auto set = MakeSet(Props::pdtPDF);
    TPDFConvertImageGhost task(set.get());
    // Nobody can be asked for a password when the third argument is null. The source is skipped
    // with one warning instead of being reported as a failure.
    EXPECT_EQ(task.Convert(locked, out + QStringLiteral("/locked.pdf"), nullptr), crSkip);
    EXPECT_EQ(set->LogCount(foundation::liWarning), 1);
    EXPECT_TRUE(FilesIn(out).isEmpty());
}

} // namespace

namespace {

// Without bin/ beside the program the interpreters come from the build's
// embedded packages (gpcl6 with its fonts, gxps, xpsconverter); gs from the system.
TEST_F(Conversion, ConvertsWithTheEmbeddedPackagesWhenBinIsMissing)
{
    // An empty program folder has no bin/, so the interpreters cannot be taken from there.
    QTemporaryDir program;
    BoxedApp::SetProgramFolder(program.path());
    BoxedApp::SetResourceRoot(BoxedApp::DefaultResourceRoot());
    // Must succeed before the first conversion, as the embedded interpreters come from this
    // package file.
    ASSERT_TRUE(BoxedApp::RegisterPackageFile(QStringLiteral(TOLVRETH_BINARY_DIR "/tolvreth-packages.rcc")));
    for (const char *kind : {"pcl", "xps", "oxps", "ps"}) {
        auto set = MakeSet(Props::pdtPDF);
        TPDFConvertImageGhost task(set.get());
        const QString pdf = out + QStringLiteral("/packaged.pdf");
        EXPECT_EQ(task.Convert(testsupport::samples(QLatin1String(kind)).value(0), pdf, nullptr), crOK)
            << kind << ": " << qPrintable(task.LastError());
        EXPECT_GE(PdfPages(pdf), 1) << kind;
        QFile::remove(pdf);
    }
    EXPECT_EQ(ChildCount(), 0);
}

// A library that loads without the interpreter's entries: the failure names
// the file the loader took, not the link in bin/ that led to it.
TEST_F(Conversion, GhostProblemNamesTheLibraryFileLoaded)
{
    QTemporaryDir program;
    ASSERT_TRUE(QDir(program.path()).mkdir(QStringLiteral("bin")));
    const QString runner = QLatin1String(TGhostRunner::Name);
    // The runner is a real copy, so it starts normally and the library is the one thing wrong in
    // this bin/.
    ASSERT_TRUE(QFile::copy(testsupport::binDir() + QLatin1Char('/') + runner, program.filePath(QStringLiteral("bin/")) + runner));
    // Resolves the versioned link to the actual file, because the message is expected to name that
    // and not a link.
    const QString zlib = QFileInfo(QStringLiteral("/lib/x86_64-linux-gnu/libz.so.1")).canonicalFilePath();
    // zlib stands under the interpreter library's name: it loads without trouble but offers none
    // of the functions looked up in it.
    ASSERT_TRUE(QFile::link(zlib, program.filePath(QStringLiteral("bin/")) + QLatin1String(gsDefaultLibraryName)));
    BoxedApp::SetProgramFolder(program.path());
    auto set = MakeSet(Props::pdtJPG);
    TPDFConvertImageGhost task(set.get());
    EXPECT_EQ(task.Convert(testsupport::samples(QStringLiteral("pdf")).value(0), out + QStringLiteral("/x.jpg"), nullptr),
              crRetry);
    // The whole text is compared, so a path through the temporary bin/ would fail here.
    EXPECT_EQ(task.LastError(), QStringLiteral("Ghost Problem: %1 (2)").arg(zlib));
    ExpectClean();
}

// A job asking for 100,000 copies ends within the time limit either way.
TEST_F(Conversion, HugeCopyCountEndsWithinTheLimit)
{
    const QString src = dir.filePath(QStringLiteral("copies.pcl"));
    // The literals are split before "E" because E is a hexadecimal digit and would otherwise be
    // read as part of the escape \x1b.
    WriteFile(src, "\x1b" "E\x1b&l100000X" "Many copies of one page\r\n\x0c\x1b" "E");
    auto set = MakeSet(Props::pdtPDF);
    TPDFConvertImageGhost task(set.get());
    task.TimeOut = 20000;
    const QString pdf = out + QStringLiteral("/copies.pdf");
    // Either result is accepted, depending on how fast the machine is; what counts is that the
    // call returns and that its outcome is consistent.
    const TConvertResult r = task.Convert(src, pdf, nullptr);
    if (r == crOK)
        EXPECT_GE(PdfPages(pdf), 1);
    else
        EXPECT_FALSE(task.LastError().isEmpty());
    ExpectClean();
}

} // namespace

namespace {

// Label-printer files: the bitmap becomes a one-page PDF; a broken one fails
// with the decoder's reason and leaves no temporary bitmap.
TEST_F(Conversion, LabelPrinterBitmaps)
{
    // The complete label announces 2 bytes per row and 3 rows, and 2 x 3 = 6 data bytes follow.
    // Their length is given because the last one is zero. The short label breaks off after the
    // position, so there is no size to decode.
    struct Case {
        const char *name;
        QByteArray data;
        TConvertResult result;
    } cases[] = {
        {"label.prn", "SIZE 4,2\r\nBITMAP 10,20,2,3,0," + QByteArray("\x0f\xf0\xaa\x55\xff\x00", 6) + "\r\nPRINT 1\r\n",
         crOK},
        {"short.prn", "SIZE 4,2\r\nBITMAP 10,20\r\n", crRetry},
    };
    for (const Case &c : cases) {
        const QString src = dir.filePath(QLatin1String(c.name));
        WriteFile(src, c.data);
        auto set = MakeSet(Props::pdtPDF);
        TPDFConvertImageGhost task(set.get());
        const QString pdf = out + QStringLiteral("/label.pdf");
        EXPECT_EQ(task.Convert(src, pdf, nullptr), c.result) << c.name << qPrintable(task.LastError());
        // PdfPages answers 0 for a missing file, so the failing row also checks that no usable PDF
        // was left.
        EXPECT_EQ(PdfPages(pdf), c.result == crOK ? 1 : 0) << c.name;
        QFile::remove(pdf);
    }
    ExpectClean();
}

} // namespace

namespace {

// The thumbnail's request for a PDF inside a print file: page 1 of a
// multi-page document becomes the JPEG itself, nothing else is left.
TEST_F(Conversion, FirstPageOfPdfContentBecomesTheJpeg)
{
    const QString prn = dir.filePath(QStringLiteral("doc.prn"));
    // The content is a PDF under a print file's name, so the route must follow from the bytes and
    // not from the suffix.
    ASSERT_TRUE(QFile::copy(testsupport::samplesDir() + QStringLiteral("/pdf/annots.pdf"), prn));
    auto set = MakeSet(Props::pdtJPG);
    set->FExtractPages = QStringLiteral("1");
    TPDFConvertImageGhost task(set.get());
    const QString jpg = out + QStringLiteral("/thumb.jpg");
    EXPECT_EQ(task.Convert(prn, jpg, nullptr), crOK) << qPrintable(task.LastError());
    EXPECT_FALSE(QImage(jpg, "JPG").isNull());
    // No name with a page number may appear: the single requested page takes the destination name
    // itself.
    EXPECT_EQ(FilesIn(out), QStringList{jpg});
    ExpectClean();
}

} // namespace

namespace {

// A PRN without "@PJL" is PCL only with more than 100 escape characters.
TEST_F(Conversion, PrnNeedsMoreThanHundredEscapesForPcl)
{
    // The two values sit on either side of the limit: 100 is not more than 100, 101 is.
    for (int escapes : {100, 101}) {
        QByteArray job;
        // Each reset command adds one escape character, and the text after the loop adds none, so
        // the count in the file is exact. The form feed at its end finishes the page.
        for (int i = 0; i < escapes; ++i)
            job += "\x1b" "E";
        job += "Hello from PCL\r\n\x0c";
        const QString prn = dir.filePath(QStringLiteral("esc%1.prn").arg(escapes));
        WriteFile(prn, job);
        auto set = MakeSet(Props::pdtPDF);
        TPDFConvertImageGhost task(set.get());
        task.TimeOut = 30000;
        const QString pdf = out + QStringLiteral("/esc.pdf");
        const TConvertResult r = task.Convert(prn, pdf, nullptr);
        std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(pdf);
        // The page text decides, not the result code alone: for 100 escapes the test leaves open
        // how the job ends, as long as it was not printed as PCL. A missing PDF gives a null
        // document and stops the expression before it is used.
        const bool pclText = r == crOK && doc && doc->page(0)->text(QRectF()).contains(QStringLiteral("Hello from PCL"));
        EXPECT_EQ(pclText, escapes > 100) << escapes << qPrintable(task.LastError());
        QFile::remove(pdf);
    }
    ExpectClean();
}

} // namespace

namespace {

// SingleImage JPEG: up to ten pages are stacked top to bottom into Dest.
TEST_F(Conversion, SingleImageJpegStacksThePages)
{
    const QString multi = testsupport::samplesDir() + QStringLiteral("/pdf/annots.pdf");
    const int pages = PdfPages(multi);
    ASSERT_GT(pages, 1);
    // The stack takes ten pages at most, so a longer sample would make the height check below
    // meaningless.
    ASSERT_LE(pages, 10);
    auto set = MakeSet(Props::pdtJPG);
    set->SetSingleImage(true);
    set->Picture()->SetDPI(20); // small pages keep the stack small
    set->TIFF()->InitDPI(20);
    TPDFConvertImageGhost task(set.get());
    const QString dest = out + QStringLiteral("/stack.jpg");
    EXPECT_EQ(task.Convert(multi, dest, nullptr), crOK) << qPrintable(task.LastError());
    const QImage stack(dest, "JPG");
    ASSERT_FALSE(stack.isNull());
    // For four pages of 100 by 130 pixels the stack is 520 high, above the limit of 100 x 3 = 300,
    // while a single page of 130 stays below it.
    EXPECT_GT(stack.height(), stack.width() * (pages - 1)) << "one page below the other";
    EXPECT_EQ(FilesIn(out), QStringList{dest});
    ExpectClean();
}

} // namespace

namespace {

// "psz" is gzip-compressed PostScript: unpacked to a private temporary copy
// that is gone afterwards; a "psz" that is not gzip fails.
TEST_F(Conversion, CompressedPostScript)
{
    const QString psz = dir.filePath(QStringLiteral("tiger.psz"));
    QProcess gzip;
    // Has to be set before start(). With -c gzip writes to standard output and leaves the sample
    // untouched.
    gzip.setStandardOutputFile(psz);
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-c"), testsupport::samples(QStringLiteral("ps")).value(0)});
    ASSERT_TRUE(gzip.waitForFinished(30000));
    const QString notGzip = dir.filePath(QStringLiteral("plain.psz"));
    // Valid PostScript but not compressed, so a failure comes from the unpacking and not from the
    // interpreter.
    WriteFile(notGzip, "%!PS\nshowpage\n");
    struct Case {
        QString source;
        TConvertResult result;
    } cases[] = {{psz, crOK}, {notGzip, crRetry}};
    for (const Case &c : cases) {
        auto set = MakeSet(Props::pdtPDF);
        TPDFConvertImageGhost task(set.get());
        const QString pdf = out + QStringLiteral("/psz.pdf");
        EXPECT_EQ(task.Convert(c.source, pdf, nullptr), c.result) << qPrintable(c.source + task.LastError());
        // Compares two truth values: a PDF with pages must exist exactly when success is expected.
        EXPECT_EQ(PdfPages(pdf) >= 1, c.result == crOK);
        QFile::remove(pdf);
    }
    ExpectClean();
}

} // namespace

namespace {

// --- TIFF targets of the library route

struct TiffPageInfo {
    // The field types must match what libtiff stores through its variable argument list, which the
    // compiler does not check: 16 bits for the first four, 32 bits for options and sizes, float
    // for the resolution. A tag that is absent leaves its field at zero.
    uint16_t compression = 0, bits = 0, samples = 0, photometric = 0;
    uint32_t group3 = 0, width = 0, height = 0;
    float xres = 0;
};

// Every page of a TIFF file as libtiff reads it.
QList<TiffPageInfo> ReadTiff(const QString &file)
{
    QList<TiffPageInfo> pages;
    TIFF *tif = TIFFOpen(QFile::encodeName(file).constData(), "r");
    // A file that cannot be opened gives an empty list, so callers check the size before they
    // index.
    if (!tif)
        return pages;
    // TIFFOpen has already read the first directory, so the body runs once before moving on.
    do {
        TiffPageInfo p;
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &p.compression);
        // These two tags may be left out of a file; the defaulted call then fills in the
        // standard's value instead of leaving zero.
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p.bits);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &p.samples);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p.photometric);
        TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &p.group3);
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &p.xres);
        pages << p;
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

using C = TTIFFileProperties;

class TiffConversion : public Conversion
{
protected:
    // The low default resolution keeps the pages small and is what the resolution check in
    // CompressionAndColoursOfAPage expects.
    std::unique_ptr<Props> MakeTiffSet(C::TioTIFFCompression compression, C::TTIFFColorType colours, int dpi = 40)
    {
        auto set = MakeSet(Props::pdtTIF);
        set->TIFF()->FCompression = compression;
        set->TIFF()->FColors = colours;
        set->TIFF()->InitDPI(dpi);
        return set;
    }
    void TearDown() override
    {
        // The combined page total is process-wide.
        std::lock_guard<std::mutex> guard(GsLock());
        GsCombinedPageTotal() = 0;
        Conversion::TearDown();
    }
    QString Sample(const char *name) { return testsupport::samplesDir() + QStringLiteral("/pdf/") + QLatin1String(name); }
};

// One page, one file: what is stored follows the compression and colours.
TEST_F(TiffConversion, CompressionAndColoursOfAPage)
{
    // The stored format can differ from the request: CCITT1D with true colour ends up as 8-bit
    // grey with LZW. Both Group 3 rows share one compression tag and differ in the option bit
    // alone. 16 colours need 4 bits per pixel and 256 need 8, both with a palette.
    struct Case {
        const char *source;
        C::TioTIFFCompression compression;
        C::TTIFFColorType colours;
        uint16_t tag, bits, samples, photometric;
        uint32_t group3;
    } cases[] = {
        {"alphabet.pdf", C::ioTIFF_CCITT1D, C::tctTrueColor, COMPRESSION_LZW, 8, 1, PHOTOMETRIC_MINISBLACK, 0},
        {"alphabet.pdf", C::ioTIFF_G3FAX1D, C::tctTrueColor, COMPRESSION_CCITTFAX3, 1, 1, PHOTOMETRIC_MINISWHITE, 0},
        {"alphabet.pdf", C::ioTIFF_G3FAX2D, C::tctTrueColor, COMPRESSION_CCITTFAX3, 1, 1, PHOTOMETRIC_MINISWHITE,
         GROUP3OPT_2DENCODING},
        {"alphabet.pdf", C::ioTIFF_G4FAX, C::tct256, COMPRESSION_CCITTFAX4, 1, 1, PHOTOMETRIC_MINISWHITE, 0},
        {"vasarely.pdf", C::ioTIFF_LZW, C::tctTrueColor, COMPRESSION_LZW, 8, 3, PHOTOMETRIC_RGB, 0},
        {"vasarely.pdf", C::ioTIFF_LZW, C::tct16, COMPRESSION_LZW, 4, 1, PHOTOMETRIC_PALETTE, 0},
        {"vasarely.pdf", C::ioTIFF_LZW, C::tct256, COMPRESSION_LZW, 8, 1, PHOTOMETRIC_PALETTE, 0},
        // The PackBits device renders black and white: 256 colours of that are grey.
        {"vasarely.pdf", C::ioTIFF_PACKBITS, C::tct256, COMPRESSION_PACKBITS, 8, 1, PHOTOMETRIC_MINISBLACK, 0},
        {"vasarely.pdf", C::ioTIFF_JPEG, C::tctTrueColor, COMPRESSION_JPEG, 8, 3, PHOTOMETRIC_RGB, 0},
        {"vasarely.pdf", C::ioTIFF_UNCOMPRESSED, C::tctTrueColor, COMPRESSION_NONE, 8, 3, PHOTOMETRIC_RGB, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " compression " << c.compression << " colours " << c.colours);
        auto set = MakeTiffSet(c.compression, c.colours);
        TPDFConvertImageGhost task(set.get());
        const QString dest = out + QStringLiteral("/page.tiff");
        ASSERT_EQ(task.Convert(Sample(c.source), dest, nullptr), crOK) << qPrintable(task.LastError());
        const QList<TiffPageInfo> pages = ReadTiff(dest);
        ASSERT_EQ(pages.size(), 1);
        EXPECT_EQ(pages[0].compression, c.tag);
        EXPECT_EQ(pages[0].bits, c.bits);
        EXPECT_EQ(pages[0].samples, c.samples);
        EXPECT_EQ(pages[0].photometric, c.photometric);
        // Masks out the other option bits, so only the choice between one- and two-dimensional
        // coding is compared.
        EXPECT_EQ(pages[0].group3 & GROUP3OPT_2DENCODING, c.group3);
        EXPECT_FLOAT_EQ(pages[0].xres, 40);
        EXPECT_EQ(FilesIn(out), QStringList{dest});
        QFile::remove(dest);
    }
    ExpectClean();
}

// Without "unite" every page is its own file, named by the template, turned
// by the set's rotation.
TEST_F(TiffConversion, OneFilePerPageTurned)
{
    auto upright = MakeTiffSet(C::ioTIFF_G4FAX, C::tctAuto);
    upright->FExtractPages = QStringLiteral("2-3");
    TPDFConvertImageGhost first(upright.get());
    ASSERT_EQ(first.Convert(Sample("annots.pdf"), out + QStringLiteral("/annots.tiff"), nullptr), crOK)
        << qPrintable(first.LastError());
    // The numbers are those of the source pages: the range 2-3 gives page2 and page3, not page1
    // and page2.
    const QStringList names{out + QStringLiteral("/annots.page2.tiff"), out + QStringLiteral("/annots.page3.tiff")};
    EXPECT_EQ(FilesIn(out), names);
    EXPECT_EQ(first.FileList, names);
    // Read into memory now, because the files are deleted before the turned version is compared
    // with it.
    const QList<TiffPageInfo> page2 = ReadTiff(names[0]);
    ASSERT_EQ(page2.size(), 1);
    EXPECT_EQ(page2[0].compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(page2[0].bits, 1);
    // The second conversion writes the same names; a file left from the first could pass for its
    // result.
    for (const QString &n : names)
        QFile::remove(n);

    auto turned = MakeTiffSet(C::ioTIFF_G4FAX, C::tctAuto);
    turned->FExtractPages = QStringLiteral("2-3");
    turned->SetRotationAngle(90);
    TPDFConvertImageGhost second(turned.get());
    ASSERT_EQ(second.Convert(Sample("annots.pdf"), out + QStringLiteral("/annots.tiff"), nullptr), crOK)
        << qPrintable(second.LastError());
    const QList<TiffPageInfo> turnedPage2 = ReadTiff(names[0]);
    ASSERT_EQ(turnedPage2.size(), 1);
    // A quarter turn swaps the sides, so width and height are compared crosswise.
    EXPECT_EQ(turnedPage2[0].width, page2[0].height);
    EXPECT_EQ(turnedPage2[0].height, page2[0].width);
    ExpectClean();
}

// "Unite": every page of the source in one TIFF; with CombineImage further
// sources add their pages to it.
TEST_F(TiffConversion, PagesUniteIntoOneFile)
{
    const int pages = PdfPages(Sample("annots.pdf"));
    // The combining steps further down take pages 1-2 of this file, and a third page shows that
    // the range is respected.
    ASSERT_GT(pages, 2);
    // PDF content in a print file goes the same way.
    const QString prn = dir.filePath(QStringLiteral("annots.prn"));
    ASSERT_TRUE(QFile::copy(Sample("annots.pdf"), prn));
    auto set = MakeTiffSet(C::ioTIFF_G4FAX, C::tctAuto);
    // One output file for the whole source, in contrast to OneFilePerPageTurned.
    set->SetbSeparateFiles(Props::sfUnite);
    TPDFConvertImageGhost task(set.get());
    const QString dest = out + QStringLiteral("/all.tiff");
    ASSERT_EQ(task.Convert(prn, dest, nullptr), crOK) << qPrintable(task.LastError());
    const QList<TiffPageInfo> all = ReadTiff(dest);
    ASSERT_EQ(all.size(), pages);
    for (const TiffPageInfo &p : all) {
        EXPECT_EQ(p.compression, COMPRESSION_CCITTFAX4);
        EXPECT_EQ(p.bits, 1);
    }
    EXPECT_EQ(FilesIn(out), QStringList{dest});

    // A PostScript-family source of unknown length ends after its last page.
    const QString epi = dir.filePath(QStringLiteral("drawing.epi"));
    // The copy gets the suffix "epi" so that the library route takes it, which does not learn the
    // number of pages beforehand.
    ASSERT_TRUE(QFile::copy(testsupport::samples(QStringLiteral("eps")).value(0), epi));
    auto ps = MakeTiffSet(C::ioTIFF_LZW, C::tctAuto);
    ps->SetbSeparateFiles(Props::sfUnite);
    TPDFConvertImageGhost fromPs(ps.get());
    const QString psDest = out + QStringLiteral("/drawing.tiff");
    ASSERT_EQ(fromPs.Convert(epi, psDest, nullptr), crOK) << qPrintable(fromPs.LastError());
    EXPECT_EQ(ReadTiff(psDest).size(), 1);
    QFile::remove(psDest);

    const QString combined = out + QStringLiteral("/combined.tiff");
    // The totals add up over the rows: 1 page, then 1 + 2 = 3, then 3 + 1 = 4.
    struct Step {
        const char *source;
        const char *extract;
        int pagesAfter;
    } steps[] = {{"alphabet.pdf", "", 1}, {"annots.pdf", "1-2", 3}, {"vasarely.pdf", "", 4}};
    for (const Step &s : steps) {
        // Each step uses a new set and task but the same destination, as separate jobs of a batch
        // would. The pages of earlier steps have to survive in the file.
        auto more = MakeTiffSet(C::ioTIFF_LZW, C::tct256);
        more->SetbSeparateFiles(Props::sfUnite);
        more->FCombineImage = true;
        more->FExtractPages = QLatin1String(s.extract);
        TPDFConvertImageGhost add(more.get());
        ASSERT_EQ(add.Convert(Sample(s.source), combined, nullptr), crOK) << s.source << qPrintable(add.LastError());
        EXPECT_EQ(ReadTiff(combined).size(), s.pagesAfter) << s.source;
    }
    const QList<TiffPageInfo> combinedPages = ReadTiff(combined);
    ASSERT_EQ(combinedPages.size(), 4);
    for (const TiffPageInfo &p : combinedPages)
        EXPECT_EQ(p.compression, COMPRESSION_LZW);
    EXPECT_EQ(FilesIn(out), (QStringList{dest, combined}));
    ExpectClean();
}

// --- PDF/A

bool DeclaresPdfa(const QString &file)
{
    const QByteArray bytes = ReadFile(file);
    return bytes.contains("pdfaid:part") || bytes.contains("pdfaid:part=");
}

TEST_F(Conversion, ConvertToPdfaReplacesTheFileOnlyWithAResult)
{
    const QString doc = out + QStringLiteral("/doc.pdf");
    // The conversion replaces its input, so it works on a copy and the sample stays unchanged for
    // other tests.
    ASSERT_TRUE(QFile::copy(testsupport::samplesDir() + QStringLiteral("/pdf/annots.pdf"), doc));
    // Without this the check after the conversion would prove nothing.
    ASSERT_FALSE(DeclaresPdfa(doc));
    EXPECT_EQ(TPDFConvertImageGhost::ConvertToPDFA(doc), crOK);
    EXPECT_TRUE(DeclaresPdfa(doc));
    EXPECT_EQ(PdfPages(doc), PdfPages(testsupport::samplesDir() + QStringLiteral("/pdf/annots.pdf")));
    EXPECT_EQ(FilesIn(out), QStringList{doc});

    // Failures leave the file as it was: unreadable content, and a name
    // "~" that belongs to someone else.
    const QString broken = out + QStringLiteral("/broken.pdf");
    WriteFile(broken, "%PDF-1.4\nthis is no PDF at all\n");
    EXPECT_NE(TPDFConvertImageGhost::ConvertToPDFA(broken), crOK);
    EXPECT_EQ(ReadFile(broken), QByteArray("%PDF-1.4\nthis is no PDF at all\n"));

    // Taken after the first conversion, so this is the PDF/A version that the failing attempts
    // below must leave alone.
    const QByteArray before = ReadFile(doc);
    // The neighbouring name with a tilde is occupied on purpose: the call has to give up rather
    // than overwrite that file.
    WriteFile(doc + QLatin1Char('~'), "keep me");
    EXPECT_NE(TPDFConvertImageGhost::ConvertToPDFA(doc), crOK);
    EXPECT_EQ(ReadFile(doc), before);
    EXPECT_EQ(ReadFile(doc + QLatin1Char('~')), QByteArray("keep me"));
    // A level that cannot be written as asked is refused before anything runs.
    for (const auto level : {TPDFFileProperties::pdfa_2u, TPDFFileProperties::pdfa_3u}) {
        EXPECT_EQ(TPDFConvertImageGhost::ConvertToPDFA(doc, level), crRetry) << level;
        EXPECT_EQ(ReadFile(doc), before);
    }
    // The broken file, the document and the foreign file are all that is left, so none of the
    // failed attempts kept a working copy.
    EXPECT_EQ(FilesIn(out), (QStringList{broken, doc, doc + QLatin1Char('~')}));
    ExpectClean();
}

} // namespace
