/*
 * Runs TPdfLibrary on whole files and lets other readers judge the result: QPdfWriter makes the
 * source, the library changes it and saves to a second path, and Poppler or qpdf opens what was
 * written. A document is handled in one of three ways: loaded into the object and saved, opened
 * under a handle with the DA calls, or passed by path to LinearizeFile. Calls report success as 1
 * and failure as 0, with the reason in LastErrorCode. The loops take a new library object per
 * case, so that no state is carried over.
 */
#include "pdf/PdfLibrary.h"

#include <qpdf/qpdf-c.h>

#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <poppler-qt6.h>

using namespace pdf;

namespace {

QString makePdf(const QString &Path, int Pages)
{
    QPdfWriter w(Path);
    w.setResolution(72);
    QPainter p(&w);
    for (int i = 0; i < Pages; ++i) {
        // The writer begins with a first page already open, so newPage is called between pages:
        // three pages take two calls.
        if (i)
            w.newPage();
        p.drawText(QPointF(50, 50), QStringLiteral("Page %1").arg(i + 1));
    }
    p.end();
    return Path;
}

QByteArray readAll(const QString &Path)
{
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The catalog entry Key of Path as qpdf writes it, empty when missing.
QByteArray rootEntry(const QString &Path, const char *Key, const char *Password = nullptr)
{
    qpdf_data q = qpdf_init();
    qpdf_silence_errors(q);
    QByteArray out;
    if (!(qpdf_read(q, QFile::encodeName(Path).constData(), Password) & QPDF_ERRORS)) {
        const qpdf_oh v = qpdf_oh_get_key(q, qpdf_get_root(q), Key);
        // qpdf gives a null object for a missing key, which would be written as the word null. The
        // text is copied into out before the cleanup frees qpdf's own.
        if (!qpdf_oh_is_null(q, v))
            out = qpdf_oh_unparse(q, v);
    }
    qpdf_cleanup(&q);
    return out;
}

// Each test has a fixture object and so a temporary directory of its own, which is why names such
// as src.pdf can recur.
class PdfLibraryTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    QString path(const QString &Name) const { return Dir.filePath(Name); }
};

struct EncryptCase {
    int Strength;
    const char *Marker; // in the written encryption dictionary
};

TEST_F(PdfLibraryTest, EncryptsWithAesAndGrantsOnlyTheGivenPermissions)
{
    const QString src = makePdf(path("src.pdf"), 2);
    // RC4 strengths are written as AES-256.
    const EncryptCase cases[] = {{pdfStrength40RC4, "/R 6"},
                                 {pdfStrength128RC4, "/R 6"},
                                 {pdfStrength128AES, "/AESV2"},
                                 {pdfStrength256AES, "/R 6"},
                                 {pdfStrength256AESX, "/R 6"}};
    // No permission, one, all and every second one. In the last set neighbours differ, so a flag
    // that lands on its neighbour's bit is noticed.
    const int perms[] = {0, TPdfLibrary::EncodePermissions(true, false, false, false, false, false, false, false),
                         TPdfLibrary::EncodePermissions(true, true, true, true, true, true, true, true),
                         TPdfLibrary::EncodePermissions(false, true, false, true, false, true, false, true)};
    int n = 0;
    for (const EncryptCase &c : cases)
        for (int perm : perms) {
            SCOPED_TRACE(testing::Message() << "strength " << c.Strength << " perm " << perm);
            const QString out = path(QStringLiteral("enc%1.pdf").arg(n++));
            TPdfLibrary lib;
            ASSERT_EQ(lib.LoadFromFile(src, QString()), 1);
            // Comes between loading and saving: it needs a loaded document and shows up in the
            // file at the next save.
            ASSERT_EQ(lib.Encrypt(QStringLiteral("owner"), QStringLiteral("user"), c.Strength, perm), 1);
            ASSERT_EQ(lib.SaveToFile(out), 1);
            // Can be searched for in the raw bytes because a PDF's encryption dictionary is itself
            // neither encrypted nor put into an object stream.
            EXPECT_TRUE(readAll(out).contains(c.Marker));

            auto locked = Poppler::Document::load(out);
            ASSERT_TRUE(locked);
            EXPECT_TRUE(locked->isLocked());
            // The second argument is the owner password, the third the user's. Opening as owner
            // would grant everything and hide the permissions.
            auto doc = Poppler::Document::load(out, QByteArray(), "user");
            ASSERT_TRUE(doc);
            ASSERT_FALSE(doc->isLocked());
            EXPECT_EQ(doc->numPages(), 2);
            EXPECT_EQ(doc->okToPrint(), bool(perm & pdfPermPrint));
            EXPECT_EQ(doc->okToCopy(), bool(perm & pdfPermCopy));
            EXPECT_EQ(doc->okToChange(), bool(perm & pdfPermChange));
            EXPECT_EQ(doc->okToAddNotes(), bool(perm & pdfPermAddNotes));
            EXPECT_EQ(doc->okToAssemble(), bool(perm & pdfPermAssemble));
            // Full-quality printing needs printing itself.
            EXPECT_EQ(doc->okToPrintHighRes(), (perm & pdfPermPrint) && (perm & pdfPermPrintFull));
        }
}

TEST_F(PdfLibraryTest, EncryptErrorsLeaveTheFileAlone)
{
    const QString src = makePdf(path("src.pdf"), 1);
    const QString enc = path("enc.pdf");
    {
        TPdfLibrary lib;
        ASSERT_EQ(lib.LoadFromFile(src, QString()), 1);
        ASSERT_EQ(lib.Encrypt(QStringLiteral("o"), QStringLiteral("u"), pdfStrength256AES, 0), 1);
        ASSERT_EQ(lib.SaveToFile(enc), 1);
    }
    const QByteArray before = readAll(src);
    // Strengths 5 and -1 are unknown, the permission values 1 and 1 << 20 hold bits that belong to
    // no permission, and the last file is encrypted already.
    struct Case {
        QString File;
        int Strength, Permissions, Error;
    } cases[] = {{src, 5, 0, pdfErrStrength},
                 {src, -1, 0, pdfErrStrength},
                 {src, pdfStrength128AES, 1, pdfErrPermissions},
                 {src, pdfStrength128AES, 1 << 20, pdfErrPermissions},
                 {enc, pdfStrength256AES, 0, pdfErrAlreadyEncrypted}};
    for (const Case &c : cases) {
        TPdfLibrary lib;
        // The owner password lets the encrypted file load, so the refusal comes from Encrypt and
        // not from loading.
        ASSERT_EQ(lib.LoadFromFile(c.File, c.File == enc ? QStringLiteral("o") : QString()), 1);
        EXPECT_EQ(lib.Encrypt(QStringLiteral("o"), QStringLiteral("u"), c.Strength, c.Permissions), 0);
        EXPECT_EQ(lib.LastErrorCode(), c.Error);
    }
    EXPECT_EQ(readAll(src), before);
    TPdfLibrary none;
    EXPECT_EQ(none.Encrypt(QStringLiteral("o"), QStringLiteral("u"), pdfStrength256AES, 0), 0);
}

TEST_F(PdfLibraryTest, PageModeAndLayout)
{
    const QString src = makePdf(path("src.pdf"), 1);
    // The position in these arrays is the number handed to the library, so their order must stay
    // as it is.
    const Poppler::Document::PageMode modes[] = {Poppler::Document::UseNone,      Poppler::Document::UseOutlines,
                                                 Poppler::Document::UseThumbs,    Poppler::Document::FullScreen,
                                                 Poppler::Document::UseOC,        Poppler::Document::UseAttach};
    const Poppler::Document::PageLayout layouts[] = {
        Poppler::Document::SinglePage,   Poppler::Document::OneColumn,   Poppler::Document::TwoColumnLeft,
        Poppler::Document::TwoColumnRight, Poppler::Document::TwoPageLeft, Poppler::Document::TwoPageRight,
        Poppler::Document::NoLayout};
    // There are six modes and seven layouts. In the last round mode 6 is refused while layout 6 is
    // set, and the save still succeeds.
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const QString out = path(QStringLiteral("m%1.pdf").arg(i));
        TPdfLibrary lib;
        const int h = lib.DAOpenFile(src, QString());
        ASSERT_GT(h, 0);
        EXPECT_EQ(lib.DASetPageMode(h, i), i < 6 ? 1 : 0);
        EXPECT_EQ(lib.DASetPageLayout(h, i), 1);
        ASSERT_EQ(lib.DASaveAsFile(h, out), 1);
        auto doc = Poppler::Document::load(out);
        ASSERT_TRUE(doc);
        if (i < 6) {
            EXPECT_EQ(doc->pageMode(), modes[i]);
        }
        EXPECT_EQ(doc->pageLayout(), layouts[i]);
    }
    TPdfLibrary lib;
    const int h = lib.DAOpenFile(src, QString());
    EXPECT_EQ(lib.DASetPageMode(h, -1), 0);
    EXPECT_EQ(lib.DASetPageLayout(h, 7), 0);
    EXPECT_EQ(lib.DASetPageMode(h + 1, 0), 0);
}

TEST_F(PdfLibraryTest, OpenAction)
{
    const QString src = makePdf(path("src.pdf"), 3);
    // Pages count from 1. Zoom -1 fits the page, -2 fits the width, and positive values are
    // percentages: 150 is written as 1.5 and 10 as 0.1. Page 4 of 3, page 0 and zoom 0 are
    // refused, and the saved file then has no action.
    struct Case {
        int Page, Zoom, Answer;
        const char *Expected; // tail of the destination array, empty: no action
    } cases[] = {{1, -1, 1, "/Fit ]"},  {2, -2, 1, "/FitH null ]"}, {1, 150, 1, "/XYZ null null 1.5 ]"},
                 {3, 10, 1, "/XYZ null null 0.1 ]"}, {4, 100, 0, ""}, {0, 100, 0, ""}, {1, 0, 0, ""}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(n);
        const QString out = path(QStringLiteral("a%1.pdf").arg(n++));
        TPdfLibrary lib;
        ASSERT_EQ(lib.LoadFromFile(src, QString()), 1);
        EXPECT_EQ(lib.SetOpenActionDestination(c.Page, c.Zoom), c.Answer);
        ASSERT_EQ(lib.SaveToFile(out), 1);
        const QByteArray action = rootEntry(out, "/OpenAction");
        // The array begins with a reference to the page, whose object number is not known here, so
        // its end is compared.
        if (*c.Expected)
            EXPECT_TRUE(action.endsWith(c.Expected)) << action.constData();
        else
            EXPECT_TRUE(action.isEmpty()) << action.constData();
    }
    // Removing takes it away again.
    TPdfLibrary lib;
    // a0.pdf is the output of the first case above, which has a /Fit action; that case must stay
    // first.
    ASSERT_EQ(lib.LoadFromFile(path("a0.pdf"), QString()), 1);
    EXPECT_EQ(lib.RemoveOpenAction(), 1);
    ASSERT_EQ(lib.SaveToFile(path("removed.pdf")), 1);
    EXPECT_TRUE(rootEntry(path("removed.pdf"), "/OpenAction").isEmpty());
}

TEST_F(PdfLibraryTest, LinearizesAndKeepsEncryption)
{
    const QString src = makePdf(path("src.pdf"), 3);
    const QString enc = path("enc.pdf");
    {
        TPdfLibrary lib;
        ASSERT_EQ(lib.LoadFromFile(src, QString()), 1);
        ASSERT_EQ(lib.Encrypt(QStringLiteral("o"), QStringLiteral("u"), pdfStrength256AES, 0), 1);
        ASSERT_EQ(lib.SaveToFile(enc), 1);
    }
    struct Case {
        QString In, Password;
        bool Encrypted;
    } cases[] = {{src, QString(), false}, {enc, QStringLiteral("o"), true}};
    for (const Case &c : cases) {
        const QString out = c.In + ".lin.pdf";
        TPdfLibrary lib;
        // The owner password opens the input, whereas the output is opened with the user password
        // below, so the encryption has to be carried over with both.
        ASSERT_EQ(lib.LinearizeFile(c.In, c.Password, out, 0), 1);
        auto doc = Poppler::Document::load(out, QByteArray(), c.Encrypted ? "u" : "");
        ASSERT_TRUE(doc);
        EXPECT_FALSE(doc->isLocked());
        EXPECT_TRUE(doc->isLinearized());
        EXPECT_EQ(doc->isEncrypted(), c.Encrypted);
        EXPECT_EQ(doc->numPages(), 3);
    }
}

TEST_F(PdfLibraryTest, LinearizeFailuresLeaveTheOutputAlone)
{
    const QString out = path("out.pdf");
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("keep me");
    f.close();
    QFile bad(path("bad.pdf"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("%PDF-1.4\nnothing here\n");
    bad.close();
    const QString src = makePdf(path("src.pdf"), 1);
    TPdfLibrary enc;
    ASSERT_EQ(enc.LoadFromFile(src, QString()), 1);
    ASSERT_EQ(enc.Encrypt(QStringLiteral("o"), QStringLiteral("u"), pdfStrength256AES, 0), 1);
    ASSERT_EQ(enc.SaveToFile(path("enc.pdf")), 1);
    struct Case {
        QString In, Password;
        int Error;
    } cases[] = {{path("missing.pdf"), QString(), pdfErrFileNotFound},
                 {bad.fileName(), QString(), pdfErrDamaged},
                 {path("enc.pdf"), QStringLiteral("wrong"), pdfErrPassword}};
    // The cases share one output path, and its old content has to outlast a missing, a damaged and
    // a locked input.
    for (const Case &c : cases) {
        TPdfLibrary lib;
        EXPECT_EQ(lib.LinearizeFile(c.In, c.Password, out, 0), 0);
        EXPECT_EQ(lib.LastErrorCode(), c.Error);
        EXPECT_EQ(readAll(out), QByteArray("keep me"));
    }
}

TEST_F(PdfLibraryTest, VersionIsWrittenOnSave)
{
    const QString src = makePdf(path("src.pdf"), 1);
    struct Case {
        const char *Version;
        int Answer;
        int Minor; // expected minor of 1.x after saving
    } cases[] = {{"1.7", 1, 7}, {"1.3", 1, 3}, {"x", 0, -1}, {"1.", 0, -1}, {"", 0, -1}};
    // Read from the source, as the version a refused call leaves in place depends on what
    // QPdfWriter writes.
    const int original = Poppler::Document::load(src)->getPdfVersion().minor;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Version);
        const QString out = path(QStringLiteral("v%1.pdf").arg(n++));
        TPdfLibrary lib;
        ASSERT_EQ(lib.LoadFromFile(src, QString()), 1);
        // Key 0 is the PDF version. A refused text such as "1." leaves the document usable, so the
        // save after it succeeds.
        EXPECT_EQ(lib.SetInformation(0, QString::fromLatin1(c.Version)), c.Answer);
        ASSERT_EQ(lib.SaveToFile(out), 1);
        EXPECT_EQ(Poppler::Document::load(out)->getPdfVersion().minor, c.Minor < 0 ? original : c.Minor);
    }
}

} // namespace
