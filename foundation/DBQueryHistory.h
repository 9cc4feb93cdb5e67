#pragma once
// The process-wide history of executed SQL, most recent first, for display.
// The text of an entry has the parameter values written in; it is never run.
// Safe to use from any thread.
#include <QString>

#include <deque>
#include <mutex>

namespace foundation {

struct THistoryRec {
    QString Caption; // a one-line title of the statement
    QString SQL;     // the statement with its parameter values written in
};

class TDBQueryHistory
{
public:
    explicit TDBQueryHistory(int capacity);

    // Params is a packed parameter list (see SQLiteQuery.h); may be empty.
    void Add(const QString &sql, const QString &params = QString());
    int Count() const;
    THistoryRec GetItem(int index) const; // 0 = most recent
    void Clear();

    // The statement text with the values written in, and its caption.
    static QString WriteParams(const QString &sql, const QString &params);
    static QString CaptionOf(const QString &sql);

private:
    mutable std::mutex FLock;
    std::deque<THistoryRec> FList;
    int FCapacity;
};

// The one history of the process (capacity 100).
TDBQueryHistory &DBQueryHistory();

} // namespace foundation
