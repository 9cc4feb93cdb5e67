/*
 * Exposes the settings as Qt properties over plain fields, so that generic code can read and write
 * them by name while conversion code uses the typed getters. Some options go through setters over
 * private fields; the others are public fields bound with MEMBER and take a value unchecked.
 * Several properties are second views of one field, such as PDFEngine of PDFEngineType or
 * CombineIntervalsCmd of CombineMethod, so the last write to either wins. The Wizard and
 * underscore properties have no setter and answer from the current state at each read, with the
 * convert type and the extract method as the main inputs.
 */
#pragma once
// The property set of a print-file conversion: the target type (one of 30),
// the page-file name template, the page selection, the source password and
// the format option objects (PDF, Paper, Picture, JPEG, TIFF, Watermark,
// Title). Further options of the framework's other conversions are stored
// and copied with it.
#include "options/CustomProperties.h"
#include "options/ImageFormatProperties.h"
#include "options/PDFFileProperties.h"
#include "options/PageTitle.h"
#include "options/PaperProperties.h"
#include "options/WatermarkProperties.h"

#include <QRect>
#include <QSize>
#include <functional>

namespace options {


// A QObject cannot be copied or assigned, so these values have to be carried over one property at
// a time. The MEMBER properties write straight into the fields, without a check or a change
// signal.
class TSplitBookmarksProperties : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int Level MEMBER FLevel)
    Q_PROPERTY(QString Names MEMBER FNames)
    Q_PROPERTY(TSplitBoookmarkNameType SplitByName MEMBER FSplitByName)
public:
    // The type name is repeated in Q_PROPERTY and Q_ENUM, and all three have to change together.
    // Q_ENUM makes the enumerator names available as text at run time, so renaming one changes
    // what a lookup by name accepts.
    enum TSplitBoookmarkNameType { sbnAll, sbnNames };
    Q_ENUM(TSplitBoookmarkNameType)
    using QObject::QObject;
    // Starts below zero, and no setter keeps a range, so a reader has to expect negative levels.
    int FLevel = -1;
    QString FNames;
    TSplitBoookmarkNameType FSplitByName = sbnAll;
};

// Two independent switches, both off at the start, held in an object of their own so that they
// appear as a nested group under SplitBarcode.
class TSplitBarcodeProperties : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool SkipPageWithBarcode MEMBER FSkipPageWithBarcode)
    Q_PROPERTY(bool MoreBarcodes MEMBER FMoreBarcodes)
public:
    using QObject::QObject;
    bool FSkipPageWithBarcode = false, FMoreBarcodes = false;
};

// Mixes two kinds of storage: the mode and the word are bound directly, while the rectangle has no
// property of its own and is visible by name only as the text of OCRInfoRectStr.
class TSplitPagePartProperties : public QObject
{
    Q_OBJECT
    Q_PROPERTY(TPagePartWordMode WordMode MEMBER FWordMode)
    Q_PROPERTY(QString CompareWord MEMBER FCompareWord)
    Q_PROPERTY(QString OCRInfoRectStr READ OCRInfoRectStr WRITE SetOCRInfoRectStr)
public:
    enum TPagePartWordMode { pwmChange, pwmAppear };
    Q_ENUM(TPagePartWordMode)
    using QObject::QObject;
    // Builds the text anew from the rectangle on each call, so there is no second copy to keep in
    // step.
    QString OCRInfoRectStr() const { return RectToStr(OCRInfoRect); }
    // Resets the rectangle whatever the text (kept as the stored files do).
    void SetOCRInfoRectStr(const QString &) { OCRInfoRect = QRect(); }
    TPagePartWordMode FWordMode = pwmChange;
    QString FCompareWord;
    // Has to be assigned directly to hold a real area, because the property's setter clears it.
    QRect OCRInfoRect;
};

// Groups the nested option objects behind constant pointers and keeps the scalar options itself.
// Code that changes a nested option works on the shared object and does not pass through a setter
// of this class.
class TPDFConvertProperties : public TCustomProperties
{
    Q_OBJECT
    Q_CLASSINFO("Secret", "Password")
    Q_PROPERTY(TPDFConvertType ConvertType READ ConvertType WRITE SetConvertType)
    Q_PROPERTY(QString FileNameTemplate READ FileNameTemplate WRITE SetFileNameTemplate)
    Q_PROPERTY(int FileNameTemplateCounter MEMBER FFileNameTemplateCounter)
    Q_PROPERTY(QString ExtractPages MEMBER FExtractPages)
    Q_PROPERTY(int CombinePages READ CombinePages WRITE SetCombinePages)
    Q_PROPERTY(QString Password MEMBER FPassword)
    Q_PROPERTY(bool SingleImage READ SingleImage WRITE SetSingleImage)
    Q_PROPERTY(TSeparateFile bSeparateFiles READ bSeparateFiles WRITE SetbSeparateFiles)
    Q_PROPERTY(bool CombineImage MEMBER FCombineImage)
    Q_PROPERTY(int RotationAngle READ RotationAngle WRITE SetRotationAngle)
    Q_PROPERTY(TPDFRotate Rotate READ Rotate WRITE SetRotate)
    Q_PROPERTY(TPDFFileProperties *PDF READ PDF CONSTANT)
    Q_PROPERTY(TPaperProperties *Paper READ Paper CONSTANT)
    Q_PROPERTY(TPictureProperties *Picture READ Picture CONSTANT)
    Q_PROPERTY(TJPEGFileProperties *JPEG READ JPEG CONSTANT)
    Q_PROPERTY(TTIFFileProperties *TIFF READ TIFF CONSTANT)
    Q_PROPERTY(TWatermarkProperties *Watermark READ Watermark CONSTANT)
    Q_PROPERTY(TPageTitle *Title READ Title CONSTANT)
    Q_PROPERTY(QString EndPageStr READ EndPageStr WRITE SetEndPageStr)
    Q_PROPERTY(int CSVMethod MEMBER FCSVMethod)
    Q_PROPERTY(int PagesByWidth READ PagesByWidth WRITE SetPagesByWidth)
    Q_PROPERTY(int PagesByHeight MEMBER FPagesByHeight)
    Q_PROPERTY(int BarcodeFormatInt READ BarcodeFormatInt WRITE SetBarcodeFormatInt)
    Q_PROPERTY(bool UseOO MEMBER FUseOO)
    Q_PROPERTY(bool ApplyURL MEMBER FApplyURL)
    Q_PROPERTY(TPDFEncryptProperties *Encrypt READ Encrypt CONSTANT)
    Q_PROPERTY(bool EmbedImage MEMBER FEmbedImage)
    Q_PROPERTY(TPDFCombineMethod CombineMethod MEMBER FCombineMethod)
    Q_PROPERTY(TPDFExtractMethod ExtractMethod READ ExtractMethod WRITE SetExtractMethod)
    Q_PROPERTY(bool GnosticeSplit MEMBER FGnosticeSplit)
    Q_PROPERTY(int BlankCount MEMBER FBlankCount)
    Q_PROPERTY(int BlankTolerance MEMBER FBlankTolerance)
    Q_PROPERTY(TSplitBookmarksProperties *SplitBookmarks READ SplitBookmarks CONSTANT)
    Q_PROPERTY(int SplitFileSize MEMBER FSplitFileSize)
    Q_PROPERTY(TSplitBarcodeProperties *SplitBarcode READ SplitBarcode CONSTANT)
    Q_PROPERTY(TSplitPagePartProperties *SplitPagePart READ SplitPagePart CONSTANT)
    Q_PROPERTY(bool AutoImageEnhance MEMBER FAutoImageEnhance)
    Q_PROPERTY(bool RemovePass MEMBER FRemovePass)
    Q_PROPERTY(QString Delimiter MEMBER FDelimiter)
    Q_PROPERTY(QString OCRLang MEMBER FOCRLang)
    Q_PROPERTY(bool ReverseNumerating MEMBER FReverseNumerating)
    Q_PROPERTY(bool ConvertXtreme MEMBER FConvertXtreme)
    Q_PROPERTY(TPDFPostProcess PostProcess READ GetPostProcess WRITE SetPostProcess)
    Q_PROPERTY(QString ErrorFolder MEMBER FErrorFolder)
    Q_PROPERTY(QString OCRPagePartStr READ OCRPagePartStr WRITE SetOCRPagePartStr)
    Q_PROPERTY(bool ForceOCR MEMBER FForceOCR)
    Q_PROPERTY(TPDFEngineType PDFEngineType MEMBER FPDFEngineType)
    Q_PROPERTY(int PDFEngine READ PDFEngine WRITE SetPDFEngine)
    Q_PROPERTY(bool CombineIntervalsCmd READ CombineIntervalsCmd WRITE SetCombineIntervalsCmd)
    Q_PROPERTY(TPDFRenderItems RenderItems READ GetRenderItems WRITE SetRenderItems)
    Q_PROPERTY(bool CmdPostProcessGrayscale READ CmdPostProcessGrayscale WRITE SetCmdPostProcessGrayscale)
    Q_PROPERTY(int CmdOldBlankTolerance READ CmdOldBlankTolerance WRITE SetCmdOldBlankTolerance)
    Q_PROPERTY(bool _IsNeedRender READ IsNeedRender)
    Q_PROPERTY(bool _IsNeedTemplate READ IsNeedTemplate)
    Q_PROPERTY(bool _IsNeedCombine READ IsNeedCombine)
    Q_PROPERTY(bool WizardShowBlankTolerance READ WizardShowBlankTolerance)
    Q_PROPERTY(bool WizardShowUnite READ WizardShowUnite)
    Q_PROPERTY(bool WizardShowSplitTemplate READ WizardShowSplitTemplate)
    Q_PROPERTY(bool WizardSelectCombi READ WizardSelectCombi)
    Q_PROPERTY(bool WizardSelectFolder READ WizardSelectFolder)
    Q_PROPERTY(bool WizardSelectFile READ WizardSelectFile)
    Q_PROPERTY(bool WizardShowRotate READ WizardShowRotate)
    Q_PROPERTY(bool WizardShowBookmarks READ WizardShowBookmarks)
    Q_PROPERTY(bool WizardShowPagePart READ WizardShowPagePart)
    Q_PROPERTY(bool WizardShowOCR READ WizardShowOCR)
    Q_PROPERTY(bool wizardShowGrayscale READ wizardShowGrayscale)
    Q_PROPERTY(bool wizardShowExtractPages READ wizardShowExtractPages)
    Q_PROPERTY(bool WizardSplitterShowExtractPages READ WizardSplitterShowExtractPages)
    Q_PROPERTY(bool WizardSplitterShowBarcode READ WizardSplitterShowBarcode)
    Q_PROPERTY(bool WizardSplitterShowFileSize READ WizardSplitterShowFileSize)
public:
    // The order matters. WizardShowOCR takes everything up to pdtHTML (values 0 to 5) and adds
    // pdtCSV (7) by hand, leaving out pdtXHTML (6); wizardShowGrayscale takes pdtBMP to pdtEMF (8
    // to 14). kConvertTypeCount is the last value plus one, 29 + 1 = 30, so pdtPDFDelete has to
    // stay last. A type inserted in the middle shifts the numbers and can fall into one of these
    // ranges unnoticed.
    enum TPDFConvertType {
        pdtTXT, pdtDOC, pdtDOCX, pdtRTF, pdtXLS, pdtHTML, pdtXHTML, pdtCSV, pdtBMP, pdtJPG,
        pdtTIF, pdtGIF, pdtPNG, pdtWMF, pdtEMF, pdtPSD, pdtPS, pdtEPS, pdtPCL, pdtPDF,
        pdtDXF, pdtSVG, pdtHPGL, pdtCGM, pdtPPT, pdtBW, pdtXML, pdtXPS, pdtPDFSlice, pdtPDFDelete
    };
    Q_ENUM(TPDFConvertType)
    static constexpr int kConvertTypeCount = pdtPDFDelete + 1;
    // The split pages of the wizard test for single values here, not for ranges, so the order does
    // not affect them.
    enum TPDFExtractMethod {
        pemNone, pemPages, pemBookmarks, pemBlanks, pemQuick, pemBarcode, pemPagePart, pemFileSize, pemOdd, pemEven
    };
    Q_ENUM(TPDFExtractMethod)
    enum TSeparateFile { sfUndefine, sfSeparate, sfUnite };
    Q_ENUM(TSeparateFile)
    enum TPDFEngineType { enPDFEngine, enSautin, enSEDQuickPDF, enGhost };
    Q_ENUM(TPDFEngineType)
    enum TPDFCombineMethod { cmNone, cmPages, cmIntervals };
    Q_ENUM(TPDFCombineMethod)
    enum TPDFRotate { prtNone, prtCCW, prtCW, prtFlipVertical };
    Q_ENUM(TPDFRotate)
    enum TPDFRenderItem { ritText = 1 << 0, ritShape = 1 << 1, ritImages = 1 << 2 };
    // Each flag is one bit, so a set is a sum: text and images without shapes is 1 + 4 = 5. A
    // further item needs the next free bit, 8.
    Q_DECLARE_FLAGS(TPDFRenderItems, TPDFRenderItem)
    Q_FLAG(TPDFRenderItems)
    enum TPDFPostProcessItem { pptGrayscale = 1 << 0 };
    Q_DECLARE_FLAGS(TPDFPostProcess, TPDFPostProcessItem)
    Q_FLAG(TPDFPostProcess)

    explicit TPDFConvertProperties(QObject *parent = nullptr, TCreateKind kind = TCreateKind::Plain);
    ~TPDFConvertProperties() override;

    // The default extension of a type (no dot), before the "c" key rule.
    static QString ConvertTypeExt(TPDFConvertType type);
    // The default template of an extract method.
    static QString DefaultTemplate(TPDFExtractMethod method);
    // The program's command keys, asked for the key "c" (answers its value,
    // empty when absent). Process-wide; set by the program at start.
    static void SetProgramCommandKeyLookup(std::function<QString(const QString &key)> lookup);

    TPDFPostProcess GetPostProcess() const { return FPostProcess; }
    void SetPostProcess(TPDFPostProcess v) { FPostProcess = v; }
    TPDFRenderItems GetRenderItems() const { return FRenderItems; }
    void SetRenderItems(TPDFRenderItems v) { FRenderItems = v; }
    TPDFConvertType ConvertType() const { return FConvertType; }
    // ConvertType has no public field, so every change from outside goes through this setter or
    // SetConvertTypeStr.
    void SetConvertType(TPDFConvertType value);
    QString FileNameTemplate() const { return FFileNameTemplate; }
    void SetFileNameTemplate(const QString &value);
    int CombinePages() const { return FCombinePages; }
    // Refused (foundation::EConvertError) below 1.
    void SetCombinePages(int value);
    bool SingleImage() const { return FSingleImage; }
    void SetSingleImage(bool value);
    TSeparateFile bSeparateFiles() const { return FbSeparateFiles; }
    void SetbSeparateFiles(TSeparateFile value);
    int RotationAngle() const { return FRotationAngle; }
    void SetRotationAngle(int value);
    TPDFRotate Rotate() const { return FRotate; }
    void SetRotate(TPDFRotate value);
    TPDFFileProperties *PDF() const { return FPDF; }
    TPaperProperties *Paper() const { return FPaper; }
    TPictureProperties *Picture() const { return FPicture; }
    TJPEGFileProperties *JPEG() const { return FJPEG; }
    TTIFFileProperties *TIFF() const { return FTIFF; }
    TWatermarkProperties *Watermark() const { return FWatermark; }
    TPageTitle *Title() const { return FTitle; }
    TPDFEncryptProperties *Encrypt() const { return FEncrypt; }
    TSplitBookmarksProperties *SplitBookmarks() const { return FSplitBookmarks; }
    TSplitBarcodeProperties *SplitBarcode() const { return FSplitBarcode; }
    TSplitPagePartProperties *SplitPagePart() const { return FSplitPagePart; }
    QString EndPageStr() const { return FEndPageStr; }
    void SetEndPageStr(const QString &value);
    int PagesByWidth() const { return FPagesByWidth; }
    // Refused (foundation::EConvertError) below 1.
    void SetPagesByWidth(int value);
    // Holds nothing: it reads as 0 and drops what is written, so the property name stays valid
    // without having an effect.
    int BarcodeFormatInt() const { return 0; }
    void SetBarcodeFormatInt(int) {}
    TPDFExtractMethod ExtractMethod() const { return FExtractMethod; }
    void SetExtractMethod(TPDFExtractMethod value);
    QString OCRPagePartStr() const { return RectToStr(OCRPagePart); }
    // Ignores the text and leaves a null rectangle, as SetOCRInfoRectStr does. A real area is
    // assigned to OCRPagePart directly.
    void SetOCRPagePartStr(const QString &) { OCRPagePart = QRect(); }
    // Gives the enum of PDFEngineType as a number. With the default enSautin it reads 1.
    int PDFEngine() const { return int(FPDFEngineType); }
    void SetPDFEngine(int value);
    bool CombineIntervalsCmd() const { return FCombineMethod == cmIntervals; }
    // Works as a switch that can only turn on. Writing false changes nothing, so a CombineMethod
    // of cmPages chosen earlier survives it.
    void SetCombineIntervalsCmd(bool value)
    {
        if (value)
            FCombineMethod = cmIntervals;
    }
    bool CmdPostProcessGrayscale() const { return FPostProcess.testFlag(pptGrayscale); }
    // Touches the grayscale bit alone, so other bits of the post-process set keep their state.
    void SetCmdPostProcessGrayscale(bool v) { FPostProcess.setFlag(pptGrayscale, v); }
    int CmdOldBlankTolerance() const { return 0; } // write-only
    // Converts to the scale of BlankTolerance, which it overwrites: 3 is stored as 300. The two
    // properties share the field, so the order in which they are written decides the result.
    void SetCmdOldBlankTolerance(int v) { FBlankTolerance = v * 100; }
    bool IsNeedRender() const;
    bool IsNeedTemplate() const { return true; }
    bool IsNeedCombine() const;

    // Looks at the extract method alone, as WizardShowBookmarks does, while the part, barcode and
    // file size pages also require the type pdtPDF.
    bool WizardShowBlankTolerance() const { return FExtractMethod == pemBlanks; }
    bool WizardShowUnite() const;
    bool WizardShowSplitTemplate() const;
    bool WizardSelectCombi() const;
    bool WizardSelectFolder() const;
    // Needs exactly one entry in List; with none or several the answer is false even for
    // pdtPDFDelete.
    bool WizardSelectFile() const { return List.Count() == 1 && FConvertType == pdtPDFDelete; }
    bool WizardShowRotate() const { return FConvertType != pdtTXT && FConvertType != pdtCSV; }
    bool WizardShowBookmarks() const { return FExtractMethod == pemBookmarks; }
    bool WizardShowPagePart() const { return FConvertType == pdtPDF && FExtractMethod == pemPagePart; }
    bool WizardShowOCR() const { return FConvertType <= pdtHTML || FConvertType == pdtCSV; }
    bool wizardShowGrayscale() const { return FConvertType >= pdtBMP && FConvertType <= pdtEMF; }
    // Depends on FCombineFiles as well as on the type, so it changes when combining is switched,
    // without any change of type. WizardSplitterShowExtractPages is a separate question under a
    // similar name.
    bool wizardShowExtractPages() const { return FConvertType == pdtPDF && !FCombineFiles; }
    bool WizardSplitterShowExtractPages() const;
    bool WizardSplitterShowBarcode() const { return FConvertType == pdtPDF && FExtractMethod == pemBarcode; }
    bool WizardSplitterShowFileSize() const { return FConvertType == pdtPDF && FExtractMethod == pemFileSize; }

    // --- overrides
    void SetConvertTypeStr(const QString &value) override;
    void LoadFromIni(foundation::IXMLIni &ini) override;
    bool CanStart() override;
    bool ShowWizardPage(const QString &page) override;
    bool InitDestination() override;
    void EnsureLog() override;

    // Compares with the empty set rather than with grayscale, so a flag added later counts without
    // a change here.
    bool IsPostProcess() const { return FPostProcess != TPDFPostProcess(); }
    QString EndPageCode() const;
    // The selection text with every macro [K] replaced by pageCount - K + 1.
    QString CalculateExtractPages(int pageCount) const;
    void CalculateImageDimensions(int pageCount, int &width, int &height) const;
    // The page-file name (without folder) of one page. A value taken from
    // the document (bookmark, barcode, part) never makes the name leave its
    // folder. The macro [Counter] moves FileNameTemplateCounter on.
    QString GetFileNameByTemplate(const QString &templ, const QString &fileName, int page, int pages,
                                  int currentCounter, const QString &bookmark, bool preview);

    // Shared by successive calls of GetFileNameByTemplate, which is not const for this reason. The
    // order of those calls therefore decides which page gets which number.
    int FFileNameTemplateCounter = 1;
    QString FExtractPages;
    // The class info entry "Secret" refers to this value by its property name, Password, so
    // renaming the property means changing that entry too.
    QString FPassword;
    bool FCombineImage = false;
    int FCSVMethod = 0;
    // Unlike PagesByWidth, which refuses values below 1, this is written without a check and
    // starts at -1. Code that divides or multiplies by it has to deal with that value first.
    int FPagesByHeight = -1;
    bool FUseOO = true;
    bool FApplyURL = false;
    bool FEmbedImage = true;
    TPDFCombineMethod FCombineMethod = cmNone;
    bool FGnosticeSplit = false;
    int FBlankCount = 1;
    int FBlankTolerance = 5;
    // The default is 2 * 1024 * 1024, that is 2 MB when counted in bytes.
    int FSplitFileSize = 2097152;
    bool FAutoImageEnhance = false;
    bool FRemovePass = false;
    QString FDelimiter = QStringLiteral(";");
    QString FOCRLang;
    bool FReverseNumerating = false;
    bool FConvertXtreme = false;
    TPDFPostProcess FPostProcess;
    QString FErrorFolder;
    QRect OCRPagePart;
    bool FForceOCR = false;
    TPDFEngineType FPDFEngineType = enSautin;
    // The flag operators are declared only after the class, so here the | works on plain enum
    // values and yields the int 7, which has to be wrapped explicitly. All three kinds of item are
    // on by default.
    TPDFRenderItems FRenderItems = TPDFRenderItems(ritText | ritShape | ritImages);

    // This field and the two below have no Q_PROPERTY, so code that walks the properties by name
    // does not see them.
    bool IsSetupFileNameTemplate = false;
    int Sequence = 0;
    QSize Size{1024, 768};

private:
    // The scalar fields from here on are private, so that outside code cannot pass by their
    // setters. The initial type and the initial template belong together: both stand for text
    // output.
    TPDFConvertType FConvertType = pdtTXT;
    QString FFileNameTemplate = QStringLiteral("[Name].page#.txt");
    // Never below 1 when set from outside, since the setter refuses smaller values; FPagesByWidth
    // follows the same rule.
    int FCombinePages = 1;
    bool FSingleImage = false;
    TSeparateFile FbSeparateFiles = sfUndefine;
    int FRotationAngle = 0;
    TPDFRotate FRotate = prtNone;
    QString FEndPageStr;
    int FPagesByWidth = 1;
    TPDFExtractMethod FExtractMethod = pemNone;

    // These pointers have no initialiser, so the constructor has to set each of them before a
    // getter is used. The getters return them unchecked, and the properties are declared CONSTANT,
    // which promises that an object is never exchanged during the life of this one.
    TPDFEncryptProperties *FEncrypt;
    TPageTitle *FTitle;
    TPDFFileProperties *FPDF;
    TSplitBookmarksProperties *FSplitBookmarks;
    TSplitBarcodeProperties *FSplitBarcode;
    TSplitPagePartProperties *FSplitPagePart;
    TPaperProperties *FPaper;
    TPictureProperties *FPicture;
    TJPEGFileProperties *FJPEG;
    TTIFFileProperties *FTIFF;
    TWatermarkProperties *FWatermark;
};

} // namespace options

// Has to stand outside the namespace and after the class, because the macro names the flag types
// in full. It lets two enumerators joined with | give a flag set instead of an int.
Q_DECLARE_OPERATORS_FOR_FLAGS(options::TPDFConvertProperties::TPDFRenderItems)
Q_DECLARE_OPERATORS_FOR_FLAGS(options::TPDFConvertProperties::TPDFPostProcess)
