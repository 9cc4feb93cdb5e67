/*
 * Holds what the report writers share: progress with event handling, writing a file by
 * replacement, picture decoding and the choice of writer by convert type. File errors reach these
 * functions as std::runtime_error and leave as EReportOutput, so a caller has one type to catch.
 */
#include "reports/ReportOutput.h"

#include "reports/CSVOutput.h"
#include "reports/ExcelOutput.h"
#include "reports/HTMLOutput.h"
#include "reports/PDFOutput.h"
#include "reports/TextOutput.h"

#include "foundation/FileUtils.h"

#include <QCoreApplication>

namespace reports {

TReportOutput::~TReportOutput() = default;

bool TReportOutput::DoProgress(int Percent)
{
    bool cancel = false;
    if (OnProgress)
        OnProgress(this, Percent, cancel);
    if (!FPump.isValid())
        FPump.start();
    // The first call just starts the timer, so a report done within 100 ms handles no events.
    // Without an application object there are none to handle.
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
    try {
        foundation::ReplaceFileContents(FileName, Bytes);
    } catch (const std::runtime_error &e) {
        throw EReportOutput(e.what());
    }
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

TOutputFile::TOutputFile(const QString &FileName)
{
    try {
        FFile = std::make_unique<foundation::TReplaceFile>(FileName);
    } catch (const std::runtime_error &e) {
        throw EReportOutput(e.what());
    }
}

// Defined here because the unique_ptr needs the complete TReplaceFile to delete it, and the header
// only declares that class.
TOutputFile::~TOutputFile() = default;

const QString &TOutputFile::Path() const
{
    return FFile->Path();
}

void TOutputFile::Commit()
{
    try {
        FFile->Commit();
    } catch (const std::runtime_error &e) {
        throw EReportOutput(e.what());
    }
}

TReportOutputClass ReportOutputClass(int ConvertType)
{
    switch (ConvertType) {
    case 100: return [] { return std::make_unique<TTextOutput>(); };
    case 101: return [] { return std::make_unique<TExcelOutput>(); };
    case 102: return [] { return std::make_unique<TCSVOutput>(); };
    case 103: return [] { return std::make_unique<TPDFOutput>(); };
    case 104: return [] { return std::make_unique<THTMLOutput>(); };
    // An empty std::function throws when called, so the caller has to test the class first.
    default: return {};
    }
}

} // namespace reports
