#pragma once
// Mounts that hang and folders that cannot be read, through the folder
// reader's access hook: a worker touching a blocked path waits until
// Release; a denied path fails with EACCES (the tests may run as root,
// whom permissions do not stop). The hook owns its state, so a worker still
// inside it after the test has ended touches nothing that is gone.
#include "files/FolderReader.h"

#include <QString>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace testsupport {

class TFolderGate {
public:
    TFolderGate() : d(std::make_shared<TState>())
    {
        files::TFolderReader::SetAccessHook([d = d](const QString &path) { return d->Touch(path); });
    }
    ~TFolderGate()
    {
        Release();
        files::TFolderReader::SetAccessHook({});
    }
    TFolderGate(const TFolderGate &) = delete;
    TFolderGate &operator=(const TFolderGate &) = delete;

    // Every path inside Folder (itself included) waits; with Exactly, only
    // Folder itself.
    void Block(const QString &Folder, bool Exactly = false)
    {
        std::lock_guard g(d->Lock);
        d->Blocked = Folder;
        d->Exactly = Exactly;
        d->Released = false;
    }
    void Deny(const QString &Folder)
    {
        std::lock_guard g(d->Lock);
        d->Denied = Folder;
    }
    void Release()
    {
        {
            std::lock_guard g(d->Lock);
            d->Released = true;
        }
        d->Changed.notify_all();
    }
    // Workers waiting at a blocked path.
    int Waiting() const
    {
        std::lock_guard g(d->Lock);
        return d->Waiting;
    }

private:
    struct TState {
        std::mutex Lock;
        std::condition_variable Changed;
        QString Blocked;
        QString Denied;
        bool Exactly = false;
        bool Released = false;
        int Waiting = 0;

        int Touch(const QString &path)
        {
            std::unique_lock g(Lock);
            if (!Denied.isEmpty() && files::TFolderReader::IsInside(path, Denied))
                return EACCES;
            const bool blocked = !Blocked.isEmpty() && (Exactly ? path == Blocked
                                                                : files::TFolderReader::IsInside(path, Blocked));
            if (blocked && !Released) {
                ++Waiting;
                Changed.notify_all();
                Changed.wait(g, [this] { return Released; });
                --Waiting;
            }
            return 0;
        }
    };
    std::shared_ptr<TState> d;
};

} // namespace testsupport
