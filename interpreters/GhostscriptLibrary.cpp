/*
 * Binds the Ghostscript interpreter library at run time through dlopen and dlsym, and collects the
 * text it prints. All data sits in one static GsState reached through state(), and nothing here
 * takes the mutex that GsLock() hands out; the caller does. Loading by path and attaching a handle
 * both unload first, then store handle and file, then run GsBindApi, whose lookups lower the
 * status when a name is missing. Unloading resets the handle, entries and status, while the file
 * name, captured text and page total stay.
 */
#include "interpreters/GhostscriptLibrary.h"

#include "foundation/FileUtils.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <dlfcn.h>
#include <link.h>

namespace interpreters {
namespace {

struct GsState {
    void *handle = nullptr;
    GsEntries entries;
    GsLoadStatus status = gsNotLoaded;
    QString file; // what the last load opened, or tried to
    QByteArray stdOut;
    QByteArray stdErr;
    int combinedPageTotal = 0;
};

GsState &state()
{
    static GsState s;
    return s;
}

void append(QByteArray &text, const char *buffer, int length)
{
    // Room left under the cap: with 262144 bytes allowed and 262100 stored, a chunk of 100 adds 44
    // and the rest is dropped. The callbacks still answer the full length, so the library does not
    // see a short write.
    const int room = gsCaptureLimit - int(text.size());
    if (room > 0)
        text.append(buffer, std::min(room, length));
}

// The file the loader took for Handle (a bare name is searched for, a link
// followed), else Fallback.
QString LoadedFile(void *handle, const QString &fallback)
{
    link_map *map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !*map->l_name)
        return fallback;
    const QString name = QFile::decodeName(map->l_name);
    // Empty when the name does not lead to an existing file; the loader's own name is then kept.
    const QString real = QFileInfo(name).canonicalFilePath();
    return real.isEmpty() ? name : real;
}

} // namespace

std::mutex &GsLock()
{
    static std::mutex lock;
    return lock;
}

QString GsDefaultLibraryPath(const QString &programFolder)
{
    const QString name = QLatin1String(gsDefaultLibraryName);
    for (const QString &candidate : {programFolder + QStringLiteral("/bin/") + name,
                                     programFolder + QLatin1Char('/') + name}) {
        if (!programFolder.isEmpty() && QFileInfo(candidate).isFile())
            return candidate;
    }
    return name;  // dlopen searches the system library folders for a bare name
}

GsLoadStatus GsLoadLibrary(const QString &path)
{
    GsUnloadLibrary();
    QString file = path;
    if (file.isEmpty()) {
        file = GsDefaultLibraryPath(foundation::ExcludeTrailingSlash(foundation::GetAppPath()));
    }
    // RTLD_NODELETE: the library and its dependencies stay mapped after
    // dlclose. Tearing down libgs (fontconfig, lcms2, ...) on every conversion
    // is a known source of crashes; the status still follows load and unload.
    void *handle = dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        // The unload above has already cleared handle and entries, so only the path tried and the
        // status are left to set.
        state().file = file;
        state().status = gsLibraryMissing;
        return state().status;
    }
    state().handle = handle;
    state().file = LoadedFile(handle, file);
    return GsBindApi();
}

GsLoadStatus GsAttachLibrary(void *handle)
{
    GsUnloadLibrary();
    state().handle = handle;
    state().file = handle ? LoadedFile(handle, QString()) : QString();
    return GsBindApi();
}

QString GsLibraryFile()
{
    return state().file;
}

void *GsLookupProc(const char *name)
{
    // Without a library dlsym is not called, since glibc reads a null handle as RTLD_DEFAULT and
    // would search the whole process.
    void *address = state().handle ? dlsym(state().handle, name) : nullptr;
    if (!address)
        state().status = gsEntryMissing;
    return address;
}

GsLoadStatus GsBindApi()
{
    GsState &s = state();
    s.entries = GsEntries();
    // Has to come before the lookups: they can only lower the status, so setting it afterwards
    // would hide a missing entry.
    s.status = gsReady;  // lowered to 2 by the first missing entry
    GsGetProc(s.entries.gsapi_revision, "gsapi_revision");
    GsGetProc(s.entries.gsapi_new_instance, "gsapi_new_instance");
    GsGetProc(s.entries.gsapi_init_with_args, "gsapi_init_with_args");
    GsGetProc(s.entries.gsapi_delete_instance, "gsapi_delete_instance");
    GsGetProc(s.entries.gsapi_exit, "gsapi_exit");
    GsGetProc(s.entries.gsapi_set_stdio, "gsapi_set_stdio");
    return s.status;
}

void GsUnloadLibrary()
{
    GsState &s = state();
    if (s.handle)
        dlclose(s.handle);
    s.handle = nullptr;
    s.entries = GsEntries();
    s.status = gsNotLoaded;
}

GsLoadStatus GsStatus()
{
    return state().status;
}

const GsEntries &GsApi()
{
    return state().entries;
}

int GsStdOutCallback(void *, const char *buffer, int length)
{
    if (length <= 0 || !buffer)
        return 0;
    append(state().stdOut, buffer, length);
    return length;
}

int GsStdErrCallback(void *, const char *buffer, int length)
{
    if (length <= 0 || !buffer)
        return 0;
    append(state().stdErr, buffer, length);
    return length;
}

QString GsStdOutText()
{
    return QString::fromUtf8(state().stdOut);
}

QString GsStdErrText()
{
    return QString::fromUtf8(state().stdErr);
}

void GsClearCapturedText()
{
    state().stdOut.clear();
    state().stdErr.clear();
}

int &GsCombinedPageTotal()
{
    // Handed out by reference, so callers count in place; neither loading, unloading nor
    // GsClearCapturedText resets it.
    return state().combinedPageTotal;
}

} // namespace interpreters
