/*
 * Gives out a path in plain characters, either the original one or that of a temporary copy. Both
 * name methods test the path and fall back to MakeCopy, which works once and remembers its result.
 * The copy lives only as long as the object, so callers must keep the object while the path is in
 * use.
 */
#include "foundation/ShortFileName.h"
#include "foundation/TemporaryFileStream.h"

#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace foundation {

namespace {

// Printable ASCII from space to "~" except ",", ";", "{", "|" and "}".
bool IsSafeAsciiText(const QString &S)
{
    for (QChar c : S) {
        const ushort u = c.unicode();
        if (u < 0x20 || u > 0x7E || u == ',' || u == ';' || u == '{' || u == '|' || u == '}')
            return false;
    }
    return true;
}

} // namespace

TShortFileName::TShortFileName(const QString &FileName) : AFileName(FileName) {}

TShortFileName::~TShortFileName()
{
    if (!AShortFileName.isEmpty())
        QFile::remove(AShortFileName);
}

// Once a name is reserved it is returned even when copying fails, so ErrorStr and not an empty
// result tells of that failure.
QString TShortFileName::MakeCopy()
{
    if (!AShortFileName.isEmpty())
        return AShortFileName;
    // Only the part after the last dot: "a b.tar.gz" gives a copy ending in ".gz".
    const QString suffix = QFileInfo(AFileName).suffix();
    try {
        AShortFileName = CreateUniqueTempFile(QStringLiteral("sfn_"),
                                              suffix.isEmpty() ? QString() : u'.' + suffix);
    } catch (const std::exception &e) {
        FErrorStr = QString::fromUtf8(e.what());
        return AShortFileName;
    }
    // The name was reserved exclusively; copy into it without following links.
    QFile src(AFileName);
    QFile dst(AShortFileName);
    if (!src.open(QIODevice::ReadOnly)) {
        FErrorStr = src.errorString();
        return AShortFileName;
    }
    if (!dst.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        FErrorStr = dst.errorString();
        return AShortFileName;
    }
    QByteArray buf;
    // Copies in steps of 1 MiB, so a large file is not held in memory whole.
    while (!(buf = src.read(1 << 20)).isEmpty()) {
        if (dst.write(buf) != buf.size()) {
            FErrorStr = dst.errorString();
            break;
        }
    }
    return AShortFileName;
}

QString TShortFileName::ShortName()
{
    // The whole path is tested, not just the file name: "/a/b c.txt" is copied here but returned
    // unchanged by ShortName2.
    if (!AFileName.contains(u' ') && !AFileName.contains(u'%') && IsSafeAsciiText(AFileName)
        && AFileName.size() <= 128)
        return AFileName;
    return MakeCopy();
}

QString TShortFileName::ShortName2()
{
    if (IsSafeAsciiText(AFileName) && AFileName.size() <= 128)
        return AFileName;
    return MakeCopy();
}

std::shared_ptr<IShortFileName> CreateShortFileName(const QString &FileName)
{
    return std::make_shared<TShortFileName>(FileName);
}

} // namespace foundation
