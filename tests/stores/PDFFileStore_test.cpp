/*
 * Checks what is read out of PDF files, first through TPDFInfo alone and then through the file
 * store that fills its rows in the background. Small builders write each PDF into a temporary
 * folder, so a test knows exactly what the file says. The parameterised cases compare one TPDFInfo
 * with the expected title, page count and page size. The fixture's tests load files into a store,
 * wait until it stops updating, and read the rows by record number.
 */
#include "stores/PDFFileStore.h"

#include "files/FileList.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <qpdf/qpdf-c.h>
#include <sys/stat.h>

using namespace files;
using namespace stores;

namespace {

// The parent is fixed as object 2, so whoever builds the object list must put the page tree
// second.
QByteArray pageObject(const QByteArray &Box, const QByteArray &Extra = {})
{
    return "<< /Type /Page /Parent 2 0 R /MediaBox [" + Box + "] " + Extra + " >>";
}

// A one-page PDF with the page dictionary Page and, when given, the
// document information Info.
QString onePage(const QString &Path, const QByteArray &Page, const QByteArray &Info = {})
{
    // Object numbers follow the position in this list, counted from 1: catalog 1, page tree 2,
    // page 3. Info, when present, therefore becomes object 4, which the trailer entry below names.
    QList<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
                                 Page};
    if (Info.isEmpty())
        return testsupport::WritePdf(Path, objects);
    objects << Info;
    return testsupport::WritePdf(Path, objects, "/Info 4 0 R");
}

// Page i becomes object i + 3, since the catalog and the page tree take 1 and 2. The tree's slot
// is reserved with an empty entry and filled after the loop, once the list of kids is complete.
QString manyPages(const QString &Path, int Count)
{
    QByteArray kids;
    QList<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R >>", QByteArray()};
    for (int i = 0; i < Count; ++i) {
        kids += QByteArray::number(i + 3) + " 0 R ";
        objects << pageObject("0 0 595 842");
    }
    objects[1] = "<< /Type /Pages /Count " + QByteArray::number(Count) + " /Kids [" + kids + "] >>";
    return testsupport::WritePdf(Path, objects);
}

QString withBytes(const QString &Path, const QByteArray &Bytes)
{
    QFile f(Path);
    f.open(QIODevice::WriteOnly);
    f.write(Bytes);
    return Path;
}

// Writes a copy of Source that needs a password. The user password is not empty, so a reader that
// supplies none cannot open the copy. The encryption has to be set after qpdf_init_write and
// before qpdf_write, because it belongs to the pending write.
QString encrypted(const QString &Source, const QString &Dest)
{
    qpdf_data q = qpdf_init();
    qpdf_read(q, QFile::encodeName(Source).constData(), nullptr);
    const QByteArray out = QFile::encodeName(Dest);
    qpdf_init_write(q, out.constData());
    qpdf_set_r6_encryption_parameters2(q, "user", "owner", QPDF_TRUE, QPDF_TRUE, QPDF_TRUE, QPDF_TRUE, QPDF_TRUE,
                                       QPDF_TRUE, qpdf_r3p_full, QPDF_TRUE);
    qpdf_write(q);
    qpdf_cleanup(&q);
    return Dest;
}

// One row of the table below. make runs inside the test, because only there does the temporary
// folder exist; it answers the path to read, which need not be that of an existing file.
struct InfoCase {
    const char *name;
    std::function<QString(const QString &dir)> make;
    bool empty;
    QString title;
    int pages;
    QString pageSize;
};

class PDFInfoCases : public ::testing::TestWithParam<InfoCase> {};

TEST_P(PDFInfoCases, ReadsWhatAPdfSaysAndNothingFromOtherFiles)
{
    QTemporaryDir dir;
    const InfoCase &c = GetParam();
    QElapsedTimer t;
    // The clock covers making the file as well as reading it, so the limit also bounds the ten
    // thousand page case as a whole.
    t.start();
    const TPDFInfo info(c.make(dir.path()));
    EXPECT_LT(t.elapsed(), 20000);
    EXPECT_EQ(info.Empty, c.empty);
    EXPECT_EQ(info.Title, c.title);
    EXPECT_EQ(info.PageCount, c.pages);
    EXPECT_EQ(info.PageSize, c.pageSize);
}

const QString kLetter = QStringLiteral("Letter");

// PDF lengths are in points, 72 to the inch, so 600 by 800 is 8.33 by 11.11 inches. The cases pin
// how rotation counts: 90 swaps the two numbers, 270 leaves them as stored. A standard size is
// recognised either way round, so 842 by 595 is still A4.
INSTANTIATE_TEST_SUITE_P(
    PDFFileStore, PDFInfoCases,
    ::testing::Values(
        InfoCase{"letter_with_info",
                 [](const QString &d) {
                     // 612 / 72 = 8.5 and 792 / 72 = 11 inches, the letter sheet.
                     return onePage(d + "/a.pdf", pageObject("0 0 612 792"),
                                    "<< /Title (Quarterly) /Author (Ann) /Subject (Sales) >>");
                 },
                 false, QStringLiteral("Quarterly"), 1, kLetter},
        InfoCase{"landscape_stored_rotated_90",
                 [](const QString &d) { return onePage(d + "/r.pdf", pageObject("0 0 600 800", "/Rotate 90")); },
                 false, QString(), 1, QStringLiteral("Custom (11.11 x 8.33 inch)")},
        InfoCase{"rotated_270_keeps_the_stored_size",
                 [](const QString &d) { return onePage(d + "/r.pdf", pageObject("0 0 600 800", "/Rotate 270")); },
                 false, QString(), 1, QStringLiteral("Custom (8.33 x 11.11 inch)")},
        InfoCase{"standard_size_in_either_orientation",
                 [](const QString &d) { return onePage(d + "/l.pdf", pageObject("0 0 842 595")); }, false,
                 QString(), 1, QStringLiteral("A4")},
        InfoCase{"ten_thousand_pages", [](const QString &d) { return manyPages(d + "/big.pdf", 10000); }, false,
                 QString(), 10000, QStringLiteral("A4")},
        InfoCase{"title_with_control_characters",
                 [](const QString &d) {
                     // The doubled backslashes reach the file as PDF octal and newline escapes.
                     // The last one decodes to a null character, which must not end the title
                     // early: the D after it is expected too.
                     return onePage(d + "/c.pdf", pageObject("0 0 612 792"), "<< /Title (A\\001B\\nC\\000D) >>");
                 },
                 false, QStringLiteral("A\001B\nC") + QChar(0) + QStringLiteral("D"), 1, kLetter},
        InfoCase{"print_file_of_another_kind",
                 [](const QString &d) { return withBytes(d + "/p.pcl", "\x1b" "E\x1b&l0O text %PDF-"); }, true,
                 QString(), 0, QString()},
        InfoCase{"pdf_signature_after_the_first_kilobyte",
                 [](const QString &d) {
                     // The blanks put the signature at offset 2000, beyond the first 1024 bytes.
                     return withBytes(d + "/late.pdf", QByteArray(2000, ' ') + "%PDF-1.4\n");
                 },
                 true, QString(), 0, QString()},
        InfoCase{"damaged", [](const QString &d) { return withBytes(d + "/d.pdf", "%PDF-1.4\n1 0 obj <<"); }, true,
                 QString(), 0, QString()},
        InfoCase{"password_protected",
                 [](const QString &d) {
                     // The source is a readable one-page PDF, so the empty result comes from the
                     // password alone.
                     return encrypted(onePage(d + "/plain.pdf", pageObject("0 0 612 792")), d + "/locked.pdf");
                 },
                 true, QString(), 0, QString()},
        InfoCase{"missing", [](const QString &d) { return d + "/none.pdf"; }, true, QString(), 0, QString()},
        InfoCase{"fifo",
                 [](const QString &d) {
                     // An ordinary open of a FIFO for reading blocks until a writer appears, and
                     // none does here. The case passes only if the reader comes back without one.
                     const QString p = d + "/pipe.pdf";
                     ::mkfifo(QFile::encodeName(p).constData(), 0600);
                     return p;
                 },
                 true, QString(), 0, QString()}),
    [](const ::testing::TestParamInfo<InfoCase> &i) { return std::string(i.param.name); });

class PDFFileStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Declared after dir and so destroyed before it: the folder is still there while the store is
    // torn down.
    TStorePtr<TFileStore> store = FileStoreClass()(QStringLiteral("store"));
    // The cast to a reference throws std::bad_cast if the registered class makes some other kind
    // of store.
    TPDFFileStore &pdf() { return dynamic_cast<TPDFFileStore &>(*store); }

    QString path(const QString &name) const { return dir.path() + QLatin1Char('/') + name; }
    // Keeps this thread's events running while the store is updating; a plain sleep would not
    // deliver what is queued to it. Gives up after 20 seconds, and false then means the store is
    // still busy.
    bool waitIdle()
    {
        QElapsedTimer t;
        t.start();
        while (store->Updating() && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return !store->Updating();
    }
    QString text(const char *field, int recNo) const
    {
        return store->Data()->FieldByName(QLatin1String(field))->DisplayTextAt(recNo);
    }
};

TEST_F(PDFFileStoreTest, TheProgramsStoreAddsTheDocumentFields)
{
    QStringList shown;
    for (int i = 0; i < store->Data()->FieldCount(); ++i)
        if (store->Data()->Field(i)->Visible())
            shown << store->Data()->Field(i)->DisplayName();
    // Comparing whole lists fixes the order of the visible fields as well as their names.
    EXPECT_EQ(shown, (QStringList{"File name", "File type", "Modify date", "File size", "Author", "Subject", "Title",
                                  "Page size", "Page count"}));
}

TEST_F(PDFFileStoreTest, AFolderOfPrintFilesFillsInTheBackground)
{
    TFileList list;
    const QStringList samples = testsupport::samples(QStringLiteral("pdf"));
    // Without samples the checks on them below would pass without testing anything.
    ASSERT_FALSE(samples.isEmpty());
    for (const QString &s : samples)
        list.Add(s);
    const QString pcl = testsupport::samples(QStringLiteral("pcl")).value(0);
    // Added after the samples and before long.pdf, which makes it record n - 1 and long.pdf record
    // n.
    list.Add(pcl);
    list.Add(onePage(path("long.pdf"), pageObject("0 0 612 792"),
                     "<< /Title (" + QByteArray(10000, 'T') + ") /Author (A\\001\\tB) >>"));
    pdf().LoadFileList(list);
    ASSERT_TRUE(waitIdle());
    const int n = store->Data()->RecordCount();
    ASSERT_EQ(n, samples.size() + 2);
    for (int r = 1; r <= n; ++r) {
        SCOPED_TRACE(text("FileName", r).toStdString());
        EXPECT_TRUE(store->fieldIsLoaded()->ValueAt(r).toBool());
        if (r <= samples.size()) {
            EXPECT_GT(pdf().fieldPageCount()->ValueAt(r).toInt(), 0);
            EXPECT_FALSE(text("PageSize", r).isEmpty());
        }
    }
    // A print file of another kind shows only the file.
    EXPECT_TRUE(pdf().fieldPageCount()->ValueAt(n - 1).isNull());
    EXPECT_EQ(text("FileType", n - 1), QStringLiteral("pcl"));
    // An overlong title is cut to the field; odd characters are kept as data.
    EXPECT_EQ(text("Title", n), QString(255, QLatin1Char('T')));
    EXPECT_EQ(text("Author", n), QStringLiteral("A\001\tB"));
}

TEST_F(PDFFileStoreTest, AFileDeletedBeforeItsInformationIsReadShowsOnlyTheFile)
{
    const QString gone = onePage(path("gone.pdf"), pageObject("0 0 612 792"), "<< /Title (Lost) >>");
    const QString kept = onePage(path("kept.pdf"), pageObject("0 0 612 792"), "<< /Title (Kept) >>");
    store->BeginUpdate();
    store->AddFile(nullptr, gone, nullptr);
    store->AddFile(nullptr, kept, nullptr);
    // The file is there when its row is added and gone before the update ends, so the row has a
    // name but the later read finds nothing.
    QFile::remove(gone);
    store->EndUpdate(true);
    ASSERT_TRUE(waitIdle());
    // The flag is set even though the read found no file, so it means that reading was tried, not
    // that it succeeded.
    EXPECT_TRUE(store->fieldIsLoaded()->ValueAt(1).toBool());
    EXPECT_EQ(text("Title", 1), QString());
    EXPECT_EQ(text("FileName", 1), QStringLiteral("gone.pdf"));
    // A failed read does not stop the files after it.
    EXPECT_EQ(text("Title", 2), QStringLiteral("Kept"));
}

TEST_F(PDFFileStoreTest, EnsureDataReadsInTheCallersThreadWhileTheTaskRuns)
{
    TFileList list;
    for (int i = 0; i < 40; ++i)
        list.Add(onePage(path(QStringLiteral("f%1.pdf").arg(i)), pageObject("0 0 595 842"),
                         "<< /Title (Doc " + QByteArray::number(i) + ") >>"));
    pdf().LoadFileList(list);
    // Both read at once, each with its own document object.
    for (int r = store->Data()->RecordCount(); r >= 1; --r) {
        // Locate makes r the current record, the one EnsureData works on. The loop runs no events
        // itself, so the title must be in place as soon as EnsureData returns.
        store->Locate(r);
        store->EnsureData();
        // Records count from 1 and the files from 0, so record 40 holds Doc 39.
        EXPECT_EQ(text("Title", r), QStringLiteral("Doc %1").arg(r - 1));
    }
    ASSERT_TRUE(waitIdle());
}

} // namespace
