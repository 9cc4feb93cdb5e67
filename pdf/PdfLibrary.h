#pragma once
// The PDF library operations the conversion engine relies on: reading and
// drawing through the sandboxed page renderer (PageRendererClient.h: Poppler
// never parses a document in this process), changing, merging, extracting
// and writing through qpdf. Document handles ("DA" operations) are read on
// demand and closed by their opener. An open document keeps its file open,
// so its pages still draw after it was moved or deleted.
//
// Threads: an object belongs to one thread at a time; separate objects may be
// used in separate threads at once. CancelRender and Abort may be called
// from any thread. Nothing here shows a window or runs an event loop.
#include <QImage>
#include <QList>
#include <QMap>
#include <QRect>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>

#include <atomic>
#include <mutex>
#include <vector>

struct _qpdf_data;

namespace pdf {

class QpdfDoc;
class TPageRendererClient;
struct TRendererPage;

// Error codes of LastErrorCode (texts in TxPDF::LastErrorStr).
enum PdfError : int {
    pdfErrNone = 0,
    pdfErrStrength = 101,
    pdfErrPermissions = 102,
    pdfErrAlreadyEncrypted = 103,
    pdfErrInfoEncrypted = 201,
    pdfErrInfoKey = 202,
    pdfErrOpenInput = 401,
    pdfErrOpenOutput = 403,
    pdfErrPassword = 404,
    pdfErrDamaged = 409,
    pdfErrInputEncrypted = 410,
    pdfErrFileNotFound = 411,
    pdfErrPageRange = 412,
    pdfErrHandle = 501,
    pdfErrRender = 601,    // the page renderer could not answer (LastErrorText says why)
    pdfErrCancelled = 602, // the request was cancelled
    pdfErrNoRenderer = 603, // no page renderer could be started (LastErrorText says why)
    pdfErrPdfaLevel = 604,  // a PDF/A level that cannot be written as asked (LastErrorText says why)
};

// Image formats of RenderDocumentToFile.
enum PdfRenderFormat : int {
    pdfFmtBMP = 0,
    pdfFmtJPEG = 1,
    pdfFmtWMF = 2,
    pdfFmtEPS = 4,
    pdfFmtPNG = 5,
    pdfFmtGIF = 6,
    pdfFmtTIFF = 7,
    pdfFmtEMFPlus = 8,
};

// Strengths of Encrypt. RC4 is broken, so both RC4 strengths write AES-256.
enum PdfStrength : int {
    pdfStrength40RC4 = 0,
    pdfStrength128RC4 = 1,
    pdfStrength128AES = 2,
    pdfStrength256AES = 3,
    pdfStrength256AESX = 4,
};

// Permission bits of EncodePermissions and Encrypt (bits of the PDF /P entry).
enum PdfPermission : int {
    pdfPermPrint = 1 << 2,
    pdfPermChange = 1 << 3,
    pdfPermCopy = 1 << 4,
    pdfPermAddNotes = 1 << 5,
    pdfPermFillFields = 1 << 8,
    pdfPermCopyAccess = 1 << 9,
    pdfPermAssemble = 1 << 10,
    pdfPermPrintFull = 1 << 11,
    pdfPermAll = pdfPermPrint | pdfPermChange | pdfPermCopy | pdfPermAddNotes | pdfPermFillFields | pdfPermCopyAccess
                 | pdfPermAssemble | pdfPermPrintFull,
};

class TPdfLibrary {
public:
    TPdfLibrary();
    virtual ~TPdfLibrary();
    TPdfLibrary(const TPdfLibrary &) = delete;
    TPdfLibrary &operator=(const TPdfLibrary &) = delete;

    // Handle above 0 when open, 0 when not readable (LastErrorCode says why:
    // 404 a password is needed, 411 no such file, 409 damaged, 401 other).
    int DAOpenFileReadOnly(const QString &FileName, const QString &Password);
    // Opens for changing; 0 when failed, with LastErrorCode as above.
    int DAOpenFile(const QString &FileName, const QString &Password);
    int DAGetPageCount(int Handle);
    // Reference of the 1-based page PageNumber, 0 when missing.
    int DAFindPage(int Handle, int PageNumber);
    // Page size in points as stored, before the page's rotation is applied.
    double DAGetPageWidth(int Handle, int PageRef);
    double DAGetPageHeight(int Handle, int PageRef);
    // The page's rotation in degrees: 0, 90, 180 or 270.
    int DAPageRotation(int Handle, int PageRef);
    // Keys "Title", "Author", "Subject", "Keywords", "Creator", "Producer".
    QString DAGetInformation(int Handle, const QString &Key);
    // 1 when set; needs a handle of DAOpenFile.
    int DASetInformation(int Handle, const QString &Key, const QString &Text);
    // The next saves copy every stream as it is, neither decoded nor
    // compressed: for a change of the document information alone, which
    // then costs little more than copying the file.
    void DAKeepStreamData(int Handle);
    // The page as drawn on screen at DPI; null image on failure.
    QImage DARenderPageToImage(int Handle, int PageRef, double DPI);
    // The page drawn at XRes x YRes dots per inch into a Width x Height
    // picture from its top left corner (the stand-in for an EMF+ stream: a
    // bitmap at the size shown); null image on failure.
    QImage DARenderPageToImage(int Handle, int PageRef, double XRes, double YRes, int Width, int Height);
    // Part of the page drawn at XRes x YRes: the pixels of Region (from the
    // page's top left corner) only; null image on failure.
    QImage DARenderPageRegion(int Handle, int PageRef, double XRes, double YRes, const QRect &Region);
    // 1 when the page holds text, 0 when not, -1 when it cannot be read.
    int DAPageHasText(int Handle, int PageRef);
    // Writes the (changed) document to FileName through a temporary file and
    // a rename, so FileName is never left half-written. 1 on success.
    virtual int DASaveAsFile(int Handle, const QString &FileName);
    int DACloseFile(int Handle);
    // The document's PDF version, e.g. "1.7".
    QString DAGetPDFVersion(int Handle);

    // The selected document.
    int LoadFromFile(const QString &FileName, const QString &Password);
    int PageCount();
    // Renders pages FirstPage..LastPage (1-based, inclusive) at DPI; page N
    // goes to FileName's base + N + FileName's extension. 1 on success.
    int RenderDocumentToFile(int DPI, int FirstPage, int LastPage, int Format, const QString &FileName);
    // Information by index: 0 the PDF version written on save ("1.4"), 1 author, 2 title, 3 subject, 4 keywords,
    // 5 creator, 6 producer. 1 when set.
    int SetInformation(int Key, const QString &Text);
    QString GetInformation(int Key);
    // Writes the selected document (with its changes); 1 on success.
    int SaveToFile(const QString &FileName);

    // Merging in list order.
    int AddToFileList(const QString &ListName, const QString &FileName);
    int ClearFileList(const QString &ListName);
    // Above 0 on success.
    int MergeFileListFast(const QString &ListName, const QString &DestFile);
    // A new document of the listed 1-based pages of SourceFile, in list
    // order (a page may repeat). 1 on success; 412 for a page out of range.
    int ExtractPages(const QString &SourceFile, const QString &Password, const QList<int> &Pages,
                     const QString &DestFile);

    // Permissions for Encrypt.
    static int EncodePermissions(bool CanPrint, bool CanCopy, bool CanChange, bool CanAddNotes, bool CanFillFields,
                                 bool CanCopyAccess, bool CanAssemble, bool CanPrintFull);
    // Encrypts the selected document when it is saved. 1 when accepted;
    // 0 with 101 (bad strength), 102 (bad permissions) or 103 (the document
    // is encrypted already). Print-full without print allows no printing.
    int Encrypt(const QString &Owner, const QString &User, int Strength, int Permissions);
    // Page mode: 0 none, 1 outlines, 2 thumbnails, 3 full screen, 4 optional
    // content, 5 attachments. Page layout: 0 single page, 1 one column,
    // 2/3 two columns odd left/right, 4/5 two pages odd left/right, 6 no
    // preference (the entry is removed). 1 when set.
    int SetPageMode(int Mode);
    int SetPageLayout(int Layout);
    int DASetPageMode(int Handle, int Mode);
    int DASetPageLayout(int Handle, int Layout);
    // The document opens at the 1-based OpenPage: Zoom -1 fits the window,
    // -2 the width, above 0 is a percentage. 1 when set.
    int SetOpenActionDestination(int OpenPage, int Zoom);
    int RemoveOpenAction();
    // Writes a linearized copy of InputFileName (its encryption kept) to
    // OutputFileName, through a temporary file. 1 on success.
    int LinearizeFile(const QString &InputFileName, const QString &Password, const QString &OutputFileName,
                      int Options);

    int LastErrorCode() const { return FLastError; }
    // Why the page renderer failed, for pdfErrRender and the like; empty
    // when it did not.
    QString LastErrorText() const { return FLastErrorText; }

    // Any thread: the render or page request running now ends with
    // pdfErrCancelled; later ones run.
    void CancelRender();
    // Any thread: the request running now and every later one fail with
    // pdfErrCancelled, at once.
    void Abort();

protected:
    struct Doc;
    Doc *handleDoc(int Handle);
    void setError(int Code, const QString &Text = QString())
    {
        FLastError = Code;
        FLastErrorText = Text;
    }
    std::unique_ptr<Doc> openDoc(const QString &FileName, const QString &Password, bool ForChange);
    bool ensureWritable(Doc &D);
    // The document open in a healthy renderer (a new one after a failure).
    bool ensureRemote(Doc &D);
    // Page Ref as shown, cached.
    const TRendererPage *pageOf(Doc &D, int Ref);
    // Takes over a failed request's code and text; answers false.
    bool renderFailed(Doc &D);
    void setClient(Doc &D, std::unique_ptr<TPageRendererClient> Client);
    int selectedHandle() const { return FSelected; }
    // The qpdf document of Handle, to be changed in place and written by the
    // next save; null (with LastErrorCode) when it cannot be opened for that.
    _qpdf_data *writableQpdf(int Handle);

private:
    std::map<int, std::unique_ptr<Doc>> FDocs;
    QMap<QString, QStringList> FFileLists;
    int FNextHandle = 1;
    int FSelected = 0;
    int FLastError = 0;
    QString FLastErrorText;
    std::mutex FClientLock; // the renderers in use, for CancelRender and Abort
    std::vector<TPageRendererClient *> FClients;
    std::atomic<bool> FAborted{false};
};

} // namespace pdf
