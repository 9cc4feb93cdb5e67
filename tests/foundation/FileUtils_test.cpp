/*
 * Runs path, file and folder helpers against a real file system, using temporary directories that
 * vanish with their owners. Pure string helpers are driven by a table of inputs and answers, while
 * the rest create files, links and folders, call a helper and then look at the disk. Several tests
 * check that symbolic links are not followed and that generated names are reserved by creating the
 * file. The last group feeds awkward names through many helpers in sequence. The environment
 * variables HOME, XDG_DATA_HOME and TMPDIR must be set before the run, as expected values are
 * built from them.
 */
#include "foundation/FileUtils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace foundation;

namespace {

// A failed ASSERT leaves just this helper, not the calling test, which then goes on without the
// file. ASSERT macros also require the function to return void.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(data);
}

// One row of the table. `fn` is a std::function so that plain helpers and lambdas that fix extra
// arguments fit the same column.
struct PathCase {
    const char *what;
    std::function<QString(const QString &)> fn;
    const char *input;
    const char *expected;
};

class Paths : public ::testing::TestWithParam<PathCase> {};

TEST_P(Paths, Answer)
{
    // Qt treats a null and an empty string as equal here, so an expected "" accepts either.
    EXPECT_EQ(GetParam().fn(QString::fromUtf8(GetParam().input)), QString::fromUtf8(GetParam().expected));
}

// Rows share labels, so the generator appends the row index to keep test names unique: the first
// row becomes "include0". The rows pin down edge cases: a lone "/" survives removal of the
// trailing slash, a backslash is an ordinary character, a dot in a folder name does not start an
// extension, and ".." cannot climb above the root. A single "." segment is left in place by
// NormalizePath.
INSTANTIATE_TEST_SUITE_P(Table, Paths, ::testing::Values(
    PathCase{"include", IncludeTrailingSlash, "a/b", "a/b/"},
    PathCase{"include", IncludeTrailingSlash, "a/b/", "a/b/"},
    PathCase{"include", IncludeTrailingSlash, "C", "C/"},
    PathCase{"include", IncludeTrailingSlash, "", ""},
    PathCase{"exclude", ExcludeTrailingSlash, "/dir/", "/dir"},
    PathCase{"exclude", ExcludeTrailingSlash, "/", "/"},
    PathCase{"exclude", ExcludeTrailingSlash, "a\\", "a\\"},
    PathCase{"pathPart", ExtractPathPart, "/a/b.pdf", "/a/"},
    PathCase{"pathPart", ExtractPathPart, "b.pdf", ""},
    PathCase{"namePart", ExtractNamePart, "/a/b.pdf", "b.pdf"},
    PathCase{"namePart", ExtractNamePart, "/a/", ""},
    PathCase{"ext", GetFileExtNoDot, "/a.b/File.PDF", "pdf"},
    PathCase{"ext", GetFileExtNoDot, "/a.b/File", ""},
    PathCase{"strip", [](const QString &s) { return StripExtension(s, true); }, "/a.b/x.tar.gz", "/a.b/x.tar"},
    PathCase{"strip", [](const QString &s) { return StripExtension(s, false); }, "/a.b/x.pdf", "x"},
    PathCase{"strip", [](const QString &s) { return StripExtension(s, false); }, "/a.b/x", "x"},
    PathCase{"default", [](const QString &s) { return DefaultExtension(s, QStringLiteral("pdf")); }, "/a/x", "/a/x.pdf"},
    PathCase{"default", [](const QString &s) { return DefaultExtension(s, QStringLiteral(".pdf")); }, "/a.b/x", "/a.b/x.pdf"},
    PathCase{"default", [](const QString &s) { return DefaultExtension(s, QStringLiteral("pdf")); }, "/a/x.ps", "/a/x.ps"},
    PathCase{"normalize", NormalizePath, "/a/b/../c", "/a/c"},
    PathCase{"normalize", NormalizePath, "/a/b/..", "/a"},
    PathCase{"normalize", NormalizePath, " /a/b/../../c/ ", "/c/"},
    PathCase{"normalize", NormalizePath, "/a/b../c", "/a/b../c"},
    PathCase{"normalize", NormalizePath, "/a/./b", "/a/./b"},
    PathCase{"normalize", NormalizePath, "/..", "/"},
    PathCase{"long", LongPathPrefix, "/tmp/con/x.pdf", "/tmp/con/x.pdf"},
    PathCase{"short", ShortPathForm, "/tmp/a b/x.pdf", "/tmp/a b/x.pdf"}),
    [](const auto &info) { return std::string(info.param.what) + std::to_string(info.index); });

TEST(Paths, ExtensionMatching)
{
    EXPECT_TRUE(HasExtension(QStringLiteral("/x/a.PDF"), QStringLiteral("pdf")));
    EXPECT_TRUE(HasExtension(QStringLiteral("/x/a.pdf"), QStringLiteral(".Pdf")));
    // The ".pdf" belongs to the folder, and the file itself has no extension.
    EXPECT_FALSE(HasExtension(QStringLiteral("/x.pdf/a"), QStringLiteral("pdf")));
    // The last argument switches case folding on. The next line passes false with an exact match
    // in case and still expects no match.
    EXPECT_TRUE(MatchesExtension(QStringLiteral("a.Ps"), {QStringLiteral(".pcl"), QStringLiteral(".ps")}, true));
    EXPECT_FALSE(MatchesExtension(QStringLiteral("a.ps"), {QStringLiteral(".ps")}, false));
    // Entries may come with or without the dot and in either case, and an empty list matches
    // nothing.
    EXPECT_TRUE(MatchesAnyExtension(QStringLiteral("a.ps"), {QStringLiteral("pcl"), QStringLiteral("PS")}));
    EXPECT_TRUE(MatchesAnyExtension(QStringLiteral("a.ps"), {QStringLiteral(".ps")}));
    EXPECT_FALSE(MatchesAnyExtension(QStringLiteral("a.ps"), {}));
}

// The second argument selects extra rules and the third lowers the length limit. Each group of
// lines below isolates one rule by its expected text.
TEST(Paths, MakeValidFileName)
{
    EXPECT_EQ(MakeValidFileName(QStringLiteral("a:b?c"), 0, 0), QStringLiteral("a_b_c"));
    // Outer spaces are trimmed, then the eight forbidden characters, the control character among
    // them, become one underscore each.
    EXPECT_EQ(MakeValidFileName(QStringLiteral("  a\"*/<>|\\\x01z  "), 0, 0), QStringLiteral("a________z"));
    // With 4 the dots are replaced too, even the one before the last part.
    EXPECT_EQ(MakeValidFileName(QStringLiteral("a.b.c"), 4, 0), QStringLiteral("a_b_c"));
    // With 2 the seven characters from "#" to "~" are replaced as well, and a run of dots is
    // broken up: "..." becomes "._.".
    EXPECT_EQ(MakeValidFileName(QStringLiteral("a#%&+{}~b...c"), 2, 0), QStringLiteral("a_______b._.c"));
    // The invisible direction mark U+200E is dropped rather than replaced, and trailing dots are
    // cut off.
    EXPECT_EQ(MakeValidFileName(QStringLiteral("x\u200Ey......"), 0, 0), QStringLiteral("xy"));
    // With 8 characters outside ASCII are replaced. The emoji is two UTF-16 units but gives a
    // single underscore.
    EXPECT_EQ(MakeValidFileName(QStringLiteral("caf\u00E9 \U0001F600.pdf"), 8, 0), QStringLiteral("caf_ _.pdf"));

    const QString longName = QString(296, QLatin1Char('n')) + QStringLiteral(".pdf");
    const QString cut = MakeValidFileName(longName, 1, 0);
    // The name has 300 characters. The cut is taken from the stem, so 241 letters and the four
    // characters of ".pdf" remain.
    EXPECT_EQ(cut.size(), 245);
    EXPECT_TRUE(cut.endsWith(QStringLiteral(".pdf")));
    // The third argument reserves room: 245 - 10 = 235.
    EXPECT_EQ(MakeValidFileName(longName, 1, 10).size(), 235);
    EXPECT_EQ(MakeValidFileName(longName, 3, 0).size(), 123);
    // Never more than a Linux name can hold.
    const QString wide = QString(300, QChar(0x4E2D)) + QStringLiteral(".pdf");
    // Each of these characters takes three bytes in UTF-8, so a limit counted in characters is not
    // enough: 241 of them plus ".pdf" would be 727 bytes. At most 83 fit, giving 83 * 3 + 4 = 253.
    const QString wideCut = MakeValidFileName(wide, 1, 0);
    EXPECT_LE(wideCut.toUtf8().size(), 255);
    EXPECT_TRUE(wideCut.endsWith(QStringLiteral(".pdf")));
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own empty
// directory, removed again when the fixture is destroyed.
class Files : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.path() + QLatin1Char('/') + name; }
};

TEST_F(Files, SizesTimesAndBytes)
{
    writeFile(path(QStringLiteral("empty")), {});
    writeFile(path(QStringLiteral("ten")), "0123456789");
    // -1 marks a missing file, which keeps it apart from an empty one with size 0.
    EXPECT_EQ(GetFileSize64(path(QStringLiteral("missing"))), -1);
    EXPECT_EQ(GetFileSize64(path(QStringLiteral("empty"))), 0);
    EXPECT_EQ(GetFileSize64(path(QStringLiteral("ten"))), 10);
    EXPECT_EQ(ReadFileBytes(path(QStringLiteral("ten")), 255), QByteArray("0123456789"));
    EXPECT_EQ(ReadFileBytes(path(QStringLiteral("ten")), 4), QByteArray("0123"));
    // A limit of 0 means the whole file, not zero bytes.
    EXPECT_EQ(ReadFileBytes(path(QStringLiteral("ten")), 0), QByteArray("0123456789"));

    const QDateTime t = GetFileModified(path(QStringLiteral("ten")));
    ASSERT_TRUE(t.isValid());
    // The time comes back in two-second steps, so the seconds are even. The next check therefore
    // allows a wide margin of a minute.
    EXPECT_EQ(t.time().second() % 2, 0);
    EXPECT_LE(qAbs(t.secsTo(QDateTime::currentDateTime())), 60);
    EXPECT_FALSE(GetFileModified(path(QStringLiteral("missing"))).isValid());

    // 2000-01-01 00:00:00 UTC as a file time.
    EXPECT_EQ(FileTimeToLocalDateTime(125911584000000000LL).toUTC(),
              QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_FALSE(FileTimeToLocalDateTime(-5).isValid());
}

// Opening a FIFO for reading normally waits for a writer. There is none here, so a blocking open
// would hang the run instead of failing the test.
TEST_F(Files, ReadFileBytesNeverBlocksOnAFifo)
{
    const QByteArray fifo = QFile::encodeName(path(QStringLiteral("fifo")));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    EXPECT_EQ(ReadFileBytes(path(QStringLiteral("fifo")), 0), QByteArray());
}

TEST_F(Files, SaveMoveCopyDelete)
{
    const QString deep = path(QStringLiteral("a/b/c.txt"));
    // The folders a and a/b do not exist yet and must be created by the call. The text is stored
    // as UTF-8 without a byte order mark, so "é" becomes the two bytes C3 A9.
    SaveTextToFile(QStringLiteral("h\u00E9"), deep, true);
    EXPECT_EQ(ReadFileBytes(deep, 0), QByteArray("h\xC3\xA9"));
    // A bare name has no folder part, and that is reported as an error rather than written to the
    // current directory.
    EXPECT_THROW(SaveTextToFile(QStringLiteral("x"), QStringLiteral("nofolder.txt"), false), std::runtime_error);
    writeFile(path(QStringLiteral("blocker")), "x");
    // The parent is a regular file, so no folder can be made there and the call must throw.
    EXPECT_THROW(SaveTextToFile(QStringLiteral("x"), path(QStringLiteral("blocker/y.txt")), false), std::runtime_error);

    // Move into a new folder.
    EXPECT_TRUE(MoveOrCopyFile(deep, path(QStringLiteral("m/moved.txt"))));
    EXPECT_EQ(GetFileSize64(deep), -1);
    // Onto an existing file: copied over, the source stays.
    writeFile(path(QStringLiteral("src")), "new");
    // The old content is one byte longer than the new, so a copy that failed to truncate would
    // leave "new!" behind.
    writeFile(path(QStringLiteral("dst")), "old!");
    EXPECT_TRUE(MoveOrCopyFile(path(QStringLiteral("src")), path(QStringLiteral("dst"))));
    EXPECT_EQ(ReadFileBytes(path(QStringLiteral("dst")), 0), QByteArray("new"));
    EXPECT_EQ(GetFileSize64(path(QStringLiteral("src"))), 3);
    EXPECT_FALSE(MoveOrCopyFile(path(QStringLiteral("missing")), path(QStringLiteral("x/y"))));

    writeFile(path(QStringLiteral("dst")), "older");
    EXPECT_TRUE(CopyFileForce(path(QStringLiteral("src")), path(QStringLiteral("dst"))));
    EXPECT_EQ(ReadFileBytes(path(QStringLiteral("dst")), 0), QByteArray("new"));
    // Copying a file onto itself must be refused before the target is opened for writing or
    // removed, or the content would be lost. The next line checks that it is intact.
    EXPECT_FALSE(CopyFileForce(path(QStringLiteral("src")), path(QStringLiteral("src"))));
    EXPECT_EQ(ReadFileBytes(path(QStringLiteral("src")), 0), QByteArray("new"));

    DeleteFileSafe(path(QStringLiteral("dst")));
    EXPECT_EQ(GetFileSize64(path(QStringLiteral("dst"))), -1);
    // The file is already gone, and deleting it again must pass quietly.
    DeleteFileSafe(path(QStringLiteral("dst")));
}

TEST_F(Files, FindFilesToList)
{
    QDir(dir.path()).mkpath(QStringLiteral("sub/deeper"));
    writeFile(path(QStringLiteral("a.pdf")), "12");
    writeFile(path(QStringLiteral("b.PCL")), "1");
    writeFile(path(QStringLiteral("c.txt")), "");
    writeFile(path(QStringLiteral("sub/d.pdf")), "1234");
    // Its name starts with "x" but its folders do not, which the prefix search at the end relies
    // on.
    writeFile(path(QStringLiteral("sub/deeper/xa.pdf")), "");
    QTemporaryDir outside;
    writeFile(outside.path() + QStringLiteral("/o.pdf"), "");
    // The link leads to a folder holding a matching o.pdf. A search that followed links would list
    // it and break the comparison below.
    ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(), QFile::encodeName(path(QStringLiteral("link"))).constData()), 0);

    const QString base = dir.path() + QLatin1Char('/');
    QStringList list;
    QList<qint64> sizes;
    FindFilesToList(dir.path(), list, true, false, QStringLiteral("pdf;pcl"), QString(), &sizes);
    std::map<QString, qint64> got;
    // `sizes` runs parallel to `list`. Pairing them in a map makes the check independent of the
    // order in which the directory is read.
    for (qsizetype i = 0; i < list.size(); ++i)
        got[list[i]] = sizes[i];
    const std::map<QString, qint64> want{{base + QStringLiteral("a.pdf"), 2},
                                         {base + QStringLiteral("b.PCL"), 1},
                                         {base + QStringLiteral("sub/d.pdf"), 4},
                                         {base + QStringLiteral("sub/deeper/xa.pdf"), 0}};
    EXPECT_EQ(got, want);

    list.clear();
    // Here folders are listed but not entered, so "sub" and "link" appear and nothing below them
    // does. The start folder has a trailing slash this time, which must not lead to a double slash
    // in the results.
    FindFilesToList(base, list, false, true, QString(), QString());
    list.sort();
    EXPECT_EQ(list, (QStringList{base + QStringLiteral("a.pdf"), base + QStringLiteral("b.PCL"),
                                 base + QStringLiteral("c.txt"), base + QStringLiteral("link"),
                                 base + QStringLiteral("sub")}));

    list.clear();
    FindFilesToList(base, list, true, false, QString(), QStringLiteral("x"));
    EXPECT_TRUE(list.isEmpty());  // the prefix also filters the folders searched
}

// The second argument of DeleteFolder decides whether folders are removed too, the third whether
// subfolders are entered. The tree holds a read-only file and a link to an outside folder, so both
// the removal of write-protected files and the handling of links are covered.
TEST_F(Files, DeleteFolderKeepsFoldersAndNeverFollowsLinks)
{
    QDir(dir.path()).mkpath(QStringLiteral("t/s1/s2"));
    writeFile(path(QStringLiteral("t/f")), "x");
    writeFile(path(QStringLiteral("t/s1/ro")), "x");
    ::chmod(QFile::encodeName(path(QStringLiteral("t/s1/ro"))).constData(), 0444);
    writeFile(path(QStringLiteral("t/s1/s2/g")), "x");
    QTemporaryDir outside;
    writeFile(outside.path() + QStringLiteral("/keep"), "x");
    ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(), QFile::encodeName(path(QStringLiteral("t/s1/out"))).constData()), 0);

    EXPECT_TRUE(DeleteFolder(path(QStringLiteral("t")), false, true));
    EXPECT_TRUE(QDir(path(QStringLiteral("t/s1/s2"))).exists());
    // Hidden and System are included because Qt counts broken links and special files as system
    // entries, and a plain listing would overlook such leftovers.
    EXPECT_TRUE(QDir(path(QStringLiteral("t/s1/s2"))).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    // Just s2 may remain: the read-only file and the link itself are gone, while the next line
    // shows that the link's target kept its file.
    EXPECT_TRUE(QDir(path(QStringLiteral("t/s1"))).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot) == QStringList{QStringLiteral("s2")});
    EXPECT_EQ(GetFileSize64(outside.path() + QStringLiteral("/keep")), 1);

    writeFile(path(QStringLiteral("t/s1/s2/again")), "x");
    EXPECT_TRUE(DeleteFolder(path(QStringLiteral("t/")), true, true));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("t"))));
    // The folder was removed by the call before, and a missing folder is answered with false.
    EXPECT_FALSE(DeleteFolder(path(QStringLiteral("t")), true, true));

    // The folder given is itself a link: the link goes, the target stays.
    ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(), QFile::encodeName(path(QStringLiteral("l"))).constData()), 0);
    // The trailing slash matters: the system resolves "l/" to the target folder, so the helper has
    // to look at the name without it. With folders to be kept, a link gives false.
    EXPECT_FALSE(DeleteFolder(path(QStringLiteral("l/")), false, true));
    EXPECT_TRUE(DeleteFolder(path(QStringLiteral("l/")), true, true));
    // isSymLink looks at the link itself, whereas exists would ask about its target and could not
    // show that the link is gone.
    EXPECT_FALSE(QFileInfo(path(QStringLiteral("l"))).isSymLink());
    EXPECT_EQ(GetFileSize64(outside.path() + QStringLiteral("/keep")), 1);

    // Without Recurse, subfolders stay untouched.
    QDir(dir.path()).mkpath(QStringLiteral("n/sub"));
    writeFile(path(QStringLiteral("n/sub/x")), "x");
    writeFile(path(QStringLiteral("n/y")), "x");
    EXPECT_TRUE(DeleteFolder(path(QStringLiteral("n")), false, false));
    EXPECT_EQ(GetFileSize64(path(QStringLiteral("n/sub/x"))), 1);
    EXPECT_EQ(GetFileSize64(path(QStringLiteral("n/y"))), -1);
}

TEST_F(Files, FolderHelpers)
{
    // An empty path gives false, while a path blocked by a regular file, as below, throws. Callers
    // have to handle both.
    EXPECT_FALSE(ForceFolder(QString()));
    EXPECT_TRUE(ForceFolder(path(QStringLiteral("x/y/z"))));
    EXPECT_TRUE(QDir(path(QStringLiteral("x/y/z"))).exists());
    writeFile(path(QStringLiteral("file")), "x");
    EXPECT_THROW(ForceFolder(path(QStringLiteral("file/sub"))), std::runtime_error);

    EXPECT_FALSE(IsFolderNotWritable(dir.path()));
    // The probe for write access must clean up after itself, so no file with this marker in its
    // name may be left.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral("Tmp$$$")).isEmpty());
    EXPECT_TRUE(IsFolderNotWritable(path(QStringLiteral("missing"))));
    QDir(dir.path()).mkdir(QStringLiteral("ro"));
    ::chmod(QFile::encodeName(path(QStringLiteral("ro"))).constData(), 0500);
    if (::geteuid() != 0) {  // root writes everywhere
        EXPECT_TRUE(IsFolderNotWritable(path(QStringLiteral("ro"))));
    }

    EXPECT_TRUE(GetAppPath().endsWith(QLatin1Char('/')));
    // This folder comes without a trailing slash, whereas GetSpecialFolder adds one to the same
    // path.
    EXPECT_EQ(GetAppDataFolder(), qEnvironmentVariable("XDG_DATA_HOME"));
    EXPECT_EQ(GetSpecialFolder(0x1A), qEnvironmentVariable("XDG_DATA_HOME") + QLatin1Char('/'));
    EXPECT_EQ(GetSpecialFolder(0x28), qEnvironmentVariable("HOME") + QLatin1Char('/'));
    try {
        GetSpecialFolder(0x11);  // "my computer" has no folder
        ADD_FAILURE();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Incorrect folder");
    }

    const QString link = path(QStringLiteral("ln"));
    // The link stores the relative target "file", yet the answer must be a full path, resolved
    // against the folder that holds the link. A path that is not a link gives an empty string.
    ASSERT_EQ(::symlink("file", QFile::encodeName(link).constData()), 0);
    EXPECT_EQ(ResolveShortcut(link), path(QStringLiteral("file")));
    EXPECT_EQ(ResolveShortcut(path(QStringLiteral("file"))), QString());
    EXPECT_EQ(SysErrorText(ENOENT), QStringLiteral("No such file or directory"));
    // An unknown number gives an empty text, not the "Unknown error" wording the C library would
    // produce.
    EXPECT_EQ(SysErrorText(999999), QString());
}

TEST(TempFolder, IsPrivateAndRefusesAPlantedLink)
{
    const QString t = GetTempFolder();
    ASSERT_TRUE(t.endsWith(QLatin1Char('/')));
    struct stat st;
    // lstat describes a link instead of its target, but with a trailing slash it would follow the
    // link, so the slash is taken off first.
    ASSERT_EQ(::lstat(QFile::encodeName(ExcludeTrailingSlash(t)).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_TRUE(t.startsWith(qEnvironmentVariable("TMPDIR")));

    // Someone planted a link under the usual name in another TMPDIR.
    const QByteArray saved = qgetenv("TMPDIR");
    QTemporaryDir other, target;
    // This has to match the name GetTempFolder tries first, a fixed prefix plus the user id.
    // Otherwise the link would not be in its way and the test would prove nothing.
    const QString usual = other.path() + QStringLiteral("/tolvreth-") + QString::number(::getuid());
    ASSERT_EQ(::symlink(QFile::encodeName(target.path()).constData(), QFile::encodeName(usual).constData()), 0);
    qputenv("TMPDIR", QFile::encodeName(other.path()));
    const QString fresh = GetTempFolder();
    // TMPDIR belongs to the whole process. It is restored before the checks, since a failing
    // ASSERT returns at once and would leave later tests with a directory that has been deleted.
    qputenv("TMPDIR", saved);
    EXPECT_TRUE(fresh.startsWith(other.path() + QLatin1Char('/')));
    EXPECT_NE(fresh, usual + QLatin1Char('/'));
    ASSERT_EQ(::lstat(QFile::encodeName(ExcludeTrailingSlash(fresh)).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // With the old TMPDIR back, the same folder as at the start must be returned, not a newly made
    // one.
    EXPECT_EQ(GetTempFolder(), t);
}

TEST_F(Files, NamesAreReserved)
{
    const QString pattern = path(QStringLiteral("x???.tmp"));
    // Three question marks give three digits. The call creates the file it names, which is why the
    // same pattern yields 001 next.
    EXPECT_EQ(ExpandNumberMask(pattern), path(QStringLiteral("x000.tmp")));
    EXPECT_EQ(ExpandNumberMask(pattern), path(QStringLiteral("x001.tmp")));
    // Only the first "?" counts; the others are dropped, "%" stays.
    QDir(dir.path()).mkdir(QStringLiteral("y00%.t"));
    // Two question marks mean a two-digit number, placed where the first one stood. The folder
    // made above already occupies 00, so folders count as taken names too.
    EXPECT_EQ(ExpandNumberMask(path(QStringLiteral("y?%?.t"))), path(QStringLiteral("y01%.t")));
    EXPECT_EQ(ExpandNumberMask(path(QStringLiteral("plain"))), path(QStringLiteral("plain")));

    writeFile(path(QStringLiteral("r.pdf")), "x");
    // The number goes before the extension and starts at 0. The returned name is reserved, so the
    // next call moves on to r1.pdf.
    EXPECT_EQ(UniqueFileName(path(QStringLiteral("r.pdf"))), path(QStringLiteral("r0.pdf")));
    EXPECT_EQ(UniqueFileName(path(QStringLiteral("r.pdf"))), path(QStringLiteral("r1.pdf")));
    EXPECT_EQ(UniqueFileName(path(QStringLiteral("free.pdf"))), path(QStringLiteral("free.pdf")));
    EXPECT_EQ(GetFileSize64(path(QStringLiteral("free.pdf"))), 0);  // reserved as an empty file
    // Nothing can be reserved in a missing folder, so the name comes back unchanged.
    EXPECT_EQ(UniqueFileName(path(QStringLiteral("nofolder/a.pdf"))), path(QStringLiteral("nofolder/a.pdf")));

    const QString tmp = MakeTempFileName(dir.path(), QStringLiteral("pdf"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(dir.path())
                                   + QStringLiteral("/\\d+_\\d+_000\\.pdf$")).match(tmp).hasMatch()) << tmp.toStdString();
    EXPECT_TRUE(QFileInfo::exists(tmp));
    const QString t2 = GetTempFileNameExt(QStringLiteral(".$$$"));
    EXPECT_TRUE(t2.startsWith(GetTempFolder()));
    EXPECT_TRUE(t2.endsWith(QStringLiteral("_000.$$$")));
    const QString u = UniqueTempName();
    // The process id is part of the name, which keeps processes sharing the folder apart.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/\\d+_%1_\\d+$").arg(::getpid())).match(u).hasMatch()) << u.toStdString();
    EXPECT_TRUE(QFileInfo::exists(u));
}

TEST(TempNames, ThreadsNeverGetTheSameName)
{
    constexpr int perThread = 1000;
    std::vector<QString> a, b, c;
    // Kind 0 asks for a name with an extension, kind 1 for a plain temporary name, and the
    // remaining kind for variants of one fixed name.
    auto run = [](std::vector<QString> &out, int kind) {
        // UniqueFileName probes 0, 1, 2, ... each time: fewer calls.
        for (int i = 0; i < (kind == 2 ? perThread / 5 : perThread); ++i)
            out.push_back(kind == 0 ? GetTempFileNameExt(QStringLiteral("pdf"))
                                    : kind == 1 ? UniqueTempName() : UniqueFileName(GetTempFolder() + QStringLiteral("same.pdf")));
    };
    // std::ref is needed because std::thread copies its arguments. Every thread fills its own
    // vector, so no lock is required, and the joins come before the vectors are read. The main
    // thread runs kind 0 as well, competing directly with t1.
    std::thread t1(run, std::ref(a), 0), t2(run, std::ref(b), 1), t3(run, std::ref(c), 2);
    std::vector<QString> d;
    run(d, 0);
    t1.join();
    t2.join();
    t3.join();
    std::set<QString> all;
    for (auto *v : {&a, &b, &c, &d})
        for (const QString &s : *v) {
            EXPECT_FALSE(s.isEmpty());
            // insert reports false for a name already in the set, so a duplicate among the 3,200
            // names fails here and is printed.
            EXPECT_TRUE(all.insert(s).second) << s.toStdString();
        }
}

// Every helper that takes a path from outside, against awkward names: an
// answer, never a crash.
struct BadInput {
    const char *what;
    QString name;
};

class BadInputs : public ::testing::TestWithParam<BadInput> {
public:
    // Builds a name from the printable ASCII characters 32 to 126 without "/", which would split
    // the path: 94 characters, short enough for one file name.
    static QString allPrintable()
    {
        QString s;
        for (char16_t c = 32; c < 127; ++c)
            if (c != u'/')
                s += QChar(c);
        return s;
    }
};

TEST_P(BadInputs, HelpersAnswer)
{
    QTemporaryDir dir;
    QString name = GetParam().name;
    // The temporary directory is not known when the table is built, so "<folder>" and "<missing>"
    // are placeholders turned into real paths here. An empty name stays empty.
    const bool folder = name == QLatin1String("<folder>");
    if (folder)
        name = dir.path();
    else if (!name.isEmpty() && name != QLatin1String("<missing>"))
        name = dir.path() + QLatin1Char('/') + name;
    else if (name == QLatin1String("<missing>"))
        name = dir.path() + QStringLiteral("/missing.pdf");

    EXPECT_EQ(GetFileSize64(name), folder ? 0 : -1);
    // Fails when a time is reported for something other than the folder. For the folder itself
    // either answer passes.
    EXPECT_FALSE(GetFileModified(name).isValid() && !folder);
    EXPECT_EQ(ReadFileBytes(name, 0), QByteArray());
    EXPECT_EQ(ResolveShortcut(name), QString());
    // For the folder row this must leave the directory in place, as the remaining steps still use
    // it.
    DeleteFileSafe(name);
    EXPECT_FALSE(DeleteFolder(name, false, true) && !folder);
    QStringList list;
    FindFilesToList(name, list, true, true);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_FALSE(MoveOrCopyFile(name, dir.path() + QStringLiteral("/out/x")));
    EXPECT_FALSE(CopyFileForce(name, dir.path() + QStringLiteral("/out/y")));
    // The results of these four calls are ignored: they just have to return for the given name.
    NormalizePath(name);
    MakeValidFileName(name, 15, 3);
    GetFileExtNoDot(name);
    StripExtension(name, false);
    EXPECT_EQ(IsFolderNotWritable(name), !folder);

    if (!GetParam().name.isEmpty() && !folder) {
        // Names are made and saved as given, and read back the same way.
        const QString unique = UniqueFileName(name);
        // Nothing exists under this name yet, so it is returned as it is and reserved as an empty
        // file. The save that follows must be able to overwrite that file.
        EXPECT_EQ(unique, name);
        SaveTextToFile(QStringLiteral("abc"), name, true);
        EXPECT_EQ(ReadFileBytes(name, 0), QByteArray("abc"));
        QStringList found;
        FindFilesToList(dir.path(), found, false, false);
        // A lone surrogate has no UTF-8 form: the file is listed under the
        // name its replacement character gives.
        EXPECT_TRUE(found.contains(QFile::decodeName(QFile::encodeName(name)))) << found.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(MoveOrCopyFile(name, name + QStringLiteral(".moved")));
        EXPECT_EQ(GetFileSize64(name + QStringLiteral(".moved")), 3);
    }
    // The directory itself is kept, and the call must succeed even with the awkwardly named files
    // inside.
    EXPECT_TRUE(DeleteFolder(dir.path(), false, true));
}

INSTANTIATE_TEST_SUITE_P(Table, BadInputs, ::testing::Values(
    BadInput{"empty", QString()},
    BadInput{"missing", QStringLiteral("<missing>")},
    BadInput{"folder", QStringLiteral("<folder>")},
    BadInput{"invalidUtf8", QString::fromUtf8("bad\xff\xfe.pdf")},
    BadInput{"loneSurrogate", QStringLiteral("x") + QChar(0xD800) + QStringLiteral(".pdf")},
    BadInput{"printable", BadInputs::allPrintable()},
    BadInput{"leadingDash", QStringLiteral("-rf @x \"q\".pdf")}),
    [](const auto &info) { return std::string(info.param.what); });

} // namespace
