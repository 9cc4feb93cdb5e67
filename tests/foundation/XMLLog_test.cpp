#include "foundation/XMLLog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

using namespace foundation;

namespace {

QByteArray readAll(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class XMLLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        TXMLLog::SetErrorReporter([this](const QString &m) { reported << m; });
    }
    void TearDown() override { TXMLLog::SetErrorReporter({}); }

    QString path(const QString &name) const { return dir.path() + u'/' + name; }
    static std::string attr(TxmlNode *n, const char *name)
    {
        return n && n->ValueExists(name) ? n->GetValues(name) : std::string("<absent>");
    }

    QTemporaryDir dir;
    QStringList reported;
};

// A whole run, written at destruction, against the expected bytes.
TEST_F(XMLLogTest, RunIsWrittenInTheFileFormat)
{
    const QString file = path(QStringLiteral("run.xml"));
    {
        TXMLLog log;
        log.Open(file, lmOverwrite);
        log.AddSource(QStringLiteral("/in/a.ps"));
        log.SetConvertResult(lcrOK, QStringLiteral("reason of a success is not kept"));
        log.AddDestination(QStringLiteral("/out/out1.pdf"));
        log.AddSource(QStringLiteral("/in/B.PCL"));
        log.SetConvertResult(lcrSkip, QStringLiteral("Not a print file"));

        log.StartCombine();
        log.AddSource(QStringLiteral("/in/c.pdf"), QStringLiteral("pdf"), lcrOK);
        log.AddSource(QStringLiteral("/in/d.xps"));
        log.AddDestination(QStringLiteral("/out/all.pdf"));
        log.AddDestination(QStringLiteral("/out/all.pdf"));
        log.EndCombine();

        log.AddSource(QStringLiteral("/in/e.prn"));
        log.SetConvertResult(lcrCancel, QStringLiteral("Cancelled & \"stopped\""));
        EXPECT_EQ(log.AddDestination(QStringLiteral("/out/e.pdf")), log.CurrentSource());
        log.AddInfo(QStringLiteral("error"))->SetValue("No files found matching mask");
        EXPECT_FALSE(QFile::exists(file)) << "written only when the log is destroyed";
    }
    const QByteArray expected =
        readAll(QStringLiteral(TOLVRETH_SOURCE_DIR "/tests/foundation/fixtures/XMLLog_run.xml"));
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(readAll(file).toStdString(), expected.toStdString());
    EXPECT_TRUE(reported.isEmpty());
}

TEST_F(XMLLogTest, ConvertResultSetsResultAndReason)
{
    const struct
    {
        TLogConvertResult res;
        const char *reason;
        const char *result;         // the attribute "result"
        const char *writtenReason;  // the attribute "reason"
    } cases[] = {
        {lcrOK, "kept only on failures", "success", "<absent>"},
        {lcrCancel, "user", "cancel", "user"},
        {lcrSkip, "", "skip", "<absent>"},
        {lcrRetry, "again", "", "again"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.result);
        TXMLLog log;
        log.AddSource(QStringLiteral("/in/x.ps"), QStringLiteral("ps"), lcrOK);
        log.SetConvertResult(c.res, QString::fromUtf8(c.reason));
        EXPECT_EQ(attr(log.CurrentSource(), "result"), c.result);
        EXPECT_EQ(attr(log.CurrentSource(), "reason"), c.writtenReason);
    }
}

TEST_F(XMLLogTest, SourceTypeDefaultsToTheLowerCaseExtension)
{
    const struct
    {
        const char *file;
        const char *type;
        const char *written;
    } cases[] = {
        {"/in/A.PDF", "", "pdf"},
        {"/in/a.tar.GZ", "", "gz"},
        {"/in.d/noext", "", "<absent>"},
        {"/in/a.ps", "PostScript", "PostScript"},
    };
    TXMLLog log;
    for (const auto &c : cases) {
        TxmlNode *n = log.AddSource(QString::fromUtf8(c.file), QString::fromUtf8(c.type));
        EXPECT_EQ(attr(n, "type"), c.written) << c.file;
        EXPECT_EQ(attr(n, "result"), "") << "a pending source has no result";
    }
}

TEST_F(XMLLogTest, NoCurrentSourceChangesNothing)
{
    TXMLLog log;
    EXPECT_EQ(log.CurrentSource(), nullptr);
    EXPECT_EQ(log.AddInfo(QStringLiteral("error")), log.Root());
    EXPECT_EQ(log.AddDestination(QStringLiteral("/out/a.pdf")), nullptr);
    log.SetConvertResult(lcrSkip, QStringLiteral("r"));
    log.EndCombine(); // never started
    EXPECT_EQ(log.Root()->Count(), 0);
}

TEST_F(XMLLogTest, CombinesNestAndDestinationsCompareWithCase)
{
    TXMLLog log;
    log.StartCombine();
    log.AddSource(QStringLiteral("/in/outer1.ps"));
    log.StartCombine();
    log.AddSource(QStringLiteral("/in/inner.ps"));
    TxmlNode *a = log.AddDestination(QStringLiteral("/out/a.pdf"));
    TxmlNode *upper = log.AddDestination(QStringLiteral("/out/A.pdf"));
    EXPECT_NE(a, upper);
    EXPECT_EQ(log.AddDestination(QStringLiteral("/out/a.pdf")), a);
    log.EndCombine();
    // back in the outer combine
    log.AddSource(QStringLiteral("/in/outer2.ps"));
    log.EndCombine();

    TxmlNode *outer = log.Root()->GetNodes(0);
    TxmlNode *inner = log.Root()->GetNodes(1);
    ASSERT_TRUE(outer->IsName("combine") && inner->IsName("combine"));
    EXPECT_EQ(outer->FindNode("source")->Count(), 2);
    EXPECT_EQ(outer->FindNode("destination"), nullptr);
    EXPECT_EQ(inner->FindNode("source")->Count(), 1);
    EXPECT_EQ(inner->FindNode("destination")->Count(), 2);
}

TEST_F(XMLLogTest, SecretsAreNeverWritten)
{
    const QString file = path(QStringLiteral("secret.xml"));
    {
        TXMLLog log;
        log.Open(file);
        log.AddSecret(QStringLiteral("pa55w\"rd"));
        log.AddSource(QStringLiteral("https://user:pa55w\"rd@host/a.ps"));
        log.SetConvertResult(lcrSkip, QStringLiteral("wrong password pa55w\"rd"));
        log.AddInfo(QStringLiteral("error"))->SetValue("open with pa55w\"rd failed");
        log.AddDestination(QStringLiteral("/out/pa55w\"rd.pdf"));
    }
    const QByteArray text = readAll(file);
    EXPECT_FALSE(text.contains("pa55w")) << text.constData();
    EXPECT_EQ(text.count("********"), 4) << text.constData();
    EXPECT_TRUE(text.contains("path=\"https://user:********@host/a.ps\""));
}

TEST_F(XMLLogTest, WithoutOpenNoFileIsWritten)
{
    {
        TXMLLog log;
        log.AddSource(QStringLiteral("/in/a.ps"), QStringLiteral("ps"), lcrOK);
        EXPECT_FALSE(log.IsOpen());
    }
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    EXPECT_TRUE(reported.isEmpty());
}

// The file is always written whole: a second run replaces the first, in
// either mode.
TEST_F(XMLLogTest, ReopeningReplacesTheFile)
{
    const QString file = path(QStringLiteral("again.xml"));
    for (TLogMode mode : {lmOverwrite, lmAppend}) {
        for (const char *source : {"/in/first.ps", "/in/second.ps"}) {
            TXMLLog log;
            log.Open(file, mode);
            EXPECT_TRUE(log.IsOpen());
            EXPECT_EQ(log.FileName(), file);
            log.AddSource(QString::fromUtf8(source), QStringLiteral("ps"), lcrOK);
        }
        const QByteArray text = readAll(file);
        EXPECT_FALSE(text.contains("first.ps"));
        EXPECT_EQ(text.count("<file "), 1);
    }
}

TEST_F(XMLLogTest, FailedWriteIsReportedNotLost)
{
    const QString locked = path(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
    const QString plainFile = path(QStringLiteral("plain"));
    ASSERT_TRUE(QFile(plainFile).open(QIODevice::WriteOnly));
    const struct
    {
        QString file;
        bool rootCanWrite;
    } cases[] = {
        {locked + QStringLiteral("/run.xml"), true},     // read-only folder
        {plainFile + QStringLiteral("/run.xml"), false}, // folder is a file
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        if (c.rootCanWrite && ::geteuid() == 0)
            continue; // root writes into read-only folders
        reported.clear();
        {
            TXMLLog log;
            log.Open(c.file);
            log.AddSource(QStringLiteral("/in/a.ps"), QStringLiteral("ps"), lcrOK);
            EXPECT_THROW(log.Write(), XmlFileError);
            EXPECT_TRUE(reported.isEmpty());
        }
        ASSERT_EQ(reported.size(), 1);
        EXPECT_TRUE(reported[0].contains(c.file)) << reported[0].toStdString();
        EXPECT_FALSE(QFile::exists(c.file));
    }
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(XMLLogTest, MergeLogTakesTheFirstFileEntry)
{
    const QString other = path(QStringLiteral("other.xml"));
    {
        TXMLLog log;
        log.Open(other);
        log.AddSource(QStringLiteral("/elsewhere/x.ps"), QStringLiteral("ps"), lcrSkip);
        log.SetConvertResult(lcrSkip, QStringLiteral("empty"));
        log.AddInfo(QStringLiteral("error"))->SetValue("one");
        log.AddInfo(QStringLiteral("warning"))->SetValue("two");
    }
    TXMLLog log;
    log.MergeLog(other); // no current source: nothing
    EXPECT_EQ(log.Root()->Count(), 0);
    TxmlNode *source = log.AddSource(QStringLiteral("/in/a.pdf"));
    log.MergeLog(path(QStringLiteral("missing.xml")));
    EXPECT_EQ(source->Count(), 0);
    log.MergeLog(other);
    EXPECT_EQ(attr(source, "path"), "/in/a.pdf");
    EXPECT_EQ(attr(source, "type"), "ps");
    EXPECT_EQ(attr(source, "result"), "skip");
    EXPECT_EQ(attr(source, "reason"), "empty");
    ASSERT_EQ(source->Count(), 2);
    EXPECT_TRUE(source->GetNodes(0)->IsName("error"));
    EXPECT_EQ(source->GetNodes(1)->GetValue(), "two");
}

} // namespace
