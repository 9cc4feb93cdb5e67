// Format detection and the content tests on arbitrary bytes, written to a
// private temporary file under several extensions (the extension gates some
// tests).
#include "conversion/FileTypeTests.h"
#include "conversion/FormatDetect.h"
#include "foundation/TemporaryFileStream.h"
#include "foundation/TextFile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <cstdint>
#include <exception>

// Gives the same bytes to format detection under four file names, then once more as a memory
// stream. The content tests run on the prn copy alone, and a text recognised as TSPL is also
// converted to a bitmap. Results are ignored: the calls only have to return, and an exception
// outside a try block would end the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    static const QString dir = [] {
        const QString d = foundation::PrivateTempFolder() + QStringLiteral("fuzz_detect/");
        QDir().mkpath(d);
        return d;
    }();
    const QByteArray bytes(reinterpret_cast<const char *>(Data), qsizetype(Size));
    for (const char *ext : {"prn", "md", "csv", "p7m"}) {
        const QString path = dir + QStringLiteral("input.") + QLatin1String(ext);
        {
            // This scope closes the file, and so flushes it, before the detectors open it by path.
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return 0;
            f.write(bytes);
        }
        conversion::TDetectFileFormat::GetFileFormat(path);
        // Two letters are compared because p7m also starts with p.
        if (ext[0] == 'p' && ext[1] == 'r') {
            conversion::IsTextReport(path, true);
            QChar delim;
            QString kind;
            conversion::DetectCsvDelimiter(path, false, delim, kind);
            conversion::DetectJson(path, kind, false);
            QString ole;
            conversion::DetectOle2Type(path, ole);
            foundation::IsPlainTextFile(path);
            foundation::TxStringList html(true);
            try {
                html.LoadFromFileEx(path, 20480);
            } catch (const std::exception &) {
            }
            if (conversion::IsTsplFile(foundation::AnsiToString(bytes.left(20480)))) {
                try {
                    conversion::ConvertTsplBitmap(path, dir + QStringLiteral("out.bmp"));
                } catch (const std::exception &) {
                }
            }
        }
    }
    // No path is passed here, so the extension can play no part.
    QBuffer buf;
    buf.setData(bytes);
    buf.open(QIODevice::ReadOnly);
    try {
        conversion::TDetectFileFormat::GetFileFormat(buf);
    } catch (const std::exception &) {
    }
    return 0;
}
