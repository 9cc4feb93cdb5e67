#pragma once
// Named per-item data blocks: a file-list entry carries e.g. its converted
// PDF ("pdf") or its record number ("recno") in such a chain.
//
// Names are interned once per process into small ids (without regard to
// case: "PDF" and "pdf" share one id). A name may have one dispose procedure;
// it takes over the data block when the block is replaced or the chain is
// destroyed and must release it completely (finalise and free). Data of a name
// without a procedure is left untouched, so such a name can carry a plain
// number in the data address.
//
// Chains are changed on one thread (the main thread); the name table and the
// dispose registry are locked so that a worker may look a name up.
#include <QString>
#include <functional>

namespace foundation {

using TDisposeInfoRef = std::function<void(const QString &name, void *data)>;

struct TCustomInfo;
using PCustomInfo = TCustomInfo *;

struct TCustomInfo {
    int FName = 0;            // name id; 0 for the empty head
    void *FData = nullptr;
    PCustomInfo FNext = nullptr;

    // A node with the id of name, data and no successor. The holder frees a
    // head with `delete` after Destroy.
    static PCustomInfo Create(const QString &name = QString(), void *data = nullptr);
    // Stores data under name in the chain and answers its node. A nameless
    // head takes the name; an existing value of the name is disposed first.
    static PCustomInfo Add(PCustomInfo head, const QString &name, void *data);
    // The data stored under name, nullptr when there is none.
    static void *Get(const TCustomInfo *head, const QString &name);
    // Disposes the data of every node and frees every node after the head.
    static void Destroy(PCustomInfo head);
    // Sets (or replaces) the dispose procedure of name.
    static void RegisterDispose(const QString &name, TDisposeInfoRef proc);
};

// The process-wide name table. Ids are given in order of first use, never
// reused; the empty name is always 0.
class TInfoHash {
public:
    static int GetID(const QString &name);
    // The id of a name already interned, -1 when the name is new (never adds).
    static int FindID(const QString &name);
    static QString GetName(int id);
};

// The process-wide dispose registry.
class TCustomInfoDispose {
public:
    // Disposes data of the name with this id (nothing for nullptr data or a
    // name without a procedure).
    static void DisposeInfo(int id, void *data);
    static void DisposeInfo(const QString &name, void *data) { DisposeInfo(TInfoHash::GetID(name), data); }
    static bool HasDispose(int id);
};

} // namespace foundation
