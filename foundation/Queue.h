#pragma once
// A first-in, first-out queue shared between threads: the render workers of
// the thumbnail engine and the main thread use one queue. Index 0 is the tail
// (the newest element), the last index the head (the next one taken).
//
// Every operation, the reading ones included, takes the queue's lock for its
// whole duration. Lock/Unlock hold the same (recursive) lock across several
// steps, so the operations may be called while it is held.
#include <QtGlobal>

#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>

namespace foundation {

template <class T>
class TQueue {
public:
    TQueue() = default;
    TQueue(const TQueue &) = delete;
    TQueue &operator=(const TQueue &) = delete;

    // Inserts at the tail.
    void Push(const T &Value)
    {
        std::lock_guard g(FLock);
        FList.push_front(Value);
    }

    // Removes and answers the head; T() when the queue is empty.
    T Pop()
    {
        std::lock_guard g(FLock);
        if (FList.empty())
            return T();
        T v = std::move(FList.back());
        FList.pop_back();
        return v;
    }

    // Makes Value the next element taken, when it is queued.
    void MoveFirst(const T &Value)
    {
        std::lock_guard g(FLock);
        const auto it = find(Value);
        if (it == FList.end())
            return;
        T v = std::move(*it);
        FList.erase(it);
        FList.push_back(std::move(v));
    }

    // Moves Value to index Count - Idx - 1 (not below 0): Idx 0 makes it the
    // next element taken, 1 the one after; an Idx at or past the length puts
    // it at the tail.
    void MoveIndex(const T &Value, qsizetype Idx)
    {
        std::lock_guard g(FLock);
        const auto it = find(Value);
        if (it == FList.end())
            return;
        const qsizetype count = qsizetype(FList.size());
        qsizetype target = count - Idx - 1;
        if (Idx < 0 || target > count - 1)
            target = count - 1;
        if (target < 0)
            target = 0;
        T v = std::move(*it);
        FList.erase(it);
        FList.insert(FList.begin() + target, std::move(v));
    }

    // Removes the first occurrence counted from the tail.
    void Remove(const T &Value)
    {
        std::lock_guard g(FLock);
        const auto it = find(Value);
        if (it != FList.end())
            FList.erase(it);
    }

    void Lock() { FLock.lock(); }
    void Unlock() { FLock.unlock(); }

    qsizetype Count() const
    {
        std::lock_guard g(FLock);
        return qsizetype(FList.size());
    }

    T Items(qsizetype Index) const
    {
        std::lock_guard g(FLock);
        if (Index < 0 || Index >= qsizetype(FList.size()))
            throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
        return FList[std::size_t(Index)];
    }

    // -1 when Value is not queued.
    qsizetype IndexOf(const T &Value) const
    {
        std::lock_guard g(FLock);
        for (std::size_t i = 0; i < FList.size(); ++i)
            if (FList[i] == Value)
                return qsizetype(i);
        return -1;
    }

    void Clear()
    {
        std::lock_guard g(FLock);
        FList.clear();
    }

private:
    typename std::deque<T>::iterator find(const T &Value)
    {
        for (auto it = FList.begin(); it != FList.end(); ++it)
            if (*it == Value)
                return it;
        return FList.end();
    }

    // Made with the queue: a lock made on first use could be made twice by
    // two threads arriving together.
    mutable std::recursive_mutex FLock;
    std::deque<T> FList;
};

} // namespace foundation
