#pragma once
// The PDF library operations the conversion engine relies on, over Poppler
// (read, render) and qpdf (change, merge, extract, write). Document handles
// ("DA" operations) are read on demand and closed by their opener.
//
// Threads: an object belongs to one thread at a time; separate objects may be
// used in separate threads at once. Nothing here shows a window or runs an
// event loop.
#include <QImage>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>

class QPicture;

namespace conversion {

class QpdfDoc;

// Error codes of LastErrorCode (texts in TxPDF::LastErrorStr).
enum PdfError : int {
    pdfErrNone = 0,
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
    // The page as drawn on screen at DPI; null image on failure.
    QImage DARenderPageToImage(int Handle, int PageRef, double DPI);
    // The page recorded as drawing commands (the stand-in for an EMF+ stream);
    // false when the page cannot be recorded.
    bool DARenderPageToPicture(int Handle, int PageRef, double DPI, QPicture &Picture);
    // Writes the (changed) document to FileName through a temporary file and
    // a rename, so FileName is never left half-written. 1 on success.
    int DASaveAsFile(int Handle, const QString &FileName);
    int DACloseFile(int Handle);
    // The document's PDF version, e.g. "1.7".
    QString DAGetPDFVersion(int Handle);

    // The selected document.
    int LoadFromFile(const QString &FileName, const QString &Password);
    int PageCount();
    // Renders pages FirstPage..LastPage (1-based, inclusive) at DPI; page N
    // goes to FileName's base + N + FileName's extension. 1 on success.
    int RenderDocumentToFile(int DPI, int FirstPage, int LastPage, int Format, const QString &FileName);
    // Information by index: 1 author, 2 title, 3 subject, 4 keywords,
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

    int LastErrorCode() const { return FLastError; }

protected:
    struct Doc;
    Doc *handleDoc(int Handle);
    void setError(int Code) { FLastError = Code; }
    std::unique_ptr<Doc> openDoc(const QString &FileName, const QString &Password, bool ForChange);
    bool ensureWritable(Doc &D);
    int selectedHandle() const { return FSelected; }

private:
    std::map<int, std::unique_ptr<Doc>> FDocs;
    QMap<QString, QStringList> FFileLists;
    int FNextHandle = 1;
    int FSelected = 0;
    int FLastError = 0;
};

} // namespace conversion
