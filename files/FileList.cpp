#include "files/FileList.h"

#include "files/File.h"
#include "files/FileFilter.h"
#include "files/FileListEnum.h"

#include <QFile>
#include <QSet>
#include <algorithm>
#include <filesystem>
#include <numeric>
#include <stdexcept>

namespace files {

using foundation::PCustomInfo;
using foundation::TCustomInfo;

namespace {

constexpr QChar kDelim = QLatin1Char('/');

// Removes a remembered temporary without following links: a link is removed
// itself, and remove_all never descends through one.
void deleteTemporary(const QString &name, bool bFolder)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (bFolder) {
        const QString folder = name.left(name.lastIndexOf(kDelim) + 1);
        const fs::path p(QFile::encodeName(folder).toStdString());
        if (folder.isEmpty() || p.lexically_normal() == p.root_path())
            return;
        fs::remove_all(p, ec);
    } else if (!name.isEmpty()) {
        fs::remove(fs::path(QFile::encodeName(name).toStdString()), ec);
    }
}

// "win_virtual" holds a heap QByteArray (the item id); the chain hands it
// back here to be freed.
const bool kWinVirtualRegistered = [] {
    TCustomInfo::RegisterDispose(QStringLiteral("win_virtual"),
                                 [](const QString &, void *data) { delete static_cast<QByteArray *>(data); });
    return true;
}();

} // namespace

TFileList::TFileList() = default;

TFileList::~TFileList()
{
    if (FFiller)
        FFiller->Detach();
    Clear();
    if (FDeleted) {
        for (const auto &[name, bFolder] : *FDeleted)
            deleteTemporary(name, bFolder);
    }
}

int TFileList::checkIndex(int i) const
{
    if (i < 0 || i >= Count())
        throw std::out_of_range("TFileList: index out of range");
    return i;
}

bool TFileList::isAbsolute(const QString &path)
{
    return path.startsWith(kDelim);
}

int TFileList::Add(const QString &fileName)
{
    const qsizetype cut = fileName.lastIndexOf(kDelim) + 1;
    const QString folder = fileName.left(cut);
    auto it = FPaths.constFind(folder);
    int pathId;
    if (it != FPaths.constEnd()) {
        pathId = it.value();
    } else {
        pathId = int(FPathID.size());
        FPathID.append(folder);
        FPaths.insert(folder, pathId);
    }
    FList.push_back(TFileRec{pathId, fileName.mid(cut), nullptr});
    return Count() - 1;
}

QString TFileList::GetFile(int i) const
{
    const TFileRec &r = FList[std::size_t(checkIndex(i))];
    return FPathID.at(r.PathID) + r.Name;
}

void TFileList::SetFile(int i, const QString &name)
{
    FList[std::size_t(checkIndex(i))].Name = name;
}

QString TFileList::GetPath(int i) const
{
    QString s = GetFile(i);
    if (!FBasePath.isEmpty() && !isAbsolute(s))
        s.prepend(FBasePath);
    return s;
}

std::shared_ptr<IFile> TFileList::GetRealPath(int i) const
{
    return std::make_shared<TFile>(*this, checkIndex(i));
}

QStringList TFileList::GetStringList(bool bPaths) const
{
    QStringList out;
    out.reserve(Count());
    for (int i = 0; i < Count(); ++i)
        out.append(bPaths ? GetPath(i) : GetFile(i));
    return out;
}

void TFileList::disposeChain(TFileRec &rec)
{
    PCustomInfo head = rec.CustomInfo;
    if (!head)
        return;
    rec.CustomInfo = nullptr;
    for (auto it = FOnDestroyCustomInfo.cbegin(); it != FOnDestroyCustomInfo.cend(); ++it) {
        for (PCustomInfo n = head; n; n = n->FNext) {
            if (n->FName == it.key()) {
                if (n->FData && it.value())
                    it.value()(n->FData);
                break;
            }
        }
    }
    TCustomInfo::Destroy(head);
    delete head;
}

void TFileList::Delete(int i)
{
    checkIndex(i);
    disposeChain(FList[std::size_t(i)]);
    FList.erase(FList.begin() + i);
}

int TFileList::IndexOF(const QString &filePath) const
{
    if (!FBasePath.isEmpty() && !filePath.startsWith(FBasePath))
        return -1;
    const qsizetype cut = filePath.lastIndexOf(kDelim) + 1;
    const QString folder = filePath.left(cut);
    const QString name = filePath.mid(cut);
    // A folder first added under a base path is stored absolute, so look for
    // the relative text first and then for the full one.
    QStringList candidates{FBasePath.isEmpty() ? folder : folder.mid(FBasePath.size())};
    if (!FBasePath.isEmpty())
        candidates.append(folder);
    for (const QString &c : candidates) {
        const int pathId = int(FPathID.indexOf(c));
        if (pathId < 0)
            continue;
        for (int i = 0; i < Count(); ++i) {
            const TFileRec &r = FList[std::size_t(i)];
            if (r.PathID == pathId && r.Name == name)
                return i;
        }
    }
    return -1;
}

void TFileList::Remove(const QString &fileName)
{
    const int i = IndexOF(fileName);
    if (i >= 0)
        Delete(i);
}

void TFileList::Move(int indexFrom, int indexTo)
{
    if (indexFrom == indexTo || indexFrom < 0 || indexTo < 0 || indexFrom >= Count() || indexTo >= Count())
        return;
    TFileRec r = std::move(FList[std::size_t(indexFrom)]);
    FList.erase(FList.begin() + indexFrom);
    FList.insert(FList.begin() + indexTo, std::move(r));
}

int TFileList::AddTemp(const QString &fileName, bool bFolder)
{
    if (!FDeleted)
        FDeleted = std::make_unique<std::vector<std::pair<QString, bool>>>();
    FDeleted->emplace_back(fileName, bFolder);
    return Add(fileName);
}

void TFileList::Assign(const TFileList &other)
{
    if (&other == this)
        return;
    Clear();
    FPathID = other.FPathID;
    FPaths = other.FPaths;
    FList.reserve(other.FList.size());
    for (const TFileRec &r : other.FList)
        FList.push_back(TFileRec{r.PathID, r.Name, nullptr});
    FBasePath = other.FBasePath;
    DoChange();
}

void TFileList::Clear()
{
    FBasePath.clear();
    for (TFileRec &r : FList)
        disposeChain(r);
    FList.clear();
    FPaths.clear();
    FPathID.clear();
}

PCustomInfo TFileList::GetCustomInfo(int i)
{
    TFileRec &r = FList[std::size_t(checkIndex(i))];
    if (!r.CustomInfo)
        r.CustomInfo = TCustomInfo::Create();
    return r.CustomInfo;
}

void TFileList::ClearInfo(int i)
{
    disposeChain(FList[std::size_t(checkIndex(i))]);
}

void *TFileList::GetInfo(int i, const QString &name)
{
    return TCustomInfo::Get(GetCustomInfo(i), name);
}

void TFileList::SetInfo(int i, const QString &name, void *value)
{
    TCustomInfo::Add(GetCustomInfo(i), name, value);
}

TDestroyCustomInfoRef TFileList::GetOnDestroyCustomInfo(const QString &name) const
{
    return FOnDestroyCustomInfo.value(foundation::TInfoHash::GetID(name));
}

void TFileList::SetOnDestroyCustomInfo(const QString &name, TDestroyCustomInfoRef proc)
{
    const int id = foundation::TInfoHash::GetID(name);
    if (proc)
        FOnDestroyCustomInfo.insert(id, std::move(proc));
    else
        FOnDestroyCustomInfo.remove(id);
}

bool TFileList::ExtensionExists(const QString &extensions) const
{
    QSet<QString> set;
    for (const QString &item : extensions.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        set.insert((item.startsWith(QLatin1Char('.')) ? item : QLatin1Char('.') + item).toCaseFolded());
    if (set.isEmpty())
        return false;
    for (int i = 0; i < Count(); ++i) {
        if (set.contains(TFileFilter::ExtractFileExt(GetFile(i)).toCaseFolded()))
            return true;
    }
    return false;
}

void TFileList::FindBasePath()
{
    if (!FBasePath.isEmpty() || FPathID.isEmpty())
        return;
    QString base = FPathID.first();
    for (qsizetype k = 1; k < FPathID.size() && !base.isEmpty(); ++k) {
        const QString &f = FPathID.at(k);
        const qsizetype n = std::min(base.size(), f.size());
        qsizetype p = 0;
        while (p < n && base.at(p) == f.at(p))
            ++p;
        if (p < n) {
            base.truncate(p);
            while (!base.isEmpty() && !base.endsWith(kDelim))
                base.chop(1);
        } else if (f.size() < base.size()) {
            base = f;
        }
    }
    if (!base.isEmpty()) {
        for (QString &f : FPathID)
            f.remove(0, base.size());
        FBasePath = base;
    }
    DoChange();
}

void TFileList::SetBasePath(const QString &value)
{
    RemoveBasePath();
    FBasePath = value.isEmpty() || value.endsWith(kDelim) ? value : value + kDelim;
    if (!FBasePath.isEmpty()) {
        for (QString &f : FPathID) {
            if (f.startsWith(FBasePath))
                f.remove(0, FBasePath.size());
        }
    }
    DoChange();
}

void TFileList::RemoveBasePath()
{
    if (FBasePath.isEmpty())
        return;
    for (QString &f : FPathID) {
        if (!isAbsolute(f))
            f.prepend(FBasePath);
    }
    FBasePath.clear();
}

void TFileList::Sort(const TFileListCompare &sortFunc)
{
    if (Count() < 2 || !sortFunc)
        return;
    // Sort a permutation first, so the indexes handed to sortFunc keep naming
    // the records they named when the sort began.
    std::vector<int> order(FList.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return sortFunc(*this, a, b) < 0; });
    std::vector<TFileRec> sorted;
    sorted.reserve(FList.size());
    for (int i : order)
        sorted.push_back(std::move(FList[std::size_t(i)]));
    FList.swap(sorted);
}

void TFileList::DoChange()
{
    if (OnChange)
        OnChange(this);
}

} // namespace files
