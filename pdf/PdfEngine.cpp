/*
 * Builds document operations on the handles of TPdfLibrary, plus free functions that turn PDFs
 * into images and back, merge files, and read or resize pictures. The TxPDF methods mostly work on
 * the selected document, so one must be loaded first. A PDF/A mode is only recorded per handle in
 * FPDFAModes; the conversion happens later, in DASaveAsFile, through the function registered with
 * SetPdfaRewrite. Results are mostly built in a temporary or sandboxed file and moved to their
 * final name when complete. Failures are reported by return value, in TxPDF often with an error
 * code that ErrorText puts into words.
 */
#include "pdf/PdfEngine.h"

#include "foundation/FileUtils.h"
#include "foundation/RangeSplit.h"
#include "interpreters/InterpreterPackages.h"
#include "interpreters/InterpreterRun.h"
#include "interpreters/InterpreterSandbox.h"
#include "pdf/PdfFonts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QThread>
#include <QImageWriter>
#include <algorithm>
#include <atomic>
#include <filesystem>

namespace pdf {

namespace {

// Null until SetPdfaRewrite is called; until then, saving a document that has a PDF/A mode fails.
// Atomic, so one thread may register the function while another saves.
std::atomic<TxPDF::TPdfaRewrite> gPdfaRewrite{nullptr};

struct PaperSize {
    const char *Name;
    int W, H;
};

// Sizes in whole points, 72 to the inch: A4, 210 x 297 mm, is 595 x 842. PageName takes the first
// entry that fits, so the order matters where two entries share the same sides.
constexpr PaperSize kPapers[] = {
    {"A0", 2384, 3370}, {"A1", 1684, 2384}, {"A2", 1190, 1684}, {"A3", 842, 1190}, {"A4", 595, 842},
    {"A5", 420, 595}, {"A6", 298, 420}, {"A7", 210, 298}, {"A8", 148, 210}, {"B0", 2835, 4008},
    {"B1", 2004, 2835}, {"B2", 1417, 2004}, {"B3", 1001, 1417}, {"B4", 709, 1001}, {"B5", 499, 709},
    {"B6", 354, 499}, {"B7", 249, 354}, {"B8", 176, 249}, {"B9", 125, 176}, {"B10", 88, 125},
    {"C2", 1837, 578}, {"C3", 578, 919}, {"C4", 919, 649}, {"C5", 649, 459}, {"C6", 459, 323},
    {"Letter", 612, 792}, {"Legal", 612, 1008}, {"Ledger", 792, 1224}, {"Tabloid", 1224, 792},
    {"Executive", 522, 756}, {"ANSI C", 1584, 1224}, {"ANSI D", 2448, 1584}, {"ANSI E", 3168, 2448},
};

// "0.##": at most two decimals, no trailing zeros, "." as separator.
QString formatShort(double V)
{
    // The test for "." stops the loop from eating zeros of the whole part: "100.00" shrinks to
    // "100." and then "100", where it ends; "8.50" gives "8.5".
    QString s = QString::number(V, 'f', 2);
    while (s.contains(u'.') && (s.endsWith(u'0') || s.endsWith(u'.')))
        s.chop(1);
    return s;
}

QString programBaseName()
{
    // The path is empty when no application object exists, hence the fixed name.
    const QString path = QCoreApplication::applicationFilePath();
    return path.isEmpty() ? QStringLiteral("tolvreth") : QFileInfo(path).completeBaseName();
}

bool moveFile(const QString &From, const QString &To)
{
    // Must come first: with equal names the next step would delete the very file to be moved.
    if (From == To)
        return true;
    // QFile::rename does not overwrite, so an existing target has to go beforehand.
    if (QFile::exists(To) && !QFile::remove(To))
        return false;
    if (QFile::rename(From, To))
        return true;
    // Across file systems: copy, then remove the original.
    if (!QFile::copy(From, To))
        return false;
    // The result is ignored: once the copy is complete the move counts as done, even if the
    // original cannot be deleted.
    QFile::remove(From);
    return true;
}

bool sameContent(const QString &A, const QString &B)
{
    // Files of different size are ruled out here, so the loop can compare 64 KiB blocks in step
    // and stop at the end of the first file.
    QFile fa(A), fb(B);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    while (!fa.atEnd()) {
        if (fa.read(1 << 16) != fb.read(1 << 16))
            return false;
    }
    return true;
}

} // namespace

QString TxPDF::ErrorText(int Code)
{
    // 404, 409, 412 and 601 are also the codes of the renderer's "error" answers (kRendererErr...
    // in PageRendererProtocol.h), so the numbers must stay the same on both sides.
    switch (Code) {
    case 101: return QStringLiteral("The Strength parameter was invalid");
    case 102: return QStringLiteral("The Permissions parameter was invalid");
    case 103: return QStringLiteral("The document already encrypted");
    case 104: return QStringLiteral("The Encrypt function failed for an unknown reason");
    case 201: return QStringLiteral("The SetInformation function failed because the document is encrypted");
    case 202: return QStringLiteral("The Key parameter passed to the SetInformation function was out of range");
    case 301: return QStringLiteral("An invalid combination of barcode and option was sent to the DrawBarcode");
    case 302: return QStringLiteral("Non-numeric characters were sent to DrawBarcode using EAN-13");
    case 303: return QStringLiteral("The EAN-13 barcode has an invalid checksum character");
    case 401: return QStringLiteral("Could not open input file");
    case 402: return QStringLiteral("Output file already exists and could not be deleted");
    case 403: return QStringLiteral("Could not open output file");
    case 404: return QStringLiteral("Invalid password");
    case 405: return QStringLiteral("Document is not encrypted");
    case 406: return QStringLiteral("Document is already encrypted");
    case 407: return QStringLiteral("Invalid encryption strength");
    case 408: return QStringLiteral("Invalid permissions");
    case 409: return QStringLiteral("Invalid file structure, file is damaged");
    case 410: return QStringLiteral("One of the input files is encrypted");
    case 411: return QStringLiteral("File not found");
    case 412: return QStringLiteral("Invalid page range list");
    case 501: return QStringLiteral("The specified FileHandle was invalid");
    case 601: return QStringLiteral("The page renderer could not read the document");
    case 602: return QStringLiteral("Cancelled");
    case 603: return QStringLiteral("The page renderer cannot be started");
    case 604: return QStringLiteral("This PDF/A level cannot be written");
    default: return QStringLiteral("Unknown error: ") + QString::number(Code);
    }
}

QString TxPDF::LastErrorStr() const
{
    return ErrorText(LastErrorCode());
}

QString TxPDF::PageName(double Width, double Height, int Units)
{
    // Compares exactly, in both orientations. A page of 595.28 x 841.89 points therefore does not
    // count as A4 and is described in millimetres as "Custom (210 x 297 mm)".
    for (const PaperSize &p : kPapers) {
        if ((Width == p.W && Height == p.H) || (Width == p.H && Height == p.W))
            return QString::fromLatin1(p.Name);
    }
    double w = 0, h = 0;
    QString unit;
    if (Units == pdfUnitMM) {
        // One point is 25.4 / 72 mm.
        w = Width * 0.352777778;
        h = Height * 0.352777778;
        unit = QStringLiteral("mm");
    } else if (Units == pdfUnitInch) {
        w = Width / 72.0;
        h = Height / 72.0;
        unit = QStringLiteral("inch");
    }
    return QStringLiteral("Custom (%1 x %2 %3)").arg(formatShort(w), formatShort(h), unit);
}

void TxPDF::FixProducer()
{
    // Keys 5 and 6 get the same pair of values that SetPdfDocInfo writes as Creator and Producer
    // when it is given no Info.
    SetInformation(5, programBaseName());
    SetInformation(6, kCompanyName);
}

QString TxPDF::GetVersion()
{
    return selectedHandle() ? DAGetPDFVersion(selectedHandle()) : QString();
}

bool TxPDF::ExtractFilePagesEx2(const QString &SourceFile, const QString &Password, const QString &ExtractPages,
                                const QString &DestFile)
{
    // Loading comes first because the page count is needed to resolve the range; the extraction
    // itself goes back to SourceFile and its password.
    if (LoadFromFile(SourceFile, Password) != 1)
        return false;
    const int count = PageCount();
    QStringList groups;
    // TRangeSplit reports a bad range by throwing; here it becomes an error code, so no exception
    // reaches the caller.
    try {
        foundation::TRangeSplit range(count);
        range.Analize(ExtractPages);
        range.Generate(groups, 1, count);
    } catch (const std::exception &) {
        setError(pdfErrPageRange);
        return false;
    }
    QList<int> pages;
    for (const QString &page : groups)
        pages << page.toInt();
    // A range that selects nothing is an error too, rather than a request for an empty document.
    if (pages.isEmpty()) {
        setError(pdfErrPageRange);
        return false;
    }
    return TPdfLibrary::ExtractPages(SourceFile, Password, pages, DestFile) == 1;
}

TxPDF::~TxPDF()
{
    // FOwnedFile is the temporary PDF that MakeNonSearchable loaded as the current document. This
    // object owns it, so it is deleted along with the object.
    if (!FOwnedFile.isEmpty())
        QFile::remove(FOwnedFile);
}

bool TxPDF::SetVersion(const QString &Value)
{
    // Only the number after the dot is used: "1.7" gives minor 7, and "1.7" is written.
    const qsizetype dot = Value.indexOf(u'.');
    if (dot < 0 || !selectedHandle())
        return false;
    bool isNumber = false;
    const int minor = Value.mid(dot + 1).toInt(&isNumber);
    // False also covers the case where the document already has this version and nothing needs
    // writing.
    if (!isNumber || minor == 0 || Value == GetVersion())
        return false;
    // qpdf writes the new version header and keeps every object, outlines
    // included, so the pages need no copying into a new document.
    return SetInformation(0, QStringLiteral("1.") + QString::number(minor)) == 1;
}

// Saves the selected document to a temporary PDF, lets Ghostscript convert it inside the sandbox
// and moves the result to FileName. With PagePerFile, a document of several pages becomes one
// numbered file per page; a single page goes to FileName itself. False on any failure, without
// setting an error code here.
bool TxPDF::runGhostscript(const QString &Device, const QString &FileName, bool PagePerFile)
{
    const int pages = PageCount();
    if (pages < 1 || FileName.isEmpty())
        return false;
    QString program;
    try {
        program = interpreters::BoxedApp::ResolveInterpreter(QStringLiteral("gs"));
    } catch (const std::exception &) {
        return false;
    }
    // The document may hold changes not yet saved: Ghostscript reads a
    // private copy. Its name is absolute, so it never reads as an option
    // ("-...") or an argument file ("@...").
    const QString reserved = foundation::GetTempFileNameExt(QStringLiteral(".pdf"));
    if (reserved.isEmpty())
        return false;
    const QString source = QFileInfo(reserved).absoluteFilePath();
    // Declared before the save, so the reserved file is deleted on each way out from here, a
    // failed save included.
    struct Remove {
        QString Name;
        ~Remove() { QFile::remove(Name); }
    } removeSource{source};
    // As it stands: a PDF/A mode applies to the user's saves only.
    if (TPdfLibrary::DASaveAsFile(selectedHandle(), source) != 1)
        return false;

    // Ghostscript runs in the interpreter sandbox and writes into its scratch
    // folder; finished files are then moved into place, so a failed or
    // stopped run never leaves a partial file under the target's name.
    const QFileInfo target(FileName);
    // Absolute, like the source name, so the target does not depend on the current folder when the
    // files are moved out.
    const QString dest = target.absoluteFilePath();
    const bool perPage = PagePerFile && pages > 1;
    try {
        // Must outlive the run, which keeps a pointer to it; being declared first, it is destroyed
        // last.
        interpreters::TInterpreterSandbox box;
        // The sandbox hides the user's folders, so the source and the folder of the program have
        // to be let in by name.
        box.AddReadOnly(source);
        box.AddReadOnly(QFileInfo(program).absolutePath());
        // "%" in gs's output name starts a page-number format, so a literal one
        // is doubled; "%d" then numbers the pages from 1.
        const QString output = interpreters::GhostOutputName(box.Folder())
                               + (perPage ? QStringLiteral("/page%d") : QStringLiteral("/page"));
        QStringList args{QStringLiteral("-dSAFER"), QStringLiteral("-dBATCH"), QStringLiteral("-dNOPAUSE"),
                         QStringLiteral("-sDEVICE=") + Device};
        // Only the page-per-file output sets a resolution, for whatever the device has to turn
        // into pixels.
        if (PagePerFile)
            args << QStringLiteral("-r300");
        args << QStringLiteral("-sOutputFile=") + output << source;
        interpreters::TInterpreterRun run(program, args);
        run.SetSandbox(&box);
        run.SetTimeOut(interpreters::TInterpreterRun::DefaultTimeOut());
        // Leaving here destroys the box before anything was moved out, so the target stays as it
        // was.
        if (!run.Run().Succeeded())
            return false;

        if (!perPage)
            return box.MoveOut(QStringLiteral("page"), dest);
        // Checks that each page was written before the first one is moved, so a run that lost a
        // page does not leave part of a set at the target.
        for (int n = 1; n <= pages; ++n)
            if (box.Written(QStringLiteral("page%1").arg(n)).isEmpty())
                return false;
        const QString suffix = target.suffix();
        // Puts the number before the suffix: for "/d/out.eps", 4 characters are cut, and pages 1
        // and 2 become "/d/out1.eps" and "/d/out2.eps". Without a suffix the number simply ends
        // the name.
        const QString base = suffix.isEmpty() ? dest : dest.left(dest.size() - suffix.size() - 1);
        const QString ext = suffix.isEmpty() ? QString() : u'.' + suffix;
        for (int n = 1; n <= pages; ++n)
            if (!box.MoveOut(QStringLiteral("page%1").arg(n), base + QString::number(n) + ext))
                return false;
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool TxPDF::SaveToEPS(const QString &FileName)
{
    // An EPS file describes a single page, hence one file per page.
    return runGhostscript(QStringLiteral("eps2write"), FileName, true);
}

bool TxPDF::SaveToXPS(const QString &FileName)
{
    // No XPS printer on Linux: Ghostscript's XPS writer stands in for it.
    return runGhostscript(QStringLiteral("xpswrite"), FileName, false);
}

// Replaces the selected document by one whose pages are pictures of the old pages, so no text is
// left to search or copy. Only the information fields and the PDF/A mode are carried over; links
// and outlines are not. Until the new file is loaded, a failure just deletes the temporary file.
bool TxPDF::MakeNonSearchable()
{
    const int h = selectedHandle();
    const int pages = PageCount();
    if (!h || pages < 1)
        return false;
    const QString temp = foundation::GetTempFileNameExt(QStringLiteral(".pdf"));
    if (temp.isEmpty())
        return false;
    bool ok = true;
    {
        // The inner block ends the writer and the painter before the file is measured and loaded
        // below; until then it may be incomplete.
        QPdfWriter writer(temp);
        // At 72 dots per inch one painter unit is one point, so a rectangle of the page's size in
        // points fills the page.
        writer.setResolution(72);
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setCreator(programBaseName());
        QPainter painter;
        for (int n = 1; ok && n <= pages; ++n) {
            // The page as seen: Poppler renders with the page's rotation.
            QSizeF size(DAGetPageWidth(h, n), DAGetPageHeight(h, n));
            const int rotation = DAPageRotation(h, n);
            // The stored size does not include the rotation: a 595 x 842 page turned by 90 is
            // shown as 842 x 595, and the picture would be distorted without the swap.
            if (rotation == 90 || rotation == 270)
                size.transpose();
            // At 300 dpi a 595 x 842 point page becomes about 2479 x 3508 pixels. Only one page's
            // picture is held at a time.
            QImage picture = DARenderPageToImage(h, n, 300);
            if (size.isEmpty() || picture.isNull()) {
                ok = false;
                break;
            }
            // Opaque pixels: the writer then stores no transparency mask.
            picture = picture.convertToFormat(QImage::Format_RGB888);
            // Has to be set before begin or newPage, as it applies to the page started next; this
            // lets pages differ in size. ExactMatch keeps a size close to a standard one from
            // being replaced by it.
            writer.setPageSize(QPageSize(size, QPageSize::Point, QString(), QPageSize::ExactMatch));
            if (n == 1)
                ok = painter.begin(&writer);
            else
                ok = writer.newPage();
            if (ok)
                painter.drawImage(QRectF(QPointF(0, 0), size), picture);
        }
        // end() stands first in the expression so that it runs even when a page has failed.
        if (painter.isActive())
            ok = painter.end() && ok;
    }
    if (!ok || QFileInfo(temp).size() <= 0) {
        QFile::remove(temp);
        return false;
    }
    // Read before LoadFromFile, which makes the new file the selected document; afterwards these
    // calls would return the new file's values. Slot 0 stays unused, since key 0 is the version
    // (see SetVersion).
    QString info[7];
    for (int k = 1; k <= 6; ++k)
        info[k] = GetInformation(k);
    const int pdfaMode = PDFAMode();
    if (LoadFromFile(temp, QString()) != 1) {
        QFile::remove(temp);
        return false;
    }
    // Modes are stored by handle, so the new document needs its own entry or the next save would
    // be a plain PDF.
    if (pdfaMode)
        FPDFAModes[selectedHandle()] = pdfaMode;
    // Empty fields are not written, so what the writer itself put there remains.
    for (int k = 1; k <= 6; ++k)
        if (!info[k].isEmpty())
            SetInformation(k, info[k]);
    // On a second call the document replaced was itself such a temporary file. It is deleted only
    // now, because until the load succeeded it was still the current one.
    if (!FOwnedFile.isEmpty())
        QFile::remove(FOwnedFile);
    FOwnedFile = temp;
    return true;
}

// Adds a font to the pages of the selected document. A standard font yields an id above 0; a
// TrueType font yields no id, so the result is 0 and the error code tells whether it was added.
int TxPDF::AddFont(const QString &FontName)
{
    const int h = selectedHandle();
    if (!h) {
        setError(pdfErrHandle);
        return 0;
    }
    qpdf_data q = writableQpdf(h);
    if (!q)
        return 0;
    const int standard = PdfStandardFontNumber(FontName);
    if (standard >= 0) {
        // Asking again for the same standard font in the same document returns the first id and
        // adds nothing.
        const auto known = FFontIds.find({h, standard});
        if (known != FFontIds.end())
            return known->second;
        if (AddFontToPages(q, MakeStandardFont(q, standard)).isEmpty()) {
            setError(pdfErrDamaged);
            return 0;
        }
        setError(pdfErrNone);
        // The counter is shared by all documents of this object, so an id is not used twice.
        return FFontIds[{h, standard}] = ++FLastFontId;
    }
    const QString file = FindTrueTypeFont(FontName);
    if (file.isEmpty()) {
        setError(pdfErrFileNotFound);
        return 0;
    }
    QString why;
    const qpdf_oh font = MakeTrueTypeFont(q, file, why);
    if (!font) {
        setError(pdfErrOpenInput);
        return 0;
    }
    // An empty result means the font reached no page, which is reported as a damaged document.
    setError(AddFontToPages(q, font).isEmpty() ? pdfErrDamaged : pdfErrNone);
    return 0;
}

// Turns a level into the mode code kept in FPDFAModes; 0 means an unknown level. pdfaNone shares
// code 2 with pdfa1b, so PDFALevel turns it back into pdfa1b.
int TxPDF::PDFAModeCode(int PDFA_Ver, bool NewDocument)
{
    switch (PDFA_Ver) {
    case pdfaNone:
    case pdfa1b: return 2;
    case pdfa2b: return 201;
    case pdfa2u: return 202;
    case pdfa3b: return NewDocument ? 301 : 302;
    case pdfa3u: return 303;
    }
    return 0;
}

// The way back from a code: 301 and 302 differ only in NewDocument and give the same level. An
// unknown code gives pdfaNone.
int TxPDF::PDFALevel(int Mode)
{
    switch (Mode) {
    case 2: return pdfa1b;
    case 201: return pdfa2b;
    case 202: return pdfa2u;
    case 301:
    case 302: return pdfa3b;
    case 303: return pdfa3u;
    default: return pdfaNone;
    }
}

void TxPDF::SetPdfaRewrite(TPdfaRewrite Rewrite)
{
    gPdfaRewrite = Rewrite;
}

bool TxPDF::CanWritePdfaLevel(int Level)
{
    // The rewrite is Ghostscript's PDF writer: parts 1 to 3, conformance B only.
    switch (Level) {
    case pdfaNone:
    case pdfa1b:
    case pdfa2b:
    case pdfa3b: return true;
    default: return false;
    }
}

bool TxPDF::SetPDFAModeEx(int PDFA_Ver, bool NewDocument)
{
    const int mode = PDFAModeCode(PDFA_Ver, NewDocument);
    if (!selectedHandle() || !mode)
        return false;
    // Tests the level derived from the code, the same value DASaveAsFile later hands to the
    // rewrite, so a level it cannot write is refused now rather than at saving.
    if (!CanWritePdfaLevel(PDFALevel(mode))) {
        // Indexed by level, so the order must follow the values of the pdfa constants.
        static const char *const names[] = {"", "1b", "2b", "2u", "3b", "3u"};
        setError(pdfErrPdfaLevel, QStringLiteral("PDF/A-%1 cannot be written: the levels written are 1b, 2b and 3b")
                                      .arg(QLatin1String(names[PDFALevel(mode)])));
        return false;
    }
    FPDFAModes[selectedHandle()] = mode;
    setError(pdfErrNone);
    return true;
}

int TxPDF::PDFAMode() const
{
    // find rather than [], which would add an entry and make DASaveAsFile treat the document as
    // PDF/A.
    const auto it = FPDFAModes.find(selectedHandle());
    return it == FPDFAModes.end() ? 0 : it->second;
}

// Without a mode for this handle it is a plain save. Otherwise the document is saved to a
// temporary file, rewritten there to the wanted level and then copied to FileName. Internal copies
// call the base version directly to avoid the conversion.
int TxPDF::DASaveAsFile(int Handle, const QString &FileName)
{
    const auto mode = FPDFAModes.find(Handle);
    if (mode == FPDFAModes.end())
        return TPdfLibrary::DASaveAsFile(Handle, FileName);
    // Ghostscript rewrites a private copy; FileName is replaced only by the
    // finished PDF/A file, in one step.
    const QString copy = foundation::GetTempFileNameExt(QStringLiteral(".pdf"));
    if (copy.isEmpty()) {
        setError(pdfErrOpenOutput);
        return 0;
    }
    struct Remove {
        QString Name;
        ~Remove() { QFile::remove(Name); }
    } removeCopy{copy};
    // The class name is needed: without it this would call itself again.
    if (TPdfLibrary::DASaveAsFile(Handle, copy) != 1)
        return 0;
    // Loaded once, so the pointer tested is the one called, even if another thread replaces it in
    // between.
    const TPdfaRewrite rewrite = gPdfaRewrite.load();
    if (!rewrite || !rewrite(copy, PDFALevel(mode->second))) {
        setError(pdfErrOpenOutput);
        return 0;
    }
    QFile converted(copy);
    // QSaveFile writes beside FileName and renames on commit; a short write or failed commit
    // leaves the old file in place.
    QSaveFile out(FileName);
    if (!converted.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)
        || out.write(converted.readAll()) != converted.size() || !out.commit()) {
        setError(pdfErrOpenOutput);
        return 0;
    }
    return 1;
}

TPDFInfoProperties::TPDFInfoProperties(bool IsNull)
{
    // The single blank is not empty, so SetPdfDocInfo writes it instead of falling back to
    // kCompanyName for Creator and Producer.
    const QString v = IsNull ? QStringLiteral(" ") : kCompanyName;
    Author = Creator = Producer = v;
}

bool TPDFInfoProperties::IsInfo() const
{
    // kCompanyName is the constructor's default, so as Author or Creator it does not count as
    // information; Producer is not looked at.
    return (!Author.isEmpty() && Author != kCompanyName) || !Title.isEmpty() || !Subject.isEmpty()
        || !Keywords.isEmpty() || (!Creator.isEmpty() && Creator != kCompanyName);
}

// Names the image of one page: for "/a.b/my.scan.png" and page 3 the suffix is cut, "my.scan"
// becomes "my_scan", and the result is "/a.b/my_scan3.png".
QString PdfPageImageName(const QString &Dest, int Page)
{
    const QFileInfo fi(Dest);
    const QString ext = fi.suffix().isEmpty() ? QString() : u'.' + fi.suffix();
    QString name = fi.fileName();
    name.chop(ext.size());
    // Only the file name part: a "." in a folder name must stay.
    name.replace(u'.', u'_');
    const int slash = Dest.lastIndexOf(u'/');
    const QString folder = slash >= 0 ? Dest.left(slash + 1) : QString();
    return folder + name + QString::number(Page) + ext;
}

// Draws the pages one by one into numbered files beside Dest, in the format its suffix names;
// other suffixes, or none, give JPEG. MaxPages of 0 or less means no limit. With DeleteSource,
// Source is removed whether or not the conversion worked.
bool PdfToImages(const QString &Source, const QString &Dest, bool DeleteSource, int DPI, int MaxPages)
{
    bool ok = false;
    {
        // Lives in an inner block so that the document is closed before Source is deleted.
        TxPDF pdf;
        if (pdf.LoadFromFile(Source, QString()) == 1) {
            int count = pdf.PageCount();
            if (MaxPages > 0 && count > MaxPages)
                count = MaxPages;
            const QString ext = QFileInfo(Dest).suffix().toLower();
            int fmt = pdfFmtJPEG;
            if (ext == QLatin1String("gif"))
                fmt = pdfFmtGIF;
            else if (ext == QLatin1String("png"))
                fmt = pdfFmtPNG;
            else if (ext == QLatin1String("tiff") || ext == QLatin1String("tif"))
                fmt = pdfFmtTIFF;
            else if (ext == QLatin1String("emf"))
                fmt = pdfFmtEMFPlus;
            else if (ext == QLatin1String("wmf"))
                fmt = pdfFmtWMF;
            else if (ext == QLatin1String("eps"))
                fmt = pdfFmtEPS;
            else if (ext == QLatin1String("bmp"))
                fmt = pdfFmtBMP;
            // The library appends the page number to the base it is given.
            const QString suffix = QFileInfo(Dest).suffix();
            QString pattern = PdfPageImageName(Dest, 0);
            // Takes the page number out again: "/d/scan0.png" loses "0.png", 1 + 4 characters, and
            // gets its suffix back as "/d/scan.png". Going through PdfPageImageName keeps the base
            // equal to the names expected below.
            pattern.chop(1 + (suffix.isEmpty() ? 0 : suffix.size() + 1));
            if (!suffix.isEmpty())
                pattern += u'.' + suffix;
            // Page by page, so that a failure takes back the pages already
            // written rather than leaving part of the document beside Dest.
            QStringList written;
            ok = count > 0;
            for (int n = 1; ok && n <= count; ++n) {
                ok = pdf.RenderDocumentToFile(DPI, n, n, fmt, pattern) == 1;
                if (ok)
                    written << PdfPageImageName(Dest, n);
            }
            // A caller asking for one page expects the file under Dest itself, without a number.
            if (ok && MaxPages == 1)
                ok = moveFile(PdfPageImageName(Dest, 1), Dest);
            if (!ok)
                for (const QString &page : std::as_const(written))
                    QFile::remove(page);
        }
    }
    if (DeleteSource)
        QFile::remove(Source);
    return ok;
}

// Makes one page per image, one point per pixel, so a 1200 x 800 picture gives a 1200 x 800 point
// page. Missing, empty or unreadable files are skipped; the result is false when no image is left.
bool ImagesToPdf(const QStringList &Images, const QString &Dest, const QString &Caption)
{
    QPdfWriter writer(Dest);
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setCreator(programBaseName());
    QPainter painter;
    bool started = false;
    QString previous;
    for (const QString &file : Images) {
        const qint64 size = QFileInfo(file).size();
        if (size <= 0)
            continue;
        // Skip a repeated file, not merely one of the same size.
        if (!previous.isEmpty() && QFileInfo(previous).size() == size && sameContent(previous, file))
            continue;
        // Only the file just before is remembered, so a repeat further down the list still gets
        // its own page.
        previous = file;
        QImageReader reader(file);
        QImage img = reader.read();
        if (img.isNull())
            continue;
        // Shrinks only pictures that are large both as files (over 256 KiB) and in pixels: 3200 x
        // 2400 becomes 1600 x 1200.
        if (size > 262144 && (img.width() > 1600 || img.height() > 1600))
            img = img.scaled(1600, 1600, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        const QPageSize ps(QSizeF(img.width(), img.height()), QPageSize::Point, QString(),
                           QPageSize::ExactMatch);
        writer.setPageSize(ps);
        // The painter starts with the first readable image, because the page size has to be known
        // before begin.
        if (!started) {
            if (!painter.begin(&writer))
                return false;
            started = true;
        } else {
            writer.newPage();
        }
        const QRectF page(0, 0, img.width(), img.height());
        painter.drawImage(page, img);
        if (!Caption.isEmpty()) {
            QFont font = painter.font();
            font.setPointSizeF(16);
            painter.setFont(font);
            // The caption starts a fifth of the way down the page. More than 31 characters are
            // wrapped between margins of 100 points; shorter ones stay on one centred line.
            const double top = page.height() / 5;
            if (Caption.size() > 31)
                painter.drawText(QRectF(100, top, page.width() - 200, page.height() - top),
                                 Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, Caption);
            else
                painter.drawText(QRectF(0, top, page.width(), page.height() - top), Qt::AlignHCenter | Qt::AlignTop,
                                 Caption);
        }
    }
    if (!started)
        return false;
    return painter.end() && QFileInfo(Dest).size() > 0;
}

bool MergePdfFiles(const QStringList &Files, const QString &Dest, bool DeleteParts)
{
    if (Files.isEmpty())
        return false;
    // A single file is moved, not copied, whatever DeleteParts says.
    if (Files.size() == 1)
        return moveFile(Files.first(), Dest);
    TxPDF pdf;
    for (const QString &f : Files)
        pdf.AddToFileList(QStringLiteral("MergeList"), f);
    const bool ok = pdf.MergeFileListFast(QStringLiteral("MergeList"), Dest) > 0;
    // The parts go only when the merged file exists and has content. Dest may itself be one of the
    // parts and is then kept.
    if (ok && DeleteParts && QFileInfo(Dest).size() > 0) {
        for (const QString &f : Files)
            if (f != Dest)
                QFile::remove(f);
    }
    return ok;
}

bool SetPdfDocInfo(const QString &FileName, const TPDFInfoProperties *Info, bool Delay, bool OnlySmall)
{
    const QFileInfo fi(FileName);
    if (!fi.isFile())
        return false;
    // With OnlySmall, files above 2 MiB are left alone and the result is false.
    if (OnlySmall && fi.size() > 2097152)
        return false;
    // Blocks the calling thread for 0.7 seconds.
    if (Delay)
        QThread::msleep(700);
    // The changed document is written beside the file and renamed over it
    // only when complete (DASaveAsFile); any failure leaves the file alone.
    TxPDF pdf;
    const int h = pdf.DAOpenFile(FileName, QString());
    if (!h)
        return false;
    pdf.DAKeepStreamData(h);
    auto set = [&](const char *Key, const QString &Value) {
        pdf.DASetInformation(h, QLatin1String(Key), Value);
    };
    // With SaveDocInfo set, an empty value leaves the document's own entry standing; without it,
    // the entry is overwritten with the empty text. Info is used only when this is called, so a
    // null Info does no harm here.
    auto setKeeping = [&](const char *Key, const QString &Value) {
        if (!(Info->SaveDocInfo && Value.isEmpty()))
            set(Key, Value);
    };
    if (!Info) {
        set("Creator", programBaseName());
        set("Producer", kCompanyName);
    } else {
        set("Author", Info->Author);
        set("Creator", Info->Creator.isEmpty() ? kCompanyName : Info->Creator);
        setKeeping("Keywords", Info->Keywords);
        setKeeping("Subject", Info->Subject);
        setKeeping("Title", Info->Title);
        set("Producer", Info->Producer.isEmpty() ? kCompanyName : Info->Producer);
    }
    return pdf.DASaveAsFile(h, FileName) == 1;
}

// Copies Source to Dest byte for byte, except that in the first line containing Old each
// occurrence there is replaced by New. On failure Dest keeps its former content.
bool ReplaceInFirstMatchingLine(const QString &Source, const QString &Dest, const QByteArray &Old,
                                const QByteArray &New)
{
    QFile in(Source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QSaveFile out(Dest);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    // An empty Old would match in any line, so it counts as already replaced and the file is just
    // copied.
    bool replaced = Old.isEmpty();
    while (!in.atEnd()) {
        // Caps the memory used at 1 MiB per step; a longer line comes in pieces, each treated as a
        // line.
        QByteArray line = in.readLine(1 << 20);
        if (!replaced && line.contains(Old)) {
            line.replace(Old, New);
            replaced = true;
        }
        if (out.write(line) != line.size())
            return false;
    }
    return out.commit();
}

namespace {

// A reader that takes ".thm" thumbnails as JPEG.
void prepareReader(QImageReader &Reader, const QString &FileName)
{
    Reader.setFileName(FileName);
    if (QFileInfo(FileName).suffix().compare(QLatin1String("thm"), Qt::CaseInsensitive) == 0)
        Reader.setFormat("jpeg");
    // Turns the picture as its stored orientation says, so callers see the width and height as
    // viewed.
    Reader.setAutoTransform(true);
}

QByteArray writerFormat(const QString &FileName)
{
    const QString ext = QFileInfo(FileName).suffix().toLower();
    if (ext == QLatin1String("thm") || ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        return "jpeg";
    if (ext == QLatin1String("tif"))
        return "tiff";
    // Without a suffix the format is empty, which saveImage refuses.
    return ext.toLatin1();
}

// Writes through a temporary file beside FileName, so a failed write leaves
// whatever was there.
bool saveImage(const QImage &Image, const QString &FileName, int Quality)
{
    const QByteArray fmt = writerFormat(FileName);
    // Checked before the file is opened, so an unsupported suffix touches nothing on disk.
    if (fmt.isEmpty() || !QImageWriter::supportedImageFormats().contains(fmt))
        return false;
    QSaveFile out(FileName);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    QImageWriter w(&out, fmt);
    w.setQuality(Quality);
    if (!w.write(Image)) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

// Renames over an existing file in one step.
bool replaceFile(const QString &From, const QString &To)
{
    std::error_code ec;
    // Unlike QFile::rename this replaces an existing target. It fails across file systems, where
    // moveFile would copy.
    std::filesystem::rename(QFile::encodeName(From).toStdString(), QFile::encodeName(To).toStdString(), ec);
    return !ec;
}

} // namespace

bool ConvertImageFile(const QString &Source, const QString &Dest)
{
    QImageReader r;
    prepareReader(r, Source);
    const QImage img = r.read();
    if (img.isNull())
        return false;
    saveImage(img, Dest, 75);
    return true;
}

QImage LoadImageMaxSize(const QString &FileName, int MaxSize)
{
    QImageReader r;
    prepareReader(r, FileName);
    QImage img = r.read();
    // A MaxSize of 0 or less means no limit, and a picture that already fits is not enlarged. With
    // 1600, a 4000 x 3000 picture becomes 1600 x 1200.
    if (img.isNull() || MaxSize <= 0 || (img.width() <= MaxSize && img.height() <= MaxSize))
        return img;
    return img.scaled(MaxSize, MaxSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

bool ResizeImageFile(const QString &Source, int MaxSize, const QString &Dest)
{
    int quality = 60;
    // Keeps a ".jpg" at its own quality when that is above 60: 85 stays 85, while 40, or 0 for
    // unknown, gives 60.
    if (QFileInfo(Source).suffix().compare(QLatin1String("jpg"), Qt::CaseInsensitive) == 0)
        quality = std::max(quality, JpegQuality(Source));
    const QImage img = LoadImageMaxSize(Source, MaxSize);
    if (img.isNull())
        return false;
    if (saveImage(img, Dest, quality))
        return true;
    // When Dest cannot be written, for instance because its suffix has no writer, the picture goes
    // beside it as JPEG: "pic.xyz" becomes "pic.jpg". The result is then true although Dest itself
    // was not written.
    const QFileInfo d(Dest);
    return saveImage(img, d.dir().filePath(d.completeBaseName() + QLatin1String(".jpg")), quality);
}

bool GetImageSize(const QString &FileName, int &Width, int &Height)
{
    QImageReader r;
    prepareReader(r, FileName);
    // Has to follow prepareReader, which switches it on: the size wanted is the stored one, so a
    // photo marked as turned may have its sides swapped compared with LoadImageMaxSize.
    r.setAutoTransform(false);
    const QSize s = r.size();
    if (!s.isValid())
        return false;
    Width = s.width();
    Height = s.height();
    return true;
}

// Estimates the quality a JPEG was saved with by comparing its luminance quantization table with
// the standard one and inverting libjpeg's scaling rule. 0 means unknown: not a JPEG, or no such
// table in the first 64 KiB.
int JpegQuality(const QString &FileName)
{
    // The standard luminance table (zig-zag order), which quality 50 uses as is.
    static const int kStd[64] = {16, 11, 12, 14, 12, 10, 16, 14,  13, 14,  18,  17,  16,  19,  24,  40,
                                 26, 24, 22, 22, 24, 49, 35, 37,  29, 40,  58,  51,  61,  60,  57,  51,
                                 56, 55, 64, 72, 92, 78, 64, 68,  87, 69,  55,  56,  80,  109, 81,  87,
                                 95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray head = f.read(1 << 16);
    const auto *b = reinterpret_cast<const unsigned char *>(head.constData());
    const qsizetype n = head.size();
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8)
        return 0;
    qsizetype i = 2;
    // Walks the segments: FF, a marker, then a big-endian length that counts its own two bytes but
    // not the marker, so the next segment lies 2 + len further on.
    while (i + 4 <= n && b[i] == 0xFF) {
        const int marker = b[i + 1];
        const qsizetype len = (b[i + 2] << 8) | b[i + 3];
        // After DA the compressed picture data begins and there are no more headers to walk; a
        // length below 2 cannot be valid.
        if (marker == 0xDA || len < 2)
            break;
        // DB holds quantization tables. 67 is 2 length bytes, 1 info byte and 64 values; with
        // 16-bit values it is 2 + 1 + 128 = 131. Together with the check against n, this keeps the
        // reads below inside the buffer.
        if (marker == 0xDB && i + 2 + len <= n && len >= 67) {
            const int info = b[i + 4];
            const bool wide = (info >> 4) != 0;
            // The low half of the info byte is the table's number, 0 being the one normally used
            // for luminance. Only the first table of a segment is examined.
            if ((info & 0x0F) == 0 && (!wide || len >= 131)) {
                double sum = 0;
                for (int k = 0; k < 64; ++k) {
                    const int q = wide ? (b[i + 5 + 2 * k] << 8) | b[i + 6 + 2 * k] : b[i + 5 + k];
                    // Each entry as a percentage of the standard one; averaging evens out the
                    // rounding of single entries.
                    sum += q * 100.0 / kStd[k];
                }
                const double scale = sum / 64;
                // At quality 75 the entries are about half the standard, so scale is 50 and (200 -
                // 50) / 2 gives 75. At scale 200 the other branch gives 5000 / 200 = 25. A scale
                // of 0 takes the first branch, so nothing is divided by zero.
                const double quality = scale <= 100 ? (200 - scale) / 2 : 5000 / scale;
                return std::clamp(int(quality + 0.5), 1, 100);
            }
        }
        i += 2 + len;
    }
    return 0;
}

// Stacks the images into one JPEG and then deletes the sources. All are decoded before anything is
// written, so an unreadable one leaves the files as they were, and Dest may be one of the inputs.
bool CombineImagesVertically(const QStringList &Images, const QString &Dest)
{
    if (Images.isEmpty())
        return false;
    // A single image is renamed as it is, without being encoded again.
    if (Images.size() == 1)
        return Images[0] == Dest || replaceFile(Images[0], Dest);
    QList<QImage> parts;
    int width = 0;
    // 64 bits, so the sum cannot overflow before it is checked; after the check it fits an int.
    qint64 height = 0;
    for (const QString &name : Images) {
        QImageReader r;
        prepareReader(r, name);
        QImage img = r.read();
        if (img.isNull())
            return false;
        width = std::max(width, img.width());
        height += img.height();
        parts << img;
    }
    // JPEG cannot hold more than 65535 rows or columns.
    if (height > 65535 || width > 65535)
        return false;
    QImage all(width, int(height), QImage::Format_RGB888);
    // Narrower images sit at the left edge, and the space to their right stays white.
    all.fill(Qt::white);
    {
        // The inner block ends the painter before the image is written out.
        QPainter p(&all);
        int y = 0;
        for (const QImage &img : parts) {
            p.drawImage(0, y, img);
            y += img.height();
        }
    }
    QSaveFile out(Dest);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    QImageWriter w(&out, "jpeg");
    w.setQuality(100);
    if (!w.write(all)) {
        out.cancelWriting();
        return false;
    }
    if (!out.commit())
        return false;
    // Runs only after a successful commit; skipping Dest keeps the new file when it took the name
    // of a source.
    for (const QString &name : Images)
        if (name != Dest)
            QFile::remove(name);
    return true;
}

} // namespace pdf
