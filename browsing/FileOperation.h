#pragma once
// Copies or moves files into a folder in a worker thread, the way the
// desktop's file manager does: a name already taken in the target folder
// asks what to do (replace, skip or cancel, optionally for every later
// conflict); a file copied into its own folder gets a free "name - Copy"
// name; a move across file systems copies and then removes the source.
//
// No file is ever lost: a copy is written under a hidden temporary name in
// the target folder and renamed into place only once it is complete (and,
// for a move, on disk), an existing file is replaced only by that rename,
// and a moved source is removed only after its copy is in place. A failure
// or a cancel leaves the file being copied where it was.
//
// Threads: create, start, answer and cancel in the main thread; progress,
// questions and the end arrive there as signals. Destroying the operation
// cancels it and waits for its worker.
#include <QObject>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class QWidget;

namespace browsing {

enum class TFileOperationKind { Copy, Move };
enum class TConflictAnswer { Replace, Skip, Cancel };

class TFileOperation : public QObject {
    Q_OBJECT
public:
    TFileOperation(TFileOperationKind Kind, const QStringList &Sources, const QString &TargetFolder,
                   QObject *parent = nullptr);
    ~TFileOperation() override;

    TFileOperationKind Kind() const { return FKind; }
    const QString &TargetFolder() const { return FTarget; }

    void Start();
    // Stops after the current step; the file being copied stays where it was.
    void Cancel();
    // Answers the question of the last Conflict signal; ForAll gives the
    // same answer to every later conflict.
    void Answer(TConflictAnswer Answer, bool ForAll = false);

    // Valid once Ended was sent.
    bool IsFinished() const { return FFinished; }
    bool IsCanceled() const { return FCanceledResult; }
    QStringList Written() const { return FWritten; } // the files now in the target
    QStringList Errors() const { return FErrors; }   // one text per file that failed

    // The dialogs of the desktop around an operation: a progress window for
    // a long one (with Cancel), a question per conflict and the errors at
    // the end. The operation frees itself when it ends. Main thread.
    static TFileOperation *Run(TFileOperationKind Kind, const QStringList &Sources, const QString &TargetFolder,
                               QWidget *Parent);

    // "a - Copy.pdf", "a - Copy (2).pdf", ...: the first such name of
    // FileName not taken in Folder.
    static QString FreeCopyName(const QString &Folder, const QString &FileName);

signals:
    void Progress(qint64 bytesDone, qint64 bytesTotal, const QString &current);
    // Target exists: call Answer (the worker waits for it).
    void Conflict(const QString &source, const QString &target);
    void Ended();

private:
    struct TShared;
    void work();
    TConflictAnswer ask(const QString &source, const QString &target);
    bool copyFile(const QString &source, const QString &target, bool replace, bool durable, qint64 &done,
                  qint64 total, QString &error);
    bool placeFile(const QString &temp, const QString &target, bool replace, QString &error);

    TFileOperationKind FKind;
    QStringList FSources;
    QString FTarget;
    std::shared_ptr<TShared> d;
    std::thread FThread;
    // Main thread, filled at the end.
    bool FFinished = false;
    bool FCanceledResult = false;
    QStringList FWritten;
    QStringList FErrors;
};

} // namespace browsing
