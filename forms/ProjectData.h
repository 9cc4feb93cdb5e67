#pragma once
// The project data module: the one object every window relies on, created
// before any form and freed after them. It owns the per-user data folder, the
// desktop settings "desktop.xml", the project file list with its options and
// filter, the named timers (published process-wide), the thumbnail database,
// the viewer's command keys and the shared glow-button look, and it names the
// classes the product uses for its windows and thumbnails.
//
// A product derives from TProjectData, provides GetFileMasks and, in its own
// DataModuleCreate (after the base's), names its form classes; it declares its
// thumbnail classes by overriding ThumbnailAttributes. It is made with
// TProjectData::Create<TMyData>(), which runs DataModuleCreate once the object
// is complete, and reached through ProjectData().
//
// Nothing here stops the program: a data folder that cannot be made leaves
// the settings and the thumbnail cache in memory, a thumbnail database that
// cannot be opened leaves the cache in memory, and each such problem is
// reported once through the error reporter (the application's error box
// unless replaced) and kept in Problems().
//
// Threading: main thread only, except what IImageTable states for the
// thumbnail engine's workers.
#include "foundation/Timers.h"
#include "foundation/XmlIni.h"
#include "foundation/XmlTree.h"
#include "thumbnails/ImageTable.h"
#include "thumbnails/Thumbnail.h"
#include "thumbnails/ThumbnailCache.h"
#include "widgets/GlowButton.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace files {
class IFileEnum;
class IFileEnumClient;
class TFileFilter;
class TFileList;
struct TItemID;
} // namespace files

namespace forms {

class TCommonFrame;
class TViewForm;
class TViewerCommandKeys;

// The product identifier ("Tolvreth" unless the program start sets another
// before the data module is made); names the data folder and the clipboard
// format (files::ClipboardFormat, "application/x-tolvreth", set when the
// data module is created).
QString AppName();
void SetAppName(const QString &value);

// The accepted extensions and whether folders are listed.
class TFileOptions
{
public:
    explicit TFileOptions(const QString &masks);
    ~TFileOptions();
    files::TFileFilter *Filter() const { return FFilter.get(); }
    // Whether a folder loaded by item id also lists its subfolders.
    bool ShowFolders = true;

private:
    std::unique_ptr<files::TFileFilter> FFilter;
};

// Class references of the windows a product names: each makes one instance
// with the given owner (parent; nullptr for a top-level window).
using TFormClass = std::function<QWidget *(QWidget *owner)>;
using TViewFormClass = std::function<TViewForm *(QWidget *owner)>;
using TFrameClass = std::function<TCommonFrame *(QWidget *owner)>;

template <class T>
auto ClassOf()
{
    return [](QWidget *owner) { return new T(owner); };
}

class TProjectData : public QObject, public thumbnails::IImageTable, public foundation::ITimers
{
    Q_OBJECT
public:
    // Makes the data module of class T and runs its DataModuleCreate. It is
    // ProjectData() from the start of that until it is destroyed.
    template <class T, class... Args>
    static std::unique_ptr<T> Create(Args &&...args)
    {
        std::unique_ptr<T> d(new T(std::forward<Args>(args)...));
        // Through the base: a product's override may be protected.
        static_cast<TProjectData *>(d.get())->DataModuleCreate();
        return d;
    }
    // Frees everything in the reverse of its making; the settings store is
    // released without being written (the main form flushes it).
    ~TProjectData() override;

    // The accepted extensions, ";"-separated ("pdf;pcl;..."), from the product.
    virtual QString GetFileMasks() const = 0;

    // The desktop settings over DataPath() + "desktop.xml" (written with mode
    // 0600, atomically, and only when something changed; a damaged file is
    // left in place until then and set aside when it is replaced). In memory
    // only when there is no data folder. Flush it to write the file. A flush
    // that finds the file locked by another running copy keeps the changes
    // and is tried again every second until it writes them.
    const foundation::IXMLIniPtr &DesktopIni() const { return FDesktopIni; }
    // Writes the settings changes that a flush had to leave for later,
    // waiting at most lockWaitMs for the other copy's lock (the program's
    // last chance, when it ends). True when nothing is left unwritten; false,
    // with the reason logged and, when problem is given, told there in words
    // for the user, when the changes could not be written.
    bool WritePendingSettings(int lockWaitMs, QString *problem = nullptr);
    // The data folder, ending in "/"; where it would be when HasDataFolder()
    // is false.
    const QString &DataPath() const { return FDataPath; }
    bool HasDataFolder() const { return FHasDataFolder; }
    // The project file list that the folder tree fills and the browser shows.
    files::TFileList *Files() const { return FFiles.get(); }
    TFileOptions *FileOptions() const { return FFileOptions.get(); }
    TViewerCommandKeys *CommandKeys() const { return FCommandKeys.get(); }
    const TFormClass &FolderView() const { return FFolderView; }
    const TViewFormClass &FileView() const { return FFileView; }
    const TFrameClass &AdvertiseView() const { return FAdvertiseView; }
    const widgets::TGlowButtonAppearance &ButtonAppearance() const { return FButtonAppearance; }
    // From the last ThumbnailAttributes entry; empty and 0 without one.
    const thumbnails::TxThumbnailClass &ThumbnailClass() const { return FThumbnailClass; }
    double ThumbnailRatio() const { return FThumbnailRatio; }
    // The project's scheme XML; empty in this product.
    foundation::TxmlNode &SchemeXML() { return FSchemeXML; }
    int ReportMode = 0;
    // False when the thumbnail cache lives in memory (no data folder, the file
    // could not be opened, or another program holds it).
    bool ThumbnailCacheIsPersistent() const;
    // What went wrong while the data module was made, one text each.
    const QStringList &Problems() const { return FProblems; }

    // Refills the project file list with the folder of an item id: its
    // subfolders first when FileOptions()->ShowFolders, then its accepted
    // files, each group in logical name order. The message loop runs during a
    // long listing; a Load requested meanwhile aborts this one first, so the
    // list ends up holding the later folder only.
    void Load(const files::TItemID &pidl);
    // The same for a folder path, files only (never subfolders).
    void Load(const QString &folder);

    // Gives the glow buttons owner owns (see ComponentList.h) the shared look.
    void SetButtonAppearance(const QObject *owner) const;

    // Always true; invalidFile, when given, is emptied.
    bool CanConvertFiles(const files::TFileList &list, QString *invalidFile = nullptr) const;
    bool CanPause() const { return false; }
    QString DefaultSkinName() const { return {}; }
    virtual void SetDefaultFolder(const QString &folder);

    // IImageTable, served to the thumbnail engine. Holding the interface does
    // not keep the data module alive.
    QString GetImageTable() override;
    void CreateTable(int ThumbSize) override;
    files::TFileFilter *FileFilter() override { return FFileFilter.get(); }
    foundation::TxSQLiteDatabase *DB() override;
    std::mutex &ConnectionLock() override;
    int Generation() override;
    void RecoverDamagedLocked() override;

    // ITimers, passed on to the data module's timer service.
    using ITimers::AddTimer;
    int AddTimer(int interval, const QString &name, foundation::TTimerOptions options,
                 foundation::TTimerHandler handler, const void *owner, const QObject *guard) override;
    void DelTimer(int handle) override;
    void DelTimer(const QString &name) override;
    void DelTimersOf(const void *ownerIdentity) override;

    // How problems met while making a data module are shown; the default is
    // the application's error box (foundation::ShowErrorLater). Empty
    // restores the default.
    static void SetErrorReporter(std::function<void(const QString &message)> reporter);

protected:
    explicit TProjectData(QObject *parent = nullptr);

    // Builds everything, in order: data folder, desktop settings, file
    // options, file list, filter, timers, command keys, clipboard format,
    // button look, thumbnail database, thumbnail class. A product's override
    // calls this first.
    virtual void DataModuleCreate();
    // The thumbnail classes the product declares; the last one counts.
    virtual std::vector<thumbnails::ThumbnailAttribute> ThumbnailAttributes() const { return {}; }
    // Makes the enumerator of Load (a seam for tests).
    virtual std::shared_ptr<files::IFileEnum> CreateFileEnum(std::shared_ptr<files::IFileEnumClient> client);

    void SetFolderView(TFormClass value) { FFolderView = std::move(value); }
    void SetFileView(TViewFormClass value) { FFileView = std::move(value); }
    void SetAdvertiseView(TFrameClass value) { FAdvertiseView = std::move(value); }

private:
    void MakeDataFolder();
    void OpenDesktopIni();
    void FlushPendingSettingsLater();
    void OpenThumbnailDatabase();
    void Report(const QString &message);
    void LoadInto(int options, const std::function<void(files::IFileEnum &)> &run);

    foundation::IXMLIniPtr FDesktopIni;
    std::shared_ptr<foundation::TXMLIni> FSettingsFile; // FDesktopIni when it has a file
    std::unique_ptr<foundation::TxmlNode> FMemorySettings; // the settings tree without a data folder
    QString FDataPath;
    bool FHasDataFolder = false;
    std::unique_ptr<files::TFileList> FFiles;
    std::unique_ptr<TFileOptions> FFileOptions;
    std::unique_ptr<files::TFileFilter> FFileFilter;
    std::unique_ptr<foundation::TTimers> FTimers;
    std::unique_ptr<TViewerCommandKeys> FCommandKeys;
    widgets::TGlowButtonAppearance FButtonAppearance;
    TFormClass FFolderView;
    TViewFormClass FFileView;
    TFrameClass FAdvertiseView;
    thumbnails::TThumbnailDatabase FThumbnailDB;
    thumbnails::TxThumbnailClass FThumbnailClass;
    double FThumbnailRatio = 0;
    foundation::TxmlNode FSchemeXML;
    QStringList FProblems;
};

// The running data module; nullptr before it is made and after it is freed.
TProjectData *ProjectData();

} // namespace forms
