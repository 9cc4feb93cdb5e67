#pragma once
// The ground of the tests that convert print files: the build's
// interpreters, a private folder with an empty "out" folder for the
// results, and property sets that overwrite what is there.
#include "interpreters/GhostRunner.h"
#include "interpreters/InterpreterPackages.h"
#include "options/PDFConvertProperties.h"
#include "pdf/PageRendererClient.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

class ConversionFixture : public ::testing::Test
{
protected:
    using Props = options::TPDFConvertProperties;

    void SetUp() override
    {
        interpreters::BoxedApp::SetProgramFolder(QFileInfo(testsupport::binDir()).absolutePath());
        ASSERT_TRUE(dir.isValid());
        out = dir.filePath(QStringLiteral("out"));
        QDir().mkpath(out);
    }
    void TearDown() override { interpreters::BoxedApp::SetProgramFolder(testsupport::ProgramFolder()); }

    std::unique_ptr<Props> MakeSet(Props::TPDFConvertType type)
    {
        auto set = std::make_unique<Props>();
        set->SetConvertType(type);
        set->FCheckFileMode = Props::cfmOverwrite;
        return set;
    }

    QTemporaryDir dir;
    QString out;
};

// A machine without the page renderer, for the object's life: the program's
// bin/ holds the Ghostscript runner alone, no package offers a renderer and
// none is kept running. Packages exposed before are forgotten.
class TNoPageRenderer
{
public:
    TNoPageRenderer() : FIdle(pdf::TPageRendererClient::IdleLimit())
    {
        pdf::TPageRendererClient::SetIdleLimit(0);
        const QString runner = QLatin1String(interpreters::TGhostRunner::Name);
        QDir(FProgram.path()).mkdir(QStringLiteral("bin"));
        EXPECT_TRUE(QFile::copy(testsupport::binDir() + QLatin1Char('/') + runner,
                                FProgram.filePath(QStringLiteral("bin/")) + runner));
        interpreters::BoxedApp::SetProgramFolder(FProgram.path());
        interpreters::BoxedApp::SetResourceRoot(FPackages.path() + QLatin1Char('/'));
        interpreters::BoxedApp::Shutdown();
    }
    ~TNoPageRenderer()
    {
        interpreters::BoxedApp::Shutdown(); // forgets the renderer found missing
        interpreters::BoxedApp::SetResourceRoot(interpreters::BoxedApp::DefaultResourceRoot());
        interpreters::BoxedApp::SetProgramFolder(testsupport::ProgramFolder());
        pdf::TPageRendererClient::SetIdleLimit(FIdle);
    }
    TNoPageRenderer(const TNoPageRenderer &) = delete;
    TNoPageRenderer &operator=(const TNoPageRenderer &) = delete;

private:
    int FIdle;
    QTemporaryDir FProgram;
    QTemporaryDir FPackages;
};
