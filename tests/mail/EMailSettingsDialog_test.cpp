/*
 * Drives the e-mail dialog as a user would, with clicks and keys, and sends to a test SMTP server
 * on the loopback address. Each test queues a script with whenOpen and then calls the function
 * that shows the dialog; that call blocks in its modal loop, where the script runs, so the script
 * has to close the dialog for the test to go on. A test class replaces the product dialog to
 * collect its messages. The fixture gives each test a fresh settings file and temporary folder,
 * and checks afterwards that no progress window or archive is left.
 */
#include "mail/EMailSettingsDialog.h"

#include "foundation/FileUtils.h"
#include "foundation/Geometry.h"
#include "foundation/SecretStore.h"
#include "foundation/XmlIni.h"
#include "forms/ThumbnailFrame.h"
#include "thumbnails/Thumbnails.h"
#include "interpreters/InterpreterPackages.h"
#include "thumbnails/PrintFileThumbnailLoader.h"
#include "mail/BaseEMailSettingsDialog.h"
#include "mail/EMailProperties.h"
#include "widgets/InfiniteProgress.h"
#include "mail/SendProgressDialog.h"
#include "mail/SmtpClient.h"
#include "widgets/VisualStyle.h"
#include "support/Shots.h"
#include "support/TestSupport.h"
#include "support/SmtpServer.h"
#include "support/TestProjectData.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace thumbnails;
using namespace forms;
using namespace mail;
using testsupport::TSmtpTestServer;

namespace {

// The product dialog with its two message outlets replaced, so that scripts can compare the texts.
// It also makes the open instance reachable, since the functions under test create the dialog
// themselves and do not hand it out.
class TTestDialog : public TBaseEMailSettingsDialog
{
public:
    explicit TTestDialog(QWidget *owner) : TBaseEMailSettingsDialog(owner) { last = this; }
    ~TTestDialog() override
    {
        // Clears the pointer only if it is still its own: a newer dialog may have registered
        // itself before this one goes.
        if (last == this)
            last = nullptr;
    }
    static inline TTestDialog *last = nullptr;
    QStringList messages, errors;

protected:
    void ShowMessage(const QString &text) override { messages << text; }
    void ShowError(const QString &text) override { errors << text; }
};

// Runs script on the dialog once its modal loop runs; a dialog that a failed
// script leaves open is closed, so the test never hangs.
void whenOpen(std::function<void(TTestDialog &)> script)
{
    // The timer fires when an event loop next runs, which is the dialog's own, so whenOpen must be
    // called before the blocking call. The script is copied into the timer, but what it captures
    // by reference has to live until the dialog closes.
    QTimer::singleShot(0, [script] {
        TTestDialog *d = TTestDialog::last;
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(QTest::qWaitForWindowActive(d));
        script(*d);
        // The script may have closed and destroyed the dialog, so d is compared with last before
        // it is used. This also catches an ASSERT that failed inside the script: it leaves only
        // the script, skipping the reject() at its end.
        if (d == TTestDialog::last && d->isVisible() && ::testing::Test::HasFailure())
            d->reject();
    });
}

// Archives still in the temporary folder; the pattern covers names such as Files000.zip, which the
// sending test finds as the attachment.
QStringList zipsLeft()
{
    return QDir(foundation::GetTempFolder()).entryList({QStringLiteral("Files*.zip")}, QDir::Files);
}

// Common ground of the dialog tests. The dialog factory and the CA file are set for the whole
// process, not per object, so they are put in a known state here instead of being carried from one
// test to the next.
class EMailDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Goes before the project data is created, so that an account stored by an earlier test is
        // not there to be loaded. Tests that expect the settings page first depend on it.
        QFile::remove(foundation::TSecretStore::DataFolder() + QStringLiteral("desktop.xml"));
        data = TProjectData::Create<testsupport::TTestProjectData>();
        RegisterEMailDialogClass([](QWidget *owner) { return new TTestDialog(owner); });
        TSmtpClient::SetCAFile(QString());
    }
    void TearDown() override
    {
        // Puts the product class back, which the EMailDialogClass test below expects to find
        // whatever ran before it.
        RegisterEMailDialogClass([](QWidget *owner) { return new TBaseEMailSettingsDialog(owner); });
        // Checked after every test of the fixture, so a path that forgets its progress window or
        // its archive fails even where the test does not look.
        EXPECT_EQ(SendProgress(), nullptr);
        EXPECT_EQ(zipsLeft(), QStringList());
    }

    // Creates a file, with any folders its name needs, in the test's temporary folder and returns
    // the full path. The file is closed by its destructor on return, so the content is complete
    // when the caller uses it.
    QString write(const QString &name, const QByteArray &data)
    {
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return path;
    }

    // An "Other" account on the loopback server, stored as the user would.
    void storeAccount(TEMailProperties &p, int port, const QString &password = QStringLiteral("pw"), bool useSSL = false)
    {
        // Comes before host, port and TLS, which SetProvider would otherwise overwrite with the
        // row for Other.
        p.SetProvider(TEMailProperties::empOther);
        p.FFromName = QStringLiteral("Jörg Brandt");
        p.SetFromAddress(QStringLiteral("me@example.org"));
        p.FPassword = password;
        p.FSMTP = QStringLiteral("127.0.0.1");
        p.FPort = port;
        p.FUseSSL = useSSL;
        foundation::IXMLIni &ini = *data->DesktopIni();
        // SaveToIni writes into the section that is open, so the key has to be selected first. A
        // failure here ends only this helper, not the test that called it.
        ASSERT_TRUE(ini.OpenKey(QStringLiteral("Services\\EMail"), true));
        p.SaveToIni(ini);
        ini.Flush();
    }

    // Starts a server with the given behaviour. A failed start is recorded with ADD_FAILURE
    // because ASSERT cannot be used in a function that returns a value; the object is returned all
    // the same and the test runs on, already marked as failed.
    std::unique_ptr<TSmtpTestServer> server(TSmtpTestServer::TOptions options)
    {
        auto s = std::make_unique<TSmtpTestServer>(options);
        QString error;
        if (!s->Start(&error))
            ADD_FAILURE() << error.toStdString();
        return s;
    }

    // Gives an empty text if the file cannot be opened. A check that something is absent would
    // then pass, so it needs a check beside it that something is present.
    QString desktopXml() const
    {
        QFile f(data->DataPath() + QStringLiteral("desktop.xml"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QTemporaryDir dir;
    // Held by pointer so that a test can replace it with project data made from other attributes,
    // as Shots does.
    std::unique_ptr<testsupport::TTestProjectData> data;
};

} // namespace

// Needs the product factory in place and therefore does without the fixture, whose SetUp registers
// the test dialog.
TEST(EMailDialogClass, TheProductDialogZipsTheFilesAndNumbersEqualNames)
{
    std::unique_ptr<TEMailSettingsDialog> d(EMailDialogClass()(nullptr));
    EXPECT_NE(dynamic_cast<TBaseEMailSettingsDialog *>(d.get()), nullptr);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Send E-Mail"));

    // Names are compared without case and the first one keeps its name. X.PDF meets x.pdf and
    // becomes "X (1).PDF"; the third finds 1 taken and gets 2. The real "x (1).pdf" then collides
    // with the numbered one and becomes "x (1) (1).pdf". The number goes before the extension, or
    // at the end if there is none.
    EXPECT_EQ(TBaseEMailSettingsDialog::EntryNames({"/a/x.pdf", "/b/X.PDF", "/c/x.pdf", "/d/noext", "/e/noext",
                                                    "/f/x (1).pdf", "/g/.ps"}),
              QStringList({"x.pdf", "X (1).PDF", "x (2).pdf", "noext", "noext (1)", "x (1) (1).pdf", ".ps"}));
}

TEST_F(EMailDialogTest, WithoutAnAccountTheSettingsPageComesFirstAndOkStoresTheAccount)
{
    const QStringList files{write("a.pcl", "A"), write("b.pdf", "B"), write("c.ps", "C"),
                            dir.filePath("Scans") + u'/'};
    QDir().mkpath(dir.filePath("Scans"));
    // SendFilesByEMail returns false here even when all goes well, so only this flag proves that a
    // dialog opened and the script ran.
    bool ran = false;
    whenOpen([&](TTestDialog &d) {
        ran = true;
        EXPECT_EQ(d.pg->currentIndex(), TEMailSettingsDialog::kAccountPage);
        EXPECT_FALSE(d.pg->isTabEnabled(TEMailSettingsDialog::kComposePage));
        EXPECT_FALSE(d.tsEMail->isEnabled());
        EXPECT_EQ(QApplication::focusWidget(), d.edName);
        EXPECT_EQ(d.edSubject->text(), QStringLiteral("3 files")); // the folder is not sent
        EXPECT_TRUE(d.btnProviders[0]->isChecked());
        EXPECT_FALSE(d.pnEMailAdd->isVisibleTo(&d));
        EXPECT_EQ(d.edPassword->echoMode(), QLineEdit::Password);
        // The panel is wider from three files on; with two files the sending test expects 103.
        EXPECT_EQ(d.pnThumbs->width(), foundation::ScaleDPI(119));

        // One letter becomes an address at the provider's domain.
        QTest::keyClick(d.edEMail, Qt::Key_J);
        EXPECT_EQ(d.edEMail->text(), QStringLiteral("j@gmail.com"));
        EXPECT_EQ(d.edEMail->cursorPosition(), 1);
        QTest::keyClicks(d.edEMail, "oe");
        EXPECT_EQ(d.edEMail->text(), QStringLiteral("joe@gmail.com"));
        QTest::mouseClick(d.btnProviders[TEMailProperties::empOther], Qt::LeftButton);
        EXPECT_TRUE(d.pnEMailAdd->isVisibleTo(&d));
        EXPECT_FALSE(d.btnProviders[0]->isChecked());
        d.edEMail->clear();
        QTest::keyClick(d.edEMail, Qt::Key_K);
        // Other has no domain of its own, so only the @ is added.
        EXPECT_EQ(d.edEMail->text(), QStringLiteral("k@"));

        // Clicks near the left edge, on the box itself: a check box can be wider than the part
        // that reacts, and a click in its middle could miss.
        QTest::mouseClick(d.chkShowPassword, Qt::LeftButton, {}, QPoint(8, d.chkShowPassword->height() / 2));
        EXPECT_EQ(d.edPassword->echoMode(), QLineEdit::Normal);

        // OK without an address asks for one.
        d.edEMail->clear();
        QTest::mouseClick(d.btnOK, Qt::LeftButton);
        EXPECT_EQ(d.messages, QStringList{QStringLiteral("Please, fill account info")});
        EXPECT_EQ(d.pg->currentIndex(), TEMailSettingsDialog::kAccountPage);

        QTest::mouseClick(d.btnProviders[TEMailProperties::empAOL], Qt::LeftButton);
        d.edName->setText(QStringLiteral("Ann Lee"));
        d.edEMail->setText(QStringLiteral("ann.lee@aol.com"));
        d.edPassword->setText(QStringLiteral("s3cret pässword"));
        // On the settings page OK stores the account and moves on to the compose page; it does not
        // close the dialog. The same button is therefore clicked again below for the compose page.
        QTest::mouseClick(d.btnOK, Qt::LeftButton);
        EXPECT_EQ(d.pg->currentIndex(), TEMailSettingsDialog::kComposePage);
        EXPECT_TRUE(d.tsEMail->isEnabled());
        EXPECT_EQ(QApplication::focusWidget(), d.edTo);

        // OK without a recipient closes the dialog, sending nothing.
        QTest::mouseClick(d.btnOK, Qt::LeftButton);
        EXPECT_FALSE(d.isVisible());
        EXPECT_EQ(d.errors, QStringList());
    });
    // Blocks until the script has closed the dialog, so everything after it sees the final state.
    EXPECT_FALSE(SendFilesByEMail(files));
    EXPECT_TRUE(ran);

    const QString xml = desktopXml();
    // Names compare without case: "provider" took the place of "Provider".
    EXPECT_TRUE(xml.contains(QLatin1String("provider=\"AOL\""), Qt::CaseInsensitive)) << xml.toStdString();
    EXPECT_TRUE(xml.contains(QLatin1String("email=\"ann.lee@aol.com\"")));
    // The prefix marks a protected value. Exactly one match, together with the missing plain text
    // below, shows how the password reached the disk.
    EXPECT_EQ(xml.count(QLatin1String("password=\"aes256gcm:"), Qt::CaseInsensitive), 1);
    EXPECT_FALSE(xml.contains(QLatin1String("s3cret")));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(data->DataPath() + "desktop.xml").constData(), &st), 0);
    // Only the owner may read and write the file. The mask drops the file type bits that st_mode
    // also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Next time the compose page comes first, with the account filled in.
    whenOpen([&](TTestDialog &d) {
        EXPECT_EQ(d.pg->currentIndex(), TEMailSettingsDialog::kComposePage);
        EXPECT_TRUE(d.pg->isTabEnabled(TEMailSettingsDialog::kComposePage));
        EXPECT_EQ(QApplication::focusWidget(), d.edTo);
        EXPECT_TRUE(d.btnProviders[TEMailProperties::empAOL]->isChecked());
        EXPECT_EQ(d.edName->text(), QStringLiteral("Ann Lee"));
        EXPECT_EQ(d.edPassword->text(), QStringLiteral("s3cret pässword"));
        // Changing the page from code must move the focus as well, just as opening the dialog on
        // that page does.
        d.pg->setCurrentIndex(TEMailSettingsDialog::kAccountPage);
        EXPECT_EQ(QApplication::focusWidget(), d.edName);
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    EXPECT_FALSE(SendFilesByEMail(files.mid(0, 2)));
}

TEST_F(EMailDialogTest, AnAddressTypedWithItsOwnAtLosesTheCompletionAndOtherStartsWithoutAServer)
{
    TEMailProperties account; // GMail, its server and port filled in
    whenOpen([&](TTestDialog &d) {
        const struct {
            int provider;
            const char *typed;
            QString shown;
        } cases[] = {
            {TEMailProperties::empGMail, "john@example.com", QStringLiteral("john@example.com")},
            {TEMailProperties::empGMail, "joe", QStringLiteral("joe@gmail.com")},
            {TEMailProperties::empOther, "john@example.com", QStringLiteral("john@example.com")},
            {TEMailProperties::empOther, "joe", QStringLiteral("joe@")},
        };
        for (const auto &c : cases) {
            QTest::mouseClick(d.btnProviders[std::size_t(c.provider)], Qt::LeftButton);
            // Every case starts from an empty field, since typed keys would otherwise mix with the
            // address of the case before.
            d.edEMail->clear();
            QTest::keyClicks(d.edEMail, c.typed);
            EXPECT_EQ(d.edEMail->text(), c.shown) << c.provider << " " << c.typed;
        }

        // From GMail to "Other": the server fields are Other's, not GMail's.
        QTest::mouseClick(d.btnProviders[TEMailProperties::empGMail], Qt::LeftButton);
        // Puts GMail's values into the server fields on purpose, so that the switch to Other has
        // something to clear; the fields may not show them by themselves.
        d.edSMTP->setText(QString::fromLatin1(TEMailProperties::ProviderInfo(TEMailProperties::empGMail).Host));
        d.edPort->setText(QStringLiteral("465"));
        QTest::mouseClick(d.btnProviders[TEMailProperties::empOther], Qt::LeftButton);
        EXPECT_EQ(d.edSMTP->text(), QString());
        // Compared with the provider table instead of a fixed number, so the test follows a change
        // of that row.
        EXPECT_EQ(d.edPort->text(), QString::number(TEMailProperties::ProviderInfo(TEMailProperties::empOther).Port));
        // A second click on "Other" keeps what the user typed there.
        d.edSMTP->setText(QStringLiteral("relay.example.org"));
        QTest::mouseClick(d.btnProviders[TEMailProperties::empOther], Qt::LeftButton);
        EXPECT_EQ(d.edSMTP->text(), QStringLiteral("relay.example.org"));
        d.reject();
    });
    EXPECT_FALSE(ShowEMailDialog(&account, nullptr, TEMailSettingsDialog::kAccountPage));
}

TEST_F(EMailDialogTest, OkSendsTheFilesAsOneZipAndTheArchiveIsGone)
{
    auto smtp = server({QStringLiteral("me@example.org"), QStringLiteral("pw"), TSmtpTestServer::StartTls, false, false});
    // Makes the client accept the test server's certificate, without which the STARTTLS connection
    // could not be verified.
    TSmtpClient::SetCAFile(TSmtpTestServer::CertFile());
    TEMailProperties account;
    storeAccount(account, smtp->Port());
    // 300000 bytes that run through all byte values, including zero and line breaks. The shift by
    // i >> 9 moves the pattern on by one every 512 bytes, so neighbouring blocks differ and a lost
    // or swapped one shows in the comparison.
    QByteArray big;
    for (int i = 0; i < 300000; ++i)
        big.append(char(i * 13 + (i >> 9)));
    QDir().mkpath(dir.filePath("Scans"));
    const QStringList files{write("a.pcl", big), write(QStringLiteral("Bericht März.pdf"), "%PDF-1.4"),
                            dir.filePath("Scans")};
    whenOpen([&](TTestDialog &d) {
        EXPECT_EQ(d.edSubject->text(), QStringLiteral("2 files"));
        EXPECT_EQ(d.pnThumbs->width(), foundation::ScaleDPI(103)); // fewer than three files
        d.edTo->setText(QStringLiteral("Ann Lee <ann@example.com>"));
        QTest::mouseClick(d.btnOK, Qt::LeftButton);
        // The click returns only when the sending is over, so the outcome can be read directly
        // after it.
        EXPECT_EQ(d.errors, QStringList());
        EXPECT_FALSE(d.isVisible());
    });
    EXPECT_TRUE(ShowEMailDialog(&account, &files, TEMailSettingsDialog::kComposePage));

    ASSERT_EQ(smtp->MessageCount(), 1);
    const QJsonObject info = smtp->Info(0);
    EXPECT_EQ(info["login"].toString(), QStringLiteral("me@example.org"));
    // The envelope carries the bare address; the name typed before it belongs to the header only.
    EXPECT_EQ(info["rcpt_tos"].toArray(), QJsonArray({QStringLiteral("ann@example.com")}));
    EXPECT_EQ(info["subject"].toString(), QStringLiteral("2 files"));
    EXPECT_EQ(info["from"].toString(), QStringLiteral("Jörg Brandt <me@example.org>"));
    EXPECT_EQ(info["attachments"].toArray(), QJsonArray({QStringLiteral("Files000.zip")}));
    // The untouched text is empty: the grey hint is not sent.
    QFile body(smtp->Part(0, QStringLiteral("body.txt")));
    ASSERT_TRUE(body.open(QIODevice::ReadOnly));
    EXPECT_EQ(body.readAll().trimmed(), QByteArray());
    const auto entries = testsupport::Unzip(smtp->Part(0, QStringLiteral("Files000.zip")));
    // The expected names are in sorted order, capital B before small a, not in the order in which
    // the files were given.
    EXPECT_EQ(entries.keys(), QStringList({QStringLiteral("Bericht März.pdf"), QStringLiteral("a.pcl")}));
    // Compared inside EXPECT_TRUE so that a mismatch does not print both 300000-byte arrays.
    EXPECT_TRUE(entries.value(QStringLiteral("a.pcl")) == big);
    EXPECT_EQ(entries.value(QStringLiteral("Bericht März.pdf")), QByteArray("%PDF-1.4"));
    EXPECT_EQ(account.LogCount(foundation::liWarning), 1); // the folder
}

// Runs one failure after another through the same steps. Each must show one error with its reason,
// leave the dialog open and usable on the compose page, and remove the archive.
TEST_F(EMailDialogTest, AFailedSendingShowsTheReasonAndKeepsTheDialogOpen)
{
    struct Case {
        // Labels the messages, but also selects the special set-up of two rows further down.
        // Whoever rewords "no server" or "a file that is gone" must change those comparisons too.
        const char *What;
        TSmtpTestServer::TOptions Options;
        const char *Password;
        const char *Reason;
        bool UseSSL = false;
    };
    const Case cases[] = {
        {"login refused", {QStringLiteral("me@example.org"), QStringLiteral("right"), TSmtpTestServer::StartTls, false, false}, "wrong", "Login denied"},
        {"connection dropped", {QStringLiteral("me@example.org"), QStringLiteral("pw"), TSmtpTestServer::StartTls, true, false}, "pw", "receiving data"},
        // "Use SSL" off, and a server that offers no STARTTLS: no login in the clear.
        {"password without TLS", {QStringLiteral("me@example.org"), QStringLiteral("pw"), TSmtpTestServer::NoTls, false, false}, "pw", "\"Use SSL\""},
        {"no server", {}, "", "connect"},
        {"a file that is gone", {}, "", "No such file"},
        // "Use SSL" on a port other than 465 requires STARTTLS, which this server lacks.
        {"TLS required", {}, "", "SSL", true},
        // The server's own words, and whom it refused.
        {"recipient refused", {.RefuseRecipient = QStringLiteral("ann@example.com")}, "",
         "ann@example.com: 550 5.1.1 No such mailbox here"},
    };
    TSmtpClient::SetCAFile(TSmtpTestServer::CertFile());
    for (const Case &c : cases) {
        auto smtp = server(c.Options);
        // Read while the server still exists, because the next step may destroy it and the account
        // needs the port that nobody listens on.
        int port = smtp->Port();
        if (QLatin1String(c.What) == QLatin1String("no server"))
            smtp.reset(); // nothing listens there any more
        TEMailProperties account;
        storeAccount(account, port, QString::fromLatin1(c.Password), c.UseSSL);
        QStringList files{write("a.pcl", "A")};
        if (QLatin1String(c.What) == QLatin1String("a file that is gone"))
            files << dir.filePath("gone.pcl");
        whenOpen([&](TTestDialog &d) {
            d.edTo->setText(QStringLiteral("ann@example.com"));
            QTest::mouseClick(d.btnOK, Qt::LeftButton);
            // Must be an ASSERT, since the next line reads errors[0]. If it fails, the reject()
            // below is skipped and whenOpen closes the dialog instead.
            ASSERT_EQ(d.errors.size(), 1) << c.What;
            EXPECT_TRUE(d.errors[0].contains(QLatin1String(c.Reason), Qt::CaseInsensitive))
                << c.What << ": " << d.errors[0].toStdString();
            EXPECT_TRUE(d.isVisible());
            // The dialog is disabled while it sends, so this shows that a failure enables it again
            // for another try.
            EXPECT_TRUE(d.isEnabled());
            EXPECT_EQ(d.pg->currentIndex(), TEMailSettingsDialog::kComposePage);
            EXPECT_EQ(SendProgress(), nullptr);
            EXPECT_EQ(zipsLeft(), QStringList()) << c.What;
            d.reject();
        });
        EXPECT_FALSE(ShowEMailDialog(&account, &files, TEMailSettingsDialog::kComposePage)) << c.What;
        if (smtp)
            EXPECT_EQ(smtp->MessageCount(), 0) << c.What;
    }

    // A recipient that is not one address is refused before anything is zipped.
    TEMailProperties account;
    // Nothing has to listen on port 25: the recipient is refused before a connection would be
    // needed.
    storeAccount(account, 25);
    const QStringList files{write("a.pcl", "A")};
    whenOpen([&](TTestDialog &d) {
        // The part after the line break would read as a header line of its own, so the whole text
        // has to be refused and not cut at the break.
        d.edTo->setText(QStringLiteral("ann@example.com\r\nBcc: eve@example.org"));
        QTest::mouseClick(d.btnOK, Qt::LeftButton);
        ASSERT_EQ(d.errors.size(), 1);
        EXPECT_TRUE(d.errors[0].contains(QLatin1String("recipient"))) << d.errors[0].toStdString();
        d.reject();
    });
    EXPECT_FALSE(ShowEMailDialog(&account, &files, TEMailSettingsDialog::kComposePage));
}

TEST_F(EMailDialogTest, TwoAddressesInToAreRefusedAndNothingIsSent)
{
    auto smtp = server({});
    TEMailProperties account;
    storeAccount(account, smtp->Port(), QString());
    const QStringList files{write("a.pcl", "A")};
    const QString to = QStringLiteral("alice@example.test, Bob Example <bob@example.test>");
    whenOpen([&](TTestDialog &d) {
        d.edTo->setText(to);
        QTest::mouseClick(d.btnOK, Qt::LeftButton);
        ASSERT_EQ(d.errors.size(), 1);
        // The message quotes the complete input, so the user sees that the list, not one of its
        // addresses, is the problem.
        EXPECT_TRUE(d.errors[0].contains(QStringLiteral("\"%1\" is not one e-mail address").arg(to)))
            << d.errors[0].toStdString();
        EXPECT_TRUE(d.isVisible());
        d.reject();
    });
    EXPECT_FALSE(ShowEMailDialog(&account, &files, TEMailSettingsDialog::kComposePage));
    EXPECT_EQ(smtp->MessageCount(), 0);
}

TEST_F(EMailDialogTest, TheSpinnerTurnsWhileSendingAndCancelStopsIt)
{
    // A server that stays silent keeps the sending in progress until it is cancelled, which gives
    // the spinner time to turn.
    auto smtp = server({QString(), QString(), TSmtpTestServer::NoTls, false, true}); // never answers
    TEMailProperties account;
    storeAccount(account, smtp->Port());
    const QStringList files{write("a.pcl", "A")};
    bool sawSpinnerTurn = false;
    whenOpen([&](TTestDialog &d) {
        d.edTo->setText(QStringLiteral("ann@example.com"));
        QTimer watch;
        // -1 means that no position has been read yet; real positions start at 0.
        int start = -1;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            // The timer also fires before the progress window exists and after Cancel was clicked.
            // Both are skipped, so the button is clicked only once.
            TSendProgressDialog *p = SendProgress();
            if (!p || p->CancelRequested())
                return;
            EXPECT_FALSE(d.isEnabled());
            EXPECT_TRUE(d.IsSending());
            // Joins segment and step in one number so that a change of either counts as movement:
            // segment 2, step 3 gives 2 * 7 + 3 = 17.
            const int pos = p->Progress->CurSegment() * 7 + p->Progress->Segment(p->Progress->CurSegment()).Step();
            if (start < 0)
                start = pos;
            else if (pos != start) {
                sawSpinnerTurn = true;
                QTest::mouseClick(p->btnCancel, Qt::LeftButton);
            }
        });
        // Started before the click, because the click does not return while the sending runs; the
        // timer works from the event loop inside it.
        watch.start(5);
        QTest::mouseClick(d.btnOK, Qt::LeftButton); // returns once cancelled
        watch.stop();
        // Cancelling is the user's own choice and must not be reported as an error. The dialog
        // stays open and is enabled again.
        EXPECT_EQ(d.errors, QStringList());
        EXPECT_TRUE(d.isVisible());
        EXPECT_TRUE(d.isEnabled());
        EXPECT_FALSE(d.IsSending());
        d.reject();
    });
    EXPECT_FALSE(ShowEMailDialog(&account, &files, TEMailSettingsDialog::kComposePage));
    EXPECT_TRUE(sawSpinnerTurn);
}

TEST_F(EMailDialogTest, WithoutAFileListTheThumbnailPanelIsHiddenAndABadPortIsStoredAs25)
{
    TEMailProperties account;
    whenOpen([&](TTestDialog &d) {
        EXPECT_FALSE(d.pnThumbs->isVisibleTo(&d));
        EXPECT_EQ(d.edSubject->text(), QStringLiteral("0 files"));
        // Comes before the server fields are filled, because switching to Other resets them.
        QTest::mouseClick(d.btnProviders[TEMailProperties::empOther], Qt::LeftButton);
        d.edEMail->setText(QStringLiteral("me@example.org"));
        d.edSMTP->setText(QStringLiteral("relay.example.org"));
        // Text that is not a number: the port falls back to 25 instead of keeping the old value or
        // blocking OK.
        d.edPort->setText(QStringLiteral("smtp"));
        QTest::keyClick(d.edEMail, Qt::Key_Return); // OK by keyboard
        EXPECT_EQ(d.pg->currentIndex(), TEMailSettingsDialog::kComposePage);
        d.reject();
    });
    // The result is false because nothing was sent, yet the account has changed: OK on the
    // settings page had already stored it before the dialog was rejected.
    EXPECT_FALSE(ShowEMailDialog(&account, nullptr, TEMailSettingsDialog::kAccountPage));
    EXPECT_EQ(account.FPort, 25);
    EXPECT_EQ(account.FSMTP, QStringLiteral("relay.example.org"));
    EXPECT_TRUE(desktopXml().contains(QLatin1String("port=\"25\""), Qt::CaseInsensitive));
}

// Pictures of the dialog's pages and the progress window in the Carbon
// style, for a person to look at. Runs only when TOLVRETH_SHOTS names a
// folder to write them to.
TEST_F(EMailDialogTest, Shots)
{
    const QString out = testsupport::ShotsFolder();
    if (out.isEmpty())
        GTEST_SKIP() << "TOLVRETH_SHOTS is not set";
    // The strip needs the interpreters and a thumbnail class to draw the files.
    interpreters::BoxedApp::SetProgramFolder(QFileInfo(testsupport::binDir()).absolutePath());
    // Destroys the fixture's project data first; assigning directly would create the new one while
    // the old one still exists.
    data.reset();
    data = TProjectData::Create<testsupport::TTestProjectData>(
        testsupport::TTestProjectData::Attributes{PCLThumbnailAttribute()});
    QStringList files;
    for (const char *kind : {"pcl", "pdf", "ps", "pxl"})
        files << testsupport::samples(QLatin1String(kind)).mid(0, 2);
    TEMailProperties account;
    account.FFromName = QStringLiteral("Jörg Brandt");
    account.SetFromAddress(QStringLiteral("joerg.brandt@gmail.com"));
    account.FPassword = QStringLiteral("secret");
    whenOpen([&](TTestDialog &d) {
        d.edTo->setText(QStringLiteral("Ann Lee <ann.lee@example.com>"));
        // The thumbnails are drawn in the background, so the picture has to wait for them, for two
        // minutes at most.
        EXPECT_TRUE(testsupport::WaitUntil([&] { return !d.Thumbs->Thumbnails()->Running(); }, 120000));
        QTest::qWait(50);
        d.grab().save(out + QStringLiteral("/email-compose.png"));
        // Filled in only after the first picture, which therefore shows the compose page with its
        // body untouched.
        d.mmoBody->setPlainText(QStringLiteral("Hello Ann,\n\nhere are this week's print files.\n\nJörg"));
        d.pg->setCurrentIndex(TEMailSettingsDialog::kAccountPage);
        QTest::qWait(50);
        d.grab().save(out + QStringLiteral("/email-account.png"));
        QTest::mouseClick(d.btnProviders[TEMailProperties::empOther], Qt::LeftButton);
        d.edSMTP->setText(QStringLiteral("mail.example.org"));
        QTest::qWait(50);
        d.grab().save(out + QStringLiteral("/email-account-other.png"));
        d.reject();
    });
    ShowEMailDialog(&account, &files, TEMailSettingsDialog::kComposePage);

    // ShowSendProgress is given no owner, so a form is shown and made active beforehand to stand
    // in for the window that sends.
    TCommonForm form;
    form.show();
    form.activateWindow();
    QTest::qWaitForWindowActive(&form);
    TSendProgressDialog *p = ShowSendProgress();
    // Turns the spinner by hand, so the picture shows it in motion without waiting for a timer.
    for (int i = 0; i < 40; ++i)
        p->Progress->Tick();
    p->grab().save(out + QStringLiteral("/send-progress.png"));
    // Needed for TearDown, which expects no progress window to be left.
    HideSendProgress();
}
