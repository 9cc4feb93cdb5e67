#pragma once
// The cell an interpreter runs in. Print files are hostile input, so every
// interpreter child runs inside bubblewrap (bwrap): the system folders and
// the files it needs to read are bound read-only, one scratch folder of its
// own is its only writable place and its TMPDIR, it has no network, a new
// session, dies with its parent, and runs under a memory and a file-size
// limit. What it wrote is checked and moved out by our process; the scratch
// folder goes whatever the outcome.
//
// One object per interpreter run (or per chain of runs that hand files on):
// it owns the scratch folder. TInterpreterRun::SetSandbox runs the child in it.
//
// Without user namespaces bwrap cannot set up a sandbox: runs then fail with
// the reason (Available()). SetEnabled(false) turns the sandbox off for such
// systems; the child then still gets the scratch folder as TMPDIR and the
// limits, and every conversion says in its log that it ran unsandboxed.
//
// Threading: the settings and Available() may be used from any thread; one
// object belongs to one thread.
#include "foundation/ProcessUtils.h"

#include <QString>
#include <QStringList>

namespace interpreters {

class TInterpreterSandbox
{
public:
    // --- settings, process-wide
    static void SetEnabled(bool Enabled);
    static bool Enabled();
    // The address space of an interpreter child (bytes; default 1 GiB).
    static void SetMemoryLimit(qint64 Bytes);
    static qint64 MemoryLimit();
    // The largest file an interpreter may write, and the largest source
    // unpacked for one (bytes; default 512 MiB).
    static void SetFileSizeLimit(qint64 Bytes);
    static qint64 FileSizeLimit();
    // The bwrap program (default: "bwrap" on the PATH).
    static void SetProgram(const QString &Program);
    static QString Program();
    // Whether sandboxed runs can start on this system; Reason tells why not.
    // Tried once per process (and again after a setting changed).
    static bool Available(QString *Reason = nullptr);
    // What is known of that without trying: false when a try failed (with
    // Reason), true otherwise. Runs start without the try; only one whose
    // sandbox could not be set up makes it (Available), for the reason.
    static bool NotKnownToFail(QString *Reason = nullptr);
    // A sandbox was set up: no try is needed any more.
    static void SetUpOnce();
    // Where the README explains how to allow the sandbox.
    static QString Advice();

    // Makes the scratch folder (mode 0700) in the private temporary folder;
    // throws std::runtime_error when it cannot.
    TInterpreterSandbox();
    // Removes the scratch folder and everything in it.
    ~TInterpreterSandbox();
    TInterpreterSandbox(const TInterpreterSandbox &) = delete;
    TInterpreterSandbox &operator=(const TInterpreterSandbox &) = delete;

    QString Folder() const { return FFolder; }
    // A path in the scratch folder.
    QString File(const QString &Name) const { return FFolder + QLatin1Char('/') + Name; }
    // Removes Name (one name in the scratch folder) and everything below
    // it, without following links.
    void Remove(const QString &Name) const;
    // A file or folder the child may read, seen under its absolute path
    // (symbolic links resolved on our side). Nothing under /usr needs it.
    void AddReadOnly(const QString &Path);

    // The bwrap arguments that run Program with Args in the sandbox, in
    // WorkingFolder (empty: the scratch folder), with Environment over a
    // clean one; bwrap keeps descriptor SyncFd open while the sandbox lives,
    // writes what it knows of it (its first process) to InfoFd, and holds
    // the program back until BlockFd can be read (-1: none of these).
    QStringList Arguments(const QString &Program, const QStringList &Args,
                          const foundation::TChildEnvironment &Environment, const QString &WorkingFolder,
                          int SyncFd, int InfoFd = -1, int BlockFd = -1) const;
    // Puts the memory and file-size limits, and no core file, on process
    // Pid (the sandbox's first process while it holds the program back:
    // the program inherits them). False when it cannot.
    static bool Limit(pid_t Pid);
    // The command line that runs Program with Args under those limits
    // (prlimit, util-linux), for runs without the sandbox; empty when
    // prlimit is missing.
    static QStringList Limited(const QString &Program, const QStringList &Args);

    // The path of Name when the child left a plain file there (not a link,
    // not a folder, within the file-size limit): one name, or one name in a
    // plain folder of the scratch folder ("job/out.pdf"); else empty.
    QString Written(const QString &Name) const;
    // Moves Written(Name) onto Dest (replacing it, in one step where the
    // file system allows). False, with Error, when there is no such file or
    // it cannot be moved; Dest then stays as it was.
    bool MoveOut(const QString &Name, const QString &Dest, QString *Error = nullptr) const;

private:
    QString FFolder;
    QStringList FReadOnly; // pairs: source on our side, path in the sandbox
};

} // namespace interpreters
