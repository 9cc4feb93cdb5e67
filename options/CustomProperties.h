#pragma once
// The base of every property set: the settings of one job as published
// properties (see foundation/Reflection.h), saved to and loaded from a section
// of the settings store, copied, and bound to command keys through them; plus
// the job's sources and destination, its convert type and its logs.
//
// A descendant declares Q_PROPERTYs and gets persistence for free. Markers:
// Q_CLASSINFO("CmdIgnore", "A;B") - never saved, loaded or offered as a key;
// Q_CLASSINFO("Secret", "Password") - stored protected (foundation/SecretStore).
// A descendant with a convert type publishes an enumeration property
// "ConvertType" whose names carry a lower-case prefix (pdtPDF, pdtJPG).
//
// Threading: a set belongs to the thread that made it; only AddLog may be
// called from any thread.
#include "files/FileList.h"
#include "foundation/LogFile.h"
#include "options/LogMacro.h"
#include "options/ProcessedFiles.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace foundation {
class IXMLIni;
class TXMLLog;
class TxmlNode;
}

namespace options {

// A convert-type text that names no convert type.
class EConvertMethod : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Process-wide folders (main thread). DefaultOutputFolder, when set, wins over
// every other choice of output folder; nothing in this program sets it.
QString DefaultOutputFolder();
void SetDefaultOutputFolder(const QString &folder);
// The folder of the destination most recently given to any set.
QString LastDestinationFolder();
void SetLastDestinationFolder(const QString &folder);

// "(left,top,right,bottom)".
QString RectToStr(const QRect &r);

class TCustomProperties : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("CmdIgnore", "FileCount;Destination;NoGUI;LimitCount;ConvertTypeCmd;DoAccessViolation;DoWait;"
                             "Format;PackAfterConvert;PackFileName;CurrentExt;LogMode;LogFileName;LogVerbosity;"
                             "LogTemplate;XMLLogFileName")
    Q_PROPERTY(int FileCount READ FileCount)
    Q_PROPERTY(QString Destination READ Destination WRITE SetDestination)
    Q_PROPERTY(bool NoGUI MEMBER FNoGUI)
    Q_PROPERTY(int LimitCount MEMBER FLimitCount)
    Q_PROPERTY(qint64 AttachConvertTime MEMBER FAttachConvertTime)
    Q_PROPERTY(bool InternalDLL MEMBER FInternalDLL)
    Q_PROPERTY(bool IgnoreInvalidSource MEMBER FIgnoreInvalidSource)
    Q_PROPERTY(bool KeepFolderStructure MEMBER FKeepFolderStructure)
    Q_PROPERTY(int KeepFolderLevel MEMBER FKeepFolderLevel)
    Q_PROPERTY(TCheckFileMode CheckFileMode MEMBER FCheckFileMode)
    Q_PROPERTY(bool AutoDetect MEMBER FAutoDetect)
    Q_PROPERTY(QString ForceSourceExt MEMBER FForceSourceExt)
    Q_PROPERTY(TProcessedFiles *ProcessedFiles READ ProcessedFiles CONSTANT)
    Q_PROPERTY(bool OpenDestination MEMBER FOpenDestination)
    Q_PROPERTY(bool CombineFiles READ CombineFiles WRITE SetCombineFiles)
    Q_PROPERTY(bool CopyDateStamps MEMBER FCopyDateStamps)
    Q_PROPERTY(bool ForceInternal MEMBER FForceInternal)
    Q_PROPERTY(int MaxPages MEMBER FMaxPages)
    Q_PROPERTY(int MaxDownloadTime MEMBER FMaxDownloadTime)
    Q_PROPERTY(bool SortByDate MEMBER FSortByDate)
    Q_PROPERTY(QByteArray ConvertTypeCmd READ GetConvertTypeCmd WRITE SetConvertTypeCmd)
    Q_PROPERTY(bool DoAccessViolation MEMBER FDoAccessViolation)
    Q_PROPERTY(bool DoWait MEMBER FDoWait)
    Q_PROPERTY(QObject *Format READ GetFormat)
    Q_PROPERTY(bool PackAfterConvert MEMBER FPackAfterConvert)
    Q_PROPERTY(QString PackFileName READ PackFileName WRITE SetPackFileName)
    Q_PROPERTY(QString CurrentExt READ CurrentExt)
    Q_PROPERTY(int LogMode READ LogMode WRITE SetLogMode)
    Q_PROPERTY(QString LogFileName READ LogFileName WRITE SetLogFileName)
    Q_PROPERTY(int LogVerbosity READ LogVerbosity WRITE SetLogVerbosity)
    Q_PROPERTY(QString LogTemplate MEMBER FLogTemplate)
    Q_PROPERTY(QString XMLLogFileName READ XMLLogFileName WRITE SetXMLLogFileName)
    Q_PROPERTY(bool wizardShowThreads READ GetwizardShowThreads)

public:
    enum TCheckFileMode { cfmAsk, cfmOverwrite, cfmRename, cfmSkip, cfmCancel };
    Q_ENUM(TCheckFileMode)
    enum TPropertyOptionType {
        potFiles = 1 << 0,
        potFileDestination = 1 << 1,
        potControlCombine = 1 << 2,
        potCanConvertToItself = 1 << 3,
        potAutoRenameIfExists = 1 << 4,
        potPreview = 1 << 5,
        potClearInfoEveryFile = 1 << 6,
        potAlwaysCombine = 1 << 7,
    };
    Q_DECLARE_FLAGS(TPropertyOptions, TPropertyOptionType)
    Q_FLAG(TPropertyOptions)

    enum class TCreateKind { Plain, Cmd, Print };
    explicit TCustomProperties(QObject *parent = nullptr, TCreateKind kind = TCreateKind::Plain);
    ~TCustomProperties() override;

    // --- persistence (the caller opens the section first)
    virtual void SaveToIni(foundation::IXMLIni &ini);
    virtual void LoadFromIni(foundation::IXMLIni &ini);
    // Empty here; sets that keep more than their published properties in
    // an XML element (the report sets) override them.
    virtual void SaveToNode(foundation::TxmlNode *Root) { Q_UNUSED(Root); }
    virtual void LoadFromNode(foundation::TxmlNode *Root) { Q_UNUSED(Root); }
    // Copies what saving carries, the file list and the convert type.
    virtual void Assign(const TCustomProperties &source);
    void CopyProp(const TCustomProperties &source);
    // The names saved for this class (computed once per class).
    QStringList SavedPropertyNames();

    // --- lookup
    QObject *FindProperty(const QString &name);
    QObject *GetFormat();
    bool IsCmdKeyVisible(const QString &path);
    virtual bool ShowWizardPage(const QString &page);

    // --- questions of the converter, command line and wizard
    virtual bool CanCombine();
    virtual bool CanStart() { return Automation != nullptr || List.Count() > 0; }
    virtual bool CanDeleteOriginals() { return true; }
    virtual bool DelayDeleteFiles() { return FCombineFiles; }
    virtual bool SaveAfterConvert() { return false; }
    virtual bool ShowDescription(const QString &name) { Q_UNUSED(name); return true; }
    virtual int ConvertTypeOrigin() { return 0; }
    virtual QString UsedFeatures() { return {}; }
    virtual void CommitCmd() {}
    virtual bool GetwizardShowThreads() const { return false; }
    virtual bool IsOwnCmdKeyVisible(const QString &name) { Q_UNUSED(name); return true; }
    virtual bool SupportsPageTitles();
    virtual QString GetDefaultConvertType();
    bool IsConvertTo(const QString &typeName);

    // --- destination
    QString Destination() const { return FDestination; }
    void SetDestination(const QString &value);
    bool CombineFiles() const { return FCombineFiles; }
    virtual void SetCombineFiles(bool value);
    virtual bool InitDestination();
    virtual QString GetDefaultFolder();
    QString GetOutputFolder();
    virtual void CmdSetDestination(const QString &value, QString &cmdConvertType);

    // --- convert type
    virtual QByteArray GetConvertTypeCmd() const;
    void SetConvertTypeCmd(const QByteArray &value) { SetConvertTypeStr(QString::fromUtf8(value)); }
    // Throws EConvertMethod when the text names no convert type.
    virtual void SetConvertTypeStr(const QString &value);
    void RegisterConvertTypeInterceptor(const QString &convertType, std::function<void(const QString &)> proc);
    std::function<void(TCustomProperties *sender, QString &value)> OnGetConvertType;

    // --- logging
    virtual void EnsureLog();
    QString LogFileName() const;
    // Throws std::runtime_error (failure, a blank, the name) when the file
    // cannot be opened; the log is dropped then.
    void SetLogFileName(const QString &name);
    int LogMode() const;
    void SetLogMode(int mode);
    int LogVerbosity() const;
    void SetLogVerbosity(int verbosity);
    foundation::TxLogFile *Log() const { return FLog; }
    // An outside log; the set no longer owns its log.
    void SetLog(foundation::TxLogFile *log);
    QString XMLLogFileName() const;
    // Opens the XML log under that name; its file is written when it is freed.
    virtual void SetXMLLogFileName(const QString &name);
    foundation::TXMLLog *XMLLog() const { return FXMLLog; }
    // Frees the current XML log when this set made it, then holds log (not owned).
    void SetXMLLog(foundation::TXMLLog *log);
    // One entry of kind info about fileName; any thread.
    void AddLog(foundation::TLogInfo info, const QString &fileName, const QString &msg);
    QString Errors() const;
    int LogCount(foundation::TLogInfo info) const;

    // --- other properties
    int FileCount() const { return List.Count(); }
    TProcessedFiles *ProcessedFiles() const { return FProcessedFiles; }
    QString PackFileName() const { return FPackFileName; }
    void SetPackFileName(const QString &value);
    QString CurrentExt() const { return DefaultExt; }
    virtual void SetDefaultExt(const QString &ext) { DefaultExt = ext; }
    TPropertyOptions PropertyOptions() const { return FPropertyOptions; }
    void SetPropertyOptions(TPropertyOptions options) { FPropertyOptions = options; }
    bool Preview() const { return FPropertyOptions.testFlag(potPreview); }
    bool Loading() const { return FLoading; }
    bool CreatedCmd() const { return FCreateCmd; }

    // Published values kept as plain fields.
    bool FNoGUI = false;
    int FLimitCount = 0;
    qint64 FAttachConvertTime = 600;
    bool FInternalDLL = false;
    bool FIgnoreInvalidSource = true;
    bool FKeepFolderStructure = true;
    int FKeepFolderLevel = 0;
    TCheckFileMode FCheckFileMode = cfmAsk;
    bool FAutoDetect = false;
    QString FForceSourceExt;
    bool FOpenDestination = true;
    bool FCopyDateStamps = false;
    bool FForceInternal = false;
    int FMaxPages = 0;
    int FMaxDownloadTime = 0;
    bool FSortByDate = false;
    bool FDoAccessViolation = false;
    bool FDoWait = false;
    bool FPackAfterConvert = false;
    QString FLogTemplate;

    files::TFileList List;
    TLogMacro LogMacro;
    QString DefaultExt;
    QString FIgnoreProps = QStringLiteral("converttype;");
    int FThreadCount = 1;
    bool DestIsOneFile = false;
    std::unique_ptr<QObject> Automation;
    bool Debug = false;
    bool ChildApp = false;
    int PreviewPage = 0;

protected:
    QString FDestination;
    bool FCombineFiles = false;
    TPropertyOptions FPropertyOptions;
    bool FLoading = false;
    bool FCreateCmd = false;
    // Set while the debug dump writes: secret properties are left out.
    bool FOmitSecrets = false;

public:
    struct TPropEntry;

private:
    friend QString SaveDebugProperties(QObject *obj);
    using TPropList = std::vector<TPropEntry>;
    const TPropList &EnsurePropList();
    void SavePropertiesToIni(foundation::IXMLIni &ini, const TPropList &list, QObject *obj);
    void LoadPropertiesFromIni(foundation::IXMLIni &ini, const TPropList &list, QObject *obj);
    void DropLog();
    // The values of this set's secret properties, which no log may hold.
    QStringList Secrets() const;

    TProcessedFiles *FProcessedFiles;
    QString FPackFileName;
    foundation::TxLogFile *FLog = nullptr;
    bool FreeLog = true;
    foundation::TXMLLog *FXMLLog;
    QString FLogLastSuccessFile;
    QString FErrors;
    std::array<int, 6> LogInfo{};
    mutable std::mutex FLock;
    std::shared_ptr<const TPropList> FPropList;
    QHash<QString, QPointer<QObject>> FFindCache;
    QHash<QString, std::function<void(const QString &)>> FInterceptors; // lower-case names
};

// What a task does with an output name that already exists, by the set's
// mode. No mode ever loses the existing file unasked: cfmRename moves the
// output to a numbered name beside it (dest changes), and cfmAsk without
// anyone to ask skips the file (with a controller: daAsk, ask it). Only
// cfmOverwrite answers daReplace.
enum TDestinationAction { daWrite, daReplace, daSkip, daCancel, daAsk };
TDestinationAction ResolveExistingDestination(TCustomProperties::TCheckFileMode mode, QString &dest,
                                              bool haveController);

// Writes "Properties.xml" (key "properties": "ConvertType", then the set) into
// the per-user private temporary folder; secrets are left out. Answers the
// file's path, empty when obj is no property set.
QString SaveDebugProperties(QObject *obj);

} // namespace options

Q_DECLARE_OPERATORS_FOR_FLAGS(options::TCustomProperties::TPropertyOptions)
