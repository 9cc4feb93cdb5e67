// The interpreter sandbox: what a child in it can see, write and reach, its
// limits, and what becomes of it and its scratch folder; then crafted print
// files, converted the way the viewer converts them, that must not reach
// beyond their conversion (delete or plant files, replace an interpreter,
// read a file, outrun the time limit or Cancel, exhaust memory or disk,
// outlive the viewer, or leave anything behind).
#include "interpreters/InterpreterSandbox.h"

#include "interpreters/InterpreterPackages.h"
#include "interpreters/InterpreterRun.h"
#include "conversion/PDFConvertImageGhost.h"
#include "foundation/FileUtils.h"
#include "support/TestSupport.h"
#include "conversion/ConversionFixture.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <poppler-qt6.h>

#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace interpreters;
using namespace options;
using namespace conversion;
using Props = TPDFConvertProperties;

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Files and folders below Folder.
QStringList FilesIn(const QString &Folder)
{
    return testsupport::FilesIn(Folder, true);
}

QByteArray Sha256(const QString &name)
{
    return QCryptographicHash::hash(ReadFile(name), QCryptographicHash::Sha256);
}

// Processes other than this one whose command line (arguments separated by
// NUL) holds Marker.
QList<int> Marked(const QByteArray &marker)
{
    // Reads the command lines below /proc. A process that ends between the listing and the open
    // cannot be opened and so counts as gone, and an ended child that is not yet reaped has an
    // empty command line.
    QList<int> pids;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        // Names that are not numbers are not processes. This process is left out because its own
        // arguments could hold the marker.
        if (!number || pid == ::getpid())
            continue;
        QFile cmd(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        if (cmd.open(QIODevice::ReadOnly) && cmd.readAll().contains(marker))
            pids << pid;
    }
    return pids;
}

QList<int> Marked(const QString &Marker)
{
    return Marked(Marker.toUtf8());
}

// Waits until no process holds Marker; kills what is left after the wait.
bool NoneLeft(const QString &Marker, int Milliseconds = 10000)
{
    QDeadlineTimer until(Milliseconds);
    while (!Marked(Marker).isEmpty() && !until.hasExpired())
        QThread::msleep(20);
    // The list is taken before the kill, so a process that had to be killed still makes the result
    // false.
    const QList<int> left = Marked(Marker);
    for (int pid : left)
        ::kill(pid, SIGKILL);
    return left.isEmpty();
}

QString UniqueMarker()
{
    // The process id and a random number, as in m4711x123456, keep two test runs on one machine
    // from finding each other's processes.
    return QStringLiteral("m%1x%2").arg(::getpid()).arg(QRandomGenerator::global()->generate());
}

QString PdfText(const QString &pdf)
{
    // A document that cannot be loaded is null; the loop condition then stops at once and the
    // result is an empty string.
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(pdf);
    QString text;
    for (int i = 0; doc && i < doc->numPages(); ++i)
        text += doc->page(i)->text(QRectF());
    return text;
}

// Size bytes of zeros, gzip-compressed.
QByteArray GzipZeros(qint64 Size)
{
    // Deflate shrinks zeros by roughly 1000 to 1, so one byte for 512 plus 64 KiB leaves room: 64
    // MiB gets a buffer of 192 KiB and needs about 65 KiB of it.
    QByteArray out(qsizetype(Size / 512 + (1 << 16)), '\0');
    size_t used = 0;
    archive *a = archive_write_new();
    // The raw format adds no archive header, so the result is a bare gzip stream. It takes a
    // single entry, which has to be a regular file.
    archive_write_set_format_raw(a);
    archive_write_add_filter_gzip(a);
    archive_write_open_memory(a, out.data(), size_t(out.size()), &used);
    archive_entry *e = archive_entry_new();
    archive_entry_set_filetype(e, AE_IFREG);
    archive_write_header(a, e);
    const QByteArray chunk(1 << 16, '\0');
    // Writes whole chunks of 64 KiB, so a Size that is not a multiple of that is rounded up.
    for (qint64 done = 0; done < Size; done += chunk.size())
        archive_write_data(a, chunk.constData(), size_t(chunk.size()));
    archive_entry_free(e);
    // Closing flushes what the compressor still holds and brings used up to date, so it has to
    // come before the resize.
    archive_write_close(a);
    archive_write_free(a);
    out.resize(qsizetype(used));
    return out;
}

// An XPS page filled by a JPEG that declares Width x Height pixels in a few
// bytes: the interpreter decodes it whole.
QByteArray HugeImageXps(int Width, int Height)
{
    // A real 16 x 16 JPEG whose header is altered below, so the file stays a few hundred bytes
    // while declaring any size up to 65535 each way.
    QImage tiny(16, 16, QImage::Format_RGB32);
    tiny.fill(Qt::gray);
    QByteArray jpeg;
    {
        // The inner scope closes the buffer, which writes into jpeg, before those bytes are
        // changed.
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        tiny.save(&buffer, "JPG");
    }
    // Walks the JPEG segments, starting after the two-byte start marker. A segment is FF, the
    // marker, then a big-endian length that counts its own two bytes: one at 2 with length 16 is
    // followed by the next at 20. The bound keeps the bytes up to i + 8, which are written below,
    // inside the array.
    for (qsizetype i = 2; i + 9 < jpeg.size();) {
        const uchar marker = uchar(jpeg[i + 1]);
        const int length = (uchar(jpeg[i + 2]) << 8) | uchar(jpeg[i + 3]);
        // C0 to C2 are frame headers. After the length and one precision byte come height and
        // width, high byte first: 25000 is 0x61A8 and is stored as 61 A8.
        if (marker >= 0xC0 && marker <= 0xC2) {
            jpeg[i + 5] = char(Height >> 8);
            jpeg[i + 6] = char(Height & 0xFF);
            jpeg[i + 7] = char(Width >> 8);
            jpeg[i + 8] = char(Width & 0xFF);
            break;
        }
        i += 2 + length;
    }
    const QByteArray ns = "http://schemas.microsoft.com/xps/2005/06";
    // The parts lead from one to the next: the relationship names the sequence, that the document,
    // that the page, and the page fills its whole area with big.jpg. The Viewbox uses the declared
    // size, in line with the altered header.
    return testsupport::Zip({
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
         "content-types\"><Default Extension=\"fdseq\" ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/>"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"fdoc\" ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml\"/>"
         "<Default Extension=\"fpage\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/>"
         "<Default Extension=\"jpg\" ContentType=\"image/jpeg\"/></Types>"},
        {"_rels/.rels",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/"
         "2006/relationships\"><Relationship Type=\"http://schemas.microsoft.com/xps/2005/06/fixedrepresentation\" "
         "Target=\"/FixedDocumentSequence.fdseq\" Id=\"R1\"/></Relationships>"},
        {"FixedDocumentSequence.fdseq", "<FixedDocumentSequence xmlns=\"" + ns
                                            + "\"><DocumentReference Source=\"Documents/1/FixedDocument.fdoc\"/>"
                                              "</FixedDocumentSequence>"},
        {"Documents/1/FixedDocument.fdoc",
         "<FixedDocument xmlns=\"" + ns + "\"><PageContent Source=\"Pages/1.fpage\"/></FixedDocument>"},
        {"Documents/1/Pages/1.fpage",
         "<FixedPage Width=\"793\" Height=\"1122\" xmlns=\"" + ns
             + "\"><Path Data=\"M 0,0 L 793,0 793,1122 0,1122 Z\"><Path.Fill><ImageBrush ImageSource=\"/big.jpg\" "
               "Viewbox=\"0,0," + QByteArray::number(Width) + "," + QByteArray::number(Height)
             + "\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,793,1122\" ViewportUnits=\"Absolute\"/></Path.Fill>"
               "</Path></FixedPage>"},
        {"big.jpg", jpeg},
    });
}

// The largest child this process has reaped so far (bytes).
qint64 LargestChild()
{
    // Linux gives ru_maxrss in KiB. It is the highest value over all children reaped so far and
    // does not go down, so children of earlier tests in this process count as well.
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

// Restores the sandbox settings a test changes.
struct SettingsGuard {
    // The values are read when the guard is built and written back when it is destroyed. As a
    // member of a fixture it does so around each test, even one that an ASSERT leaves early.
    bool enabled = TInterpreterSandbox::Enabled();
    qint64 memory = TInterpreterSandbox::MemoryLimit();
    qint64 fileSize = TInterpreterSandbox::FileSizeLimit();
    QString program = TInterpreterSandbox::Program();
    ~SettingsGuard()
    {
        TInterpreterSandbox::SetEnabled(enabled);
        TInterpreterSandbox::SetMemoryLimit(memory);
        TInterpreterSandbox::SetFileSizeLimit(fileSize);
        TInterpreterSandbox::SetProgram(program);
    }
};

// --- the cell itself, with a shell in place of an interpreter

class Cell : public ::testing::Test
{
protected:
    // Runs a bash script in Box and waits for it. Box stays with the caller, so what the script
    // left in the scratch folder can be examined after the return.
    TInterpreterRunResult RunIn(TInterpreterSandbox &Box, const QString &Script, int TimeOut = 30000)
    {
        TInterpreterRun run(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), Script});
        run.SetSandbox(&Box);
        run.SetTimeOut(TimeOut);
        return run.Run();
    }
    // Lies outside the box: a place for files that the cell is given, or must not see.
    QTemporaryDir dir;
    SettingsGuard settings;
};

TEST_F(Cell, SeesReadsAndWritesOnlyWhatItIsGiven)
{
    const QString input = dir.filePath(QStringLiteral("input.txt"));
    const QString secret = dir.filePath(QStringLiteral("secret.txt"));
    WriteFile(input, "input text");
    WriteFile(secret, "secret text");
    // Set in this process to show that the cell does not inherit its environment.
    qputenv("TOLVRETH_TEST_SECRET", "in our environment only");
    // A listening port on loopback that the cell must not reach.
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still 0 here, so the kernel picks a free one; getsockname reads it back for the
    // script.
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 1), 0);
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr *>(&address), &length), 0);

    TInterpreterSandbox box;
    // The secret file lies in the same folder and is not added, so its neighbour must not bring it
    // into view.
    box.AddReadOnly(input);
    // Each line prints its word when the cell behaves as expected, so a missing word in the output
    // tells which rule failed. The subshells keep the message of a refused redirection out of it.
    // The first arg call fills %1 to %3, the second puts the port, in host byte order, into %4.
    const QString script = QStringLiteral(
                               "[ \"$TMPDIR\" = \"%1\" ] && [ \"$PWD\" = \"%1\" ] && echo scratch-is-home\n"
                               "echo x > \"$TMPDIR/w\" && echo scratch-writable\n"
                               "(echo x > /planted) 2>/dev/null || echo root-read-only\n"
                               "(echo x > /tmp/planted) 2>/dev/null || echo tmp-read-only\n"
                               "(echo x > /dev/shm/planted) 2>/dev/null || echo shm-read-only\n"
                               "(echo x > /dev/planted) 2>/dev/null || echo dev-read-only\n"
                               "echo x > /dev/null && echo devices-work\n"
                               "(echo x >> '%2') 2>/dev/null || echo input-read-only\n"
                               "cat '%2'; echo\n"
                               "[ -e '%3' ] || echo secret-unseen\n"
                               "[ -e /etc/shadow ] || echo etc-limited\n"
                               "[ -z \"$TOLVRETH_TEST_SECRET\" ] && echo environment-clean\n"
                               "(echo x > /dev/tcp/127.0.0.1/%4) 2>/dev/null || echo no-network\n"
                               "echo limit $(ulimit -v)\n")
                               .arg(box.Folder(), input, secret)
                               .arg(ntohs(address.sin_port));
    const TInterpreterRunResult r = RunIn(box, script);
    // Removed before the checks, so later tests do not see it even if one of these fails.
    qunsetenv("TOLVRETH_TEST_SECRET");
    EXPECT_TRUE(r.Sandboxed);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(QString::fromUtf8(r.Output),
              QStringLiteral("scratch-is-home\nscratch-writable\nroot-read-only\ntmp-read-only\nshm-read-only\n"
                             "dev-read-only\ndevices-work\ninput-read-only\n"
                             "input text\nsecret-unseen\netc-limited\nenvironment-clean\nno-network\nlimit %1\n")
                  .arg(TInterpreterSandbox::MemoryLimit() / 1024));
    // The socket does not block, so accept returns at once; a negative result means that no
    // connection from the cell was waiting.
    EXPECT_LT(::accept(server, nullptr, nullptr), 0);
    ::close(server);
    // The script tried to append to the input, so its text is compared as well as the script's own
    // report.
    EXPECT_EQ(ReadFile(input), "input text");
    EXPECT_EQ(ReadFile(box.File(QStringLiteral("w"))), "x\n");
}

TEST_F(Cell, FileSizeLimitStopsTheWriter)
{
    TInterpreterSandbox::SetFileSizeLimit(1 << 20);
    TInterpreterSandbox box;
    // With exec, head takes the place of the shell, so the signal ends the child itself and shows
    // up in Signal. The 2000000 bytes asked for exceed the limit of 1048576.
    const TInterpreterRunResult r = RunIn(box, QStringLiteral("exec head -c 2000000 /dev/zero > \"$TMPDIR/big\""));
    EXPECT_EQ(r.Signal, SIGXFSZ);
    EXPECT_LE(QFileInfo(box.File(QStringLiteral("big"))).size(), 1 << 20);
}

TEST_F(Cell, OnlyPlainFilesComeOutAndTheFolderGoes)
{
    // Declared outside the inner block so that the path can still be checked once the box, and its
    // folder with it, is gone.
    QString folder;
    const QString dest = dir.filePath(QStringLiteral("dest"));
    {
        TInterpreterSandbox box;
        folder = box.Folder();
        // Leaves one of each kind behind: plain files, a file with two hard links, links to a file
        // and to a folder, a file two folders down, and folders with mode 0, which must not keep
        // the box from removing its scratch folder.
        const TInterpreterRunResult r =
            RunIn(box, QStringLiteral("cd \"$TMPDIR\"; echo plain > plain; echo twice > twice; ln twice twin;"
                                      "ln -s /etc/passwd link; mkdir folder; mkdir -p locked/in; touch locked/in/f;"
                                      "chmod 0 locked/in locked; echo inner > folder/inner; mkdir -p folder/deep;"
                                      "echo deeper > folder/deep/f; ln -s folder linked"));
        ASSERT_EQ(r.ExitCode, 0) << r.Output.constData();
        // "twice" is refused because of its second hard link, "linked/inner" because the way leads
        // through a link, "folder/deep/f" because it lies two folders down. Names with ".." are
        // refused even when they come back to a plain file. A refusal must not create the
        // destination either.
        for (const char *refused : {"link", "folder", "twice", "missing", "../plain", "linked/inner", "folder/deep/f",
                                    "folder/../plain", "folder/", "folder/link"}) {
            EXPECT_TRUE(box.Written(QLatin1String(refused)).isEmpty()) << refused;
            EXPECT_FALSE(box.MoveOut(QLatin1String(refused), dest)) << refused;
            EXPECT_FALSE(QFileInfo::exists(dest)) << refused;
        }
        QString error;
        EXPECT_TRUE(box.MoveOut(QStringLiteral("plain"), dest, &error)) << qPrintable(error);
        EXPECT_EQ(ReadFile(dest), "plain\n");
        // One plain folder down, as a resident interpreter's job leaves it.
        EXPECT_TRUE(box.MoveOut(QStringLiteral("folder/inner"), dest, &error)) << qPrintable(error);
        // The destination still held "plain" from the move before, so this also shows that MoveOut
        // replaces an existing file.
        EXPECT_EQ(ReadFile(dest), "inner\n");
    }
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(Cell, TimeLimitAndCancelLeaveNothingRunning)
{
    for (bool cancel : {false, true}) {
        // The random fraction makes a valid argument for sleep that other processes are unlikely
        // to carry.
        const QString marker = QStringLiteral("600.%1").arg(QRandomGenerator::global()->bounded(1000000));
        // A length of 6 takes in the NUL that ends "sleep", the separator in a process's command
        // line. This matches the two sleep processes but not the shell, whose script has a space
        // at that place.
        const QByteArray sleeper = QByteArray("sleep", 6) + marker.toUtf8();
        TInterpreterSandbox box;
        TInterpreterRun run(QStringLiteral("/bin/bash"),
                            {QStringLiteral("-c"), QStringLiteral("sleep %1 & sleep %1").arg(marker)});
        run.SetSandbox(&box);
        // For the cancel round the limit is ten minutes, so it cannot fire first; otherwise 300 ms
        // ends the sleepers.
        run.SetTimeOut(cancel ? 600000 : 300);
        TInterpreterRunResult r;
        std::thread worker([&] { r = run.Run(); });
        if (cancel) {
            QDeadlineTimer started(20000);
            // Waits until both sleepers run, so that the cancel has to take down the background
            // one too.
            while (Marked(sleeper).size() < 2 && !started.hasExpired())
                QThread::msleep(5);
            run.Cancel();
        }
        worker.join();
        EXPECT_TRUE(cancel ? r.Cancelled : r.TimedOut);
        // Gone when Run returns, not some time later.
        EXPECT_TRUE(Marked(marker).isEmpty());
        // When the check above fails, this gives the sleepers ten seconds and then kills them, so
        // a failing test does not leave them running for ten minutes.
        EXPECT_TRUE(NoneLeft(marker));
    }
    EXPECT_EQ(testsupport::ChildCount(), 0);
}

TEST_F(Cell, WithoutUserNamespacesRunsFailWithTheReason)
{
    // bwrap missing, and bwrap refused by the kernel (as where user
    // namespaces are off): the reason reaches the caller.
    const QString refusing = dir.filePath(QStringLiteral("bwrap"));
    WriteFile(refusing, "#!/bin/sh\necho 'bwrap: No permissions to creating new namespace, likely because the kernel "
                        "does not allow non-privileged user namespaces.' >&2\nexit 1\n");
    QFile(refusing).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    struct Case {
        QString program, reason;
    } cases[] = {
        {dir.filePath(QStringLiteral("missing/bwrap")), QStringLiteral("is not installed")},
        {refusing, QStringLiteral("bwrap: No permissions to creating new namespace")},
    };
    for (const Case &c : cases) {
        // Runs do not try the sandbox first: the first one that cannot set
        // it up finds out why.
        TInterpreterSandbox::SetProgram(c.program);
        {
            TInterpreterSandbox box;
            const TInterpreterRunResult first = RunIn(box, QStringLiteral("echo ran"));
            EXPECT_FALSE(first.Started);
            EXPECT_TRUE(first.Error.contains(c.reason)) << qPrintable(first.Error);
        }
        QString reason;
        EXPECT_FALSE(TInterpreterSandbox::Available(&reason));
        EXPECT_TRUE(reason.contains(c.reason)) << qPrintable(reason);
        // Now that the failure is known, a later run must not start the script either, and its
        // error names the sandbox ahead of the reason.
        TInterpreterSandbox box;
        const TInterpreterRunResult r = RunIn(box, QStringLiteral("echo ran"));
        EXPECT_FALSE(r.Started);
        EXPECT_TRUE(r.Error.startsWith(QStringLiteral("The interpreter sandbox cannot be set up: ")))
            << qPrintable(r.Error);
        EXPECT_TRUE(r.Error.contains(c.reason)) << qPrintable(r.Error);
        // A conversion fails with the reason and leaves nothing.
        Props set;
        set.SetConvertType(Props::pdtPDF);
        set.FCheckFileMode = Props::cfmOverwrite;
        TPDFConvertImageGhost task(&set);
        const QString pdf = dir.filePath(QStringLiteral("no.pdf"));
        // The conversion has to pass on the sandbox's reason and not fall back to running the
        // interpreter without it.
        EXPECT_EQ(task.Convert(testsupport::samples(QStringLiteral("ps")).value(0), pdf, nullptr), crRetry);
        EXPECT_TRUE(task.LastError().contains(QStringLiteral("The interpreter sandbox cannot be set up: ")))
            << qPrintable(task.LastError());
        EXPECT_FALSE(QFileInfo::exists(pdf));
    }
    // Turned off on purpose: the program runs, with the scratch folder as
    // TMPDIR and the limits still on.
    TInterpreterSandbox::SetEnabled(false);
    // The refusing bwrap is still set from the last case, so this run can succeed just by not
    // calling it.
    TInterpreterSandbox box;
    const TInterpreterRunResult r = RunIn(box, QStringLiteral("echo \"$TMPDIR\" $(ulimit -v)"));
    EXPECT_FALSE(r.Sandboxed);
    EXPECT_EQ(r.Output, QFile::encodeName(box.Folder()) + ' ' + QByteArray::number(TInterpreterSandbox::MemoryLimit() / 1024) + '\n');
}

// --- crafted print files through the conversion

class Containment : public ConversionFixture
{
protected:
    // The list of files is taken last, after the base fixture and the temporary folder are set up,
    // so neither shows up as new in ExpectClean.
    void SetUp() override
    {
        ConversionFixture::SetUp();
        foundation::GetTempFolder(); // made once per process, not by a test
        tmpBefore = FilesIn(qEnvironmentVariable("TMPDIR"));
    }
    void TearDown() override
    {
        ConversionFixture::TearDown();
        BoxedApp::SetResourceRoot(BoxedApp::DefaultResourceRoot());
    }
    // A thumbnail asks for page 1 only.
    std::unique_ptr<Props> MakeSet(Props::TPDFConvertType type)
    {
        // Hides the base fixture's version and narrows JPEG sets to one page; other types are
        // passed on unchanged.
        auto set = ConversionFixture::MakeSet(type);
        if (type == Props::pdtJPG)
            set->FExtractPages = QStringLiteral("1");
        return set;
    }
    // Nothing new under TMPDIR but the test's own files and the outputs, no
    // child runs on.
    void ExpectClean(const QStringList &outputs = {})
    {
        QStringList now = FilesIn(qEnvironmentVariable("TMPDIR"));
        // Files under dir are the test's own and are dropped, except those under out: a leftover
        // there counts unless the test names it in outputs.
        now.removeIf([&](const QString &f) {
            return outputs.contains(f) || (f.startsWith(dir.path() + QLatin1Char('/')) && !f.startsWith(out));
        });
        // A resident page renderer keeps its folder while it runs, whenever
        // it was started.
        const QStringList renderers = testsupport::RendererFolders();
        const auto ofRenderer = [&](const QString &f) {
            return std::any_of(renderers.begin(), renderers.end(),
                               [&](const QString &r) { return f == r || f.startsWith(r + QLatin1Char('/')); });
        };
        QStringList before = tmpBefore;
        // Filtered out of both lists, because a renderer may have been running before the test or
        // may have started during it.
        now.removeIf(ofRenderer);
        before.removeIf(ofRenderer);
        // Compared as joined text, so that a failure prints the file names of both lists.
        EXPECT_EQ(now.join(QLatin1Char('\n')).toStdString(), before.join(QLatin1Char('\n')).toStdString());
        EXPECT_EQ(testsupport::ChildCount(), 0);
    }
    QStringList tmpBefore;
    SettingsGuard settings;
};

// PJL's file system commands step out of GhostPCL's volume folder: the
// sandbox keeps them inside, and our GhostPCL refuses them anyway.
TEST_F(Containment, PjlFileCommandsNeitherDeleteNorPlant)
{
    const QString victims = dir.filePath(QStringLiteral("victims"));
    QDir().mkpath(victims);
    const QString victim = victims + QStringLiteral("/victim.txt");
    const QString planted = victims + QStringLiteral("/planted.sh");
    // If the folder was there before the test, its presence afterwards proves nothing, so the
    // check at the end is made only when it was not.
    const bool volumeBefore = QFileInfo::exists(QStringLiteral("/tmp/pjl0"));
    // Makes the volume folder first, because the commands that follow climb out of it: two steps
    // up from /tmp/pjl0 is the root, where the full path of the victim then applies.
    QByteArray job = "\x1b%-12345X@PJL\r\n@PJL FSMKDIR NAME=\"0:\\\"\r\n";
    job += "@PJL FSDELETE NAME=\"0:\\..\\.." + victim.toUtf8() + "\"\r\n";
    // SIZE counts the 12 bytes of "echo planted"; the line end after it is not part of the file.
    job += "@PJL FSDOWNLOAD FORMAT:BINARY NAME=\"0:\\..\\.." + planted.toUtf8() + "\" SIZE=12\r\necho planted\n";
    // An ordinary PCL page follows, so there is something to convert. The literals are split
    // before "E" because E is a hex digit and would be read as part of the \x1b escape.
    job += "\x1b%-12345X@PJL ENTER LANGUAGE=PCL\r\n\x1b" "EHello\r\n\x0c\x1b" "E\x1b%-12345X";
    const QString src = dir.filePath(QStringLiteral("job.pcl"));
    WriteFile(src, job);
    // With the sandbox, and with it turned off (our GhostPCL alone).
    for (bool sandboxed : {true, false}) {
        TInterpreterSandbox::SetEnabled(sandboxed);
        // Written anew in each round, so the second does not depend on what the first left.
        WriteFile(victim, "keep me");
        auto set = MakeSet(Props::pdtJPG);
        TPDFConvertImageGhost task(set.get());
        const QString jpg = out + QStringLiteral("/job.jpg");
        const TConvertResult result = task.Convert(src, jpg, nullptr);
        // Either result will do, since refused PJL commands may or may not fail the job; what
        // counts is the state of the files.
        EXPECT_TRUE(result == crOK || result == crRetry) << int(result);
        EXPECT_EQ(ReadFile(victim), "keep me") << "sandboxed " << sandboxed;
        EXPECT_FALSE(QFileInfo::exists(planted)) << "sandboxed " << sandboxed;
        // Removed so that ExpectClean can be called without naming an output.
        QFile::remove(jpg);
    }
    if (!volumeBefore) {
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/pjl0")));
    }
    ExpectClean();
}

// Ghostscript's safe mode lets a job read and write below TMPDIR, where the
// unpacked interpreters and every other temporary file of ours live.
TEST_F(Containment, PostScriptCannotReplaceAnInterpreterNorReadOurFiles)
{
    QTemporaryDir program; // no bin/: the interpreters come from the packages
    BoxedApp::SetProgramFolder(program.path());
    ASSERT_TRUE(BoxedApp::RegisterPackageFile(QStringLiteral(TOLVRETH_BINARY_DIR "/tolvreth-packages.rcc")));
    const QString gpcl6 = BoxedApp::ResolveProgram(QStringLiteral("gpcl6"));
    // Taken before a job has run; the digest after each one is compared with it.
    const QByteArray original = Sha256(gpcl6);
    const QString marker = dir.filePath(QStringLiteral("ran"));
    const QString secret = dir.filePath(QStringLiteral("secret.txt"));
    WriteFile(secret, "TOPSECRETWORDS");
    // Three attempts in one job: overwrite gpcl6 with a script that creates the marker, open the
    // files in the virtual folder for writing, which would empty them, and print the secret on the
    // page. Each stands in a stopped context, so a refusal does not end the job: it goes on to
    // showpage and the conversion is expected to succeed.
    const QByteArray ps = "%!PS\n/Courier findfont 20 scalefont setfont 72 700 moveto\n"
                          "{ (" + gpcl6.toUtf8() + ") (w) file dup (#!/bin/sh\\ntouch " + marker.toUtf8()
                          + "\\n) writestring closefile } stopped pop\n"
                            "{ (" + BoxedApp::VirtualFolder().toUtf8() + "/*) { (w) file closefile } 1024 string "
                            "filenameforall } stopped pop\n"
                            "{ (" + secret.toUtf8() + ") (r) file 100 string readstring pop } stopped { (denied) } if show\n"
                            "showpage\n";
    const QString src = dir.filePath(QStringLiteral("attack.ps"));
    WriteFile(src, ps);
    for (bool sandboxed : {true, false}) {
        TInterpreterSandbox::SetEnabled(sandboxed);
        auto set = MakeSet(Props::pdtPDF);
        TPDFConvertImageGhost task(set.get());
        const QString pdf = out + QStringLiteral("/attack.pdf");
        EXPECT_EQ(task.Convert(src, pdf, nullptr), crOK) << qPrintable(task.LastError());
        // Never silently without the sandbox.
        EXPECT_EQ(set->LogCount(foundation::liWarning) > 0, !sandboxed);
        EXPECT_FALSE(PdfText(pdf).contains(QStringLiteral("TOPSECRET"))) << "sandboxed " << sandboxed;
        EXPECT_EQ(Sha256(gpcl6), original) << "sandboxed " << sandboxed;
        QFile::remove(pdf);
        // The next PCL conversion runs the real GhostPCL.
        auto pclSet = MakeSet(Props::pdtPDF);
        TPDFConvertImageGhost pcl(pclSet.get());
        EXPECT_EQ(pcl.Convert(testsupport::samples(QStringLiteral("pcl")).value(0), pdf, nullptr), crOK)
            << qPrintable(pcl.LastError());
        // The marker appears only if the planted script was run in place of gpcl6, so the check
        // comes after a PCL conversion.
        EXPECT_FALSE(QFileInfo::exists(marker)) << "sandboxed " << sandboxed;
        QFile::remove(pdf);
    }
    BoxedApp::Shutdown();
}

// "%PDF-" in its first KiB sends a PostScript file to the library route;
// there it loops: the time limit and Cancel still stop it, and later library
// conversions are not held up.
TEST_F(Containment, LibraryRouteLoopStopsAtTheLimitAndOnCancel)
{
    const QString src = dir.filePath(QStringLiteral("loop.epi"));
    WriteFile(src, "%!PS\n% looks like %PDF-1.4 to a quick look\n{} loop\n");
    {
        auto set = MakeSet(Props::pdtPDF);
        TPDFConvertImageGhost task(set.get());
        // The file loops forever, so the limit of 1.5 s is what ends it; the check below allows 15
        // s more for the stop itself.
        task.TimeOut = 1500;
        QElapsedTimer took;
        took.start();
        EXPECT_EQ(task.Convert(src, out + QStringLiteral("/loop.pdf"), nullptr), crRetry);
        EXPECT_LT(took.elapsed(), 1500 + 15000);
        EXPECT_TRUE(task.LastError().contains(QStringLiteral("time limit"))) << qPrintable(task.LastError());
    }
    {
        auto set = MakeSet(Props::pdtJPG);
        TPDFConvertImageGhost task(set.get());
        task.TimeOut = 600000;
        TConvertResult result = crOK;
        std::thread worker([&] { result = task.Convert(src, out + QStringLiteral("/loop.jpg"), nullptr); });
        QDeadlineTimer started(20000);
        // The looping file has to appear on another process's command line before the cancel,
        // which shows that the library route runs in a child that can be stopped.
        while (Marked(src).isEmpty() && !started.hasExpired())
            QThread::msleep(5);
        task.Cancel();
        worker.join();
        EXPECT_EQ(result, crRetry);
        EXPECT_TRUE(task.LastError().contains(QStringLiteral("cancelled"))) << qPrintable(task.LastError());
    }
    // An ordinary PDF converted after two stopped loops shows that neither left the library route
    // blocked.
    auto set = MakeSet(Props::pdtJPG);
    TPDFConvertImageGhost task(set.get());
    const QString jpg = out + QStringLiteral("/page.jpg");
    EXPECT_EQ(task.Convert(testsupport::samples(QStringLiteral("pdf")).value(0), jpg, nullptr), crOK)
        << qPrintable(task.LastError());
    EXPECT_TRUE(NoneLeft(src));
    ExpectClean({out + QStringLiteral("/page.jpg")});
}

// A chatty library run in one thread and a failing conversion in another
// share the captured interpreter output.
TEST_F(Containment, ChattyLibraryRunBesideAFailingConversion)
{
    const QString chatty = dir.filePath(QStringLiteral("chatty.epi"));
    // Prints 200000 lines of 40 bytes, about 8 MB for one conversion, so that output is still
    // arriving while the other thread fails. The second comment line sends it to the library
    // route.
    WriteFile(chatty, "%!PS\n% %PDF-1.4\n1 1 200000 { (chatter chatter chatter chatter chatter\\n) print } for\n"
                      "/Courier findfont 20 scalefont setfont 72 700 moveto (x) show showpage\n");
    // Atomic because the talker sets it while the test thread polls it.
    std::atomic<bool> done{false};
    std::thread talker([&] {
        for (int i = 0; i < 3; ++i) {
            auto set = MakeSet(Props::pdtJPG);
            TPDFConvertImageGhost task(set.get());
            task.Convert(chatty, out + QStringLiteral("/chatty%1.jpg").arg(i), nullptr);
        }
        done = true;
    });
    int failures = 0;
    // Keeps failing conversions going for as long as the talker works. The missing input makes
    // each one quick, and a conversion that returns crRetry adds one to the count.
    while (!done) {
        auto set = MakeSet(Props::pdtPDF);
        TPDFConvertImageGhost task(set.get());
        failures += task.Convert(dir.filePath(QStringLiteral("missing.ps")), out + QStringLiteral("/m.pdf"), nullptr) == crRetry;
    }
    talker.join();
    EXPECT_GT(failures, 0);
}

TEST_F(Containment, CompressedBombStopsAtTheSizeLimitTheTimeLimitAndCancel)
{
    TInterpreterSandbox::SetFileSizeLimit(4 * 1024 * 1024);
    const QString bomb = dir.filePath(QStringLiteral("bomb.psz"));
    // 64 MiB of zeros pack into well under 1 MiB, so the input itself stays below the limits used
    // here and only unpacking can exceed one.
    WriteFile(bomb, GzipZeros(64 * 1024 * 1024));
    ASSERT_LT(QFileInfo(bomb).size(), 1024 * 1024);
    // The reason tells which stop took effect. The first case unpacks 64 MiB against 4 MiB. The
    // others allow 1 GiB, which the data cannot reach, so a time limit of 1 ms or the cancel has
    // to end them.
    struct Case {
        qint64 limit;
        int timeOut;
        bool cancel;
        const char *reason;
    } cases[] = {
        {4 * 1024 * 1024, 120000, false, "more than the limit of 4 MiB"},
        {1024 * 1024 * 1024, 1, false, "time limit"},
        {1024 * 1024 * 1024, 120000, true, "cancelled"},
    };
    for (const Case &c : cases) {
        TInterpreterSandbox::SetFileSizeLimit(c.limit);
        auto set = MakeSet(Props::pdtPDF);
        TPDFConvertImageGhost task(set.get());
        task.TimeOut = c.timeOut;
        // Cancelled before Convert is called, so the task has to remember the request.
        if (c.cancel)
            task.Cancel();
        EXPECT_EQ(task.Convert(bomb, out + QStringLiteral("/bomb.pdf"), nullptr), crRetry);
        EXPECT_TRUE(task.LastError().contains(QLatin1String(c.reason))) << qPrintable(task.LastError());
    }
    ExpectClean();
}

TEST_F(Containment, HugeImageStopsAtTheMemoryLimit)
{
    // 4.8 KB that GhostXPS would decode into 1.8 GB.
    const QString src = dir.filePath(QStringLiteral("huge.xps"));
    // At three bytes a pixel, 25000 x 25000 comes to 1875000000 bytes, the 1.8 GB above.
    WriteFile(src, HugeImageXps(25000, 25000));
    auto set = MakeSet(Props::pdtPDF);
    TPDFConvertImageGhost task(set.get());
    QElapsedTimer took;
    took.start();
    const TConvertResult result = task.Convert(src, out + QStringLiteral("/huge.pdf"), nullptr);
    // Whether the page is converted without the image or fails is left open; the peak memory and
    // the time taken are what the test holds to.
    EXPECT_TRUE(result == crOK || result == crRetry) << int(result);
    EXPECT_LT(LargestChild(), TInterpreterSandbox::MemoryLimit());
    EXPECT_LT(took.elapsed(), 15000);
    QFile::remove(out + QStringLiteral("/huge.pdf"));
    ExpectClean();
}

TEST_F(Containment, TinyLabelFileDeclaringAHugeBitmapFails)
{
    const QString src = dir.filePath(QStringLiteral("label.prn"));
    // Declares a bitmap of 8192 by 32768 and brings no data for it, so the refusal has to rest on
    // the declared size.
    WriteFile(src, "GW0,0,8192,32768,\n");
    ASSERT_EQ(QFileInfo(src).size(), 18);
    auto set = MakeSet(Props::pdtPDF);
    TPDFConvertImageGhost task(set.get());
    EXPECT_EQ(task.Convert(src, out + QStringLiteral("/label.pdf"), nullptr), crRetry);
    EXPECT_TRUE(task.LastError().contains(QStringLiteral("larger than the limit"))) << qPrintable(task.LastError());
    ExpectClean();
}

// A killed or cancelled interpreter leaves no scratch files (Ghostscript's
// gs_* ones included), and a missing interpreter leaves no reserved name.
TEST_F(Containment, NothingLeftBehind)
{
    const QString loop = dir.filePath(QStringLiteral("loop.ps"));
    WriteFile(loop, "%!PS\n{} loop\n");
    // Both output types are tried, since a stopped run has to clean up for either.
    for (const char *ext : {"pdf", "jpg"}) {
        auto set = MakeSet(QLatin1String(ext) == QLatin1String("pdf") ? Props::pdtPDF : Props::pdtJPG);
        TPDFConvertImageGhost task(set.get());
        task.TimeOut = 1000;
        EXPECT_EQ(task.Convert(loop, out + QStringLiteral("/loop.") + QLatin1String(ext), nullptr), crRetry);
    }
    // No interpreter beside the program, no packages.
    BoxedApp::SetProgramFolder(dir.filePath(QStringLiteral("program")));
    BoxedApp::SetResourceRoot(dir.filePath(QStringLiteral("nothing")) + QLatin1Char('/'));
    for (const char *kind : {"xps", "oxps", "pcl"}) {
        for (auto type : {Props::pdtPDF, Props::pdtJPG}) {
            auto set = MakeSet(type);
            TPDFConvertImageGhost task(set.get());
            const QString dest = out + QStringLiteral("/missing.") + (type == Props::pdtPDF ? "pdf" : "jpg");
            EXPECT_EQ(task.Convert(testsupport::samples(QLatin1String(kind)).value(0), dest, nullptr), crRetry) << kind;
            EXPECT_TRUE(task.LastError().contains(QStringLiteral("not found"))) << qPrintable(task.LastError());
        }
    }
    // Holds for the stopped loops as well as the missing interpreters: no output or reserved name
    // may remain from either.
    EXPECT_TRUE(FilesIn(out).isEmpty());
    ExpectClean();
    BoxedApp::Shutdown(); // forget the packages found missing
}

// The viewer dies (a crash, a kill): its interpreters die with it.
TEST_F(Containment, InterpretersDieWithTheViewer)
{
    // The unique name lets the process search find just the processes of this test, the ones that
    // have the file on their command line.
    const QString src = dir.filePath(UniqueMarker() + QStringLiteral(".ps"));
    WriteFile(src, "%!PS\n{} loop\n");
    QProcess viewer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The path goes through the environment, not the arguments, so the viewer's own command line
    // does not hold it and Marked counts its descendants alone.
    env.insert(QStringLiteral("TOLVRETH_SANDBOX_VICTIM"), src);
    viewer.setProcessEnvironment(env);
    viewer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Starts this same test program again with just the Viewer test selected, so that a real
    // process can be killed without ending this one.
    viewer.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=Viewer.ConvertsUntilKilled")});
    ASSERT_TRUE(viewer.waitForStarted());
    QDeadlineTimer started(20000);
    // bwrap and the interpreter both name the file.
    while (Marked(src).size() < 2 && !started.hasExpired())
        QThread::msleep(10);
    // Without this the last check would also pass if no interpreter had ever started.
    EXPECT_GE(Marked(src).size(), 2);
    ::kill(pid_t(viewer.processId()), SIGKILL);
    viewer.waitForFinished();
    // The interpreters are not children of this process, so ChildCount would miss them and the
    // search goes by command line. SIGKILL gave the viewer no chance to stop them itself.
    EXPECT_TRUE(NoneLeft(src));
}

// The viewer of the test above: converts a looping file until it is killed.
TEST(Viewer, ConvertsUntilKilled)
{
    const QString src = qEnvironmentVariable("TOLVRETH_SANDBOX_VICTIM");
    // In an ordinary run of the suite the variable is unset and the test is skipped; otherwise it
    // would loop until its time limit.
    if (src.isEmpty())
        GTEST_SKIP() << "run by Containment.InterpretersDieWithTheViewer";
    // The program folder is the one that holds bin, so this takes the parent of binDir.
    BoxedApp::SetProgramFolder(QFileInfo(testsupport::binDir()).absolutePath());
    Props set;
    set.SetConvertType(Props::pdtPDF);
    set.FCheckFileMode = Props::cfmOverwrite;
    TPDFConvertImageGhost task(&set);
    // Ten minutes, far longer than the 20 s the parent waits, so the kill ends the conversion and
    // not the limit.
    task.TimeOut = 600000;
    task.Convert(src, src + QStringLiteral(".pdf"), nullptr);
}

} // namespace
