/*
 * Runs one file of a conversion job at a time and, when the set asks for it, merges the outputs
 * into one. DoConvert settles the destination, makes its folder, notes the output as a piece to
 * combine and calls the derived class's Convert; EndCombine later hands the collected pieces to
 * the function registered for the convert type. The combine list ties the two phases together: its
 * presence means pieces are waiting to be merged by a registered function, its absence that the
 * task writes its final output itself. EndCombine therefore has to run before ClearCombineFiles,
 * which deletes the pieces and drops the list. Questions and progress go out through the
 * controller and the events, with a fixed answer when none is set.
 */
#include "conversion/CustomTask.h"

#include "conversion/TridLibrary.h"
#include "foundation/FileUtils.h"
#include "foundation/Languages.h"
#include "options/ProcessedFiles.h"
#include "pdf/PdfLibrary.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QIODevice>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <unistd.h>

using foundation::liDebug;
using foundation::liError;
using foundation::liWarning;

namespace conversion {

namespace {

// A static inside a function is built on first use, so a registration made while other static
// objects are still being set up finds a working lock. The registry below relies on the same rule.
std::mutex &combineLock()
{
    static std::mutex lock;
    return lock;
}

// Callers hold combineLock for as long as they use the returned reference; the hash has no
// protection of its own.
QHash<QByteArray, TCombineFunction> &combineRegistry()
{
    static QHash<QByteArray, TCombineFunction> registry;
    return registry;
}

// Present as a directory entry: a dangling link is a name that is taken too.
bool entryExists(const QString &fileName)
{
    const QFileInfo fi(fileName);
    return fi.exists() || fi.isSymLink();
}

// The dot must lie at least two places after the last slash, so a leading dot is part of the name:
// in "/a/.rc" the slash is at 2 and the dot at 3, 3 > 3 fails and the result is empty.
// "/a/b.tar.gz" gives ".gz", and a dot in a folder name is not taken.
QString extensionWithDot(const QString &fileName)
{
    const qsizetype slash = fileName.lastIndexOf(u'/');
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot > slash + 1 ? fileName.mid(dot) : QString();
}

// Replaces the last extension or adds one where there is none: "/x/report.txt" with ".pdf" becomes
// "/x/report.pdf". An empty extWithDot strips the extension.
QString withExtension(const QString &fileName, const QString &extWithDot)
{
    const QString ext = extensionWithDot(fileName);
    return fileName.left(fileName.size() - ext.size()) + extWithDot;
}

// The encoded object identifier of signed PKCS #7 data followed by a
// context tag.
const QByteArray &pkcs7SignedData()
{
    static const QByteArray sig =
        QByteArray::fromHex("06092A864886F70D010702A0");
    return sig;
}

} // namespace

EInOutError::EInOutError(const QString &message, int code)
    : std::runtime_error(message.toStdString()), FCode(code)
{
}

void RegisterCombine(const QByteArray &ConvertType, TCombineFunction Combine)
{
    std::lock_guard lock(combineLock());
    auto &registry = combineRegistry();
    // Checked before the insert, because insert would silently replace the earlier function.
    if (registry.contains(ConvertType))
        throw TaskException("Combine " + ConvertType.toStdString() + " already exist");
    registry.insert(ConvertType, Combine);
}

TCombineFunction FindCombine(const QByteArray &ConvertType)
{
    // The function pointer is copied out under the lock, so the caller may run a long merge
    // without holding it. An unknown type gives null, which EndCombine has to tell apart.
    std::lock_guard lock(combineLock());
    return combineRegistry().value(ConvertType, nullptr);
}

TConvertResult CombinePDF(TCustomTask *Task, const QString &Dest)
{
    options::TCustomProperties *set = Task->Properties();
    if (!Task->CombineFiles()) {
        // The task wrote Dest itself, combining as it went.
        if (QFileInfo(Dest).isFile())
            return crOK;
        set->AddLog(liError, Dest, foundation::Translate("no output file was written"));
        return crRetry;
    }
    pdf::TPdfLibrary pdf;
    const QString listName = QStringLiteral("combine");
    int pieces = 0;
    if (const TCombineList *list = Task->CombineFiles()) {
        for (const TCombineEntry &e : *list) {
            // A piece is listed before its conversion runs, so a file that failed to convert
            // leaves an entry without a file. Only pieces really handed to the library are
            // counted, and a list with none left ends as a failure instead of an empty merge.
            if (!QFileInfo(e.FileName).isFile()) {
                set->AddLog(liWarning, e.Source.SourceFile, foundation::Translate("output to combine is missing"));
                continue;
            }
            pdf.AddToFileList(listName, e.FileName);
            ++pieces;
        }
    }
    if (pieces == 0) {
        set->AddLog(liError, Dest, foundation::Translate("nothing to combine"));
        return crRetry;
    }
    if (pdf.MergeFileListFast(listName, Dest) <= 0) {
        set->AddLog(liError, Dest,
                    foundation::Translate("combine failed") + QStringLiteral(" (%1)").arg(pdf.LastErrorCode()));
        return crRetry;
    }
    // The merged file joins the task's outputs once, even if Dest was already listed.
    if (!Task->Destinations().contains(Dest))
        Task->Destinations().append(Dest);
    return crOK;
}

// ---------------------------------------------------------------------------

TCustomTask::TCustomTask(options::TCustomProperties *Properties) : FProperties(Properties)
{
    if (!FProperties)
        throw std::invalid_argument("a conversion task needs a property set");
    StartTime = Ticks();
    // The set is read here, once. With potControlCombine no list is made, and the missing list
    // later tells DoConvert, CombinePDF and EndCombine that the task combines by itself.
    if (FProperties->CombineFiles() &&
        !FProperties->PropertyOptions().testFlag(options::TCustomProperties::potControlCombine))
        FCombineFiles = std::make_unique<TCombineList>();
}

// The delegated constructor gives the new task its own start time, combine list, outputs and
// cancellation flag; a cancelled owner does not make it start as cancelled.
TCustomTask::TCustomTask(const TCustomTask &Owner, options::TCustomProperties *Properties)
    : TCustomTask(Properties ? Properties : Owner.FProperties)
{
    FController = Owner.FController;
    OnProgress = Owner.OnProgress;
    OnProgressInfo = Owner.OnProgressInfo;
}

TCustomTask::~TCustomTask()
{
    ClearCombineFiles();
}

// A steady clock does not jump when the system time is set, so differences are true durations; a
// single value has no meaning as a date.
qint64 TCustomTask::Ticks()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void TCustomTask::AddLog(foundation::TLogInfo Info, const QString &FileName, const QString &Msg)
{
    FProperties->AddLog(Info, FileName, Msg);
}

// --- running -----------------------------------------------------------------

TConvertResult TCustomTask::DoConvert(const QString &Source, const QString &Dest,
                                      foundation::PCustomInfo CustomInfo)
{
    FSource = Source;
    AddLog(liDebug, Dest, QStringLiteral("TCustomTask.DoConvert begin"));
    TaskStartTime = Ticks();

    FDestination = Dest;
    // FDestination is passed by reference and may come back under another name, so the steps below
    // use it and not Dest. A skip or cancel returns before the combine entry is made, which keeps
    // an existing file that was not converted out of the merge and out of the later deletion of
    // pieces.
    TConvertResult result = CheckDestination(FDestination, true);
    if (result != crOK)
        return result;

    const QString folder = foundation::ExtractPathPart(FDestination);
    if (!folder.isEmpty() && !QFileInfo(folder).isDir())
        foundation::ForceFolder(folder);

    // Entered before Convert, so that a half-written piece of a failed conversion is also known to
    // ClearCombineFiles.
    if (FCombineFiles)
        FCombineFiles->push_back({FDestination, TCombineSource{Source}});

    // FDestinations grows over all files of the job, so only its growth during this call proves a
    // new output. With 3 outputs before and 3 after, Dest itself must exist as a file for crOK to
    // stand.
    const qsizetype outputsBefore = FDestinations.size();
    result = Convert(Source, FDestination, CustomInfo);
    // A success that left nothing behind is a failure the user must hear of.
    if (result == crOK && FDestinations.size() == outputsBefore && !QFileInfo(FDestination).isFile()) {
        AddLog(liError, Source, foundation::Translate("no output file was written"));
        result = crRetry;
    }

    AddLog(liDebug, QString(),
           QStringLiteral("end DoConvert ") + Dest + u' ' + QString::number(Ticks() - TaskStartTime));
    return result;
}

TConvertResult TCustomTask::CheckDestination(QString &Dest, bool Replace)
{
    if (!entryExists(Dest))
        return crOK;
    // Combined outputs are temporary pieces; only the first one is checked.
    if (FProperties->CombineFiles() && FFileIndex > 0 &&
        !FProperties->PropertyOptions().testFlag(options::TCustomProperties::potControlCombine))
        return crOK;
    return CheckExisting(Dest, Replace);
}

// The list lookup by name comes first because it is cheap; resolving each entry asks the file
// system. Links are resolved on both sides, so a link in the output folder that points to a source
// counts as that source and is not removed.
bool TCustomTask::IsJobSource(const QString &FileName) const
{
    const files::TFileList &list = FProperties->List;
    if (list.IndexOF(FileName) >= 0)
        return true;
    // The same file under another spelling of its path is still a source.
    const QString canonical = QFileInfo(FileName).canonicalFilePath();
    // An empty canonical path means the name leads to no existing file, as with a dangling link,
    // so it cannot be a source.
    if (canonical.isEmpty())
        return false;
    for (int i = 0; i < list.Count(); ++i)
        if (QFileInfo(list.GetPath(i)).canonicalFilePath() == canonical)
            return true;
    return false;
}

// Works in three steps: the set's mode or the user decides, an old file that is no source is
// removed, and a source gets a numbered name or an error message. Dest is changed in place when
// another name is chosen.
TConvertResult TCustomTask::CheckExisting(QString &Dest, bool Replace)
{
    const QString ext = extensionWithDot(Dest);
    TConvertResult result = crOK;
    // The last argument says whether anyone can be asked. The daAsk branch uses FController
    // without a test, so it relies on that answer being given only when a controller is set.
    switch (options::ResolveExistingDestination(FProperties->FCheckFileMode, Dest, FController != nullptr)) {
    case options::daWrite:
    case options::daReplace:
        break;
    case options::daSkip:
        result = crSkip;
        break;
    case options::daCancel:
        result = crCancel;
        break;
    case options::daAsk:
        FController->QueryDestination(this, Dest, result);
        // The controller may pick another name, not another type.
        Dest = withExtension(Dest, ext);
        break;
    }

    // Dest may have a new name by now, so its existence is tested again; a free name needs no
    // removal.
    if (result != crOK || !Replace || !entryExists(Dest))
        return result;

    if (!IsJobSource(Dest)) {
        const QByteArray native = QFile::encodeName(Dest);
        // unlink removes a symbolic link itself and leaves its target alone. It fails on a
        // directory, which ends in the exception below.
        if (::unlink(native.constData()) != 0) {
            // errno is saved at once, since later calls may overwrite it.
            const int err = errno;
            throw EInOutError(foundation::SysErrorText(err), err);
        }
        return crOK;
    }
    if (FProperties->PropertyOptions().testFlag(options::TCustomProperties::potAutoRenameIfExists)) {
        const QString numbered = options::MakeNumberedName(Dest);
        if (numbered.isEmpty())
            return crSkip;
        Dest = numbered;
        return crOK;
    }
    result = ShowMessage(Dest + u'\r' + foundation::Translate("Can not convert file to itself") + u'\r' +
                             foundation::Translate("Please, select a new destination folder"),
                         MsgDlgType::mtError);
    // A handler's crOK would let the conversion write over its own source, so it is turned into
    // crSkip; crCancel and the other answers pass through.
    return result == crOK ? crSkip : result;
}

QString TCustomTask::GetSourcePath()
{
    const files::TFileList &list = FProperties->List;
    if (FFileIndex < 0 || FFileIndex >= list.Count())
        return {};
    return list.GetPath(FFileIndex);
}

QString TCustomTask::GetSourceFile()
{
    const files::TFileList &list = FProperties->List;
    if (FFileIndex < 0 || FFileIndex >= list.Count())
        return {};
    return list.GetFile(FFileIndex);
}

// --- combining -------------------------------------------------------------

void TCustomTask::StartCombine(const QString &Dest)
{
    FDestination = Dest;
    if (FXMLLog) {
        FXMLLog->StartCombine();
        FXMLLog->AddDestination(Dest);
    }
}

// Without a combine list or a registered function there is nothing to do and the answer is crOK.
// An empty list is also crOK when no function is registered, but CombinePDF reports it as a
// failure.
TConvertResult TCustomTask::EndCombine(const QString &Dest)
{
    TConvertResult result = crOK;
    const TCombineFunction combine = FindCombine(FProperties->GetConvertTypeCmd());
    if (!FCombineFiles) {
        // The task combined into Dest as it went; that output is not checked
        // again (it would be removed as an "existing" file).
        if (combine)
            result = combine(this, Dest);
    } else if (!combine) {
        if (IsNeedCombine()) {
            AddLog(liError, Dest, foundation::Translate("this output type can not be combined"));
            result = crRetry;
        }
    } else {
        // The combined output is written under a name nobody checked yet.
        QString target = Dest;
        // CheckExisting is called directly because CheckDestination lets combined jobs pass
        // unchecked once the file index is above 0, as it is after a list of several files. A
        // renamed target is what gets written and stored in FDestination.
        result = entryExists(target) ? CheckExisting(target, true) : crOK;
        if (result == crOK) {
            FDestination = target;
            result = combine(this, target);
            if (result == crOK && !QFileInfo(target).isFile()) {
                AddLog(liError, target, foundation::Translate("no output file was written"));
                result = crRetry;
            }
        }
    }
    if (FXMLLog)
        FXMLLog->EndCombine();
    return result;
}

void TCustomTask::ClearCombineFiles()
{
    if (!FCombineFiles || FCombineFiles->size() < 2)
        return;
    for (const TCombineEntry &e : *FCombineFiles)
        foundation::DeleteFileSafe(e.FileName);
    // From here on CombineFiles is null, so DoConvert collects no further pieces and a second call
    // does nothing.
    FCombineFiles.reset();
}

// --- progress ----------------------------------------------------------------

int TCustomTask::OverallPercent(int Percent) const
{
    const int steps = std::max(FProgressSteps, 1);
    return std::clamp((FProgressStep * 100 + Percent - 100) / steps, 0, 100);
}

void TCustomTask::DoProgress(int Percent, bool &Cancel)
{
    if (OnProgress)
        OnProgress(this, OverallPercent(Percent), Cancel);
    else
        Cancel = FCancel;
    // The flag is only ever switched on here, so a later event that leaves Cancel false does not
    // undo an earlier cancellation; IsCanceled reports the kept value.
    FCancel = FCancel || Cancel;
}

void TCustomTask::DoProgressInfo(int Percent, const QString &Info, bool &Cancel)
{
    if (OnProgressInfo)
        OnProgressInfo(this, Info, OverallPercent(Percent), Cancel);
    else
        Cancel = FCancel;
    FCancel = FCancel || Cancel;
}

// --- questions ---------------------------------------------------------------

int TCustomTask::ExecuteEvent(uint32_t ID, void *Data, int NoControllerResult)
{
    if (!FController)
        return NoControllerResult;
    // A handler that leaves the result alone answers 0, which the callers that cast it read as
    // crOK.
    int result = 0;
    FController->ExecuteEvent(this, ID, Data, result);
    return result;
}

TConvertResult TCustomTask::ShowMessage(const QString &Msg, MsgDlgType Type)
{
    GUIMessageData data{Msg, Type};
    return TConvertResult(ExecuteEvent(evGUIMessage, &data, crSkip));
}

TConvertResult TCustomTask::ShowMessage(const QByteArray &ID, const QString &Msg, MsgDlgType Type)
{
    TaskDialogConfig config;
    config.Flags = 8;         // the dialog may be cancelled
    config.CommonButtons = 9; // OK and Cancel
    config.Content = Msg;
    config.DefaultButton = 1; // OK
    config.VerificationText = foundation::Translate("Do not stop on this error");
    GUITaskDialogData data;
    data.ID = ID;
    // The record points to a local variable, so a controller that passes the question to another
    // thread must wait for the answer before it returns.
    data.Config = &config;
    data.MessageType = Type;
    if (!FController)
        return crSkip;
    ExecuteEvent(evGUITaskDialog, &data, crSkip);
    // The answer is read from data.Button, not from the event's result; a closed or unanswered
    // dialog with any value other than 2 skips the file.
    return data.Button == 2 ? crCancel : crSkip;
}

TConvertResult TCustomTask::ShowWrongProduct(const QString &FileName, const QString &Product)
{
    AddLog(liError, FileName, foundation::Translate("File format not supported"));
    GUIWrongProduct data{FileName, Product};
    return TConvertResult(ExecuteEvent(evGUIWrongProduct, &data, crSkip));
}

// --- file helpers ------------------------------------------------------------

QString TCustomTask::GetUniDestination(const QString &FileName) const
{
    if (!FDestinations.contains(FileName))
        return FileName;
    const QString ext = extensionWithDot(FileName);
    const QString stem = FileName.left(FileName.size() - ext.size());
    // Only the task's own output list is searched, not the disk. With "a.pdf" and "a (1).pdf"
    // listed, "a.pdf" becomes "a (2).pdf"; the loop ends because the list is finite.
    for (int n = 1;; ++n) {
        const QString candidate = stem + QStringLiteral(" (%1)").arg(n) + ext;
        if (!FDestinations.contains(candidate))
            return candidate;
    }
}

void TCustomTask::CopyDateStamps(const QString &Source, const QString &Dest)
{
    if (!FProperties->FCopyDateStamps)
        return;
    const QFileInfo src(Source);
    if (!src.exists() || !QFileInfo::exists(Dest))
        return;
    QFile out(Dest);
    // setFileTime needs an open file; opening for append changes no content.
    if (!out.open(QIODevice::Append))
        return;
    out.setFileTime(src.lastRead(), QFileDevice::FileAccessTime);
    out.setFileTime(src.lastModified(), QFileDevice::FileModificationTime);
}

QString TCustomTask::GetExtention_ByTrID(const QString &FileName)
{
    QString info;
    return GetExtention_ByTrID(FileName, info);
}

QString TCustomTask::GetExtention_ByTrID(const QString &FileName, QString &FileInfo)
{
    // Any exception, for example from reading the file or loading the library, becomes the empty
    // answer. FileInfo is written only when the library names a type, so callers must not expect
    // it to be cleared.
    try {
        const QByteArray head = foundation::ReadFileBytes(FileName, 1025);
        if (head.contains(pkcs7SignedData()))
            return QStringLiteral("p7m");

        // The library keeps one analysis at a time.
        static std::mutex tridLock;
        // Held from loading the definitions to the last GetInfo, because the results belong to the
        // analysis just made; calls from several threads wait for each other.
        std::lock_guard lock(tridLock);
        TridLibrary trid(QLatin1String(TridLibrary::defaultLibraryName), foundation::GetAppPath());
        if (trid.LoadDefsPack(foundation::GetAppPath()) <= 0)
            return {};
        if (trid.SubmitFile(FileName) < 0 || trid.Analyze() < 0)
            return {};
        QString text;
        if (trid.GetInfo(TridLibrary::tridResultCount, 0, text) <= 0)
            return {};
        if (trid.GetInfo(TridLibrary::tridExtensions, 1, text) < 0)
            return {};
        QString info;
        if (trid.GetInfo(TridLibrary::tridFileType, 1, info) >= 0)
            FileInfo = info;
        // Tested before the general rule, which takes the part before the first slash in lower
        // case: "JPG/JPEG" gives "jpg", but this text would give "z".
        if (text.compare(QLatin1String("Z/GZ/GZIP"), Qt::CaseInsensitive) == 0)
            return QStringLiteral("gz");
        return text.section(u'/', 0, 0).toLower();
    } catch (...) {
        return {};
    }
}

// Reads from the stream's current position to its end and does not put the position back.
QString TCustomTask::GetExtention_ByTrID(QIODevice &Stream)
{
    QString tempName;
    try {
        tempName = foundation::MakeTempFileName(foundation::GetTempFolder(), QStringLiteral(".tmp"));
    } catch (...) {
        return {};
    }
    QString answer;
    {
        QFile out(tempName);
        bool copied = out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        while (copied) {
            const QByteArray chunk = Stream.read(1 << 16);
            if (chunk.isEmpty())
                break;
            // A short write ends the loop with copied false, so an incomplete copy is not
            // analysed.
            copied = out.write(chunk) == chunk.size();
        }
        // Closing flushes the buffered data; the analysis opens the file by name and would
        // otherwise miss the end of it.
        out.close();
        if (copied)
            answer = GetExtention_ByTrID(tempName);
    }
    foundation::DeleteFileSafe(tempName);
    return answer;
}

} // namespace conversion
