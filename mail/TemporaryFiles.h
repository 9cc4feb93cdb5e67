#pragma once
// A list of file names whose destruction deletes every file named in it:
// what a message attaches only for the time of sending.
//
// A file made by AddLocked is locked (flock) for as long as the list holds
// it, so that RemoveStale, run by a later start, tells a file whose sending
// process died (the kernel drops its lock) from one that a running copy of
// the program is still sending.
//
// Belongs to one thread at a time.
#include <QString>
#include <QStringList>

#include <vector>

namespace mail {

class TTemporaryFiles
{
public:
    TTemporaryFiles() = default;
    ~TTemporaryFiles();
    TTemporaryFiles(const TTemporaryFiles &) = delete;
    TTemporaryFiles &operator=(const TTemporaryFiles &) = delete;

    void Add(const QString &fileName) { FFiles << fileName; }
    // Makes a new empty file (mode 0600) named by Pattern's "?" counter
    // (foundation::ExpandNumberMask), adds it and holds its lock until the
    // list goes. Answers its name; empty when no file could be made.
    QString AddLocked(const QString &Pattern);
    const QStringList &Files() const { return FFiles; }

    // Deletes the files in Folder named by Pattern (the "?" as digits, at
    // least as many) that are regular files of this user and that nobody
    // holds locked: what a process killed while it held them left behind.
    // Links, FIFOs and others' files are left as they are. Answers how many
    // went.
    static int RemoveStale(const QString &Folder, const QString &Pattern);

private:
    QStringList FFiles;
    std::vector<int> FLocks; // open descriptors that hold the locks
};

} // namespace mail
