/*
 * Exports one prepared report through the module's filters and reads the results back with a
 * reader for each format. SetUp lays out 120 rows on at least three pages, and the tests write
 * from that module into a temporary directory. Besides the contents they check the files'
 * permissions, what a failure or a cancel leaves behind, and the mail filter, which makes its
 * files, opens a dialog and sends them to a local SMTP server. Folder listings are compared whole,
 * so a left-over file fails a test.
 */
#include "reports/ReportExport.h"

#include "conversion/TiffImage.h"
#include "foundation/FileUtils.h"
#include "foundation/SecretStore.h"
#include "foundation/XmlIni.h"
#include "mail/BaseEMailSettingsDialog.h"
#include "mail/EMailProperties.h"
#include "mail/SmtpClient.h"
#include "reports/FRXData.h"
#include "reports/ReportFixture.h"
#include "reports/ReportOutput.h"
#include "reports/ReportStyle.h"
#include "support/SmtpServer.h"
#include "support/TestProjectData.h"

#include <QApplication>
#include <QDir>
#include <QImageReader>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace reports;

namespace {

// A report of three folders of rows, laid out on three pages or more.
class ReportExportTest : public reportstest::HostileRowsTest
{
protected:
    void SetUp() override
    {
        HostileRowsTest::SetUp();
        // The rows must be in place before CreateReport, and Prepare then lays out the pages. A
        // failed ASSERT in SetUp keeps the test's body from running, so the tests can count on
        // three pages.
        UseRows(reportstest::GroupedRows(120, 3));
        report = reportstest::ReportOf({QStringLiteral("FileName"), QStringLiteral("FileSize")});
        report->SetName(QStringLiteral("Weekly list"));
        module.CreateReport(*report, &style, *rows);
        ASSERT_TRUE(module.Prepare());
        ASSERT_GE(module.PageCount(), 3);
    }

    TReportExportFilter &filter(const char *name)
    {
        TReportExportFilter *f = FindExportFilter(module, QLatin1String(name));
        EXPECT_NE(f, nullptr) << name;
        return *f;
    }

    const TReportStyle style = TReportStyle::Third();
    std::unique_ptr<TKVReportProperties> report;
    // Members are destroyed in reverse order, so the module goes before the report and the style
    // it was created from.
    TFRXData module;
    QTemporaryDir dir;
};

// Includes hidden files and folders and sorts by name, so that two listings can be compared
// directly.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

// A page picture: A4 at 96 dpi, with ink on it.
void expectPagePicture(const QImage &page)
{
    ASSERT_FALSE(page.isNull());
    // 210 mm / 25.4 * 96 = 793.7 and 297 mm / 25.4 * 96 = 1122.5, rounded to whole pixels.
    EXPECT_EQ(page.size(), QSize(794, 1123));
    int dark = 0;
    // Looks at one pixel in four, which still leaves 397 * 562 samples to find more than 100 dark
    // ones in.
    for (int y = 0; y < page.height(); y += 2)
        for (int x = 0; x < page.width(); x += 2)
            dark += qGray(page.pixel(x, y)) < 100;
    EXPECT_GT(dark, 100);
    EXPECT_EQ(qGray(page.pixel(2, 2)), 255); // the paper's margin
}

// The same, read by Qt as Format.
void expectPagePicture(const QString &file, const QByteArray &format)
{
    SCOPED_TRACE(file.toStdString());
    QImageReader reader(file);
    EXPECT_EQ(reader.format(), format);
    const QImage page = reader.read();
    EXPECT_FALSE(page.isNull()) << reader.errorString().toStdString();
    expectPagePicture(page);
}

} // namespace

TEST_F(ReportExportTest, TheFiltersOfTheMenu)
{
    QStringList names, extensions;
    for (const auto &f : module.ExportFilters()) {
        names << f->Name();
        extensions << f->Extension();
        EXPECT_FALSE(f->Caption().isEmpty());
    }
    // Names and extensions are compared in the menu's order. Mail has an empty extension, and the
    // tests below use that to leave it out when they go through the filters that write files.
    EXPECT_EQ(names, (QStringList{"PDF", "HTML", "XLS", "XML", "RTF", "BMP", "JPEG", "TIFF", "GIF", "Text", "CSV", "Mail",
                                  "ODS", "ODT", "DBF"}));
    EXPECT_EQ(extensions, (QStringList{"pdf", "html", "xlsx", "xml", "rtf", "bmp", "jpg", "tif", "gif", "txt", "csv", "",
                                       "ods", "odt", "dbf"}));
    EXPECT_EQ(FindExportFilter(module, QStringLiteral("emf")), nullptr);
    // The lookup ignores case and returns the module's own filter, so both spellings give the same
    // address. An unknown name gives null.
    EXPECT_EQ(FindExportFilter(module, QStringLiteral("csv")), &filter("CSV"));
}

TEST_F(ReportExportTest, EveryFileFilterWritesWhatItsReaderReads)
{
    const int pages = module.PageCount();
    for (const auto &f : module.ExportFilters()) {
        if (f->Extension().isEmpty())
            continue;
        SCOPED_TRACE(f->Name().toStdString());
        // The text ends in a dot because Extension comes without one.
        const QString file = dir.filePath(QStringLiteral("Weekly list.") + f->Extension());
        ASSERT_TRUE(f->Export(module, file, nullptr));
        // Files tells which files an export to this name really makes. For BMP, JPEG and GIF that
        // is one per page instead of the name asked for.
        const QStringList files = f->Files(module, file);
        for (const QString &written : files)
            EXPECT_TRUE(QFileInfo(written).isFile()) << written.toStdString();
        const QString name = f->Name();
        // The rows' names as each reader sees them.
        QStringList texts;
        if (name == QLatin1String("PDF")) {
            const QString text = reportstest::PdfText(file);
            EXPECT_TRUE(text.contains(QLatin1String("Weekly list")));
            // Both places take the same number, which gives the last page's mark: with three
            // pages, "3/3".
            EXPECT_TRUE(text.contains(QStringLiteral("%1/%1").arg(pages)));
            texts = text.split(u'\n');
        } else if (name == QLatin1String("RTF")) {
            const reportstest::RtfTable rtf = reportstest::ReadRtf(reportstest::ReadFileBytes(file));
            EXPECT_TRUE(rtf.Ok);
            // 120 records and the header row; the grouping adds no rows of its own.
            EXPECT_EQ(rtf.Rows.size(), 121);
            for (const QStringList &row : rtf.Rows)
                texts << row.value(0).trimmed();
        } else if (name == QLatin1String("DBF")) {
            const reportstest::DbfTable dbf = reportstest::ReadDbf(reportstest::ReadFileBytes(file));
            EXPECT_TRUE(dbf.Ok);
            // No header row here: a DBF file keeps its column names apart from the records.
            EXPECT_EQ(dbf.Records.size(), 120);
            for (const QStringList &record : dbf.Records)
                texts << record.value(0).trimmed();
        } else if (name == QLatin1String("Text")) {
            texts = QString::fromUtf8(reportstest::ReadFileBytes(file)).split(u'\n');
            // The columns are padded with blanks, so each line is reduced to its first word. That
            // gives the file name whole because these names hold no blanks.
            for (QString &t : texts)
                t = t.simplified().section(u' ', 0, 0);
        } else if (name == QLatin1String("BMP") || name == QLatin1String("JPEG") || name == QLatin1String("GIF")) {
            ASSERT_EQ(files.size(), pages);
            // The page number goes between the base name and the extension and counts from 1.
            EXPECT_EQ(QFileInfo(files.first()).fileName(), QStringLiteral("Weekly list1.") + f->Extension());
            for (const QString &page : files)
                expectPagePicture(page, name == QLatin1String("JPEG") ? QByteArray("jpeg") : name.toLower().toLatin1());
            // Pictures have no text to search, so the check of the names below is skipped.
            continue;
        } else if (name == QLatin1String("TIFF")) {
            // TIFF holds the pages in one file, unlike the other picture formats.
            ASSERT_EQ(files, QStringList{file});
            // Read by libtiff: Qt reads TIFF only with an extra plugin.
            EXPECT_EQ(conversion::TTiffImage::PageCount(file), pages);
            for (int page : {0, pages - 1}) {
                conversion::TTiffImage tiff;
                EXPECT_TRUE(tiff.Load(file, page)) << tiff.LastError.toStdString();
                EXPECT_EQ(tiff.DPI, 96);
                expectPagePicture(tiff.Image);
            }
            continue;
        } else {
            // The formats left over are tables that ReadBack can read by kind. The filter called
            // XLS writes an xlsx file, so its kind is not simply its name in lower case.
            const QString kind = name == QLatin1String("XLS") ? QStringLiteral("xlsx") : name.toLower();
            const QList<QStringList> table = reportstest::Rows(reportstest::ReadBack(kind, file));
            EXPECT_EQ(table.size(), 121);
            for (const QStringList &row : table)
                texts << row.value(0).trimmed();
        }
        // The first, a middle and the last row, so that a table cut off at the end of a page would
        // be noticed.
        for (const char *expected : {"file000.pcl", "file059.pcl", "file119.pcl"})
            EXPECT_TRUE(texts.contains(QLatin1String(expected))) << expected;
    }
    // Nothing but the exports (and the HTML's pictures folder, none here).
    QStringList expected;
    // The expected names come from the filters themselves, so an additional file in the directory
    // makes the lists differ.
    for (const auto &f : module.ExportFilters())
        if (!f->Extension().isEmpty())
            expected << f->Files(module, dir.filePath(QStringLiteral("Weekly list.") + f->Extension()));
    for (QString &e : expected)
        e = QFileInfo(e).fileName();
    expected.sort();
    EXPECT_EQ(filesIn(dir.path()), expected);
}

// Every export makes its files as any new file of the user: 0666 less the
// umask.
TEST_F(ReportExportTest, NewFilesFollowTheUmask)
{
    // The umask belongs to the whole process. The destructor puts the earlier one back even when a
    // failed ASSERT leaves the test early.
    struct TUmask {
        const mode_t before = ::umask(027);
        ~TUmask() { ::umask(before); }
    } umask027;
    for (const auto &f : module.ExportFilters()) {
        if (f->Extension().isEmpty())
            continue;
        SCOPED_TRACE(f->Name().toStdString());
        const QString file = dir.filePath(QStringLiteral("Modes.") + f->Extension());
        ASSERT_TRUE(f->Export(module, file, nullptr));
        for (const QString &written : f->Files(module, file)) {
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(written).constData(), &st), 0) << written.toStdString();
            // 0666 without the bits of 027 is 0640: the group loses writing and others lose
            // everything. Masking with 07777 drops the file type that st_mode also holds.
            EXPECT_EQ(st.st_mode & 07777, mode_t(0640)) << written.toStdString();
        }
    }
}

TEST_F(ReportExportTest, FailuresAndCancelsLeaveWhatWasThere)
{
    // Four ways of writing: a document, one picture per page, a single picture file with several
    // pages, and a table.
    for (const char *name : {"PDF", "GIF", "TIFF", "ODS"}) {
        SCOPED_TRACE(name);
        TReportExportFilter &f = filter(name);
        // The folder "none" does not exist, and that has to throw instead of returning false,
        // which is kept for a cancel.
        EXPECT_THROW(f.Export(module, dir.filePath(QStringLiteral("none/x.") + f.Extension()), nullptr), EReportOutput);
        // A cancel after the first step: the older file stays, no page
        // files or temporary files appear.
        const QString file = dir.filePath(QStringLiteral("kept.") + f.Extension());
        testsupport::WriteFile(file, "last week's");
        int calls = 0;
        // The first call lets the export go on and the second cancels it. The count is checked
        // afterwards, because a filter that reports only once would never see the cancel.
        const TReportProgressEvent cancelSecond = [&calls](void *, int, bool &cancel) { cancel = ++calls > 1; };
        EXPECT_FALSE(f.Export(module, file, cancelSecond));
        EXPECT_GT(calls, 1);
        EXPECT_EQ(reportstest::ReadFileBytes(file), QByteArray("last week's"));
        // For GIF this also shows that no page file such as "kept1.gif" was left.
        EXPECT_EQ(filesIn(dir.path()), QStringList{QFileInfo(file).fileName()});
        // Leaves the directory empty for the next filter's listing.
        QFile::remove(file);
    }
    // A module without a report has nothing to export.
    TFRXData empty;
    // Without a prepared report the export throws instead of writing an empty file.
    EXPECT_THROW(filter("CSV").Export(empty, dir.filePath(QStringLiteral("x.csv")), nullptr), EReportOutput);
}

namespace {

// Stands in for the mail dialog. The filter creates the dialog itself, so the test reaches it
// through the static pointer to the newest one. Messages are collected in a list, since a message
// box would wait for a click that never comes. The destructor clears the pointer only if it still
// means this dialog, so a newer one is not lost.
class TMailDialog : public mail::TBaseEMailSettingsDialog
{
public:
    explicit TMailDialog(QWidget *owner) : TBaseEMailSettingsDialog(owner) { last = this; }
    ~TMailDialog() override
    {
        if (last == this)
            last = nullptr;
    }
    static inline TMailDialog *last = nullptr;
    QStringList errors;
    QStringList files() const { return FPhotos; }

protected:
    void ShowMessage(const QString &text) override { errors << text; }
    void ShowError(const QString &text) override { errors << text; }
};

} // namespace

TEST_F(ReportExportTest, MailSendsTheExportAsTheDialogsAttachment)
{
    // Removed before the project data is created, so that settings from an earlier run do not get
    // in.
    QFile::remove(foundation::TSecretStore::DataFolder() + QStringLiteral("desktop.xml"));
    auto data = forms::TProjectData::Create<testsupport::TTestProjectData>();
    // From here on the mail filter gets the test's dialog. The registration is global, so the last
    // line of this test puts the standard dialog back.
    mail::RegisterEMailDialogClass([](QWidget *owner) { return new TMailDialog(owner); });
    mail::TSmtpClient::SetCAFile(QString());
    testsupport::TSmtpTestServer smtp;
    QString error;
    ASSERT_TRUE(smtp.Start(&error)) << error.toStdString();
    mail::TEMailProperties account;
    account.SetProvider(mail::TEMailProperties::empOther);
    account.FFromName = QStringLiteral("Ann Lee");
    account.SetFromAddress(QStringLiteral("ann@example.org"));
    account.FSMTP = QStringLiteral("127.0.0.1");
    // The server's port is known only once it has started, so the account is filled in after
    // Start.
    account.FPort = smtp.Port();
    account.FUseSSL = false;
    // Export takes no account, so the account reaches the mail filter through the desktop
    // settings. It must be saved there before the export.
    foundation::IXMLIni &ini = *data->DesktopIni();
    ASSERT_TRUE(ini.OpenKey(QStringLiteral("Services\\EMail"), true));
    account.SaveToIni(ini);
    ini.Flush();
    // Taken before the first export; after both exports the folder has to look the same again.
    const QStringList tempBefore = filesIn(foundation::GetTempFolder());

    // The file is made before the dialog opens, under the report's name.
    QStringList attached;
    // Export does not return while the dialog is open, so the clicks are queued beforehand. The
    // timer fires once the dialog runs its event loop, and by then the attachment must already
    // exist.
    QTimer::singleShot(0, [&] {
        TMailDialog *d = TMailDialog::last;
        ASSERT_NE(d, nullptr);
        attached = d->files();
        for (const QString &f : attached)
            EXPECT_TRUE(QFileInfo(f).isFile()) << f.toStdString();
        d->edTo->setText(QStringLiteral("bob@example.com"));
        QTest::mouseClick(d->btnOK, Qt::LeftButton);
        // The click sends the mail at once, so an error from sending would be in the list by now.
        EXPECT_EQ(d->errors, QStringList());
    });
    TReportExportFilter &mail = filter("Mail");
    // The extension in the name selects the filter that makes the attachment, here CSV.
    EXPECT_TRUE(mail.Export(module, QStringLiteral("Weekly list.csv"), nullptr));
    ASSERT_EQ(attached.size(), 1);
    EXPECT_EQ(QFileInfo(attached.first()).fileName(), QStringLiteral("Weekly list.csv"));
    // The file was there while the dialog was open and is gone once Export has returned.
    EXPECT_FALSE(QFileInfo::exists(attached.first()));
    EXPECT_EQ(filesIn(foundation::GetTempFolder()), tempBefore);

    ASSERT_EQ(smtp.MessageCount(), 1);
    // The attachment travels inside a zip, with the CSV under the report's name as its only entry.
    const QMap<QString, QByteArray> zip = testsupport::Unzip(smtp.Part(0, QStringLiteral("Files000.zip")));
    ASSERT_EQ(zip.keys(), QStringList{QStringLiteral("Weekly list.csv")});
    const QString csv = dir.filePath(QStringLiteral("sent.csv"));
    // ReadBack works on a file, so the bytes from the mail are written out first.
    testsupport::WriteFile(csv, zip.first());
    const QList<QStringList> table = reportstest::Rows(reportstest::ReadBack(QStringLiteral("csv"), csv));
    ASSERT_EQ(table.size(), 121);
    EXPECT_EQ(table[1].value(0), QStringLiteral("file000.pcl"));

    // Pictures of several pages go as one file per page; a cancelled dialog
    // sends nothing and leaves nothing.
    QTimer::singleShot(0, [&] {
        TMailDialog *d = TMailDialog::last;
        ASSERT_NE(d, nullptr);
        attached = d->files();
        // Closing the dialog this way makes Export return false, as a cancel does in the other
        // filters.
        d->reject();
    });
    EXPECT_FALSE(mail.Export(module, QStringLiteral("Weekly list.gif"), nullptr));
    EXPECT_EQ(attached.size(), module.PageCount());
    // Still the one message from the first export.
    EXPECT_EQ(smtp.MessageCount(), 1);
    EXPECT_EQ(filesIn(foundation::GetTempFolder()), tempBefore);

    // A kind of file no filter writes.
    EXPECT_THROW(mail.Export(module, QStringLiteral("Weekly list.exe"), nullptr), EReportOutput);
    mail::RegisterEMailDialogClass([](QWidget *owner) { return new mail::TBaseEMailSettingsDialog(owner); });
}
