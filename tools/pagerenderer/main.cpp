// pagerenderer: opens PDFs handed over as descriptors and draws their pages
// with Poppler's Splash backend, one request at a time, for the viewer
// (see pdf/PageRendererProtocol.h). It runs resident inside the
// interpreter sandbox; whatever a document does to it, only this process
// suffers, and the viewer restarts it.
#include "foundation/DescriptorSocket.h"
#include "pdf/PageRendererProtocol.h"

#include <poppler-qt6.h>

#include <QByteArray>
#include <QFile>
#include <QImage>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <vector>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pdf;

namespace {

constexpr int kIn = STDIN_FILENO; // the socket to the viewer

QByteArray gPending;      // bytes read and not yet taken
std::deque<int> gFds;     // descriptors received, in order

void quiet(const QString &, const QVariant &) {}

// Reads what is there (Wait: blocks for at least something); false at the end.
bool Receive(bool Wait)
{
    std::vector<int> fds;
    const bool more = foundation::ReceiveWithDescriptors(kIn, gPending, fds, Wait, 4);
    gFds.insert(gFds.end(), fds.begin(), fds.end());
    return more && (gPending.size() <= kRendererLineLimit || gPending.contains('\n'));
}

// The next whole line, waiting for it; false at the end of the input.
bool NextLine(QByteArray &Line)
{
    for (;;) {
        const qsizetype end = gPending.indexOf('\n');
        if (end >= 0) {
            Line = gPending.left(end);
            gPending.remove(0, end + 1);
            return true;
        }
        if (!Receive(true))
            return false;
    }
}

bool Answer(const TRendererMessage &M, int Fd = -1)
{
    return foundation::SendWithDescriptor(kIn, M.Encode(), Fd);
}

TRendererMessage Reply(quint64 Id, const char *Verb)
{
    TRendererMessage m;
    m.Id = Id;
    m.Verb = Verb;
    return m;
}

// Code: one of kRendererErr* (PageRendererProtocol.h).
bool Error(quint64 Id, int Code, const QByteArray &Text)
{
    TRendererMessage m = Reply(Id, "error");
    m.Set("code", qint64(Code));
    m.Set("text", Text);
    return Answer(m);
}

// A request past its limit: the renderer's failure, never the document's
// damage (the viewer says the same when it stops a renderer itself).
bool TookTooLong(quint64 Id, qint64 LimitMs)
{
    return Error(Id, kRendererErrFailed, "it took longer than " + QByteArray::number(double(LimitMs) / 1000) + " s");
}

// --- the request that is running, and its abort check

struct TRunning {
    quint64 Id = 0;
    std::chrono::steady_clock::time_point Deadline;
    std::chrono::steady_clock::time_point NextLook;
    bool Cancelled = false;
    bool TimedOut = false;
} gRunning;

// Takes the cancel lines out of what is pending; true when one names Id.
bool TakeCancel(quint64 Id)
{
    bool hit = false;
    QByteArray keep;
    qsizetype start = 0;
    qsizetype end;
    while ((end = gPending.indexOf('\n', start)) >= 0) {
        const QByteArray line = gPending.mid(start, end - start);
        TRendererMessage m;
        if (TRendererMessage::Parse(line, m) && m.Verb == "cancel") {
            if (m.Field("target").toULongLong() == Id)
                hit = true;
        } else {
            keep += line + '\n';
        }
        start = end + 1;
    }
    gPending = keep + gPending.mid(start);
    return hit;
}

bool ShouldAbort(const QVariant &)
{
    const auto now = std::chrono::steady_clock::now();
    if (now >= gRunning.Deadline)
        gRunning.TimedOut = true;
    if (now >= gRunning.NextLook) {
        gRunning.NextLook = now + std::chrono::milliseconds(5);
        pollfd p{kIn, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && !Receive(false))
            gRunning.Cancelled = true; // the viewer is gone
        if (TakeCancel(gRunning.Id))
            gRunning.Cancelled = true;
    }
    return gRunning.Cancelled || gRunning.TimedOut;
}

void StartRunning(quint64 Id, qint64 LimitMs)
{
    const auto now = std::chrono::steady_clock::now();
    gRunning = TRunning{};
    gRunning.Id = Id;
    gRunning.Deadline = now + std::chrono::milliseconds(LimitMs > 0 ? LimitMs : 3600 * 1000);
    gRunning.NextLook = now;
    // A cancel that came before the request started.
    gRunning.Cancelled = TakeCancel(Id);
}

// --- the document

struct TDocument {
    std::unique_ptr<QFile> File;
    std::unique_ptr<Poppler::Document> Doc;
    void Close()
    {
        Doc.reset();
        File.reset();
    }
} gDoc;

std::unique_ptr<Poppler::Page> PageOf(const TRendererMessage &M)
{
    qint64 n = 0;
    if (!gDoc.Doc || !M.Number("n", 1, gDoc.Doc->numPages(), n))
        return nullptr;
    return gDoc.Doc->page(int(n - 1));
}

bool Open(const TRendererMessage &M)
{
    gDoc.Close();
    if (gFds.empty())
        return Error(M.Id, kRendererErrFailed, "no document was handed over");
    const int fd = gFds.front();
    gFds.pop_front();
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Error(M.Id, kRendererErrFailed, "the document cannot be read");
    }
    const QByteArray pw = M.Field("pw");
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(file.get(), pw, pw);
    if (!doc)
        return Error(M.Id, kRendererErrDamaged, "the file is damaged or is not a PDF document");
    if (doc->isLocked())
        return Error(M.Id, kRendererErrPassword, "the document needs a password");
    doc->setRenderBackend(Poppler::Document::SplashBackend);
    doc->setRenderHint(Poppler::Document::Antialiasing, true);
    doc->setRenderHint(Poppler::Document::TextAntialiasing, true);
    doc->setPaperColor(Qt::white);
    TRendererMessage r = Reply(M.Id, "ok");
    r.Set("pages", qint64(doc->numPages()));
    const Poppler::Document::PdfVersion v = doc->getPdfVersion();
    r.Set("version", QByteArray::number(v.major) + '.' + QByteArray::number(v.minor));
    r.Set("encrypted", qint64(doc->isEncrypted() ? 1 : 0));
    gDoc.File = std::move(file);
    gDoc.Doc = std::move(doc);
    return Answer(r);
}

bool Info(const TRendererMessage &M)
{
    if (!gDoc.Doc)
        return Error(M.Id, kRendererErrFailed, "no document is open");
    TRendererMessage r = Reply(M.Id, "ok");
    static const char *const keys[][2] = {{"title", "Title"},       {"author", "Author"},
                                          {"subject", "Subject"},   {"keywords", "Keywords"},
                                          {"creator", "Creator"},   {"producer", "Producer"}};
    for (const auto &k : keys)
        r.Set(k[0], gDoc.Doc->info(QLatin1String(k[1])).left(4096).toUtf8());
    return Answer(r);
}

bool Page(const TRendererMessage &M)
{
    const std::unique_ptr<Poppler::Page> page = PageOf(M);
    if (!page)
        return Error(M.Id, kRendererErrNoPage, "no such page");
    const QSizeF size = page->pageSizeF();
    int rotation = 0;
    switch (page->orientation()) {
    case Poppler::Page::Landscape: rotation = 90; break;
    case Poppler::Page::UpsideDown: rotation = 180; break;
    case Poppler::Page::Seascape: rotation = 270; break;
    default: break;
    }
    TRendererMessage r = Reply(M.Id, "ok");
    r.Set("w", size.width());
    r.Set("h", size.height());
    r.Set("rotation", qint64(rotation));
    return Answer(r);
}

// The descriptor handed over with the request, or -1.
int TakeFd()
{
    if (gFds.empty())
        return -1;
    const int fd = gFds.front();
    gFds.pop_front();
    return fd;
}

// The viewer's picture buffers this process has mapped, most recent first.
// It hands the same few buffers over again and again: keeping them mapped
// spares a page fault for every page of every picture.
struct TMapped {
    dev_t Device;
    ino_t Inode;
    std::size_t Length;
    char *Address;
};
std::deque<TMapped> gMapped;
constexpr std::size_t kMappedKept = 3;

// The buffer Fd refers to, mapped for writing at least Length bytes; nullptr
// when it cannot be.
char *MapBuffer(int Fd, std::size_t Length)
{
    struct stat st {};
    if (::fstat(Fd, &st) != 0 || !S_ISREG(st.st_mode) || std::size_t(st.st_size) < Length)
        return nullptr;
    for (auto it = gMapped.begin(); it != gMapped.end(); ++it)
        if (it->Device == st.st_dev && it->Inode == st.st_ino) {
            if (it->Length == std::size_t(st.st_size)) {
                const TMapped m = *it;
                gMapped.erase(it);
                gMapped.push_front(m);
                return m.Address;
            }
            ::munmap(it->Address, it->Length);
            gMapped.erase(it);
            break;
        }
    void *to = ::mmap(nullptr, std::size_t(st.st_size), PROT_WRITE, MAP_SHARED | MAP_POPULATE, Fd, 0);
    if (to == MAP_FAILED)
        return nullptr;
    gMapped.push_front(TMapped{st.st_dev, st.st_ino, std::size_t(st.st_size), static_cast<char *>(to)});
    while (gMapped.size() > kMappedKept) {
        ::munmap(gMapped.back().Address, gMapped.back().Length);
        gMapped.pop_back();
    }
    return static_cast<char *>(to);
}

// Copies the picture's rows into the shared memory Fd holds (the viewer's,
// sized and sealed against resizing by it).
bool Deliver(const QImage &Image, int Fd)
{
    const std::size_t row = std::size_t(Image.width()) * 4;
    const std::size_t length = row * std::size_t(Image.height());
    char *to = MapBuffer(Fd, length);
    if (!to)
        return false;
    if (std::size_t(Image.bytesPerLine()) == row) {
        std::memcpy(to, Image.constBits(), length);
    } else {
        for (int y = 0; y < Image.height(); ++y)
            std::memcpy(to + row * std::size_t(y), Image.constScanLine(y), row);
    }
    return true;
}

bool Render(const TRendererMessage &M)
{
    const int fd = TakeFd();
    struct TClose {
        int fd;
        ~TClose()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } closeFd{fd};
    const std::unique_ptr<Poppler::Page> page = PageOf(M);
    if (!page)
        return Error(M.Id, kRendererErrNoPage, "no such page");
    if (fd < 0)
        return Error(M.Id, kRendererErrFailed, "no place for the picture was handed over");
    double xres = 0, yres = 0;
    qint64 x = 0, y = 0, w = 0, h = 0, limit = 0;
    if (!M.Real("xres", 1e-3, 1e5, xres) || !M.Real("yres", 1e-3, 1e5, yres)
        || !M.Number("x", 0, kRendererMaxOffset, x) || !M.Number("y", 0, kRendererMaxOffset, y)
        || !M.Number("w", 1, kRendererMaxSide, w) || !M.Number("h", 1, kRendererMaxSide, h)
        || !M.Number("limit", 0, qint64(24) * 3600 * 1000, limit))
        return Error(M.Id, kRendererErrFailed, "a request the renderer does not understand");
    if (w * h > kRendererMaxPixels)
        return Error(M.Id, kRendererErrFailed, "the picture would be too large");
    StartRunning(M.Id, limit);
    QImage image;
    if (!gRunning.Cancelled)
        image = page->renderToImage(xres, yres, int(x), int(y), int(w), int(h), Poppler::Page::Rotate0, nullptr,
                                    nullptr, ShouldAbort, QVariant());
    if (gRunning.Cancelled)
        return Answer(Reply(M.Id, "cancelled"));
    if (gRunning.TimedOut)
        return TookTooLong(M.Id, limit);
    if (image.isNull() || image.width() != w || image.height() != h)
        return Error(M.Id, kRendererErrFailed, "the picture could not be made");
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                              : QImage::Format_RGB32);
    if (!Deliver(image, fd))
        return Error(M.Id, kRendererErrFailed, "the picture could not be handed over");
    TRendererMessage r = Reply(M.Id, "ok");
    r.Set("w", w);
    r.Set("h", h);
    r.Set("format", qint64(image.format()));
    return Answer(r);
}

bool Text(const TRendererMessage &M)
{
    const std::unique_ptr<Poppler::Page> page = PageOf(M);
    if (!page)
        return Error(M.Id, kRendererErrNoPage, "no such page");
    qint64 limit = 0;
    M.Number("limit", 0, qint64(24) * 3600 * 1000, limit);
    StartRunning(M.Id, limit);
    bool any = false;
    for (const auto &box : page->textList(Poppler::Page::Rotate0, ShouldAbort, QVariant()))
        if (box && !box->text().trimmed().isEmpty()) {
            any = true;
            break;
        }
    if (gRunning.Cancelled)
        return Answer(Reply(M.Id, "cancelled"));
    if (gRunning.TimedOut)
        return TookTooLong(M.Id, limit);
    TRendererMessage r = Reply(M.Id, "ok");
    r.Set("text", qint64(any ? 1 : 0));
    return Answer(r);
}

} // namespace

int main()
{
    Poppler::setDebugErrorFunction(quiet, QVariant());
    QByteArray line;
    while (NextLine(line)) {
        TRendererMessage m;
        if (!TRendererMessage::Parse(line, m))
            return 2;
        // Each open and render comes with one descriptor, taken in turn:
        // a cancel read in the same gulp as the next request leaves it be.
        bool answered = true;
        if (m.Verb == "open")
            answered = Open(m);
        else if (m.Verb == "info")
            answered = Info(m);
        else if (m.Verb == "page")
            answered = Page(m);
        else if (m.Verb == "render")
            answered = Render(m);
        else if (m.Verb == "text")
            answered = Text(m);
        else if (m.Verb == "close") {
            gDoc.Close();
            answered = Answer(Reply(m.Id, "ok"));
        } else if (m.Verb == "cancel")
            continue; // for a request that has ended
        else
            answered = Error(m.Id, kRendererErrFailed, "unknown request");
        if (!answered)
            return 3;
    }
    gDoc.Close();
    return 0;
}
