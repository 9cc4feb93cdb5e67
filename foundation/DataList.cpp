/*
 * Holds pointers to separately allocated records, so reordering or growing the list leaves record
 * addresses valid until the record is freed. Records enter through Add, which Assign also uses,
 * and leave through finaliseAndFree, which runs the finaliser before freeing the block. Delete,
 * Clear, Release and the destructor all end there.
 */
#include "foundation/DataList.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace foundation {

TDataList::TDataList(std::size_t DataSize) : FDataSize(DataSize)
{
}

TDataList::TDataList(std::size_t DataSize, TClearDataEvent OnClearData)
    : FDataSize(DataSize), FOnClearData(std::move(OnClearData))
{
}

TDataList::TDataList(std::size_t DataSize, TClearDataRef OnClearDataRef)
    : FDataSize(DataSize), FOnClearDataRef(std::move(OnClearDataRef))
{
}

TDataList::~TDataList()
{
    Clear();
}

void *TDataList::Add()
{
    // At least one byte, so that every record has its own address.
    void *p = std::calloc(1, FDataSize ? FDataSize : 1);
    if (!p)
        throw std::bad_alloc();
    // The block has no owner until it is listed, so a failed push_back must free it here.
    try {
        FLst.push_back(p);
    } catch (...) {
        std::free(p);
        throw;
    }
    return p;
}

void TDataList::checkIndex(qsizetype Index) const
{
    if (Index < 0 || Index >= qsizetype(FLst.size()))
        throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
}

// The two finalisers are alternatives: when FOnClearData is set, FOnClearDataRef is not called.
// With neither set the block is just freed.
void TDataList::finaliseAndFree(void *Data)
{
    if (FOnClearData)
        FOnClearData(this, Data);
    else if (FOnClearDataRef)
        FOnClearDataRef(Data);
    std::free(Data);
}

void TDataList::Delete(qsizetype Index)
{
    checkIndex(Index);
    void *p = FLst[std::size_t(Index)];
    // Unlisted before the finaliser runs, so a finaliser that looks at the list no longer finds
    // this record.
    FLst.erase(FLst.begin() + Index);
    finaliseAndFree(p);
}

void TDataList::Remove(void *Data)
{
    const auto it = std::find(FLst.begin(), FLst.end(), Data);
    if (it != FLst.end())
        Delete(it - FLst.begin());
}

void TDataList::Clear()
{
    // Taken out first: a finaliser that looks at the list sees it empty and
    // no record is finalised twice.
    std::vector<void *> records;
    records.swap(FLst);
    for (void *p : records)
        finaliseAndFree(p);
}

void *TDataList::GetItem(qsizetype Index) const
{
    checkIndex(Index);
    return FLst[std::size_t(Index)];
}

// NewIndex is the final position, counted after the removal: moving 0 to 2 in A, B, C, D gives B,
// C, A, D. The erase leaves a spare slot, so the insert needs no new memory.
void TDataList::Move(qsizetype Index, qsizetype NewIndex)
{
    if (Index == NewIndex)
        return;
    checkIndex(Index);
    checkIndex(NewIndex);
    void *p = FLst[std::size_t(Index)];
    FLst.erase(FLst.begin() + Index);
    FLst.insert(FLst.begin() + NewIndex, p);
}

void TDataList::Exchange(qsizetype Index1, qsizetype Index2)
{
    checkIndex(Index1);
    checkIndex(Index2);
    std::swap(FLst[std::size_t(Index1)], FLst[std::size_t(Index2)]);
}

// Only the pointers are reordered. An empty Compare leaves the order as it is.
void TDataList::Sort(const TDataCompare &Compare)
{
    if (!Compare)
        return;
    std::stable_sort(FLst.begin(), FLst.end(), [&](void *a, void *b) { return Compare(a, b) < 0; });
}

// Assigning a list to itself doubles it: A, B becomes A, B, A', B'. Add lists the record before it
// is filled, so after a throwing CopyData the finaliser will still meet that unfinished record.
void TDataList::Assign(const TDataList &List, const TCopyDataRef &CopyData)
{
    if (&List == this) {
        // Copy from a snapshot so the loop does not see its own additions.
        const std::vector<void *> source = FLst;
        FLst.reserve(FLst.size() + source.size());
        for (void *src : source) {
            void *dst = Add();
            if (CopyData)
                CopyData(src, dst);
            else
                std::memcpy(dst, src, FDataSize);
        }
        return;
    }
    FLst.reserve(FLst.size() + List.FLst.size());
    // Record sizes may differ. With 24-byte records here and 16-byte ones in List, 16 bytes are
    // copied and the last 8 stay zero from Add.
    const std::size_t n = std::min(FDataSize, List.FDataSize);
    for (void *src : List.FLst) {
        void *dst = Add();
        if (CopyData)
            CopyData(src, dst);
        else
            std::memcpy(dst, src, n);
    }
}

void TDataList::Release(TDataList *&List, TClearDataRef ClearData)
{
    if (!List)
        return;
    // Cleared first because it would take precedence over ClearData in finaliseAndFree.
    List->FOnClearData = nullptr;
    List->FOnClearDataRef = std::move(ClearData);
    delete List;
    List = nullptr;
}

} // namespace foundation
