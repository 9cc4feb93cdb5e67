#include "reports/ReportOutput.h"

#include "reports/CSVOutput.h"
#include "reports/ExcelOutput.h"
#include "reports/HTMLOutput.h"
#include "reports/PDFOutput.h"
#include "reports/TextOutput.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace reports {

TReportOutput::~TReportOutput() = default;

bool TReportOutput::DoProgress(int Percent)
{
    bool cancel = false;
    if (OnProgress)
        OnProgress(this, Percent, cancel);
    if (!FPump.isValid())
        FPump.start();
    if (FPump.elapsed() >= 100 && QCoreApplication::instance()) {
        QCoreApplication::processEvents();
        FPump.restart();
    }
    return !cancel;
}

void RaiseWriteError(const QString &FileName, const QString &Why)
{
    throw EReportOutput(QStringLiteral("Cannot write %1: %2").arg(FileName, Why).toStdString());
}

void SaveReportFile(const QString &FileName, const QByteArray &Bytes)
{
    QSaveFile out(FileName);
    if (!out.open(QIODevice::WriteOnly))
        RaiseWriteError(FileName, out.errorString());
    if (out.write(Bytes) != Bytes.size() || !out.commit())
        RaiseWriteError(FileName, out.errorString());
}

QImage ReportImage(const QVariant &Value)
{
    if (Value.metaType().id() == QMetaType::QImage)
        return Value.value<QImage>();
    QImage image;
    const QByteArray bytes = Value.toByteArray();
    if (!bytes.isEmpty())
        image.loadFromData(bytes);
    return image;
}

TOutputFile::TOutputFile(const QString &FileName) : FTarget(FileName)
{
    const QFileInfo target(FileName);
    const QString stem = target.absolutePath() + QStringLiteral("/.") + target.fileName() + u'.';
    // Made with 0666 so that the umask applies as to any new file of the
    // user; a file being replaced keeps its own permissions.
    struct stat st {};
    const bool replacing = ::stat(QFile::encodeName(FileName).constData(), &st) == 0 && S_ISREG(st.st_mode);
    for (int attempt = 0; attempt < 100 && FTemp.isEmpty(); ++attempt) {
        const QString name = stem + QString::number(QRandomGenerator::global()->generate(), 36);
        const int fd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            RaiseWriteError(FileName, QString::fromLocal8Bit(std::strerror(errno)));
        }
        if (replacing)
            ::fchmod(fd, st.st_mode & 07777);
        ::close(fd);
        FTemp = name;
    }
    if (FTemp.isEmpty())
        RaiseWriteError(FileName, QStringLiteral("no free temporary name"));
}

TOutputFile::~TOutputFile()
{
    if (!FCommitted && !FTemp.isEmpty())
        QFile::remove(FTemp);
}

void TOutputFile::Commit()
{
    if (std::rename(QFile::encodeName(FTemp).constData(), QFile::encodeName(FTarget).constData()) != 0)
        RaiseWriteError(FTarget, QString::fromLocal8Bit(std::strerror(errno)));
    FCommitted = true;
}

TReportOutputClass ReportOutputClass(int ConvertType)
{
    switch (ConvertType) {
    case 100: return [] { return std::make_unique<TTextOutput>(); };
    case 101: return [] { return std::make_unique<TExcelOutput>(); };
    case 102: return [] { return std::make_unique<TCSVOutput>(); };
    case 103: return [] { return std::make_unique<TPDFOutput>(); };
    case 104: return [] { return std::make_unique<THTMLOutput>(); };
    default: return {};
    }
}

} // namespace reports
