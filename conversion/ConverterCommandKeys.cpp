/*
 * Turns a command line into settings of a property set and a list of source files, and writes such
 * a set back as a command line, an HTML description or help text. Start deals with the log and the
 * convert type; SetKey then sorts positional parameters into sources and a destination and passes
 * named keys to applyKey. That method acts at once, or stores what depends on other keys in
 * FReadValues and FWaitValues. Commit settles everything in a fixed order: sources, base path,
 * destination, convert type, waiting keys. CreateFileList does the searching of folders, masks and
 * archives.
 */
#include "conversion/ConverterCommandKeys.h"

#include "conversion/RegExFileFilter.h"
#include "conversion/UnpackFiles.h"
#include "foundation/CmdParser.h"
#include "foundation/FileUtils.h"
#include "foundation/Languages.h"
#include "foundation/NameCompare.h"
#include "foundation/Reflection.h"
#include "foundation/Template.h"
#include "foundation/XMLLog.h"
#include "foundation/XmlIni.h"
#include "foundation/XmlTree.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>

using foundation::CommandKeyWord;
using foundation::TCommandRecord;
using foundation::Translate;

namespace conversion {

namespace {

bool sameText(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A key's name without the switch characters around it, in lower case.
QString normalKey(const QString &key)
{
    // Both ends are trimmed, so "-Recurse" and "/recurse/" give "recurse". The second loop stops
    // at b, so a key made of switch characters alone gives an empty name.
    qsizetype b = 0, e = key.size();
    while (b < e && (key[b] == u'-' || key[b] == u'/' || key[b] == u'\\'))
        ++b;
    while (e > b && (key[e - 1] == u'-' || key[e - 1] == u'/' || key[e - 1] == u'\\'))
        --e;
    return key.mid(b, e - b).toLower();
}

// Only the scheme and its colon are tested, not the slashes after it. makeAbsolute and addSource
// rely on this to keep addresses from being treated as relative paths.
bool isUrl(const QString &path)
{
    for (const char *scheme : {"http:", "https:", "ftp:"})
        if (path.startsWith(QLatin1String(scheme), Qt::CaseInsensitive))
            return true;
    return false;
}

// Narrower than isUrl: "ftp:" does not count and the two slashes are required. CreateFileList adds
// what passes here to the list as it stands.
bool isWebUrl(const QString &path)
{
    return path.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive)
           || path.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive);
}

bool isDir(const QString &path)
{
    return !path.isEmpty() && QFileInfo(foundation::ExcludeTrailingSlash(path)).isDir();
}

// Without a "/" lastIndexOf gives -1, so the text is taken from 0 and comes back whole. A path
// that ends in "/" gives an empty name.
QString namePart(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

std::unique_ptr<TRegExFileFilter> g_archiveFilter;
// Guards g_archiveFilter: the filter may be used only after the call_once in archiveFilter has
// run.
std::once_flag g_archiveOnce;

// The first caller builds the filter, callers on other threads wait for it, and later calls get
// the same object. Go through this function rather than g_archiveFilter, which is null until then.
const TRegExFileFilter &archiveFilter()
{
    std::call_once(g_archiveOnce, [] {
        // The archive library is linked into the program, so archives are
        // always supported.
        g_archiveFilter = std::make_unique<TRegExFileFilter>(
            QStringLiteral("zip;bz2;bzip2;tbz2;tbz;rar;taz;lzh;lha;7z;lzma;lzma86;cpio;tar;gz;gzip;tgz;tpz;xz;txz;"));
    });
    return *g_archiveFilter;
}

// A ZIP holding exactly one entry: "PK" 03 04 at the start and an
// end-of-central-directory record in the last 22 bytes with one entry.
bool isSingleEntryZip(const QString &fileName)
{
    // 26 bytes is the least that can hold both the 4-byte start mark and the 22-byte end record;
    // the size is asked for only when the file is open.
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly) || f.size() < 22 + 4)
        return false;
    if (f.read(4) != QByteArray("PK\x03\x04", 4))
        return false;
    // The end record is 22 bytes long only when no archive comment follows it. A ZIP with such a
    // comment has other bytes at this place and is answered with false.
    if (!f.seek(f.size() - 22))
        return false;
    const QByteArray eocd = f.read(22);
    if (eocd.size() != 22 || !eocd.startsWith(QByteArray("PK\x05\x06", 4)))
        return false;
    // Bytes 10 and 11 hold the total number of entries, low byte first: 01 00 is 1 and 00 01 is
    // 256. The casts to uchar keep a byte above 127 from turning negative.
    const int total = uchar(eocd[10]) | (uchar(eocd[11]) << 8);
    return total == 1;
}

// "%NAME%" replaced by the variable's value; an unknown name stays as it is.
QString expandEnvironment(const QString &text, bool &changed)
{
    // Reports whether at least one variable was replaced; ProcessDestinationMacro applies its
    // length limit only then.
    changed = false;
    QString out;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype open = text.indexOf(u'%', i);
        if (open < 0)
            break;
        const qsizetype close = text.indexOf(u'%', open + 1);
        if (close < 0)
            break;
        const QString name = text.mid(open + 1, close - open - 1);
        const QByteArray key = name.toLocal8Bit();
        if (!name.isEmpty() && qEnvironmentVariableIsSet(key.constData())) {
            out += text.mid(i, open - i) + qEnvironmentVariable(key.constData());
            changed = true;
            // Goes on behind the closing "%", so an inserted value is not searched for further
            // names.
            i = close + 1;
        } else {
            // The closing "%" is not consumed, since it may open the next name. With A unset and B
            // set to "x", "%A%B%" first copies "%A", then starts again at the second "%" and finds
            // B, which gives "%Ax". As close lies beyond i, the loop still moves forward on each
            // pass.
            out += text.mid(i, close - i);
            i = close;
        }
    }
    return out + text.mid(i);
}

// Quotes every word of a command text that begins with "/" and is an absolute
// path: it holds a further "/", or it names an existing file or folder.
// Other words that begin with "/" stay switches ("/r", "/log").
QString quoteAbsolutePaths(const QString &cmd)
{
    // With no file or folder named "/r", the text "/r /in/a.doc" becomes "/r "/in/a.doc"": the
    // first word has no second slash and stays a switch, the second has one and is quoted.
    QString out;
    bool quoted = false;
    qsizetype i = 0;
    while (i < cmd.size()) {
        const QChar c = cmd[i];
        if (c == u'"') {
            // Text already inside quotes is copied unchanged, so a quoted path is not quoted
            // again.
            quoted = !quoted;
            out += c;
            ++i;
            continue;
        }
        // A "/" in the middle of a word, as in "in/a.doc", must not start a path, so the character
        // before it has to be a blank or a tab.
        const bool wordStart = i == 0 || cmd[i - 1] == u' ' || cmd[i - 1] == u'\t';
        if (!quoted && c == u'/' && wordStart) {
            qsizetype end = i;
            while (end < cmd.size() && cmd[end] != u' ' && cmd[end] != u'\t' && cmd[end] != u'"')
                ++end;
            const QString word = cmd.mid(i, end - i);
            // The isSymLink test is needed beside exists, which follows a link and answers false
            // when its target is gone.
            if (word.indexOf(u'/', 1) > 0 || QFileInfo::exists(word) || QFileInfo(word).isSymLink()) {
                out += u'"' + word + u'"';
                i = end;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

// Without a format on the record the value itself must be a number. Text that does not end up as
// an integer throws; the range is not checked here, so a caller that casts the result has to do
// that, as sortCriteria does.
int convertByFormat(const TCommandRecord *rec, const QString &key, const QString &value)
{
    const QVariant v = rec && rec->Format ? rec->Format->Convert(value) : QVariant(value);
    bool ok = false;
    const int n = v.toInt(&ok);
    if (!ok)
        throw foundation::EInvalidCommandKeyValue(
            QStringLiteral("invalid value \"%1\" for key %2").arg(value, key).toStdString());
    return n;
}

} // namespace

// --- TSortFileList -------------------------------------------------------------

qint64 TSortFileList::DayNumber(const QDateTime &Time)
{
    // Only the local calendar day counts, so two files changed in the morning and the evening of
    // one day are equal to the sort. An invalid time gets the lowest number: such files come first
    // in scDate and last in scRDate.
    return Time.isValid() ? Time.toLocalTime().date().toJulianDay() : std::numeric_limits<qint64>::min();
}

// Collects the digits of the whole name as one number: "scan007_p2" gives "0072" and then "72". It
// stays text, so a long run of digits cannot overflow. A name with no digits or only zeros gives
// an empty key. Leading zeros must go because Sorted compares the keys by length first.
QString TSortFileList::DigitKey(const QString &FileName)
{
    QString digits;
    for (const QChar c : FileName)
        if (c >= u'0' && c <= u'9')
            digits += c;
    qsizetype zeros = 0;
    while (zeros < digits.size() && digits[zeros] == u'0')
        ++zeros;
    return digits.mid(zeros);
}

void TSortFileList::Add(const QString &FileName, const QDateTime &Modified)
{
    FFiles.push_back({FileName, Modified});
}

// Sorts a copy, so FFiles keeps the order of adding. Names are compared without their folders,
// while the result holds the full names.
QStringList TSortFileList::Sorted() const
{
    std::vector<Entry> files = FFiles;
    // The natural order first, so files a criterion holds equal keep it.
    std::sort(files.begin(), files.end(), [](const Entry &a, const Entry &b) {
        return foundation::LogicalCompare(namePart(a.Name), namePart(b.Name)) < 0;
    });
    switch (FCriteria) {
    case scUnsorted:
        break;
    case scName: {
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        // The sort has to be stable: names that the collator holds equal, such as two that differ
        // in case only, keep the natural order made above.
        std::stable_sort(files.begin(), files.end(), [&](const Entry &a, const Entry &b) {
            return collator.compare(namePart(a.Name), namePart(b.Name)) < 0;
        });
        break;
    }
    case scDate:
    case scRDate: {
        const bool reverse = FCriteria == scRDate;
        // Reverse order swaps the comparison instead of turning the finished list round, so files
        // of the same day stay in natural order in both directions.
        std::stable_sort(files.begin(), files.end(), [reverse](const Entry &a, const Entry &b) {
            const qint64 da = DayNumber(a.Modified), db = DayNumber(b.Modified);
            return reverse ? da > db : da < db;
        });
        break;
    }
    case scNumbers:
        std::stable_sort(files.begin(), files.end(), [](const Entry &a, const Entry &b) {
            const QString ka = DigitKey(namePart(a.Name)), kb = DigitKey(namePart(b.Name));
            // Without leading zeros a shorter key is a smaller number, so "9" comes before "10".
            // Keys of equal length compare digit by digit, so "12" comes before "15".
            return ka.size() != kb.size() ? ka.size() < kb.size() : ka < kb;
        });
        break;
    }
    QStringList names;
    for (const Entry &e : files)
        names.append(e.Name);
    return names;
}

// --- TConverterCommandKeys -----------------------------------------------------

TConverterCommandKeys::TConverterCommandKeys(options::TCustomProperties *Owner)
    : TCommandKeys(Owner), FProperties(Owner)
{
    // Most methods here call through FProperties without testing it, so a null owner has to be
    // refused now.
    if (!Owner)
        throw std::invalid_argument("command keys need a property set");
    // The long name is the name of a property, with dots for a path through objects. A short name
    // that begins with "-" marks a flag, which GenerateCommandLine writes without a separate value
    // ("-kfs", or "-kfl2" with the value glued on); any other short name is followed by its value.
    auto add = [this](const char *longName, const char *shortName, const char *description, bool visible = true,
                      std::unique_ptr<foundation::TPropertyFormat> format = nullptr) {
        Add(QLatin1String(longName), QLatin1String(shortName), QString::fromUtf8(description), std::move(format))
            ->Visible = visible;
    };

    auto lang = std::make_unique<foundation::TPropertyFormat>();
    const foundation::TGTLanguageList &languages = foundation::LanguageList();
    // The code as the short name and the language's name as the description:
    // the help writes short names as they are and escapes descriptions.
    for (int i = 0; i < languages.Count(); ++i)
        lang->Add(languages.Code(i), languages.Name(i), languages.Code(i), languages.Name(i));
    auto verbosity = std::make_unique<foundation::TPropertyFormat>();
    // The first argument is the number that convertByFormat ends up with and Start hands to
    // SetLogVerbosity; the texts are what a user may write for it.
    verbosity->Add(0, QStringLiteral("error"), QStringLiteral("error"), QStringLiteral("Write to log file only errors (default)"));
    verbosity->Add(1, QStringLiteral("detail"), QStringLiteral("detail"), QStringLiteral("Write detailed log file"));
    verbosity->Add(2, QStringLiteral("debug"), QStringLiteral("debug"), QStringLiteral("Write debug log file"));
    auto logmode = std::make_unique<foundation::TPropertyFormat>();
    logmode->Add(0, QStringLiteral("overwrite"), QStringLiteral("o"), QStringLiteral("Overwrite (default)"));
    logmode->Add(1, QStringLiteral("append"), QStringLiteral("a"), QStringLiteral("Append"));
    auto sort = std::make_unique<foundation::TPropertyFormat>();
    // The numbers must stay those of TSortCriteria, because sortCriteria casts the converted value
    // straight to that type.
    sort->Add(int(scUnsorted), QStringLiteral("unsorted"), QStringLiteral("u"), QStringLiteral("Unsorted, natural order (default)"));
    sort->Add(int(scName), QStringLiteral("name"), QStringLiteral("n"), QStringLiteral("Sort by file name"));
    sort->Add(int(scDate), QStringLiteral("date"), QStringLiteral("d"), QStringLiteral("Sort by file modification date"));
    sort->Add(int(scRDate), QStringLiteral("rdate"), QStringLiteral("r"),
              QStringLiteral("Sort by file modification date. Reverse order"));
    sort->Add(int(scNumbers), QStringLiteral("numbers"), QStringLiteral("s"), QStringLiteral("Sort by numbers in file name"));

    add("ForceInternal", "-ForceInternal", "Force Internal", false);
    add("Debug", "-Debug", "Debug", false);
    add("ExtInfo", "-extinfo", "Extended Information", false);
    add("ChildApp", "-ChildApp", "Child App", false);
    add("About", "-About", "Show About Dialog");
    add("lang", "lang", "Used language", true, std::move(lang));
    add("LogFileName", "log", "<Log file name> Don`t show errors. Write them to the log file");
    add("LogVerbosity", "verbosity", "Log file verbosity", true, std::move(verbosity));
    add("LogMode", "logmode", "Log file mode", true, std::move(logmode));
    add("XMLLogFileName", "xmllog", "XML format log file name");
    add("List", "list", "File with files mask to convert. Simple text file, each file on new line");
    // Subfolders are registered twice with the names exchanged, the second time not visible.
    // Neither value goes to a property: applyKey keeps both spellings in FReadValues, and recurse
    // accepts either.
    add("-r", "-Recurse", "Include subfolders");
    add("-recurse", "-r", "Include subfolders", false);
    add("ProcessedFiles.DeleteOriginals", "-do", "Delete originals");
    add("ProcessedFiles.SuccessFolder", "msuccess", "Move succesfully processed files to this folder");
    add("ProcessedFiles.ErrorFolder", "merror", "Move problem files to this folder");
    add("IgnoreInvalidSource", "-IgnoreInvalidSource", "Ignore Invalid Source File");
    add("KeepFolderStructure", "-kfs", "Keep folder structure");
    add("KeepFolderLevel", "-kfl", "Keep folder level");
    add("ForceOverwrite", "-fo", "Force overwrite existed files");
    add("ForceRename", "-rename", "Force rename existed files");
    add("ThreadCount", "threads", "Multi thread processing (0 - auto)");
    add("LimitCount", "limit", "Limit converted files to count");
    add("CombineFiles", "-combine", "Combine all files into one document (pdf, tiff)");
    add("CopyDateStamps", "-ds", "Copy original date stamps to converted documents");
    add("PackFileName", "pack", "Pack files to zip archive after convert", false);
    add("Sort", "sort", "Sort source file list", true, std::move(sort));
    add("Ext", "ext", "Use custom extension for output files");
    add("OptionFile", "optionfile", "text file with options to use, \"opt=value\", one line - one option definition");

    // The clock is a replaceable function, so the date and time macros can be given a fixed
    // moment. ProcessDestinationMacro falls back to the current time when it is empty.
    Now = [] { return QDateTime::currentDateTime(); };
}

TConverterCommandKeys::~TConverterCommandKeys() = default;

// A fresh set, against which GenerateCommandLine compares each value to leave out the ones still
// at their default.
std::unique_ptr<options::TCustomProperties> TConverterCommandKeys::CreateDefaults() const
{
    return std::make_unique<options::TCustomProperties>();
}

// The result is dropped on purpose: the call only builds the shared filter ahead of its first use.
void TConverterCommandKeys::PrepareArchiveFilter()
{
    archiveFilter();
}

// The extension decides first, without touching the disk, so a missing file with an archive
// extension counts too. Under another extension only a ZIP with exactly one entry counts; files of
// a format that packs several entries into a ZIP are therefore not unpacked.
bool TConverterCommandKeys::IsArchive(const QString &FileName)
{
    if (archiveFilter().IsValidFile(namePart(FileName)))
        return true;
    if (FileName.endsWith(u'/') || !QFileInfo(FileName).isFile())
        return false;
    return isSingleEntryZip(FileName);
}

void TConverterCommandKeys::Unpack(const QString &ArchiveName)
{
    TUnpackFiles unpack(List(), DefaultFilter());
    unpack.Unpack(ArchiveName);
}

// Adds the keys that applyKey understands but the constructor does not register as commands.
void TConverterCommandKeys::AddKeys(QStringList &Keys)
{
    Keys << QStringLiteral("-nogui") << QStringLiteral("wizard") << QStringLiteral("c")
         << QStringLiteral("ConvertType");
}

QObject *TConverterCommandKeys::GetPropertyObject(const QString &LongName)
{
    const qsizetype dot = LongName.indexOf(u'.');
    // A dot at position 0 leaves no object name in front of it and does not count as a path. The
    // first part is looked up in the property set and the rest is walked from there; when the
    // first part is unknown, the base class decides.
    if (dot > 0) {
        if (QObject *obj = FProperties->FindProperty(LongName.left(dot)))
            return foundation::WalkObjectPath(obj, LongName.mid(dot + 1));
    }
    return TCommandKeys::GetPropertyObject(LongName);
}

bool TConverterCommandKeys::IsSwitch(const TCommandRecord &Record) const
{
    // These flags and every word ending in ":off" are answered with false before the base class is
    // asked, so its own rule applies to the other records only.
    const QString word = CommandKeyWord(Record.ShortName);
    for (const char *key : {"-do", "-fo", "-r", "-kfs"})
        if (sameText(word, QLatin1String(key)))
            return false;
    if (word.endsWith(QStringLiteral(":off"), Qt::CaseInsensitive))
        return false;
    return TCommandKeys::IsSwitch(Record);
}

QString TConverterCommandKeys::makeAbsolute(const QString &Path) const
{
    if (Path.isEmpty() || Path.startsWith(u'/') || isUrl(Path))
        return Path;
    QString abs = QDir::cleanPath(QDir::current().absoluteFilePath(Path));
    // cleanPath drops a trailing slash, so it is put back. In the folder /work the path
    // "in/../out/" becomes "/work/out" and then "/work/out/".
    if (Path.endsWith(u'/'))
        abs = foundation::IncludeTrailingSlash(abs);
    return abs;
}

// --- processing ------------------------------------------------------------------

bool TConverterCommandKeys::ProcessCommandLine(const QString &Cmd)
{
    // The quoting has to happen before the base class splits the text into keys, because a bare
    // word that begins with "/" would count as a switch there.
    return TCommandKeys::ProcessCommandLine(quoteAbsolutePaths(Cmd));
}

void TConverterCommandKeys::Clear()
{
    TCommandKeys::Clear();
    List().Clear();
    FListPath.clear();
    FDestination.clear();
    FPrefferedBasePath.clear();
    FSourceIsFolder = false;
    InvalidFile.clear();
    FListByFile = false;
    // flagGiven tests for presence alone, so an entry left here would turn on overwriting or
    // subfolders for the next command line.
    FReadValues.clear();
    FWaitValues.clear();
}

// The key is normalised in the same way as when it was stored. A missing key and a key without a
// value both read as empty; flagGiven tells them apart.
QString TConverterCommandKeys::readValue(const QString &Key) const
{
    return FReadValues.value(normalKey(Key));
}

// The stored value plays no part: a key that was given counts even with an empty value.
bool TConverterCommandKeys::flagGiven(const QString &Key) const
{
    return FReadValues.contains(normalKey(Key));
}

bool TConverterCommandKeys::recurse() const
{
    return flagGiven(QStringLiteral("r")) || flagGiven(QStringLiteral("recurse"));
}

TSortCriteria TConverterCommandKeys::sortCriteria() const
{
    // Without the key the natural order applies. A key with an unusable value throws instead of
    // falling back to it.
    if (!flagGiven(QStringLiteral("sort")))
        return scUnsorted;
    const QString value = readValue(QStringLiteral("sort"));
    const int n = convertByFormat(FindCommand(QStringLiteral("sort")), QStringLiteral("sort"), value);
    // Tested before the cast, because a number outside the enumerators would match no case in
    // TSortFileList::Sorted.
    if (n < scUnsorted || n > scNumbers)
        throw foundation::EInvalidCommandKeyValue(
            QStringLiteral("invalid value \"%1\" for key sort").arg(value).toStdString());
    return TSortCriteria(n);
}

void TConverterCommandKeys::setConvertType(const QString &Value)
{
    // An empty value must not set FConvertTypeInit. The flag stays down, so that Commit can still
    // take the type from the destination or the default.
    if (Value.isEmpty())
        return;
    FProperties->SetConvertTypeStr(Value);
    FConvertTypeInit = true;
}

void TConverterCommandKeys::Start()
{
    TCommandKeys::Start();
    // The macros are expanded in the values only, now that the text was
    // split into keys: a value can never add a key.
    for (QString &pair : FParams) {
        // Only the first "=" separates key and value, so a value may contain more of them. Pairs
        // with an empty value are left alone.
        const qsizetype eq = pair.indexOf(u'=');
        if (eq >= 0 && eq + 1 < pair.size())
            pair = pair.left(eq + 1) + ProcessDestinationMacro(pair.mid(eq + 1));
    }
    // Finds the first pair whose key matches, whatever its case, and copies its value. The result
    // tells a missing key from an empty value.
    auto param = [this](const QString &key, QString &value) {
        for (const QString &pair : FParams) {
            const qsizetype eq = pair.indexOf(u'=');
            if (sameText(pair.left(eq), key)) {
                value = pair.mid(eq + 1);
                return true;
            }
        }
        return false;
    };
    QString log, value;
    const bool haveLog = param(QStringLiteral("log"), log);
    // The check comes before the log settings are changed, so a relative name throws with none of
    // them applied. An empty name is no error and sets no log file.
    if (haveLog && !log.isEmpty() && !log.startsWith(u'/'))
        throw ELogFileError("Log file name must be fully qualified (with full path name)");
    // The mode is set before the file name, here and in applyKey; keep that order. The value is
    // also stored, since applyKey looks for it when it reaches the "log" key itself.
    if (param(QStringLiteral("logmode"), value)) {
        FReadValues.insert(QStringLiteral("logmode"), value);
        FProperties->SetLogMode(convertByFormat(FindCommand(QStringLiteral("logmode")), QStringLiteral("logmode"), value));
    }
    if (haveLog && !log.isEmpty())
        FProperties->SetLogFileName(log);
    if (param(QStringLiteral("verbosity"), value))
        FProperties->SetLogVerbosity(
            convertByFormat(FindCommand(QStringLiteral("verbosity")), QStringLiteral("verbosity"), value));
    // "c" wins over "ConvertType" when both are given, as the second is looked up only if the
    // first is missing. Once a type is set, applyKey passes format keys on directly instead of
    // holding them back.
    if (param(QStringLiteral("c"), value) || param(QStringLiteral("ConvertType"), value))
        setConvertType(value);
}

// The source is stored as written; the absolute form serves only to find the base path. A folder
// is its own base path, a file or mask takes the folder it lies in, and an address leaves the base
// path unchanged. With several sources the last one that yields a folder wins. FSourceIsFolder
// later makes Commit treat the destination as a folder.
void TConverterCommandKeys::addSource(const QString &Value)
{
    FListPath.append(Value);
    const QString abs = AcceptRelativePaths ? Value : makeAbsolute(Value);
    if (isDir(abs)) {
        FPrefferedBasePath = foundation::IncludeTrailingSlash(abs);
        FSourceIsFolder = true;
    } else if (!isUrl(abs) && isDir(foundation::ExtractPathPart(abs))) {
        FPrefferedBasePath = foundation::ExtractPathPart(abs);
    }
}

void TConverterCommandKeys::SetKey(const QString &Key, const QString &Value)
{
    // The value is tested as well as the key, so "about" in either place opens the dialog. Nothing
    // is stored for this key.
    if (normalKey(Key) == QStringLiteral("about") || normalKey(Value) == QStringLiteral("about")) {
        if (ShowAbout)
            ShowAbout();
        return;
    }

    // Positional parameters arrive as "%1", "%2" and so on, and UnknowParams is compared with
    // their number. In "a.doc b.doc /out/" with a count of 3, %1 and %2 become sources and %3 the
    // destination.
    if (Key.startsWith(u'%')) {
        const int k = Key.mid(1).toInt();
        const int positional = UnknowParams;
        const bool haveList = KeyExists(QStringLiteral("list")) || KeyExists(QStringLiteral("l"));
        // A number above the count is accepted only when it names an existing file, which becomes
        // a source. Otherwise the error is logged first and then thrown.
        if (k > positional) {
            if (QFileInfo(makeAbsolute(Value)).isFile()) {
                addSource(Value);
                return;
            }
            const QString message = QStringLiteral("Unknown param \"") + Value + u'"';
            FProperties->AddLog(foundation::liError, Value, message);
            throw foundation::EInvalidParam(message);
        }
        // A lone parameter without a list is a source, not a destination; Commit then has to find
        // the destination by itself.
        if (positional == 1 && !haveList) {
            addSource(Value);
        } else if (k == positional) {
            // With a list the sources come from the list file, so an earlier parameter has already
            // become the destination. A second one throws here instead of replacing it.
            if (!FDestination.isEmpty())
                throw std::runtime_error(("Odd destination " + Value).toStdString());
            FDestination = makeAbsolute(Value);
        } else if (haveList) {
            FDestination = makeAbsolute(Value);
            if (!FConvertTypeInit)
                setConvertType(foundation::GetFileExtNoDot(Value));
        } else {
            addSource(Value);
        }
        return;
    }
    applyKey(Key, Value);
}

// Serves both the command line and option files. Keys that matter only once all sources are known
// go to FReadValues, keys that need the convert type go to FWaitValues, and the others take effect
// at once. The original Key is kept beside the normalised one, because the command search below
// needs its exact form.
void TConverterCommandKeys::applyKey(const QString &Key, const QString &Value)
{
    const QString key = normalKey(Key);
    if (key == QStringLiteral("list") || key == QStringLiteral("l")) {
        // The list file is put in front because Commit reads the first entry of FListPath as the
        // list. An empty value only raises the flag, and Commit throws if no path is there by
        // then.
        FListByFile = true;
        if (!Value.isEmpty())
            FListPath.prepend(Value);
        return;
    }
    // Stored rather than applied, so their place among the other keys does not matter to Commit
    // and CreateFileList. A stored logmode takes effect with the next "log" key.
    for (const char *readLater : {"recurse", "r", "fo", "rename", "sort", "logmode"}) {
        if (key == QLatin1String(readLater)) {
            FReadValues.insert(key, Value);
            return;
        }
    }
    if (key == QStringLiteral("wizard")) {
        FShowWizard = true;
        // The saved settings are loaded before the convert type is set below, so the type given
        // with the key wins over a saved one. No provider, or a null result from it, just skips
        // the loading.
        if (DesktopSettings) {
            if (std::shared_ptr<foundation::IXMLIni> ini = DesktopSettings()) {
                if (ini->OpenKey(QStringLiteral("Desktop\\Properties"), false))
                    FProperties->LoadFromIni(*ini);
            }
        }
        setConvertType(Value);
        return;
    }
    if (key == QStringLiteral("optionfile")) {
        loadOptionFile(Value);
        return;
    }
    if (key == QStringLiteral("nogui")) {
        FProperties->FNoGUI = true;
        return;
    }
    // Kept as written; Commit removes a leading dot and sets it as the default extension.
    if (key == QStringLiteral("ext")) {
        FCustomExt = Value;
        return;
    }
    if (key == QStringLiteral("log")) {
        if (FReadValues.contains(QStringLiteral("logmode")))
            FProperties->SetLogMode(convertByFormat(FindCommand(QStringLiteral("logmode")), QStringLiteral("logmode"),
                                                    FReadValues.value(QStringLiteral("logmode"))));
        FProperties->SetLogFileName(Value);
        return;
    }
    if (key == QStringLiteral("lang")) {
        const TCommandRecord *rec = FindCommand(QStringLiteral("lang"));
        foundation::UseLanguage(rec && rec->Format ? rec->Format->Convert(Value).toString() : Value);
        return;
    }
    if (key == QStringLiteral("c") || key == QStringLiteral("converttype")) {
        setConvertType(Value);
        return;
    }
    if (key == QStringLiteral("threads")) {
        bool ok = false;
        const int n = Value.toInt(&ok);
        // Zero is valid and means automatic according to the key's help text; negative numbers and
        // other text throw.
        if (!ok || n < 0)
            throw foundation::EInvalidCommandKeyValue(
                QStringLiteral("invalid value \"%1\" for key %2").arg(Value, Key).toStdString());
        FProperties->FThreadCount = n;
        return;
    }

    // A flag written with its value glued on ("-kfl2") reaches us without
    // its "-".
    QString name = Key;
    // The first pass looks for an exact long name or key word, also with ":on" or ":off" behind
    // it. The second runs only when that found nothing and puts the "-" back in front: "kfs" then
    // matches "-kfs", and name becomes the full word for the base class.
    const TCommandRecord *rec = nullptr;
    for (int i = 0; i < CommandCount() && !rec; ++i) {
        const TCommandRecord *r = GetCommands(i);
        const QString word = CommandKeyWord(r->ShortName);
        if (sameText(Key, r->LongName) || sameText(Key, word) || sameText(Key, word + QStringLiteral(":off"))
            || sameText(Key, word + QStringLiteral(":on")))
            rec = r;
    }
    for (int i = 0; i < CommandCount() && !rec; ++i) {
        const TCommandRecord *r = GetCommands(i);
        const QString word = CommandKeyWord(r->ShortName);
        if (word.startsWith(u'-') && sameText(QStringLiteral("-") + Key, word)) {
            rec = r;
            name = word;
        }
    }
    // The options of a format and CombineFiles depend on the convert type. While it is unknown
    // they wait as "name=value", and Commit hands them on after settling the type.
    if (rec && !FConvertTypeInit
        && (rec->LongName.startsWith(QStringLiteral("format."), Qt::CaseInsensitive)
            || sameText(rec->LongName, QStringLiteral("combinefiles")))) {
        FWaitValues.append(name + u'=' + Value);
        return;
    }
    TCommandKeys::SetKey(name, Value);
}

// Accepts saved settings in XML or plain lines of keys. A file that cannot be opened throws, while
// a problem inside the XML is only logged as a warning and the run goes on.
void TConverterCommandKeys::loadOptionFile(const QString &FileName)
{
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFileNotFound((FileName + QStringLiteral(": ") + file.errorString()).toStdString());
    // "\r\n" has to come first in the pattern; otherwise one such line end would count as two.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    file.close();
    // Only this exact declaration on the first line selects the XML form. The text read here is
    // then not used further, since the settings object opens the file by its name.
    if (!lines.isEmpty() && lines.first().trimmed() == QStringLiteral("<?xml version=\"1.0\"?>")) {
        try {
            auto ini = foundation::TXMLIni::Create(FileName);
            if (ini->OpenKey(QStringLiteral("options"), false))
                FProperties->LoadFromIni(*ini);
        } catch (const std::exception &e) {
            FProperties->AddLog(foundation::liWarning, FileName,
                                QStringLiteral("Load Option File problem: ") + QString::fromUtf8(e.what()));
        }
        return;
    }
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        // A line that begins with "-" is a flag as a whole: it gets no value, even when it
        // contains "=".
        if (line.startsWith(u'-')) {
            applyKey(line, QString());
            continue;
        }
        // "sort = name" gives the key "sort" and the value "name". Without "=" the whole line is
        // the key, and a further "=" belongs to the value.
        const qsizetype eq = line.indexOf(u'=');
        applyKey(eq < 0 ? line : line.left(eq).trimmed(), eq < 0 ? QString() : line.mid(eq + 1).trimmed());
    }
}

// The order of the steps matters: the list must be complete before its base path is set, and the
// convert type must have been looked for in the keys, the destination and the default before the
// waiting keys are applied.
void TConverterCommandKeys::Commit()
{
    TCommandKeys::Commit();
    // When both are given, overwriting wins over renaming.
    if (flagGiven(QStringLiteral("fo")))
        FProperties->FCheckFileMode = options::TCustomProperties::cfmOverwrite;
    else if (flagGiven(QStringLiteral("rename")))
        FProperties->FCheckFileMode = options::TCustomProperties::cfmRename;

    // 2. The sources.
    if (FListByFile) {
        // FListPath may be empty although a list was asked for, namely when the key came without a
        // value and no source was added.
        if (FListPath.isEmpty())
            throw EFileNotFound("The file list not defined");
        QFile file(FListPath.first());
        if (!file.open(QIODevice::ReadOnly))
            throw EFileNotFound((FListPath.first() + QStringLiteral(": ") + file.errorString()).toStdString());
        const QStringList lines =
            QString::fromUtf8(file.readAll()).split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
        for (QString line : lines) {
            line = line.trimmed();
            // One pair of quotes around a line is removed, so quoted paths can be listed. The size
            // test keeps a line that is a single quote from matching at both ends.
            if (line.size() >= 2 && line.startsWith(u'"') && line.endsWith(u'"'))
                line = line.mid(1, line.size() - 2);
            AddFileToList(line);
        }
        List().FindBasePath();
    } else {
        for (const QString &source : FListPath)
            CreateFileList(source);
    }
    // 3.
    if (NoDestination && !FDestination.isEmpty()) {
        // Without a destination the last positional parameter, which SetKey took for one, is a
        // further source. It has to be added before the base path is worked out.
        CreateFileList(FDestination);
        FDestination.clear();
    }
    // 4.
    if (!FPrefferedBasePath.isEmpty())
        List().SetBasePath(FPrefferedBasePath);
    else
        List().FindBasePath();
    // 5.
    if (!FCustomExt.isEmpty()) {
        // ".txt" and "txt" both give "txt"; only one dot is removed.
        QString ext = FCustomExt;
        if (ext.startsWith(u'.'))
            ext.remove(0, 1);
        FProperties->SetDefaultExt(ext);
    }
    // 6.
    if (!NoDestination && !FDestination.isEmpty()) {
        QString dest = FDestination;
        // A folder as source usually gives several output files, so "/out" becomes "/out/" and
        // reads as a folder. Combined output and a single output file keep the name as given.
        if (FSourceIsFolder && !FProperties->CombineFiles() && !FProperties->DestIsOneFile)
            dest = foundation::IncludeTrailingSlash(dest);
        QString type;
        FProperties->CmdSetDestination(dest, type);
        // An explicit type wins: the one that comes back with the destination is used only if no
        // key has set one.
        if (!FConvertTypeInit)
            setConvertType(type);
    }
    // 7.
    if (!FConvertTypeInit)
        setConvertType(FProperties->GetDefaultConvertType());
    // 8.
    const QStringList waiting = FWaitValues;
    // The store is emptied before the keys are replayed from the copy. They go to the base class
    // directly; applyKey would put them back into the store if the type were still unset.
    FWaitValues.clear();
    for (const QString &pair : waiting) {
        const qsizetype eq = pair.indexOf(u'=');
        TCommandKeys::SetKey(pair.left(eq), pair.mid(eq + 1));
    }
    // 9.
    InvalidFile.clear();
    // The check is optional. InvalidFile is cleared before it, so a name found there afterwards
    // comes from this run.
    if (CanConvertFiles)
        CanConvertFiles(List(), InvalidFile);
    // 10.
    if (!NoDestination && FProperties->Destination().isEmpty() && !FProperties->InitDestination()) {
        // No destination was given and none could be worked out. With an empty list this is an
        // error; otherwise the first source is reported through InvalidFile and nothing is thrown.
        if (List().Count() == 0)
            throw ECanNotConvert("Can not convert files");
        InvalidFile = List().GetPath(0);
    }
    // 11.
    FProperties->CommitCmd();
}

// --- sources -------------------------------------------------------------------

void TConverterCommandKeys::AddFileToList(const QString &FileName)
{
    // Blank lines of a list file end here, which is why Commit does not filter them.
    if (FileName.isEmpty())
        return;
    List().Add(AcceptRelativePaths ? FileName : makeAbsolute(FileName));
}

// Replaces the current sources and destination by a comma-separated list, so a comma cannot be
// part of a path here. Keys read earlier, such as "sort" and "r", stay in force. CreateFileList
// throws for an item without files; items added before it remain in the list.
void TConverterCommandKeys::xCreateFileList(const QString &SourceFiles)
{
    List().Clear();
    FListPath.clear();
    FDestination.clear();
    InvalidFile.clear();
    for (const QString &item : SourceFiles.split(u',')) {
        const QString source = item.trimmed();
        if (!source.isEmpty())
            CreateFileList(source);
    }
}

// Adds the matching files of one folder to Groups as a group of its own and then descends, so the
// sort order holds within each folder and not across them. Files of a folder therefore come before
// those of its subfolders.
void TConverterCommandKeys::collectFolder(const QString &Folder, const TRegExFileFilter &Filter, TSortCriteria Sort,
                                          bool Recurse, std::vector<QStringList> &Groups, QSet<QString> &Visited)
{
    const QString folder = foundation::IncludeTrailingSlash(Folder);
    // The canonical path is the same however the folder was reached, so a second visit is
    // recognised. It is empty when the folder does not exist, which ends the search without an
    // error.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || Visited.contains(canonical))
        return;
    Visited.insert(canonical);
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    TSortFileList files(Sort);
    QStringList folders;
    for (const QFileInfo &fi : entries) {
        if (fi.isDir()) {
            // Linked folders are not entered, so no loop is ever walked.
            if (Recurse && !fi.isSymLink())
                folders.append(folder + fi.fileName());
            continue;
        }
        const QString name = fi.fileName();
        // The "~$" is looked for anywhere in the name; office programs put it on the small owner
        // files they keep beside an open document. The isFile test drops the special entries that
        // QDir::System lets in.
        if (!fi.isFile() || name.contains(QStringLiteral("~$")) || !Filter.IsValidFile(name))
            continue;
        files.Add(folder + name, fi.lastModified());
    }
    // An empty folder adds no group. CreateFileList depends on this: it compares the number of
    // groups before and after to see whether anything was found.
    if (files.Count() > 0)
        Groups.push_back(files.Sorted());
    // The folders were listed unsorted. Logical order puts "2" before "10", as with the file
    // names.
    std::sort(folders.begin(), folders.end(), foundation::LogicalLess());
    for (const QString &sub : folders)
        collectFolder(sub, Filter, Sort, Recurse, Groups, Visited);
}

// Tries the cases from the most specific to the most general: shortcut, callback, archive, web
// address, single file, and last folders and masks. Each case before the last ends the method or
// only rewrites the path.
void TConverterCommandKeys::CreateFileList(const QString &FilePath)
{
    QString path = FilePath;
    if (foundation::GetFileExtNoDot(path) == QStringLiteral("lnk")) {
        const QString target = foundation::ResolveShortcut(path);
        if (!target.isEmpty())
            path = target;
    }
    if (!AcceptRelativePaths)
        path = makeAbsolute(path);
    // A handler takes over completely: it gets the path, and neither the archive test nor the
    // search below runs.
    if (OnCreateFileList) {
        OnCreateFileList(path);
        return;
    }
    if (IsArchive(path)) {
        Unpack(path);
        return;
    }
    if (isWebUrl(path)) {
        List().Add(path);
        return;
    }
    // Read before the single-file case, so an invalid sort key throws even when there is nothing
    // to sort.
    const TSortCriteria sort = sortCriteria();
    if (QFileInfo(path).isFile()) {
        List().Add(path);
        return;
    }
    const QStringList items = isDir(foundation::ExtractPathPart(path)) ? QStringList{path} : path.split(u';');
    const bool rec = recurse();
    std::vector<QStringList> groups;
    for (QString item : items) {
        // A new set for each item, so two items may search the same folder with different masks.
        QSet<QString> visited;
        item = item.trimmed();
        if (item.isEmpty())
            continue;
        // The call above made only the start of the whole text absolute. In /w, "x/a;y/b" became
        // "/w/x/a;y/b", so the second item is still the relative "y/b".
        if (!AcceptRelativePaths)
            item = makeAbsolute(item);
        const size_t before = groups.size();
        const QString folder = foundation::ExtractPathPart(item);
        const QString mask = namePart(item);
        // A mask with wildcards must match something: an empty result throws, even with
        // FIgnoreInvalidSource set.
        if (mask.contains(u'*') || mask.contains(u'?')) {
            collectFolder(folder, TRegExFileFilter(mask), sort, rec, groups, visited);
            if (groups.size() == before)
                throw EFileNotFound(
                    (QStringLiteral("No files found in the folder\r\n") + item + QStringLiteral("\rmatching mask\r\n") + mask)
                        .toStdString());
        } else if (isDir(item)) {
            const QStringList exts = DefaultFilter().split(u';', Qt::SkipEmptyParts);
            // The default extensions become masks: "doc;pdf" gives "*.doc;*.pdf". With no
            // extensions the mask is "*.*".
            const QString filter = exts.isEmpty() ? QStringLiteral("*.*") : QStringLiteral("*.") + exts.join(QStringLiteral(";*."));
            collectFolder(item, TRegExFileFilter(filter), sort, rec, groups, visited);
            if (groups.size() == before)
                throw EFileNotFound((QStringLiteral("No files found in the folder \"") + item + QStringLiteral("\".\r\n")
                                     + QStringLiteral("Add the -r parameter to enable processing of subfolders."))
                                        .toStdString());
        } else if (QFileInfo(item).isFile()) {
            groups.push_back({item});
        } else {
            // The name has no wildcard and does not exist at this place, so it serves as a mask
            // itself. With subfolders on, "/in/a.doc" can thus still be found as "/in/sub/a.doc".
            collectFolder(folder, TRegExFileFilter(mask), sort, rec, groups, visited);
            if (groups.size() == before && !FProperties->FIgnoreInvalidSource) {
                foundation::TXMLLog *xml = FProperties->XMLLog();
                // With an open XML log the missing source is recorded as cancelled and the
                // remaining items go on; without one the method throws.
                if (!xml || !xml->IsOpen())
                    throw EFileNotFound((QStringLiteral("No files found matching mask\r\n") + item).toStdString());
                xml->AddSource(item, QString(), foundation::lcrCancel);
                xml->AddInfo(QStringLiteral("error"))->SetValue("No files found matching mask");
            }
        }
    }
    // An item that was passed over above still leads to this error when no other item gave a file.
    if (groups.empty())
        throw EFileNotFound((QStringLiteral("No files found for processing in \"") + FilePath + QStringLiteral("\"."))
                                .toStdString());
    // The list is filled only after every item has been searched, so an exception above leaves it
    // as it was before the search.
    for (const QStringList &group : groups)
        for (const QString &file : group)
            List().Add(foundation::LongPathPrefix(file));
}

// --- macros ----------------------------------------------------------------------

QString TConverterCommandKeys::ProcessDestinationMacro(const QString &Cmd)
{
    bool changed = false;
    // Variables are replaced before the macros, so a macro inside a variable's value is expanded
    // too.
    const QString text = expandEnvironment(Cmd, changed);
    // The limit of 1024 characters concerns only text that grew through a variable; a longer text
    // without one passes.
    if (changed && text.size() > 1024)
        throw std::runtime_error(foundation::SysErrorText(ENAMETOOLONG).toStdString());
    const QDateTime now = Now ? Now() : QDateTime::currentDateTime();
    QString out;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype open = text.indexOf(u'<', i);
        const qsizetype close = open < 0 ? -1 : text.indexOf(u'>', open + 1);
        if (close < 0)
            break;
        const QString inside = text.mid(open + 1, close - open - 1);
        // Only the first colon separates name and format, so "TIME:hh:nn" has the format "hh:nn".
        const qsizetype colon = inside.indexOf(u':');
        const QString name = (colon < 0 ? inside : inside.left(colon)).trimmed();
        const QString format = colon < 0 ? QString() : inside.mid(colon + 1).trimmed();
        QString value;
        if (sameText(name, QStringLiteral("DATE")))
            value = foundation::FormatDelphiDateTime(format.isEmpty() ? QStringLiteral("yyyymmdd") : format, now);
        else if (sameText(name, QStringLiteral("TIME")))
            value = foundation::FormatDelphiDateTime(format.isEmpty() ? QStringLiteral("hhnnss") : format, now);
        else {
            // Not a macro of ours: the text stays as it is.
            out += text.mid(i, open + 1 - i);
            // Only the "<" was copied, and the search goes on right behind it. In "<x<DATE>" the
            // first "<" is kept this way and the inner macro is still found.
            i = open + 1;
            continue;
        }
        // A format may bring in characters such as "/", which would split the path, so the value
        // is turned into a file name part first. The text around the macro is not changed.
        out += text.mid(i, open - i) + foundation::MakeValidFileName(value, 0, 0);
        i = close + 1;
    }
    return out + text.mid(i);
}

// --- writing the set out ------------------------------------------------------------

bool TConverterCommandKeys::ShowInCommandLine(const QString &LongName) const
{
    // A written command line leaves out the log's file name and verbosity; LogMode is not among
    // the exceptions here, though ShowInDescription hides it.
    return !sameText(LongName, QStringLiteral("LogVerbosity")) && !sameText(LongName, QStringLiteral("LogFileName"));
}

bool TConverterCommandKeys::ShowInDescription(const QString &LongName) const
{
    for (const char *hidden : {"LogVerbosity", "LogFileName", "LogMode", "DoAccessViolation"})
        if (sameText(LongName, QLatin1String(hidden)))
            return false;
    return true;
}

QString TConverterCommandKeys::KeyCaption(const TCommandRecord &Record) const
{
    return foundation::CommandHelpText(Record.Description);
}

QString TConverterCommandKeys::ValueText(const TCommandRecord &Record, QObject *Target,
                                         const QMetaProperty &Property) const
{
    const foundation::TPropKind kind = foundation::PropertyKind(Property);
    // The set test comes before the format, so a set is written in brackets even when its record
    // has a format.
    if (kind == foundation::TPropKind::Set)
        return u'[' + foundation::ValueToText(Target, Property) + u']';
    if (Record.Format) {
        const QString name = Record.Format->GetName(Property.read(Target), true);
        // A value its format has no name for has no written form, so the method throws rather than
        // return text that means something else.
        if (name.isEmpty())
            throw std::runtime_error(("Can not process property " + Record.LongName + " for value "
                                      + foundation::ValueToText(Target, Property))
                                         .toStdString());
        return name;
    }
    return foundation::ValueToText(Target, Property);
}

// Writes the destination and the values that differ from a fresh set, in the order the commands
// were registered. It throws when a value cannot be written in a form that reads back.
QString TConverterCommandKeys::GenerateCommandLine()
{
    const std::unique_ptr<options::TCustomProperties> defaults = CreateDefaults();
    auto refuse = [](const QString &path, const QString &value) {
        throw std::runtime_error(("Can not process property " + path + " for value " + value).toStdString());
    };
    // Walks to the object that holds the property, without the last name: for
    // "ProcessedFiles.ErrorFolder" it walks "ProcessedFiles" from the root. A name without a dot
    // belongs to the root itself.
    auto resolve = [](QObject *root, const QString &longName) -> QObject * {
        if (!root)
            return nullptr;
        const qsizetype dot = longName.lastIndexOf(u'.');
        return dot < 0 ? root : foundation::WalkObjectPath(root, longName.left(dot));
    };
    const QString dest = FProperties->Destination();
    // Values are put between quotes and there is no way to escape a quote inside them, so one has
    // to be refused.
    if (dest.contains(u'"'))
        refuse(QStringLiteral("Destination"), dest);
    QString out = u'"' + dest + QStringLiteral("\" ");
    for (int i = 0; i < CommandCount(); ++i) {
        const TCommandRecord &rec = *GetCommands(i);
        if (!ShowInCommandLine(rec.LongName))
            continue;
        QObject *target = rec.LongName.contains(u'.') ? GetPropertyObject(rec.LongName) : FOwner;
        const QString propName = rec.LongName.mid(rec.LongName.lastIndexOf(u'.') + 1);
        // A command that matches no published property, or whose target object is missing, is
        // skipped without an error.
        const int idx = target ? foundation::FindPublished(target->metaObject(), propName) : -1;
        if (idx < 0 || !FProperties->IsCmdKeyVisible(rec.LongName))
            continue;
        const QMetaProperty prop = target->metaObject()->property(idx);
        const foundation::TPropKind kind = foundation::PropertyKind(prop);
        if (kind == foundation::TPropKind::Object)
            continue;
        const QString text = foundation::ValueToText(target, prop);
        QObject *defTarget = resolve(defaults.get(), rec.LongName);
        const int defIdx = defTarget ? foundation::FindPublished(defTarget->metaObject(), propName) : -1;
        // Compared as text, so one test serves all kinds of property. Where the fresh set has no
        // such property the value does not count as a default and is written.
        const bool isDefault = defIdx >= 0 && foundation::ValueToText(defTarget, defTarget->metaObject()->property(defIdx)) == text;
        const QString word = CommandKeyWord(rec.ShortName);

        if (word.startsWith(u'-')) {
            if (isDefault)
                continue;
            if (kind == foundation::TPropKind::Bool) {
                // Only a value that differs from the default gets here, so a flag that is on by
                // default is written as "-kfs:off" when it is off; applyKey recognises that
                // ending.
                out += word + (prop.read(target).toBool() ? QString() : QStringLiteral(":off")) + u' ';
            } else {
                // A flag takes no value of its own: the value is glued on.
                const QString value = ValueText(rec, target, prop);
                // A glued value has to stay one word with the flag. "-kfl" with 2 gives "-kfl2",
                // but a blank would end the word, and an empty value would read as the plain flag.
                if (value.isEmpty() || value.startsWith(u'-') || value.contains(u' ') || value.contains(u'"'))
                    refuse(rec.LongName, value);
                out += word + value + u' ';
            }
            continue;
        }
        const bool stringKind = kind == foundation::TPropKind::String || kind == foundation::TPropKind::AnsiString;
        // Empty texts are what a fresh set holds; an empty value has no written form.
        if (isDefault || (stringKind && text.isEmpty()))
            continue;
        QString value = ValueText(rec, target, prop);
        if (value.contains(u'"'))
            refuse(rec.LongName, value);
        // One of these characters anywhere puts the whole value in quotes: a folder "My Files" is
        // written as "-msuccess "My Files"". A path such as /tmp/out stays bare, as
        // quoteAbsolutePaths quotes it when the text is read again.
        for (const QChar c : {u' ', u'-', u':', u'[', u'\\'}) {
            if (value.contains(c)) {
                value = u'"' + value + u'"';
                // Leaving the loop keeps a value with several of these characters from being
                // quoted more than once.
                break;
            }
        }
        out += u'-' + word + u' ' + value + u' ';
    }
    return out.trimmed();
}

// Works on the given set, or on its own when that is null. Unlike GenerateCommandLine it also
// lists values that are at their default.
QString TConverterCommandKeys::GenerateDescription(options::TCustomProperties *Properties)
{
    if (!Properties)
        Properties = FProperties;
    QString out = QStringLiteral("<UL><li>") + Translate("Destination").toHtmlEscaped() + QStringLiteral(": ")
                  + Properties->Destination().toHtmlEscaped() + QStringLiteral("</li>");
    for (int i = 0; i < CommandCount(); ++i) {
        const TCommandRecord &rec = *GetCommands(i);
        if (!ShowInDescription(rec.LongName))
            continue;
        QObject *target = Properties;
        if (rec.LongName.contains(u'.')) {
            const qsizetype dot = rec.LongName.indexOf(u'.');
            // The path starts from the set being described; GetPropertyObject would look in
            // FProperties instead.
            QObject *first = Properties->FindProperty(rec.LongName.left(dot));
            target = first ? foundation::WalkObjectPath(first, rec.LongName.mid(dot + 1)) : nullptr;
        }
        const QString propName = rec.LongName.mid(rec.LongName.lastIndexOf(u'.') + 1);
        const int idx = target ? foundation::FindPublished(target->metaObject(), propName) : -1;
        if (idx < 0 || !Properties->ShowDescription(propName))
            continue;
        const QMetaProperty prop = target->metaObject()->property(idx);
        const foundation::TPropKind kind = foundation::PropertyKind(prop);
        if (kind == foundation::TPropKind::Object)
            continue;
        QString value;
        if (CommandKeyWord(rec.ShortName).startsWith(u'-') && kind == foundation::TPropKind::Bool) {
            value = prop.read(target).toBool() ? Translate("Yes") : Translate("No");
        } else if (kind == foundation::TPropKind::Set) {
            // Each name of the set is translated by itself, because the joined text would not be
            // found as one phrase.
            QStringList names;
            for (const QString &n : foundation::ValueToText(target, prop).split(u',', Qt::SkipEmptyParts))
                names.append(Translate(n.toUtf8().constData()));
            value = u'[' + names.join(u',') + u']';
        } else if (rec.Format) {
            const QString name = rec.Format->GetName(prop.read(target), true);
            // A value without a name is shown as plain text. ValueText throws in the same case,
            // but a description need not be read back.
            value = name.isEmpty() ? foundation::ValueToText(target, prop) : Translate(name.toUtf8().constData());
        } else {
            value = foundation::ValueToText(target, prop);
        }
        // The value is escaped and the caption is not, so KeyCaption has to return text that is
        // already valid HTML.
        out += QStringLiteral("<li>") + KeyCaption(rec) + QStringLiteral(": ") + value.toHtmlEscaped();
    }
    return out + QStringLiteral("</UL>");
}

QString TConverterCommandKeys::GetHelpHeader() const
{
    // Translates first and escapes afterwards, so a translation may contain characters that are
    // special in HTML.
    auto t = [](const char *text) { return Translate(text).toHtmlEscaped(); };
    QString h = t("Note you can use macros in the destination path") + QStringLiteral(":");
    h += QStringLiteral("<UL><li>&nbsp;<span class=\"macro\">&lt;DATE[:format]&gt;</span> - ")
         + t("current date, default format is") + QStringLiteral(" yyyymmdd");
    h += QStringLiteral("<li>&nbsp;<span class=\"macro\">&lt;TIME[:format]&gt;</span> - ")
         + t("current time, default format is") + QStringLiteral(" hhmmss");
    h += QStringLiteral("</UL>");
    if (FProperties) {
        // The cast is needed because ProcessDestinationMacro is not const; it changes no member.
        // The sample runs through the real expansion, so it shows the result for the current
        // moment.
        const QString sample =
            const_cast<TConverterCommandKeys *>(this)->ProcessDestinationMacro(QStringLiteral("/tmp/<DATE>_<TIME:hhmm>"));
        h += QStringLiteral("<p class=\"macro_sample\">") + t("For example: destination")
             + QStringLiteral(" \"/tmp/&lt;DATE&gt;_&lt;TIME:hhmm&gt;\" ") + t("produce file") + u' '
             + sample.toHtmlEscaped() + QStringLiteral("</p>");
    }
    return h;
}

} // namespace conversion
