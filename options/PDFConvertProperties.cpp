/*
 * Keeps the settings of a PDF conversion consistent with each other and turns them into output
 * names, page lists and image sizes. Convert type, extraction method and file name template are
 * linked: changing the type rewrites the template's extension, and changing the method may replace
 * the whole template. Loading ends by setting the type again, so these rules also cover stored
 * values. InitDestination measures the first source page to give picture and paper a starting
 * size, and GetFileNameByTemplate later builds a name from the template, the page number and the
 * document's own texts.
 */
#include "options/PDFConvertProperties.h"

#include "foundation/FileUtils.h"
#include "foundation/RangeSplit.h"
#include "foundation/Template.h"
#include "options/ImageFormatProperties.h"
#include "options/PDFFileProperties.h"
#include "options/PageTitle.h"
#include "options/PaperProperties.h"
#include "options/WatermarkProperties.h"
#include "pdf/PdfLibrary.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMetaEnum>
#include <QMutex>
#include <QMutexLocker>

using foundation::EConvertError;

namespace options {

namespace {

// Guards g_programKey, which all sets share. SetConvertType holds it while calling the lookup, and
// the mutex is not recursive, so a lookup must neither install another lookup nor set a type to
// pdtTIF.
QMutex g_keyLock;
std::function<QString(const QString &)> g_programKey;

bool sameText(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The dot is part of the answer. A dot counts only after the last slash, so "a.b/c" has no
// extension; with neither character both positions are -1 and the result is empty.
QString extensionOf(const QString &name)
{
    const qsizetype slash = name.lastIndexOf(u'/');
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > slash ? name.mid(dot) : QString();
}

QString withoutExtension(const QString &name)
{
    const qsizetype slash = name.lastIndexOf(u'/');
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > slash ? name.left(dot) : name;
}

} // namespace

QString TPDFConvertProperties::ConvertTypeExt(TPDFConvertType type)
{
    // Indexed by the enumeration's value, so entries must stay in its order. Values out of range
    // are clamped to the first or last entry rather than read outside the table.
    static const char *exts[kConvertTypeCount] = {
        "txt", "docx", "docx", "rtf", "xlsx", "htm", "xhtml", "csv", "bmp", "jpg",
        "tiff", "gif", "png", "wmf", "emf", "psd", "ps", "eps", "pcl", "pdf",
        "dxf", "svg", "hpgl", "cgm", "ppt", "pdf_bw", "xml", "xps", "pdf", "pdf"};
    return QLatin1String(exts[qBound(0, int(type), kConvertTypeCount - 1)]);
}

QString TPDFConvertProperties::DefaultTemplate(TPDFExtractMethod method)
{
    switch (method) {
    case pemNone:
        return QStringLiteral("[Name].pdf");
    case pemBookmarks:
        return QStringLiteral("[bookmark].pdf");
    case pemBarcode:
        return QStringLiteral("[barcode].pdf");
    case pemPagePart:
        return QStringLiteral("[part].pdf");
    // The remaining methods write numbered pages, so their template holds a # for
    // GetFileNameByTemplate to fill.
    default:
        return QStringLiteral("[Name].page#.pdf");
    }
}

void TPDFConvertProperties::SetProgramCommandKeyLookup(std::function<QString(const QString &)> lookup)
{
    QMutexLocker lock(&g_keyLock);
    g_programKey = std::move(lookup);
}

TPDFConvertProperties::TPDFConvertProperties(QObject *parent, TCreateKind kind)
    : TCustomProperties(parent, kind)
    , FEncrypt(new TPDFEncryptProperties(this))
    , FTitle(new TPageTitle(this))
    , FPDF(new TPDFFileProperties(this))
    , FSplitBookmarks(new TSplitBookmarksProperties(this))
    , FSplitBarcode(new TSplitBarcodeProperties(this))
    , FSplitPagePart(new TSplitPagePartProperties(this))
    , FPaper(new TPaperProperties(this))
    , FPicture(new TPictureProperties(this))
    , FJPEG(new TJPEGFileProperties(this))
    , FTIFF(new TTIFFileProperties(this))
    , FWatermark(new TWatermarkProperties(this))
{
    FPropertyOptions.setFlag(potControlCombine, false);
    FTitle->Header()->FVisible = false;
    FTitle->Footer()->FVisible = false;
    FPaper->FOptions = TPaperProperties::ppoAutosize;
    // Taken straight from the table so that a new set has an extension matching its type without
    // running SetConvertType and its effects on the template.
    DefaultExt = ConvertTypeExt(FConvertType);
}

TPDFConvertProperties::~TPDFConvertProperties() = default;

void TPDFConvertProperties::SetConvertType(TPDFConvertType value)
{
    FConvertType = value;
    QString ext = ConvertTypeExt(value);
    // TIFF output normally gets "tiff"; the program-wide key "c" with the value "tif", in any
    // case, selects the shorter form.
    if (value == pdtTIF) {
        QMutexLocker lock(&g_keyLock);
        if (g_programKey && sameText(g_programKey(QStringLiteral("c")), QStringLiteral("tif")))
            ext = QStringLiteral("tif");
    }
    // Must follow the choice above, because the default extension and the template have to receive
    // the same text.
    SetDefaultExt(ext);
    // Only the template's extension changes; "set up" stays as it was.
    FFileNameTemplate = withoutExtension(FFileNameTemplate) + u'.' + ext;
    // Only these four types put several pages on one image with a limited number of rows; for
    // others the limit is removed, -1 meaning none.
    if (value != pdtBMP && value != pdtJPG && value != pdtGIF && value != pdtPNG)
        FPagesByHeight = -1;
    // Deleting pages works on a page selection and gives one result per source, so method and
    // combining are forced. This comes after the extension change because SetExtractMethod
    // compares the finished template with the defaults.
    if (value == pdtPDFDelete) {
        SetExtractMethod(pemPages);
        FCombineMethod = cmNone;
    }
}

void TPDFConvertProperties::SetFileNameTemplate(const QString &value)
{
    FFileNameTemplate = value;
    IsSetupFileNameTemplate = true;
}

void TPDFConvertProperties::SetCombinePages(int value)
{
    // Refused before storing, so the previous count survives the exception.
    if (value < 1)
        throw EConvertError(QStringLiteral("CombinePages must be at least 1, not %1").arg(value));
    FCombinePages = value;
}

void TPDFConvertProperties::SetSingleImage(bool value)
{
    FSingleImage = value;
    if (value)
        FbSeparateFiles = sfUnite;
}

void TPDFConvertProperties::SetbSeparateFiles(TSeparateFile value)
{
    // Both fields express one choice: sfUnite and a single image go together, and every other
    // value clears the flag. SetSingleImage only forces sfUnite when switched on.
    FbSeparateFiles = value;
    FSingleImage = value == sfUnite;
}

void TPDFConvertProperties::SetRotationAngle(int value)
{
    // The angle is stored as given; only the four quarter turns also update FRotate, and other
    // angles leave it as it was.
    FRotationAngle = value;
    switch (value) {
    case 0:
        FRotate = prtNone;
        break;
    case 90:
        FRotate = prtCW;
        break;
    case 270:
        FRotate = prtCCW;
        break;
    case 180:
        FRotate = prtFlipVertical;
        break;
    default:
        break;
    }
}

void TPDFConvertProperties::SetRotate(TPDFRotate value)
{
    FRotate = value;
    // Indexed by the enumeration's value, so it relies on that order and on a value of 0 to 3:
    // index 1 gives 270 and index 2 gives 90.
    static constexpr int angles[] = {0, 270, 90, 180};
    FRotationAngle = angles[value];
}

void TPDFConvertProperties::SetEndPageStr(const QString &value)
{
    // "0x" with two hex digits stores that single character: "0x0C" becomes character 12, and
    // anything after the two digits is dropped. A code of zero or unreadable digits fall through,
    // and the text is kept literally.
    if (value.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive)) {
        bool ok = false;
        const int code = value.mid(2, 2).toInt(&ok, 16);
        if (ok && code > 0) {
            FEndPageStr = QString(QChar(code));
            return;
        }
    }
    FEndPageStr = value;
}

void TPDFConvertProperties::SetPagesByWidth(int value)
{
    // CalculateImageDimensions divides by this value, so zero must never get in.
    if (value < 1)
        throw EConvertError(QStringLiteral("PagesByWidth must be at least 1, not %1").arg(value));
    FPagesByWidth = value;
}

void TPDFConvertProperties::SetExtractMethod(TPDFExtractMethod value)
{
    FExtractMethod = value;
    bool isDefault = false;
    // A template equal to one of the defaults counts as untouched and may be replaced. The
    // comparison covers the whole text, extension included, but ignores case.
    for (int m = pemNone; m <= pemEven; ++m)
        isDefault = isDefault || sameText(FFileNameTemplate, DefaultTemplate(TPDFExtractMethod(m)));
    auto has = [this](const char *s) { return FFileNameTemplate.contains(QLatin1String(s), Qt::CaseInsensitive); };
    // A user's own template is replaced only when it uses a macro that the new method cannot fill.
    // Going to barcodes turns "[bookmark]-x.pdf" into "[barcode].pdf", while "out#.pdf" stays.
    if (isDefault || (has("[bookmark]") && value != pemBookmarks) || (has("[barcode]") && value != pemBarcode)
        || (has("[part]") && value != pemPagePart)) {
        // A template that already names the bookmark suits the method. Assigning it to itself
        // changes no text but marks it as set up.
        if (value == pemBookmarks && has("[bookmark"))
            SetFileNameTemplate(FFileNameTemplate);
        else
            SetFileNameTemplate(DefaultTemplate(value == pemNone || value == pemBookmarks || value == pemBarcode
                                                        || value == pemPagePart
                                                    ? value
                                                    : pemPages));
    }
    // PDF to PDF makes sense only when pages are extracted, so that option follows the method.
    FPropertyOptions.setFlag(potCanConvertToItself, value != pemNone);
}

void TPDFConvertProperties::SetPDFEngine(int value)
{
    // Checked as a number before the cast, so the field can hold only a listed engine.
    if (value < enPDFEngine || value > enGhost)
        throw EConvertError(QStringLiteral("PDFEngine must be 0 to 3, not %1").arg(value));
    FPDFEngineType = TPDFEngineType(value);
}

bool TPDFConvertProperties::IsNeedRender() const
{
    return FConvertType == pdtDOC || FConvertType == pdtXLS || FConvertType == pdtHTML || FConvertType == pdtXHTML;
}

bool TPDFConvertProperties::IsNeedCombine() const
{
    return FConvertType == pdtBMP || FConvertType == pdtJPG || FConvertType == pdtGIF || FConvertType == pdtPNG;
}

bool TPDFConvertProperties::WizardShowUnite() const
{
    return (FExtractMethod == pemPages || FExtractMethod == pemOdd || FExtractMethod == pemEven)
           && FConvertType != pdtPDFDelete;
}

bool TPDFConvertProperties::WizardShowSplitTemplate() const
{
    return List.Count() == 1
           && (FExtractMethod == pemPages || FExtractMethod == pemBookmarks || FExtractMethod == pemOdd
               || FExtractMethod == pemEven)
           && FConvertType != pdtPDFDelete;
}

bool TPDFConvertProperties::WizardSelectCombi() const
{
    // Combining is offered only for several sources and for the two types that can hold many pages
    // in one file.
    return List.Count() > 1 && (FConvertType == pdtTIF || FConvertType == pdtPDF);
}

bool TPDFConvertProperties::WizardSelectFolder() const
{
    // A single source gets a file name instead. Several sources need a folder unless combining is
    // offered, and an empty list also gets one.
    return List.Count() == 0 || (List.Count() > 1 && !WizardSelectCombi());
}

bool TPDFConvertProperties::WizardSplitterShowExtractPages() const
{
    return FConvertType == pdtPDF
           && (FExtractMethod == pemPages || FExtractMethod == pemOdd || FExtractMethod == pemEven);
}

void TPDFConvertProperties::SetConvertTypeStr(const QString &value)
{
    const qsizetype colon = value.indexOf(u':');
    // The text may be "type:method", and the base sees only the part before the colon. It goes
    // first: an unknown type throws before the method is touched, and a method given explicitly is
    // applied on top of whatever the type set.
    TCustomProperties::SetConvertTypeStr(colon < 0 ? value : value.left(colon));
    if (colon < 0)
        return;
    const QString method = value.mid(colon + 1);
    if (method.isEmpty())
        return;
    const QMetaEnum e = QMetaEnum::fromType<TPDFExtractMethod>();
    // An unrecognised method falls back to pages. "PDF:Bookmarks" is looked up as "pemBookmarks"
    // in any case, while "PDF:" with nothing after the colon leaves the method alone.
    TPDFExtractMethod found = pemPages;
    for (int i = 0; i < e.keyCount(); ++i) {
        if (sameText(QString::fromLatin1(e.key(i)), QStringLiteral("pem") + method)) {
            found = TPDFExtractMethod(e.value(i));
            break;
        }
    }
    SetExtractMethod(found);
}

void TPDFConvertProperties::LoadFromIni(foundation::IXMLIni &ini)
{
    // The base must load first, since the rules work on the loaded template and methods and may
    // override them, for example by dropping a stored row limit.
    TCustomProperties::LoadFromIni(ini);
    // The type itself is not stored; its rules apply again to what loaded.
    SetConvertType(FConvertType);
}

bool TPDFConvertProperties::CanStart()
{
    if (!TCustomProperties::CanStart())
        return false;
    // The bookmark macro has a text of its own only when splitting by bookmarks, so any other
    // method must not start with such a template.
    if (FFileNameTemplate.contains(QStringLiteral("[bookmark]"), Qt::CaseInsensitive) && FExtractMethod != pemBookmarks)
        return false;
    return FExtractMethod != pemPagePart;
}

bool TPDFConvertProperties::ShowWizardPage(const QString &page)
{
    // Deleting pages adds nothing to them, so the pages that set up added content are hidden.
    if (FConvertType == pdtPDFDelete) {
        for (const char *p : {"Watermark", "Header", "Footer", "HeaderImage", "FooterImage"})
            if (sameText(page, QLatin1String(p)))
                return false;
    }
    return TCustomProperties::ShowWizardPage(page);
}

bool TPDFConvertProperties::InitDestination()
{
    // Only the base can make this fail. Everything below merely finds starting sizes, so a source
    // that cannot be measured still answers true and keeps the existing ones.
    if (!TCustomProperties::InitDestination())
        return false;
    if (List.Count() == 0)
        return true;
    // Only a PDF is opened: the PDF library complains on standard error about
    // anything else (a PCL file, a missing one). Like the PDF library, the
    // header may follow some bytes of junk.
    const QString first = List.GetPath(0);
    if (!foundation::ReadFileBytes(first, 1024).contains("%PDF-"))
        return true;
    pdf::TPdfLibrary pdf;
    const int doc = pdf.DAOpenFileReadOnly(first, QString());
    if (!doc || !pdf.DAFindPage(doc, 1))
        return true;
    QSizeF pts(pdf.DAGetPageWidth(doc, 1), pdf.DAGetPageHeight(doc, 1));
    // Width and height are swapped for a quarter turn, so the sizes match the page as it is seen:
    // 612 by 792 points turned by 90 becomes 792 by 612.
    if (pdf.DAPageRotation(doc, 1) % 180 != 0)
        pts.transpose();
    if (pts.isEmpty())
        return true;
    // Points are 1/72 inch, so 612 by 792 points gives 8.5 by 11 inches and, at 96, 816 by 1056
    // pixels. A size the user chose to keep is not overwritten; the paper size below is set
    // regardless.
    if (!FPicture->FStoreSize)
        FPicture->InitSize(pts.width() / 72, pts.height() / 72, 96);
    FPaper->SetPaperSize(pts.width(), pts.height(), TPaperProperties::puPoints);
    return true;
}

void TPDFConvertProperties::EnsureLog()
{
    // Has to come first: the loop uses Log() without testing it.
    TCustomProperties::EnsureLog();
    // The nested passwords are kept out of the log as well.
    for (const QString &secret : {FEncrypt->OwnerPassword(), FEncrypt->UserPassword(),
                                  FPDF->Encrypt()->OwnerPassword(), FPDF->Encrypt()->UserPassword(),
                                  FPDF->Sign()->FPFXPassword}) {
        if (!secret.isEmpty())
            Log()->AddSecret(secret);
    }
}

QString TPDFConvertProperties::EndPageCode() const
{
    QString out;
    for (qsizetype i = 0; i < FEndPageStr.size(); ++i) {
        // A $ and two hex digits stand for one character, so "$0D$0A" gives a carriage return and
        // a line feed. A $ without two valid digits becomes character 19, and the two places after
        // it are skipped all the same.
        if (FEndPageStr.at(i) == u'$') {
            bool ok = false;
            const int code = FEndPageStr.mid(i + 1, 2).toInt(&ok, 16);
            out += QChar(ok && FEndPageStr.mid(i + 1, 2).size() == 2 ? code : 19);
            i += 2;
        } else {
            out += FEndPageStr.at(i);
        }
    }
    return out;
}

QString TPDFConvertProperties::CalculateExtractPages(int pageCount) const
{
    foundation::TTemplate tmpl(FExtractPages, 0, QStringLiteral("[]:"));
    for (foundation::TMacro &m : tmpl) {
        bool ok = false;
        const int k = m.Name.trimmed().toInt(&ok);
        // Numbers in brackets count from the end, with [1] as the last page: for 10 pages "1-[3]"
        // becomes "1-8". A name that is not a number gives an empty text, and one above the page
        // count gives zero or less, so the result still needs a range check by its user.
        m.Value = ok ? QString::number(pageCount - k + 1) : QString();
    }
    return tmpl.Value();
}

void TPDFConvertProperties::CalculateImageDimensions(int pageCount, int &width, int &height) const
{
    // Width and height come in as the size of one page and leave as that of the whole sheet. Rows
    // are rounded up: 7 pages, 3 to a row, need 6 / 3 + 1 = 3. No pages count as one, and a
    // positive FPagesByHeight caps the rows.
    int rows = (qMax(pageCount, 1) - 1) / FPagesByWidth + 1;
    if (FPagesByHeight > 0)
        rows = qMin(rows, FPagesByHeight);
    width = width * FPagesByWidth;
    height = height * rows;
}

QString TPDFConvertProperties::GetFileNameByTemplate(const QString &templ, const QString &fileName, int page,
                                                     int pages, int currentCounter, const QString &bookmark,
                                                     bool preview)
{
    QString t = templ;
    // Numbering starts at currentCounter: page 1 with a start of 5 is number 5.
    QString n = QString::number(page + currentCounter - 1);
    int width = 0;
    const qsizetype hash = t.indexOf(u'#');
    // A digit right after the first # sets the width and is removed, so that it does not appear in
    // the name: "#4" writes page 3 as 0003. With no digit, or with 0, the width is that of the
    // last number, so page 3 of 12 is 03. Longer numbers are never cut.
    if (hash >= 0 && hash + 1 < t.size() && t.at(hash + 1).isDigit()) {
        width = t.at(hash + 1).digitValue();
        t.remove(hash + 1, 1);
    }
    if (width == 0)
        width = int(QString::number(pages + currentCounter - 1).size());
    n = n.rightJustified(width, u'0');

    const QString baseName = withoutExtension(fileName.mid(fileName.lastIndexOf(u'/') + 1));
    // The whole name is made safe: values come from the document (bookmark
    // titles, barcodes) and from date pictures, and must not name a folder.
    foundation::TTemplate tmpl(t, foundation::toFileName, QStringLiteral("[]:"));
    for (foundation::TMacro &m : tmpl) {
        const QString name = m.Name;
        if (sameText(name, QStringLiteral("name")) || m.IsName(QStringLiteral("name"))) {
            m.Value = baseName;
            // A # inside the macro disappears once the value takes its place, too early for the
            // replacement at the end, so the number is added here.
            if (m.Name.contains(u'#') || m.Format.contains(u'#'))
                m.Value += n;
        } else if (sameText(name, QStringLiteral("bookmark")) || sameText(name, QStringLiteral("barcode"))) {
            // The same argument carries bookmark and barcode text. Blank text falls back to the
            // source name, and a trailing ".pdf" is cut so that "[bookmark].pdf" does not end in
            // it twice.
            QString v = bookmark.trimmed();
            if (v.isEmpty())
                v = baseName;
            if (v.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
                v.chop(4);
            m.Value = v;
        } else if (sameText(name, QStringLiteral("part"))) {
            if (preview)
                m.Value = QStringLiteral("_part_");
            else if (FConvertType == pdtPDF && FExtractMethod == pemPagePart)
                m.Value = bookmark;
            else
                m.Value.clear();
        } else if (sameText(name, QStringLiteral("date"))) {
            m.Value = m.Get(QDateTime::currentDateTime());
        } else if (sameText(name, QStringLiteral("Sequence"))) {
            m.Value = m.Get(qint64(Sequence));
        } else if (sameText(name, QStringLiteral("Counter"))) {
            m.Value = m.Get(qint64(FFileNameTemplateCounter));
            // Each Counter macro moves the stored counter on, so a call changes later names, and
            // two such macros in one template get different numbers.
            ++FFileNameTemplateCounter;
        } else {
            m.Value = m.Source();
        }
    }
    QString out = tmpl.Value();
    // Every # outside a macro is filled here, after the macros have their values.
    out.replace(u'#', n);
    // A template without an extension gets the one SetConvertType chose.
    if (extensionOf(out).isEmpty())
        out += u'.' + DefaultExt;
    return out;
}

} // namespace options
