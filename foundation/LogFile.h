#pragma once
// The plain-text log of a conversion run: one tab-separated line per event,
// filtered by a verbosity, with a counter per kind. Any thread may log.
#include <QString>
#include <QStringList>
#include <array>
#include <cstdio>
#include <functional>
#include <mutex>
#include <stdexcept>

namespace foundation {

enum TLogInfo { liError, liMessage, liSuccess, liWarning, liWebWarning, liDebug };
enum TLogVerbosity { lvError, lvDetail, lvDebug };
enum TLogMode { lmOverwrite, lmAppend };

// A line could not be written to the log's file.
class ELogWriteError : public std::runtime_error
{
public:
    explicit ELogWriteError(const QString &message);
};

class TxLogFile
{
public:
    TxLogFile();
    explicit TxLogFile(const QString &fileName);
    TxLogFile(const TxLogFile &) = delete;
    TxLogFile &operator=(const TxLogFile &) = delete;

    // The name written into the log for each kind: "error", "message", ...
    static QString KindName(TLogInfo info);

    QString Filename() const;
    // A name without a folder changes nothing (unless Wine). Otherwise the
    // folder is made, the counters are reset, and in lmOverwrite mode the
    // file is tested by making it afresh; a failed test is reported to the
    // user and the name stays set.
    void SetFilename(const QString &name);

    TLogVerbosity Verbosity() const;
    void SetVerbosity(TLogVerbosity v);
    TLogMode Mode() const;
    void SetMode(TLogMode m);

    int Errors() const { return Summary(liError); }
    int Successes() const { return Summary(liSuccess); }
    int Warnings() const { return Summary(liWarning); }
    int Summary(TLogInfo info) const;

    // One entry: kind, date and time, "file", "message". A success for the
    // same file as the previous success is dropped. Throws ELogWriteError
    // when the file cannot be written.
    void Add(TLogInfo info, const QString &fileName, const QString &msg);
    // Str as one line (CR LF). Throws ELogWriteError.
    void AddRaw(const QString &str);
    void IncSummary(TLogInfo info);

    // A secret (a password) this log must never hold: wherever it appears in
    // a line, it is written as "********".
    void AddSecret(const QString &secret);

    // How a failed file test is shown; by default a message box on the GUI
    // thread (queued there from a worker), or a warning without a GUI.
    static void SetErrorReporter(std::function<void(const QString &)> reporter);

    // When set: a name without a folder is accepted, "stderr" and "stdout"
    // select the standard streams, and debug entries are always written.
    bool Wine = false;

private:
    void reportError(const QString &message) const;

    QString FLastSuccessFile;
    std::FILE *FStdErr = nullptr; // a standard stream, not owned by us
    mutable std::recursive_mutex FLock;
    QString FFileName;
    TLogVerbosity FVerbosity = lvError;
    std::array<int, 6> FSummary{};
    TLogMode FMode = lmOverwrite;
    QStringList FSecrets;
};

} // namespace foundation
