/*
 * Builds the whole table as one string in memory, header first and then row by row, and saves it
 * only after the last row, so a run stopped through DoProgress writes nothing. The layout decides
 * which columns appear and in what order, while the data set supplies the values through fields
 * looked up once before the loop. The field type picks how a value becomes text; plain texts pass
 * through Inert before Field, so the added apostrophe ends up inside the quotes.
 */
#include "reports/CSVOutput.h"

#include "foundation/Reflection.h"
#include "reports/ReportProperties.h"

#include <QDateTime>

namespace reports {

QString TCSVOutput::Field(const QString &Text, bool Quote)
{
    if (!Quote && !Text.contains(u',') && !Text.contains(u'"') && !Text.contains(u'\n') && !Text.contains(u'\r'))
        return Text;
    QString out = Text;
    // Doubling comes before the outer pair is added, or the outer quotes would be doubled too: 5"
    // disk becomes "5"" disk".
    out.replace(u'"', QStringLiteral("\"\""));
    return u'"' + out + u'"';
}

QString TCSVOutput::Inert(const QString &Text)
{
    static const QString starts = QStringLiteral("=+-@\t\r");
    // The empty test has to come first, because front() needs at least one character.
    return !Text.isEmpty() && starts.contains(Text.front()) ? u'\'' + Text : Text;
}

bool TCSVOutput::Process(const QString &FileName, TReportProperties &Report, const TReportStyle *Style,
                         stores::TMemData &Qr, stores::TMemData *Original)
{
    using stores::TFieldType;
    Q_UNUSED(Style);
    Q_UNUSED(Original);
    struct Column
    {
        QString Caption;
        const stores::TField *Field;
    };
    std::vector<Column> columns;
    for (const TReportColumn &c : *Report.Layout()) {
        if (c.Name.compare(QLatin1String("fileicon"), Qt::CaseInsensitive) == 0
            || c.Name.compare(QLatin1String("thumbnail"), Qt::CaseInsensitive) == 0)
            continue;
        // Field is null for a layout column the data set lacks. The column keeps its caption and
        // its values stay empty.
        columns.push_back({c.Caption, Qr.FindField(c.Name)});
    }

    QString text;
    for (size_t i = 0; i < columns.size(); ++i)
        text += (i ? QStringLiteral(",") : QString()) + Field(columns[i].Caption, true);
    text += QStringLiteral("\r\n");
    const QDate zeroDate(1899, 12, 30);
    const int count = Qr.RecordCount();
    for (int rec = 1; rec <= count; ++rec) {
        // The product is taken in 64 bits so that large tables cannot overflow it, and qMax avoids
        // a division by zero. With a RecordCount of 200, row 51 reports 25.
        if (!DoProgress(int(qint64(rec - 1) * 100 / qMax(1, RecordCount))))
            return false;
        for (size_t i = 0; i < columns.size(); ++i) {
            // The separator goes out before the null test below, so a column without a field still
            // takes its place in the line.
            if (i)
                text += u',';
            const stores::TField *f = columns[i].Field;
            if (!f)
                continue;
            const QVariant value = f->ValueAt(rec);
            switch (f->DataType()) {
            case TFieldType::ftDateTime: {
                const QDateTime d = value.toDateTime();
                if (value.isNull() || !d.isValid() || (d.date() == zeroDate && d.time() == QTime(0, 0)))
                    break;
                text += Field(f->DisplayTextAt(rec), false);
                break;
            }
            case TFieldType::ftSmallint:
            case TFieldType::ftInteger:
            case TFieldType::ftLargeint:
            case TFieldType::ftFloat:
                // A display handler's text (a formatted size) reads as on
                // screen; a bare number is written without grouping.
                if (f->OnGetText)
                    text += Field(f->DisplayTextAt(rec), true);
                else if (!value.isNull())
                    text += f->DataType() == TFieldType::ftFloat ? foundation::FloatToText(value.toDouble())
                                                                 : QString::number(value.toLongLong());
                break;
            case TFieldType::ftBoolean: text += Field(f->DisplayTextAt(rec), false); break;
            case TFieldType::ftBlob:
            case TFieldType::ftGraphic: break;
            default: text += Field(Inert(f->DisplayTextAt(rec)), true); break;
            }
        }
        text += QStringLiteral("\r\n");
    }
    if (!DoProgress(100))
        return false;

    SaveReportFile(FileName, text.toUtf8());
    return true;
}

} // namespace reports
