#pragma once
// PDF output options of a conversion property set (published there as "PDF"):
// version, PDF/A, compression, the opening view, document information,
// signing and encryption, and the helpers that apply them to a written file.
#include "options/CustomFormatProperties.h"

#include <QObject>
#include <QString>

namespace pdf {
class TxPDF;
}

namespace options {


// Signing certificate (stored only; nothing signs yet).
class TPDFSignProperties : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("Secret", "PFXPassword")
    Q_PROPERTY(QString PFXFile MEMBER FPFXFile)
    Q_PROPERTY(QString PFXPassword MEMBER FPFXPassword)
    Q_PROPERTY(QString Location MEMBER FLocation)
    Q_PROPERTY(QString Contact MEMBER FContact)
    Q_PROPERTY(QString Reason MEMBER FReason)
    Q_PROPERTY(QString SignName MEMBER FSignName)
public:
    using QObject::QObject;
    bool IsSign() const { return !FPFXFile.isEmpty() && !FPFXPassword.isEmpty(); }

    QString FPFXFile, FPFXPassword, FLocation, FContact, FReason, FSignName;
};

// Passwords, permissions and strength of an encrypted output. The default
// strength is AES-256; the RC4 ones stay selectable but are written as
// AES-256 too (see TPDFFileProperties::EncryptFile).
class TPDFEncryptProperties : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("Secret", "OwnerPassword;UserPassword")
    Q_PROPERTY(bool IsEncrypt MEMBER FIsEncrypt)
    Q_PROPERTY(TPDFUserPermissions UserPermissions READ GetUserPermissions WRITE SetUserPermissions)
    Q_PROPERTY(QString OwnerPassword READ OwnerPassword WRITE SetOwnerPassword)
    Q_PROPERTY(QString UserPassword READ UserPassword WRITE SetUserPassword)
    Q_PROPERTY(TPDFEncryptionStrength Strength MEMBER FStrength)
public:
    enum TPDFUserPermission {
        eupCopy = 1 << 0,
        eupModify = 1 << 1,
        eupPrint = 1 << 2,
        eupFormFill = 1 << 3,
        eupAnnotation = 1 << 4,
        eupAccessibility = 1 << 5,
        eupDocAssembly = 1 << 6,
        eupHighResPrint = 1 << 7,
    };
    Q_DECLARE_FLAGS(TPDFUserPermissions, TPDFUserPermission)
    Q_FLAG(TPDFUserPermissions)
    enum TPDFEncryptionStrength { es40, es128RC, es128AES, es256AES, es256AES_10X };
    Q_ENUM(TPDFEncryptionStrength)

    using QObject::QObject;
    TPDFUserPermissions GetUserPermissions() const { return FUserPermissions; }
    void SetUserPermissions(TPDFUserPermissions v) { FUserPermissions = v; }
    QString OwnerPassword() const { return FOwnerPassword; }
    void SetOwnerPassword(const QString &value);
    QString UserPassword() const { return FUserPassword; }
    void SetUserPassword(const QString &value);

    bool FIsEncrypt = false;
    TPDFUserPermissions FUserPermissions;
    TPDFEncryptionStrength FStrength = es128RC; // written as AES-256 by the PDF library

private:
    QString FOwnerPassword, FUserPassword;
};

// How a reader opens the document.
class TPDFViewProperties : public QObject
{
    Q_OBJECT
    Q_PROPERTY(TPDFPageLayout PageLayout MEMBER FPageLayout)
    Q_PROPERTY(TPDFPageMode PageMode MEMBER FPageMode)
    Q_PROPERTY(TPDFZoomMode PageZoom MEMBER FPageZoom)
public:
    enum TPDFPageLayout {
        plSinglePage,
        plOneColum,
        plTwoColumnsOddLeft,
        plTwoColumnsOddRight,
        plTwoPagesOddLeft,
        plTwoPagesOddRight,
        plNoPreference
    };
    Q_ENUM(TPDFPageLayout)
    enum TPDFPageMode {
        ppmNormalView,
        ppmShowOutlines,
        ppmShowThumbnails,
        ppmFullScreen,
        ppmShowOptionalContent,
        ppmShowAttachments
    };
    Q_ENUM(TPDFPageMode)
    enum TPDFZoomMode { pzmDefault, pzmFitWindow, pzmFitWidth, pzm10, pzm25, pzm50, pzm75, pzm100, pzm150, pzm200, pzm400 };
    Q_ENUM(TPDFZoomMode)

    using QObject::QObject;
    // The zoom given to the writer: 0 no open action, -1 fit window, -2 fit
    // width, else percent.
    static int ZoomValue(TPDFZoomMode zoom);
    bool IsDefault() const
    {
        return FPageLayout == plNoPreference && FPageMode == ppmNormalView && FPageZoom == pzmDefault;
    }
    // Sets mode, layout and open action (page 1 at the zoom; removed for
    // pzmDefault) on the document selected in pdf; the caller saves it. False
    // when the library refused one of them.
    bool UpdateDocument(pdf::TxPDF &pdf) const;
    // Writes the view into the file in place: with a zoom, all of it; with
    // pzmDefault, only mode and layout (an open action stays). False when the
    // file cannot be read or written (it is then unchanged).
    bool UpdateDocument(const QString &fileName) const;

    TPDFPageLayout FPageLayout = plNoPreference;
    TPDFPageMode FPageMode = ppmNormalView;
    TPDFZoomMode FPageZoom = pzmDefault;
};

// Document information written into outputs.
class TPDFInfoOptions : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Author MEMBER FAuthor)
    Q_PROPERTY(QString Creator MEMBER FCreator)
    Q_PROPERTY(QString Keywords MEMBER FKeywords)
    Q_PROPERTY(QString Subject MEMBER FSubject)
    Q_PROPERTY(QString Title MEMBER FTitle)
    Q_PROPERTY(QString Producer MEMBER FProducer)
    Q_PROPERTY(bool SaveDocInfo MEMBER FSaveDocInfo)
public:
    using QObject::QObject;
    QString FAuthor, FCreator, FKeywords, FSubject, FTitle, FProducer;
    bool FSaveDocInfo = true;
};

class TPDFFileProperties : public TCustomFormatProperties
{
    Q_OBJECT
    Q_CLASSINFO("CmdIgnore", "cmdSplitSize")
    Q_PROPERTY(bool PDFA READ PDFA WRITE SetPDFA)
    Q_PROPERTY(TPDFA_Ver PDFA_Ver MEMBER FPDFA_Ver)
    Q_PROPERTY(bool NonSearchable READ NonSearchable WRITE SetNonSearchable)
    Q_PROPERTY(QString Version READ Version WRITE SetVersion)
    Q_PROPERTY(TPDFSignProperties *Sign READ Sign CONSTANT)
    Q_PROPERTY(TPDFEncryptProperties *Encrypt READ Encrypt CONSTANT)
    Q_PROPERTY(TPDFInfoOptions *Info READ Info CONSTANT)
    Q_PROPERTY(TPDFCompression Compression MEMBER FCompression)
    Q_PROPERTY(TioPDFCompression ImageCompression MEMBER FImageCompression)
    Q_PROPERTY(TPDFOptions Options READ GetOptions WRITE SetOptions)
    Q_PROPERTY(TPDFFontEmbedding FontEmbedding MEMBER FFontEmbedding)
    Q_PROPERTY(TPDFViewProperties *View READ View CONSTANT)
    Q_PROPERTY(bool ReduceImageSize MEMBER FReduceImageSize)
    Q_PROPERTY(int MaxImageSize READ MaxImageSize WRITE SetMaxImageSize)
    Q_PROPERTY(int ImageCompress READ ImageCompress WRITE SetImageCompress)
    Q_PROPERTY(int SplitSize READ SplitSize WRITE SetSplitSize)
    Q_PROPERTY(QString cmdSplitSize READ CmdSplitSize WRITE SetCmdSplitSize)
public:
    enum TPDFA_Ver { pdfa_none, pdfa_1b, pdfa_2b, pdfa_2u, pdfa_3b, pdfa_3u };
    Q_ENUM(TPDFA_Ver)
    enum TPDFCompression { hcFastest, hcNormal, hcMaximum };
    Q_ENUM(TPDFCompression)
    enum TioPDFCompression { ioPDF_UNCOMPRESSED, ioPDF_RLE, ioPDF_G4FAX, ioPDF_G3FAX2D, ioPDF_JPEG, ioPDF_LZW };
    Q_ENUM(TioPDFCompression)
    enum TPDFOption { poFitToPage = 1 << 0, poNoSearchable = 1 << 1, poLinearized = 1 << 2 };
    Q_DECLARE_FLAGS(TPDFOptions, TPDFOption)
    Q_FLAG(TPDFOptions)
    enum TPDFFontEmbedding { feNone, feFull, feSubset };
    Q_ENUM(TPDFFontEmbedding)
    enum TPDFFileFeature { pftPDFA = 1 << 0 };
    Q_DECLARE_FLAGS(TPDFFileFeatures, TPDFFileFeature)

    explicit TPDFFileProperties(TCustomProperties *owner);

    TPDFOptions GetOptions() const { return FOptions; }
    void SetOptions(TPDFOptions v) { FOptions = v; }
    bool PDFA() const { return FPDFA; }
    void SetPDFA(bool value);
    bool NonSearchable() const { return FOptions.testFlag(poNoSearchable); }
    void SetNonSearchable(bool value) { FOptions.setFlag(poNoSearchable, value); }
    QString Version() const { return FVersion; }
    void SetVersion(const QString &value);
    // The third character of Version as a number; 5 when it is none.
    int VersionInt() const;
    TPDFSignProperties *Sign() const { return FSign; }
    TPDFEncryptProperties *Encrypt() const { return FEncrypt; }
    TPDFInfoOptions *Info() const { return FInfo; }
    TPDFViewProperties *View() const { return FView; }
    int MaxImageSize() const { return FMaxImageSize; }
    void SetMaxImageSize(int value);
    int ImageCompress() const { return FImageCompress; }
    void SetImageCompress(int value);
    int SplitSize() const { return FSplitSize; }
    void SetSplitSize(int value);
    QString CmdSplitSize() const;
    void SetCmdSplitSize(const QString &value);

    bool ShowWizardPage(const QString &page, QObject *properties) override;

    // These write through the PDF library, which maps Strength: the RC4 ones
    // are written as AES-256 (RC4 protects nothing), es128AES as AES-128, the
    // rest as AES-256. A file that is already encrypted is left alone.

    // Encrypts the file in place with both passwords (an empty user password
    // takes the owner's), no permissions and the chosen Strength. Only when
    // an owner password is set; false when nothing was written.
    bool EncryptFile(const QString &fileName) const;
    // With a password: encrypts in place with UserPermissions and the chosen
    // Strength and writes the document information. Without one: writes only
    // the document information. False when the file was left as it was.
    bool FixProducer(const QString &fileName, const TPDFInfoOptions *info) const;
    // With poLinearized: linearizes the file in place. False otherwise or
    // when it fails (the file is then unchanged).
    bool Linearize(const QString &fileName) const;
    // Writes Info into the document selected in pdf (author, creator,
    // keywords, subject, title, producer; an empty creator or producer
    // becomes "Varnholt"); the caller saves it.
    void SetInfo(pdf::TxPDF &pdf) const;
    // The same on the document open as handle; the caller saves it.
    void DASetInfo(pdf::TxPDF &pdf, int handle) const;

    TPDFA_Ver FPDFA_Ver = pdfa_none;
    TPDFCompression FCompression = hcMaximum;
    TioPDFCompression FImageCompression = ioPDF_LZW;
    TPDFOptions FOptions = poFitToPage;
    TPDFFontEmbedding FFontEmbedding = feNone;
    bool FReduceImageSize = true;
    TPDFFileFeatures Features = pftPDFA;
    int VersionNum = 4;

private:
    bool FPDFA = false;
    QString FVersion;
    int FMaxImageSize = 2048;
    int FImageCompress = 70;
    int FSplitSize = 0;
    TPDFSignProperties *FSign;
    TPDFEncryptProperties *FEncrypt;
    TPDFInfoOptions *FInfo;
    TPDFViewProperties *FView;
};

} // namespace options

Q_DECLARE_OPERATORS_FOR_FLAGS(options::TPDFEncryptProperties::TPDFUserPermissions)
Q_DECLARE_OPERATORS_FOR_FLAGS(options::TPDFFileProperties::TPDFOptions)
Q_DECLARE_OPERATORS_FOR_FLAGS(options::TPDFFileProperties::TPDFFileFeatures)
