/*
 * Formats log entries as tab-separated text, counts them by kind and appends them to a file or a
 * standard stream. Add drops a repeated success, bumps the counter, applies the verbosity and
 * hands the finished line to AddRaw, which masks the secrets and writes. SetFilename picks the
 * target and, in overwrite mode, clears it, so the mode and Wine count there only if set
 * beforehand. Each log's mutex is recursive because Add calls AddRaw while holding it; the error
 * reporter is shared by all logs under a lock of its own.
 */
#include "foundation/LogFile.h"

#include "foundation/SystemUtils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

namespace foundation {

namespace {

std::mutex g_reporterLock;
std::function<void(const QString &)> g_reporter;

// The locale's short date and long time; Qt's long time carries a time zone,
// the log's does not.
QString nowText()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale loc;
    QString timeFormat = loc.timeFormat(QLocale::LongFormat);
    // Removes a standalone run of t together with the blanks before it, so "HH:mm:ss t" becomes
    // "HH:mm:ss".
    timeFormat.remove(QRegularExpression(QStringLiteral("\\s*\\bt+\\b")));
    return loc.toString(now.date(), QLocale::ShortFormat) + u' ' + loc.toString(now.time(), timeFormat.trimmed());
}

// An entry stays one line whatever a file name holds.
QString oneLine(QString s)
{
    s.replace(u'\r', u' ');
    s.replace(u'\n', u' ');
    return s;
}

} // namespace

ELogWriteError::ELogWriteError(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

TxLogFile::TxLogFile() = default;

TxLogFile::TxLogFile(const QString &fileName)
{
    SetFilename(fileName);
}

QString TxLogFile::KindName(TLogInfo info)
{
    // Indexed by the enum value, so the order must follow TLogInfo: liWebWarning is 4 and gives
    // "webwarning".
    static const char *const names[] = {"error", "message", "success", "warning", "webwarning", "debug"};
    return QString::fromLatin1(names[int(info)]);
}

QString TxLogFile::Filename() const
{
    std::lock_guard lock(FLock);
    return FFileName;
}

void TxLogFile::SetErrorReporter(std::function<void(const QString &)> reporter)
{
    std::lock_guard lock(g_reporterLock);
    g_reporter = std::move(reporter);
}

void TxLogFile::reportError(const QString &message) const
{
    std::function<void(const QString &)> reporter;
    {
        // The lock covers only the copy; the reporter runs after its release and may itself call
        // SetErrorReporter without a deadlock.
        std::lock_guard lock(g_reporterLock);
        reporter = g_reporter;
    }
    if (reporter)
        reporter(message);
    else
        ShowErrorLater(message);
}

void TxLogFile::SetFilename(const QString &name)
{
    std::unique_lock lock(FLock);
    const qsizetype slash = name.lastIndexOf(u'/');
    if (slash < 0 && !Wine)
        return;
    FFileName = name;
    // For a name such as "/run.log" the slash is at 0 and the folder is the root, so there is
    // nothing to make.
    if (slash > 0)
        QDir().mkpath(name.left(slash));
    FSummary.fill(0);

    if (name.compare(QStringLiteral("stderr"), Qt::CaseInsensitive) == 0) {
        FStdErr = stderr;
        return;
    }
    if (name.compare(QStringLiteral("stdout"), Qt::CaseInsensitive) == 0) {
        FStdErr = stdout;
        return;
    }
    FStdErr = nullptr;
    if (FMode != lmOverwrite)
        return;
    // The test removes an old file, creates an empty one and removes that too. Success therefore
    // leaves no file behind until AddRaw writes the first line.
    QFile file(name);
    QString error;
    if (file.exists() && !file.remove())
        error = file.errorString();
    else if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        error = file.errorString();
    else {
        file.close();
        if (!file.remove())
            error = file.errorString();
    }
    if (!error.isEmpty()) {
        // Unlocked before reporting, so a reporter that takes its time does not hold up other
        // threads using this log.
        lock.unlock();
        reportError(name + QStringLiteral(": ") + error);
    }
}

TLogVerbosity TxLogFile::Verbosity() const
{
    std::lock_guard lock(FLock);
    return FVerbosity;
}

void TxLogFile::SetVerbosity(TLogVerbosity v)
{
    std::lock_guard lock(FLock);
    FVerbosity = v;
}

TLogMode TxLogFile::Mode() const
{
    std::lock_guard lock(FLock);
    return FMode;
}

void TxLogFile::SetMode(TLogMode m)
{
    std::lock_guard lock(FLock);
    FMode = m;
}

int TxLogFile::Summary(TLogInfo info) const
{
    std::lock_guard lock(FLock);
    return FSummary[size_t(info)];
}

void TxLogFile::IncSummary(TLogInfo info)
{
    std::lock_guard lock(FLock);
    ++FSummary[size_t(info)];
}

void TxLogFile::AddSecret(const QString &secret)
{
    std::lock_guard lock(FLock);
    // An empty secret would match between all characters and fill each line with asterisks.
    if (!secret.isEmpty() && !FSecrets.contains(secret))
        FSecrets.append(secret);
}

void TxLogFile::AddRaw(const QString &str)
{
    std::lock_guard lock(FLock);
    QString line = str;
    for (const QString &secret : FSecrets)
        line.replace(secret, QStringLiteral("********"));
    const QByteArray bytes = line.toUtf8() + "\r\n";
    if (FStdErr) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), FStdErr);
        std::fflush(FStdErr);
        return;
    }
    // Opened and closed for every line, so the file can be read during a run.
    QFile file(FFileName);
    // Append mode creates a missing file, which is the normal case after SetFilename has cleared
    // it.
    if (FFileName.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Append))
        throw ELogWriteError(FFileName + QStringLiteral(": ") + file.errorString());
    if (file.write(bytes) != bytes.size())
        throw ELogWriteError(FFileName + QStringLiteral(": ") + file.errorString());
}

void TxLogFile::Add(TLogInfo info, const QString &fileName, const QString &msg)
{
    std::lock_guard lock(FLock);
    // Only the directly preceding success counts as a repeat, and it is not counted either:
    // successes for a, a, b, a raise the counter by 3.
    if (info == liSuccess) {
        if (fileName == FLastSuccessFile)
            return;
        FLastSuccessFile = fileName;
    }
    // Counted before the verbosity filter and the write, so the summary includes entries that are
    // filtered out or whose write throws.
    ++FSummary[size_t(info)];

    // At lvError only errors and warnings pass; a web warning is counted but not written. Debug
    // entries are decided separately below, so lvDetail alone does not let them through.
    bool write = FVerbosity != lvError || info == liError || info == liWarning;
    if (info == liDebug)
        write = FVerbosity == lvDebug || Wine;
    if (!write)
        return;
    AddRaw(KindName(info) + u'\t' + nowText() + QStringLiteral("\t\"") + oneLine(fileName) + QStringLiteral("\"\t\"")
           + oneLine(msg) + u'"');
}

} // namespace foundation
