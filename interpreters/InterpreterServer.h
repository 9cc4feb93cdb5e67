#pragma once
// Resident interpreters: for work of many small jobs (thumbnails), where
// starting an interpreter (its fonts, its resources, its colour set-up)
// costs as much as the job.
//
// A server is an interpreter program started once with "--serve" and the
// options every job shares, in a sandbox of its own (tools/resident): it
// initialises one library instance, then forks a child per job from that
// state, so that no job sees what another did. A job's source goes over as
// an open descriptor, never a path; the child runs in its own folder of the
// scratch folder (the only one it can see or write where the system allows
// namespaces), under the same memory and file-size limits as a single run
// (they are per process), and is stopped at the job's time limit. All it
// started is killed when it ends. The output is moved out and the job's
// folder removed after each job.
//
// A server serves one thread. It is given up (and a fresh one started for
// the next job) after any job that did not end cleanly, that left anything
// in the scratch folder beside its own folder or a process the server
// could not kill, after kJobLimit jobs, when cancelled, and with the set
// that holds it (TResidentSet).
// A job the server could not take (it did not start, it could not make the
// job, the source is not a plain file or is too large to copy) answers
// Retry: the caller runs the file as a single run instead.
#include "interpreters/InterpreterRun.h"
#include "interpreters/InterpreterSandbox.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>

namespace interpreters {

class TInterpreterServer
{
public:
    static constexpr int kJobLimit = 200;

    // Program is started as "Program --serve Options..." in WorkingFolder
    // (empty: the scratch folder), with PCLFONTSOURCE=FontFolder when set.
    // Options name the output relatively (-sOutputFile=out.jpg): it lands
    // in the job's folder.
    TInterpreterServer(const QString &Program, const QStringList &Options, const QString &WorkingFolder,
                       const QString &FontFolder);
    ~TInterpreterServer();
    TInterpreterServer(const TInterpreterServer &) = delete;
    TInterpreterServer &operator=(const TInterpreterServer &) = delete;

    // What tells servers apart: the same key, the same server.
    static QString Key(const QString &Program, const QStringList &Options, const QString &WorkingFolder,
                       const QString &FontFolder);
    QString Key() const { return FKey; }

    // Runs Source as one job within TimeOut ms (<= 0: none) and moves the
    // file Output (the relative name the options give) onto Dest. The
    // result is that of a single run: Output carries the job's messages.
    // Retry is set (and the result is not to be used) when the server could
    // not take the job.
    TInterpreterRunResult Run(const QString &Source, int TimeOut, const QString &Output, const QString &Dest,
                              bool &Retry);
    // The run object of the server while it lives: cancelling it stops the
    // job and the server. Any thread.
    std::shared_ptr<TInterpreterRun> Process() const { return FRun; }
    // Whether another job may go to this server.
    bool Usable() const;
    int Jobs() const { return FJobs; }
    // The server's scratch folder (empty before its first job).
    QString Folder() const;

private:
    bool StartServer();

    QString FProgram;
    QStringList FOptions;
    QString FWorkingFolder;
    QString FFontFolder;
    QString FKey;
    std::shared_ptr<TInterpreterRun> FRun;
    std::unique_ptr<TInterpreterSandbox> FBox;
    bool FStarted = false;
    bool FBroken = false;
    int FJobs = 0;
};

// The servers of one thread, at most one per key; all of them end with it.
class TResidentSet
{
public:
    TResidentSet() = default;
    ~TResidentSet();
    TResidentSet(const TResidentSet &) = delete;
    TResidentSet &operator=(const TResidentSet &) = delete;

    // The usable server for these arguments, started when there is none.
    std::shared_ptr<TInterpreterServer> Take(const QString &Program, const QStringList &Options,
                                             const QString &WorkingFolder, const QString &FontFolder);
    // Keeps Server for the next job when it is still usable, else ends it.
    void Give(std::shared_ptr<TInterpreterServer> Server);
    // Ends every server.
    void Clear();
    int Count() const { return int(FServers.size()); }

private:
    std::map<QString, std::shared_ptr<TInterpreterServer>> FServers;
};

} // namespace interpreters
