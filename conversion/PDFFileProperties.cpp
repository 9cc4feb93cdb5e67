/*
 * Applies the PDF settings of a conversion to a finished PDF on disk and keeps those settings
 * within valid ranges. Viewer preferences, document information, encryption and linearization are
 * separate passes: a pass loads the file with qpdf, changes it in memory or sets up the writer,
 * and replaces the file through one shared helper. They answer false when the file cannot be
 * loaded or written, while the range-checked setters throw. Order matters: the passes other than
 * Linearize open the file without a password, so a file that needs one to open must already have
 * been through them.
 */
#include "conversion/PDFFileProperties.h"

#include "conversion/CustomProperties.h"
#include "foundation/RangeSplit.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

using foundation::EConvertError;

namespace conversion {

// --- encryption

void TPDFEncryptProperties::SetOwnerPassword(const QString &value)
{
    FOwnerPassword = value;
    // Setting a password switches encryption on, but clearing it does not switch it off again; the
    // flag keeps its value.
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
    // Indexed by the enum's order. 0 means no opening zoom, -1 fit page, -2 fit width, and the
    // rest are percentages. An index out of range is clamped, so 15 gives the last entry, 400.
    static constexpr int values[] = {0, -1, -2, 10, 25, 50, 75, 100, 150, 200, 400};
    return values[qBound(0, int(zoom), int(std::size(values)) - 1)];
}

namespace {

// Writes pdf to a temporary file beside target and renames it over target
// only when complete, so a failure never leaves half a document.
bool writeInPlace(QPDF &pdf, const QString &target, const std::function<void(QPDFWriter &)> &setup)
{
    // The temporary file sits in the target's folder so that the final rename stays on one volume.
    QTemporaryFile tmp(QFileInfo(target).absolutePath() + QStringLiteral("/.pdfwrite-XXXXXX.pdf"));
    tmp.setAutoRemove(true);
    if (!tmp.open())
        return false;
    const QByteArray tmpName = QFile::encodeName(tmp.fileName());
    // Closing keeps the file and its name reserved; the writer opens it again by that name.
    tmp.close();
    try {
        QPDFWriter w(pdf, tmpName.constData());
        // Encryption and linearization have to be set before write(), so the caller's setup runs
        // here. The source must also stay in place until write() is done, because qpdf reads
        // objects from it as they are needed.
        setup(w);
        w.write();
    } catch (const std::exception &) {
        return false;
    }
    // QTemporaryFile::rename does not overwrite an existing file, so the target has to go first.
    QFile::remove(target);
    if (!tmp.rename(target))
        return false;
    // After the rename the object refers to the target itself; with auto-remove still on, its
    // destructor would delete the finished document.
    tmp.setAutoRemove(false);
    return true;
}

bool loadPdf(QPDF &pdf, const QString &fileName, const QString &password = QString())
{
    try {
        const QByteArray pw = password.toUtf8();
        // Without a password qpdf tries the empty one, which also opens files that are encrypted
        // but have no user password.
        pdf.processFile(QFile::encodeName(fileName).constData(), pw.isEmpty() ? nullptr : pw.constData());
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

void setInfo(QPDF &pdf, const TPDFInfoOptions *info)
{
    QPDFObjectHandle trailer = pdf.getTrailer();
    QPDFObjectHandle dict = trailer.getKey("/Info");
    if (!dict.isDictionary()) {
        // A document without an information dictionary gets one as an indirect object, the form
        // the PDF format requires for this trailer entry.
        dict = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        trailer.replaceKey("/Info", dict);
    }
    auto put = [&dict](const char *key, const QString &value) {
        dict.replaceKey(key, QPDFObjectHandle::newUnicodeString(value.toStdString()));
    };
    const QString company = QStringLiteral("Varnholt");
    if (info) {
        // These four are written even when empty, so they replace what the document had. With no
        // info at all they are left untouched and only Creator and Producer change.
        put("/Author", info->FAuthor);
        put("/Keywords", info->FKeywords);
        put("/Subject", info->FSubject);
        put("/Title", info->FTitle);
    }
    put("/Creator", info && !info->FCreator.isEmpty() ? info->FCreator : company);
    put("/Producer", info && !info->FProducer.isEmpty() ? info->FProducer : company);
}

// The chosen strength, with the given permissions, on the writer.
void applyEncryption(QPDFWriter &w, TPDFEncryptProperties::TPDFEncryptionStrength strength, const QByteArray &user,
                     const QByteArray &owner, TPDFEncryptProperties::TPDFUserPermissions perm)
{
    using P = TPDFEncryptProperties;
    const bool copy = perm.testFlag(P::eupCopy), modify = perm.testFlag(P::eupModify),
               print = perm.testFlag(P::eupPrint), form = perm.testFlag(P::eupFormFill),
               annot = perm.testFlag(P::eupAnnotation), access = perm.testFlag(P::eupAccessibility),
               assemble = perm.testFlag(P::eupDocAssembly);
    // High-resolution printing wins over plain printing: eupHighResPrint alone already gives full
    // quality, eupPrint alone gives low resolution.
    const qpdf_r3_print_e printLevel =
        perm.testFlag(P::eupHighResPrint) ? qpdf_r3p_full : print ? qpdf_r3p_low : qpdf_r3p_none;
    switch (strength) {
    case P::es40:
        // The 40-bit form has only these four permissions; form filling, accessibility and
        // assembly cannot be expressed separately in it.
        w.setR2EncryptionParametersInsecure(user.constData(), owner.constData(), print, modify, copy, annot);
        break;
    case P::es128RC:
        w.setR4EncryptionParametersInsecure(user.constData(), owner.constData(), access, copy, assemble, annot, form,
                                            modify, printLevel, true, false);
        break;
    case P::es128AES:
        // Differs from the RC4 case only in the last argument, which selects AES. The true before
        // it encrypts the metadata too.
        w.setR4EncryptionParametersInsecure(user.constData(), owner.constData(), access, copy, assemble, annot, form,
                                            modify, printLevel, true, true);
        break;
    case P::es256AES:
    case P::es256AES_10X:
        // Both are written as the one standard AES-256 form (revision 6);
        // revision 5 is a withdrawn draft.
        w.setR6EncryptionParameters(user.constData(), owner.constData(), access, copy, assemble, annot, form, modify,
                                    printLevel, true);
        break;
    }
}

} // namespace

bool TPDFViewProperties::UpdateDocument(const QString &fileName) const
{
    QPDF pdf;
    if (!loadPdf(pdf, fileName))
        return false;
    try {
        QPDFObjectHandle root = pdf.getRoot();
        // Both tables are indexed directly by the enum values, so their order must follow the
        // enums. plNoPreference has no entry and is handled before the lookup.
        static const char *modes[] = {"/UseNone", "/UseOutlines", "/UseThumbs", "/FullScreen", "/UseOC",
                                      "/UseAttachments"};
        static const char *layouts[] = {"/SinglePage", "/OneColumn", "/TwoColumnLeft", "/TwoColumnRight",
                                        "/TwoPageLeft", "/TwoPageRight"};
        root.replaceKey("/PageMode", QPDFObjectHandle::newName(modes[FPageMode]));
        if (FPageLayout == plNoPreference)
            root.removeKey("/PageLayout");
        else
            root.replaceKey("/PageLayout", QPDFObjectHandle::newName(layouts[FPageLayout]));
        const int zoom = ZoomValue(FPageZoom);
        if (zoom == 0) {
            // No zoom preference also drops an opening action the document brought along.
            root.removeKey("/OpenAction");
        } else {
            auto pages = pdf.getAllPages();
            if (!pages.empty()) {
                QPDFObjectHandle dest = QPDFObjectHandle::newArray();
                dest.appendItem(pages.front());
                if (zoom == -1) {
                    dest.appendItem(QPDFObjectHandle::newName("/Fit"));
                } else if (zoom == -2) {
                    dest.appendItem(QPDFObjectHandle::newName("/FitH"));
                    // A null coordinate tells the viewer to keep its current value.
                    dest.appendItem(QPDFObjectHandle::newNull());
                } else {
                    dest.appendItem(QPDFObjectHandle::newName("/XYZ"));
                    dest.appendItem(QPDFObjectHandle::newNull());
                    dest.appendItem(QPDFObjectHandle::newNull());
                    // The format wants a factor, not a percentage: 75 becomes 0.75 and 150 becomes
                    // 1.50.
                    dest.appendItem(QPDFObjectHandle::newReal(zoom / 100.0, 2));
                }
                root.replaceKey("/OpenAction", dest);
            }
        }
    } catch (const std::exception &) {
        return false;
    }
    return writeInPlace(pdf, fileName, [](QPDFWriter &) {});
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
        // Choosing "pdfa" as the convert type is turned into plain "pdf" with the PDF/A flag set.
        // The handler captures this object, so it must not be called after the object is gone.
        owner->RegisterConvertTypeInterceptor(QStringLiteral("pdfa"), [this](const QString &) {
            FOwner->SetConvertTypeStr(QStringLiteral("pdf"));
            SetPDFA(true);
        });
    }
}

void TPDFFileProperties::SetPDFA(bool value)
{
    // Setting the same value again does nothing, so a version chosen after PDF/A was switched on
    // survives. Switching it off leaves version and level as they are.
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
    // Only the part after the dot counts, or the whole text without one: "1.7" and "7" both give
    // 7. Text that is no number gives 4, and a number outside 1 to 9 gives 5, so "1.12" becomes
    // "1.5". The single digit is what VersionInt relies on.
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
    // Reads the digit after "1."; a text too short or without a digit there counts as 5.
    if (FVersion.size() >= 3 && FVersion.at(2).isDigit())
        return FVersion.at(2).digitValue();
    return 5;
}

void TPDFFileProperties::SetMaxImageSize(int value)
{
    // The check comes before the assignment, so a refused value leaves the old one in force; the
    // setters below work the same way.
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
    // Moves up a unit only while nothing is lost: 2048 gives "2 KB", but 1536 stays "1536 bytes".
    // The test for at least 1024 stops 0, which divides evenly forever, from ending up as "0 GB".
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
    // Digits and letters are gathered separately, so spacing and case do not matter: "10 mb" gives
    // "10" and "MB".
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
    // The first letter decides the unit; anything else, including no letters, means bytes.
    if (rest.startsWith(u'K'))
        factor = 1024;
    else if (rest.startsWith(u'M'))
        factor = 1024 * 1024;
    else if (rest.startsWith(u'G'))
        factor = 1024LL * 1024 * 1024;
    bool ok = false;
    const qint64 n = digits.toLongLong(&ok);
    // Dividing the limit avoids overflow in the product. For GB the quotient is 1, so "1 GB" is
    // accepted and "2 GB" refused.
    if (!ok || n > std::numeric_limits<int>::max() / factor)
        throw EConvertError(QStringLiteral("Size too large: '%1'").arg(value));
    FSplitSize = int(n * factor);
}

bool TPDFFileProperties::ShowWizardPage(const QString &page, QObject *properties)
{
    Q_UNUSED(properties);
    if (!OwnerConvertsTo({"PDF"}))
        return false;
    // The encryption page is hidden for PDF/A, which does not allow encryption.
    if (page.compare(QLatin1String("PDFEncryption"), Qt::CaseInsensitive) == 0)
        return !FPDFA;
    return true;
}

bool TPDFFileProperties::EncryptFile(const QString &fileName) const
{
    if (FEncrypt->OwnerPassword().isEmpty())
        return false;
    QPDF pdf;
    if (!loadPdf(pdf, fileName))
        return false;
    const QByteArray owner = FEncrypt->OwnerPassword().toUtf8();
    // Without a user password the owner password is used for both, so the file cannot be opened
    // without it.
    const QByteArray user = FEncrypt->UserPassword().isEmpty() ? owner : FEncrypt->UserPassword().toUtf8();
    const auto strength = FEncrypt->FStrength;
    return writeInPlace(pdf, fileName, [&](QPDFWriter &w) {
        // The empty permission set grants none of the user permissions, whatever FUserPermissions
        // says; FixProducer is the pass that applies those.
        applyEncryption(w, strength, user, owner, {});
    });
}

bool TPDFFileProperties::FixProducer(const QString &fileName, const TPDFInfoOptions *info) const
{
    QPDF pdf;
    if (!loadPdf(pdf, fileName))
        return false;
    const QByteArray owner = FEncrypt->OwnerPassword().toUtf8();
    const QByteArray user = FEncrypt->UserPassword().toUtf8();
    const bool encrypt = !owner.isEmpty() || !user.isEmpty();
    try {
        // When encrypting, the object's own FInfo is written and the caller's info is ignored.
        setInfo(pdf, encrypt ? FInfo : info);
    } catch (const std::exception &) {
        return false;
    }
    const auto strength = FEncrypt->FStrength;
    const auto perm = FEncrypt->FUserPermissions;
    return writeInPlace(pdf, fileName, [&](QPDFWriter &w) {
        // Either password is enough to encrypt here, and an empty user password leaves the file
        // readable without one. With neither set, qpdf keeps whatever encryption the source had.
        if (encrypt)
            applyEncryption(w, strength, user, owner, perm);
    });
}

bool TPDFFileProperties::Linearize(const QString &fileName) const
{
    if (!FOptions.testFlag(poLinearized))
        return false;
    QPDF pdf;
    // The file may already be encrypted by an earlier pass, so the owner password is needed to
    // read it.
    if (!loadPdf(pdf, fileName, FEncrypt->FIsEncrypt ? FEncrypt->OwnerPassword() : QString()))
        return false;
    return writeInPlace(pdf, fileName, [](QPDFWriter &w) {
        w.setLinearization(true);
        // Carries the existing encryption over to the rewritten file, so this pass needs no
        // passwords or permissions of its own for writing.
        w.setPreserveEncryption(true);
    });
}

} // namespace conversion
