#pragma once
// Report rows and read-back helpers shared by the report tests: a catalogue
// holding every kind of column a report prints (the program's own file
// store has no icons, thumbnails, flags or notes), a table of rows with
// hostile names, and readers for what the writers produce.
#include "foundation/XmlTree.h"
#include "reports/KVReportProperties.h"
#include "reports/ReportColumns.h"
#include "reports/ReportOutput.h"
#include "reports/ReportTask.h"
#include "stores/MemData.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QXmlStreamReader>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <ostream>
#include <vector>

// Readable failures.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace reportstest {

// The parsed element "root" of Xml, as a provider answers it.
inline std::unique_ptr<foundation::TxmlNode> RootOf(const char *Xml)
{
    const auto parsed = foundation::LoadXMLBytes(Xml);
    auto root = std::make_unique<foundation::TxmlNode>("root");
    foundation::TxmlNode *inner = parsed->FindNode("root");
    while (inner && inner->Count() > 0)
        root->Add(inner->GetNodes(0));
    return root;
}

inline std::unique_ptr<foundation::TxmlNode> Catalogue()
{
    return RootOf(R"(<root><columns>
<column name="LineNo" type="int" caption="No."/>
<column name="FileIcon" type="image" caption="Icon" width="16"/>
<column name="FileName" type="uvarchar" caption="File name"/>
<column name="FileSize" type="int" format="filesize" caption="File size" summary="true"/>
<column name="ModifyDate" type="datetime" format="dateformat" caption="Modify date"/>
<column name="Duration" type="datetime" caption="Duration"/>
<column name="Flag" type="boolean" caption="Flag"/>
<column name="Notes" type="uvarchar" caption="Notes"/>
<column name="Ratio" type="float" caption="Ratio"/>
<column name="Thumbnail" type="image" caption="Preview" width="40"/>
</columns></root>)");
}

// Installs Catalogue as the report columns.
inline void UseCatalogue()
{
    reports::SetReportColumnsProvider(Catalogue);
    reports::ReleaseReportColumns();
    reports::PrepareReport();
}

struct Row
{
    QString Path;
    qint64 Size = 0;
    QDateTime Modified;
    int Flag = 0;
    QString Notes;
    bool Icon = false;
    bool Thumb = false;
    double Ratio = 0;
};

inline QImage Square(int side, QColor color)
{
    QImage i(side, side, QImage::Format_ARGB32);
    i.fill(color);
    return i;
}

// Pictures are kept in the table as image file bytes.
inline QByteArray Png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A source-like table (FilePath, FileName, FileSize with a display handler,
// ...), without the hidden grouping fields.
inline std::unique_ptr<stores::TMemData> SourceTable(const std::vector<Row> &rows)
{
    using stores::TFieldType;
    auto t = std::make_unique<stores::TMemData>();
    t->AddField(QStringLiteral("FilePath"), TFieldType::ftWideString, 1024, false);
    t->AddField(QStringLiteral("IsFolder"), TFieldType::ftBoolean, 0, false);
    t->AddField(QStringLiteral("LineNo"), TFieldType::ftInteger);
    t->AddField(QStringLiteral("FileIcon"), TFieldType::ftGraphic);
    t->AddField(QStringLiteral("FileName"), TFieldType::ftWideString, 255);
    stores::TField *size = t->AddField(QStringLiteral("FileSize"), TFieldType::ftLargeint);
    size->SetAlignment(stores::TAlignment::taRightJustify);
    size->OnGetText = [](const stores::TField &, const QVariant &v) {
        return v.isNull() ? QString() : QStringLiteral("%1 KB").arg(v.toLongLong() / 1024);
    };
    t->AddField(QStringLiteral("ModifyDate"), TFieldType::ftDateTime);
    t->AddField(QStringLiteral("Duration"), TFieldType::ftDateTime);
    t->AddField(QStringLiteral("Flag"), TFieldType::ftInteger);
    t->AddField(QStringLiteral("Notes"), TFieldType::ftWideString, 400);
    t->AddField(QStringLiteral("Ratio"), TFieldType::ftFloat);
    t->AddField(QStringLiteral("Thumbnail"), TFieldType::ftGraphic);
    t->Open();
    int n = 0;
    for (const Row &r : rows) {
        t->Append();
        t->FieldByName(QStringLiteral("FilePath"))->SetValue(r.Path);
        t->FieldByName(QStringLiteral("IsFolder"))->SetValue(false);
        t->FieldByName(QStringLiteral("LineNo"))->SetValue(++n);
        t->FieldByName(QStringLiteral("FileName"))->SetValue(r.Path.mid(r.Path.lastIndexOf(u'/') + 1));
        t->FieldByName(QStringLiteral("FileSize"))->SetValue(r.Size);
        if (r.Modified.isValid())
            t->FieldByName(QStringLiteral("ModifyDate"))->SetValue(r.Modified);
        t->FieldByName(QStringLiteral("Duration"))->SetValue(QDateTime(QDate(1899, 12, 30), QTime(1, 30)));
        t->FieldByName(QStringLiteral("Flag"))->SetValue(r.Flag);
        if (!r.Notes.isEmpty())
            t->FieldByName(QStringLiteral("Notes"))->SetValue(r.Notes);
        t->FieldByName(QStringLiteral("Ratio"))->SetValue(r.Ratio);
        if (r.Icon)
            t->FieldByName(QStringLiteral("FileIcon"))->SetValue(Png(Square(16, Qt::red)));
        if (r.Thumb)
            t->FieldByName(QStringLiteral("Thumbnail"))->SetValue(Png(Square(40, Qt::blue)));
        t->Post();
    }
    t->First();
    return t;
}

// Rows whose names a report must carry through unharmed.
inline std::vector<Row> HostileRows()
{
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 7));
    return {{QStringLiteral("/data/in/a,b \"q\".pdf"), 1234567, when, -1, QStringLiteral("first\nsecond\nthird")},
            {QStringLiteral("/data/in/<img src=x onerror=alert(1)>.pcl"), 2048, when, 0, QString(), false, false, 0.5},
            {QStringLiteral("/data/in/\u00dcn\u00efcode \u00d7 \u65e5\u672c.ps"), 0, QDateTime(), 1,
             QStringLiteral("=HYPERLINK(\"x\")")}};
}

// Rows in Groups folders ("/data/in/group1/file001.pcl", ...), Count in
// all, spread evenly.
inline std::vector<Row> GroupedRows(int Count, int Groups)
{
    std::vector<Row> rows;
    for (int i = 0; i < Count; ++i) {
        Row r;
        r.Path = QStringLiteral("/data/in/group%1/file%2.pcl").arg(i * Groups / Count + 1).arg(i, 3, 10, QLatin1Char('0'));
        r.Size = i * 100;
        rows.push_back(r);
    }
    return rows;
}

// Gives the report rows of one folder one owner, as a source of folder
// records would: each folder becomes a group of the printed report.
inline void GroupByFolder(stores::TMemData &Rows)
{
    QMap<QString, int> owners;
    stores::TField *path = Rows.FieldByName(QStringLiteral("path"));
    stores::TField *owner = Rows.FieldByName(QStringLiteral("owner_id"));
    for (int rec = 1; rec <= Rows.RecordCount(); ++rec) {
        Rows.SetRecNo(rec);
        const QString folder = path->ValueAt(rec).toString();
        if (!owners.contains(folder))
            owners.insert(folder, int(owners.size()) + 1);
        Rows.Edit();
        owner->SetValue(owners.value(folder));
        Rows.Post();
    }
    Rows.First();
}

// A report set whose layout holds the named catalogue columns in order.
inline std::unique_ptr<reports::TKVReportProperties> ReportOf(const QStringList &columns)
{
    auto report = std::make_unique<reports::TKVReportProperties>();
    reports::TReportLayout *layout = report->Layout();
    layout->Clear();
    for (const QString &c : columns)
        layout->Add(c);
    return report;
}

// A PDF of Pages A4 pages with the title Title.
inline QString WriteTestPdf(const QString &Path, int Pages, const QByteArray &Title)
{
    QByteArray kids;
    QList<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R >>", QByteArray(), "<< /Title (" + Title + ") >>"};
    for (int i = 0; i < Pages; ++i) {
        kids += QByteArray::number(i + 4) + " 0 R ";
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>";
    }
    objects[1] = "<< /Type /Pages /Count " + QByteArray::number(Pages) + " /Kids [" + kids + "] >>";
    return testsupport::WritePdf(Path, objects, "/Info 3 0 R");
}

// The names of a layout's columns in order.
inline QStringList ColumnNames(const reports::TReportLayout &Layout)
{
    QStringList out;
    for (const reports::TReportColumn &c : Layout)
        out << c.Name;
    return out;
}

// The catalogue installed and the report rows of HostileRows (the task's
// copy, over its source table).
class HostileRowsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UseCatalogue();
        UseRows(HostileRows());
    }
    void UseRows(const std::vector<Row> &Rows)
    {
        source = SourceTable(Rows);
        rows = reports::TReportTask::CopyData(*source);
    }
    // The hostile rows, the first with an icon, the second with an icon and
    // a thumbnail (which replaces its icon); a layout that shows both.
    std::unique_ptr<reports::TKVReportProperties> UseIconRows()
    {
        std::vector<Row> data = HostileRows();
        data[0].Icon = true;
        data[1].Icon = data[1].Thumb = true;
        UseRows(data);
        return ReportOf({QStringLiteral("FileIcon"), QStringLiteral("FileName"), QStringLiteral("Thumbnail"),
                         QStringLiteral("FileSize")});
    }
    // Writes File from the rows through Out; true when written.
    bool Write(reports::TReportOutput &Out, reports::TKVReportProperties &Report, const QString &File)
    {
        Out.RecordCount = rows->RecordCount();
        return Out.Process(File, Report, nullptr, *rows, source.get());
    }
    std::unique_ptr<stores::TMemData> source, rows;
};

// --- readers

// A parsed worksheet: the cells by reference ("B2") as text (shared strings
// resolved), their style indexes, the hyperlink targets by reference.
struct Sheet
{
    QMap<QString, QString> Cells;
    QMap<QString, QString> Types;
    QMap<QString, QString> Links;
    QMap<QString, QString> Rows; // row number -> ht
    QString Styles;
    QStringList Media;
};

inline Sheet ReadXlsx(const QString &path)
{
    Sheet s;
    const QMap<QString, QByteArray> zip = testsupport::Unzip(path);
    QStringList shared;
    {
        QXmlStreamReader r(zip.value(QStringLiteral("xl/sharedStrings.xml")));
        QString current;
        bool inSi = false;
        while (!r.atEnd()) {
            r.readNext();
            if (r.isStartElement() && r.name() == QLatin1String("si")) {
                inSi = true;
                current.clear();
            } else if (r.isStartElement() && r.name() == QLatin1String("t") && inSi) {
                current += r.readElementText();
            } else if (r.isEndElement() && r.name() == QLatin1String("si")) {
                shared << current;
                inSi = false;
            }
        }
    }
    QMap<QString, QString> relTargets;
    {
        QXmlStreamReader r(zip.value(QStringLiteral("xl/worksheets/_rels/sheet1.xml.rels")));
        while (!r.atEnd()) {
            r.readNext();
            if (r.isStartElement() && r.name() == QLatin1String("Relationship"))
                relTargets.insert(r.attributes().value(QLatin1String("Id")).toString(),
                                  r.attributes().value(QLatin1String("Target")).toString());
        }
    }
    QXmlStreamReader r(zip.value(QStringLiteral("xl/worksheets/sheet1.xml")));
    QString ref, type;
    while (!r.atEnd()) {
        r.readNext();
        if (!r.isStartElement())
            continue;
        if (r.name() == QLatin1String("row")) {
            if (r.attributes().hasAttribute(QLatin1String("ht")))
                s.Rows.insert(r.attributes().value(QLatin1String("r")).toString(),
                              r.attributes().value(QLatin1String("ht")).toString());
        } else if (r.name() == QLatin1String("c")) {
            ref = r.attributes().value(QLatin1String("r")).toString();
            type = r.attributes().value(QLatin1String("t")).toString();
            s.Types.insert(ref, type);
        } else if (r.name() == QLatin1String("v")) {
            const QString v = r.readElementText();
            s.Cells.insert(ref, type == QLatin1String("s") ? shared.value(v.toInt()) : v);
        } else if (r.name() == QLatin1String("hyperlink")) {
            s.Links.insert(r.attributes().value(QLatin1String("ref")).toString(),
                           relTargets.value(r.attributes().value(QLatin1String("r:id")).toString()));
        }
    }
    s.Styles = QString::fromUtf8(zip.value(QStringLiteral("xl/styles.xml")));
    for (const QString &name : zip.keys())
        if (name.startsWith(QLatin1String("xl/media/")))
            s.Media << name;
    return s;
}

// RFC 4180 records; false when the text is not well-formed CSV.
inline bool ParseCsv(const QString &text, std::vector<QStringList> &records)
{
    QStringList record;
    QString field;
    bool quoted = false, wasQuoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < text.size() && text[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == u'"') {
            if (!field.isEmpty() || wasQuoted)
                return false;
            quoted = wasQuoted = true;
        } else if (c == u',') {
            record << field;
            field.clear();
            wasQuoted = false;
        } else if (c == u'\r') {
            if (i + 1 >= text.size() || text[i + 1] != u'\n')
                return false;
            record << field;
            records.push_back(record);
            record.clear();
            field.clear();
            wasQuoted = false;
            ++i;
        } else if (c == u'\n') {
            return false; // a bare line feed outside quotes
        } else {
            if (wasQuoted)
                return false;
            field += c;
        }
    }
    return !quoted && field.isEmpty() && record.isEmpty();
}

// The text of a PDF as pdftotext reads it; empty when it cannot.
inline QString PdfText(const QString &path, const QStringList &extra = {})
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), QStringList(extra) << QStringLiteral("-enc") << QStringLiteral("UTF-8")
                                                            << path << QStringLiteral("-"));
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The bytes of a file; empty when it cannot be read.
inline QByteArray ReadFileBytes(const QString &Path)
{
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What Python's own readers make of an exported file (tests/reports/
// readback.py KIND FILE): "rows", "cells", "zip"; empty (and a test
// failure) when they cannot read it.
inline QJsonObject ReadBack(const QString &Kind, const QString &Path)
{
    QProcess p;
    p.start(QStandardPaths::findExecutable(QStringLiteral("python3")),
            {QStringLiteral(TOLVRETH_SOURCE_DIR "/tests/reports/readback.py"), Kind, Path});
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << Kind.toStdString() << " " << Path.toStdString() << ": "
                      << p.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// The "rows" of a read-back file as text lists.
inline QList<QStringList> Rows(const QJsonObject &Read)
{
    QList<QStringList> rows;
    for (const QJsonValue &row : Read.value(QStringLiteral("rows")).toArray()) {
        QStringList cells;
        for (const QJsonValue &cell : row.toArray())
            cells << cell.toString();
        rows << cells;
    }
    return rows;
}

// An RTF document read as a table: the cells (\cell) of each row (\row),
// control words and destinations (fonts, colours, pictures, field
// instructions) dropped, \u characters, \' bytes and escapes decoded,
// \line a line feed. Ok is false when the text is no well-formed RTF (no
// "{\rtf1" start, unbalanced braces). Pictures counts the \pict groups.
struct RtfTable
{
    bool Ok = false;
    QList<QStringList> Rows;
    int Pictures = 0;
    QStringList Links; // HYPERLINK targets
};

inline RtfTable ReadRtf(const QByteArray &Rtf)
{
    RtfTable t;
    if (!Rtf.startsWith("{\\rtf1"))
        return t;
    int depth = 0, skipDepth = -1, fieldDepth = -1, skipChars = 0;
    QString cell, instruction;
    QStringList row;
    for (qsizetype i = 0; i < Rtf.size(); ++i) {
        const char c = Rtf[i];
        const bool skipping = skipDepth >= 0 && depth >= skipDepth;
        if (c == '{') {
            ++depth;
            continue;
        }
        if (c == '}') {
            if (skipDepth >= 0 && depth == skipDepth) {
                skipDepth = -1;
                if (fieldDepth >= 0) {
                    const qsizetype q1 = instruction.indexOf(u'"'), q2 = instruction.lastIndexOf(u'"');
                    if (q1 >= 0 && q2 > q1)
                        t.Links << instruction.mid(q1 + 1, q2 - q1 - 1);
                    fieldDepth = -1;
                    instruction.clear();
                }
            }
            if (--depth < 0)
                return t;
            continue;
        }
        if (c == '\\') {
            const char n = i + 1 < Rtf.size() ? Rtf[i + 1] : '\0';
            if (n == '\\' || n == '{' || n == '}') {
                if (skipping)
                    instruction += QLatin1Char(n);
                else
                    cell += QLatin1Char(n);
                ++i;
                continue;
            }
            if (n == '\'') {
                if (!skipping)
                    cell += QChar(Rtf.mid(i + 2, 2).toInt(nullptr, 16));
                i += 3;
                continue;
            }
            if (n == '*') {
                if (skipDepth < 0)
                    skipDepth = depth;
                ++i;
                continue;
            }
            qsizetype j = i + 1;
            while (j < Rtf.size() && std::isalpha(uchar(Rtf[j])))
                ++j;
            const QByteArray word = Rtf.mid(i + 1, j - i - 1);
            qsizetype k = j;
            if (k < Rtf.size() && (Rtf[k] == '-' || std::isdigit(uchar(Rtf[k]))))
                ++k;
            while (k < Rtf.size() && std::isdigit(uchar(Rtf[k])))
                ++k;
            const QByteArray number = Rtf.mid(j, k - j);
            if (k < Rtf.size() && Rtf[k] == ' ')
                ++k;
            i = k - 1;
            if (word == "fonttbl" || word == "colortbl" || word == "pict") {
                if (word == "pict")
                    ++t.Pictures;
                if (skipDepth < 0)
                    skipDepth = depth;
            } else if (word == "fldinst") {
                fieldDepth = depth;
            } else if (skipping) {
            } else if (word == "u") {
                cell += QChar(char16_t(quint16(qint16(number.toInt()))));
                skipChars = 1;
            } else if (word == "line") {
                cell += u'\n';
            } else if (word == "tab") {
                cell += u'\t';
            } else if (word == "cell") {
                row << cell;
                cell.clear();
            } else if (word == "row") {
                t.Rows << row;
                row.clear();
            }
            continue;
        }
        if (c == '\n' || c == '\r')
            continue;
        if (skipping) {
            instruction += QLatin1Char(c);
            continue;
        }
        if (skipChars > 0) {
            --skipChars;
            continue;
        }
        cell += QLatin1Char(c);
    }
    t.Ok = depth == 0;
    return t;
}

// A dBASE III table: its fields (name, type, length) and records (each
// field's text as stored, UTF-8 decoded, blanks kept). Ok is false when the
// header, the lengths or the end marker do not agree.
struct DbfTable
{
    bool Ok = false;
    struct Field
    {
        QByteArray Name;
        char Type;
        int Length;
    };
    QList<Field> Fields;
    QList<QStringList> Records;
};

inline DbfTable ReadDbf(const QByteArray &Bytes)
{
    DbfTable t;
    if (Bytes.size() < 33 || Bytes[0] != 0x03)
        return t;
    const quint32 count = qFromLittleEndian<quint32>(Bytes.constData() + 4);
    const int headerLength = qFromLittleEndian<quint16>(Bytes.constData() + 8);
    const int recordLength = qFromLittleEndian<quint16>(Bytes.constData() + 10);
    if ((headerLength - 33) % 32 != 0 || Bytes.size() != headerLength + qsizetype(count) * recordLength + 1
        || Bytes[headerLength - 1] != 0x0D || Bytes.back() != 0x1A)
        return t;
    int sum = 1;
    for (int at = 32; at < headerLength - 1; at += 32) {
        const QByteArray name = Bytes.mid(at, 11);
        t.Fields.push_back({name.left(name.indexOf('\0')), Bytes[at + 11], uchar(Bytes[at + 16])});
        sum += t.Fields.back().Length;
    }
    if (sum != recordLength)
        return t;
    for (quint32 r = 0; r < count; ++r) {
        const qsizetype start = headerLength + qsizetype(r) * recordLength;
        if (Bytes[start] != ' ')
            return t;
        qsizetype at = start + 1;
        QStringList record;
        for (const DbfTable::Field &f : t.Fields) {
            record << QString::fromUtf8(Bytes.mid(at, f.Length));
            at += f.Length;
        }
        t.Records << record;
    }
    t.Ok = true;
    return t;
}

// The expected table of HostileRows by the layout SheetColumns: the cells
// as a spreadsheet shows them.
inline const QStringList &SheetColumns()
{
    static const QStringList columns = {QStringLiteral("FileName"), QStringLiteral("FileSize"),
                                        QStringLiteral("ModifyDate"), QStringLiteral("Duration"),
                                        QStringLiteral("Flag"),       QStringLiteral("Notes"),
                                        QStringLiteral("Ratio")};
    return columns;
}

inline QList<QStringList> SheetRows()
{
    return {{QStringLiteral("File name"), QStringLiteral("File size"), QStringLiteral("Modify date"),
             QStringLiteral("Duration"), QStringLiteral("Flag"), QStringLiteral("Notes"), QStringLiteral("Ratio")},
            {QStringLiteral("    a,b \"q\".pdf"), QStringLiteral("1 234 567"), QStringLiteral("3/5/24 14:07"),
             QStringLiteral("1:30"), QStringLiteral("True"), QStringLiteral("first\nsecond\nthird"), QStringLiteral("0")},
            {QStringLiteral("    <img src=x onerror=alert(1)>.pcl"), QStringLiteral("2 048"),
             QStringLiteral("3/5/24 14:07"), QStringLiteral("1:30"), QStringLiteral("False"), QString(),
             QStringLiteral("0.5")},
            {QStringLiteral("    \u00dcn\u00efcode \u00d7 \u65e5\u672c.ps"), QStringLiteral("0"), QString(),
             QStringLiteral("1:30"), QStringLiteral("False"), QStringLiteral("=HYPERLINK(\"x\")"), QStringLiteral("0")}};
}

} // namespace reportstest
