/*
 * Checks and normalises the PDF options and applies them to finished files. The file methods work
 * in place: each uses its own TxPDF, writes back under the same name and turns the library's
 * answers into one bool by comparing them with kSaved. Document information comes from one table,
 * which serves both documents loaded in memory and those opened by handle. A non-empty password
 * set through its setter switches encryption on, and Linearize later reads that flag to decide
 * whether it passes the owner password.
 */
#include "options/PDFFileProperties.h"

#include "foundation/RangeSplit.h"
#include "options/CustomProperties.h"

#include "pdf/PdfEngine.h"

#include <vector>

using foundation::EConvertError;

namespace options {

// --- encryption

void TPDFEncryptProperties::SetOwnerPassword(const QString &value)
{
    FOwnerPassword = value;
    // Only ever switches on. An empty value clears the password but leaves FIsEncrypt as it was;
    // SetUserPassword behaves the same.
    if (!value.isEmpty())
        FIsEncrypt = true;
}

void TPDFEncryptProperties::SetUserPassword(const QString &value)
{
    FUserPassword = value;
    if (!value.isEmpty())
        FIsEncrypt = true;
}

// --- view

int TPDFViewProperties::ZoomValue(TPDFZoomMode zoom)
{
    // Indexed by the enum, so both have to keep the same order. Index 7 gives 100; an index
    // outside the table is clamped, so 20 gives the last entry, 400.
    static constexpr int values[] = {0, -1, -2, 10, 25, 50, 75, 100, 150, 200, 400};
    return values[qBound(0, int(zoom), int(std::size(values)) - 1)];
}

namespace {

constexpr int kSaved = 1; // the library's answer for success

// Document information by the library's index and key: author, creator,
// keywords, subject, title, producer; an empty creator or producer is
// written as the company name. Without info, only those two.
struct InfoField {
    int Index;
    const char *Key;
    QString Value;
};

std::vector<InfoField> infoFields(const TPDFInfoOptions *info)
{
    auto orCompany = [](const QString &v) { return v.isEmpty() ? pdf::kCompanyName : v; };
    // Has to come first, since the full list reads through the pointer.
    if (!info)
        return {{5, "Creator", pdf::kCompanyName}, {6, "Producer", pdf::kCompanyName}};
    // SetInfo uses the number of a row and DASetInfo its key, so both have to name the same field.
    return {{1, "Author", info->FAuthor},
            {5, "Creator", orCompany(info->FCreator)},
            {4, "Keywords", info->FKeywords},
            {3, "Subject", info->FSubject},
            {2, "Title", info->FTitle},
            {6, "Producer", orCompany(info->FProducer)}};
}

void setInfo(pdf::TxPDF &pdf, const TPDFInfoOptions *info)
{
    // The library's answers are dropped, so a field that fails neither stops the others nor
    // reaches the caller.
    for (const InfoField &f : infoFields(info))
        pdf.SetInformation(f.Index, f.Value);
}

int libraryPermissions(TPDFEncryptProperties::TPDFUserPermissions perm)
{
    using P = TPDFEncryptProperties;
    // The flags are passed by position, with copy before modify, so this order has to match the
    // parameters of EncodePermissions.
    return pdf::TPdfLibrary::EncodePermissions(perm.testFlag(P::eupPrint), perm.testFlag(P::eupCopy),
                                               perm.testFlag(P::eupModify), perm.testFlag(P::eupAnnotation),
                                               perm.testFlag(P::eupFormFill), perm.testFlag(P::eupAccessibility),
                                               perm.testFlag(P::eupDocAssembly), perm.testFlag(P::eupHighResPrint));
}

} // namespace

bool TPDFViewProperties::UpdateDocument(pdf::TxPDF &pdf) const
{
    bool ok = pdf.SetPageMode(int(FPageMode)) == kSaved;
    // The call stands before "&& ok" so that it runs even when the previous step failed; the other
    // way round, one failure would skip the rest.
    ok = pdf.SetPageLayout(int(FPageLayout)) == kSaved && ok;
    const int zoom = ZoomValue(FPageZoom);
    // The value 0 means no zoom of its own, so the open action is removed; other values are set as
    // the view for page 1.
    ok = (zoom == 0 ? pdf.RemoveOpenAction() : pdf.SetOpenActionDestination(1, zoom)) == kSaved && ok;
    return ok;
}

bool TPDFViewProperties::UpdateDocument(const QString &fileName) const
{
    // Every save goes through a temporary file and a rename, so a failure
    // leaves the file as it was.
    pdf::TxPDF pdf;
    // A zoom needs the open action and so a fully loaded document. Without one, mode and layout
    // are set through a file handle, where 0 means that opening failed.
    if (FPageZoom != pzmDefault) {
        return pdf.LoadFromFile(fileName, QString()) == kSaved && UpdateDocument(pdf)
               && pdf.SaveToFile(fileName) == kSaved;
    }
    const int h = pdf.DAOpenFile(fileName, QString());
    return h && pdf.DASetPageMode(h, int(FPageMode)) == kSaved && pdf.DASetPageLayout(h, int(FPageLayout)) == kSaved
           && pdf.DASaveAsFile(h, fileName) == kSaved;
}

// --- PDF file options

TPDFFileProperties::TPDFFileProperties(TCustomProperties *owner)
    : TCustomFormatProperties(owner)
    , FSign(new TPDFSignProperties(this))
    , FEncrypt(new TPDFEncryptProperties(this))
    , FInfo(new TPDFInfoOptions(this))
    , FView(new TPDFViewProperties(this))
{
    if (owner) {
        // Makes "pdfa" an accepted type name: the owner is switched to plain "pdf" and the PDF/A
        // option is turned on here. The lambda keeps this pointer, so the object has to live as
        // long as the owner may call it.
        owner->RegisterConvertTypeInterceptor(QStringLiteral("pdfa"), [this](const QString &) {
            FOwner->SetConvertTypeStr(QStringLiteral("pdf"));
            SetPDFA(true);
        });
    }
}

void TPDFFileProperties::SetPDFA(bool value)
{
    // Repeating the same value does nothing, so a version chosen after PDF/A was turned on is not
    // reset. Turning it off leaves version and level as they are.
    if (value == FPDFA)
        return;
    FPDFA = value;
    if (value) {
        SetVersion(QStringLiteral("1.7"));
        if (FPDFA_Ver == pdfa_none)
            FPDFA_Ver = pdfa_2b;
    }
}

void TPDFFileProperties::SetVersion(const QString &value)
{
    const qsizetype dot = value.indexOf(u'.');
    bool ok = false;
    // Takes what follows the first dot, or the whole text without one: "1.7" and "7" both give 7.
    // Text that is no number gives 4, while a number outside 1 to 9, as in "1.12", gives 5.
    int n = (dot < 0 ? value : value.mid(dot + 1)).toInt(&ok);
    if (!ok)
        n = 4;
    if (n < 1 || n > 9)
        n = 5;
    VersionNum = n;
    FVersion = QStringLiteral("1.") + QString::number(n);
}

int TPDFFileProperties::VersionInt() const
{
    // Reads the third character, the 7 in "1.7"; a shorter text or a non-digit there gives 5.
    if (FVersion.size() >= 3 && FVersion.at(2).isDigit())
        return FVersion.at(2).digitValue();
    return 5;
}

void TPDFFileProperties::SetMaxImageSize(int value)
{
    if (value < 1)
        throw EConvertError(QStringLiteral("MaxImageSize must be at least 1, not %1").arg(value));
    FMaxImageSize = value;
}

void TPDFFileProperties::SetImageCompress(int value)
{
    if (value < 0 || value > 100)
        throw EConvertError(QStringLiteral("ImageCompress must be 0 to 100, not %1").arg(value));
    FImageCompress = value;
}

void TPDFFileProperties::SetSplitSize(int value)
{
    if (value < 0)
        throw EConvertError(QStringLiteral("SplitSize must not be negative: %1").arg(value));
    FSplitSize = value;
}

QString TPDFFileProperties::CmdSplitSize() const
{
    static const char *units[] = {"bytes", "KB", "MB", "GB"};
    qint64 v = FSplitSize;
    int u = 0;
    // Moves up a unit only while nothing is lost: 2097152 becomes "2 MB", but 1536 stays "1536
    // bytes". The test for 1024 also ends the loop for 0, which would otherwise divide evenly up
    // to GB.
    while (u < 3 && v >= 1024 && v % 1024 == 0) {
        v /= 1024;
        ++u;
    }
    return QString::number(v) + u' ' + QLatin1String(units[u]);
}

void TPDFFileProperties::SetCmdSplitSize(const QString &value)
{
    QString digits;
    QString rest;
    for (const QChar c : value) {
        if (c.isDigit())
            digits += c;
        else if (c.isLetter())
            rest += c.toUpper();
    }
    if (digits.isEmpty())
        throw EConvertError(QStringLiteral("Not a size: '%1'").arg(value));
    // The unit read back by CmdSplitSize counts, so that the text round-trips.
    qint64 factor = 1;
    if (rest.startsWith(u'K'))
        factor = 1024;
    else if (rest.startsWith(u'M'))
        factor = 1024 * 1024;
    else if (rest.startsWith(u'G'))
        factor = 1024LL * 1024 * 1024;
    bool ok = false;
    const qint64 n = digits.toLongLong(&ok);
    // Compares with the limit divided by the factor, so the product below cannot overflow an int:
    // "1 GB" passes, "2 GB" is refused. FSplitSize keeps its old value when this throws.
    if (!ok || n > std::numeric_limits<int>::max() / factor)
        throw EConvertError(QStringLiteral("Size too large: '%1'").arg(value));
    FSplitSize = int(n * factor);
}

bool TPDFFileProperties::ShowWizardPage(const QString &page, QObject *properties)
{
    Q_UNUSED(properties);
    if (!OwnerConvertsTo({"PDF"}))
        return false;
    // PDF/A hides the encryption page; any other page name is answered with true once the target
    // is PDF.
    if (page.compare(QLatin1String("PDFEncryption"), Qt::CaseInsensitive) == 0)
        return !FPDFA;
    return true;
}

bool TPDFFileProperties::EncryptFile(const QString &fileName) const
{
    const QString owner = FEncrypt->OwnerPassword();
    if (owner.isEmpty())
        return false;
    // Without a user password the owner password serves as both.
    const QString user = FEncrypt->UserPassword().isEmpty() ? owner : FEncrypt->UserPassword();
    pdf::TxPDF pdf;
    return pdf.LoadFromFile(fileName, QString()) == kSaved
           && pdf.Encrypt(owner, user, int(FEncrypt->FStrength), 0) == kSaved && pdf.SaveToFile(fileName) == kSaved;
}

// The producer fix always encrypts with AES-128, whatever the chosen strength.
constexpr int kFixProducerStrength = TPDFEncryptProperties::es128AES;

bool TPDFFileProperties::FixProducer(const QString &fileName, const TPDFInfoOptions *info) const
{
    const QString owner = FEncrypt->OwnerPassword(), user = FEncrypt->UserPassword();
    const bool encrypt = !owner.isEmpty() || !user.isEmpty();
    pdf::TxPDF pdf;
    if (pdf.LoadFromFile(fileName, QString()) != kSaved)
        return false;
    if (encrypt
        && pdf.Encrypt(owner, user, kFixProducerStrength, libraryPermissions(FEncrypt->FUserPermissions))
               != kSaved)
        return false;
    // When encrypting, the stored info replaces the one passed in. Otherwise the argument is used
    // and may be null, which writes only creator and producer.
    setInfo(pdf, encrypt ? FInfo : info);
    return pdf.SaveToFile(fileName) == kSaved;
}

void TPDFFileProperties::SetInfo(pdf::TxPDF &pdf) const { setInfo(pdf, FInfo); }

void TPDFFileProperties::DASetInfo(pdf::TxPDF &pdf, int handle) const
{
    for (const InfoField &f : infoFields(FInfo))
        pdf.DASetInformation(handle, QLatin1String(f.Key), f.Value);
}

bool TPDFFileProperties::Linearize(const QString &fileName) const
{
    if (!FOptions.testFlag(poLinearized))
        return false;
    // The library writes through a temporary file and renames it over the
    // output, so the source can be the output.
    pdf::TxPDF pdf;
    // The file may already be encrypted by now, so the owner password goes along when encryption
    // is on.
    return pdf.LinearizeFile(fileName, FEncrypt->FIsEncrypt ? FEncrypt->OwnerPassword() : QString(), fileName, 0)
           == kSaved;
}

} // namespace options
