/*
 * Writes a module's prepared report through interchangeable filters. Row formats rewind the
 * module's data and pass it to a report writer, PDF goes to TPDFOutput, and picture formats draw
 * and encode each page. The mail filter produces nothing itself: it picks a sibling by extension,
 * lets it export into a temporary folder and asks its Files for the attachments. Files must
 * therefore name just what Export writes for the same module and file name.
 */
#include "reports/ReportExport.h"

#include "conversion/TiffImage.h"
#include "foundation/FileUtils.h"
#include "foundation/Languages.h"
#include "mail/EMailSettingsDialog.h"
#include "reports/CSVOutput.h"
#include "reports/DBFOutput.h"
#include "reports/ExcelOutput.h"
#include "reports/FRXData.h"
#include "reports/GifImage.h"
#include "reports/HTMLOutput.h"
#include "reports/ODSOutput.h"
#include "reports/ODTOutput.h"
#include "reports/PDFOutput.h"
#include "reports/RTFOutput.h"
#include "reports/TextOutput.h"
#include "reports/XMLOutput.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QTemporaryDir>

namespace reports {

// Caption is kept as the bare pointer, so it must outlive the filter, as a string literal does;
// Name and Extension are copied into strings.
TReportExportFilter::TReportExportFilter(const char *Name, const char *Caption, const char *Extension)
    : FName(QLatin1String(Name)), FCaption(Caption), FExtension(QLatin1String(Extension))
{
}

TReportExportFilter::~TReportExportFilter() = default;

QString TReportExportFilter::Caption() const
{
    return foundation::Translate(FCaption);
}

QStringList TReportExportFilter::Files(const TFRXData &Module, const QString &FileName) const
{
    Q_UNUSED(Module);
    return {FileName};
}

namespace {

// Called first by the writer, PDF and picture filters, because they go on to dereference Report()
// and Data() or count on at least one page. A failure throws before an output is begun.
void needReport(const TFRXData &Module, const QString &FileName)
{
    if (!Module.Report() || !Module.Data() || Module.PageCount() < 1)
        RaiseWriteError(FileName, QStringLiteral("there is no prepared report"));
}

// One of the report writers over the module's rows.
class TWriterFilter : public TReportExportFilter
{
public:
    TWriterFilter(const char *Name, const char *Caption, const char *Extension, TReportOutputClass Writer)
        : TReportExportFilter(Name, Caption, Extension), FWriter(std::move(Writer))
    {
    }
    bool Export(TFRXData &Module, const QString &FileName, const TReportProgressEvent &OnProgress) override
    {
        needReport(Module, FileName);
        // A new writer per export, so no state remains from an earlier run.
        std::unique_ptr<TReportOutput> writer = FWriter();
        writer->RecordCount = Module.Data()->RecordCount();
        writer->OnProgress = OnProgress;
        // The cursor belongs to the module's shared data and may stand on any row; without the
        // rewind the output could begin in the middle.
        Module.Data()->First();
        return writer->Process(FileName, *Module.Report(), Module.Style(), *Module.Data(), nullptr);
    }

private:
    TReportOutputClass FWriter;
};

template <class Writer>
std::unique_ptr<TReportExportFilter> writerFilter(const char *Name, const char *Caption, const char *Extension)
{
    return std::make_unique<TWriterFilter>(Name, Caption, Extension, [] { return std::make_unique<Writer>(); });
}

// The pages as laid out, in a PDF with the report's document information.
class TPdfFilter : public TReportExportFilter
{
public:
    TPdfFilter() : TReportExportFilter("PDF", "PDF file", "pdf") {}
    bool Export(TFRXData &Module, const QString &FileName, const TReportProgressEvent &OnProgress) override
    {
        needReport(Module, FileName);
        return TPDFOutput::WritePrepared(Module, FileName, OnProgress);
    }
};

// Pictures of the pages: one file per page (a TIFF holds them all).
class TPageImageFilter : public TReportExportFilter
{
public:
    TPageImageFilter(const char *Name, const char *Caption, const char *Extension)
        : TReportExportFilter(Name, Caption, Extension)
    {
    }

    // Commits the outputs only after the last page has been written. A cancel or an error leaves
    // the loop earlier, with none of them committed.
    bool Export(TFRXData &Module, const QString &FileName, const TReportProgressEvent &OnProgress) override
    {
        needReport(Module, FileName);
        const int pages = Module.PageCount();
        const QStringList names = Files(Module, FileName);
        const bool tiff = Name() == QLatin1String("TIFF");
        std::vector<std::unique_ptr<TOutputFile>> outputs;
        for (int page = 1; page <= pages; ++page) {
            bool cancel = false;
            // Reports the share of pages already finished, before each page is drawn: four pages
            // give 0, 25, 50 and 75. Without a callback the export cannot be cancelled.
            if (OnProgress)
                OnProgress(this, (page - 1) * 100 / pages, cancel);
            if (cancel)
                return false;
            const QImage image = Module.PageImage(page, kPageImageDPI);
            if (image.isNull())
                RaiseWriteError(FileName, QStringLiteral("page %1 cannot be drawn").arg(page));
            if (tiff) {
                conversion::TTiffImage t;
                t.Image = image;
                t.DPI = kPageImageDPI;
                if (page == 1)
                    outputs.push_back(std::make_unique<TOutputFile>(FileName));
                // All TIFF pages go into the one output made for page 1. That page creates the
                // file and later ones are inserted at their zero-based position, so page 3 goes in
                // at index 2.
                const QString path = outputs.front()->Path();
                if (!(page == 1 ? t.SaveToFile(path) : t.InsertToFile(path, page - 1)))
                    RaiseWriteError(FileName, t.LastError);
                continue;
            }
            const QString name = names[page - 1];
            outputs.push_back(std::make_unique<TOutputFile>(name));
            const QByteArray bytes = encode(image, name);
            QFile out(outputs.back()->Path());
            // QFile buffers, so a full disk may show only at the flush; the byte count alone would
            // not prove the write. The file closes at the end of the iteration, before any Commit.
            if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.flush())
                RaiseWriteError(name, out.errorString());
        }
        for (const auto &output : outputs)
            output->Commit();
        return true;
    }

    // The page number goes between base and suffix: report.bmp with three pages gives report1.bmp,
    // report2.bmp and report3.bmp. A single page keeps the name as given. The suffix is taken from
    // FileName, not from Extension(), and a name without one just gets the number appended.
    QStringList Files(const TFRXData &Module, const QString &FileName) const override
    {
        const int pages = Module.PageCount();
        if (pages <= 1 || Name() == QLatin1String("TIFF"))
            return {FileName};
        const QString suffix = QFileInfo(FileName).suffix();
        const QString base = suffix.isEmpty() ? FileName : FileName.left(FileName.size() - suffix.size() - 1);
        const QString ext = suffix.isEmpty() ? QString() : u'.' + suffix;
        QStringList names;
        for (int page = 1; page <= pages; ++page)
            names << base + QString::number(page) + ext;
        return names;
    }

private:
    QByteArray encode(const QImage &image, const QString &name) const
    {
        QByteArray bytes;
        if (Name() == QLatin1String("GIF")) {
            QString why;
            if (!WriteGif(image, bytes, why))
                RaiseWriteError(name, why);
            return bytes;
        }
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, Name() == QLatin1String("JPEG") ? "jpeg" : "bmp");
        writer.setQuality(90);
        // RGB888 has no alpha channel, so both formats get plain 24-bit colour whatever the page
        // image holds.
        if (!writer.write(image.convertToFormat(QImage::Format_RGB888)))
            RaiseWriteError(name, writer.errorString());
        return bytes;
    }
};

} // namespace

TMailExportFilter::TMailExportFilter() : TReportExportFilter("Mail", "E-mail", "") {}

bool TMailExportFilter::Export(TFRXData &Module, const QString &FileName, const TReportProgressEvent &OnProgress)
{
    const QFileInfo name(FileName);
    TReportExportFilter *format = nullptr;
    // The test for an empty extension keeps a FileName without suffix from matching. Otherwise the
    // suffix must equal a registered extension apart from case: report.PDF finds the PDF filter,
    // but report.jpeg finds none because JPEG registers jpg.
    for (const auto &filter : Module.ExportFilters())
        if (filter.get() != this && !filter->Extension().isEmpty()
            && filter->Extension().compare(name.suffix(), Qt::CaseInsensitive) == 0)
            format = filter.get();
    if (!format)
        RaiseWriteError(FileName, QStringLiteral("no export filter writes this kind of file"));
    // A folder of its own: the attachments keep the names the user sees.
    QTemporaryDir folder(foundation::GetTempFolder() + QStringLiteral("mail-XXXXXX"));
    if (!folder.isValid())
        RaiseWriteError(FileName, folder.errorString());
    const QString file = folder.filePath(name.fileName());
    if (!format->Export(Module, file, OnProgress))
        return false;
    // The folder is deleted when this function returns, so sending has to be done with the files
    // by then. Files gets the temporary path, and pictures of several pages become one attachment
    // each.
    return mail::SendFilesByEMail(format->Files(Module, file));
}

std::vector<std::unique_ptr<TReportExportFilter>> CreateExportFilters()
{
    std::vector<std::unique_ptr<TReportExportFilter>> filters;
    filters.push_back(std::make_unique<TPdfFilter>());
    filters.push_back(writerFilter<THTMLOutput>("HTML", "HTML file", "html"));
    filters.push_back(writerFilter<TExcelOutput>("XLS", "Excel workbook", "xlsx"));
    filters.push_back(writerFilter<TXMLOutput>("XML", "Excel 2003 XML workbook", "xml"));
    filters.push_back(writerFilter<TRTFOutput>("RTF", "RTF document", "rtf"));
    // These names also act as switches inside TPageImageFilter, which compares TIFF, GIF and JPEG
    // exactly; under another name a filter would write BMP data.
    filters.push_back(std::make_unique<TPageImageFilter>("BMP", "BMP pictures", "bmp"));
    filters.push_back(std::make_unique<TPageImageFilter>("JPEG", "JPEG pictures", "jpg"));
    filters.push_back(std::make_unique<TPageImageFilter>("TIFF", "TIFF picture", "tif"));
    filters.push_back(std::make_unique<TPageImageFilter>("GIF", "GIF pictures", "gif"));
    filters.push_back(writerFilter<TTextOutput>("Text", "Text file", "txt"));
    filters.push_back(writerFilter<TCSVOutput>("CSV", "CSV file", "csv"));
    filters.push_back(std::make_unique<TMailExportFilter>());
    filters.push_back(writerFilter<TODSOutput>("ODS", "OpenDocument spreadsheet", "ods"));
    filters.push_back(writerFilter<TODTOutput>("ODT", "OpenDocument text", "odt"));
    filters.push_back(writerFilter<TDBFOutput>("DBF", "dBASE table", "dbf"));
    return filters;
}

// The filter stays owned by the module's list; the caller gets a borrowed pointer.
TReportExportFilter *FindExportFilter(const TFRXData &Module, const QString &Name)
{
    for (const auto &filter : Module.ExportFilters())
        if (filter->Name().compare(Name, Qt::CaseInsensitive) == 0)
            return filter.get();
    return nullptr;
}

} // namespace reports
