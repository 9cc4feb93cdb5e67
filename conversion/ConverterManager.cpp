/*
 * Maps integer task indexes to task classes, under one lock for registration, lookup and clearing.
 * Registration takes a byte set, optionally shifted by an origin, and throws TaskException on an
 * index already taken. Combine functions bypass this map and its lock, going to free functions
 * keyed by convert type.
 */
#include "conversion/ConverterManager.h"

#include <QLoggingCategory>

#include <algorithm>
#include <string>

namespace conversion {

Q_LOGGING_CATEGORY(lcConverterManager, "tolvreth.conversion.tasks", QtWarningMsg)

TByteSet ByteSetRange(int first, int last)
{
    // Bounds are clamped to 0..255: (-3, 2) sets 0, 1 and 2, while (5, 4) gives an empty set.
    TByteSet set;
    for (int i = std::max(first, 0); i <= std::min(last, 255); ++i)
        set.set(size_t(i));
    return set;
}

void TConverterManager::RegisterTask(const TByteSet &IndexSet, const TCustomTaskClass &TaskClass)
{
    RegisterTask(IndexSet, 0, TaskClass);
}

void TConverterManager::RegisterTask(const TByteSet &IndexSet, int Origin, const TCustomTaskClass &TaskClass)
{
    // Bits 1 and 3 with Origin 256 register 257 and 259. Each index locks separately, so a throw
    // keeps the earlier ones.
    for (size_t i = 0; i < IndexSet.size(); ++i) {
        if (IndexSet.test(i))
            SetTask(Origin + int(i), TaskClass);
    }
}

void TConverterManager::SetTask(int Index, const TCustomTaskClass &Value)
{
    qCDebug(lcConverterManager) << "task registered for" << Index;
    std::lock_guard lock(FLock);
    if (FTasks.contains(Index))
        throw TaskException("Task " + std::to_string(Index) + " already exist");
    FTasks.insert(Index, Value);
}

void TConverterManager::RegisterTaskForce(const TByteSet &IndexSet, const TCustomTaskClass &TaskClass)
{
    // One lock spans the whole set, so GetTask cannot observe it half registered.
    std::lock_guard lock(FLock);
    for (size_t i = 0; i < IndexSet.size(); ++i) {
        if (!IndexSet.test(i))
            continue;
        if (FTasks.contains(int(i)))
            throw TaskException("Duplicate item " + std::to_string(i));
        FTasks.insert(int(i), TaskClass);
    }
}

TCustomTaskClass TConverterManager::GetTask(int Index) const
{
    std::lock_guard lock(FLock);
    // An unregistered index yields a default-constructed value, not an exception.
    return FTasks.value(Index);
}

void TConverterManager::RegisterCombine(const QByteArray &ConvertType, TCombineFunction Combine)
{
    // The qualifier is needed: unqualified, the member would call itself.
    conversion::RegisterCombine(ConvertType, Combine);
}

TCombineFunction TConverterManager::GetCombine(const QByteArray &ConvertType) const
{
    return FindCombine(ConvertType);
}

void TConverterManager::Clear()
{
    std::lock_guard lock(FLock);
    FTasks.clear();
}

TConverterManager &ConverterManager()
{
    static TConverterManager manager;
    return manager;
}

} // namespace conversion
