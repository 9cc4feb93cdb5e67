#pragma once
// The base of every conversion task: one source file becomes one or more
// outputs under a property set. The base holds what every task needs around
// the conversion itself: the check of an existing destination, debug entries
// with timing, the list of outputs made, progress with a cancellation that
// never goes back, questions to a user through an optional controller,
// combining several outputs into one, and a few file helpers.
//
// A task never shows a window. Every question is a numbered event handed to
// the controller; without a controller the answer that skips the file is
// taken (see the event table below).
//
// A task never changes the process's current folder and writes nothing but
// its outputs and names it reserved in the private temporary folder.
//
// Threading: a task is used by one thread at a time (the GUI thread or a
// thumbnail worker). Its controller is called on that thread; a controller
// that shows dialogs must hand the question to the GUI thread itself.
#include "conversion/GuiObjectManager.h"
#include "foundation/CustomInfo.h"
#include "options/CustomProperties.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

class QIODevice;

namespace conversion {

// What a conversion answers. The batch converter takes crOK as success,
// crCancel as the end of the whole job and anything else as "skipped".
enum TConvertResult : int { crOK = 0, crCancel = 1, crSkip = 2, crDone = 3, crRetry = 4 };

// The numbered events a task raises through its controller. Data records are
// those of conversion/GuiObjectManager.h.
//   number                  record               result            no controller
//   evGUIMessage        1   GUIMessageData       task result       crSkip
//   evGUIPDFPassword    5   GUIPDFPasswordData   non-zero: skip    0, empty password
//   evGUIWrongProduct   9   GUIWrongProduct      task result       crSkip
//   evGUITaskDialog    10   GUITaskDialogData    handler sets Button  crSkip
//   evGUIPasswordCheck 12   GUIPasswordData      SkipAll: skip     SkipAll false, empty password
enum TGUIEvent : uint32_t {
    evGUIMessage = 1,
    evGUIPDFPassword = 5,
    evGUIWrongProduct = 9,
    evGUITaskDialog = 10,
    evGUIPasswordCheck = 12,
};

class TCustomTask;
class TCustomConverter; // the batch converter running a task, when there is one

// A task's link to a user interface. Nothing in this program implements it;
// conversion/GuiObjectManager.h holds the registry of handler classes an
// implementation would dispatch to.
class ITaskController
{
public:
    virtual ~ITaskController() = default;
    // An output exists and the set says "ask". FileName may be changed to
    // another name (its extension is put back afterwards); Result starts as
    // crOK, which means "write to FileName, replacing what is there".
    virtual void QueryDestination(TCustomTask *Sender, QString &FileName, TConvertResult &Result) = 0;
    // Raises event Event with its data record; Result is 0 before the call.
    virtual void ExecuteEvent(TCustomTask *Sender, uint32_t Event, void *Data, int &Result) = 0;
};

using TConvertProgressEvent = std::function<void(TCustomTask *Sender, int Percent, bool &Cancel)>;
using TConvertProgressInfoEvent =
    std::function<void(TCustomTask *Sender, const QString &Info, int Percent, bool &Cancel)>;

// The source that produced an output waiting to be combined.
struct TCombineSource {
    QString SourceFile;
};
struct TCombineEntry {
    QString FileName; // the output waiting to be combined
    TCombineSource Source;
};
using TCombineList = std::vector<TCombineEntry>;

// Passed to ProcessCombineInstructions; carries nothing in the base.
class TCombineInstructions
{
public:
    virtual ~TCombineInstructions() = default;
};

// The error of the task registry ("Task N already exist").
class TaskException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// An existing output could not be removed; what() is the system's text.
class EInOutError : public std::runtime_error
{
public:
    EInOutError(const QString &message, int code);
    int ErrorCode() const { return FCode; }

private:
    int FCode;
};

// Makes a task of one class for a property set; stands for a class reference.
using TCustomTaskClass = std::function<std::unique_ptr<TCustomTask>(options::TCustomProperties *Properties)>;

// Merges the outputs in Task's combine list into Dest.
using TCombineFunction = TConvertResult (*)(TCustomTask *Task, const QString &Dest);
// The combine functions by convert-type text (compared with case). A second
// registration under one text throws TaskException. Any thread; registration
// belongs to start-up.
void RegisterCombine(const QByteArray &ConvertType, TCombineFunction Combine);
TCombineFunction FindCombine(const QByteArray &ConvertType);

// Combines PDF outputs in list order into Dest (written whole through a
// temporary name). Pieces that no longer exist are left out with a warning;
// nothing to merge or a failed merge is a failure with an error entry.
TConvertResult CombinePDF(TCustomTask *Task, const QString &Dest);

// Where the task records combined runs in the run's XML log; optional (a set
// without an XML log leaves it unset).
class ITaskXMLLog
{
public:
    virtual ~ITaskXMLLog() = default;
    virtual void StartCombine() = 0;
    virtual void AddDestination(const QString &FileName) = 0;
    virtual void EndCombine() = 0;
};

class TCustomTask
{
public:
    // Properties: the job's set, not owned, never null (throws
    // std::invalid_argument).
    explicit TCustomTask(options::TCustomProperties *Properties);
    // A task for the same job as Owner: Properties null means the owner's set;
    // the controller and the progress events are the owner's.
    TCustomTask(const TCustomTask &Owner, options::TCustomProperties *Properties);
    // Runs ClearCombineFiles.
    virtual ~TCustomTask();
    TCustomTask(const TCustomTask &) = delete;
    TCustomTask &operator=(const TCustomTask &) = delete;

    // --- what a task does
    // Converts one file. CustomInfo is the list entry's custom information or
    // null. A task that answers crOK has written Dest or added its outputs to
    // Destinations().
    virtual TConvertResult Convert(const QString &Source, const QString &Dest,
                                   foundation::PCustomInfo CustomInfo) = 0;
    // The batch converter's entry: destination check, folder, combine entry,
    // Convert, debug entries. A crOK from Convert that left no output becomes
    // crRetry with an error entry. May throw EInOutError (an existing output
    // that cannot be removed) or std::runtime_error (a folder that cannot be
    // made).
    virtual TConvertResult DoConvert(const QString &Source, const QString &Dest,
                                     foundation::PCustomInfo CustomInfo);
    // What happens with an existing Dest, by the set's CheckFileMode; Dest may
    // change to a free numbered name. No answer loses an existing file that
    // nobody agreed to replace: cfmAsk without a controller skips, cfmRename
    // writes beside the old file; cfmOverwrite and a controller's crOK replace
    // it (with Replace, the old file is removed here). A source is never
    // removed. Throws EInOutError when the removal fails.
    virtual TConvertResult CheckDestination(QString &Dest, bool Replace);
    // Full path / stored name of list entry FileIndex; empty past the list.
    virtual QString GetSourcePath();
    virtual QString GetSourceFile();
    // The name a crash report records for a failed source.
    virtual QString GetExceptionSource(const QString &SourceFile) { return SourceFile; }

    // --- combining
    virtual void StartCombine(const QString &Dest);
    // Runs the combine function registered for the set's convert type. An
    // existing Dest is checked as every output is, unless the task wrote it
    // itself (no combine list: potControlCombine). Failure (no function for
    // outputs waiting, nothing written) is crRetry with an error entry.
    virtual TConvertResult EndCombine(const QString &Dest);
    virtual void ProcessCombineInstructions(TCombineInstructions *Instructions) { Q_UNUSED(Instructions); }
    bool IsNeedCombine() const { return FCombineFiles && !FCombineFiles->empty(); }
    // With two or more entries: deletes each entry's file and drops the list.
    // Fewer entries are left alone.
    void ClearCombineFiles();
    // Null when the task does not combine.
    const TCombineList *CombineFiles() const { return FCombineFiles.get(); }

    // --- progress
    // The step's Percent scaled to the job (FProgressStep of FProgressSteps),
    // clamped to 0..100, goes to the progress event, which may ask to cancel.
    // Without an event Cancel tells whether the task was cancelled. Once set,
    // the cancellation stays.
    void DoProgress(int Percent, bool &Cancel);
    void DoProgressInfo(int Percent, const QString &Info, bool &Cancel);
    // The overall percentage DoProgress hands on.
    int OverallPercent(int Percent) const;

    // --- questions (events 1, 10, 9)
    TConvertResult ShowMessage(const QString &Msg, MsgDlgType Type);
    // A task dialog with OK, Cancel and "Do not stop on this error": crCancel
    // when the handler chose Cancel, else crSkip.
    TConvertResult ShowMessage(const QByteArray &ID, const QString &Msg, MsgDlgType Type);
    // Logs "File format not supported" for FileName first.
    TConvertResult ShowWrongProduct(const QString &FileName, const QString &Product);
    // Raises event ID; answers NoControllerResult when there is no controller.
    int ExecuteEvent(uint32_t ID, void *Data, int NoControllerResult);

    // --- file helpers
    // FileName when no output of this task has that name yet, else
    // "name (N).ext" with the first N from 1 not in the outputs.
    QString GetUniDestination(const QString &FileName) const;
    // With the set's CopyDateStamps: Dest gets Source's access and
    // modification times (Linux has no settable creation time).
    void CopyDateStamps(const QString &Source, const QString &Dest);
    // The extension the content of a file suggests: "p7m" for signed PKCS #7
    // data, else the identification library's first answer ("gz" for
    // Z/GZ/GZIP); empty when nothing is known. Never throws.
    static QString GetExtention_ByTrID(const QString &FileName);
    static QString GetExtention_ByTrID(const QString &FileName, QString &FileInfo);
    // The stream is copied to a private temporary file first (deleted after).
    static QString GetExtention_ByTrID(QIODevice &Stream);

    // --- properties
    int ProgressStep() const { return FProgressStep; }
    void SetProgressStep(int Step) { FProgressStep = Step; }
    int ProgressSteps() const { return FProgressSteps; }
    void SetProgressSteps(int Steps) { FProgressSteps = Steps; }
    QStringList &Destinations() { return FDestinations; }
    const QStringList &Destinations() const { return FDestinations; }
    TConvertProgressEvent OnProgress;
    TConvertProgressInfoEvent OnProgressInfo;
    std::shared_ptr<ITaskController> Controller() const { return FController; }
    void SetController(std::shared_ptr<ITaskController> Controller) { FController = std::move(Controller); }
    TCustomConverter *Converter() const { return FConverter; }
    void SetConverter(TCustomConverter *Converter) { FConverter = Converter; }
    QString Destination() const { return FDestination; }
    QString Source() const { return FSource; }
    int FileIndex() const { return FFileIndex; }
    void SetFileIndex(int Index) { FFileIndex = Index; }
    bool IsCanceled() const { return FCancel; }
    options::TCustomProperties *Properties() const { return FProperties; }
    // The run's XML log; not owned, may be null.
    ITaskXMLLog *XMLLog() const { return FXMLLog; }
    void SetXMLLog(ITaskXMLLog *Log) { FXMLLog = Log; }

    // Milliseconds of a steady clock: when the task was made (the batch
    // converter resets it per file) and when DoConvert last began.
    qint64 StartTime = 0;
    qint64 TaskStartTime = 0;
    bool Truncated = false;

protected:
    // One log entry through the set (any thread).
    void AddLog(foundation::TLogInfo Info, const QString &FileName, const QString &Msg);
    static qint64 Ticks();

    QString FDestination;
    QString FSource;
    QStringList FDestinations;
    options::TCustomProperties *FProperties;

private:
    // Steps 2 to 4 of the destination check, without the combine exemption.
    TConvertResult CheckExisting(QString &Dest, bool Replace);
    bool IsJobSource(const QString &FileName) const;

    std::shared_ptr<ITaskController> FController;
    int FProgressStep = 1;
    int FProgressSteps = 1;
    TCustomConverter *FConverter = nullptr;
    bool FCancel = false;
    int FFileIndex = 0;
    std::unique_ptr<TCombineList> FCombineFiles;
    ITaskXMLLog *FXMLLog = nullptr;
};

} // namespace conversion
