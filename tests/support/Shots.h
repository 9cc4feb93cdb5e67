#pragma once
// The picture tests: they write PNG files for a person to look at, only when
// TOLVRETH_SHOTS names a folder, in the Carbon style.
#include "widgets/VisualStyle.h"

#include <QDir>
#include <QString>
#include <gtest/gtest.h>

namespace testsupport {

// The folder to write pictures to, made, with the Carbon style selected;
// empty when no pictures are wanted (the test then skips).
inline QString ShotsFolder()
{
    const QString out = qEnvironmentVariable("TOLVRETH_SHOTS");
    if (out.isEmpty())
        return out;
    QDir().mkpath(out);
    QString error;
    EXPECT_TRUE(widgets::SelectVisualStyle(widgets::kCarbonStyle, &error)) << error.toStdString();
    return out;
}

} // namespace testsupport
