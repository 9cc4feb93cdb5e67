#pragma once
// The process-wide registry of conversion tasks: which task class converts
// to which convert type (by ordinal), and which combine function merges the
// outputs of a convert type. The batch converter asks it for the task of its
// property set's convert type.
//
// Threading: registrations belong to start-up, before any job; every call
// is locked all the same, so a lookup from a worker is safe.
#include "conversion/CustomTask.h"

#include <QByteArray>
#include <QHash>
#include <bitset>
#include <mutex>

namespace conversion {

// A set of ordinals 0..255.
using TByteSet = std::bitset<256>;
// The set {first, ..., last}.
TByteSet ByteSetRange(int first, int last);

class TConverterManager
{
public:
    // SetTask for Origin + i, for every member i of IndexSet in increasing
    // order (Origin 0 in the first form).
    void RegisterTask(const TByteSet &IndexSet, const TCustomTaskClass &TaskClass);
    void RegisterTask(const TByteSet &IndexSet, int Origin, const TCustomTaskClass &TaskClass);
    // Adds the pair; throws TaskException "Task N already exist" when Index
    // is registered already.
    void SetTask(int Index, const TCustomTaskClass &Value);
    // Adds every member; one that is registered already throws TaskException
    // "Duplicate item N" (the members before it stay registered).
    void RegisterTaskForce(const TByteSet &IndexSet, const TCustomTaskClass &TaskClass);
    // The registered class, or an empty one.
    TCustomTaskClass GetTask(int Index) const;
    // Adds a combine function under the text ConvertType (with case); a
    // second one under the same text throws TaskException. The task's
    // EndCombine finds it.
    void RegisterCombine(const QByteArray &ConvertType, TCombineFunction Combine);
    TCombineFunction GetCombine(const QByteArray &ConvertType) const;
    // Removes every task registration; combine functions stay.
    void Clear();

private:
    mutable std::mutex FLock;
    QHash<int, TCustomTaskClass> FTasks;
};

// The one registry of the process.
TConverterManager &ConverterManager();

} // namespace conversion
