// A report of 10,000 files with every column of the program's catalogue,
// written in each of the five formats: seconds per format, and each against
// its goal of 2 seconds. Given a folder, the reports are kept there.
#include "reports/KVReportProperties.h"
#include "reports/ReportColumns.h"
#include "reports/ReportOutput.h"
#include "reports/ReportStyle.h"
#include "reports/ReportTask.h"
#include "stores/FileStore.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kFiles = 10000;
constexpr double kGoalSeconds = 2;

// The steady clock is not moved by changes to the system time, so a span can't come out negative
// or jump.
double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The records the file-list source would deliver, information included.
void fill(stores::TMemData &t)
{
    // The kind goes by i modulo 4, so exactly a quarter of the rows, 2,500, are PDFs.
    const QStringList kinds = {QStringLiteral("pdf"), QStringLiteral("pcl"), QStringLiteral("ps"), QStringLiteral("xps")};
    const QDateTime base(QDate(2024, 1, 1), QTime(8, 0));
    for (int i = 0; i < kFiles; ++i) {
        const QString kind = kinds[i % kinds.size()];
        // The index keeps each name distinct: i = 100 gives "Statement 00100 - Customer 3.pdf", as
        // 100 % 97 is 3 and 100 % 4 picks the first kind.
        const QString name = QStringLiteral("Statement %1 - Customer %2.%3").arg(i, 5, 10, QLatin1Char('0')).arg(i % 97).arg(kind);
        t.Append();
        t.FieldByName(QStringLiteral("FilePath"))->SetValue(QStringLiteral("/home/user/Print jobs/2024/") + name);
        t.FieldByName(QStringLiteral("FileName"))->SetValue(name);
        t.FieldByName(QStringLiteral("FileType"))->SetValue(kind);
        t.FieldByName(QStringLiteral("ModifyDate"))->SetValue(base.addSecs(qint64(i) * 617));
        // Sizes run from 1,024 bytes to 79,183,105 for the last row, so the size column gets short
        // and long numbers.
        t.FieldByName(QStringLiteral("FileSize"))->SetValue(qint64(i) * 7919 + 1024);
        // Only PDF rows get document information; the other kinds leave these five fields unset,
        // so the writers also meet records with gaps.
        if (kind == QLatin1String("pdf")) {
            t.FieldByName(QStringLiteral("Author"))->SetValue(QStringLiteral("Accounts department"));
            t.FieldByName(QStringLiteral("Subject"))->SetValue(QStringLiteral("Monthly statement"));
            t.FieldByName(QStringLiteral("Title"))->SetValue(QStringLiteral("Statement %1").arg(i));
            t.FieldByName(QStringLiteral("PageSize"))->SetValue(QStringLiteral("A4"));
            // PDF rows have an i divisible by 4, so i % 12 is 0, 4 or 8 and the page count is 1, 5
            // or 9.
            t.FieldByName(QStringLiteral("PageCount"))->SetValue(1 + i % 12);
        }
        t.Post();
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // Has to come before QApplication, whose constructor picks the platform plugin. A platform
    // already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir scratch;
    // Without an argument the reports go into the scratch folder, which QTemporaryDir deletes when
    // main returns.
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : scratch.path();
    QDir().mkpath(folder);

    reports::RegisterReports();
    auto store = stores::FileStoreClass()(QStringLiteral("bench"));
    fill(*store->Data());
    auto start = std::chrono::steady_clock::now();
    // The copy is timed on its own and made once; all five writers then read the same rows, so its
    // cost is in none of their times.
    const std::unique_ptr<stores::TMemData> rows = reports::TReportTask::CopyData(*store->Data());
    std::printf("report_copy_s: %.3f s\n", seconds(start));

    reports::TKVReportProperties report;
    // The same prefix that fill puts before each FilePath.
    report.Vars.RootFolder = QStringLiteral("/home/user/Print jobs/2024/");
    std::printf("report_columns: %d columns\n", report.Layout()->Count());
    const reports::TReportStyle style = reports::TReportStyle::Third();
    struct Format
    {
        int type;
        const char *name;
    };
    int failures = 0;
    // The type number picks both the writer class and the file extension, while the name only
    // labels the printed lines.
    for (const Format &f : {Format{100, "text"}, Format{101, "xlsx"}, Format{102, "csv"}, Format{103, "pdf"},
                            Format{104, "html"}}) {
        auto writer = reports::ReportOutputClass(f.type)();
        writer->RecordCount = rows->RecordCount();
        const QString file = folder + QStringLiteral("/report.") + reports::TKVReportProperties::ReportExtension(f.type);
        // Restarted after the writer is made, so the time covers Process alone.
        start = std::chrono::steady_clock::now();
        try {
            writer->Process(file, report, &style, *rows, store->Data());
        } catch (const std::exception &e) {
            // A format that throws prints no time, size or ratio. The loop goes on to the next
            // one, and the exit code becomes 1.
            std::fprintf(stderr, "%s: %s\n", f.name, e.what());
            ++failures;
            continue;
        }
        const double s = seconds(start);
        std::printf("report_%s_s: %.3f s\n", f.name, s);
        std::printf("report_%s_size: %lld bytes\n", f.name, QFileInfo(file).size());
        // At or below 1 the goal is met: 1.5 s gives 0.75.
        std::printf("ratio_%s: %.2f\n", f.name, s / kGoalSeconds);
    }
    return failures ? 1 : 0;
}
