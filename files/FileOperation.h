#pragma once
// Copies or moves files and folders (with everything below them) into a
// folder in a worker thread, the way the desktop's file manager does: a file
// name already taken in the target folder asks what to do (replace, skip or
// cancel, optionally for every later conflict); a folder of a taken name is
// merged into, its files asking the same way; an item copied into its own
// folder gets a free "name - Copy" name, and one whose name this operation
// has itself written already gets a free "name (2).ext" name, so that it
// never replaces what it just put there; when another copy takes such a
// free name first, the next free one is taken. A folder is never copied or
// moved into itself, whatever name (a link, a bind mount) the target reaches
// it by. A move across file systems copies, checks and then removes the
// source; a folder is removed only once all of it has arrived, and a
// failure or cancel on the way takes the incomplete copy back. A source file
// that another program saved after it was copied is not removed: it stays
// (with its folders) and is named among the errors.
//
// No file is ever lost: a copy is written under a hidden temporary name in
// the target folder and renamed into place only once it is complete (and,
// for a move, on disk), an existing file is replaced only by that rename,
// and a moved source is removed only after its copy is in place. A failure
// or a cancel leaves the item being copied where it was. Only regular files
// are copied: a source that is something else (a FIFO, a device), also one
// put in place of a file while the operation runs, is refused at once.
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
#include <vector>

class QWidget;

namespace files {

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
    // a long one (with Cancel), a question per conflict (shown by the
    // progress window, which stays behind it) and the errors at the end.
    // The operation frees itself when it ends. Main thread.
    static TFileOperation *Run(TFileOperationKind Kind, const QStringList &Sources, const QString &TargetFolder,
                               QWidget *Parent);

    // "a - Copy.pdf", "a - Copy (2).pdf", ...: the first such name of
    // FileName not taken in Folder (a folder's name keeps its dots).
    static QString FreeCopyName(const QString &Folder, const QString &FileName, bool IsFolder = false);
    // "a (2).pdf", "a (3).pdf", ...: the same for a name already taken.
    static QString FreeNumberedName(const QString &Folder, const QString &FileName, bool IsFolder = false);

signals:
    void Progress(qint64 bytesDone, qint64 bytesTotal, const QString &current);
    // Target exists: call Answer (the worker waits for it).
    void Conflict(const QString &source, const QString &target);
    void Ended();

private:
    struct TShared;
    struct TRun;
    struct TCopied;
    struct TFileCopy;
    enum class TStep { Done, Skipped, Failed, Canceled };
    // What a target's name may become when it is taken meanwhile.
    enum class TNaming { Exact, FreeCopy, FreeNumbered };
    static QString nextName(TNaming Naming, const QString &Folder, const QString &FileName, bool IsFolder);
    void work();
    bool canceled() const;
    TConflictAnswer ask(const QString &source, const QString &target);
    TStep transfer(TRun &Run, const QString &Source, const QString &Folder);
    TStep merge(TRun &Run, const QString &Source, const QString &Target);
    TStep copyTree(TRun &Run, const QString &Source, QString &Target, bool ForMove, std::vector<TCopied> *Created,
                   TNaming Naming = TNaming::Exact);
    bool copyLink(TRun &Run, const QString &Source, const QString &Target);
    bool copyFile(TRun &Run, TFileCopy &Copy, QString &error);
    bool placeFile(const QString &temp, TFileCopy &Copy, QString &error);
    void letGo(TRun &Run, const QString &Source, const QString &Target, const std::vector<TCopied> &Copied);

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

} // namespace files
