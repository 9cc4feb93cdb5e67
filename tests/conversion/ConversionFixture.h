#pragma once
// The ground of the tests that convert print files: the build's
// interpreters, a private folder with an empty "out" folder for the
// results, and property sets that overwrite what is there.
#include "interpreters/InterpreterPackages.h"
#include "options/PDFConvertProperties.h"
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
