/*
 * Saves, loads, copies and logs the settings of a conversion set by walking its published
 * properties through Qt's meta-object system. EnsurePropList builds one list of names per class;
 * saving and loading follow it and recurse into nested objects and child sets, and Assign is a
 * save into an in-memory tree followed by a load. The convert type, held in a published enum
 * property, decides which format object and wizard pages apply. The two folders and the list cache
 * are process-wide, each behind a mutex, while FLock guards the log counters and the collected
 * errors.
 */
#include "options/CustomProperties.h"

#include "foundation/FileUtils.h"
#include "foundation/XMLLog.h"
#include "foundation/Reflection.h"
#include "foundation/SecretStore.h"
#include "foundation/SystemUtils.h"
#include "foundation/Template.h"
#include "foundation/XMLLog.h"
#include "foundation/XmlIni.h"
#include "foundation/XmlTree.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMetaMethod>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QTemporaryFile>

using namespace foundation;

namespace options {

// --- process-wide folders

namespace {

// Guarded although the folders are set on the main thread only: an unguarded
// QString read while another thread writes it is undefined behaviour.
QMutex g_folderLock;
QString g_defaultOutputFolder;
QString g_lastDestinationFolder;

bool sameText(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString includeTrailingDelimiter(const QString &path)
{
    return path.endsWith(u'/') ? path : path + u'/';
}

QString excludeTrailingDelimiter(const QString &path)
{
    QString p = path;
    // The size test lets the root survive: "/a//" becomes "/a", but "/" stays "/".
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    return p;
}

// Text up to and including the last "/"; empty for a bare name.
QString folderPart(const QString &path)
{
    return path.left(path.lastIndexOf(u'/') + 1);
}

QString namePart(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// The name's extension (with its dot) replaced by ext (with its dot).
QString changeFileExt(const QString &path, const QString &ext)
{
    // A dot counts only behind the last slash, so "/a.b/file" with ".pdf" gives "/a.b/file.pdf"
    // and not "/a.pdf". Only the last extension goes: "x.tar.gz" becomes "x.tar.pdf".
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    return (dot > slash ? path.left(dot) : path) + ext;
}

QString extensionOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot > slash ? path.mid(dot) : QString();
}

bool isFolder(const QString &path)
{
    return !path.isEmpty() && QFileInfo(excludeTrailingDelimiter(path)).isDir();
}

} // namespace

QString DefaultOutputFolder()
{
    QMutexLocker lock(&g_folderLock);
    return g_defaultOutputFolder;
}

void SetDefaultOutputFolder(const QString &folder)
{
    QMutexLocker lock(&g_folderLock);
    g_defaultOutputFolder = folder;
}

QString LastDestinationFolder()
{
    QMutexLocker lock(&g_folderLock);
    return g_lastDestinationFolder;
}

void SetLastDestinationFolder(const QString &folder)
{
    QMutexLocker lock(&g_folderLock);
    g_lastDestinationFolder = folder;
}

QString RectToStr(const QRect &r)
{
    // The last two numbers are the edges just past the rectangle. QRect::right() and bottom()
    // would be one less: a rectangle at 0,0 of 10 by 5 is written as (0,0,10,5), not (0,0,9,4).
    return QStringLiteral("(%1,%2,%3,%4)").arg(r.left()).arg(r.top()).arg(r.x() + r.width()).arg(r.y() + r.height());
}

// --- the property-list cache

struct TCustomProperties::TPropEntry
{
    QString Name;
    // Stays null for plain values and for nested sets, which bring their own list. An object that
    // was null when the list was built has no list either, and is then passed over on save and
    // load.
    std::shared_ptr<TPropList> Sub; // for a nested persistent object
};

namespace {

// Process-wide, per class name (without case). Locked, though sets are saved
// on the main thread, because workers make sets too.
QMutex g_propHashLock;
// The lists are held without their type. EnsurePropList alone inserts them and casts them back, so
// both places must agree on TPropList.
QHash<QString, std::shared_ptr<const void>> g_propHash;

} // namespace

static void buildPropertyList(QObject *obj, std::vector<TCustomProperties::TPropEntry> &list);

// Uses this instance's list, then the class cache, and builds only when both are empty. The first
// instance of a class therefore settles the list for all later ones, so FIgnoreProps and the set
// of nested objects must be the same for every instance of a class.
const TCustomProperties::TPropList &TCustomProperties::EnsurePropList()
{
    if (FPropList)
        return *FPropList;
    const QString className = QString::fromLatin1(metaObject()->className()).toLower();
    {
        QMutexLocker lock(&g_propHashLock);
        auto it = g_propHash.constFind(className);
        if (it != g_propHash.constEnd()) {
            FPropList = std::static_pointer_cast<const TPropList>(*it);
            return *FPropList;
        }
    }
    QSet<QString> ignored;
    for (const QString &n : FIgnoreProps.split(u';', Qt::SkipEmptyParts))
        ignored.insert(n.trimmed().toLower());
    auto list = std::make_shared<TPropList>();
    const QMetaObject *mo = metaObject();
    for (int idx : PublishedProperties(mo)) {
        const QMetaProperty p = mo->property(idx);
        const QString name = QString::fromLatin1(p.name());
        // The name prefixes and FIgnoreProps are tested at this level only; buildPropertyList
        // applies neither to the properties of nested objects.
        if (name.startsWith(QStringLiteral("wizard"), Qt::CaseInsensitive)
            || name.startsWith(QStringLiteral("cmd"), Qt::CaseInsensitive))
            continue;
        const bool isObject = PropertyKind(p) == TPropKind::Object;
        // An object property may be read-only, because its values are loaded into the object it
        // points to and the pointer itself is never replaced.
        if (!isObject && !p.isWritable())
            continue;
        if (HasMarker(mo, kCmdIgnoreMarker, name) || ignored.contains(name.toLower()))
            continue;
        TPropEntry entry{name, nullptr};
        if (isObject) {
            QObject *child = ObjectValue(this, p);
            if (child && !qobject_cast<TCustomProperties *>(child)) {
                entry.Sub = std::make_shared<TPropList>();
                buildPropertyList(child, *entry.Sub);
            }
        }
        list->push_back(std::move(entry));
    }
    // The mutex is free while the list is built, so another thread may have stored its own list
    // meanwhile. The second lookup keeps the one stored first, and all instances share it.
    QMutexLocker lock(&g_propHashLock);
    auto it = g_propHash.constFind(className);
    if (it == g_propHash.constEnd())
        it = g_propHash.insert(className, list);
    FPropList = std::static_pointer_cast<const TPropList>(*it);
    return *FPropList;
}

// Builds the list of a nested object and calls itself for deeper ones. The test against obj stops
// an object that publishes itself; longer loops are not noticed, so nested objects have to form a
// tree.
static void buildPropertyList(QObject *obj, std::vector<TCustomProperties::TPropEntry> &list)
{
    const QMetaObject *mo = obj->metaObject();
    for (int idx : PublishedProperties(mo)) {
        const QMetaProperty p = mo->property(idx);
        const QString name = QString::fromLatin1(p.name());
        const bool isObject = PropertyKind(p) == TPropKind::Object;
        if ((!isObject && !p.isWritable()) || HasMarker(mo, kCmdIgnoreMarker, name))
            continue;
        TCustomProperties::TPropEntry entry{name, nullptr};
        if (isObject) {
            QObject *child = ObjectValue(obj, p);
            if (child && child != obj && !qobject_cast<TCustomProperties *>(child)) {
                entry.Sub = std::make_shared<std::vector<TCustomProperties::TPropEntry>>();
                buildPropertyList(child, *entry.Sub);
            }
        }
        list.push_back(std::move(entry));
    }
}

QStringList TCustomProperties::SavedPropertyNames()
{
    QStringList names;
    for (const TPropEntry &e : EnsurePropList())
        names.append(e.Name);
    return names;
}

// --- construction

TCustomProperties::TCustomProperties(QObject *parent, TCreateKind kind)
    : QObject(parent)
    , FPropertyOptions(potFiles | potFileDestination | potControlCombine | potClearInfoEveryFile)
    , FCreateCmd(kind == TCreateKind::Cmd)
    , FProcessedFiles(new TProcessedFiles(this))
    , FXMLLog(new TXMLLog(this))
{
    if (kind == TCreateKind::Print)
        FPropertyOptions |= potPreview;
}

TCustomProperties::~TCustomProperties()
{
    // Both logs go here, while the members are still alive, since SetXMLLog reads the secrets once
    // more before it deletes an owned log.
    DropLog();
    SetXMLLog(nullptr);
}

// --- persistence

void TCustomProperties::SaveToIni(IXMLIni &ini)
{
    SavePropertiesToIni(ini, EnsurePropList(), this);
}

void TCustomProperties::LoadFromIni(IXMLIni &ini)
{
    // Marks the time during which setters are called with stored values. The mark is taken back on
    // a throw as well, or the set would look as if it were loading for the rest of its life. A
    // nested set goes through its own LoadFromIni and marks itself.
    FLoading = true;
    try {
        LoadPropertiesFromIni(ini, EnsurePropList(), this);
    } catch (...) {
        FLoading = false;
        throw;
    }
    FLoading = false;
}

void TCustomProperties::SavePropertiesToIni(IXMLIni &ini, const TPropList &list, QObject *obj)
{
    const QMetaObject *mo = obj->metaObject();
    for (const TPropEntry &entry : list) {
        // The name is looked up again on the object at hand. A nested object may be of another
        // class than the one the list was built from, and names it does not publish are skipped.
        const int idx = FindPublished(mo, entry.Name);
        if (idx < 0)
            continue;
        const QMetaProperty p = mo->property(idx);
        const TPropKind kind = PropertyKind(p);
        if (kind == TPropKind::Object) {
            QObject *child = ObjectValue(obj, p);
            auto *childSet = qobject_cast<TCustomProperties *>(child);
            if (!child || (!childSet && !entry.Sub))
                continue;
            // The bookmark brings the ini back to the section of this object, also on a throw.
            // Without it the next property would be written inside the nested section.
            const std::intptr_t mark = ini.GetBookmark();
            try {
                ini.OpenKey(u'\\' + entry.Name, true);
                if (childSet) {
                    // A nested set has its own flag, so it is handed down for the length of this
                    // call; otherwise a dump without secrets would still contain those of the
                    // child. A plain nested object needs no such step, as this set goes on writing
                    // it.
                    childSet->FOmitSecrets = FOmitSecrets;
                    childSet->SaveToIni(ini);
                    childSet->FOmitSecrets = false;
                } else {
                    SavePropertiesToIni(ini, *entry.Sub, child);
                }
            } catch (...) {
                if (childSet)
                    childSet->FOmitSecrets = false;
                ini.SetBookmark(mark);
                throw;
            }
            ini.SetBookmark(mark);
            continue;
        }
        QString text = ValueToText(obj, p);
        // Loading takes an empty text to mean that nothing was stored and keeps the present value.
        // An empty set or byte string is therefore written as a marker, so that loading can tell
        // "stored as empty" from "not stored".
        if (kind == TPropKind::Set && text.isEmpty())
            text = QStringLiteral("<empty>");
        else if (kind == TPropKind::AnsiString && text.isEmpty())
            text = QStringLiteral("<#0>");
        // With FOmitSecrets not even the name is written. The empty marker stays unprotected
        // because loading compares it before it unprotects anything; protected, it would come back
        // as the literal value "<#0>".
        if (HasMarker(mo, kSecretMarker, entry.Name)) {
            if (FOmitSecrets)
                continue;
            if (!text.isEmpty() && text != QStringLiteral("<#0>"))
                text = TSecretStore::Protect(text);
        }
        ini.WriteString(entry.Name, text);
    }
}

void TCustomProperties::LoadPropertiesFromIni(IXMLIni &ini, const TPropList &list, QObject *obj)
{
    const QMetaObject *mo = obj->metaObject();
    for (const TPropEntry &entry : list) {
        const int idx = FindPublished(mo, entry.Name);
        if (idx < 0)
            continue;
        const QMetaProperty p = mo->property(idx);
        const TPropKind kind = PropertyKind(p);
        if (kind == TPropKind::Object) {
            QObject *child = ObjectValue(obj, p);
            auto *childSet = qobject_cast<TCustomProperties *>(child);
            if (!child || (!childSet && !entry.Sub))
                continue;
            const std::intptr_t mark = ini.GetBookmark();
            try {
                // The section is opened without the create flag. When that fails, the nested
                // object keeps the values it has.
                if (ini.OpenKey(u'\\' + entry.Name, false)) {
                    if (childSet)
                        childSet->LoadFromIni(ini);
                    else
                        LoadPropertiesFromIni(ini, *entry.Sub, child);
                }
            } catch (...) {
                ini.SetBookmark(mark);
                throw;
            }
            ini.SetBookmark(mark);
            continue;
        }
        // One property's bad value never stops the others from loading.
        try {
            QString text = ini.ReadString(entry.Name, QString());
            // An absent or empty entry leaves the property as it is, so properties missing from an
            // older file keep their defaults.
            if (text.isEmpty() || !p.isWritable())
                continue;
            if (kind == TPropKind::Set && sameText(text, QStringLiteral("<empty>")))
                text.clear();
            else if ((kind == TPropKind::AnsiString || kind == TPropKind::String)
                     && sameText(text, QStringLiteral("<#0>")))
                text.clear();
            else if (HasMarker(mo, kSecretMarker, entry.Name) && TSecretStore::IsProtected(text)) {
                QString secret;
                if (!TSecretStore::Unprotect(text, secret))
                    continue; // damaged or another user's key: keep the default
                text = secret;
            }
            TextToValue(obj, p, text);
        } catch (const std::exception &) {
        }
    }
}

void TCustomProperties::Assign(const TCustomProperties &source)
{
    // The copy runs through the same text forms as a stored file, so properties left out of saving
    // are not copied. The node is declared before the ini that works on it, so that it outlives
    // the ini even on a throw. Saving returns to the "properties" key after each nested section,
    // which is where loading has to begin.
    TxmlNode root;
    auto ini = TXMLIni::CreateOnNode(&root);
    ini->OpenKey(QStringLiteral("properties"), true);
    // Saving is not const because EnsurePropList may fill the list on first use; the cast is there
    // for that.
    const_cast<TCustomProperties &>(source).SaveToIni(*ini);
    LoadFromIni(*ini);
    ini.reset();
    List.Assign(source.List);
    SetConvertTypeCmd(source.GetConvertTypeCmd());
}

void TCustomProperties::CopyProp(const TCustomProperties &source)
{
    SetCombineFiles(source.CombineFiles());
    FPropertyOptions.setFlag(potPreview, source.Preview());
}

// --- lookup

QObject *TCustomProperties::FindProperty(const QString &name)
{
    // Looks among the set's own properties first, then depth first through its child sets in
    // published order, so an own property hides one of the same name further down. Results are
    // cached under the lower-case name; a name found nowhere is not, and is searched again next
    // time.
    const QString key = name.toLower();
    auto it = FFindCache.constFind(key);
    if (it != FFindCache.constEnd())
        return it->data();
    const QMetaObject *mo = metaObject();
    const int idx = FindPublished(mo, name);
    if (idx >= 0) {
        QObject *obj = ObjectValue(this, mo->property(idx));
        FFindCache.insert(key, obj);
        return obj;
    }
    for (int i : PublishedProperties(mo)) {
        const QMetaProperty p = mo->property(i);
        // Format is not followed, as GetFormat itself answers by calling this search.
        if (PropertyKind(p) != TPropKind::Object || sameText(QString::fromLatin1(p.name()), QStringLiteral("Format")))
            continue;
        auto *child = qobject_cast<TCustomProperties *>(ObjectValue(this, p));
        if (!child)
            continue;
        if (QObject *found = child->FindProperty(name)) {
            FFindCache.insert(key, found);
            return found;
        }
    }
    return nullptr;
}

QObject *TCustomProperties::GetFormat()
{
    const QString type = QString::fromUtf8(GetConvertTypeCmd()).toUpper();
    if (type == QStringLiteral("JPEG") || type == QStringLiteral("JPG"))
        return FindProperty(QStringLiteral("JPEG"));
    if (type == QStringLiteral("TIFF") || type == QStringLiteral("TIF"))
        return FindProperty(QStringLiteral("TIFF"));
    if (type == QStringLiteral("PDF"))
        return FindProperty(QStringLiteral("PDF"));
    return FindProperty(QStringLiteral("Image"));
}

bool TCustomProperties::IsCmdKeyVisible(const QString &path)
{
    // Every part but the last is a step to a nested object; the last is the key to ask about. For
    // "PDF.Title" the loop moves from this set to its PDF object, which is then asked about
    // "Title". A step that leads nowhere answers true, so unknown keys stay visible.
    const QStringList parts = path.split(u'.');
    QObject *owner = this;
    for (int i = 0; i + 1 < parts.size(); ++i) {
        const int idx = FindPublished(owner->metaObject(), parts.at(i));
        owner = idx < 0 ? nullptr : ObjectValue(owner, owner->metaObject()->property(idx));
        if (!owner)
            return true;
    }
    if (owner == this)
        return IsOwnCmdKeyVisible(parts.last());
    // The method is found by its exact signature text, so a class takes part only if it declares
    // IsCmdKeyVisible with a QString as invokable. Otherwise the key counts as visible.
    const int m = owner->metaObject()->indexOfMethod("IsCmdKeyVisible(QString)");
    if (m < 0)
        return true;
    bool answer = true;
    owner->metaObject()->method(m).invoke(owner, Qt::DirectConnection, Q_RETURN_ARG(bool, answer),
                                          Q_ARG(QString, parts.last()));
    return answer;
}

bool TCustomProperties::ShowWizardPage(const QString &page)
{
    QString prefix;
    // A page belongs to the object whose name it starts with: "PDFSecurity" yields "PDF", and the
    // object found under that name decides. A page with no match in either list, or without such
    // an object, is shown.
    for (const char *p : {"Paper", "PDF", "TIFF", "JPEG"}) {
        if (page.startsWith(QLatin1String(p), Qt::CaseInsensitive)) {
            prefix = QLatin1String(p);
            break;
        }
    }
    if (prefix.isEmpty()) {
        // Title pages have no option object behind them. They must match by full name and depend
        // on the convert type alone.
        for (const char *p : {"Header", "Footer", "HeaderImage", "FooterImage"}) {
            if (sameText(page, QLatin1String(p)))
                return SupportsPageTitles();
        }
        for (const char *p : {"Access", "SQL", "PCL", "Doc", "Picture"}) {
            if (page.startsWith(QLatin1String(p), Qt::CaseInsensitive)) {
                prefix = QLatin1String(p);
                break;
            }
        }
    }
    if (prefix.isEmpty())
        return true;
    QObject *obj = FindProperty(prefix);
    if (!obj)
        return true;
    // A format option object answers through its own ShowWizardPage.
    const int m = obj->metaObject()->indexOfMethod("ShowWizardPage(QString,QObject*)");
    if (m < 0)
        return true;
    bool answer = true;
    obj->metaObject()->method(m).invoke(obj, Qt::DirectConnection, Q_RETURN_ARG(bool, answer), Q_ARG(QString, page),
                                        Q_ARG(QObject *, this));
    return answer;
}

// --- questions

bool TCustomProperties::CanCombine()
{
    const QString type = QString::fromUtf8(GetConvertTypeCmd());
    return List.Count() >= 2 && (sameText(type, QStringLiteral("PDF")) || sameText(type, QStringLiteral("CSV")));
}

bool TCustomProperties::SupportsPageTitles()
{
    const QString type = QString::fromUtf8(GetConvertTypeCmd()).toLower();
    return type == QStringLiteral("pdf") || type == QStringLiteral("tiff") || type == QStringLiteral("tif")
           || type == QStringLiteral("jpeg") || type == QStringLiteral("jpg");
}

QString TCustomProperties::GetDefaultConvertType()
{
    // The destination's extension comes first and the first listed file's is the substitute:
    // "/out/a.PDF" gives "pdf". The result is empty if neither has one.
    QString ext = extensionOf(FDestination);
    if (ext.isEmpty() && List.Count() > 0)
        ext = extensionOf(List.GetPath(0));
    return ext.mid(1).toLower();
}

bool TCustomProperties::IsConvertTo(const QString &typeName)
{
    return sameText(typeName, QString::fromUtf8(GetConvertTypeCmd()));
}

// --- destination

void TCustomProperties::SetDestination(const QString &value)
{
    FDestination = value;
    // Every change of destination also moves the process-wide last folder, which GetOutputFolder
    // offers to any set later. An existing folder is kept whole; for other paths the part up to
    // the last slash counts, so "/out/a.pdf" gives "/out/". A bare name empties it.
    SetLastDestinationFolder(isFolder(value) ? includeTrailingDelimiter(value) : folderPart(value));
}

void TCustomProperties::SetCombineFiles(bool value)
{
    FCombineFiles = value;
    // Combining makes one file, so the destination has to read as a file name: "/out/all/" becomes
    // "/out/all". The field is set directly, which leaves the last folder alone.
    if (value)
        FDestination = excludeTrailingDelimiter(FDestination); // "/" keeps itself
}

bool TCustomProperties::InitDestination()
{
    const QString folder = GetOutputFolder();
    // One file gets a full file name: "/in/a.doc" with the folder "/out/" and DefaultExt "pdf"
    // gives "/out/a.pdf". With none or several the destination is the folder itself.
    if (List.Count() == 1)
        SetDestination(folder + changeFileExt(namePart(List.GetPath(0)), u'.' + DefaultExt));
    else
        SetDestination(folder);
    return true;
}

QString TCustomProperties::GetDefaultFolder()
{
    const QString def = DefaultOutputFolder();
    if (!def.isEmpty())
        return def;
    QString documents;
    if (GetSpecialFolderPath(CSIDL_PERSONAL, documents) && !documents.isEmpty())
        return documents;
    return QDir::homePath();
}

QString TCustomProperties::GetOutputFolder()
{
    const QString def = DefaultOutputFolder();
    if (!def.isEmpty())
        return def;
    const QString last = LastDestinationFolder();
    if (!last.isEmpty())
        return last;
    const QString base = List.BasePath();
    if (!base.isEmpty()) {
        // The folder of the source files is used only if a file can really be created and written
        // there. The probe deletes itself when it goes out of scope.
        QTemporaryFile probe(includeTrailingDelimiter(base) + QStringLiteral(".probe-XXXXXX"));
        if (probe.open() && probe.write("probe", 5) == 5)
            return base;
    }
    return includeTrailingDelimiter(GetDefaultFolder());
}

void TCustomProperties::CmdSetDestination(const QString &value, QString &cmdConvertType)
{
    QString dest;
    if (value.contains(u'/') || List.Count() == 0) {
        dest = value;
        if (dest.contains(u'*')) {
            dest = folderPart(dest);
            cmdConvertType = extensionOf(value).mid(1);
        }
    } else {
        dest = folderPart(List.GetFile(0)) + value;
    }
    // Tests the value as given, not dest, and replaces what was worked out above. For "/out/" and
    // the single file "sub/a.doc" with DefaultExt "pdf" the result is "/out/sub/a.pdf" when the
    // folder structure is kept, else "/out/a.pdf".
    if (List.Count() == 1 && (value.endsWith(u'/') || isFolder(value))) {
        const QString stored = FKeepFolderStructure ? List.GetFile(0) : namePart(List.GetFile(0));
        dest = includeTrailingDelimiter(value) + changeFileExt(stored, u'.' + DefaultExt);
    }
    // A relative destination is placed under the first of these that exists: the default output
    // folder, the list's base path, the current directory.
    if (!dest.startsWith(u'/')) {
        QString base;
        const QString def = DefaultOutputFolder();
        if (isFolder(def))
            base = def;
        else if (isFolder(List.BasePath()))
            base = List.BasePath();
        else
            base = QDir::currentPath();
        if (dest.isEmpty() && List.Count() == 1)
            dest = changeFileExt(namePart(List.GetFile(0)), u'.' + DefaultExt);
        // cleanPath removes a trailing slash, and with it the sign that a folder is meant. That is
        // noted before and restored after: "../out/" under "/home/u" becomes "/home/out/".
        const bool folderOnly = dest.isEmpty() || dest.endsWith(u'/');
        dest = QDir::cleanPath(includeTrailingDelimiter(base) + dest);
        if (folderOnly)
            dest = includeTrailingDelimiter(dest);
    }
    SetDestination(dest);
}

// --- convert type

QByteArray TCustomProperties::GetConvertTypeCmd() const
{
    const int idx = FindPublished(metaObject(), QStringLiteral("ConvertType"));
    if (idx < 0 || PropertyKind(metaObject()->property(idx)) != TPropKind::Enum)
        return {};
    QString name = ValueToText(this, metaObject()->property(idx));
    // Skips the lower-case prefix of the enum name: "ctPDF" gives "PDF". A name without any
    // upper-case letter or digit in it would come out empty.
    int i = 0;
    while (i < name.size() && name[i].isLower())
        ++i;
    return name.mid(i).toUtf8();
}

void TCustomProperties::SetConvertTypeStr(const QString &value)
{
    if (value.isEmpty())
        return;
    // An interceptor replaces the whole assignment: neither the property nor the destination is
    // touched here afterwards. It is looked up by the value as typed, before underscores are
    // removed.
    auto it = FInterceptors.constFind(value.toLower());
    if (it != FInterceptors.constEnd()) {
        (*it)(value);
        return;
    }
    const QMetaObject *mo = metaObject();
    const int idx = FindPublished(mo, QStringLiteral("ConvertType"));
    if (idx < 0 || PropertyKind(mo->property(idx)) != TPropKind::Enum)
        return;
    const QMetaProperty prop = mo->property(idx);
    QString text = value;
    text.remove(u'_');
    text = text.toLower();
    // The handler may rewrite the text, for example to map an alias, so it is lowered once more to
    // suit the comparison below.
    if (OnGetConvertType) {
        OnGetConvertType(this, text);
        text = text.toLower();
    }
    const QMetaEnum e = prop.enumerator();
    // From the lowest value upward.
    QList<QPair<int, QString>> names;
    for (int i = 0; i < e.keyCount(); ++i)
        names.append({e.value(i), QString::fromLatin1(e.key(i))});
    // If several names fit, the lowest enum value wins, whatever the order of declaration.
    std::stable_sort(names.begin(), names.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QString match;
    for (const auto &[v, name] : names) {
        // The text has to be the whole name behind the lower-case prefix. In "ctPDF", "pdf" is
        // found at 2, ends with the name and follows "t", so it fits; "df" follows the upper-case
        // "P" and does not.
        const qsizetype pos = text.isEmpty() ? -1 : name.toLower().indexOf(text);
        if (pos >= 1 && pos + text.size() == name.size() && name[pos - 1].isLower()) {
            match = name;
            break;
        }
    }
    if (match.isEmpty())
        throw EConvertMethod((QString::fromLatin1(mo->className()).section(u':', -1)
                              + QStringLiteral(" - Invalid convert method: ") + value)
                                 .toStdString());
    TextToValue(this, prop, match);
    // A destination that names a single file follows with its extension: "/out/a.pdf" becomes
    // "/out/a.tiff" if DefaultExt is "tiff". Empty destinations and folders have no extension to
    // change.
    if (List.Count() == 1 && !FDestination.isEmpty() && !FDestination.endsWith(u'/') && !isFolder(FDestination))
        SetDestination(changeFileExt(FDestination, u'.' + DefaultExt));
}

void TCustomProperties::RegisterConvertTypeInterceptor(const QString &convertType,
                                                       std::function<void(const QString &)> proc)
{
    FInterceptors.insert(convertType.toLower(), std::move(proc));
}

// --- logging

QStringList TCustomProperties::Secrets() const
{
    QStringList secrets;
    const QMetaObject *mo = metaObject();
    for (int idx : PublishedProperties(mo)) {
        const QMetaProperty p = mo->property(idx);
        if (HasMarker(mo, kSecretMarker, QString::fromLatin1(p.name()))) {
            const QString secret = ValueToText(this, p);
            if (!secret.isEmpty())
                secrets.append(secret);
        }
    }
    return secrets;
}

void TCustomProperties::EnsureLog()
{
    if (FLog)
        return;
    FLog = new TxLogFile();
    // Marks the log as owned, so that DropLog deletes it.
    FreeLog = true;
    // A log never holds a password of this set.
    for (const QString &secret : Secrets())
        FLog->AddSecret(secret);
}

QString TCustomProperties::XMLLogFileName() const
{
    return FXMLLog ? FXMLLog->FileName() : QString();
}

void TCustomProperties::SetXMLLogFileName(const QString &name)
{
    if (!FXMLLog)
        return;
    FXMLLog->Open(name, lmOverwrite);
    for (const QString &secret : Secrets())
        FXMLLog->AddSecret(secret);
}

void TCustomProperties::SetXMLLog(TXMLLog *log)
{
    // An owned log is deleted, a borrowed one only let go. The new log must not be the owned one
    // already held, since that is gone by the time the pointer is stored.
    if (FXMLLog && FXMLLog->Owner() == this) {
        // Its file is written now (a descendant's values are gone by the
        // time the set itself is destroyed; those came in when it was opened).
        for (const QString &secret : Secrets())
            FXMLLog->AddSecret(secret);
        delete FXMLLog;
    }
    FXMLLog = log;
}

void TCustomProperties::DropLog()
{
    if (FreeLog)
        delete FLog;
    FLog = nullptr;
    FreeLog = true;
}

void TCustomProperties::SetLog(TxLogFile *log)
{
    DropLog();
    FLog = log;
    // Has to follow DropLog, which sets the flag to true. The caller keeps ownership of the log
    // passed in and must keep it alive while it is in use here.
    FreeLog = false;
}

QString TCustomProperties::LogFileName() const
{
    return FLog ? FLog->Filename() : QString();
}

void TCustomProperties::SetLogFileName(const QString &name)
{
    if (name.isEmpty()) {
        DropLog();
        return;
    }
    // The same name again returns early, so the log is not given its file a second time.
    if (name == LogFileName())
        return;
    EnsureLog();
    try {
        FLog->SetFilename(name);
    } catch (const std::exception &e) {
        // A log whose file cannot be set is dropped, which puts the set back to having no log. The
        // error goes on as a runtime_error with the file name appended.
        DropLog();
        throw std::runtime_error(std::string(e.what()) + " " + name.toStdString());
    }
}

int TCustomProperties::LogMode() const
{
    return FLog ? int(FLog->Mode()) : int(lmOverwrite);
}

void TCustomProperties::SetLogMode(int mode)
{
    EnsureLog();
    FLog->SetMode(mode == int(lmAppend) ? lmAppend : lmOverwrite);
}

int TCustomProperties::LogVerbosity() const
{
    return FLog ? int(FLog->Verbosity()) : int(lvError);
}

void TCustomProperties::SetLogVerbosity(int verbosity)
{
    EnsureLog();
    // Values outside the range are clamped to its ends, so the cast yields no level below lvError
    // or above lvDebug.
    FLog->SetVerbosity(TLogVerbosity(qBound(int(lvError), verbosity, int(lvDebug))));
}

void TCustomProperties::AddLog(TLogInfo info, const QString &fileName, const QString &msg)
{
    std::lock_guard lock(FLock);
    // Counted before any of the returns below, so LogCount includes messages that are never
    // written.
    ++LogInfo[size_t(info)];
    const bool haveLog = FLog && !FLog->Filename().isEmpty();
    if (!haveLog) {
        // Without a log file only errors are kept, each ended by a carriage return, for Errors()
        // to hand out.
        if (info == liError)
            FErrors += fileName + QStringLiteral(": ") + msg + u'\r';
        return;
    }
    // With a template set, errors still take the plain form, successes go through the template
    // below, and other kinds are only counted.
    if (FLogTemplate.isEmpty() || info == liError) {
        FLog->Add(info, fileName, msg);
        return;
    }
    if (info != liSuccess)
        return;
    // Successes in a row with the same destination give one line, as when several sources end up
    // in one file. Only the last destination is remembered, so A, B, A gives three lines.
    const QString destination = LogMacro.Get(QStringLiteral("destination")).toString();
    if (destination == FLogLastSuccessFile)
        return;
    FLogLastSuccessFile = destination;
    TTemplate tmpl(FLogTemplate, 0, QStringLiteral("[]:"));
    for (TMacro &m : tmpl) {
        const QVariant v = LogMacro.Get(m.Name);
        // The variant's type picks the matching Get overload, for numbers, dates or text. Any
        // other type, a double for instance, leaves the macro empty.
        switch (v.metaType().id()) {
        case QMetaType::Short:
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UShort:
        case QMetaType::UInt:
            m.Value = m.Get(v.toLongLong());
            break;
        case QMetaType::QDateTime:
            m.Value = m.Get(v.toDateTime());
            break;
        case QMetaType::QString:
            m.Value = m.Get(v.toString());
            break;
        default:
            m.Value.clear();
        }
    }
    FLog->AddRaw(tmpl.Value());
    // The success is added to the summary separately, beside the raw line.
    FLog->IncSummary(liSuccess);
}

QString TCustomProperties::Errors() const
{
    std::lock_guard lock(FLock);
    return FErrors;
}

int TCustomProperties::LogCount(TLogInfo info) const
{
    std::lock_guard lock(FLock);
    return LogInfo[size_t(info)];
}

void TCustomProperties::SetPackFileName(const QString &value)
{
    FPackFileName = value;
    // Naming a pack file turns packing on; clearing the name does not turn it off again.
    if (!value.isEmpty())
        FPackAfterConvert = true;
}

TDestinationAction ResolveExistingDestination(TCustomProperties::TCheckFileMode mode, QString &dest,
                                              bool haveController)
{
    // exists() follows links and is false for one whose target is missing. The second test makes
    // such a link count as an occupied name, so the mode decides about it too.
    if (!QFileInfo::exists(dest) && !QFileInfo(dest).isSymLink())
        return daWrite;
    switch (mode) {
    case TCustomProperties::cfmOverwrite:
        return daReplace;
    case TCustomProperties::cfmRename: {
        // Renaming changes dest in place, so the caller has to write to the name it gets back. If
        // no numbered name is available, the file is skipped and dest stays as it was.
        const QString numbered = MakeNumberedName(dest);
        if (numbered.isEmpty())
            return daSkip;
        dest = numbered;
        return daWrite;
    }
    case TCustomProperties::cfmAsk:
        // The controller's answer is the task's business; without one nobody
        // agreed to lose the file.
        return haveController ? daAsk : daSkip;
    case TCustomProperties::cfmSkip:
        return daSkip;
    case TCustomProperties::cfmCancel:
        return daCancel;
    }
    // Reached only by a value outside the enumeration; skipping leaves the existing file alone.
    return daSkip;
}

// --- debug dump

QString SaveDebugProperties(QObject *obj)
{
    auto *set = qobject_cast<TCustomProperties *>(obj);
    if (!set)
        return {};
    const QString path = foundation::GetTempFolder() + QStringLiteral("Properties.xml");
    auto ini = TXMLIni::Create(path);
    // Read and write for the owning user only, set before the file is flushed.
    ini->SetFileMode(0600);
    ini->OpenKey(QStringLiteral("properties"), true);
    ini->WriteString(QStringLiteral("ConvertType"), QString::fromUtf8(set->GetConvertTypeCmd()));
    // Passwords stay out of the dump. The flag is taken back on both ways out, or later normal
    // saves of this set would lose them as well.
    set->FOmitSecrets = true;
    try {
        set->SaveToIni(*ini);
    } catch (...) {
        set->FOmitSecrets = false;
        throw;
    }
    set->FOmitSecrets = false;
    // Flushed before the path is returned, so that the caller finds the values in the file.
    ini->Flush();
    return path;
}

} // namespace options
