#include "reports/TextOutput.h"

#include "reports/ReportFixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace reports;

namespace {

QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(TextOutput, FixedWidthColumns)
{
    reportstest::UseCatalogue();
    auto source = reportstest::SourceTable(reportstest::HostileRows());
    auto rows = TReportTask::CopyData(*source);
    auto report = reportstest::ReportOf({QStringLiteral("FileName"), QStringLiteral("FileSize"), QStringLiteral("Flag"),
                                         QStringLiteral("Notes")});
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("list.txt"));
    TTextOutput out;
    out.RecordCount = rows->RecordCount();
    ASSERT_TRUE(out.Process(file, *report, nullptr, *rows, source.get()));

    const QStringList lines = readText(file).split(u'\n');
    ASSERT_EQ(lines.size(), 5); // header, three rows, the end of the last line
    EXPECT_EQ(lines[4], QString());
    // The first column is one wider than its longest text; the others have
    // their fitted widths (at least 10), numbers right-aligned in them.
    const QString longest = QStringLiteral("    <img src=x onerror=alert(1)>.pcl");
    const int first = int(longest.size()) + 1;
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("File name").leftJustified(first) + QStringLiteral("File size")));
    EXPECT_EQ(lines[2].left(first), longest + u' ');
    const int second = 10; // "1 234 567" and its caption are 9 characters: 9.9 after the factor
    EXPECT_EQ(lines[1].mid(first, second), QStringLiteral("1 234 567").rightJustified(second - 1) + u' ');
    EXPECT_EQ(lines[1].mid(first + second, 4), QStringLiteral("True"));
    EXPECT_EQ(lines[2].mid(first + second, 5), QStringLiteral("False"));
    // Line breaks inside a text become blanks; nothing trails a line.
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("first second third")));
    for (const QString &l : lines)
        EXPECT_FALSE(l.endsWith(u' '));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("    \u00dcn\u00efcode \u00d7 \u65e5\u672c.ps")));
}

} // namespace
