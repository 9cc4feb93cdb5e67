/*
 * Checks the log file class: which entries reach the file at each verbosity, how a line is laid
 * out, what is counted, and how an existing or unusable target is treated. Tests write through a
 * log object in a temporary folder and read the file back as lines, while a reporter installed by
 * the fixture collects errors found when a target is set. A failed write raises an exception
 * instead. Further tests cover masking of secrets, line breaks inside entries and writing from
 * several threads.
 */
#include "foundation/LogFile.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace foundation;

namespace {

class LogFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The reporter is shared by all log objects and captures this fixture, so TearDown has to
        // remove it before the fixture is destroyed.
        TxLogFile::SetErrorReporter([this](const QString &m) { reported << m; });
    }
    void TearDown() override { TxLogFile::SetErrorReporter({}); }

    QString path(const QString &name) const { return dir.path() + u'/' + name; }
    // Entries end in CR LF, so splitting leaves an empty last piece, which is dropped. A file that
    // cannot be opened gives an empty list, the same as an empty file.
    static QStringList lines(const QString &file)
    {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList out = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"));
        if (!out.isEmpty() && out.last().isEmpty())
            out.removeLast();
        return out;
    }

    QTemporaryDir dir;
    QStringList reported;
};

TEST_F(LogFileTest, VerbosityDecidesWhatIsWritten)
{
    const TLogInfo kinds[] = {liError, liMessage, liSuccess, liWarning, liWebWarning, liDebug};
    // written kinds per verbosity, in the order above
    const struct
    {
        TLogVerbosity verbosity;
        QStringList written;
    } cases[] = {
        {lvError, {"error", "warning"}},
        {lvDetail, {"error", "message", "success", "warning", "webwarning"}},
        {lvDebug, {"error", "message", "success", "warning", "webwarning", "debug"}},
    };
    for (const auto &c : cases) {
        // Each verbosity gets its own folder, which does not exist yet: the log has to create it.
        const QString file = path(QStringLiteral("v%1/log.txt").arg(int(c.verbosity)));
        TxLogFile log(file);
        log.SetVerbosity(c.verbosity);
        for (TLogInfo k : kinds)
            log.Add(k, QStringLiteral("/in/a.pdf"), QStringLiteral("m"));
        QStringList written;
        for (const QString &l : lines(file))
            written << l.section(u'\t', 0, 0);
        EXPECT_EQ(written, c.written) << "verbosity " << int(c.verbosity);
        // Counting does not depend on what is written: at lvError the success is missing from the
        // file but still counted. A web warning is not counted as a warning, so one of each gives
        // 1.
        EXPECT_EQ(log.Errors(), 1);
        EXPECT_EQ(log.Successes(), 1);
        EXPECT_EQ(log.Warnings(), 1);
        EXPECT_EQ(log.Summary(liDebug), 1);
    }
}

TEST_F(LogFileTest, LineFormat)
{
    TxLogFile log(path(QStringLiteral("log.txt")));
    log.Add(liError, QStringLiteral("/in/my \"a\".pdf"), QStringLiteral("Bad file"));
    const QStringList l = lines(path(QStringLiteral("log.txt")));
    ASSERT_EQ(l.size(), 1);
    // The fields are kind, a time stamp in two parts, quoted name and quoted message, separated by
    // tabs. Quotes inside a name are kept without escaping.
    static const QRegularExpression re(QStringLiteral("^error\\t[^\\t]+ [^\\t]+\\t\"/in/my \"a\"\\.pdf\"\\t\"Bad file\"$"));
    EXPECT_TRUE(re.match(l.first()).hasMatch()) << l.first().toStdString();
}

TEST_F(LogFileTest, RepeatedSuccessIsDropped)
{
    TxLogFile log(path(QStringLiteral("log.txt")));
    log.SetVerbosity(lvDetail);
    log.Add(liSuccess, QStringLiteral("C:/a.pdf"), {});
    log.Add(liSuccess, QStringLiteral("C:/a.pdf"), {});
    EXPECT_EQ(log.Successes(), 1);
    // A success is dropped when it repeats the one just before it. With b.pdf in between, C:/a.pdf
    // counts again, and c:/A.pdf differs by case, so the total is 1 + 3 = 4.
    log.Add(liSuccess, QStringLiteral("b.pdf"), {});
    log.Add(liSuccess, QStringLiteral("C:/a.pdf"), {});
    log.Add(liSuccess, QStringLiteral("c:/A.pdf"), {});
    EXPECT_EQ(log.Successes(), 4);
    EXPECT_EQ(lines(log.Filename()).size(), 4);
}

TEST_F(LogFileTest, NameWithoutFolderChangesNothing)
{
    TxLogFile log(path(QStringLiteral("log.txt")));
    log.Add(liError, QStringLiteral("x"), QStringLiteral("y"));
    // A bare name is refused as a whole: the old target and its counters stay, and nothing appears
    // in the working directory.
    log.SetFilename(QStringLiteral("other.txt"));
    EXPECT_EQ(log.Filename(), path(QStringLiteral("log.txt")));
    EXPECT_EQ(log.Errors(), 1);
    EXPECT_FALSE(QFile::exists(QStringLiteral("other.txt")));
}

TEST_F(LogFileTest, ModesAndCounterReset)
{
    const QString file = path(QStringLiteral("sub/dir/log.txt"));
    {
        TxLogFile log(file);
        log.Add(liError, QStringLiteral("a"), QStringLiteral("1"));
        log.Add(liWarning, QStringLiteral("a"), QStringLiteral("2"));
    }
    ASSERT_EQ(lines(file).size(), 2);

    TxLogFile append;
    // The mode has to be set before the name, because in the default mode setting the name already
    // removes an existing file, as the next log shows.
    append.SetMode(lmAppend);
    append.SetFilename(file);
    append.Add(liError, QStringLiteral("b"), QStringLiteral("3"));
    EXPECT_EQ(lines(file).size(), 3);

    TxLogFile overwrite;
    overwrite.SetFilename(file);
    EXPECT_FALSE(QFile::exists(file));
    overwrite.Add(liError, QStringLiteral("c"), QStringLiteral("4"));
    overwrite.Add(liWarning, QStringLiteral("c"), QStringLiteral("5"));
    EXPECT_EQ(lines(file).size(), 1 + 1);
    EXPECT_EQ(overwrite.Errors(), 1);
    // A new target starts new counters; the error and the warning counted for the first file are
    // gone.
    overwrite.SetFilename(path(QStringLiteral("second.txt")));
    EXPECT_EQ(overwrite.Errors(), 0);
    EXPECT_EQ(overwrite.Warnings(), 0);
    EXPECT_TRUE(reported.isEmpty());
}

TEST_F(LogFileTest, BadTargetIsReportedAndWritingRaises)
{
    // A plain file stands where the path needs a folder, so the log's folder cannot be created.
    QFile blocker(path(QStringLiteral("plain")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString bad = path(QStringLiteral("plain/log.txt"));

    TxLogFile log(bad);
    // The constructor keeps the bad name and tells the reporter rather than throwing. Add then
    // throws, but the entry has been counted by that time.
    EXPECT_EQ(log.Filename(), bad);
    ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(reported.first().startsWith(bad));
    EXPECT_THROW(log.Add(liError, QStringLiteral("a"), QStringLiteral("b")), ELogWriteError);
    EXPECT_EQ(log.Errors(), 1);

    TxLogFile append;
    append.SetMode(lmAppend);
    append.SetFilename(bad);
    // Still the one report from the first log: in append mode a bad target shows when something is
    // written.
    EXPECT_EQ(reported.size(), 1);
    EXPECT_THROW(append.AddRaw(QStringLiteral("x")), ELogWriteError);
}

TEST_F(LogFileTest, NeverHoldsASecretAndStaysOneLinePerEntry)
{
    TxLogFile log(path(QStringLiteral("log.txt")));
    log.AddSecret(QStringLiteral("s3cr3t"));
    log.Add(liError, QStringLiteral("/in/a.pdf"), QStringLiteral("password s3cr3t refused"));
    log.AddRaw(QStringLiteral("-sPDFPassword=s3cr3t"));
    log.Add(liError, QStringLiteral("/in/evil\r\nerror\tforged.pdf"), QStringLiteral("x\ny"));
    const QStringList l = lines(log.Filename());
    ASSERT_EQ(l.size(), 3);
    // The mask has eight asterisks for a secret of six characters, so it does not give away the
    // length. It applies to raw lines too.
    EXPECT_FALSE(l.join(u'\n').contains(QStringLiteral("s3cr3t")));
    EXPECT_TRUE(l.at(0).endsWith(QStringLiteral("\"password ******** refused\"")));
    EXPECT_EQ(l.at(1), QStringLiteral("-sPDFPassword=********"));
    // CR and LF each become one space, hence two spaces after "evil", and the entry stays on one
    // line. The tab in the name is kept.
    EXPECT_TRUE(l.at(2).endsWith(QStringLiteral("\"/in/evil  error\tforged.pdf\"\t\"x y\"")));
}

TEST_F(LogFileTest, ThreadsWriteWholeLines)
{
    TxLogFile log(path(QStringLiteral("log.txt")));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 100; ++i)
                log.Add(liError, QStringLiteral("/in/f%1-%2.pdf").arg(t).arg(i), QString(200, u'x'));
        });
    for (auto &th : threads)
        th.join();
    const QStringList l = lines(log.Filename());
    ASSERT_EQ(l.size(), 400);
    // Any mixing of two threads' output would break the start or the end of some line, even if the
    // total of 4 x 100 were right.
    for (const QString &line : l)
        ASSERT_TRUE(line.startsWith(QStringLiteral("error\t")) && line.endsWith(QString(200, u'x') + u'"'));
    EXPECT_EQ(log.Errors(), 400);
}

TEST(LogFileKinds, Names)
{
    EXPECT_EQ(TxLogFile::KindName(liWebWarning), QStringLiteral("webwarning"));
    EXPECT_EQ(TxLogFile::KindName(liDebug), QStringLiteral("debug"));
}

} // namespace
