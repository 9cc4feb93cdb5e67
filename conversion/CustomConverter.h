#pragma once
// The batch converter: one job over the whole file list of a property set,
// converted in list order by one task of the set's convert type (taken from
// the converter manager), with destinations per entry, a limit, cancellation,
// text and XML log entries, success and error folders for the sources,
// combining into one output and packing the outputs into a zip.
//
// Nothing in the viewer makes a converter; it is the framework's batch mode.
//
// No file is lost by a job: a source moved into the success or error folder
// never replaces a file of the same name there (it takes a numbered name),
// deleted originals go to the trash, and outputs are removed after packing
// only once the archive is complete. A job that an input/output error ends
// reports failure and commits no source moves.
//
// Threading: a converter runs on the thread that calls Execute, with one task
// for the whole list. The crash-report state at the end is process-wide.
#include "conversion/CustomTask.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace foundation {
class TxmlNode;
}

namespace conversion {

class TCustomConverter;

// Raised on purpose before a file when the set's DoAccessViolation is set
// (to test the crash path); it never touches memory.
class EAccessViolation : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

enum TProgressStyle { psDouble, psSingle };

// How a progress window would present a job. Nothing in this program shows
// one.
class TProgressProperties
{
public:
    // From the scheme: first its element "converters", then the element
    // "converter\convert" whose "value" is ConvertType; in each,
    // "progressname" sets Name, "progress" Caption (translated) and
    // "progresstype" Style ("single" without case: psSingle, else psDouble).
    // A null scheme changes nothing.
    void Load(const QString &ConvertType, const foundation::TxmlNode *Scheme);

    QString Caption = QStringLiteral("Converting");
    TProgressStyle Style = psDouble;
    QString Name;
};

// What happens to the sources of one run: moved into the error folder when
// they fail, into the success folder (or the trash, with DeleteOriginals)
// when they are converted; delayed until Commit when the set says so.
class TConvertedFiles
{
public:
    // Creates the success and error folders with their parents; a folder
    // that cannot be made is logged and not used for this run (the set keeps
    // its setting).
    explicit TConvertedFiles(options::TCustomProperties *Properties);

    // With an error folder: moves FileName into it.
    void DoError(const QString &FileName);
    // With a success folder: moves FileName into it (or collects it when
    // delayed); else with DeleteOriginals: sends it to the trash (or collects
    // it).
    void DoSuccess(const QString &FileName);
    // Carries out the collected moves or deletions.
    void Commit();

    QString SuccessFolder() const { return FSuccessFolder; }
    QString ErrorFolder() const { return FErrorFolder; }

private:
    void moveInto(const QString &FileName, const QString &Folder);
    void trash(const QString &FileName);

    options::TCustomProperties *FProperties;
    std::optional<QStringList> FDeleteFiles;
    std::optional<QStringList> FSuccessFiles;
    QString FSuccessFolder;
    QString FErrorFolder;
    bool FDeleteOriginals = false;
};

// A bus record for one converted file; declared for listeners, not sent by
// the loop.
struct TBusFileConverted
{
    TBusFileConverted(TCustomConverter *AConverter, int AIdx, const QString &ADestination)
        : FIdx(AIdx), FDestination(ADestination), FConverter(AConverter)
    {
    }
    int FIdx;
    QString FDestination;
    TCustomConverter *FConverter;
};

// Sender, current file (1-based), total files; set Cancel to end the job.
using TConverterProgressEvent =
    std::function<void(TCustomConverter *Sender, int CurrentFile, int TotalFiles, bool &Cancel)>;
using TConverterCompleteEvent = std::function<void(TCustomConverter *Sender, const QString &FileName)>;

class TCustomConverter
{
public:
    // Properties: the job's set, not owned, never null.
    explicit TCustomConverter(options::TCustomProperties *Properties);
    virtual ~TCustomConverter();
    TCustomConverter(const TCustomConverter &) = delete;
    TCustomConverter &operator=(const TCustomConverter &) = delete;

    // The destination of list entry Index.
    virtual QString GetDestination(int Index);
    // Converts one list entry with Task.
    virtual TConvertResult ConvertFile(TCustomTask *Task, int Index);
    // The task registered for the set's convert type (plus its origin).
    virtual TCustomTaskClass GetTaskClass();
    // Called after the task is made.
    virtual void InitTask(TCustomTask *Task) { Q_UNUSED(Task); }
    // Called when LimitCount ends the loop.
    virtual void LimitReached() {}
    // Runs the job: true when it ended with success. May throw what the
    // task throws that is no input/output error (after logging it and
    // writing the set's debug dump), and EUnpackError for an archive in a
    // list of several entries that cannot be unpacked.
    virtual bool Execute();
    // Makes Destination read-only when the set says so, then OnComplete.
    virtual void DoComplete(TCustomTask *Task, const QString &Destination);

    // "name (NNN).ext", the first free three-digit counter from 000.
    static QString MakeNumberedName(const QString &FileName);

    // Whether the program was started with command keys (the data module
    // holds them); asked once per job. Unset: no.
    static void SetCommandKeysQuery(std::function<bool()> Query);

    TProgressProperties &Progress() { return FProgress; }
    options::TCustomProperties *Properties() const { return FProperties; }
    int ConvertedCount() const { return FConvertedCount; }

    std::shared_ptr<ITaskController> Controller;
    TConverterProgressEvent OnProgress;
    TConverterCompleteEvent OnComplete;
    // The task of the running job; null outside Execute.
    TCustomTask *Task = nullptr;

protected:
    // The destination rules; Force makes the rule for a single entry not apply.
    QString DestinationFor(int Index, bool Force);
    // The error handler: true when the job ends quietly (an input/output
    // error, logged and shown), false when the error must go on.
    bool HandleError(const std::exception &Error, const QString &Path);

private:
    void unpackArchives();
    QString combineFolder();
    QString webDestination(int Index, const QString &Base, QString Name);

    TProgressProperties FProgress;
    int FConvertedCount = 0;
    options::TCustomProperties *FProperties;
    QString FCombineFolder; // private folder of the combine pieces, made on first use
};

// Packing methods of the zip of outputs.
enum TPackMethod { pmStore, pmFastest, pmNormal, pmBest };

// Packs Task's outputs into a zip: only when it has outputs and the set has a
// destination. The zip is PackFileName (a relative name is taken from the
// folder of the task's destination, or of the set's) or the set's
// destination with ".zip"; each output is stored under its path relative to
// that folder. The outputs are removed, and Destinations cleared, only after
// the zip was written whole. False (with an error entry) when it could not be.
bool PackFiles(TCustomTask &Task, TPackMethod Method);

// Crash-report hooks of the batch converter (process-wide, any thread).
// The text that names the source being converted; after an unexpected error
// it also names the failed source and the text log, one item per line.
QString ConverterCrashSource();
// The "Source = " / "Destination = " lines collected since the last call;
// the list is emptied.
QStringList TakeConverterCrashData();
// The files worth attaching: each line of the current-source text that names
// an existing file under 10 MB, then the set's debug dump when it exists.
QStringList ConverterCrashAttachments();

} // namespace conversion
