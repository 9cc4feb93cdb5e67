/*
 * Writes the table in two passes, because the fixed width of each field must be known before the
 * first record can be laid out. The first pass turns each value into its stored bytes, keeps them
 * per column and widens the column to its longest value. The second writes the file header, the
 * field descriptors and the padded records from those bytes without reading the data set again.
 * Everything is assembled in memory and saved at the end, so a run stopped through DoProgress
 * saves nothing.
 */
#include "reports/DBFOutput.h"

#include "reports/ReportColumns.h"
#include "reports/ReportProperties.h"

#include <QDate>
#include <QDateTime>
#include <QtEndian>

namespace reports {

namespace {

// The descriptor holds a field's length in a single byte (offset 16), so the limit must stay below
// 256.
constexpr int kMaxCharacter = 254;

bool sameName(const QString &a, const char *b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// UTF-8 of Text, at most Max bytes, never cutting a character in two.
QByteArray cutUtf8(const QString &Text, int Max)
{
    QByteArray bytes = Text.toUtf8();
    if (bytes.size() <= Max)
        return bytes;
    qsizetype end = Max;
    // bytes[end] is the first byte dropped. While it is a continuation byte (10xxxxxx) the cut
    // lies inside a character and moves back: with Max 254 and a two-byte character at 253 and
    // 254, end becomes 253 and the whole character goes.
    while (end > 0 && (uchar(bytes[end]) & 0xC0) == 0x80)
        --end;
    return bytes.left(end);
}

} // namespace

QByteArray TDBFOutput::FieldName(const QString &Column, const QList<QByteArray> &Taken)
{
    QByteArray name;
    for (const QChar c : Column.toUpper()) {
        const char16_t u = c.unicode();
        name += (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ? char(u) : '_';
    }
    // The name must begin with a letter. The F is added before the cut to 10, so the result still
    // fits.
    if (name.isEmpty() || !(name[0] >= 'A' && name[0] <= 'Z'))
        name.prepend('F');
    name = name.left(10);
    // The number replaces the tail of a full-length name instead of lengthening it: if DESCRIPTIO
    // is taken the next try is DESCRIPTI1, and the tenth is DESCRIPT10.
    for (int n = 1; Taken.contains(name); ++n) {
        const QByteArray suffix = QByteArray::number(n);
        name = name.left(10 - suffix.size()) + suffix;
    }
    return name;
}

bool TDBFOutput::Process(const QString &FileName, TReportProperties &Report, const TReportStyle *Style,
                         stores::TMemData &Qr, stores::TMemData *Original)
{
    using stores::TFieldType;
    Q_UNUSED(Style);
    Q_UNUSED(Original);
    const TReportColumns *catalogue = ReportColumns();
    struct Column
    {
        QByteArray Name;
        char Type = 'C';
        int Length = 1;
        const stores::TField *Field = nullptr;
        bool CatalogueBoolean = false;
        std::vector<QByteArray> Values; // by record, as stored
    };
    std::vector<Column> columns;
    QList<QByteArray> taken;
    for (const TReportColumn &c : *Report.Layout()) {
        const stores::TField *field = Qr.FindField(c.Name);
        if (sameName(c.Name, "fileicon") || sameName(c.Name, "thumbnail")
            || (field && (field->DataType() == TFieldType::ftGraphic || field->DataType() == TFieldType::ftBlob)))
            continue;
        Column col;
        col.Name = FieldName(c.Name, taken);
        taken << col.Name;
        col.Field = field;
        const TReportColumnDefinition *def = catalogue ? catalogue->Find(c.Name) : nullptr;
        col.CatalogueBoolean = def && def->FieldType == QLatin1String("boolean");
        if (field) {
            // Floats, and integers with a display handler, keep the default type C and are stored
            // as the text the report shows.
            const TFieldType type = field->DataType();
            if (type == TFieldType::ftBoolean || col.CatalogueBoolean)
                col.Type = 'L';
            else if ((type == TFieldType::ftSmallint || type == TFieldType::ftInteger || type == TFieldType::ftLargeint)
                     && !field->OnGetText)
                col.Type = 'N';
        }
        columns.push_back(std::move(col));
    }

    const int count = Qr.RecordCount();
    const QDate zeroDate(1899, 12, 30);
    for (int rec = 1; rec <= count; ++rec) {
        if (!DoProgress(int(qint64(rec - 1) * 100 / qMax(1, RecordCount))))
            return false;
        for (Column &col : columns) {
            // One value is pushed per column and record, even an empty one, so that index rec in
            // the second pass finds the right row.
            QByteArray value;
            if (col.Field) {
                const QVariant v = col.Field->ValueAt(rec);
                if (col.Type == 'L') {
                    // A Boolean held in a number field is true when negative, so -1 gives T and 0
                    // gives F. Null stays empty and is written as "?" later.
                    if (!v.isNull())
                        value = (col.Field->DataType() == TFieldType::ftBoolean ? v.toBool() : v.toDouble() < 0) ? "T"
                                                                                                                  : "F";
                } else if (col.Type == 'N') {
                    if (!v.isNull())
                        value = QByteArray::number(v.toLongLong());
                } else if (col.Field->DataType() == TFieldType::ftDateTime) {
                    const QDateTime d = v.toDateTime();
                    if (!v.isNull() && d.isValid() && !(d.date() == zeroDate && d.time() == QTime(0, 0)))
                        value = cutUtf8(col.Field->DisplayTextAt(rec), kMaxCharacter);
                } else {
                    value = cutUtf8(col.Field->DisplayTextAt(rec), kMaxCharacter);
                }
            }
            // Length starts at 1, so a column with no values at all still has a width.
            col.Length = qMax(col.Length, int(value.size()));
            col.Values.push_back(value);
        }
    }
    for (Column &col : columns)
        if (col.Type == 'L')
            col.Length = 1;

    // The 1 is for the deletion flag that leads each record.
    int recordLength = 1;
    for (const Column &col : columns)
        recordLength += col.Length;
    // 32 bytes of file header, 32 for each field and one closing byte: three columns give 129.
    const int headerLength = 32 + 32 * int(columns.size()) + 1;
    // Both lengths are stored below as 16-bit numbers.
    if (recordLength > 0xFFFF || headerLength > 0xFFFF)
        RaiseWriteError(FileName, QStringLiteral("the rows are too wide for a dBASE table"));

    QByteArray out(32, '\0');
    const QDate today = QDate::currentDate();
    out[0] = 0x03;
    // The year is stored as an offset from 1900, so 2024 becomes 124.
    out[1] = char(today.year() - 1900);
    out[2] = char(today.month());
    out[3] = char(today.day());
    qToLittleEndian<quint32>(quint32(count), out.data() + 4);
    qToLittleEndian<quint16>(quint16(headerLength), out.data() + 8);
    qToLittleEndian<quint16>(quint16(recordLength), out.data() + 10);
    for (const Column &col : columns) {
        QByteArray field(32, '\0');
        // The name has at most 10 bytes in a slot of 11, so the zero fill leaves it terminated.
        field.replace(0, col.Name.size(), col.Name);
        field[11] = col.Type;
        field[16] = char(col.Length);
        out += field;
    }
    out += '\x0D';
    for (int rec = 0; rec < count; ++rec) {
        // A space marks the record as not deleted.
        out += ' ';
        for (const Column &col : columns) {
            const QByteArray &value = col.Values[size_t(rec)];
            // Never negative: Length is the maximum over the same stored values.
            const QByteArray padding(col.Length - value.size(), ' ');
            // Numbers are aligned right and texts left, both filled with spaces to the fixed
            // width.
            if (col.Type == 'N')
                out += padding + value;
            else if (col.Type == 'L')
                out += value.isEmpty() ? QByteArray("?") : value;
            else
                out += value + padding;
        }
    }
    // The end-of-file mark of the format.
    out += '\x1A';
    if (!DoProgress(100))
        return false;
    SaveReportFile(FileName, out);
    return true;
}

} // namespace reports
