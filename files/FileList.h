#pragma once
// The ordered list of files and folders the system works on. An entry is a
// folder index plus a file name, so the many entries of one folder share one
// folder text; an entry whose path ends in "/" is a folder entry.
//
// Main thread only; the list is not locked. Paths compare case-sensitively.
#include "foundation/CustomInfo.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace files {

class IFile;
class TFileList;
class TFileListEnum;

struct TFileRec {
    qint32 PathID = 0;
    QString Name;                                   // empty for a folder entry
    foundation::PCustomInfo CustomInfo = nullptr;   // nullptr until first asked for
};

// Negative when entry i1 sorts before entry i2. Must be a strict weak order.
using TFileListCompare = std::function<int(const TFileList &list, int i1, int i2)>;
// Receives the data of one named custom information as it is disposed.
using TDestroyCustomInfoRef = std::function<void(void *data)>;

class TFileList {
public:
    TFileList();
    // Deletes the remembered temporaries (see AddTemp).
    ~TFileList();
    TFileList(const TFileList &) = delete;
    TFileList &operator=(const TFileList &) = delete;

    // Appends FileName (no duplicate check, no OnChange) and answers its index.
    int Add(const QString &fileName);
    int Count() const { return int(FList.size()); }

    QString GetFile(int i) const;           // stored folder + name
    void SetFile(int i, const QString &name); // replaces the name only
    QString GetPath(int i) const;           // full path
    std::shared_ptr<IFile> GetRealPath(int i) const;
    QStringList GetStringList(bool bPaths) const;

    void Delete(int i);
    int IndexOF(const QString &filePath) const;
    void Remove(const QString &fileName);
    void Move(int indexFrom, int indexTo);

    // Remembers a temporary that the destructor deletes, then adds it. With
    // bFolder the folder part of the name is deleted with its contents; links
    // inside are removed, never followed.
    int AddTemp(const QString &fileName, bool bFolder);

    void Assign(const TFileList &other);
    // Empties the list and the base path; the remembered temporaries stay.
    void Clear();

    foundation::PCustomInfo GetCustomInfo(int i);
    void ClearInfo(int i);
    void *GetInfo(int i, const QString &name);
    void SetInfo(int i, const QString &name, void *value);
    TDestroyCustomInfoRef GetOnDestroyCustomInfo(const QString &name) const;
    void SetOnDestroyCustomInfo(const QString &name, TDestroyCustomInfoRef proc);

    // True when an entry's extension is in the ";"-separated set (without case).
    bool ExtensionExists(const QString &extensions) const;

    QString BasePath() const { return FBasePath; }
    void SetBasePath(const QString &value);
    void FindBasePath();
    void RemoveBasePath();

    void Sort(const TFileListCompare &sortFunc);

    quintptr Tag() const { return FTag; }
    void SetTag(quintptr tag) { FTag = tag; }
    std::function<void(TFileList *)> OnChange;
    void DoChange();

    // The folder table (for tests and diagnostics).
    const QStringList &PathTable() const { return FPathID; }
    const TFileRec &Rec(int i) const { return FList.at(std::size_t(checkIndex(i))); }

private:
    friend class TFileListEnum;

    int checkIndex(int i) const;
    void disposeChain(TFileRec &rec);
    static bool isAbsolute(const QString &path);

    std::vector<TFileRec> FList;
    QHash<QString, int> FPaths;  // folder text as first added -> index
    QStringList FPathID;         // folder table, relative once a base path applies
    std::unique_ptr<std::vector<std::pair<QString, bool>>> FDeleted;
    QString FBasePath;
    quintptr FTag = 0;
    QHash<int, TDestroyCustomInfoRef> FOnDestroyCustomInfo; // by name id
    TFileListEnum *FFiller = nullptr; // the enumeration now filling this list
};

} // namespace files
