#include "conversion/PDFFileProperties.h"

#include "conversion/CustomProperties.h"
#include "foundation/RangeSplit.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <functional>
#include <qpdf/qpdf-c.h>

using foundation::EConvertError;

namespace conversion {

// --- encryption

void TPDFEncryptProperties::SetOwnerPassword(const QString &value)
{
    FOwnerPassword = value;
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
    static constexpr int values[] = {0, -1, -2, 10, 25, 50, 75, 100, 150, 200, 400};
    return values[qBound(0, int(zoom), int(std::size(values)) - 1)];
}

namespace {

// One qpdf session over the C interface (its C++ headers do not build with
// every compiler we use); errors are kept, never printed.
class QpdfSession
{
public:
    QpdfSession() : q(qpdf_init())
    {
        qpdf_silence_errors(q);
        qpdf_set_suppress_warnings(q, QPDF_TRUE);
    }
    ~QpdfSession() { qpdf_cleanup(&q); }
    QpdfSession(const QpdfSession &) = delete;
    QpdfSession &operator=(const QpdfSession &) = delete;
    bool Read(const QString &fileName, const QString &password = QString())
    {
        const QByteArray pw = password.toUtf8();
        return !(qpdf_read(q, QFile::encodeName(fileName).constData(), pw.isEmpty() ? nullptr : pw.constData())
                 & QPDF_ERRORS);
    }
    qpdf_data q;
};

// Writes the session's document to a temporary file beside target and renames
// it over target only when complete, so a failure never leaves half a file.
bool writeInPlace(QpdfSession &s, const QString &target, const std::function<void(qpdf_data)> &setup)
{
    QTemporaryFile tmp(QFileInfo(target).absolutePath() + QStringLiteral("/.pdfwrite-XXXXXX.pdf"));
    if (!tmp.open())
        return false;
    const QByteArray tmpName = QFile::encodeName(tmp.fileName());
    tmp.close();
    if (qpdf_init_write(s.q, tmpName.constData()) & QPDF_ERRORS)
        return false;
    setup(s.q);
    if (qpdf_write(s.q) & QPDF_ERRORS)
        return false;
    QFile::remove(target);
    if (!tmp.rename(target))
        return false;
    tmp.setAutoRemove(false);
    return true;
}

void setInfo(qpdf_data q, const TPDFInfoOptions *info)
{
    auto put = [q](const char *key, const QString &value) { qpdf_set_info_key(q, key, value.toUtf8().constData()); };
    const QString company = QStringLiteral("Varnholt");
    if (info) {
        put("/Author", info->FAuthor);
        put("/Keywords", info->FKeywords);
        put("/Subject", info->FSubject);
        put("/Title", info->FTitle);
    }
    put("/Creator", info && !info->FCreator.isEmpty() ? info->FCreator : company);
    put("/Producer", info && !info->FProducer.isEmpty() ? info->FProducer : company);
}

// The chosen strength, with the given permissions, on the writer.
void applyEncryption(qpdf_data q, TPDFEncryptProperties::TPDFEncryptionStrength strength, const QByteArray &user,
                     const QByteArray &owner, TPDFEncryptProperties::TPDFUserPermissions perm)
{
    using P = TPDFEncryptProperties;
    const QPDF_BOOL copy = perm.testFlag(P::eupCopy), modify = perm.testFlag(P::eupModify),
                    print = perm.testFlag(P::eupPrint), form = perm.testFlag(P::eupFormFill),
                    annot = perm.testFlag(P::eupAnnotation), access = perm.testFlag(P::eupAccessibility),
                    assemble = perm.testFlag(P::eupDocAssembly);
    const qpdf_r3_print_e printLevel =
        perm.testFlag(P::eupHighResPrint) ? qpdf_r3p_full : print ? qpdf_r3p_low : qpdf_r3p_none;
    switch (strength) {
    case P::es40:
        qpdf_set_r2_encryption_parameters_insecure(q, user.constData(), owner.constData(), print, modify, copy, annot);
        break;
    case P::es128RC:
    case P::es128AES:
        qpdf_set_r4_encryption_parameters_insecure(q, user.constData(), owner.constData(), access, copy, assemble,
                                                   annot, form, modify, printLevel, QPDF_TRUE,
                                                   strength == P::es128AES);
        break;
    case P::es256AES:
    case P::es256AES_10X:
        // Both are written as the one standard AES-256 form (revision 6);
        // revision 5 is a withdrawn draft.
        qpdf_set_r6_encryption_parameters2(q, user.constData(), owner.constData(), access, copy, assemble, annot,
                                           form, modify, printLevel, QPDF_TRUE);
        break;
    }
}

} // namespace

void TPDFViewProperties::UpdateDocument(qpdf_data q) const
{
    const qpdf_oh root = qpdf_get_root(q);
    static const char *modes[] = {"/UseNone", "/UseOutlines", "/UseThumbs", "/FullScreen", "/UseOC",
                                  "/UseAttachments"};
    static const char *layouts[] = {"/SinglePage", "/OneColumn", "/TwoColumnLeft", "/TwoColumnRight",
                                    "/TwoPageLeft", "/TwoPageRight"};
    qpdf_oh_replace_key(q, root, "/PageMode", qpdf_oh_new_name(q, modes[FPageMode]));
    if (FPageLayout == plNoPreference)
        qpdf_oh_remove_key(q, root, "/PageLayout");
    else
        qpdf_oh_replace_key(q, root, "/PageLayout", qpdf_oh_new_name(q, layouts[FPageLayout]));
    const int zoom = ZoomValue(FPageZoom);
    if (zoom == 0) {
        qpdf_oh_remove_key(q, root, "/OpenAction");
    } else if (qpdf_get_num_pages(q) > 0) {
        const qpdf_oh dest = qpdf_oh_new_array(q);
        qpdf_oh_append_item(q, dest, qpdf_get_page_n(q, 0));
        if (zoom == -1) {
            qpdf_oh_append_item(q, dest, qpdf_oh_new_name(q, "/Fit"));
        } else if (zoom == -2) {
            qpdf_oh_append_item(q, dest, qpdf_oh_new_name(q, "/FitH"));
            qpdf_oh_append_item(q, dest, qpdf_oh_new_null(q));
        } else {
            qpdf_oh_append_item(q, dest, qpdf_oh_new_name(q, "/XYZ"));
            qpdf_oh_append_item(q, dest, qpdf_oh_new_null(q));
            qpdf_oh_append_item(q, dest, qpdf_oh_new_null(q));
            qpdf_oh_append_item(q, dest, qpdf_oh_new_real_from_double(q, zoom / 100.0, 2));
        }
        qpdf_oh_replace_key(q, root, "/OpenAction", dest);
    }
}

bool TPDFViewProperties::UpdateDocument(const QString &fileName) const
{
    QpdfSession s;
    if (!s.Read(fileName))
        return false;
    UpdateDocument(s.q);
    if (qpdf_has_error(s.q))
        return false;
    return writeInPlace(s, fileName, [](qpdf_data) {});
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
        owner->RegisterConvertTypeInterceptor(QStringLiteral("pdfa"), [this](const QString &) {
            FOwner->SetConvertTypeStr(QStringLiteral("pdf"));
            SetPDFA(true);
        });
    }
}

void TPDFFileProperties::SetPDFA(bool value)
{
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
    if (!ok || n > std::numeric_limits<int>::max() / factor)
        throw EConvertError(QStringLiteral("Size too large: '%1'").arg(value));
    FSplitSize = int(n * factor);
}

bool TPDFFileProperties::ShowWizardPage(const QString &page, QObject *properties)
{
    Q_UNUSED(properties);
    if (!OwnerConvertsTo({"PDF"}))
        return false;
    if (page.compare(QLatin1String("PDFEncryption"), Qt::CaseInsensitive) == 0)
        return !FPDFA;
    return true;
}

bool TPDFFileProperties::EncryptFile(const QString &fileName) const
{
    if (FEncrypt->OwnerPassword().isEmpty())
        return false;
    QpdfSession s;
    if (!s.Read(fileName))
        return false;
    const QByteArray owner = FEncrypt->OwnerPassword().toUtf8();
    const QByteArray user = FEncrypt->UserPassword().isEmpty() ? owner : FEncrypt->UserPassword().toUtf8();
    const auto strength = FEncrypt->FStrength;
    return writeInPlace(s, fileName, [&](qpdf_data q) { applyEncryption(q, strength, user, owner, {}); });
}

bool TPDFFileProperties::FixProducer(const QString &fileName, const TPDFInfoOptions *info) const
{
    QpdfSession s;
    if (!s.Read(fileName))
        return false;
    const QByteArray owner = FEncrypt->OwnerPassword().toUtf8();
    const QByteArray user = FEncrypt->UserPassword().toUtf8();
    const bool encrypt = !owner.isEmpty() || !user.isEmpty();
    setInfo(s.q, encrypt ? FInfo : info);
    if (qpdf_has_error(s.q))
        return false;
    const auto strength = FEncrypt->FStrength;
    const auto perm = FEncrypt->FUserPermissions;
    return writeInPlace(s, fileName, [&](qpdf_data q) {
        if (encrypt)
            applyEncryption(q, strength, user, owner, perm);
    });
}

void TPDFFileProperties::DASetInfo(qpdf_data pdf) const { setInfo(pdf, FInfo); }

bool TPDFFileProperties::Linearize(const QString &fileName) const
{
    if (!FOptions.testFlag(poLinearized))
        return false;
    QpdfSession s;
    if (!s.Read(fileName, FEncrypt->FIsEncrypt ? FEncrypt->OwnerPassword() : QString()))
        return false;
    return writeInPlace(s, fileName, [](qpdf_data q) {
        qpdf_set_linearization(q, QPDF_TRUE);
        qpdf_set_preserve_encryption(q, QPDF_TRUE);
    });
}

} // namespace conversion
