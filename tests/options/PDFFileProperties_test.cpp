/*
 * Checks the PDF option classes, partly in memory and partly on real files. The in-memory tests
 * cover defaults, version and size parsing, image feature rules and the choice of wizard pages.
 * The others draw a small document into a temporary directory, let the option object change it in
 * place or save it elsewhere, and reopen the result with qpdf or Poppler to see what was really
 * written. Options stay set on a TPDFFileProperties object between calls, so within a test the
 * order of setters and helpers matters.
 */
#include "options/ImageFormatProperties.h"
#include "options/PDFConvertProperties.h"
#include "options/PDFFileProperties.h"
#include "pdf/PdfEngine.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QDir>
#include <QTemporaryDir>
#include <functional>
#include <poppler-qt6.h>
#include <qpdf/qpdf-c.h>

using namespace pdf;
using namespace options;
using E = TPDFEncryptProperties;

namespace {

// The painter is declared after the writer and so is destroyed first. Both end on return, which
// completes the file, so the caller can open the returned path at once.
QString makePdf(const QTemporaryDir &dir, const char *name)
{
    const QString path = dir.filePath(QLatin1String(name));
    QPdfWriter writer(path);
    QPainter painter(&writer);
    painter.drawText(100, 100, "hello");
    return path;
}

TEST(PdfOptions, VersionAndPdfA)
{
    TPDFFileProperties pdf(nullptr);
    EXPECT_EQ(pdf.Version(), "");
    EXPECT_EQ(pdf.VersionNum, 4);
    EXPECT_EQ(pdf.GetOptions(), TPDFFileProperties::TPDFOptions(TPDFFileProperties::poFitToPage));
    EXPECT_EQ(pdf.FCompression, TPDFFileProperties::hcMaximum);
    EXPECT_EQ(pdf.FImageCompression, TPDFFileProperties::ioPDF_LZW);
    // The cases share one object, so each result also shows what happens to the previous value:
    // "abc" follows "1.12", which gave 1.5, and yields 1.4, so unreadable text resets the version
    // instead of keeping it.
    for (auto [in, out] : {std::pair{"", "1.4"}, {"1.7", "1.7"}, {"2.0", "1.5"}, {"1.12", "1.5"}, {"abc", "1.4"}}) {
        pdf.SetVersion(QLatin1String(in));
        EXPECT_EQ(pdf.Version(), QLatin1String(out)) << in;
    }
    // The last loop pass left 1.4, so the 1.7 expected next can only come from switching PDF/A on.
    pdf.SetPDFA(true);
    EXPECT_EQ(pdf.Version(), "1.7");
    EXPECT_EQ(pdf.FPDFA_Ver, TPDFFileProperties::pdfa_2b);
    // Lowering the version by hand makes the repeated call observable: if it applied its side
    // effects again, the version would read 1.7.
    pdf.SetVersion("1.4");
    pdf.SetPDFA(true); // unchanged: nothing happens
    EXPECT_EQ(pdf.Version(), "1.4");
    pdf.SetCmdSplitSize("2 MB");
    EXPECT_EQ(pdf.SplitSize(), 2 * 1024 * 1024);
    EXPECT_EQ(pdf.CmdSplitSize(), "2 MB");
    // The comma is a thousands separator here and no unit means plain bytes, whereas "2 MB" above
    // was scaled by 1024 twice to 2097152.
    pdf.SetCmdSplitSize("1,000");
    EXPECT_EQ(pdf.SplitSize(), 1000);
    EXPECT_EQ(TPDFViewProperties::ZoomValue(TPDFViewProperties::pzmFitWidth), -2);
}

TEST(PdfOptions, ImageFeatureRulesAndWizardPages)
{
    TTIFFileProperties tiff(nullptr);
    tiff.SetMultipage(false);
    EXPECT_TRUE(tiff.Multipage());
    // The same call is made before and after the feature is enabled. Without iffBreakByPages the
    // request is dropped; with it the value sticks.
    tiff.SetCmdBreakByPages(true);
    EXPECT_FALSE(tiff.CmdBreakByPages());
    tiff.SetFeature(TImageFormatProperties::iffBreakByPages, true);
    tiff.SetCmdBreakByPages(true);
    EXPECT_TRUE(tiff.CmdBreakByPages());
    EXPECT_FALSE(tiff.CmdMakeOneFile());

    TPDFConvertProperties set;
    set.List.Add(QStringLiteral("/d/a.ps"));
    set.SetConvertType(TPDFConvertProperties::pdtJPG);
    EXPECT_TRUE(set.ShowWizardPage("PictureSize"));
    EXPECT_FALSE(set.Picture()->ShowWizardPage("PictureOther", &set));
    EXPECT_FALSE(set.ShowWizardPage("PDFEncryption"));
    set.SetConvertType(TPDFConvertProperties::pdtPDF);
    EXPECT_TRUE(set.ShowWizardPage("PDFEncryption"));
    // PDF/A does not allow encryption, so the page that was visible for plain PDF output has to
    // disappear.
    set.PDF()->SetPDFA(true);
    EXPECT_FALSE(set.ShowWizardPage("PDFEncryption"));
}

// A chosen strength with what EncryptFile should leave in the encryption dictionary: revision is
// its /R entry, and aes tells whether the crypt filter is an AES one. The FixProducer pass expects
// revision 4 instead.
struct StrengthCase
{
    E::TPDFEncryptionStrength strength;
    int revision;
    bool aes;
};

class PdfEncryption : public ::testing::TestWithParam<StrengthCase>
{
};

// The strength the file gets. RC4 is never written: both RC4 strengths give
// AES-256, as the PDF library maps them. The producer fix always writes
// AES-128, whatever the chosen strength.
TEST_P(PdfEncryption, StrengthIsHonoured)
{
    QTemporaryDir dir;
    for (bool fix : {false, true}) {
        const QString path = makePdf(dir, fix ? "fix.pdf" : "enc.pdf");
        TPDFFileProperties pdf(nullptr);
        pdf.Encrypt()->SetOwnerPassword("owner");
        pdf.Encrypt()->FStrength = GetParam().strength;
        pdf.Encrypt()->SetUserPermissions(E::eupPrint);
        ASSERT_TRUE(fix ? pdf.FixProducer(path, nullptr) : pdf.EncryptFile(path));
        qpdf_data q = qpdf_init();
        qpdf_silence_errors(q);
        // qpdf_read returns a bit mask in which warnings and errors are separate bits, so masking
        // with QPDF_ERRORS lets a mere warning pass.
        ASSERT_FALSE(qpdf_read(q, path.toUtf8().constData(), "owner") & QPDF_ERRORS);
        ASSERT_TRUE(qpdf_is_encrypted(q));
        const qpdf_oh enc = qpdf_oh_get_key(q, qpdf_get_trailer(q), "/Encrypt");
        EXPECT_EQ(qpdf_oh_get_int_value_as_int(q, qpdf_oh_get_key(q, enc, "/R")), fix ? 4 : GetParam().revision);
        // The cipher is named by /CFM in the standard crypt filter: /AESV2 for AES-128 and /AESV3
        // for AES-256, so a test for the prefix /AESV covers both. Without that dictionary the
        // value falls back to /V2, the name for RC4, and the AES check fails.
        const qpdf_oh stdcf = qpdf_oh_get_key(q, qpdf_oh_get_key(q, enc, "/CF"), "/StdCF");
        const std::string cfm = qpdf_oh_is_dictionary(q, stdcf)
                                    ? std::string(qpdf_oh_get_name(q, qpdf_oh_get_key(q, stdcf, "/CFM")))
                                    : std::string("/V2");
        EXPECT_EQ(cfm.rfind("/AESV", 0) == 0, GetParam().aes) << cfm;
        EXPECT_EQ(bool(qpdf_allow_print_low_res(q)), fix);
        qpdf_cleanup(&q);
    }
}

// Only es128AES expects revision 4 from EncryptFile. The other four expect revision 6, which goes
// with AES-256.
INSTANTIATE_TEST_SUITE_P(Strengths, PdfEncryption,
                         ::testing::Values(StrengthCase{E::es40, 6, true}, StrengthCase{E::es128RC, 6, true},
                                           StrengthCase{E::es128AES, 4, true}, StrengthCase{E::es256AES, 6, true},
                                           StrengthCase{E::es256AES_10X, 6, true}));

// A file that cannot be opened gives an empty array, just as an empty file does.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each user permission reaches the file's /P entry as its own right, and
// nothing else. (qpdf always grants copying for accessibility in the AES
// encryption it writes, so that bit cannot be told apart.)
TEST(PdfEncryptionPermissions, EachPermissionGrantsItsOwnRight)
{
    const struct {
        E::TPDFUserPermissions perm;
        int bits; // of /P
    } cases[] = {
        {{}, 0},
        {E::eupPrint, pdfPermPrint},
        {E::eupPrint | E::eupHighResPrint, pdfPermPrint | pdfPermPrintFull},
        {E::eupHighResPrint, 0}, // full-quality printing needs printing
        {E::eupCopy, pdfPermCopy},
        {E::eupDocAssembly, pdfPermAssemble},
        {E::eupFormFill, pdfPermFillFields},
        {E::eupAnnotation, pdfPermAddNotes},
        {E::eupModify, pdfPermChange},
    };
    QTemporaryDir dir;
    int n = 0;
    for (const auto &c : cases) {
        // The trace takes n before the next statement increments it, so the reported number
        // matches the file name: the first row reports 0 and uses p0.pdf.
        SCOPED_TRACE(n);
        const QString path = makePdf(dir, QStringLiteral("p%1.pdf").arg(n++).toUtf8().constData());
        TPDFFileProperties pdf(nullptr);
        pdf.Encrypt()->SetOwnerPassword("owner");
        pdf.Encrypt()->SetUserPermissions(c.perm);
        ASSERT_TRUE(pdf.FixProducer(path, nullptr));
        qpdf_data q = qpdf_init();
        qpdf_silence_errors(q);
        ASSERT_FALSE(qpdf_read(q, path.toUtf8().constData(), "owner") & QPDF_ERRORS);
        const qpdf_oh enc = qpdf_oh_get_key(q, qpdf_get_trailer(q), "/Encrypt");
        // /P also holds reserved bits that are set whatever is granted. The first mask keeps the
        // permission bits and the second drops accessibility copying, so the eupPrint row must
        // leave exactly pdfPermPrint.
        EXPECT_EQ(qpdf_oh_get_int_value_as_int(q, qpdf_oh_get_key(q, enc, "/P")) & pdfPermAll & ~pdfPermCopyAccess,
                  c.bits);
        qpdf_cleanup(&q);
    }
}

// A helper that cannot do its work leaves the file byte for byte as it was.
TEST(PdfHelpers, FailuresLeaveTheFileAsItWas)
{
    QTemporaryDir dir;
    const QString damaged = dir.filePath("damaged.pdf");
    {
        // The enclosing block closes the file, so its text is on disk before a helper reads it. It
        // has a PDF header but no objects behind it.
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4\nthis is not a document\n");
    }
    const QString encrypted = makePdf(dir, "locked.pdf");
    TPDFFileProperties pdf(nullptr);
    pdf.Encrypt()->SetOwnerPassword("owner");
    ASSERT_TRUE(pdf.EncryptFile(encrypted));
    // Linearize returns false when this option is off, so it must be on for the refusal to come
    // from the file itself. The owner password is then changed so that it no longer matches the
    // locked file.
    pdf.SetOptions(TPDFFileProperties::poLinearized);
    pdf.Encrypt()->SetOwnerPassword("wrong");
    pdf.View()->FPageZoom = TPDFViewProperties::pzm100;
    // The wrappers give all helpers one signature and use pdf by reference. The index in a failure
    // message follows this order, from 0 for EncryptFile to 3 for UpdateDocument.
    const std::function<bool(const QString &)> helpers[] = {
        [&](const QString &f) { return pdf.EncryptFile(f); },
        [&](const QString &f) { return pdf.FixProducer(f, nullptr); },
        [&](const QString &f) { return pdf.Linearize(f); },
        [&](const QString &f) { return pdf.View()->UpdateDocument(f); },
    };
    for (const QString &file : {damaged, encrypted}) {
        // Taken once per file, before the first helper runs, so every later comparison is with the
        // original bytes and not with what an earlier helper left.
        const QByteArray before = readAll(file);
        for (size_t i = 0; i < std::size(helpers); ++i) {
            EXPECT_FALSE(helpers[i](file)) << file.toStdString() << " helper " << i;
            EXPECT_EQ(readAll(file), before) << file.toStdString() << " helper " << i;
        }
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2); // no temporary left behind
}

TEST(PdfHelpers, InfoLinearizeViewAndPreconditions)
{
    QTemporaryDir dir;
    // The successful helpers all work on this one file in turn, so each must accept what the one
    // before it wrote.
    const QString path = makePdf(dir, "a.pdf");
    TPDFFileProperties pdf(nullptr);
    EXPECT_FALSE(pdf.EncryptFile(path)); // no owner password
    EXPECT_FALSE(pdf.Linearize(path));   // not asked
    TPDFInfoOptions info;
    info.FTitle = "T";
    ASSERT_TRUE(pdf.FixProducer(path, &info));
    auto doc = Poppler::Document::load(path);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->info("Title"), "T");
    EXPECT_EQ(doc->info("Producer"), "Varnholt");
    pdf.SetOptions(TPDFFileProperties::poLinearized);
    ASSERT_TRUE(pdf.Linearize(path));
    pdf.View()->FPageZoom = TPDFViewProperties::pzm150;
    ASSERT_TRUE(pdf.View()->UpdateDocument(path));
    qpdf_data q = qpdf_init();
    // No owner password was ever set on pdf, so the file must open without one.
    ASSERT_FALSE(qpdf_read(q, path.toUtf8().constData(), nullptr) & QPDF_ERRORS);
    // An explicit zoom is stored as a destination array in the catalog's open action.
    EXPECT_TRUE(qpdf_oh_is_array(q, qpdf_oh_get_key(q, qpdf_get_root(q), "/OpenAction")));
    qpdf_cleanup(&q);
    // Without a zoom only mode and layout are written; the open action stays.
    pdf.View()->FPageZoom = TPDFViewProperties::pzmDefault;
    pdf.View()->FPageLayout = TPDFViewProperties::plOneColum;
    ASSERT_TRUE(pdf.View()->UpdateDocument(path));
    // The document has to be loaded again, because doc still describes the file as it was after
    // FixProducer.
    doc = Poppler::Document::load(path);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->pageLayout(), Poppler::Document::OneColumn);
    q = qpdf_init();
    ASSERT_FALSE(qpdf_read(q, path.toUtf8().constData(), nullptr) & QPDF_ERRORS);
    EXPECT_TRUE(qpdf_oh_is_array(q, qpdf_oh_get_key(q, qpdf_get_root(q), "/OpenAction")));
    qpdf_cleanup(&q);
    EXPECT_FALSE(pdf.FixProducer(dir.filePath("missing.pdf"), nullptr));
}

// Info and view go onto a document the caller holds open (selected, or by
// handle) and then saves.
TEST(PdfHelpers, InfoAndViewOnAnOpenDocument)
{
    QTemporaryDir dir;
    const QString path = makePdf(dir, "open.pdf");
    TPDFFileProperties pdf(nullptr);
    pdf.Info()->FAuthor = QString::fromUtf8("Änne Groß"); // written as text, not as raw bytes
    pdf.Info()->FTitle = "Report";
    pdf.View()->FPageMode = TPDFViewProperties::ppmShowOutlines;
    pdf.View()->FPageLayout = TPDFViewProperties::plTwoPagesOddLeft;
    pdf.View()->FPageZoom = TPDFViewProperties::pzmFitWidth;

    // Both passes read the same source and save to their own output, so neither sees the other's
    // changes.
    for (bool byHandle : {false, true}) {
        SCOPED_TRACE(byHandle);
        const QString out = dir.filePath(byHandle ? "handle.pdf" : "selected.pdf");
        TxPDF lib;
        if (byHandle) {
            const int h = lib.DAOpenFile(path, QString());
            ASSERT_GT(h, 0);
            pdf.DASetInfo(lib, h);
            ASSERT_EQ(lib.DASaveAsFile(h, out), 1);
        } else {
            ASSERT_EQ(lib.LoadFromFile(path, QString()), 1);
            pdf.SetInfo(lib);
            ASSERT_TRUE(pdf.View()->UpdateDocument(lib));
            ASSERT_EQ(lib.SaveToFile(out), 1);
        }
        auto doc = Poppler::Document::load(out);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->info("Author"), QString::fromUtf8("Änne Groß"));
        EXPECT_EQ(doc->info("Title"), "Report");
        EXPECT_EQ(doc->info("Creator"), "Varnholt"); // empty creator and producer
        EXPECT_EQ(doc->info("Producer"), "Varnholt");
        // The handle pass sets only the document info and never calls UpdateDocument, so the mode,
        // layout and zoom checks hold for the selected document alone.
        if (byHandle)
            continue;
        EXPECT_EQ(doc->pageMode(), Poppler::Document::UseOutlines);
        EXPECT_EQ(doc->pageLayout(), Poppler::Document::TwoPageLeft);
        qpdf_data q = qpdf_init();
        ASSERT_FALSE(qpdf_read(q, out.toUtf8().constData(), nullptr) & QPDF_ERRORS);
        const qpdf_oh open = qpdf_oh_get_key(q, qpdf_get_root(q), "/OpenAction");
        ASSERT_TRUE(qpdf_oh_is_array(q, open));
        // In a destination array item 0 is the page and item 1 the kind of fit; /FitH fits the
        // page width, matching pzmFitWidth.
        EXPECT_STREQ(qpdf_oh_get_name(q, qpdf_oh_get_array_item(q, open, 1)), "/FitH");
        qpdf_cleanup(&q);
    }
}

} // namespace
