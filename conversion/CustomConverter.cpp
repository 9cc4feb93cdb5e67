/*
 * Runs one conversion job from a property set: it picks a task class, gives each list entry a
 * destination path and drives a single task object over the entries. Execute is the spine: it
 * unpacks archives first, then sends each entry through ConvertFile, and afterwards merges combine
 * pieces, commits the queued handling of the sources and packs the outputs, in that order. The
 * task's growing list of destinations links these stages, because date stamps, the XML log and
 * packing all read it. HandleError sorts exceptions into those that end the job and those that are
 * rethrown. Along the way the current source and the error details go into lock-guarded state,
 * which the crash-report functions at the end hand out.
 */
#include "conversion/CustomConverter.h"

#include "conversion/ConverterManager.h"
#include "conversion/FormatDetect.h"
#include "options/ProcessedFiles.h"
#include "conversion/UnpackFiles.h"
#include "files/File.h"
#include "foundation/FileUtils.h"
#include "foundation/Languages.h"
#include "foundation/LogFile.h"
#include "foundation/Reflection.h"
#include "foundation/XMLLog.h"
#include "foundation/XmlTree.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ios>
#include <mutex>
#include <system_error>

using foundation::liDebug;
using foundation::liError;
using foundation::liMessage;
using foundation::liSuccess;
using foundation::liWarning;
using foundation::Translate;

namespace conversion {

namespace {

// --- crash-report state

std::mutex g_crashLock;
// Newline-separated text, not a single path: Execute resets it to the current entry before each
// conversion, and HandleError may replace it and add more lines. Read and write it only under
// g_crashLock.
QString g_crashSource;
// Grows by two lines with each error that HandleError does not treat as input/output, and is
// emptied only by TakeConverterCrashData.
QStringList g_crashLines;

void setCrashSource(const QString &text)
{
    std::lock_guard lock(g_crashLock);
    g_crashSource = text;
}

// The static is built on first use and returned by reference, so SetCommandKeysQuery can assign
// through it. It stays empty until then, which is why Execute tests it before calling it.
std::function<bool()> &commandKeysQuery()
{
    static std::function<bool()> query;
    return query;
}

// --- paths

QString extensionOf(const QString &path)
{
    // The dot counts only when it comes after the last slash, so "/a.b/file" has no extension,
    // while "/a/b.tar.gz" gives ".gz". With neither character both positions are -1 and the result
    // is empty.
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot > slash ? path.mid(dot) : QString();
}

// "/o/a.doc" with ".pdf" gives "/o/a.pdf", and a path without an extension just gets it appended.
// DestinationFor also passes "?.pdf" to build the pattern "/o/a?.pdf" for firstFreeNumber.
QString changeExt(const QString &path, const QString &extWithDot)
{
    return path.left(path.size() - extensionOf(path).size()) + extWithDot;
}

QString namePart(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

bool isDir(const QString &path)
{
    return !path.isEmpty() && QFileInfo(foundation::ExcludeTrailingSlash(path)).isDir();
}

// QFileInfo::exists follows links and is false for a link whose target is gone, so the second test
// is needed to count such a link as taken.
bool nameTaken(const QString &path)
{
    const QFileInfo fi(path);
    return fi.exists() || fi.isSymLink();
}

// The first "?" of Pattern as the first number from 0 that names nothing
// yet. Unlike the reserving helper, no file is made: the task's destination
// check must not find a placeholder where the output goes.
QString firstFreeNumber(const QString &Pattern)
{
    const qsizetype q = Pattern.indexOf(u'?');
    for (qint64 n = 0;; ++n) {
        const QString candidate = Pattern.left(q) + QString::number(n) + Pattern.mid(q + 1);
        if (!nameTaken(candidate))
            return candidate;
    }
}

bool isWebSource(const QString &path)
{
    return path.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive)
           || path.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive);
}

// Whether Path lies inside Folder (after resolving "." and "..").
bool isInside(const QString &Path, const QString &Folder)
{
    // The trailing slash keeps "/out2/x" from counting as inside "/out". The folder "." becomes
    // "./", a prefix that a cleaned path no longer carries, so it is accepted by its own test.
    const QString folder = foundation::IncludeTrailingSlash(QDir::cleanPath(Folder));
    return QDir::cleanPath(Path).startsWith(folder) || folder == QStringLiteral("./");
}

// The folder-level cut of P: level 0 or less, P below the list's base path;
// level N, P's folder part cut after its N-th "/" (the root counts as the
// first, as a drive does) plus P's name part, without the leading "/".
QString keepFolderLevel(const QString &P, int Level, const QString &BasePath)
{
    // With the base path "/data/in/", "/data/in/sub/a.txt" gives "sub/a.txt". A path that does not
    // start with the base keeps all its folders and loses only the leading slashes.
    if (Level <= 0) {
        if (!BasePath.isEmpty() && P.startsWith(BasePath))
            return P.mid(BasePath.size());
        QString rel = P;
        while (rel.startsWith(u'/'))
            rel.remove(0, 1);
        return rel;
    }
    // For "/a/b/c/f.txt" and level 2 the cut falls after the second slash, leaving "/a/", so the
    // result is "a/f.txt"; level 1 leaves just "f.txt". With fewer slashes than Level, cut keeps
    // its initial value and the whole folder part stays.
    const QString folder = foundation::ExtractPathPart(P);
    qsizetype cut = folder.size();
    int seen = 0;
    for (qsizetype i = 0; i < folder.size(); ++i) {
        if (folder[i] == u'/' && ++seen == Level) {
            cut = i + 1;
            break;
        }
    }
    QString rel = folder.left(cut);
    while (rel.startsWith(u'/'))
        rel.remove(0, 1);
    return rel + namePart(P);
}

foundation::TLogConvertResult logResult(TConvertResult r)
{
    switch (r) {
    case crOK:
        return foundation::lcrOK;
    case crCancel:
        return foundation::lcrCancel;
    case crSkip:
        return foundation::lcrSkip;
    default:
        return foundation::lcrRetry;
    }
}

// Milliseconds of a steady clock, so changes to the system time do not disturb it. The value has
// no calendar meaning; only the difference between two readings is useful.
qint64 ticksNow()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Available memory in MiB, -1 when unknown.
qint64 freeMemoryMb()
{
    QFile f(QStringLiteral("/proc/meminfo"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine();
        if (line.startsWith("MemAvailable:")) {
            // The kernel gives this value in kB: "MemAvailable: 8123456 kB" splits into three
            // parts, and 8123456 / 1024 gives 7933.
            const QList<QByteArray> parts = line.simplified().split(' ');
            return parts.size() >= 2 ? parts.at(1).toLongLong() / 1024 : -1;
        }
    }
    return -1;
}

// Decides how a failed job ends. For these types HandleError reports the error and Execute returns
// false; any other exception is recorded for the crash report and leaves Execute. The EInOutError
// thrown in this file for folders and copies belongs to the first group.
bool isInputOutputError(const std::exception &e)
{
    return dynamic_cast<const EInOutError *>(&e) || dynamic_cast<const foundation::ELogWriteError *>(&e)
           || dynamic_cast<const std::ios_base::failure *>(&e) || dynamic_cast<const std::system_error *>(&e)
           || dynamic_cast<const std::filesystem::filesystem_error *>(&e);
}

// The run's XML log as the task sees it.
class TaskXMLLog : public ITaskXMLLog
{
public:
    explicit TaskXMLLog(foundation::TXMLLog *Log) : FLog(Log) {}
    void StartCombine() override { FLog->StartCombine(); }
    void AddDestination(const QString &FileName) override { FLog->AddDestination(FileName); }
    void EndCombine() override { FLog->EndCombine(); }

private:
    // Borrowed from the property set and never freed here, so the log must outlive this adapter.
    foundation::TXMLLog *FLog;
};

// A private copy of a source, removed when the entry is done.
class TempCopy
{
public:
    // An empty Name means there is nothing to remove. ConvertFile relies on that when it converts
    // the source directly, without a copy.
    ~TempCopy()
    {
        if (!Name.isEmpty())
            QFile::remove(Name);
    }
    QString Name;
};

} // namespace

// --- TProgressProperties -----------------------------------------------------

void TProgressProperties::Load(const QString &ConvertType, const foundation::TxmlNode *Scheme)
{
    if (!Scheme)
        return;
    // Overwrites only the fields whose values the node has, and accepts a null node, so it can be
    // applied repeatedly from general to specific.
    auto apply = [this](const foundation::TxmlNode *node) {
        if (!node)
            return;
        if (node->ValueExists("progressname"))
            Name = QString::fromStdString(node->GetValues("progressname"));
        if (node->ValueExists("progress"))
            Caption = Translate(node->GetValues("progress").c_str());
        // Only "single", in any case, selects psSingle; any other text that is present gives
        // psDouble.
        if (node->ValueExists("progresstype"))
            Style = QString::fromStdString(node->GetValues("progresstype")).compare(QStringLiteral("single"),
                                                                                      Qt::CaseInsensitive) == 0
                        ? psSingle
                        : psDouble;
    };
    auto *scheme = const_cast<foundation::TxmlNode *>(Scheme);
    foundation::TxmlNode *converters = scheme->FindNode("converters");
    // The general node goes first and the one matching ConvertType second, so a specific value
    // wins and the rest is inherited. Without a "converters" node the search starts at the scheme
    // itself.
    apply(converters);
    foundation::TxmlNode *from = converters ? converters : scheme;
    apply(from->GetNodeAttr("converter\\convert", "value", ConvertType.toStdString()));
}

// --- TConvertedFiles ---------------------------------------------------------

TConvertedFiles::TConvertedFiles(options::TCustomProperties *Properties) : FProperties(Properties)
{
    // The settings are copied, so clearing a folder below affects this job only and leaves the
    // property set as it was.
    const options::TProcessedFiles *processed = Properties->ProcessedFiles();
    FSuccessFolder = processed->FSuccessFolder;
    FErrorFolder = processed->FErrorFolder;
    FDeleteOriginals = processed->FDeleteOriginals;
    // Whether a queue exists is the switch between delayed and immediate handling: DoSuccess
    // appends to a queue that is there and otherwise acts at once. At most one queue is made, and
    // the success folder has priority over deletion.
    if (Properties->DelayDeleteFiles()) {
        if (!FSuccessFolder.isEmpty())
            FSuccessFiles.emplace();
        else if (FDeleteOriginals)
            FDeleteFiles.emplace();
    }
    for (QString *folder : {&FSuccessFolder, &FErrorFolder}) {
        if (folder->isEmpty())
            continue;
        bool made = false;
        // An exception and a plain false are treated alike: the failure is logged, if there is a
        // log, and the job continues without that folder.
        try {
            made = foundation::ForceFolder(*folder);
        } catch (const std::exception &) {
            made = false;
        }
        if (!made) {
            if (Properties->Log())
                Properties->AddLog(liError, *folder, Translate("can not create folder"));
            folder->clear();
        }
    }
}

// An empty result is taken as a failed move. It costs only a warning, so a source that cannot be
// moved does not change the result of its conversion.
void TConvertedFiles::moveInto(const QString &FileName, const QString &Folder)
{
    if (options::MoveIntoFolder(FileName, Folder).isEmpty())
        FProperties->AddLog(liWarning, FileName, Translate("can not move file"));
}

void TConvertedFiles::trash(const QString &FileName)
{
    // Files only, and never removed for good: what cannot go to the trash stays.
    if (!QFileInfo(FileName).isFile() || !QFile::moveToTrash(FileName))
        FProperties->AddLog(liWarning, FileName, Translate("can not delete file"));
}

// Execute calls this for any result other than crOK, so skipped and cancelled entries are moved
// too. An entry that ends in an exception does not pass through here.
void TConvertedFiles::DoError(const QString &FileName)
{
    if (!FErrorFolder.isEmpty())
        moveInto(FileName, FErrorFolder);
}

// A success folder takes precedence over deleting the originals; with neither set the source stays
// where it is. Execute calls this only when the set has potFileDestination.
void TConvertedFiles::DoSuccess(const QString &FileName)
{
    if (!FSuccessFolder.isEmpty()) {
        if (FSuccessFiles)
            FSuccessFiles->append(FileName);
        else
            moveInto(FileName, FSuccessFolder);
    } else if (FDeleteOriginals) {
        if (FDeleteFiles)
            FDeleteFiles->append(FileName);
        else
            trash(FileName);
    }
}

// Execute calls this only when the job's last result is crOK; otherwise the queued sources stay in
// place. The queue is emptied afterwards, so a second call does not handle the same files again.
void TConvertedFiles::Commit()
{
    if (FSuccessFiles && !FSuccessFolder.isEmpty()) {
        for (const QString &f : *FSuccessFiles)
            moveInto(f, FSuccessFolder);
        FSuccessFiles->clear();
    } else if (FDeleteFiles) {
        for (const QString &f : *FDeleteFiles)
            trash(f);
        FDeleteFiles->clear();
    }
}

// --- TCustomConverter --------------------------------------------------------

TCustomConverter::TCustomConverter(options::TCustomProperties *Properties) : FProperties(Properties)
{
    // The other methods use FProperties without testing it, so a null set has to be refused here.
    if (!FProperties)
        throw std::invalid_argument("a converter needs a property set");
}

// Execute already removes the folder and clears the name when it ends. This covers a folder that a
// GetDestination call outside Execute has made.
TCustomConverter::~TCustomConverter()
{
    if (!FCombineFolder.isEmpty())
        foundation::DeleteFolder(FCombineFolder, true, true);
}

QString TCustomConverter::MakeNumberedName(const QString &FileName)
{
    return options::MakeNumberedName(FileName);
}

void TCustomConverter::SetCommandKeysQuery(std::function<bool()> Query)
{
    commandKeysQuery() = std::move(Query);
}

TCustomTaskClass TCustomConverter::GetTaskClass()
{
    // A set without a published ConvertType uses ordinal 0. The origin shifts the ordinal into the
    // registry's numbering: ConvertType 3 with origin 100 looks up key 103, matching a
    // registration made with the same origin. An unknown key gives an empty class, which Execute
    // reports.
    int ordinal = 0;
    const QMetaObject *mo = FProperties->metaObject();
    const int idx = foundation::FindPublished(mo, QStringLiteral("ConvertType"));
    if (idx >= 0)
        ordinal = mo->property(idx).read(FProperties).toInt();
    return ConverterManager().GetTask(ordinal + FProperties->ConvertTypeOrigin());
}

QString TCustomConverter::combineFolder()
{
    // Made on first need and then shared by all pieces of the job. mkdtemp writes the final name
    // over the X characters, so the byte array is both its input and its result. FCombineFolder is
    // set only after success, so a failed attempt can be repeated; it ends in a slash because
    // piece names are appended directly.
    if (FCombineFolder.isEmpty()) {
        QByteArray tmpl = QFile::encodeName(foundation::GetTempFolder() + QStringLiteral("combine-XXXXXX"));
        if (!::mkdtemp(tmpl.data()))
            throw EInOutError(foundation::SysErrorText(errno), errno);
        FCombineFolder = QFile::decodeName(tmpl) + u'/';
    }
    return FCombineFolder;
}

QString TCustomConverter::GetDestination(int Index)
{
    return DestinationFor(Index, false);
}

QString TCustomConverter::webDestination(int Index, const QString &Base, QString Name)
{
    Q_UNUSED(Index);
    // A name taken from a web address never leaves the destination folder.
    Name = foundation::MakeValidFileName(Name, 1, int(FProperties->DefaultExt.size()) + 1);
    // An empty name would leave only the extension, such as ".pdf". The extension is appended
    // below rather than swapped, so "page.html" becomes "page.html.pdf".
    if (Name.isEmpty() || Name == QStringLiteral(".") || Name == QStringLiteral(".."))
        Name = QStringLiteral("download");
    return foundation::IncludeTrailingSlash(Base) + Name + u'.' + FProperties->DefaultExt;
}

QString TCustomConverter::DestinationFor(int Index, bool Force)
{
    // The cases are tried in a fixed order: combine pieces, then a single entry, then an entry of
    // a list. Force skips the second, so a lone entry is placed as if it were one of several.
    options::TCustomProperties *set = FProperties;
    files::TFileList &list = set->List;
    const QString ext = u'.' + set->DefaultExt;
    const bool inList = Index >= 0 && Index < list.Count();

    // D: "*." stands for the entry's name.
    auto expandStar = [&](QString dest) {
        if (dest.contains(u'*') && inList)
            dest.replace(QStringLiteral("*."), changeExt(namePart(list.GetFile(Index)), QStringLiteral(".")));
        return dest;
    };

    // A: the combine pieces.
    if (set->CombineFiles()) {
        // With potControlCombine the entry gets the set's own destination, and no piece folder is
        // made here.
        if (set->PropertyOptions().testFlag(options::TCustomProperties::potControlCombine))
            return expandStar(set->Destination());
        // Index 1 gives "combine1.pdf". If that is taken, the pattern "combine1?.pdf" leads to
        // "combine10.pdf"; index 10 will then find its own name taken and become "combine100.pdf".
        const QString first = combineFolder() + QStringLiteral("combine") + QString::number(Index) + ext;
        return expandStar(nameTaken(first) ? firstFreeNumber(changeExt(first, QStringLiteral("?") + ext)) : first);
    }

    // B: a single entry.
    if (!Force && list.Count() == 1 && inList) {
        const QString source = list.GetPath(Index);
        // Three forms are told apart: an empty destination puts the output beside the source, a
        // folder receives the source's name with the new extension, and anything else is used as
        // the full file name.
        QString dest = set->Destination();
        if (dest.isEmpty()) {
            dest = changeExt(source, ext);
            // A folder that already has the output's name cannot be replaced by a file, so
            // "/in/a.pdf" turns into "/in/a0.pdf". An existing plain file is not avoided at this
            // point.
            if (isDir(dest))
                dest = firstFreeNumber(changeExt(dest, QStringLiteral("?") + ext));
        } else if (dest.endsWith(u'/') || isDir(dest)) {
            dest = foundation::IncludeTrailingSlash(dest) + changeExt(namePart(source), ext);
            if (isDir(dest))
                dest = firstFreeNumber(changeExt(dest, QStringLiteral("?") + ext));
        }
        return expandStar(dest);
    }

    // C: an entry of a list.
    if (!inList)
        return set->Destination();
    const QString stored = list.GetFile(Index);
    const QString full = list.GetPath(Index);
    const QString base = set->Destination().isEmpty() ? foundation::ExtractPathPart(full) : set->Destination();

    if (isWebSource(full)) {
        // The last part of an address may carry a query, so "page?id=5" becomes "page_id=5". A
        // name given in the stored entry has priority: the text after the first ">" up to the next
        // one.
        QString name = namePart(full);
        name.replace(u'?', u'_');
        const qsizetype gt = stored.indexOf(u'>');
        if (gt >= 0)
            name = stored.mid(gt + 1).section(u'>', 0, 0).trimmed();
        return webDestination(Index, base, name);
    }

    QString relative;
    // The stored info is untyped, so whoever sets "virtual_path" must store a QString. The pointer
    // is only read here.
    const auto *virtualPath = static_cast<const QString *>(list.GetInfo(Index, QStringLiteral("virtual_path")));
    // Folders are kept only for a relative entry or one with a virtual path; an entry stored with
    // an absolute path is placed by its name alone.
    if (set->FKeepFolderStructure && (virtualPath || !stored.startsWith(u'/'))) {
        const QString p = virtualPath ? foundation::IncludeTrailingSlash(*virtualPath) + namePart(stored) : full;
        relative = keepFolderLevel(p, set->FKeepFolderLevel, list.BasePath());
    } else {
        relative = namePart(stored);
    }
    // With base "/out" and relative "../x/a.doc" this gives "/out/../x/a.pdf", which cleans to
    // "/x/a.pdf". The test below rejects it and the output becomes "/out/a.pdf".
    QString dest = foundation::IncludeTrailingSlash(base) + changeExt(relative, ext);
    // The kept folder structure never leads out of the destination folder.
    if (!isInside(dest, base))
        dest = foundation::IncludeTrailingSlash(base) + changeExt(namePart(stored), ext);
    return expandStar(dest);
}

TConvertResult TCustomConverter::ConvertFile(TCustomTask *Task, int Index)
{
    options::TCustomProperties *set = FProperties;
    files::TFileList &list = set->List;
    Task->StartTime = ticksNow();
    QString dest = GetDestination(Index);

    // The shared pointer is held until the method returns, so the file object outlives DoConvert.
    // From here on original names the file in messages and logs, while source may switch to the
    // temporary copy.
    const std::shared_ptr<files::IFile> real = list.GetRealPath(Index);
    const QString original = real->FileName();
    QString source = original;

    // A source without an extension (or with a forced one) is converted from
    // a copy named by its format.
    TempCopy copy;
    if ((extensionOf(source).isEmpty() || !set->FForceSourceExt.isEmpty()) && !QFileInfo(source).isDir()) {
        // A forced extension wins over detection. Leading dots are stripped because one is added
        // back for the temporary name; if no format remains, the source is converted without a
        // copy.
        QString format = set->FForceSourceExt.isEmpty() ? TDetectFileFormat::GetFileFormat(source) : set->FForceSourceExt;
        while (format.startsWith(u'.'))
            format.remove(0, 1);
        format = foundation::MakeValidFileName(format, 4, 0);
        if (!format.isEmpty()) {
            copy.Name = foundation::MakeTempFileName(foundation::GetTempFolder(), u'.' + format);
            // QFile::copy refuses to overwrite, so a file already present under the temporary name
            // must go first.
            QFile::remove(copy.Name);
            if (!QFile::copy(source, copy.Name)) {
                const QString name = copy.Name;
                copy.Name.clear();
                QFile::remove(name);
                throw EInOutError(foundation::Translate("can not copy file") + QStringLiteral(" ") + source, EIO);
            }
            source = copy.Name;
        }
    }

    if (!set->PropertyOptions().testFlag(options::TCustomProperties::potCanConvertToItself)) {
        // Canonical paths reveal the same file behind a link or a different spelling. The
        // canonical path of a missing file is empty, so the emptiness test keeps two missing files
        // from counting as equal; identical text is caught by the plain comparison.
        const QString a = QFileInfo(dest).canonicalFilePath();
        const bool same = dest == original || (!a.isEmpty() && a == QFileInfo(original).canonicalFilePath());
        if (same) {
            // Without automatic renaming the entry is not converted, and what ShowMessage returns
            // becomes its result. With it, an empty new name means the entry is skipped.
            if (!set->PropertyOptions().testFlag(options::TCustomProperties::potAutoRenameIfExists))
                return Task->ShowMessage(original + u'\n' + Translate("Can not convert file to itself"),
                                         MsgDlgType::mtError);
            dest = MakeNumberedName(dest);
            if (dest.isEmpty())
                return crSkip;
        }
    }

    Task->SetProgressStep(1);
    Task->SetFileIndex(Index);
    if (QObject *numeration = foundation::WalkObjectPath(set, QStringLiteral("Title.Numeration"))) {
        const int idx = foundation::FindPublished(numeration->metaObject(), QStringLiteral("FileIndex"));
        if (numeration != set && idx >= 0)
            numeration->metaObject()->property(idx).write(numeration, Index);
    }

    // The macro index counts from 1 while the numeration object above receives the index from 0,
    // so the first entry is 1 here and 0 there.
    set->LogMacro.Add(QStringLiteral("convert date"), QDateTime::currentDateTime());
    set->LogMacro.Add(QStringLiteral("file index"), Index + 1);
    set->LogMacro.Add(QStringLiteral("source"), original);
    set->LogMacro.Add(QStringLiteral("destination"), dest);
    // Recorded only when the log will be written: a long job's tree stays small otherwise.
    foundation::TXMLLog *xml = set->XMLLog() && set->XMLLog()->IsOpen() ? set->XMLLog() : nullptr;
    // The path is that of the original, but the extension comes from source, so an entry converted
    // from a copy is logged with the format used. The result is entered as OK before the
    // conversion has run.
    if (xml)
        xml->AddSource(original, extensionOf(source).mid(1).toLower(), foundation::lcrOK);

    // A destination folder that cannot be made ends the job as an
    // input/output error.
    const QString folder = foundation::ExtractPathPart(dest);
    if (!folder.isEmpty() && !QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        throw EInOutError(Translate("can not create folder") + QStringLiteral(" ") + folder, EIO);

    // If the count has not grown after DoConvert, the task recorded no output itself, and its
    // current Destination is recorded below. The contains test keeps a file written by several
    // entries from being listed twice. Combine pieces are not logged as destinations.
    const qsizetype outputsBefore = Task->Destinations().size();
    const TConvertResult r = Task->DoConvert(source, dest, list.GetCustomInfo(Index));

    if (Task->Destinations().size() == outputsBefore && !Task->Destination().isEmpty()) {
        if (!Task->Destinations().contains(Task->Destination()))
            Task->Destinations().append(Task->Destination());
        if (xml) {
            xml->SetConvertResult(logResult(r));
            if (!set->CombineFiles())
                xml->AddDestination(Task->Destination());
        }
    }
    return r;
}

void TCustomConverter::DoComplete(TCustomTask *Task, const QString &Destination)
{
    Q_UNUSED(Task);
    // Permissions change before OnComplete runs, so a handler sees the file in its final state.
    // Execute calls this for each converted entry and again for the merged file.
    if (FProperties->ProcessedFiles()->FMakeReadOnly && QFileInfo::exists(Destination)) {
        QFile f(Destination);
        f.setPermissions(f.permissions()
                         & ~(QFileDevice::WriteOwner | QFileDevice::WriteUser | QFileDevice::WriteGroup
                             | QFileDevice::WriteOther));
    }
    if (OnComplete)
        OnComplete(this, Destination);
}

// Returns true when the error has been dealt with and the job should end as failed, and false when
// the caller must rethrow it. Call it from within the catch block, because the caller's bare throw
// depends on the exception still being active.
bool TCustomConverter::HandleError(const std::exception &Error, const QString &Path)
{
    options::TCustomProperties *set = FProperties;
    const QString message = QString::fromUtf8(Error.what());
    const QString dest = Task ? Task->Destination() : QString();

    if (isInputOutputError(Error)) {
        set->AddLog(liError,
                    QStringLiteral("\n\tSource=") + Path + QStringLiteral("\n\n\tDestination=") + dest, message);
        if (Task)
            Task->ShowMessage(message, MsgDlgType::mtError);
        return true;
    }

    QString name;
    // Asking the task for its source may itself fail. That second error is only logged, so it
    // cannot replace the one being handled; with an empty name the crash source set by Execute is
    // kept.
    try {
        if (Task)
            name = Task->GetSourceFile();
    } catch (const std::exception &e) {
        set->AddLog(liError, Path, QString::fromUtf8(e.what()));
        name.clear();
    }
    {
        // The inner block releases the lock before the dump and the log call, so neither runs
        // while it is held.
        std::lock_guard lock(g_crashLock);
        if (!name.isEmpty())
            g_crashSource = name + u'\n' + (Task ? Task->GetExceptionSource(Path) : Path);
        g_crashLines << QStringLiteral("Source = ") + Path << QStringLiteral("Destination = ") + dest;
    }
    try {
        options::SaveDebugProperties(set);
    } catch (const std::exception &) {
        // The dump is a help for the report; the error itself goes on.
    }
    set->AddLog(liError, QStringLiteral("\n\tSource=") + Path + QStringLiteral("\n\tDestination=") + dest, message);
    std::lock_guard lock(g_crashLock);
    if (!set->LogFileName().isEmpty())
        g_crashSource += u'\n' + set->LogFileName();
    // The text is reduced to sorted, distinct, non-empty lines: "b", "a", "b" becomes "a", "b".
    // ConverterCrashAttachments later tests each line as a file path.
    QStringList lines = g_crashSource.split(u'\n', Qt::SkipEmptyParts);
    lines.sort();
    lines.removeDuplicates();
    g_crashSource = lines.join(u'\n');
    return false;
}

void TCustomConverter::unpackArchives()
{
    files::TFileList &list = FProperties->List;
    static const QStringList archives{QStringLiteral(".gz"),  QStringLiteral(".zip"), QStringLiteral(".cab"),
                                      QStringLiteral(".bz2"), QStringLiteral(".rar"), QStringLiteral(".7z"),
                                      QStringLiteral(".arj")};
    // Going from the end keeps the lower indexes valid when an archive's entry is deleted.
    for (int i = list.Count() - 1; i >= 0; --i) {
        const QString path = list.GetPath(i);
        if (!foundation::MatchesAnyExtension(path, archives))
            continue;
        try {
            TUnpackFiles unpack(list, QString());
            unpack.Unpack(path);
        } catch (const EUnpackError &) {
            // A lone archive that cannot be unpacked is converted as it is.
            if (list.Count() == 1)
                continue;
            // With several entries the exception leaves Execute, since this method is called
            // outside its try blocks. The archive's own entry is deleted only after unpacking has
            // succeeded.
            throw;
        }
        list.Delete(i);
    }
}

bool TCustomConverter::Execute()
{
    options::TCustomProperties *set = FProperties;
    files::TFileList &list = set->List;
    // The return value follows the last result, not a tally: a skipped entry followed by a
    // converted one still counts as success, and an empty list leaves last at crOK. After a merge,
    // its result replaces that of the entries.
    FConvertedCount = 0;
    const QString typeText = QString::fromUtf8(set->GetConvertTypeCmd());

    const TCustomTaskClass taskClass = GetTaskClass();
    std::unique_ptr<TCustomTask> task = taskClass ? taskClass(set) : nullptr;
    if (!task) {
        set->AddLog(liError, QStringLiteral("Task Class not found"), Translate("Convert to: ") + typeText);
        return false;
    }
    if (commandKeysQuery() && commandKeysQuery()())
        set->AddLog(liMessage, QStringLiteral("Properties"), QStringLiteral("Convert to: ") + typeText);

    TConvertedFiles converted(set);
    // The task and the combine pieces go whatever way Execute is left.
    struct Cleanup {
        TCustomConverter *self;
        std::unique_ptr<TCustomTask> &task;
        ~Cleanup()
        {
            // The public pointer is cleared before the task is destroyed, so it never dangles. The
            // pieces go after the task, once it can no longer be using them.
            self->Task = nullptr;
            task.reset();
            if (!self->FCombineFolder.isEmpty()) {
                foundation::DeleteFolder(self->FCombineFolder, true, true);
                self->FCombineFolder.clear();
            }
        }
    } cleanup{this, task};

    Task = task.get();
    task->SetConverter(this);
    InitTask(task.get());
    task->SetController(Controller);
    std::unique_ptr<TaskXMLLog> xmlLog;
    if (set->XMLLog()) {
        xmlLog = std::make_unique<TaskXMLLog>(set->XMLLog());
        task->SetXMLLog(xmlLog.get());
    }

    const bool combine = set->CombineFiles();
    if (combine)
        task->StartCombine(set->Destination());

    // className may include a namespace, so only the part after the last colon is compared. For
    // this one class archives stay in the list as ordinary entries.
    if (QString::fromLatin1(set->metaObject()->className()).section(u':', -1) != QStringLiteral("TArcConvertProperties"))
        unpackArchives();

    if (list.Count() > 1) {
        // If the output of entry 0 is itself a later source, that source goes first, so it is read
        // before it can be overwritten. With "/d/a.doc" first and "/d/a.pdf" third, the latter is
        // moved to the front. The test above zero leaves an entry that is already first alone.
        const int first = list.IndexOF(GetDestination(0));
        if (first > 0)
            list.Move(first, 0);
    }

    const options::TCustomProperties::TPropertyOptions options = set->PropertyOptions();
    TConvertResult last = crOK;
    bool endedByError = false;
    const int count = list.Count();
    for (int i = 0; i < list.Count(); ++i) {
        // A limit of 0 or less means no limit; with 3, indexes 0 to 2 are converted. Stopping here
        // leaves last unchanged, so merging, committing and packing still follow.
        if (set->FLimitCount > 0 && i >= set->FLimitCount) {
            LimitReached();
            break;
        }
        const QString path = list.GetPath(i);
        if (OnProgress) {
            bool cancel = false;
            OnProgress(this, i + 1, count, cancel);
            // crCancel makes Execute skip the merge, the commit and the packing, and return false.
            if (cancel) {
                set->AddLog(liWarning, path, Translate("operation cancelled"));
                last = crCancel;
                break;
            }
        }
        set->AddLog(liDebug, QStringLiteral("Start convert:"), path);
        setCrashSource(path);
        try {
            if (set->FDoAccessViolation)
                throw EAccessViolation("Debug AV");
            // Marks where this entry's outputs begin, so that only they receive its date stamps.
            // When nothing was added, for example because the destination was already listed, the
            // task's current destination is stamped instead.
            const qsizetype outputsBefore = task->Destinations().size();
            const TConvertResult r = ConvertFile(task.get(), i);
            last = r;
            if (r != crOK)
                converted.DoError(path);
            if (r == crCancel || task->IsCanceled()) {
                set->AddLog(liWarning, path, Translate("operation cancelled"));
                break;
            }
            if (r != crOK) {
                set->AddLog(liWarning, path, Translate("skipped"));
            } else {
                ++FConvertedCount;
                if (!combine) {
                    set->AddLog(liSuccess, path, Translate("operation completed successfully"));
                    set->AddLog(liDebug, QStringLiteral("Free memory - %1 Mb").arg(freeMemoryMb()), QString(100, u'='));
                }
                const QStringList &outputs = task->Destinations();
                if (outputs.size() > outputsBefore) {
                    for (qsizetype k = outputsBefore; k < outputs.size(); ++k)
                        task->CopyDateStamps(path, outputs.at(k));
                } else {
                    task->CopyDateStamps(path, task->Destination());
                }
                if (options.testFlag(options::TCustomProperties::potFileDestination))
                    converted.DoSuccess(path);
                DoComplete(task.get(), task->Destination());
            }
            if (options.testFlag(options::TCustomProperties::potClearInfoEveryFile))
                list.ClearInfo(i);
        } catch (const std::exception &e) {
            if (!HandleError(e, path))
                throw;
            // An input/output error ended the job: that is a failure.
            last = crRetry;
            endedByError = true;
            break;
        }
    }

    if (!endedByError && last != crCancel && combine) {
        const QString dest = set->Destination();
        try {
            // ConvertFile creates the folder of the path it was given, which for a piece is the
            // temporary one, so the folder of the merged file has to be ensured here.
            const QString folder = foundation::ExtractPathPart(dest);
            if (!folder.isEmpty() && !QFileInfo(folder).isDir() && !QDir().mkpath(folder))
                throw EInOutError(Translate("can not create folder") + QStringLiteral(" ") + folder, EIO);
            const TConvertResult c = task->EndCombine(dest);
            if (c == crOK) {
                DoComplete(task.get(), dest);
                set->AddLog(liSuccess, dest, Translate("combine complete"));
            } else if (c == crCancel) {
                set->AddLog(liWarning, dest, Translate("combine canceled"));
            } else if (c == crSkip) {
                set->AddLog(liWarning, dest, Translate("combine skipped"));
            }
            last = c;
        } catch (const std::exception &e) {
            if (!HandleError(e, dest))
                throw;
            last = crRetry;
            endedByError = true;
        }
    }

    if (last == crOK)
        converted.Commit();

    // Starts as true so that a job without packing is judged by its conversion result alone.
    bool packed = true;
    if (!endedByError && last != crCancel && set->FPackAfterConvert)
        packed = PackFiles(*task, pmBest);

    set->AddLog(liMessage, QStringLiteral("The process is complete."),
                QString::number(FConvertedCount) + QStringLiteral(" files have been converted."));
    return last == crOK && packed;
}

// --- packing -----------------------------------------------------------------

bool PackFiles(TCustomTask &Task, TPackMethod Method)
{
    options::TCustomProperties *set = Task.Properties();
    // Having nothing to pack counts as success, so it does not turn a finished job into a failure.
    if (Task.Destinations().isEmpty() || set->Destination().isEmpty())
        return true;
    const QString base = foundation::ExtractPathPart(
        Task.Destination().isEmpty() ? set->Destination() : Task.Destination());
    QString zipName = set->PackFileName();
    // "/o/a.pdf" gives "/o/a.zip" when no name is set. A relative name is resolved against the
    // folder of the task's destination, and an absolute one is used unchanged.
    if (zipName.isEmpty())
        zipName = changeExt(set->Destination(), QStringLiteral(".zip"));
    else if (!zipName.startsWith(u'/'))
        zipName = QDir::cleanPath(foundation::IncludeTrailingSlash(base) + zipName);

    auto failed = [&](const QString &reason) {
        set->AddLog(liError, zipName, reason);
        return false;
    };
    // QSaveFile writes to a temporary file and replaces the target only on commit, so each failed
    // return before that leaves an existing archive and all outputs untouched.
    QSaveFile out(zipName);
    if (!out.open(QIODevice::WriteOnly))
        return failed(out.errorString());

    struct WriterCloser {
        void operator()(archive *a) const { archive_write_free(a); }
    };
    // Declared after out, so on an early return the writer is freed while the descriptor it writes
    // to is still open.
    std::unique_ptr<archive, WriterCloser> a(archive_write_new());
    archive_write_set_format_zip(a.get());
    const char *level = Method == pmStore ? "zip:compression=store"
                        : Method == pmFastest ? "zip:compression-level=1"
                        : Method == pmNormal  ? "zip:compression-level=6"
                                              : "zip:compression-level=9";
    archive_write_set_options(a.get(), level); // an older library keeps its default level
    if (archive_write_open_fd(a.get(), int(out.handle())) != ARCHIVE_OK)
        return failed(QString::fromUtf8(archive_error_string(a.get())));

    QStringList packed;
    for (const QString &file : Task.Destinations()) {
        const QFileInfo fi(file);
        // An output that is not a regular file is left out of the archive, and therefore also out
        // of the removal at the end.
        if (!fi.isFile())
            continue;
        // With base "/o/", "/o/sub/a.pdf" is stored as "sub/a.pdf". A file outside the base is
        // stored under its bare name, so no entry points above the extraction folder.
        QString entryName = QDir(base).relativeFilePath(fi.absoluteFilePath());
        if (entryName.startsWith(QStringLiteral("../")) || entryName.startsWith(u'/'))
            entryName = fi.fileName();
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly))
            return failed(in.errorString() + QStringLiteral(" ") + file);
        std::unique_ptr<archive_entry, void (*)(archive_entry *)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname_utf8(entry.get(), entryName.toUtf8().constData());
        // The size goes into the header, which must be written before the data.
        archive_entry_set_size(entry.get(), fi.size());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_mtime(entry.get(), fi.lastModified().toSecsSinceEpoch(), 0);
        if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK)
            return failed(QString::fromUtf8(archive_error_string(a.get())));
        while (!in.atEnd()) {
            const QByteArray chunk = in.read(1 << 20);
            // An empty chunk alone is not an error, so the device's error state decides. Reading 1
            // MiB at a time keeps memory use independent of the file size.
            if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
                return failed(in.errorString() + QStringLiteral(" ") + file);
            if (archive_write_data(a.get(), chunk.constData(), size_t(chunk.size())) != chunk.size())
                return failed(QString::fromUtf8(archive_error_string(a.get())));
        }
        packed.append(file);
    }
    // Closing writes the zip's central directory and can fail, for instance on a full disk. It is
    // called explicitly so that its result is checked before anything is committed.
    if (archive_write_close(a.get()) != ARCHIVE_OK)
        return failed(QString::fromUtf8(archive_error_string(a.get())));
    // The writer must be finished with the descriptor before commit closes and renames the file.
    a.reset();
    if (!out.commit())
        return failed(out.errorString());
    // The outputs go only now that the archive holds them.
    for (const QString &file : packed) {
        // An output with the archive's own path has just been replaced by the archive, so removing
        // it would delete the result.
        if (QFileInfo(file).absoluteFilePath() != QFileInfo(zipName).absoluteFilePath())
            QFile::remove(file);
    }
    // The listed files are gone, so the list is emptied; packing the same task again returns at
    // once.
    Task.Destinations().clear();
    return true;
}

// --- crash-report hooks --------------------------------------------------------

QString ConverterCrashSource()
{
    std::lock_guard lock(g_crashLock);
    return g_crashSource;
}

QStringList TakeConverterCrashData()
{
    std::lock_guard lock(g_crashLock);
    QStringList lines;
    // The swap takes the lines and empties the store in one locked step, so a line is handed out
    // only once.
    lines.swap(g_crashLines);
    return lines;
}

QStringList ConverterCrashAttachments()
{
    QStringList files;
    // ConverterCrashSource takes the lock itself and the mutex is not recursive, so this function
    // must not hold it. Lines that name no file are dropped, as are files of 10485760 bytes (10
    // MiB) or more.
    for (const QString &line : ConverterCrashSource().split(u'\n', Qt::SkipEmptyParts)) {
        const QFileInfo fi(line.trimmed());
        if (fi.isFile() && fi.size() < 10485760)
            files.append(fi.absoluteFilePath());
    }
    // A failure to get the temporary folder is ignored, so the files collected so far are still
    // returned. The size limit above does not apply to this dump.
    try {
        const QString dump = foundation::GetTempFolder() + QStringLiteral("Properties.xml");
        if (QFileInfo(dump).isFile())
            files.append(dump);
    } catch (const std::exception &) {
    }
    return files;
}

} // namespace conversion
