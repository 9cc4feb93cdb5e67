/*
 * Keeps one thumbnail object for each loaded file name and runs the background task that gives
 * them images. Every way of loading ends in RebuildHash, because Find answers from that hash.
 * ReadImages prepares the cache table and the folder picture, then starts a task over the list.
 * Whatever changes existing entries calls Stop first and takes the owner lock after it, and the
 * pool is told to let go of thumbnails before the list destroys them.
 */
#include "thumbnails/Thumbnails.h"

#include "files/FileList.h"
#include "thumbnails/ThumbnailTask.h"

#include <QFile>
#include <QPainter>
#include <QThread>
#include <QPainterPath>

#include <algorithm>

namespace thumbnails {

// FConnect is declared ahead of FPool, so it is already built when the pool gets its address, and
// it outlives the pool on destruction.
TxThumbnails::TxThumbnails(TxThumbnailClass ThumbnailClass, IImageTable *ImageTable)
    : FThumbnailClass(std::move(ThumbnailClass)), FImageTable(ImageTable), FConnect(ImageTable), FPool(this, &FConnect)
{
}

TxThumbnails::~TxThumbnails()
{
    Stop();
    FPool.Clear();
    FList.clear();
}

void TxThumbnails::Load(const files::TFileList &List)
{
    QStringList names;
    names.reserve(List.Count());
    for (int i = 0; i < List.Count(); ++i)
        names << List.GetPath(i);
    Merge(names);
}

void TxThumbnails::Load(const QStringList &Files)
{
    Merge(Files);
}

void TxThumbnails::Load(const QString &Folder, const files::TFileFilter *Filter)
{
    Clear();
    // Gathered aside, so code that runs during the listing sees an empty list, not a half-filled
    // one.
    std::vector<std::unique_ptr<TxThumbnail>> found;
    files::EnumFilesWith(
        Folder,
        [&](files::IFileEnum &, const QString &name, bool isFolder) {
            if (!isFolder)
                found.push_back(FThumbnailClass(this, name));
        },
        Filter);
    {
        std::lock_guard owner(FLock);
        for (auto &t : found)
            FList.push_back(std::move(t));
    }
    RebuildHash();
}

void TxThumbnails::Load(const files::TItemID &PIDL, const files::TFileFilter *Filter)
{
    // An item id is a path here: there is no shell namespace to walk.
    Load(files::PIDLToPath(PIDL), Filter);
}

void TxThumbnails::Merge(const QStringList &Names)
{
    Stop();
    // Old entries are 0 to m and appended ones lie beyond, where kept has no flag and nothing is
    // removed. With A, B, C loaded, merging D, B marks B, appends D and erases C and A, leaving B,
    // D: survivors keep their old order, not that of Names.
    const int m = int(FList.size()) - 1;
    std::vector<bool> kept(FList.size(), false);
    for (const QString &name : Names) {
        if (name.isEmpty())
            continue;
        // Only the old entries are looked up: a new name listed twice gets two thumbnails.
        int index = m >= 0 ? Find(name, m) : -1;
        if (index < 0) {
            const TxThumbnailClass &cls = name.endsWith(QLatin1Char('/')) ? FolderThumbnailClass() : FThumbnailClass;
            FList.push_back(cls(this, name));
            index = int(FList.size()) - 1;
        }
        if (index < int(kept.size()))
            kept[std::size_t(index)] = true;
    }
    {
        std::lock_guard owner(FLock);
        // Going backwards, an erase shifts only entries already checked, so i still fits both kept
        // and FList.
        for (int i = m; i >= 0; --i)
            if (!kept[std::size_t(i)]) {
                FPool.Remove(*FList[std::size_t(i)]);
                FList.erase(FList.begin() + i);
            }
    }
    std::stable_partition(FList.begin(), FList.end(), [](const auto &t) { return !t->IsFolder(); });
    RebuildHash();
}

void TxThumbnails::RebuildHash()
{
    FHash = std::make_unique<QHash<QString, int>>();
    FHash->reserve(qsizetype(FList.size()));
    // Positions are stored plus one, so the default 0 means absent and Find turns it into -1. For
    // A, B, A the entry for A is first 3, then overwritten by 1, and Find returns 0.
    for (int i = int(FList.size()) - 1; i >= 0; --i)
        FHash->insert(FList[std::size_t(i)]->FileName(), i + 1); // a name listed twice finds its first
}

void TxThumbnails::Clear()
{
    Stop();
    std::lock_guard owner(FLock);
    FPool.Clear();
    FList.clear();
    FHash.reset();
}

void TxThumbnails::ResetImages()
{
    Stop();
    std::lock_guard owner(FLock);
    FPool.Clear();
    // Names and order do not change here, so the hash stays valid.
    for (const auto &t : FList) {
        t->ImageRef() = QImage();
        t->SetID(0);
        t->SetState(tsWaiting);
        t->SetErrorReason(QString());
    }
}

int TxThumbnails::Find(const QString &FileName, int MaxIndex) const
{
    // Paths compare exactly: two files may differ only by case.
    if (FHash)
        return FHash->value(FileName, 0) - 1;
    const int last = MaxIndex > 0 ? std::min(MaxIndex, int(FList.size()) - 1) : int(FList.size()) - 1;
    for (int i = 0; i <= last; ++i)
        if (FList[std::size_t(i)]->FileName() == FileName)
            return i;
    return -1;
}

QStringList TxThumbnails::Files() const
{
    QStringList names;
    for (const auto &t : FList)
        names << t->FileName();
    return names;
}

void TxThumbnails::MakeFolderImage()
{
    // A plain folder drawn to the box: a tab and a body in a warm yellow.
    const int w = std::max(8, FOptions.Width), h = std::max(8, FOptions.Height);
    // The picture is a square on the shorter side: a 200 by 150 box gives 150 pixels, with the
    // body starting at 12.
    const int side = std::min(w, h);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = side;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE0, 0xA0, 0x20));
    p.drawRoundedRect(QRectF(s * 0.08, s * 0.18, s * 0.38, s * 0.16), s * 0.04, s * 0.04);
    p.drawRoundedRect(QRectF(s * 0.08, s * 0.26, s * 0.84, s * 0.58), s * 0.05, s * 0.05);
    p.setBrush(QColor(0xFA, 0xBA, 0x25));
    p.drawRoundedRect(QRectF(s * 0.08, s * 0.34, s * 0.84, s * 0.50), s * 0.05, s * 0.05);
    // Painting ends before the assignment, as copying a QImage that is still being painted on
    // makes a deep copy.
    p.end();
    FFolderImage = image;
}

void TxThumbnails::ReadImages()
{
    Stop();
    {
        // Row ids of the table before are not asked for any more.
        std::lock_guard owner(FLock);
        FPool.CancelRequests();
    }
    FImageTable->CreateTable(FOptions.Height);
    FConnect.UpdateStmt(FOptions.Height);
    MakeFolderImage();
    FTask = TxThumbnailTask::Create(this);
    FTask->Run();
}

void TxThumbnails::Stop(int)
{
    if (!FTask)
        return;
    // Taking the task out first makes Running() false and a nested Stop return at once, while the
    // local pointer keeps the task alive until its own Stop returns.
    auto run = std::move(FTask);
    FTask.reset();
    run->Stop();
}

int TxThumbnails::MachineTaskCount()
{
    static const int count = [] {
        const int cores = std::max(1, QThread::idealThreadCount());
        qint64 available = 0;
        QFile info(QStringLiteral("/proc/meminfo"));
        if (info.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : info.readAll().split('\n'))
                if (line.startsWith("MemAvailable:")) {
                    available = line.mid(13).trimmed().split(' ').value(0).toLongLong() * 1024;
                    break;
                }
        }
        // With 8 cores and 1 GiB available, half is 512 MiB, which holds four interpreters of 110
        // MiB, so the result is 4. If the figure cannot be read, two are assumed. The cap of 1024
        // keeps the cast to int in range.
        const int byMemory = available > 0 ? int(std::min<qint64>(available / 2 / kInterpreterBytes, 1024)) : 2;
        return std::max(2, std::min(cores, byMemory));
    }();
    return count;
}

void TxThumbnails::SetTaskCount(int Value)
{
    Stop();
    FTaskCount = Value;
}

void TxThumbnails::MoveFirst(const TxThumbnail &Thumb)
{
    if (FTask)
        FTask->MoveFirst(Thumb);
}

void TxThumbnails::MoveIndex(const TxThumbnail &Thumb, qsizetype Idx)
{
    if (FTask)
        FTask->MoveIndex(Thumb, Idx);
}

} // namespace thumbnails
