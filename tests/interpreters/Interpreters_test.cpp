// Proves the interpreter toolchain on this machine: each interpreter in bin/
// turns a real sample into a PDF that the PDF library opens.
#include "support/TestSupport.h"
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <poppler-qt6.h>
#include <memory>

namespace {

struct Case {
    const char *program;
    const char *sample;   // relative to the samples folder
    bool expectText;
};

class InterpreterSmoke : public ::testing::TestWithParam<Case> {};

TEST_P(InterpreterSmoke, WritesPdfThatOpens)
{
    const Case c = GetParam();
    const QString program = testsupport::binDir() + QLatin1Char('/') + QLatin1String(c.program);
    const QString sample = testsupport::samplesDir() + QLatin1Char('/') + QLatin1String(c.sample);
    ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
    ASSERT_TRUE(QFileInfo::exists(sample)) << sample.toStdString();

    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const QString pdf = out.filePath(QStringLiteral("out.pdf"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PCLFONTSOURCE"), testsupport::binDir() + QStringLiteral("/pclfonts/"));
    p.setProcessEnvironment(env);
    p.start(program, {QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"), QStringLiteral("-dSAFER"),
                      QStringLiteral("-sDEVICE=pdfwrite"), QStringLiteral("-sOutputFile=") + pdf, sample});
    ASSERT_TRUE(p.waitForFinished(120000)) << "interpreter did not finish";
    const QByteArray errors = p.readAllStandardError();
    EXPECT_EQ(p.exitCode(), 0) << errors.toStdString();
    // A file among the fonts that is not one shows up here on every run.
    EXPECT_FALSE(errors.contains("failure")) << errors.toStdString();

    std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(pdf);
    ASSERT_TRUE(doc) << "no PDF written";
    ASSERT_FALSE(doc->isLocked());
    ASSERT_GE(doc->numPages(), 1);
    if (c.expectText) {
        std::unique_ptr<Poppler::Page> page = doc->page(0);
        ASSERT_TRUE(page);
        // PCL text only appears when the resident fonts were found.
        EXPECT_FALSE(page->text(QRectF()).trimmed().isEmpty());
    }
}

// GhostPCL takes every file of its font folder for a font.
TEST(PclFonts, FolderHoldsOnlyFonts)
{
    const QDir fonts(testsupport::binDir() + QStringLiteral("/pclfonts"));
    const QStringList entries = fonts.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    EXPECT_GT(entries.size(), 50);
    for (const QString &e : entries)
        EXPECT_TRUE(e.endsWith(QLatin1String(".ttf"))) << qPrintable(e);
}

INSTANTIATE_TEST_SUITE_P(Samples, InterpreterSmoke,
                         ::testing::Values(Case{"gpcl6", "pcl/owl.pcl", true},
                                           Case{"gpcl6", "pxl/alphabet.pxl", false},
                                           Case{"gxps", "xps/tiger.xps", false},
                                           Case{"gs", "eps/golfer.eps", false}));

} // namespace
