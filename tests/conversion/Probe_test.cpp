/*
 * Converts each file named in the PROBE_FILES environment variable to PDF, with the single image
 * setting off and then on, and prints result, error, file count and time. It asserts nothing, so
 * its output has to be read.
 */
#include "conversion/PDFConvertImageGhost.h"
#include "support/TestSupport.h"
#include "conversion/ConversionFixture.h"
#include <QElapsedTimer>
#include <poppler-qt6.h>
using namespace conversion;
using Props = TPDFConvertProperties;
class Probe : public ConversionFixture {};
TEST_F(Probe, Run)
{
    // Splitting an unset variable still gives one empty name, so the loop runs once.
    const QStringList files = qEnvironmentVariable("PROBE_FILES").split(QLatin1Char(','));
    for (const QString &f : files) {
        for (bool single : {false, true}) {
            auto set = MakeSet(Props::pdtPDF);
            set->SetSingleImage(single);
            TPDFConvertImageGhost task(set.get());
            task.TimeOut = 20000;
            QElapsedTimer t; t.start();
            const QString dest = out + QStringLiteral("/x.pdf");
            const auto r = task.Convert(f, dest, nullptr);
            printf("%s single=%d r=%d err=[%s] files=%d ms=%lld\n", qPrintable(f), single, int(r), qPrintable(task.LastError()), int(task.FileList.size()), t.elapsed());
            // Listing and then removing the output keeps one run's files out of the next listing.
            for (const QString &g : QDir(out).entryList(QDir::Files)) { printf("  %s %lld\n", qPrintable(g), QFileInfo(out + "/" + g).size()); QFile::remove(out + "/" + g); }
        }
    }
}
