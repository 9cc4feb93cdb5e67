/*
 * Builds the module in DataModuleCreate, where later steps use the results of earlier ones: the
 * data folder decides where settings and thumbnails live, and the product's masks feed two
 * filters. The destructor withdraws the process-wide pointers before it frees what they lead to.
 * Both Load overloads go through LoadInto, which joins a client that writes into the file list to
 * an enumerator that walks the folder. Settings that a flush left pending are written later by a
 * named timer or by WritePendingSettings. The image table and timer interfaces are passed straight
 * on to the owned database and timer service.
 */
#include "forms/ProjectData.h"

#include "files/DropFileSource.h"
#include "files/FileEnum.h"
#include "files/FileFilter.h"
#include "files/FileList.h"
#include "files/FileListEnum.h"
#include "forms/ComponentList.h"
#include "forms/ViewerCommandKeys.h"
#include "foundation/Geometry.h"
#include "foundation/Languages.h"
#include "foundation/SQLiteDatabase.h"
#include "foundation/SecretStore.h"
#include "foundation/SystemUtils.h"

#include <QLoggingCategory>

#include <exception>

namespace forms {

Q_LOGGING_CATEGORY(lcProjectData, "tolvreth.projectdata", QtWarningMsg)

namespace {

// How often a settings flush that found the file locked by another running
// copy is tried again.
constexpr int kSettingsRetryMs = 1000;

TProjectData *gProjectData = nullptr;
QString gAppName = QStringLiteral("Tolvreth");
// Kept outside the object so that it can be set before the module exists and still receive the
// problems met while it is made.
std::function<void(const QString &)> gErrorReporter;

// Adds a slash only where one is lacking: "/home/a" becomes "/home/a/", "/" stays as it is, and an
// empty path becomes "/".
QString withSlash(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// The shared glow-button look: the hot, down and checked colours of the
// product over the default normal and disabled states.
widgets::TGlowButtonAppearance productButtonAppearance()
{
    using foundation::ColorToQColor;
    const QColor deep = ColorToQColor(0x775E25);
    const QColor light = ColorToQColor(0x99792E);
    const QColor white = ColorToQColor(0xFFFFFF);
    widgets::TGlowButtonAppearance a = widgets::TGlowButtonAppearance::Default();
    // The first hot colour keeps the default's.
    a.Hot = {a.Hot.Color, deep, deep, deep, deep, white};
    a.Down = {deep, deep, deep, deep, deep, white};
    a.Checked = {deep, light, deep, light, ColorToQColor(0x59471B), ColorToQColor(0xF0CAA6)};
    return a;
}

} // namespace

QString AppName()
{
    return gAppName;
}

void SetAppName(const QString &value)
{
    gAppName = value;
}

TProjectData *ProjectData()
{
    return gProjectData;
}

// --- TFileOptions

TFileOptions::TFileOptions(const QString &masks) : FFilter(std::make_unique<files::TFileFilter>(masks)) {}

TFileOptions::~TFileOptions() = default;

// --- TProjectData

TProjectData::TProjectData(QObject *parent) : QObject(parent) {}

TProjectData::~TProjectData()
{
    // The settings store is shared, so another holder may keep it after this object is gone. Its
    // callback captures this and has to be detached first.
    if (FSettingsFile)
        FSettingsFile->SetOnFlushPending({});
    // A module that is no longer the published one leaves the global pointers alone; they belong
    // to its successor.
    if (gProjectData == this) {
        gProjectData = nullptr;
        FCommandKeys.reset();
        if (foundation::GlobalTimers() == this)
            foundation::SetGlobalTimers(nullptr);
    }
    FTimers.reset();
    FFiles.reset(); // deletes its temporary entries
    FFileOptions.reset();
    FFileFilter.reset();
    // Withdrawn before the close below, so that nobody picks up a closed database as the default.
    if (foundation::DefaultDatabase() == FThumbnailDB.DB())
        foundation::SetDefaultDatabase(nullptr);
    FThumbnailDB.Close();
}

void TProjectData::SetErrorReporter(std::function<void(const QString &)> reporter)
{
    gErrorReporter = std::move(reporter);
}

void TProjectData::Report(const QString &message)
{
    // Recorded before it is shown, so Problems() holds the text whichever way it is reported.
    FProblems.append(message);
    if (gErrorReporter) {
        gErrorReporter(message);
    } else {
        qCWarning(lcProjectData) << message;
        foundation::ShowErrorLater(message);
    }
}

bool TProjectData::ThumbnailCacheIsPersistent() const
{
    // The fallback opens ":memory:", so the name is tested along with the database's own flag.
    return FThumbnailDB.Persistent() && FThumbnailDB.FileName() != QLatin1String(":memory:");
}

void TProjectData::DataModuleCreate()
{
    // Published before the other steps so that they can already reach the module. If one of them
    // throws, the unique_ptr in Create destroys the object and the destructor withdraws the
    // pointer again.
    gProjectData = this;
    // Must come before the settings and the thumbnail database are opened: both read
    // FHasDataFolder and FDataPath.
    MakeDataFolder();
    OpenDesktopIni();
    // GetFileMasks is pure virtual, so it can be called here, on the complete object, but not from
    // the base constructor.
    const QString masks = GetFileMasks();
    FFileOptions = std::make_unique<TFileOptions>(masks);
    FFiles = std::make_unique<files::TFileList>();
    // A second filter from the same masks: Load uses the one in FFileOptions, while this one is
    // given to the thumbnail database and returned by FileFilter(). It has to exist before
    // OpenThumbnailDatabase.
    FFileFilter = std::make_unique<files::TFileFilter>(masks);
    FTimers = std::make_unique<foundation::TTimers>();
    // Callers get this object, whose timer methods use FTimers without a check, so FTimers is made
    // first and reset only after the publication is withdrawn.
    foundation::SetGlobalTimers(this);
    FCommandKeys = std::make_unique<TViewerCommandKeys>(this);
    // X11 and Wayland name clipboard formats by MIME type; nothing to register.
    files::SetClipboardFormat(QStringLiteral("application/x-") + AppName().toLower());
    FButtonAppearance = productButtonAppearance();
    OpenThumbnailDatabase();
    // Each pass overwrites the one before: ratios 1.0 and then 1.4 leave 1.4. An empty list leaves
    // both fields at their initial values.
    for (const thumbnails::ThumbnailAttribute &a : ThumbnailAttributes()) {
        FThumbnailClass = a.ThumbnailClass;
        FThumbnailRatio = a.Ratio;
    }
}

void TProjectData::MakeDataFolder()
{
    try {
        // This may throw, so the flag is set only after the call has returned a folder.
        FDataPath = foundation::TSecretStore::DataFolder();
        FHasDataFolder = true;
    } catch (const std::exception &e) {
        // Named in messages only: nothing is written there.
        QString base = qEnvironmentVariable("XDG_DATA_HOME");
        // Only an absolute XDG_DATA_HOME counts: "/srv/data" is taken, while "data" or an unset
        // variable falls back to the folder under HOME.
        if (!base.startsWith(QLatin1Char('/')))
            base = qEnvironmentVariable("HOME") + QStringLiteral("/.local/share");
        FDataPath = withSlash(base) + QStringLiteral("Varnholt/") + AppName() + QLatin1Char('/');
        FHasDataFolder = false;
        Report(foundation::Translate("The data folder cannot be created (%1).\n"
                                     "Settings and thumbnails are kept only until the program ends.")
                   .arg(QString::fromStdString(e.what())));
    }
}

void TProjectData::OpenDesktopIni()
{
    if (!FHasDataFolder) {
        // The settings work on a node this object owns. FSettingsFile stays null, which is how the
        // flush methods know that there is no file to write.
        FMemorySettings = std::make_unique<foundation::TxmlNode>("Root");
        FDesktopIni = foundation::TXMLIni::CreateOnNode(FMemorySettings.get());
        return;
    }
    auto ini = foundation::TXMLIni::Create(FDataPath + QStringLiteral("desktop.xml"));
    ini->SetFileMode(0600);
    ini->SetWriteOnChange(true);
    ini->SetOnFlushPending([this] { FlushPendingSettingsLater(); });
    if (!ini->LoadError().isEmpty())
        qCWarning(lcProjectData) << "desktop.xml is damaged; defaults are used and the file is kept until"
                                    " a setting changes:"
                                 << ini->LoadError();
    // Both pointers lead to the same store. This one keeps the concrete type, which the
    // pending-flush calls need, and is copied before ini is moved from.
    FSettingsFile = ini;
    FDesktopIni = std::move(ini);
}

void TProjectData::FlushPendingSettingsLater()
{
    // The callback is installed before the timers are made, so a flush during start-up can arrive
    // here without them. The changes then stay pending.
    if (!FTimers)
        return;
    // Named: a flush left for later while one is due already adds nothing.
    // An error of the write goes to the application's error box once; the
    // next save tries again.
    FTimers->AddTimer(
        kSettingsRetryMs, QStringLiteral("desktop.xml"), {},
        [this](foundation::TTimerEvent *) {
            // Looked at again when the timer fires, because another flush may have written the
            // changes in the meantime.
            if (FSettingsFile && FSettingsFile->FlushPending())
                FSettingsFile->Flush();
        },
        foundation::ObjectIdentity(this), this);
}

bool TProjectData::WritePendingSettings(int lockWaitMs, QString *problem)
{
    if (!FSettingsFile || !FSettingsFile->FlushPending())
        return true;
    // The retry still waiting is dropped, since this call makes the attempt itself.
    if (FTimers)
        FTimers->DelTimer(QStringLiteral("desktop.xml"));
    const QString file = FSettingsFile->GetFileName();
    QString why;
    try {
        // There are two ways to fail: changes still pending after the wait mean that the lock was
        // never obtained, and an exception means that the write itself failed. Both end up as a
        // text in why, and an empty why means success.
        FSettingsFile->FlushWithin(lockWaitMs);
        if (FSettingsFile->FlushPending())
            why = foundation::Translate("Another running copy of the program has kept the file locked "
                                        "(it may be stopped, or the folder slow to reach).");
    } catch (const std::exception &e) {
        why = QString::fromUtf8(e.what());
    }
    if (why.isEmpty())
        return true;
    qCWarning(lcProjectData).noquote() << "The settings changes were not written to" << file << ":" << why;
    if (problem)
        *problem = foundation::Translate("Recent changes to the settings could not be saved to %1.\n%2")
                       .arg(file, why);
    return false;
}

void TProjectData::OpenThumbnailDatabase()
{
    FThumbnailDB.SetFileFilter(FFileFilter.get());
    const QString memory = QStringLiteral(":memory:");
    if (FHasDataFolder) {
        const QString file = FDataPath + QStringLiteral("xThumbnails.sqb");
        try {
            FThumbnailDB.Open(file);
        } catch (const std::exception &e) {
            Report(foundation::Translate("The thumbnail cache %1 cannot be opened (%2).\n"
                                         "Thumbnails are kept only until the program ends.")
                       .arg(file, QString::fromStdString(e.what())));
            FThumbnailDB.Open(memory);
        }
    } else {
        FThumbnailDB.Open(memory);
    }
    // Done after either way of opening, so users of the default database also get the one in
    // memory.
    foundation::SetDefaultDatabase(FThumbnailDB.DB());
}

std::shared_ptr<files::IFileEnum> TProjectData::CreateFileEnum(std::shared_ptr<files::IFileEnumClient> client)
{
    return files::CreateFileEnum(std::move(client));
}

// The two Load overloads differ only in their options and in how they start the enumeration; run
// does the latter and is called before this returns, so its lambdas may capture by reference.
void TProjectData::LoadInto(int options, const std::function<void(files::IFileEnum &)> &run)
{
    // The new client takes the list over first: an enumeration still running
    // below us (its message loop brought us here) is aborted and adds nothing.
    auto client = std::make_shared<files::TFileListEnum>(FFiles.get(), files::TFileEnumOptions(options));
    FFiles->Clear();
    // Held in a local for as long as run lasts: a nested Load makes its own client and enumerator
    // and does not replace this one.
    std::shared_ptr<files::IFileEnum> e = CreateFileEnum(client);
    e->SetFilter(FFileOptions->Filter());
    run(*e);
}

void TProjectData::Load(const files::TItemID &pidl)
{
    LoadInto(FFileOptions->ShowFolders ? files::feoFolders : 0, [&pidl](files::IFileEnum &e) { e.EnumFiles(pidl); });
}

void TProjectData::Load(const QString &folder)
{
    const QString path = withSlash(folder);
    LoadInto(0, [&path](files::IFileEnum &e) { e.EnumFiles(path); });
}

void TProjectData::SetButtonAppearance(const QObject *owner) const
{
    // Owned objects that are not glow buttons are passed over.
    for (QObject *o : OwnedComponents(owner))
        if (auto *b = qobject_cast<widgets::TGlowButton *>(o))
            b->SetAppearance(FButtonAppearance);
}

bool TProjectData::CanConvertFiles(const files::TFileList &, QString *invalidFile) const
{
    if (invalidFile)
        invalidFile->clear();
    return true;
}

// Does nothing here; a product that wants to follow the default folder overrides it.
void TProjectData::SetDefaultFolder(const QString &) {}

// --- IImageTable

QString TProjectData::GetImageTable()
{
    return FThumbnailDB.GetImageTable();
}

void TProjectData::CreateTable(int ThumbSize)
{
    FThumbnailDB.CreateTable(ThumbSize);
}

foundation::TxSQLiteDatabase *TProjectData::DB()
{
    return FThumbnailDB.DB();
}

// The mutex belongs to the thumbnail database member, so the reference must not be used after the
// module is destroyed.
std::mutex &TProjectData::ConnectionLock()
{
    return FThumbnailDB.ConnectionLock();
}

int TProjectData::Generation()
{
    return FThumbnailDB.Generation();
}

void TProjectData::RecoverDamagedLocked()
{
    FThumbnailDB.RecoverDamagedLocked();
}

// --- ITimers

int TProjectData::AddTimer(int interval, const QString &name, foundation::TTimerOptions options,
                           foundation::TTimerHandler handler, const void *owner, const QObject *guard)
{
    return FTimers->AddTimer(interval, name, options, std::move(handler), owner, guard);
}

void TProjectData::DelTimer(int handle)
{
    FTimers->DelTimer(handle);
}

void TProjectData::DelTimer(const QString &name)
{
    FTimers->DelTimer(name);
}

void TProjectData::DelTimersOf(const void *ownerIdentity)
{
    FTimers->DelTimersOf(ownerIdentity);
}

} // namespace forms
