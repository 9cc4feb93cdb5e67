/*
 * Serves PDF documents under integer handles through two engines: a renderer client that reads and
 * draws pages, and qpdf, which changes and writes them. A Doc joins the two for one file and
 * attaches each engine when it is first needed. Edits and write options gather in the Doc and
 * reach disk at a save, while drawing goes on from the file as it was opened. Methods without the
 * DA prefix that take no handle mostly work on FSelected, the document LoadFromFile opened.
 * Merging, extracting and linearizing use qpdf objects of their own and touch no handle.
 * FClientLock guards the list of renderers, through which CancelRender and Abort reach work in
 * progress.
 */
#include "pdf/PdfLibrary.h"

#include "pdf/PageRendererClient.h"

// qpdf's C interface: its C++ headers do not build with clang in C++20 mode.
#include <qpdf/qpdf-c.h>

#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace pdf {

namespace {

// Gives nullptr outside 1 to 6, which callers must test. Key 0 is the PDF version and is dealt
// with in SetInformation before this is asked.
const char *infoKeyName(int Key)
{
    switch (Key) {
    case 1: return "Author";
    case 2: return "Title";
    case 3: return "Subject";
    case 4: return "Keywords";
    case 5: return "Creator";
    case 6: return "Producer";
    default: return nullptr;
    }
}

bool isInfoKey(const QString &Key)
{
    // These bounds follow the switch in infoKeyName: a seventh key added there stays refused here
    // until the loop reaches it. The comparison minds case, so "title" is not a key.
    for (int k = 1; k <= 6; ++k)
        if (Key == QLatin1String(infoKeyName(k)))
            return true;
    return false;
}

} // namespace

// What a save adds to the document as it is written.
struct WriteOptions {
    // Owner, User, Strength and Permissions are looked at only when this is set.
    bool Encrypt = false;
    QByteArray Owner, User;
    int Strength = pdfStrength256AES;
    // Bits as built by EncodePermissions; 0 grants nothing.
    int Permissions = 0;
    QByteArray Version; // forced PDF version, empty to keep
    bool Linearize = false;
    bool KeepStreams = false; // every stream copied as it is
};

// One qpdf document; errors are kept by qpdf and read back as codes.
class QpdfDoc {
public:
    QpdfDoc() : FData(qpdf_init())
    {
        // Failures are reported through return values and lastError, so qpdf is kept from printing
        // errors and warnings to stderr.
        qpdf_silence_errors(FData);
        qpdf_set_suppress_warnings(FData, QPDF_TRUE);
    }
    ~QpdfDoc() { qpdf_cleanup(&FData); }
    // The destructor frees FData, so a copy would free it a second time.
    QpdfDoc(const QpdfDoc &) = delete;
    QpdfDoc &operator=(const QpdfDoc &) = delete;
    // Borrowed: the pointer ends with this object.
    qpdf_data data() const { return FData; }

    // 0 or an error code.
    int open(const QString &FileName, const QString &Password)
    {
        if (!QFileInfo(FileName).isFile())
            return pdfErrFileNotFound;
        // Kept in a variable because the call below takes a pointer into it.
        const QByteArray pw = Password.toUtf8();
        // The result is a bit mask. Only the error bit counts, so a file that qpdf could repair
        // with warnings still opens.
        if (qpdf_read(FData, QFile::encodeName(FileName).constData(), pw.isEmpty() ? nullptr : pw.constData())
            & QPDF_ERRORS)
            return lastError(pdfErrDamaged);
        // Touch the page tree so a damaged file fails here, not later.
        if (qpdf_get_num_pages(FData) < 0)
            return lastError(pdfErrDamaged);
        return 0;
    }
    // Gives FData a document without pages; addPage needs this first when a new file is built.
    void empty() { qpdf_empty_pdf(FData); }
    int pageCount() { return qpdf_get_num_pages(FData); }
    // Index counts from zero, while the library's page numbers count from one: page 1 is Index 0.
    qpdf_oh page(int Index) { return qpdf_get_page_n(FData, size_t(Index)); }
    // QPDF_FALSE appends at the end, so pages come out in the order of the calls. Page is a handle
    // of From, not of this document.
    bool addPage(QpdfDoc &From, qpdf_oh Page) { return !(qpdf_add_page(FData, From.FData, Page, QPDF_FALSE) & QPDF_ERRORS); }

    // Without Create the result may be something other than a dictionary, which the caller must
    // test. With Create, anything that is not a dictionary is replaced by a new, empty one.
    qpdf_oh info(bool Create)
    {
        const qpdf_oh trailer = qpdf_get_trailer(FData);
        qpdf_oh info = qpdf_oh_get_key(FData, trailer, "/Info");
        if (!qpdf_oh_is_dictionary(FData, info) && Create) {
            // The PDF format asks for /Info to be an indirect reference, so the dictionary is made
            // an object of its own before the trailer points to it.
            info = qpdf_make_indirect_object(FData, qpdf_oh_new_dictionary(FData));
            qpdf_oh_replace_key(FData, trailer, "/Info", info);
        }
        return info;
    }
    // A value already under the key is replaced. The text passes as a C string and so ends at its
    // first null character.
    void setInfo(const QString &Key, const QString &Value)
    {
        const qpdf_oh dict = info(true);
        const QByteArray k = '/' + Key.toLatin1();
        qpdf_oh_replace_key(FData, dict, k.constData(), qpdf_oh_new_unicode_string(FData, Value.toUtf8().constData()));
    }
    // Empty when there is no dictionary, no such key, or a value that is not a string, so a caller
    // cannot tell these from an empty text.
    QString getInfo(const QString &Key)
    {
        const qpdf_oh dict = info(false);
        if (!qpdf_oh_is_dictionary(FData, dict))
            return {};
        const QByteArray k = '/' + Key.toLatin1();
        const qpdf_oh v = qpdf_oh_get_key(FData, dict, k.constData());
        // qpdf lends the text only until a later call that returns a string; fromUtf8 copies it at
        // once.
        return qpdf_oh_is_string(FData, v) ? QString::fromUtf8(qpdf_oh_get_utf8_value(FData, v)) : QString();
    }

    // Writes through QSaveFile: a failed write leaves the old file (or
    // nothing) in place, never a half-written one. 0 or an error code.
    int save(const QString &FileName, const WriteOptions &Options = WriteOptions())
    {
        // The whole result is built in memory first, so the output file is not touched until qpdf
        // has succeeded. This call also creates the writer that the options act on, so
        // applyOptions has to come after it and before qpdf_write, anew for each save.
        if (qpdf_init_write_memory(FData) & QPDF_ERRORS)
            return lastError(pdfErrDamaged);
        applyOptions(Options);
        if (qpdf_write(FData) & QPDF_ERRORS)
            return lastError(pdfErrDamaged);
        QSaveFile out(FileName);
        if (!out.open(QIODevice::WriteOnly))
            return pdfErrOpenOutput;
        // The count written is not tested here because QSaveFile remembers a write error, and
        // commit() then returns false and drops the new file.
        out.write(reinterpret_cast<const char *>(qpdf_get_buffer(FData)), qint64(qpdf_get_buffer_length(FData)));
        return out.commit() ? 0 : pdfErrOpenOutput;
    }

    bool encrypted() { return qpdf_is_encrypted(FData) == QPDF_TRUE; }
    qpdf_oh root() { return qpdf_get_root(FData); }

private:
    // Valid only between qpdf_init_write_memory and qpdf_write. Values left at their defaults make
    // no call, so qpdf's own defaults hold for them.
    void applyOptions(const WriteOptions &O)
    {
        if (!O.Version.isEmpty())
            qpdf_force_pdf_version(FData, O.Version.constData());
        if (O.Linearize)
            qpdf_set_linearization(FData, QPDF_TRUE);
        if (O.KeepStreams) {
            // Both settings are needed: the first leaves existing filters undecoded, the second
            // stops qpdf from compressing streams that had no filter.
            qpdf_set_decode_level(FData, qpdf_dl_none);
            qpdf_set_compress_streams(FData, QPDF_FALSE);
        }
        // With no parameters set, qpdf by default keeps the encryption of its source, so a file
        // opened with a password is not written in the clear by an ordinary save.
        if (!O.Encrypt)
            return;
        const int p = O.Permissions;
        auto has = [p](int Bit) { return (p & Bit) ? QPDF_TRUE : QPDF_FALSE; };
        // pdfPermPrint is the gate and pdfPermPrintFull refines it: Print alone gives low
        // resolution, both give full, and PrintFull without Print gives no printing.
        const qpdf_r3_print_e print = !(p & pdfPermPrint)       ? qpdf_r3p_none
                                      : (p & pdfPermPrintFull) ? qpdf_r3p_full
                                                               : qpdf_r3p_low;
        // qpdf takes the user password first and the owner password second, the reverse of the
        // order in WriteOptions. The last two arguments encrypt the metadata as well and choose
        // AES over RC4.
        if (O.Strength == pdfStrength128AES)
            qpdf_set_r4_encryption_parameters_insecure(
                FData, O.User.constData(), O.Owner.constData(), has(pdfPermCopyAccess), has(pdfPermCopy),
                has(pdfPermAssemble), has(pdfPermAddNotes), has(pdfPermFillFields), has(pdfPermChange), print,
                QPDF_TRUE, QPDF_TRUE);
        else
            // The RC4 strengths are written as AES-256 too: RC4 protects nothing.
            qpdf_set_r6_encryption_parameters2(FData, O.User.constData(), O.Owner.constData(), has(pdfPermCopyAccess),
                                               has(pdfPermCopy), has(pdfPermAssemble), has(pdfPermAddNotes),
                                               has(pdfPermFillFields), has(pdfPermChange), print, QPDF_TRUE);
    }

    // Tells a wrong or missing password apart from other failures, which become Fallback. Fetching
    // the error clears it in qpdf, so a second call for the same failure would give Fallback.
    int lastError(int Fallback)
    {
        if (!qpdf_has_error(FData))
            return Fallback;
        const qpdf_error e = qpdf_get_error(FData);
        return qpdf_get_error_code(FData, e) == qpdf_e_password ? pdfErrPassword : Fallback;
    }
    qpdf_data FData;
};

namespace {

int openQpdf(QpdfDoc &Pdf, const QString &FileName, const QString &Password)
{
    return Pdf.open(FileName, Password);
}

} // namespace

// One open file seen twice: Client reads it through Fd, Writer opens it by FileName. They share no
// state, so a change in Writer does not show in Remote, Pages or Info.
struct TPdfLibrary::Doc {
    QString FileName;
    QString Password;
    // The document itself, kept open: it still draws after a move or delete.
    int Fd = -1;
    std::unique_ptr<TPageRendererClient> Client; // while it holds the document
    // Speaks of the present Client. It must go false when the client is dropped, or a new renderer
    // would be asked about a document it was never given.
    bool RemoteOpen = false;
    TRendererDocument Remote;
    bool Known = false; // Remote was read once
    // Keyed by page number from 1 and kept across a change of renderer. Map nodes do not move, so
    // the pointers pageOf returns outlast later insertions.
    std::map<int, TRendererPage> Pages;
    // Unset means not asked yet, which differs from a document that has no entries.
    std::optional<QMap<QString, QString>> Info;
    std::unique_ptr<QpdfDoc> Writer; // made when the document is to be changed
    // Applied at every save of this document, not used up by the first.
    WriteOptions Options;
    // Set by DASetInformation and left set after a save; from then on DAGetInformation reads from
    // Writer.
    bool Changed = false;

    ~Doc()
    {
        TPageRendererClient::Release(std::move(Client));
        if (Fd >= 0)
            ::close(Fd);
    }
};

TPdfLibrary::TPdfLibrary() = default;

TPdfLibrary::~TPdfLibrary()
{
    for (auto &[handle, doc] : FDocs)
        setClient(*doc, nullptr);
    FDocs.clear();
}

// Replaces the renderer of D and keeps FClients in step under the lock; a null Client just takes
// the present one away.
void TPdfLibrary::setClient(Doc &D, std::unique_ptr<TPageRendererClient> Client)
{
    std::unique_ptr<TPageRendererClient> old;
    {
        std::lock_guard g(FClientLock);
        if (D.Client)
            FClients.erase(std::remove(FClients.begin(), FClients.end(), D.Client.get()), FClients.end());
        old = std::move(D.Client);
        D.Client = std::move(Client);
        if (D.Client) {
            FClients.push_back(D.Client.get());
            // Abort sets its flag before it takes the lock. A client added here therefore either
            // sees the flag now or is already in the list when Abort walks it; testing the flag
            // outside the lock would leave a gap between the two.
            if (FAborted)
                D.Client->Abort();
        }
    }
    // Done after the lock is dropped, so that giving back a renderer does not hold up CancelRender
    // or Abort. By now the client is off the list and they can no longer reach it.
    TPageRendererClient::Release(std::move(old));
}

// Reaches the renderers attached at this moment. It leaves no flag behind, so one attached later
// works normally.
void TPdfLibrary::CancelRender()
{
    std::lock_guard g(FClientLock);
    for (TPageRendererClient *c : FClients)
        c->Cancel();
}

// Lasting, unlike CancelRender: with FAborted set, ensureRemote takes no further renderer and
// renderFailed reports failures as cancelled.
void TPdfLibrary::Abort()
{
    FAborted = true;
    std::lock_guard g(FClientLock);
    for (TPageRendererClient *c : FClients)
        c->Abort();
}

// Turns a failed renderer request into the library's error and returns false, so a caller can
// return its result directly. Cancelling is tested first because the client's own error is then
// only a consequence. Codes 404 and 409 pass through unchanged; another one, say 500, becomes
// pdfErrRender.
bool TPdfLibrary::renderFailed(Doc &D)
{
    TPageRendererClient *c = D.Client.get();
    if (FAborted || (c && c->WasCancelled()))
        setError(pdfErrCancelled, QStringLiteral("cancelled"));
    else if (c)
        setError(c->ErrorCode() == 404 || c->ErrorCode() == 409 ? c->ErrorCode() : pdfErrRender, c->ErrorText());
    // A renderer that failed serves no more; the next request takes another.
    if (c && !c->Healthy()) {
        // The client's code and text have been read by now; c must not be used after setClient,
        // which gives the client back.
        D.RemoteOpen = false;
        setClient(D, nullptr);
    }
    return false;
}

// Makes sure a healthy renderer has this document open, and sets the error when it returns false.
// A healthy client that lacks the document is kept and only asked to open it; an unhealthy one is
// replaced first.
bool TPdfLibrary::ensureRemote(Doc &D)
{
    if (D.RemoteOpen && D.Client && D.Client->Healthy())
        return true;
    if (FAborted) {
        setError(pdfErrCancelled, QStringLiteral("cancelled"));
        return false;
    }
    D.RemoteOpen = false;
    if (!D.Client || !D.Client->Healthy()) {
        QString why;
        std::unique_ptr<TPageRendererClient> c = TPageRendererClient::Acquire(&why);
        if (!c) {
            // Takes away the unhealthy client that was to be replaced.
            setClient(D, nullptr);
            setError(pdfErrNoRenderer, why);
            return false;
        }
        setClient(D, std::move(c));
    }
    // A description of its own for each renderer: none shares our offset.
    int fd = ::open(QByteArray("/proc/self/fd/" + QByteArray::number(D.Fd)).constData(), O_RDONLY | O_CLOEXEC);
    // Opening through /proc can fail, for instance where it is not mounted. D.Fd is then used
    // itself and must stay open, since a later renderer needs it.
    const bool own = fd >= 0;
    if (!own)
        fd = D.Fd;
    TRendererDocument doc;
    const bool ok = D.Client->Open(fd, D.Password, doc);
    if (own)
        ::close(fd);
    if (!ok)
        return renderFailed(D);
    // Page references and cached sizes come from the first reading. If that found 10 pages and the
    // file now has 9, they no longer fit, so the open is refused; Remote keeps the 10 and
    // RemoteOpen stays false, and the next request tries again.
    if (D.Known && doc.Pages != D.Remote.Pages) {
        setError(pdfErrDamaged, QStringLiteral("the document changed while it was open"));
        return false;
    }
    D.Remote = doc;
    D.Known = true;
    D.RemoteOpen = true;
    return true;
}

// Opens the file and attaches the engine ForChange asks for. The Doc is not in FDocs yet: the
// caller gives it a handle, and null means the error is set.
std::unique_ptr<TPdfLibrary::Doc> TPdfLibrary::openDoc(const QString &FileName, const QString &Password,
                                                       bool ForChange)
{
    auto d = std::make_unique<Doc>();
    d->FileName = FileName;
    d->Password = Password;
    // Only a regular file: a FIFO or a device would block the reader.
    d->Fd = ::open(QFile::encodeName(FileName).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (d->Fd < 0) {
        setError(errno == ENOENT || errno == ENOTDIR ? pdfErrFileNotFound : pdfErrOpenInput);
        return nullptr;
    }
    // O_NONBLOCK let the open return at once even for a FIFO without a writer, and this test then
    // turns it away. It asks the descriptor, not the name, so it holds for the very file Fd refers
    // to.
    if (::fstat(d->Fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        setError(pdfErrFileNotFound);
        return nullptr;
    }
    if (ForChange) {
        // Changing needs qpdf alone; the renderer is asked when something is read.
        if (!ensureWritable(*d))
            return nullptr;
    } else if (!ensureRemote(*d)) {
        return nullptr;
    }
    setError(pdfErrNone);
    return d;
}

// Opens the file with qpdf at the first change, by name and not through Fd, so FileName must still
// lead to it then. Writer is set only on success; after a failure the document can still be read
// and the next call tries again.
bool TPdfLibrary::ensureWritable(Doc &D)
{
    if (D.Writer)
        return true;
    auto q = std::make_unique<QpdfDoc>();
    const int err = openQpdf(*q, D.FileName, D.Password);
    if (err) {
        setError(err);
        return false;
    }
    D.Writer = std::move(q);
    return true;
}

// The pointer belongs to the Doc and ends with DACloseFile. Changes made through it are written by
// the next DASaveAsFile.
_qpdf_data *TPdfLibrary::writableQpdf(int Handle)
{
    Doc *d = handleDoc(Handle);
    return d && ensureWritable(*d) ? d->Writer->data() : nullptr;
}

// Sets pdfErrHandle for an unknown handle. The Doc stays at its address until it is closed,
// whatever other documents are opened meanwhile.
TPdfLibrary::Doc *TPdfLibrary::handleDoc(int Handle)
{
    auto it = FDocs.find(Handle);
    if (it == FDocs.end()) {
        setError(pdfErrHandle);
        return nullptr;
    }
    return it->second.get();
}

// Returns a handle, or 0 on failure. The handle is not barred from changes: a setter calls
// ensureWritable and adds the qpdf side then. The difference from DAOpenFile is which engine has
// to accept the file now.
int TPdfLibrary::DAOpenFileReadOnly(const QString &FileName, const QString &Password)
{
    auto d = openDoc(FileName, Password, false);
    if (!d)
        return 0;
    // Handles count up and are not given out again, so one kept after its close is refused instead
    // of reaching another document.
    const int h = FNextHandle++;
    FDocs[h] = std::move(d);
    return h;
}

int TPdfLibrary::DAOpenFile(const QString &FileName, const QString &Password)
{
    auto d = openDoc(FileName, Password, true);
    if (!d)
        return 0;
    const int h = FNextHandle++;
    FDocs[h] = std::move(d);
    return h;
}

int TPdfLibrary::DAGetPageCount(int Handle)
{
    Doc *d = handleDoc(Handle);
    if (!d)
        return 0;
    // Known, not RemoteOpen, is enough: the count stays available after a renderer is lost.
    if (!d->Known && !ensureRemote(*d))
        return 0;
    return d->Remote.Pages;
}

// A page reference is the page number itself. A bad handle has a count of 0, so it gives 0 as
// well.
int TPdfLibrary::DAFindPage(int Handle, int PageNumber)
{
    if (PageNumber < 1 || PageNumber > DAGetPageCount(Handle))
        return 0;
    return PageNumber;
}

// Answers from the cache without a renderer where it can. A Ref outside the document gives null
// without setting an error; a failed request sets one.
const TRendererPage *TPdfLibrary::pageOf(Doc &D, int Ref)
{
    if (const auto it = D.Pages.find(Ref); it != D.Pages.end())
        return &it->second;
    if (!ensureRemote(D) || Ref < 1 || Ref > D.Remote.Pages)
        return nullptr;
    TRendererPage page;
    if (!D.Client->Page(Ref, page)) {
        renderFailed(D);
        return nullptr;
    }
    // The size of every page is kept: a few numbers each.
    return &D.Pages.emplace(Ref, page).first->second;
}

namespace {

// The renderer gives the size as shown; callers want it as stored.
QSizeF storedSize(const TRendererPage &P)
{
    const QSizeF s(P.Width, P.Height);
    // A page stored as 595 by 842 points with rotation 90 is reported as 842 by 595; swapping the
    // sides gives the stored size back.
    return (P.Rotation == 90 || P.Rotation == 270) ? s.transposed() : s;
}

// Pixels of a side of Points at DPI, as the renderer sizes a whole page.
int pixels(double Points, double DPI)
{
    // Rounds to the nearest pixel: 595 points at 150 DPI are 1239.58, which gives 1240. The lower
    // bound keeps a tiny page from having no pixels, the upper one keeps the value within the
    // range of int.
    return int(std::clamp(std::floor(Points * DPI / 72.0 + 0.5), 1.0, 1e9));
}

} // namespace

double TPdfLibrary::DAGetPageWidth(int Handle, int PageRef)
{
    Doc *d = handleDoc(Handle);
    const TRendererPage *p = d ? pageOf(*d, PageRef) : nullptr;
    return p ? storedSize(*p).width() : 0.0;
}

double TPdfLibrary::DAGetPageHeight(int Handle, int PageRef)
{
    Doc *d = handleDoc(Handle);
    const TRendererPage *p = d ? pageOf(*d, PageRef) : nullptr;
    return p ? storedSize(*p).height() : 0.0;
}

int TPdfLibrary::DAPageRotation(int Handle, int PageRef)
{
    Doc *d = handleDoc(Handle);
    const TRendererPage *p = d ? pageOf(*d, PageRef) : nullptr;
    return p ? p->Rotation : 0;
}

QString TPdfLibrary::DAGetInformation(int Handle, const QString &Key)
{
    Doc *d = handleDoc(Handle);
    if (!d)
        return {};
    // After a change the qpdf document holds the current values; the cached map still has the old
    // ones.
    if (d->Writer && d->Changed)
        return d->Writer->getInfo(Key);
    if (!d->Info) {
        if (!ensureRemote(*d))
            return {};
        QMap<QString, QString> info;
        if (!d->Client->Information(info)) {
            renderFailed(*d);
            return {};
        }
        // Stored only after success, so a failed request is made again next time.
        d->Info = info;
    }
    return d->Info->value(Key);
}

int TPdfLibrary::DASetInformation(int Handle, const QString &Key, const QString &Text)
{
    Doc *d = handleDoc(Handle);
    if (!d)
        return 0;
    // Tested before ensureWritable, so a wrong key does not open the file with qpdf.
    if (!isInfoKey(Key)) {
        setError(pdfErrInfoKey);
        return 0;
    }
    if (!ensureWritable(*d))
        return 0;
    d->Writer->setInfo(Key, Text);
    d->Changed = true;
    return 1;
}

QImage TPdfLibrary::DARenderPageToImage(int Handle, int PageRef, double DPI)
{
    Doc *d = handleDoc(Handle);
    const TRendererPage *p = d ? pageOf(*d, PageRef) : nullptr;
    // Written as a negation so that NaN is refused along with zero and negative values.
    if (!p || !(DPI > 0))
        return {};
    // Uses the size as shown, not storedSize, since the picture is of the turned page. 595 by 842
    // points at 150 DPI give 1240 by 1754 pixels.
    return DARenderPageToImage(Handle, PageRef, DPI, DPI, pixels(p->Width, DPI), pixels(p->Height, DPI));
}

QImage TPdfLibrary::DARenderPageToImage(int Handle, int PageRef, double XRes, double YRes, int Width, int Height)
{
    return DARenderPageRegion(Handle, PageRef, XRes, YRes, QRect(0, 0, Width, Height));
}

// Region is in pixels of the page drawn at XRes and YRes; the whole page is the region from 0, 0
// with its full pixel size. A null image means failure, with the error set.
QImage TPdfLibrary::DARenderPageRegion(int Handle, int PageRef, double XRes, double YRes, const QRect &Region)
{
    Doc *d = handleDoc(Handle);
    if (!d || !ensureRemote(*d))
        return {};
    if (PageRef < 1 || PageRef > d->Remote.Pages) {
        setError(pdfErrPageRange);
        return {};
    }
    QImage image =
        d->Client->Render(PageRef, XRes, YRes, Region.x(), Region.y(), Region.width(), Region.height());
    if (image.isNull())
        renderFailed(*d);
    else
        setError(pdfErrNone);
    return image;
}

// A negative result means failure, so callers must not treat it as a plain true or false.
int TPdfLibrary::DAPageHasText(int Handle, int PageRef)
{
    Doc *d = handleDoc(Handle);
    if (!d || !ensureRemote(*d))
        return -1;
    if (PageRef < 1 || PageRef > d->Remote.Pages) {
        setError(pdfErrPageRange);
        return -1;
    }
    const int text = d->Client->HasText(PageRef);
    if (text < 0)
        renderFailed(*d);
    return text;
}

// Writes the whole document anew with the options gathered so far, even when nothing was changed.
// It stays open and can be changed and saved again.
int TPdfLibrary::DASaveAsFile(int Handle, const QString &FileName)
{
    Doc *d = handleDoc(Handle);
    if (!d || !ensureWritable(*d))
        return 0;
    if (const int err = d->Writer->save(FileName, d->Options)) {
        setError(err);
        return 0;
    }
    return 1;
}

void TPdfLibrary::DAKeepStreamData(int Handle)
{
    if (Doc *d = handleDoc(Handle))
        d->Options.KeepStreams = true;
}

// Returns 0 for an unknown handle without setting an error.
int TPdfLibrary::DACloseFile(int Handle)
{
    if (FSelected == Handle)
        FSelected = 0;
    const auto it = FDocs.find(Handle);
    if (it == FDocs.end())
        return 0;
    // Has to come before the erase: setClient takes the renderer off FClients under the lock,
    // which the Doc's destructor does not do, and CancelRender would otherwise call a client
    // already given back.
    setClient(*it->second, nullptr);
    FDocs.erase(it);
    return 1;
}

QString TPdfLibrary::DAGetPDFVersion(int Handle)
{
    Doc *d = handleDoc(Handle);
    if (!d || (!d->Known && !ensureRemote(*d)))
        return {};
    // The version read from the file; one set through SetInformation shows up in the saved file,
    // not here.
    return d->Remote.Version;
}

// The previous document is closed before the new one is tried, so after a failure nothing is
// selected.
int TPdfLibrary::LoadFromFile(const QString &FileName, const QString &Password)
{
    if (FSelected)
        DACloseFile(FSelected);
    FSelected = DAOpenFileReadOnly(FileName, Password);
    return FSelected ? 1 : 0;
}

int TPdfLibrary::PageCount()
{
    return FSelected ? DAGetPageCount(FSelected) : 0;
}

// Writes one file per page with the page number before the extension: pages 2 to 3 of "out.png"
// become "out2.png" and "out3.png". It stops at the first failure and leaves the pages already
// written.
int TPdfLibrary::RenderDocumentToFile(int DPI, int FirstPage, int LastPage, int Format, const QString &FileName)
{
    Doc *d = FSelected ? handleDoc(FSelected) : nullptr;
    if (!d)
        return 0;
    const char *fmt = nullptr;
    switch (Format) {
    case pdfFmtBMP: fmt = "bmp"; break;
    case pdfFmtJPEG: fmt = "jpeg"; break;
    case pdfFmtPNG: fmt = "png"; break;
    case pdfFmtTIFF: fmt = "tiff"; break;
    default: return 0; // metafile, EPS and GIF output have no writer here
    }
    if (FirstPage < 1 || LastPage > DAGetPageCount(FSelected) || FirstPage > LastPage) {
        setError(pdfErrPageRange);
        return 0;
    }
    const QFileInfo fi(FileName);
    // The extension is taken from FileName and does not decide the format, which Format alone
    // sets. Only the last suffix counts: "a.b.png" splits into "a.b" and ".png".
    const QString ext = fi.suffix().isEmpty() ? QString() : u'.' + fi.suffix();
    const QString base = FileName.left(FileName.size() - ext.size());
    for (int n = FirstPage; n <= LastPage; ++n) {
        QImage img = DARenderPageToImage(FSelected, n, DPI);
        if (img.isNull())
            return 0;
        // JPEG has no alpha channel, so the image is brought to plain RGB first; BMP is treated
        // the same way.
        if (Format != pdfFmtPNG && Format != pdfFmtTIFF)
            img = img.convertToFormat(QImage::Format_RGB888);
        const QString out = base + QString::number(n) + ext;
        QImageWriter w(out, fmt);
        if (Format == pdfFmtJPEG)
            w.setQuality(75);
        if (!w.write(img)) {
            // Removes what a failed write may have left, so no partial picture remains for this
            // page.
            QFile::remove(out);
            setError(pdfErrOpenOutput);
            return 0;
        }
    }
    return 1;
}

int TPdfLibrary::SetInformation(int Key, const QString &Text)
{
    if (!FSelected)
        return 0;
    if (Key == 0) {
        // The version is applied when the document is written.
        Doc *d = handleDoc(FSelected);
        // One digit on each side of the point: "1.7" and "2.0" pass, "1.10" and "3.0" do not.
        static const QRegularExpression version(QStringLiteral("^[12]\\.[0-9]$"));
        if (!d || !ensureWritable(*d))
            return 0;
        if (!version.match(Text).hasMatch()) {
            setError(pdfErrInfoKey);
            return 0;
        }
        d->Options.Version = Text.toLatin1();
        return 1;
    }
    const char *k = infoKeyName(Key);
    if (!k) {
        setError(pdfErrInfoKey);
        return 0;
    }
    return DASetInformation(FSelected, QLatin1String(k), Text);
}

// Key 0 gives an empty text here; the version is read with DAGetPDFVersion.
QString TPdfLibrary::GetInformation(int Key)
{
    const char *k = infoKeyName(Key);
    return FSelected && k ? DAGetInformation(FSelected, QLatin1String(k)) : QString();
}

int TPdfLibrary::SaveToFile(const QString &FileName)
{
    return FSelected ? DASaveAsFile(FSelected, FileName) : 0;
}

// Creates the list at its first use and returns its new length. The file is not looked at until
// the merge, and a name added twice is merged twice.
int TPdfLibrary::AddToFileList(const QString &ListName, const QString &FileName)
{
    FFileLists[ListName].append(FileName);
    return FFileLists[ListName].size();
}

int TPdfLibrary::ClearFileList(const QString &ListName)
{
    FFileLists.remove(ListName);
    return 1;
}

// Joins the files in list order. The result starts from an empty document and receives pages only,
// so the information entries of the sources are not carried over. DestFile is written after the
// last page was added, so an unreadable source leaves it as it was; the list itself is kept.
int TPdfLibrary::MergeFileListFast(const QString &ListName, const QString &DestFile)
{
    const QStringList files = FFileLists.value(ListName);
    if (files.isEmpty()) {
        setError(pdfErrOpenInput);
        return 0;
    }
    QpdfDoc out;
    out.empty();
    // Sources stay open until the result is written: pages are copied lazily.
    std::vector<std::unique_ptr<QpdfDoc>> sources;
    for (const QString &f : files) {
        auto src = std::make_unique<QpdfDoc>();
        const int err = openQpdf(*src, f, QString());
        if (err) {
            // No password can be given for a list, so a file that needs one gets an error of its
            // own.
            setError(err == pdfErrPassword ? pdfErrInputEncrypted : err);
            return 0;
        }
        const int n = src->pageCount();
        for (int i = 0; i < n; ++i)
            if (!out.addPage(*src, src->page(i))) {
                setError(pdfErrDamaged);
                return 0;
            }
        sources.push_back(std::move(src));
    }
    if (const int err = out.save(DestFile)) {
        setError(err);
        return 0;
    }
    setError(pdfErrNone);
    return 1;
}

int TPdfLibrary::ExtractPages(const QString &SourceFile, const QString &Password, const QList<int> &Pages,
                              const QString &DestFile)
{
    QpdfDoc src;
    if (const int err = openQpdf(src, SourceFile, Password)) {
        setError(err);
        return 0;
    }
    const int count = src.pageCount();
    if (Pages.isEmpty()) {
        setError(pdfErrPageRange);
        return 0;
    }
    // The whole list is checked before a page is copied. Pages go out in the order given, so 3, 1
    // puts page 3 first.
    for (int p : Pages)
        if (p < 1 || p > count) {
            setError(pdfErrPageRange);
            return 0;
        }
    QpdfDoc out;
    out.empty();
    for (int p : Pages)
        if (!out.addPage(src, src.page(p - 1))) {
            setError(pdfErrDamaged);
            return 0;
        }
    if (const int err = out.save(DestFile)) {
        setError(err);
        return 0;
    }
    setError(pdfErrNone);
    return 1;
}

int TPdfLibrary::EncodePermissions(bool CanPrint, bool CanCopy, bool CanChange, bool CanAddNotes, bool CanFillFields,
                                   bool CanCopyAccess, bool CanAssemble, bool CanPrintFull)
{
    return (CanPrint ? pdfPermPrint : 0) | (CanCopy ? pdfPermCopy : 0) | (CanChange ? pdfPermChange : 0)
           | (CanAddNotes ? pdfPermAddNotes : 0) | (CanFillFields ? pdfPermFillFields : 0)
           | (CanCopyAccess ? pdfPermCopyAccess : 0) | (CanAssemble ? pdfPermAssemble : 0)
           | (CanPrintFull ? pdfPermPrintFull : 0);
}

// Notes the settings for the next save; nothing is encrypted yet. The test for an encrypted
// document concerns the file as it was opened, so a second call before saving simply replaces the
// first one's settings.
int TPdfLibrary::Encrypt(const QString &Owner, const QString &User, int Strength, int Permissions)
{
    if (Strength < pdfStrength40RC4 || Strength > pdfStrength256AESX) {
        setError(pdfErrStrength);
        return 0;
    }
    if (Permissions & ~pdfPermAll) {
        setError(pdfErrPermissions);
        return 0;
    }
    Doc *d = FSelected ? handleDoc(FSelected) : nullptr;
    if (!d || !ensureWritable(*d))
        return 0;
    if (d->Writer->encrypted()) {
        setError(pdfErrAlreadyEncrypted);
        return 0;
    }
    d->Options.Encrypt = true;
    d->Options.Owner = Owner.toUtf8();
    d->Options.User = User.toUtf8();
    d->Options.Strength = Strength;
    d->Options.Permissions = Permissions;
    return 1;
}

namespace {

// The position is the Mode number of DASetPageMode, whose upper limit of 5 must follow the length
// of this table.
const char *const kPageModes[] = {"/UseNone", "/UseOutlines", "/UseThumbs", "/FullScreen", "/UseOC",
                                  "/UseAttachments"};
// Indexed by Layout 0 to 5; DASetPageLayout takes 6 as well, which has no entry here.
const char *const kPageLayouts[] = {"/SinglePage", "/OneColumn", "/TwoColumnLeft", "/TwoColumnRight",
                                    "/TwoPageLeft", "/TwoPageRight"};

} // namespace

int TPdfLibrary::DASetPageMode(int Handle, int Mode)
{
    Doc *d = handleDoc(Handle);
    if (!d || Mode < 0 || Mode > 5 || !ensureWritable(*d))
        return 0;
    qpdf_data q = d->Writer->data();
    qpdf_oh_replace_key(q, d->Writer->root(), "/PageMode", qpdf_oh_new_name(q, kPageModes[Mode]));
    return 1;
}

int TPdfLibrary::DASetPageLayout(int Handle, int Layout)
{
    Doc *d = handleDoc(Handle);
    if (!d || Layout < 0 || Layout > 6 || !ensureWritable(*d))
        return 0;
    qpdf_data q = d->Writer->data();
    // Without the key the reader's default layout applies. This has to be caught before the table
    // is indexed.
    if (Layout == 6)
        qpdf_oh_remove_key(q, d->Writer->root(), "/PageLayout");
    else
        qpdf_oh_replace_key(q, d->Writer->root(), "/PageLayout", qpdf_oh_new_name(q, kPageLayouts[Layout]));
    return 1;
}

int TPdfLibrary::SetPageMode(int Mode)
{
    return FSelected ? DASetPageMode(FSelected, Mode) : 0;
}

int TPdfLibrary::SetPageLayout(int Layout)
{
    return FSelected ? DASetPageLayout(FSelected, Layout) : 0;
}

// Makes the document open at a page. A positive Zoom is a percentage, -1 fits the page and -2 fits
// its width; 0 and values below -2 are refused without setting an error.
int TPdfLibrary::SetOpenActionDestination(int OpenPage, int Zoom)
{
    Doc *d = FSelected ? handleDoc(FSelected) : nullptr;
    if (!d || !ensureWritable(*d))
        return 0;
    // Counted in the qpdf document, because the destination refers to a page object of that one.
    if (OpenPage < 1 || OpenPage > d->Writer->pageCount()) {
        setError(pdfErrPageRange);
        return 0;
    }
    if (Zoom == 0 || Zoom < -2)
        return 0;
    qpdf_data q = d->Writer->data();
    const qpdf_oh dest = qpdf_oh_new_array(q);
    qpdf_oh_append_item(q, dest, d->Writer->page(OpenPage - 1));
    if (Zoom == -1) {
        qpdf_oh_append_item(q, dest, qpdf_oh_new_name(q, "/Fit"));
    } else if (Zoom == -2) {
        qpdf_oh_append_item(q, dest, qpdf_oh_new_name(q, "/FitH"));
        // Null for the top position leaves the reader's current value unchanged, as do the two
        // nulls for left and top below.
        qpdf_oh_append_item(q, dest, qpdf_oh_new_null(q));
    } else {
        qpdf_oh_append_item(q, dest, qpdf_oh_new_name(q, "/XYZ"));
        qpdf_oh_append_item(q, dest, qpdf_oh_new_null(q));
        qpdf_oh_append_item(q, dest, qpdf_oh_new_null(q));
        // PDF wants a factor, not a percentage: 150 becomes 1.5, written with at most two
        // decimals.
        qpdf_oh_append_item(q, dest, qpdf_oh_new_real_from_double(q, Zoom / 100.0, 2));
    }
    // The format lets /OpenAction be a destination array itself, so no action dictionary is
    // needed.
    qpdf_oh_replace_key(q, d->Writer->root(), "/OpenAction", dest);
    return 1;
}

int TPdfLibrary::RemoveOpenAction()
{
    Doc *d = FSelected ? handleDoc(FSelected) : nullptr;
    if (!d || !ensureWritable(*d))
        return 0;
    qpdf_oh_remove_key(d->Writer->data(), d->Writer->root(), "/OpenAction");
    return 1;
}

int TPdfLibrary::LinearizeFile(const QString &InputFileName, const QString &Password, const QString &OutputFileName,
                               int /*Options*/)
{
    QpdfDoc q;
    if (const int err = q.open(InputFileName, Password)) {
        setError(err);
        return 0;
    }
    WriteOptions o;
    o.Linearize = true;
    // The output may have the same name as the input, since the result is complete in memory
    // before the file is replaced.
    if (const int err = q.save(OutputFileName, o)) {
        setError(err);
        return 0;
    }
    setError(pdfErrNone);
    return 1;
}

} // namespace pdf
