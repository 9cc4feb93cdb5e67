/*
 * Keeps chains of named data pointers and runs a registered procedure when an entry's data is
 * dropped. TInfoHash turns names into numbers, so chain nodes store and compare ids, and
 * RegisterDispose ties a procedure to such an id. The two shared tables have a lock each, and the
 * code never holds both at once; the chains themselves take none.
 */
#include "foundation/CustomInfo.h"

#include <QHash>
#include <QStringList>
#include <mutex>

namespace foundation {

namespace {

struct NameTable {
    std::mutex lock;
    QHash<QString, int> ids; // key: case-folded name
    // The empty name occupies slot 0, so real ids start at 1 and equal the position in this list.
    QStringList names{QString()};
};

NameTable &nameTable()
{
    static NameTable t;
    return t;
}

struct DisposeRegistry {
    std::mutex lock;
    QHash<int, TDisposeInfoRef> procs;
};

DisposeRegistry &disposeRegistry()
{
    static DisposeRegistry r;
    return r;
}

} // namespace

// Names differing only in case share an id, and the first spelling is kept: in a new table Font
// and then FONT both give 1. Entries are not removed, so an id stays valid.
int TInfoHash::GetID(const QString &name)
{
    if (name.isEmpty())
        return 0;
    NameTable &t = nameTable();
    const QString key = name.toCaseFolded();
    std::lock_guard g(t.lock);
    auto it = t.ids.constFind(key);
    if (it != t.ids.constEnd())
        return it.value();
    const int id = int(t.names.size());
    t.names.append(name);
    t.ids.insert(key, id);
    return id;
}

// Adds nothing to the table: the empty name gives 0 and an unknown one -1.
int TInfoHash::FindID(const QString &name)
{
    if (name.isEmpty())
        return 0;
    NameTable &t = nameTable();
    const QString key = name.toCaseFolded();
    std::lock_guard g(t.lock);
    return t.ids.value(key, -1);
}

QString TInfoHash::GetName(int id)
{
    NameTable &t = nameTable();
    std::lock_guard g(t.lock);
    return id >= 0 && id < t.names.size() ? t.names.at(id) : QString();
}

// Data whose id has no procedure is left untouched, not freed.
void TCustomInfoDispose::DisposeInfo(int id, void *data)
{
    if (!data)
        return;
    TDisposeInfoRef proc;
    {
        DisposeRegistry &r = disposeRegistry();
        std::lock_guard g(r.lock);
        proc = r.procs.value(id);
    }
    // Called outside the lock: a procedure may itself look names up.
    if (proc)
        proc(TInfoHash::GetName(id), data);
}

bool TCustomInfoDispose::HasDispose(int id)
{
    DisposeRegistry &r = disposeRegistry();
    std::lock_guard g(r.lock);
    return bool(r.procs.value(id));
}

void TCustomInfo::RegisterDispose(const QString &name, TDisposeInfoRef proc)
{
    const int id = TInfoHash::GetID(name);
    DisposeRegistry &r = disposeRegistry();
    std::lock_guard g(r.lock);
    r.procs.insert(id, std::move(proc));
}

PCustomInfo TCustomInfo::Create(const QString &name, void *data)
{
    auto *n = new TCustomInfo;
    n->FName = TInfoHash::GetID(name);
    n->FData = data;
    return n;
}

PCustomInfo TCustomInfo::Add(PCustomInfo head, const QString &name, void *data)
{
    if (!head)
        return nullptr;
    const int id = TInfoHash::GetID(name);
    // An unnamed head takes the new id and so becomes the first entry itself.
    if (head->FName == 0)
        head->FName = id;
    PCustomInfo node = head;
    for (;;) {
        if (node->FName == id) {
            // Storing the same pointer again must not dispose of it, since the node goes on
            // holding it.
            if (node->FData != data)
                TCustomInfoDispose::DisposeInfo(id, node->FData);
            node->FData = data;
            return node;
        }
        if (!node->FNext)
            break;
        node = node->FNext;
    }
    node->FNext = new TCustomInfo{id, data, nullptr};
    return node->FNext;
}

void *TCustomInfo::Get(const TCustomInfo *head, const QString &name)
{
    if (!head || name.isEmpty())
        return nullptr;
    const int id = TInfoHash::FindID(name);
    if (id <= 0)
        return nullptr;
    for (const TCustomInfo *n = head; n; n = n->FNext) {
        if (n->FName == id)
            return n->FData;
    }
    return nullptr;
}

// Deletes the nodes after the head. The head stays with its owner, emptied of data but keeping its
// name.
void TCustomInfo::Destroy(PCustomInfo head)
{
    if (!head)
        return;
    // Iterative, so a long chain cannot exhaust the stack.
    PCustomInfo n = head;
    while (n) {
        TCustomInfoDispose::DisposeInfo(n->FName, n->FData);
        n->FData = nullptr;
        // Read before the delete below, which ends the node's life.
        PCustomInfo next = n->FNext;
        if (n != head)
            delete n;
        n = next;
    }
    head->FNext = nullptr;
}

} // namespace foundation
