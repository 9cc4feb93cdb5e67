#pragma once
// Report rows and read-back helpers shared by the report tests: a catalogue
// holding every kind of column a report prints (the program's own file
// store has no icons, thumbnails, flags or notes), a table of rows with
// hostile names, and readers for what the writers produce.
#include "browsing/MemData.h"
#include "foundation/XmlTree.h"
#include "reports/KVReportProperties.h"
#include "reports/ReportColumns.h"
#include "reports/ReportTask.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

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
inline std::unique_ptr<browsing::TMemData> SourceTable(const std::vector<Row> &rows)
{
    using browsing::TFieldType;
    auto t = std::make_unique<browsing::TMemData>();
    t->AddField(QStringLiteral("FilePath"), TFieldType::ftWideString, 1024, false);
    t->AddField(QStringLiteral("IsFolder"), TFieldType::ftBoolean, 0, false);
    t->AddField(QStringLiteral("LineNo"), TFieldType::ftInteger);
    t->AddField(QStringLiteral("FileIcon"), TFieldType::ftGraphic);
    t->AddField(QStringLiteral("FileName"), TFieldType::ftWideString, 255);
    browsing::TField *size = t->AddField(QStringLiteral("FileSize"), TFieldType::ftLargeint);
    size->SetAlignment(browsing::TAlignment::taRightJustify);
    size->OnGetText = [](const browsing::TField &, const QVariant &v) {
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
    std::unique_ptr<browsing::TMemData> source, rows;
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

} // namespace reportstest
