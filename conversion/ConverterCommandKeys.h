#pragma once
// The command line of a batch converter: keys bound to the published
// properties of a conversion property set, source arguments (files, folders,
// masks, symbolic links, web addresses, list files, archives) turned into the
// set's file list, a destination with date and time macros, and the set
// written back out as a command line or an HTML description.
//
// On Linux a word that begins with "/" is an absolute path, not a switch,
// unless it is a single word that names no existing file or folder ("/r",
// "/log"); switches are best written with "-". Environment variables
// ("%NAME%") and the macros <DATE[:format]> and <TIME[:format]> are expanded
// inside the values of the command line only, after it was split into keys,
// and never through a shell. Archive sources are unpacked by TUnpackFiles.
//
// Nothing in the viewer makes this class; it is what the framework offers a
// batch converter. Main thread.
#include "foundation/CommandKeys.h"
#include "options/CustomProperties.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace foundation {
class IXMLIni;
}

namespace conversion {

class TRegExFileFilter;

class EFileNotFound : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
class ELogFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
class ECanNotConvert : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

enum TSortCriteria { scUnsorted, scName, scDate, scRDate, scNumbers };

// The files of one folder in the order of a sort criterion. Every criterion
// is a strict weak order; files it holds equal keep the logical name order.
class TSortFileList
{
public:
    explicit TSortFileList(TSortCriteria Criteria) : FCriteria(Criteria) {}
    void Add(const QString &FileName, const QDateTime &Modified);
    // The names in order.
    QStringList Sorted() const;
    int Count() const { return int(FFiles.size()); }

    // The whole local day a time falls on (days since 1970-01-01): the key of
    // the date sorts, so that times of one day compare equal.
    static qint64 DayNumber(const QDateTime &Time);
    // All digits of a name, leading zeros dropped ("" when none): the key of
    // the number sort, compared by length and then by digit.
    static QString DigitKey(const QString &FileName);

private:
    struct Entry {
        QString Name;
        QDateTime Modified;
    };
    std::vector<Entry> FFiles;
    TSortCriteria FCriteria;
};

class TConverterCommandKeys : public foundation::TCommandKeys
{
public:
    // Defines the keys. Owner: the property set, not owned, never null.
    explicit TConverterCommandKeys(options::TCustomProperties *Owner);
    ~TConverterCommandKeys() override;

    void SetKey(const QString &Key, const QString &Value) override;
    void Commit() override;
    void Start() override;
    void AddKeys(QStringList &Keys) override;
    QObject *GetPropertyObject(const QString &LongName) override;
    QString GetHelpHeader() const override;
    bool IsSwitch(const foundation::TCommandRecord &Record) const override;
    bool ProcessCommandLine(const QString &Cmd) override;
    void Clear() override;

    // Prepares the process-wide archive filter (run once at start-up).
    static void PrepareArchiveFilter();
    // True for a name the archive filter takes, and for a ZIP that holds
    // exactly one file whatever its name.
    virtual bool IsArchive(const QString &FileName);
    // Unpacks the archive's files into the list (TUnpackFiles).
    virtual void Unpack(const QString &ArchiveName);
    // The extensions a folder argument selects, ";"-separated without dots;
    // empty selects every file.
    virtual QString DefaultFilter() const { return {}; }
    virtual bool ShowInDescription(const QString &LongName) const;
    virtual QString KeyCaption(const foundation::TCommandRecord &Record) const;
    virtual QString ValueText(const foundation::TCommandRecord &Record, QObject *Target,
                              const QMetaProperty &Property) const;
    virtual bool ShowInCommandLine(const QString &LongName) const;

    // Expands one source argument into the list (see the class comment).
    // Throws EFileNotFound when it names nothing to convert.
    void CreateFileList(const QString &FilePath);
    // A comma-separated list of sources; list, sources and destination are
    // emptied first.
    void xCreateFileList(const QString &SourceFiles);
    // Adds one name of a list file as it is (made absolute when relative).
    void AddFileToList(const QString &FileName);
    // The set as a command line: the destination in double quotes, then the
    // keys whose values differ from a fresh set's. Every value re-parses to
    // itself; a value that cannot (one holding a double quote, one that has
    // no name) throws std::runtime_error "Can not process property ...".
    QString GenerateCommandLine();
    // The set as an HTML list (every value escaped).
    QString GenerateDescription(options::TCustomProperties *Properties);
    // Environment variables, then <DATE[:format]> and <TIME[:format]>; each
    // date and time value made a valid file name. Other <...> text stays.
    QString ProcessDestinationMacro(const QString &Cmd);

    options::TCustomProperties *Properties() const { return FProperties; }
    files::TFileList &List() const { return FProperties->List; }
    bool ShowWizard() const { return FShowWizard; }
    QString Destination() const { return FDestination; }
    const QStringList &SourceArguments() const { return FListPath; }

    // Takes over the expansion of one source argument.
    std::function<void(const QString &FilePath)> OnCreateFileList;
    bool NoDestination = false;
    bool AcceptRelativePaths = false;
    QString InvalidFile;

    // What the program around the converter supplies; unset parts are left out.
    // Answers whether the files can be converted (the first one that cannot
    // goes to InvalidFile). Unset: every file can.
    std::function<bool(files::TFileList &List, QString &InvalidFile)> CanConvertFiles;
    // Shows the about box.
    std::function<void()> ShowAbout;
    // The desktop settings, for the set a "wizard" key starts from.
    std::function<std::shared_ptr<foundation::IXMLIni>()> DesktopSettings;
    // The clock of the date and time macros.
    std::function<QDateTime()> Now;

    // A fresh set of the owner's class, whose values are the defaults that
    // GenerateCommandLine leaves out; the base gives a plain property set.
    virtual std::unique_ptr<options::TCustomProperties> CreateDefaults() const;

private:
    void applyKey(const QString &Key, const QString &Value);
    void setConvertType(const QString &Value);
    void loadOptionFile(const QString &FileName);
    QString readValue(const QString &Key) const;
    bool flagGiven(const QString &Key) const;
    TSortCriteria sortCriteria() const;
    bool recurse() const;
    void addSource(const QString &Value);
    void collectFolder(const QString &Folder, const TRegExFileFilter &Filter, TSortCriteria Sort,
                       bool Recurse, std::vector<QStringList> &Groups, QSet<QString> &Visited);
    QString makeAbsolute(const QString &Path) const;

    options::TCustomProperties *FProperties;
    bool FConvertTypeInit = false;
    bool FShowWizard = false;
    bool FListByFile = false;
    QString FDestination;
    QString FPrefferedBasePath;
    bool FSourceIsFolder = false;
    QString FCustomExt;
    QStringList FWaitValues;
    QStringList FListPath;
    // Values of the keys read where they are used ("sort", "-r", "-fo", ...),
    // from the command line and from option files.
    QHash<QString, QString> FReadValues;
};

} // namespace conversion
