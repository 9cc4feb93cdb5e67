#pragma once
// Run-time binding of the Ghostscript interpreter library (libgs.so.10).
//
// The handle, the entry points, the load status and the captured output are
// process-wide. The file view (main thread) and up to two thumbnail workers
// convert at the same time, so every library conversion holds GsLock() from
// loading the library to unloading it, and touches this state only then.
#include <QString>
#include <mutex>

namespace interpreters {

// The few declarations of the library's C interface that the binding uses.
struct GsRevision {
    const char *product;
    const char *copyright;
    long revision;
    long revisiondate;
};
using GsStdioFn = int (*)(void *callerHandle, const char *buffer, int length);
using GsStdinFn = int (*)(void *callerHandle, char *buffer, int length);
using GsRevisionFn = int (*)(GsRevision *revision, int length);
using GsNewInstanceFn = int (*)(void **instance, void *callerHandle);
using GsInitWithArgsFn = int (*)(void *instance, int argc, char **argv);
using GsDeleteInstanceFn = void (*)(void *instance);
using GsExitFn = int (*)(void *instance);
using GsSetStdioFn = int (*)(void *instance, GsStdinFn in, GsStdioFn out, GsStdioFn err);

// The library's code for a normal end of the interpreter ("quit"); it is a success.
inline constexpr int gsErrorQuit = -101;
// True for the codes that mean the call did its work: 0 and a normal quit.
inline bool GsSucceeded(int code) { return code == 0 || code == gsErrorQuit; }

// Load status: how far loading got.
enum GsLoadStatus : unsigned char {
    gsNotLoaded = 0,
    gsLibraryMissing = 1,  // the library could not be loaded
    gsEntryMissing = 2,    // at least one entry point is missing
    gsReady = 3,           // all six entry points are bound
};

// The six entry points, bound in this order; each is null until bound.
struct GsEntries {
    GsRevisionFn gsapi_revision = nullptr;
    GsNewInstanceFn gsapi_new_instance = nullptr;
    GsInitWithArgsFn gsapi_init_with_args = nullptr;
    GsDeleteInstanceFn gsapi_delete_instance = nullptr;
    GsExitFn gsapi_exit = nullptr;
    GsSetStdioFn gsapi_set_stdio = nullptr;
};

// The process-wide Ghostscript lock. Take it before GsLoadLibrary and release
// it after GsUnloadLibrary; every function below expects it held.
std::mutex &GsLock();

// The library file name on this platform.
inline constexpr const char *gsDefaultLibraryName = "libgs.so.10";
// Where the library is looked for: bin/ beside the program, beside the
// program, else the bare name for the system's library folders.
QString GsDefaultLibraryPath(const QString &programFolder);

// Unloads first, then loads Path (empty: GsDefaultLibraryPath of the
// program's folder) and binds the entries. Answers the status.
GsLoadStatus GsLoadLibrary(const QString &path = QString());
// The library file the last load opened (links followed, a bare name
// resolved to where the system found it), or the path it tried when the
// load failed; empty before any load.
QString GsLibraryFile();
// Takes over a handle obtained elsewhere (a stored package) and binds the
// entries; a null handle leaves every entry missing (status 2).
GsLoadStatus GsAttachLibrary(void *handle);
// Binds the six entries from the loaded library; status 3 or 2.
GsLoadStatus GsBindApi();
// Looks Name up in the loaded library; answers the address, or null and sets
// status 2 when the name is missing.
void *GsLookupProc(const char *name);
template <class Fn>
void GsGetProc(Fn &entry, const char *name)
{
    entry = reinterpret_cast<Fn>(GsLookupProc(name));
}
// Releases the library, forgets the handle and the entries; status 0.
void GsUnloadLibrary();

GsLoadStatus GsStatus();
const GsEntries &GsApi();

// The stdio callbacks given to gsapi_set_stdio: each appends Length bytes of
// Buffer to its captured text and answers Length. The captured texts are
// capped (gsCaptureLimit bytes each) so a chatty job cannot exhaust memory.
inline constexpr int gsCaptureLimit = 256 * 1024;
int GsStdOutCallback(void *callerHandle, const char *buffer, int length);
int GsStdErrCallback(void *callerHandle, const char *buffer, int length);
QString GsStdOutText();
QString GsStdErrText();
// Empties both captured texts; done at the start of every library conversion.
void GsClearCapturedText();

// Running page total of combined image conversions, kept beside the binding.
int &GsCombinedPageTotal();

} // namespace interpreters
