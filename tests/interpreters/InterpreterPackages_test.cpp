// Stored interpreter packages: the pipeline, the once-per-process exposure,
// the refusal of damaged packages, and the real interpreter run from the
// build's embedded packages when bin/ is missing.
#include "foundation/FileUtils.h"
#include "interpreters/InterpreterPackages.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <poppler-qt6.h>

#include <dlfcn.h>
#include <functional>
#include <memory>
#include <thread>

using namespace interpreters;

namespace {

// The buffer starts uninitialized, so the loop has to set each byte; bounded(256) gives 0 to 255.
// Random bytes hardly compress, which gives the packer its awkward input.
QByteArray randomBytes(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (char &c : data)
        c = char(QRandomGenerator::global()->bounded(256));
    return data;
}

// ASSERT_TRUE can be used here because the helper returns void. A failed open records the failure
// and leaves this helper, but the calling test goes on.
void writeFile(const QString &path, const QByteArray &content, bool executable = false)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
}

// A folder of package resources, used as the resource root.
class Packages : public ::testing::Test {
protected:
    // Points the process-wide settings at two empty temporary folders, so a test finds just the
    // packages it writes under root and the programs it puts under program. The pass phrase is set
    // again because WrongPassPhraseIsAnError changes it and TearDown does not put it back.
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(program.isValid());
        BoxedApp::SetResourceRoot(root.path() + QLatin1Char('/'));
        BoxedApp::SetProgramFolder(program.path());
        BoxedApp::SetPassPhrase(BoxedApp::DefaultPassPhrase());
    }
    // Restores the two folders for suites that run later in this process. Packages already exposed
    // are not undone here, so each test uses package names of its own.
    void TearDown() override
    {
        BoxedApp::SetResourceRoot(BoxedApp::DefaultResourceRoot());
        BoxedApp::SetProgramFolder(testsupport::ProgramFolder());
    }
    // A package holding one shell script "<name>" that exits with Code.
    void packScript(const QString &name, int code)
    {
        // The script carries the package's own name, which lets Execute find it by that name. For
        // ("twice", 9) the script says "exit 9" and Execute returns 9. The source folder vanishes
        // on return, after the package has been written.
        QTemporaryDir src;
        writeFile(src.filePath(name), "#!/bin/sh\nexit " + QByteArray::number(code) + "\n", true);
        WritePackage(root.path(), name, src.path(), {name}, BoxedApp::DefaultPassPhrase());
    }
    QTemporaryDir root;
    QTemporaryDir program;
};

// One choice of stages and a data size. The size counts half of the input: 100000 gives that many
// random bytes followed by as many 'a' bytes.
struct PipelineCase {
    const char *what;
    bool packer;
    bool encryptor;
    int size;
};

TEST(CompressedStream, RoundTripsThroughEveryStageCombination)
{
    const PipelineCase cases[] = {
        {"both stages", true, true, 100000}, {"both stages, empty", true, true, 0},
        {"packer only", true, false, 5000},  {"encryptor only", false, true, 5000},
        {"neither", false, false, 10},
    };
    for (const PipelineCase &c : cases) {
        // A null pointer stands for a stage that is left out, so the last case passes through a
        // stream with no stage at all.
        CompressedStream stream(c.packer ? std::make_unique<LZMAStreamPacker>() : nullptr,
                                c.encryptor ? std::make_unique<AESStreamEncryptor>() : nullptr);
        // The run of equal bytes gives the packer something to shrink and is easy to spot in the
        // stored bytes if encryption did not happen.
        const QByteArray data = randomBytes(c.size) + QByteArray(c.size, 'a');
        const QByteArray stored = stream.Compress(data, "pass");
        // The check needs an encryptor, since no other stage promises to hide the data, and it
        // needs input, since the empty case holds no run to look for.
        if (c.encryptor && c.size > 0) {
            EXPECT_FALSE(stored.contains(QByteArray(64, 'a'))) << c.what;
        }
        EXPECT_EQ(stream.Decompress(stored, "pass"), data) << c.what;
    }
}

TEST(CompressedStream, WrongPassPhraseAndDamageAreErrors)
{
    BoxedAppCompressor compressor;
    const QByteArray stored = compressor.Compress("interpreter", "right");
    // A second object does the reading, so it has nothing to go on but the stored bytes and the
    // pass phrase.
    BoxedAppCompressor reader;
    EXPECT_THROW(reader.Decompress(stored, "wrong"), BoxedAppError);
    QByteArray flipped = stored;
    // Flips the lowest bit of the middle byte; a single changed bit has to be noticed.
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 1);
    EXPECT_THROW(reader.Decompress(flipped, "right"), BoxedAppError);
    EXPECT_THROW(reader.Decompress(stored.left(20), "right"), BoxedAppError);
    // Calls the packer directly, with no decryption in front that could reject the bytes first.
    EXPECT_THROW(LZMAStreamPacker().Unpack("not xz data"), BoxedAppError);
    // The same reader has failed three times by now and must still decode the undamaged bytes, so
    // a failure may leave no state behind in it.
    EXPECT_EQ(reader.Decompress(stored, "right"), QByteArray("interpreter"));
}

// Dots count by whole path segment: "..name" passes while ".." is refused, even in "a/..", which
// would not leave the folder. Empty segments, a single dot, a leading slash and backslashes are
// refused too.
TEST(PackagePaths, OnlyPathsInsideTheFolderAreSafe)
{
    for (const char *good : {"gpcl6", "pclfonts/NimbusMono-Bold.ttf", "a/b/c", "..name", "name.."})
        EXPECT_TRUE(IsSafePackagePath(QString::fromUtf8(good))) << good;
    for (const char *bad : {"", "/etc/passwd", "../x", "a/../../x", "a/..", "./a", "a//b", "a/", "a\\..\\b"})
        EXPECT_FALSE(IsSafePackagePath(QString::fromUtf8(bad))) << bad;
}

TEST_F(Packages, ProgramInBinIsRunWithoutTouchingAnyPackage)
{
    // This folder does not exist, so a run that needed a package could not succeed.
    BoxedApp::SetResourceRoot(root.path() + QStringLiteral("/nothing-here/"));
    QDir(program.path()).mkdir(QStringLiteral("bin"));
    // Exits with 4 when "a b" arrives as one argument. Split at the space, $1 would be "a" and the
    // exit code 1.
    writeFile(program.filePath(QStringLiteral("bin/tool")), "#!/bin/sh\n[ \"$1\" = 'a b' ] && exit 4\nexit 1\n", true);
    writeFile(program.filePath(QStringLiteral("alt")), "#!/bin/sh\nexit 6\n", true);
    EXPECT_EQ(BoxedApp::Execute(QStringLiteral("tool"), {QStringLiteral("a b")}), 4);
    // The last argument names a program, relative to the program folder, that runs in place of
    // bin/tool: without arguments tool would exit with 1, alt gives 6.
    EXPECT_EQ(BoxedApp::Execute(QStringLiteral("tool"), {}, 0, 10, QString(), QStringLiteral("alt")), 6);
}

TEST_F(Packages, ProgramInTheBinFolderOfItsPackageIsRun)
{
    QTemporaryDir src;
    QDir(src.path()).mkdir(QStringLiteral("bin"));
    writeFile(src.filePath(QStringLiteral("bin/hello")), "#!/bin/sh\nexit 5\n", true);
    writeFile(src.filePath(QStringLiteral("readme")), "not the program");
    // The package has no file "hello" at its top level, so the program can be found just by
    // looking in the package's bin folder. The exposed path keeps that folder, as the last check
    // shows.
    WritePackage(root.path(), QStringLiteral("hello"), src.path(), {QStringLiteral("bin/hello"), QStringLiteral("readme")},
                 BoxedApp::DefaultPassPhrase());
    EXPECT_EQ(BoxedApp::Execute(QStringLiteral("hello"), {}), 5);
    EXPECT_EQ(BoxedApp::ResolveProgram(QStringLiteral("hello")), BoxedApp::VirtualFolder() + QStringLiteral("/bin/hello"));
}

TEST_F(Packages, ProgramMissingEverywhereIsNamed)
{
    // What Do raises ("" when nothing).
    const auto raised = [](const std::function<void()> &Do) {
        // Another exception type is not caught here; it passes through and fails the test.
        try {
            Do();
        } catch (const BoxedAppError &e) {
            return e.message();
        }
        return QString();
    };
    // These return a callable instead of calling at once, so the exception is thrown inside the
    // try block of raised. The captured pointer is to a string literal and stays valid.
    const auto resolve = [](const char *Name) { return [=] { BoxedApp::ResolveProgram(QLatin1String(Name)); }; };
    const auto execute = [](const char *Name) { return [=] { BoxedApp::Execute(QLatin1String(Name), {}); }; };
    const QString missing = QStringLiteral("TBoxedApp.Execute nosuch not found");
    // Named as asked for, the first time and again.
    for (int round = 0; round < 2; ++round) {
        // ResolveProgram and Execute must report the same text, and the second round shows that an
        // earlier failed lookup does not change it.
        EXPECT_EQ(raised(resolve("nosuch")), missing) << round;
        EXPECT_EQ(raised(execute("nosuch")), missing) << round;
    }
    // Asked for as a package, it is the resource that is missing; a program
    // still is not found.
    EXPECT_EQ(raised([] { BoxedApp::LoadApp(QStringLiteral("nosuch")); }), QStringLiteral("Resource not found: NOSUCH.DATA"));
    // The failed LoadApp just before must not leave its resource message behind for Execute.
    EXPECT_EQ(raised(execute("nosuch")), missing);
    // The name comes back as it was given, dots included, whereas the resource message above shows
    // it in upper case.
    EXPECT_EQ(raised(resolve("../escape")), QStringLiteral("TBoxedApp.Execute ../escape not found"));
}

TEST_F(Packages, TwoThreadsExposeAPackageOnce)
{
    packScript(QStringLiteral("twice"), 9);
    // A second unpacking would hit the existing file and fail.
    QString errors[2];
    // Each thread writes its own slot of errors, so no lock is needed. The exception has to be
    // caught here, because one that leaves a thread function ends the process.
    auto load = [&](int i) {
        try {
            BoxedApp::LoadApp(QStringLiteral("twice"));
        } catch (const BoxedAppError &e) {
            errors[i] = e.message();
        }
    };
    std::thread a(load, 0), b(load, 1);
    // Both joins come before errors is read, which makes the threads' writes visible here.
    a.join();
    b.join();
    EXPECT_TRUE(errors[0].isEmpty()) << errors[0].toStdString();
    EXPECT_TRUE(errors[1].isEmpty()) << errors[1].toStdString();
    const QString exposed = BoxedApp::ResolveProgram(QStringLiteral("twice"));
    EXPECT_EQ(exposed, BoxedApp::VirtualFolder() + QStringLiteral("/twice"));
    // Readable and runnable, never writable: nothing run from there can
    // replace an unpacked program (the modes; root may write all the same).
    EXPECT_EQ(QFileInfo(exposed).permissions() & 0x7077, QFileDevice::Permissions(0x5055));
    // In Qt's permission bits the four hex digits are owner, user, group and others, with 4 for
    // read, 2 for write and 1 for execute. The mask 0x7077 drops the user digit, which depends on
    // who runs the test. 0x5055 is read and execute for all three, 0x5000 for the owner alone.
    EXPECT_EQ(QFileInfo(BoxedApp::VirtualFolder()).permissions() & 0x7077, QFileDevice::Permissions(0x5000));
    EXPECT_EQ(BoxedApp::Execute(QStringLiteral("twice"), {}), 9);

    // The private folder belongs to this user alone.
    EXPECT_EQ(QFileInfo(foundation::GetTempFolder()).permissions() & 0x0077, QFileDevice::Permissions());
}

TEST_F(Packages, TamperedPackageIsRefusedAndNothingRuns)
{
    QTemporaryDir src;
    const QString marker = src.filePath(QStringLiteral("ran"));
    const QByteArray script = "#!/bin/sh\ntouch '" + marker.toUtf8() + "'\n";
    BoxedAppCompressor compressor;
    const QByteArray pass = BoxedApp::DefaultPassPhrase();
    // Content and manifest are written in two steps, which lets the test alter the entry in
    // between.
    PackageEntry good = WritePackageContent(root.path(), QStringLiteral("tampered"), script, true, pass, compressor);
    // The stored content itself stays intact and decrypts with the right pass phrase, so the
    // digest comparison is the check that has to refuse it.
    good.sha256 = QCryptographicHash::hash("something else", QCryptographicHash::Sha256).toHex();
    WritePackageManifest(root.path(), QStringLiteral("tampered"), {good}, pass, compressor);

    // The second attempt must be refused with the same message: a refused package may not count as
    // exposed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            BoxedApp::Execute(QStringLiteral("tampered"), {});
            FAIL() << "ran a tampered package";
        } catch (const BoxedAppError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Package tampered refused: digest mismatch for tampered"));
        }
    }
    // The marker would exist if the script had run, and the next check shows that the script was
    // not left in the virtual folder either.
    EXPECT_FALSE(QFileInfo::exists(marker));
    EXPECT_FALSE(QFileInfo::exists(BoxedApp::VirtualFolder() + QStringLiteral("/tampered")));
}

TEST_F(Packages, ManifestPathsThatLeaveTheFolderAreRefused)
{
    BoxedAppCompressor compressor;
    const QByteArray pass = BoxedApp::DefaultPassPhrase();
    // Each path gets a package name of its own, so each load is the first one for that name.
    const QString names[] = {QStringLiteral("dotdot"), QStringLiteral("absolute"), QStringLiteral("nested")};
    const QString paths[] = {QStringLiteral("../outside"), program.filePath(QStringLiteral("outside")),
                             QStringLiteral("a/../../outside")};
    for (int i = 0; i < 3; ++i) {
        // The content and its digest are valid; the path put in afterwards is all that is wrong
        // with the entry.
        PackageEntry e = WritePackageContent(root.path(), QStringLiteral("x"), "data", false, pass, compressor);
        e.path = paths[i];
        WritePackageManifest(root.path(), names[i], {e}, pass, compressor);
        try {
            BoxedApp::LoadApp(names[i]);
            FAIL() << "accepted " << paths[i].toStdString();
        } catch (const BoxedAppError &err) {
            EXPECT_TRUE(err.message().contains(QStringLiteral("unsafe path"))) << err.what();
        }
    }
    // Both relative paths would end up beside the virtual folder, because "a/../../outside" comes
    // to the same place as "../outside". The absolute one would land in the program folder.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(BoxedApp::VirtualFolder()).path() + QStringLiteral("/outside")));
    EXPECT_FALSE(QFileInfo::exists(program.filePath(QStringLiteral("outside"))));
}

TEST_F(Packages, ManifestWithoutAppIsNamed)
{
    BoxedAppCompressor compressor;
    // LoadApp("noapp") looks for the name in upper case with ".DATA" added.
    QFile f(root.filePath(QStringLiteral("NOAPP.DATA")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Packed and encrypted properly, so decoding succeeds and the load fails later, on the XML
    // that holds no app.
    f.write(compressor.Compress("<?xml version=\"1.0\"?><other/>", BoxedApp::DefaultPassPhrase()));
    f.close();
    try {
        BoxedApp::LoadApp(QStringLiteral("noapp"));
        FAIL() << "loaded";
    } catch (const RoutineException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Can not find routine noapp"));
    }
}

TEST_F(Packages, WrongPassPhraseIsAnError)
{
    packScript(QStringLiteral("locked"), 0);
    // Set after packing: the package is stored under the default pass phrase and read with another
    // one.
    BoxedApp::SetPassPhrase("not the pass phrase");
    EXPECT_THROW(BoxedApp::LoadApp(QStringLiteral("locked")), BoxedAppError);
}

TEST_F(Packages, LibraryPackageIsNamedAfterTheLibrary)
{
    QTemporaryDir src;
    // The copy gets a name of its own, so the handle cannot come from the system's zlib; finding
    // zlibVersion in it shows that the packaged copy was loaded.
    QFile::copy(QStringLiteral("/usr/lib/x86_64-linux-gnu/libz.so.1"), src.filePath(QStringLiteral("zcopy.so")));
    WritePackage(root.path(), QStringLiteral("zcopy"), src.path(), {QStringLiteral("zcopy.so")},
                 BoxedApp::DefaultPassPhrase());
    void *handle = BoxedApp::LoadLibrary(QStringLiteral("zcopy.so"));
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(dlsym(handle, "zlibVersion"), nullptr);
    dlclose(handle);
    // A library that has no package gives a null handle, not an exception.
    EXPECT_EQ(BoxedApp::LoadLibrary(QStringLiteral("missing.so")), nullptr);
}

TEST_F(Packages, Extract)
{
    packScript(QStringLiteral("extracted"), 0);
    QTemporaryDir out;
    BoxedApp::Extract(QStringLiteral("extracted"), out.path());
    // The execute bit has to survive packing and extraction.
    EXPECT_TRUE(QFileInfo(out.filePath(QStringLiteral("extracted"))).isExecutable());
}

// The build's own packages: with no bin/ beside the program, gpcl6 comes from
// the embedded package, checked, and converts a PCL file with its fonts.
TEST(EmbeddedPackages, Gpcl6RunsFromThePackageWhenBinIsMissing)
{
    // An empty program folder has no bin, which forces the lookup on to the packages. This test
    // does not use the fixture and so makes and undoes its settings itself.
    QTemporaryDir program;
    BoxedApp::SetProgramFolder(program.path());
    BoxedApp::SetResourceRoot(BoxedApp::DefaultResourceRoot());
    ASSERT_TRUE(BoxedApp::RegisterPackageFile(QStringLiteral(TOLVRETH_BINARY_DIR "/tolvreth-packages.rcc")));

    const QString gpcl6 = BoxedApp::ResolveProgram(QStringLiteral("gpcl6"));
    BoxedApp::SetProgramFolder(QString());
    const QString folder = BoxedApp::VirtualFolder();
    ASSERT_EQ(gpcl6, folder + QStringLiteral("/gpcl6"));
    ASSERT_TRUE(QFileInfo(gpcl6).isExecutable());
    QFile exposed(gpcl6), original(testsupport::binDir() + QStringLiteral("/gpcl6"));
    ASSERT_TRUE(exposed.open(QIODevice::ReadOnly));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    // The unpacked program must match the build's own byte for byte; comparing digests keeps a
    // mismatch report short.
    EXPECT_EQ(QCryptographicHash::hash(exposed.readAll(), QCryptographicHash::Sha256),
              QCryptographicHash::hash(original.readAll(), QCryptographicHash::Sha256));

    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("owl.pdf"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Makes gpcl6 take its fonts from the unpacked package, so a font missing there shows up in
    // the error output checked below.
    env.insert(QStringLiteral("PCLFONTSOURCE"), folder + QStringLiteral("/pclfonts/"));
    p.setProcessEnvironment(env);
    p.start(gpcl6, {QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"), QStringLiteral("-dSAFER"),
                    QStringLiteral("-sDEVICE=pdfwrite"), QStringLiteral("-sOutputFile=") + pdf,
                    testsupport::samplesDir() + QStringLiteral("/pcl/owl.pcl")});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QByteArray errors = p.readAllStandardError();
    EXPECT_EQ(p.exitCode(), 0) << errors.toStdString();
    EXPECT_FALSE(errors.contains("failure")) << "only fonts in the package's font folder: " << errors.toStdString();
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(pdf);
    ASSERT_TRUE(doc);
    ASSERT_GE(doc->numPages(), 1);
    std::unique_ptr<Poppler::Page> page = doc->page(0);
    ASSERT_TRUE(page);
    // A null rectangle asks Poppler for the text of the whole page. Text that can be read back
    // shows that real characters were written, not just an empty page.
    EXPECT_FALSE(page->text(QRectF()).trimmed().isEmpty());

    // gxps and the page renderer are packed as well.
    EXPECT_EQ(BoxedApp::ResolveProgram(QStringLiteral("gxps")), folder + QStringLiteral("/gxps"));
    EXPECT_EQ(BoxedApp::ResolveProgram(QStringLiteral("pagerenderer")), folder + QStringLiteral("/pagerenderer"));
    BoxedApp::SetProgramFolder(testsupport::ProgramFolder());
}

} // namespace
