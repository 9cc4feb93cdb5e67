#pragma once
// A list of fixed-size records. Each record is one zero-filled heap block of
// DataSize bytes that the list owns; the caller fills it in place. Before a
// record is freed the list calls its finaliser (OnClearData when set, else
// OnClearDataRef), which releases whatever the record refers to.
//
// Records are raw bytes: a record type that holds managed members (QString,
// shared pointers) must be built in place by the caller (placement new after
// Add), destroyed by the finaliser, and copied by Assign with a copier; a
// byte copy of such a record would free its members twice.
//
// No lock: keep a list to one thread or lock around it.
#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <vector>

namespace foundation {

class TDataList;

// A method (Sender, Data) called for a record before it is freed.
using TClearDataEvent = std::function<void(TDataList *Sender, void *Data)>;
// A procedure (Data) called for a record before it is freed.
using TClearDataRef = std::function<void(void *Data)>;
// Fills Dest (zero-filled) from Source.
using TCopyDataRef = std::function<void(const void *Source, void *Dest)>;
// Negative, 0 or positive as A sorts before, with or after B.
using TDataCompare = std::function<int(const void *A, const void *B)>;

class TDataList {
public:
    explicit TDataList(std::size_t DataSize);
    TDataList(std::size_t DataSize, TClearDataEvent OnClearData);
    TDataList(std::size_t DataSize, TClearDataRef OnClearDataRef);
    ~TDataList();
    TDataList(const TDataList &) = delete;
    TDataList &operator=(const TDataList &) = delete;

    // Appends a zero-filled record and answers its address.
    void *Add();
    // Takes the record out, finalises and frees it. Out-of-range indexes
    // throw std::out_of_range ("List index out of bounds (n)").
    void Delete(qsizetype Index);
    // Delete of the record at that address; nothing when it is not listed.
    void Remove(void *Data);
    // Finalises and frees every record, first to last, then empties the list.
    void Clear();

    qsizetype Count() const { return qsizetype(FLst.size()); }
    void *GetItem(qsizetype Index) const;
    std::size_t DataSize() const { return FDataSize; }
    void Move(qsizetype Index, qsizetype NewIndex);
    void Exchange(qsizetype Index1, qsizetype Index2);
    // A stable sort, safe with a compare that is not consistent.
    void Sort(const TDataCompare &Compare);
    // Appends a copy of every record of List, in order, filled by CopyData
    // when given, else by a byte copy of DataSize bytes. Records already
    // here stay.
    void Assign(const TDataList &List, const TCopyDataRef &CopyData = nullptr);

    // Sets the finaliser to ClearData and destroys List, so its records are
    // finalised with it; List becomes nullptr. Nothing when List is nullptr.
    static void Release(TDataList *&List, TClearDataRef ClearData);

    void SetOnClearData(TClearDataEvent Event) { FOnClearData = std::move(Event); }
    void SetOnClearDataRef(TClearDataRef Ref) { FOnClearDataRef = std::move(Ref); }

    // for (void *record : list)
    using const_iterator = std::vector<void *>::const_iterator;
    const_iterator begin() const { return FLst.begin(); }
    const_iterator end() const { return FLst.end(); }

private:
    void checkIndex(qsizetype Index) const;
    void finaliseAndFree(void *Data);

    std::size_t FDataSize;
    std::vector<void *> FLst;
    TClearDataEvent FOnClearData;
    TClearDataRef FOnClearDataRef;
};

} // namespace foundation
