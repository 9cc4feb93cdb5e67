// Plain-text and label-printer print files drawn by the program itself: any
// bytes must give a PDF, a bitmap or a clear error, never a crash or a hang.
#include "conversion/FileTypeTests.h"
#include "conversion/PDFTask.h"
#include "foundation/FileUtils.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <cstdint>
#include <exception>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    // Drawing text needs the font database of a GUI application.
    static std::unique_ptr<QGuiApplication> app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "textdraw_fuzz";
        static char *argv[] = {name, nullptr};
        return std::make_unique<QGuiApplication>(argc, argv);
    }();
    static const QString dir = [] {
        const QString d = foundation::GetTempFolder() + QStringLiteral("fuzz_textdraw/");
        QDir().mkpath(d);
        return d;
    }();
    // Long texts only add pages; the interesting cases are short.
    if (Size > 16384)
        return 0;
    const QString source = dir + QStringLiteral("input.prn");
    {
        QFile f(source);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char *>(Data), qsizetype(Size));
    }
    const QByteArray head(reinterpret_cast<const char *>(Data), qsizetype(std::min<size_t>(Size, 255)));
    try {
        if (conversion::IsTsplFile(QString::fromLatin1(head)))
            conversion::ConvertTsplBitmap(source, dir + QStringLiteral("label.bmp"));
    } catch (const std::exception &) {
    }
    try {
        conversion::TextFileToPDF(source, dir + QStringLiteral("text.pdf"), nullptr, (Size & 1) != 0);
    } catch (const std::exception &) {
    }
    return 0;
}
