/*
 * Feeds command lines to TConverterCommandKeys and checks the property set they fill: the list of
 * sources, the destination, the convert type and the options. The sources are real files in a
 * temporary folder, because masks, folders and archives are resolved against the disk while the
 * line is processed. A parser writes into the set whose address it was given, so a second run in
 * the same test starts from what the first one left, and several tests use a set of their own to
 * avoid that. Failures are compared by exception type and full text. The last tests go the other
 * way, from a set to a command line, a description or the help text.
 */
#include "conversion/ConverterCommandKeys.h"

#include "foundation/CmdParser.h"
#include "foundation/FileUtils.h"
#include "foundation/NameCompare.h"
#include "foundation/XmlIni.h"
#include "foundation/XmlTree.h"
#include "options/PDFConvertProperties.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

using namespace options;
using namespace conversion;
using Props = TPDFConvertProperties;

using testsupport::FileNames;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {


// Opened for appending because the time is set through an open file and this mode keeps the
// content. A failed ASSERT leaves only this helper; the calling test runs on.
void setModified(const QString &path, const QDateTime &when)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

// Writes an archive whose entries are regular files of three bytes each. The content does not
// matter to the tests, only the number and names of the entries and the name of the archive.
void makeZip(const QString &path, const QList<QByteArray> &names)
{
    archive *a = archive_write_new();
    archive_write_set_format_zip(a);
    ASSERT_EQ(archive_write_open_filename(a, QFile::encodeName(path).constData()), ARCHIVE_OK);
    for (const QByteArray &name : names) {
        archive_entry *e = archive_entry_new();
        archive_entry_set_pathname(e, name.constData());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        // The size goes into the entry before its header is written and must equal the number of
        // bytes written below.
        archive_entry_set_size(e, 3);
        archive_write_header(a, e);
        archive_write_data(a, "PCL", 3);
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

// Gives full paths in list order, for checks where the folder matters as well as the name.
QStringList paths(const files::TFileList &list)
{
    QStringList p;
    for (int i = 0; i < list.Count(); ++i)
        p.append(list.GetPath(i));
    return p;
}


// Catches E and types derived from it and returns the text. Any other exception passes through and
// fails the test, so a check made with this covers the type as well as the words. If nothing is
// thrown, a marker comes back that no expected message equals.
template <class E>
QString messageOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const E &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no error>");
}

class ConverterCommandKeysTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        in = dir.path() + QStringLiteral("/in/");
        out = dir.path() + QStringLiteral("/out/");
        QDir().mkpath(in);
        QDir().mkpath(out);
        // A fixed clock, 5 March 2024 at 14:30:07, makes the results of the date and time macros
        // known in advance.
        keys.Now = [] { return QDateTime(QDate(2024, 3, 5), QTime(14, 30, 7)); };
    }

    // The first word stands for the program and is not taken as a source. The arguments are joined
    // as raw text, so a path with blanks or a list of masks has to bring its own quotes.
    bool run(const QString &args) { return keys.ProcessCommandLine(QStringLiteral("/usr/bin/converter ") + args); }

    QTemporaryDir dir;
    QString in, out;
    // Declared before keys, which holds its address, so that it is destroyed after them.
    Props set;
    TConverterCommandKeys keys{&set};
};

TEST_F(ConverterCommandKeysTest, SourcesAndDestinationFromPositionalArguments)
{
    WriteFile(in + "a.pcl");
    WriteFile(in + "my-file.pcl");
    // The last of the positional arguments is the destination and those before it are sources. The
    // hyphen inside my-file.pcl must not start a switch.
    run(in + "a.pcl " + in + "my-file.pcl " + out + " -c pdf");
    EXPECT_EQ(paths(set.List), (QStringList{in + "a.pcl", in + "my-file.pcl"}));
    EXPECT_EQ(set.List.BasePath(), in);
    EXPECT_EQ(set.Destination(), out);
    EXPECT_EQ(set.ConvertType(), Props::pdtPDF);
    EXPECT_EQ(set.DefaultExt, "pdf");

    // "*.ext" as the destination gives the convert type.
    Props other;
    TConverterCommandKeys k(&other);
    k.ProcessCommandLine("conv " + in + "a.pcl " + in + "my-file.pcl " + out + "*.jpg");
    EXPECT_EQ(other.ConvertType(), Props::pdtJPG);
    EXPECT_EQ(other.Destination(), out);
}

TEST_F(ConverterCommandKeysTest, SlashStartsASwitchOnlyWhereNoPathIsMeant)
{
    // The only file lies in a subfolder, so it can be found only if "/r" was read as the recursion
    // switch.
    WriteFile(in + "sub/deep.pcl");
    // "/r" is a switch; the absolute paths around it are arguments.
    run(in + " " + out + " /r -c pdf");
    EXPECT_EQ(FileNames(set.List), QStringList{"deep.pcl"});
    EXPECT_EQ(set.Destination(), out + "sub/deep.pdf"); // one file into a folder, below the source folder
    // The program's own argument vector reaches the same result.
    Props other;
    TConverterCommandKeys k(&other);
    k.ProcessCommandLine(foundation::JoinCommandLine({"conv", in, out, "-r", "-c", "pdf"}));
    EXPECT_EQ(FileNames(other.List), QStringList{"deep.pcl"});
}

TEST_F(ConverterCommandKeysTest, FolderWithoutMatchingFilesSuggestsRecursion)
{
    WriteFile(in + "sub/x.pcl");
    // Matches the mask but must not be listed: names that start with "~$" are lock files, not
    // documents.
    WriteFile(in + "sub/~$lock.pcl");
    // The folder exists and holds nothing at its top level, which is why the message can offer -r.
    // The same line with -r then succeeds.
    const QString msg = messageOf<EFileNotFound>([&] { run(in + " " + out + " -c pdf"); });
    EXPECT_EQ(msg, "No files found in the folder \"" + in + "\".\r\nAdd the -r parameter to enable processing of subfolders.");
    run(in + " " + out + " -c pdf -r");
    EXPECT_EQ(FileNames(set.List), QStringList{"x.pcl"});
    EXPECT_EQ(set.Destination(), out + "sub/x.pdf");
}

TEST_F(ConverterCommandKeysTest, MaskListsCollectEachMaskSorted)
{
    for (const char *n : {"b10.pcl", "b9.pcl", "a.ps", "c.txt", "B2.pcl"})
        WriteFile(in + n);
    // Quoted so that the two masks joined by a semicolon stay one argument. Each mask is sorted on
    // its own and the groups keep the order of the masks, so a.ps comes last although its name
    // sorts first. Within a group the case is ignored and numbers count as numbers: B2, b9, b10.
    // c.txt matches neither mask.
    run("\"" + in + "*.pcl;" + in + "*.ps\" " + out + " -c pdf");
    EXPECT_EQ(FileNames(set.List), (QStringList{"B2.pcl", "b9.pcl", "b10.pcl", "a.ps"}));

    const QString msg = messageOf<EFileNotFound>([&] { run(in + "*.xps " + out + " -c pdf"); });
    EXPECT_EQ(msg, "No files found in the folder\r\n" + in + "*.xps\rmatching mask\r\n*.xps");
}

TEST_F(ConverterCommandKeysTest, DateSortIsAStrictWeakOrderByDay)
{
    const QDateTime day1(QDate(2024, 1, 10), QTime(23, 30));
    const QDateTime day2(QDate(2024, 1, 11), QTime(1, 0)); // 90 minutes later, another day
    const QDateTime day2late(QDate(2024, 1, 11), QTime(22, 0));
    TSortFileList date(scDate);
    date.Add("/d/c.pcl", day2late);
    date.Add("/d/b.pcl", day2);
    date.Add("/d/z.pcl", day1);
    date.Add("/d/a.pcl", day2);
    // z comes first for its earlier day. The other three share a day, so the name decides and the
    // times of 1:00 and 22:00 play no part.
    EXPECT_EQ(date.Sorted(), (QStringList{"/d/z.pcl", "/d/a.pcl", "/d/b.pcl", "/d/c.pcl"}));
    TSortFileList rdate(scRDate);
    rdate.Add("/d/z.pcl", day1);
    rdate.Add("/d/b.pcl", day2);
    rdate.Add("/d/a.pcl", day2late);
    // Only the days are reversed. Within one day the names still run upwards, so a stays before b.
    EXPECT_EQ(rdate.Sorted(), (QStringList{"/d/a.pcl", "/d/b.pcl", "/d/z.pcl"}));

    // Many times within a few days: the order is by day, ties in name order.
    TSortFileList many(scDate);
    // The fixed seed gives the same times on each run, so a failure can be repeated.
    QRandomGenerator rng(7);
    QHash<QString, qint64> day;
    for (int i = 0; i < 300; ++i) {
        // Starting at 23:30 on the 10th and spanning less than four days, the times fall on five
        // calendar days at most. With 300 files that forces many ties.
        const QDateTime t = day1.addSecs(rng.bounded(4 * 86400));
        const QString name = QStringLiteral("/d/f%1.pcl").arg(i);
        many.Add(name, t);
        day.insert(name, TSortFileList::DayNumber(t));
    }
    const QStringList sorted = many.Sorted();
    for (int i = 1; i < sorted.size(); ++i) {
        // Checking neighbours is enough, as the order carries over from pair to pair. The names
        // are all different, so within a day the comparison must be strictly below zero, with f9
        // before f10.
        const qint64 a = day.value(sorted.at(i - 1)), b = day.value(sorted.at(i));
        ASSERT_LE(a, b);
        if (a == b) {
            ASSERT_LT(foundation::LogicalCompare(sorted.at(i - 1), sorted.at(i)), 0);
        }
    }

    // Through the command line.
    WriteFile(in + "new.pcl");
    WriteFile(in + "old.pcl");
    // The times are set after the writing, which would change them again. By name "new" comes
    // before "old", so the result of the date sort below cannot come from a name sort.
    setModified(in + "new.pcl", day2);
    setModified(in + "old.pcl", day1);
    run(in + " " + out + " -c pdf -sort date");
    EXPECT_EQ(FileNames(set.List), (QStringList{"old.pcl", "new.pcl"}));
    run(in + " " + out + " -c pdf -sort r");
    EXPECT_EQ(FileNames(set.List), (QStringList{"new.pcl", "old.pcl"}));
}

TEST_F(ConverterCommandKeysTest, NumberAndNameSorts)
{
    TSortFileList numbers(scNumbers);
    numbers.Add("/d/scan_20240305143000123.pcl", {});
    // Twenty digits do not fit in 64 bits, so the numbers cannot be compared as plain integers.
    // This one must still land after the 17-digit one.
    numbers.Add("/d/scan_99999999999999999999.pcl", {});
    numbers.Add("/d/page7.pcl", {});
    numbers.Add("/d/none.pcl", {});
    numbers.Add("/d/page007b.pcl", {});
    // A name without digits comes first. 7 and 007 have the same value, and the tie puts page7
    // before page007b.
    EXPECT_EQ(numbers.Sorted(), (QStringList{"/d/none.pcl", "/d/page7.pcl", "/d/page007b.pcl",
                                             "/d/scan_20240305143000123.pcl", "/d/scan_99999999999999999999.pcl"}));
    TSortFileList byName(scName);
    byName.Add("/d/b.pcl", {});
    byName.Add("/d/A.pcl", {});
    byName.Add("/d/a10.pcl", {});
    byName.Add("/d/a9.pcl", {});
    // The name sort goes character by character, so a10 stands before a9, unlike the order within
    // a mask list.
    EXPECT_EQ(byName.Sorted(), (QStringList{"/d/A.pcl", "/d/a10.pcl", "/d/a9.pcl", "/d/b.pcl"}));
    EXPECT_EQ(messageOf<foundation::EInvalidCommandKeyValue>([&] {
                  // The source has to exist, so that the bad sort value is the only thing that can
                  // fail.
                  WriteFile(in + "x.pcl");
                  run(in + " " + out + " -sort sideways");
              }),
              "invalid value \"sideways\" for key sort");
}

TEST_F(ConverterCommandKeysTest, DestinationMacrosAndEnvironmentExpandInsideValuesOnly)
{
    WriteFile(in + "a.pcl");
    WriteFile(in + "b.pcl");
    // DATE without a format gives yyyymmdd. In the time format nn stands for the minutes, so 14:30
    // becomes 1430.
    run(in + "a.pcl " + in + "b.pcl " + out + "<DATE>_<TIME:hhnn>/ -c pdf");
    EXPECT_EQ(set.Destination(), out + "20240305_1430/");

    qputenv("TOLVRETH_TEST_OUT", out.toUtf8());
    // The variable's value already ends in a slash, so none follows the closing percent sign. In a
    // date mm is the month, which gives 202403.
    run(in + "a.pcl " + in + "b.pcl %TOLVRETH_TEST_OUT%<DATE:yyyymm>/ -c pdf");
    EXPECT_EQ(set.Destination(), out + "202403/");
    // A macro's value never makes folders.
    EXPECT_EQ(keys.ProcessDestinationMacro("/o/<DATE:yyyy\"/\"mm>"), "/o/2024_03");

    // A variable holding quotes and a switch stays one value.
    qputenv("TOLVRETH_TEST_EVIL", "x\" -do \"y");
    // If the variable were expanded before the line is split, its quotes would end the argument
    // and -do would count as a switch that deletes the originals. The split therefore has to come
    // first.
    run(in + "a.pcl " + in + "b.pcl " + out + "%TOLVRETH_TEST_EVIL%/ -c pdf");
    EXPECT_FALSE(set.ProcessedFiles()->FDeleteOriginals);
    EXPECT_EQ(set.Destination(), out + "x\" -do \"y/");

    // Names that are not known, of a macro or a variable, stay as written. The macro name is read
    // in any case, and TIME without a format gives hours, minutes and seconds.
    EXPECT_EQ(keys.ProcessDestinationMacro("/o/<name>_%NO_SUCH_VARIABLE_HERE%_<time>"), "/o/<name>_%NO_SUCH_VARIABLE_HERE%_143007");
    // A "<" that is never closed is plain text.
    EXPECT_EQ(keys.ProcessDestinationMacro("/o/a<b"), "/o/a<b");
}

TEST_F(ConverterCommandKeysTest, OptionFiles)
{
    WriteFile(in + "a.pcl");
    const QString text = dir.path() + "/options.txt";
    // One key stands on each line. A line that starts with a semicolon is a remark, empty lines
    // are skipped, the leading hyphen may be left out, and the value may follow an equals sign
    // with blanks around it.
    WriteFile(text, "; my options\r\n-kfs\r\n\r\nthreads=2\r\nlimit = 3\r\n-do\r\n");
    // Switched off first, so that the check below can pass only if -kfs was read from the file.
    set.FKeepFolderStructure = false;
    run(in + "a.pcl " + out + " -c pdf -optionfile " + text);
    EXPECT_TRUE(set.FKeepFolderStructure);
    EXPECT_EQ(set.FThreadCount, 2);
    EXPECT_EQ(set.FLimitCount, 3);
    EXPECT_TRUE(set.ProcessedFiles()->FDeleteOriginals);

    const QString xml = dir.path() + "/options.xml";
    // In an XML file the attributes carry the names of the properties and of their values, not the
    // short keys of the command line.
    WriteFile(xml, "<?xml version=\"1.0\"?>\r\n<options KeepFolderLevel=\"4\" CheckFileMode=\"cfmSkip\"/>\r\n");
    run(in + "a.pcl " + out + " -c pdf -optionfile " + xml);
    EXPECT_EQ(set.FKeepFolderLevel, 4);
    EXPECT_EQ(set.FCheckFileMode, Props::cfmSkip);

    EXPECT_EQ(messageOf<foundation::EInvalidCommandKeyValue>([&] {
                  // Replaces the earlier text file. A bad value inside an option file is reported
                  // in the same way as one on the command line.
                  WriteFile(text, "threads=many\r\n");
                  run(in + "a.pcl " + out + " -c pdf -optionfile " + text);
              }),
              "invalid value \"many\" for key threads");
    EXPECT_NE(messageOf<EFileNotFound>([&] { run(in + "a.pcl " + out + " -c pdf -optionfile /no/such/file"); }),
              "<no error>");
}

TEST_F(ConverterCommandKeysTest, ArchiveSources)
{
    makeZip(in + "single.dat", {"doc.pcl"});        // one file: an archive whatever its name
    makeZip(in + "two.dat", {"x.pcl", "y.pcl"});     // two files, unknown extension: a file
    makeZip(in + "pack.zip", {"p.pcl", "q.pcl"});    // archive extension
    EXPECT_TRUE(keys.IsArchive(in + "single.dat"));
    EXPECT_FALSE(keys.IsArchive(in + "two.dat"));
    EXPECT_TRUE(keys.IsArchive(in + "pack.zip"));
    // There is no file to look into, so the name alone decides, and the double extension counts.
    EXPECT_TRUE(keys.IsArchive("/no/such/file.tar.gz"));
    EXPECT_FALSE(keys.IsArchive("/no/such/file.pcl"));

    // An archive is listed by its contents and any other file by itself, with the order of the
    // sources kept: single.dat turns into doc.pcl, while two.dat stays.
    run(in + "single.dat " + in + "two.dat " + in + "pack.zip " + out + " -c pdf");
    EXPECT_EQ(FileNames(set.List), (QStringList{"doc.pcl", "two.dat", "p.pcl", "q.pcl"}));
}

TEST_F(ConverterCommandKeysTest, ListFiles)
{
    WriteFile(in + "a.pcl");
    WriteFile(in + "b.pcl");
    const QString list = dir.path() + "/list.txt";
    // The quotes around a line are stripped and the empty line is skipped.
    WriteFile(list, ("\"" + in + "a.pcl\"\r\n\r\n" + in + "b.pcl\r\n").toUtf8());
    // The sources come from the list, so the one positional argument left is the destination, and
    // its extension sets the type.
    run("-list " + list + " " + out + "*.pdf");
    EXPECT_EQ(paths(set.List), (QStringList{in + "a.pcl", in + "b.pcl"}));
    EXPECT_EQ(set.List.BasePath(), in);
    EXPECT_EQ(set.ConvertType(), Props::pdtPDF);
}

TEST_F(ConverterCommandKeysTest, Errors)
{
    WriteFile(in + "a.pcl");
    EXPECT_EQ(messageOf<foundation::EInvalidParam>([&] { run(in + "a.pcl -c pdf " + in + "nothere.pcl"); }),
              "Unknown param \"" + in + "nothere.pcl\"");
    // The message is kept in the set's error text as well as thrown.
    EXPECT_TRUE(set.Errors().contains("Unknown param"));
    EXPECT_EQ(messageOf<ELogFileError>([&] { run(in + "a.pcl -c pdf -log relative.log"); }),
              "Log file name must be fully qualified (with full path name)");
    EXPECT_EQ(messageOf<EFileNotFound>([&] { run("-c pdf -list \"\""); }), "The file list not defined");
    const QString list = dir.path() + "/list.txt";
    WriteFile(list, (in + "a.pcl\n").toUtf8());
    // The sources are given twice here, by name and by -list, and the line is refused with the
    // last positional argument named in the message.
    EXPECT_EQ(messageOf<std::runtime_error>([&] { run(in + "a.pcl -list " + list + " " + out + "x.pdf"); }),
              "Odd destination " + out + "x.pdf");
    EXPECT_EQ(messageOf<EFileNotFound>([&] { run(in + "missing.pcl " + out + " -c pdf"); }),
              "No files found for processing in \"" + in + "missing.pcl\".");
}

TEST_F(ConverterCommandKeysTest, KeysOfTheCommandLine)
{
    WriteFile(in + "a.pcl");
    WriteFile(in + "b.pcl");
    int abouts = 0;
    keys.ShowAbout = [&] { ++abouts; };
    // -kfl3 carries its value without a blank and "a" is accepted as short for append. The type of
    // the log settings is int on the set, hence the casts below.
    run(in + "a.pcl " + in + "b.pcl " + out + " -c pdf -fo -ds -limit 2 -kfl3 -verbosity debug -logmode a -log "
        + dir.path() + "/run.log -About");
    EXPECT_EQ(set.FCheckFileMode, Props::cfmOverwrite);
    EXPECT_TRUE(set.FCopyDateStamps);
    EXPECT_EQ(set.FLimitCount, 2);
    EXPECT_EQ(set.FKeepFolderLevel, 3);
    EXPECT_EQ(set.LogVerbosity(), int(foundation::lvDebug));
    EXPECT_EQ(set.LogMode(), int(foundation::lmAppend));
    EXPECT_EQ(set.LogFileName(), dir.path() + "/run.log");
    EXPECT_EQ(abouts, 1);

    // "wizard" starts from the set in the desktop settings and names the type.
    foundation::TxmlNode desktop;
    auto ini = foundation::TXMLIni::CreateOnNode(&desktop);
    ini->OpenKey(QStringLiteral("Desktop\\Properties"), true);
    ini->WriteString(QStringLiteral("KeepFolderLevel"), QStringLiteral("5"));
    // The function refers to local variables, so keys must not ask for the desktop settings after
    // this test has ended.
    keys.DesktopSettings = [&] { return std::shared_ptr<foundation::IXMLIni>(ini); };
    // No -c is given, so the type can come only from the value of -wizard. The level was 3 after
    // the run above, so a 5 must have been read from the desktop settings.
    run(in + "a.pcl " + in + "b.pcl " + out + " -wizard jpg");
    EXPECT_TRUE(keys.ShowWizard());
    EXPECT_EQ(set.FKeepFolderLevel, 5);
    EXPECT_EQ(set.ConvertType(), Props::pdtJPG);

    // With NoDestination the last argument is a source too.
    Props other;
    TConverterCommandKeys k(&other);
    k.NoDestination = true;
    k.ProcessCommandLine("conv " + in + "a.pcl " + in + "b.pcl -c pdf");
    EXPECT_EQ(FileNames(other.List), (QStringList{"a.pcl", "b.pcl"}));
    EXPECT_TRUE(other.Destination().isEmpty());
}

TEST_F(ConverterCommandKeysTest, GeneratedCommandLineReadsBackToTheSameSet)
{
    WriteFile(in + "a.pcl");
    WriteFile(in + "b.pcl");
    // The blank in the path makes the quotes in the generated line necessary.
    set.SetDestination(out + "with blank/");
    set.FLimitCount = 3;
    set.FKeepFolderStructure = false;
    set.FKeepFolderLevel = 2;
    set.FCopyDateStamps = true;
    set.ProcessedFiles()->FDeleteOriginals = true;
    set.ProcessedFiles()->FSuccessFolder = dir.path() + "/done-ok";
    set.SetLogMode(foundation::lmAppend);
    const QString line = keys.GenerateCommandLine();
    // Only what differs from the defaults is written. The sources and the convert type are not
    // part of the line, so they are added by hand when it is read back.
    EXPECT_EQ(line, "\"" + out + "with blank/\" -logmode append -do -msuccess \"" + dir.path()
                        + "/done-ok\" -kfs:off -kfl2 -limit 3 -ds");

    // A fresh set starts from the defaults, so each value found in it below must have travelled
    // through the generated line.
    Props back;
    TConverterCommandKeys k(&back);
    k.ProcessCommandLine("conv " + in + "a.pcl " + in + "b.pcl " + line + " -c pdf");
    EXPECT_EQ(back.Destination(), out + "with blank/");
    EXPECT_EQ(back.FLimitCount, 3);
    EXPECT_FALSE(back.FKeepFolderStructure);
    EXPECT_EQ(back.FKeepFolderLevel, 2);
    EXPECT_TRUE(back.FCopyDateStamps);
    EXPECT_TRUE(back.ProcessedFiles()->FDeleteOriginals);
    EXPECT_EQ(back.ProcessedFiles()->FSuccessFolder, dir.path() + "/done-ok");
    EXPECT_EQ(back.LogMode(), int(foundation::lmAppend));

    // A value that could not be read back as itself is refused.
    set.ProcessedFiles()->FErrorFolder = "/tmp/a\" -do \"b";
    EXPECT_EQ(messageOf<std::runtime_error>([&] { keys.GenerateCommandLine(); }),
              "Can not process property ProcessedFiles.ErrorFolder for value /tmp/a\" -do \"b");
}

TEST_F(ConverterCommandKeysTest, HelpAndDescriptionAreEscaped)
{
    // The description is HTML, so markup inside a value has to show as text. The ampersand must be
    // escaped once only, not again after the angle brackets.
    set.SetDestination("/tmp/<b>bold</b>&");
    set.ProcessedFiles()->FErrorFolder = "<script>";
    set.SetCombineFiles(true);
    const QString description = keys.GenerateDescription(&set);
    EXPECT_TRUE(description.startsWith("<UL><li>Destination: /tmp/&lt;b&gt;bold&lt;/b&gt;&amp;</li>"))
        << qPrintable(description);
    EXPECT_TRUE(description.contains("Move problem files to this folder: &lt;script&gt;"));
    EXPECT_TRUE(description.contains("Combine all files into one document (pdf, tiff): Yes"));
    EXPECT_FALSE(description.contains("<script>"));
    // The log mode was not changed, and a property at its default is left out of the description.
    EXPECT_FALSE(description.contains("Log file mode"));

    // The example in the help is worked out with the clock of keys, so the fixed time of the
    // fixture appears in it.
    const QString help = keys.GetHelp(false);
    EXPECT_TRUE(help.contains("&lt;DATE[:format]&gt;"));
    EXPECT_TRUE(help.contains("produce file /tmp/20240305_1430</p>")) << qPrintable(help);
    EXPECT_FALSE(help.contains("Child App"));                          // hidden keys
    EXPECT_TRUE(help.contains("-do</span>"));                          // not a switch: no ":off"
    EXPECT_TRUE(help.contains("-ds<span class=\"key_off\">:off</span>")); // a switch
}

} // namespace
