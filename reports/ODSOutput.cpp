/*
 * Turns the finished sheet into an OpenDocument spreadsheet held in memory, then hands the bytes
 * over for saving. The content XML is written in one forward pass: number styles, cell styles,
 * column and row styles, then the table whose cells refer to those styles by name. A small
 * manifest is written next, and both are zipped behind the type entry. Style names are the link
 * between the helpers, so a name changed in one place must change in the others.
 */
#include "reports/ODSOutput.h"

#include "foundation/Languages.h"

#include <QDateTime>
#include <QtEndian>
#include <QXmlStreamWriter>

#include <zlib.h>

#include <cmath>

namespace reports {

namespace {

constexpr const char *kOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr const char *kStyle = "urn:oasis:names:tc:opendocument:xmlns:style:1.0";
constexpr const char *kText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr const char *kTable = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr const char *kFo = "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0";
constexpr const char *kNumber = "urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0";
constexpr const char *kXlink = "http://www.w3.org/1999/xlink";
constexpr const char *kManifest = "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0";
constexpr const char *kMimeType = "application/vnd.oasis.opendocument.spreadsheet";

// Appends an integer in the little-endian order zip records use. The explicit template argument
// fixes the field width: put<quint16>(out, 20) adds the two bytes 14 00 in hexadecimal.
template <class T>
void put(QByteArray &out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

// Compresses in a single call. An empty result means failure, since even empty input deflates to a
// few bytes.
QByteArray rawDeflate(const QByteArray &data)
{
    z_stream z{};
    // Negative window bits give a bare deflate stream without zlib's header and checksum, which is
    // the form a zip entry holds.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound() gives the worst-case size, so one deflate() call with Z_FINISH has room to
    // reach the end of the stream.
    QByteArray out(qsizetype(deflateBound(&z, uLong(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const int result = deflate(&z, Z_FINISH);
    // Cuts the worst-case buffer down to the bytes really produced.
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return result == Z_STREAM_END ? out : QByteArray();
}

// The cell style of each format, or null for the default style.
const char *cellStyle(TCellFormat f)
{
    // Each name returned here must be defined in cellStyles(), or the cell would point to a style
    // that does not exist. Integers in thumbnail rows share "ceI" with plain ones, while dates and
    // durations there have their own vertically centred styles.
    switch (f) {
    case cfHeader: return "ceH";
    case cfFolder: return "ceF";
    case cfInteger: return "ceI";
    case cfThumbRow: return "ceT";
    case cfThumbInteger: return "ceI";
    case cfWrapped: return "ceW";
    case cfDate: return "ceD";
    case cfDuration: return "ceU";
    case cfThumbDate: return "ceMD";
    case cfThumbDuration: return "ceMU";
    default: return nullptr;
    }
}

// Writes the display formats "NI", "ND" and "NU", which cellStyles() attaches to cells through
// data-style-name. They affect only how a value looks; the value itself is written with the cell.
void numberStyles(QXmlStreamWriter &x)
{
    auto text = [&x](const char *t) { x.writeTextElement(kNumber, QStringLiteral("text"), QLatin1String(t)); };
    // The long form pads to two digits, so minutes use it and hours do not: five past nine reads
    // 9:05.
    auto part = [&x](const char *name, bool longForm) {
        x.writeEmptyElement(kNumber, QLatin1String(name));
        if (longForm)
            x.writeAttribute(kNumber, QStringLiteral("style"), QStringLiteral("long"));
    };
    x.writeStartElement(kNumber, QStringLiteral("number-style"));
    x.writeAttribute(kStyle, QStringLiteral("name"), QStringLiteral("NI"));
    x.writeEmptyElement(kNumber, QStringLiteral("number"));
    x.writeAttribute(kNumber, QStringLiteral("decimal-places"), QStringLiteral("0"));
    x.writeAttribute(kNumber, QStringLiteral("min-integer-digits"), QStringLiteral("1"));
    // Grouping adds the thousands separator, so 1234567 is shown in groups of three digits.
    x.writeAttribute(kNumber, QStringLiteral("grouping"), QStringLiteral("true"));
    x.writeEndElement();
    x.writeStartElement(kNumber, QStringLiteral("date-style"));
    x.writeAttribute(kStyle, QStringLiteral("name"), QStringLiteral("ND"));
    part("month", false);
    text("/");
    part("day", false);
    text("/");
    part("year", false);
    text(" ");
    part("hours", false);
    text(":");
    part("minutes", true);
    x.writeEndElement();
    x.writeStartElement(kNumber, QStringLiteral("time-style"));
    x.writeAttribute(kStyle, QStringLiteral("name"), QStringLiteral("NU"));
    // Lets the hours run past a day instead of wrapping: a length of 1.5 days shows as 36:00, not
    // 12:00.
    x.writeAttribute(kNumber, QStringLiteral("truncate-on-overflow"), QStringLiteral("false"));
    part("hours", false);
    text(":");
    part("minutes", true);
    x.writeEndElement();
}

// Writes the cell styles named by cellStyle(). The header style is spelled out by itself because
// it alone has a background, border, font and colour; the others differ in a few switches and come
// from the table.
void cellStyles(QXmlStreamWriter &x)
{
    struct Style
    {
        const char *Name;
        const char *Vertical; // null: bottom
        const char *Data;     // number style
        bool Wrap, Bold;
    };
    // The fields are name, vertical alignment, number style, wrap and bold. A null or false field
    // writes nothing, which leaves the reader's default in force.
    const Style styles[] = {{"ceF", nullptr, nullptr, false, true}, {"ceI", "top", "NI", false, false},
                            {"ceT", "top", nullptr, false, false},  {"ceW", "top", nullptr, true, false},
                            {"ceD", "top", "ND", false, false},     {"ceU", "top", "NU", false, false},
                            {"ceMD", "middle", "ND", false, false}, {"ceMU", "middle", "NU", false, false}};
    x.writeStartElement(kStyle, QStringLiteral("style"));
    x.writeAttribute(kStyle, QStringLiteral("name"), QStringLiteral("ceH"));
    x.writeAttribute(kStyle, QStringLiteral("family"), QStringLiteral("table-cell"));
    x.writeEmptyElement(kStyle, QStringLiteral("table-cell-properties"));
    x.writeAttribute(kFo, QStringLiteral("background-color"), QStringLiteral("#00008b"));
    x.writeAttribute(kFo, QStringLiteral("border"), QStringLiteral("1.5pt solid #000000"));
    x.writeEmptyElement(kStyle, QStringLiteral("text-properties"));
    x.writeAttribute(kFo, QStringLiteral("font-family"), QStringLiteral("Arial"));
    x.writeAttribute(kFo, QStringLiteral("font-size"), QStringLiteral("12pt"));
    x.writeAttribute(kFo, QStringLiteral("font-weight"), QStringLiteral("bold"));
    x.writeAttribute(kFo, QStringLiteral("color"), QStringLiteral("#ffffff"));
    x.writeEndElement();
    for (const Style &s : styles) {
        x.writeStartElement(kStyle, QStringLiteral("style"));
        x.writeAttribute(kStyle, QStringLiteral("name"), QLatin1String(s.Name));
        x.writeAttribute(kStyle, QStringLiteral("family"), QStringLiteral("table-cell"));
        if (s.Data)
            x.writeAttribute(kStyle, QStringLiteral("data-style-name"), QLatin1String(s.Data));
        // Both settings are attributes of the same element, so it is opened once if either is
        // needed. The attributes must follow at once, before the writer starts another element.
        if (s.Vertical || s.Wrap) {
            x.writeEmptyElement(kStyle, QStringLiteral("table-cell-properties"));
            if (s.Vertical)
                x.writeAttribute(kStyle, QStringLiteral("vertical-align"), QLatin1String(s.Vertical));
            if (s.Wrap)
                x.writeAttribute(kFo, QStringLiteral("wrap-option"), QStringLiteral("wrap"));
        }
        if (s.Bold) {
            x.writeEmptyElement(kStyle, QStringLiteral("text-properties"));
            x.writeAttribute(kFo, QStringLiteral("font-weight"), QStringLiteral("bold"));
        }
        x.writeEndElement();
    }
}

// Text into a paragraph: ODF readers collapse runs of blanks, so every
// blank after the first of a run (and a run at the start) is spelled out.
void writeOdfText(QXmlStreamWriter &x, const QString &Text)
{
    // For "a  b" the loop writes "a", one plain blank, one text:s element standing for the second
    // blank, then "b". Two blanks at the very start become a single text:s with a count of 2.
    qsizetype at = 0;
    while (at < Text.size()) {
        qsizetype run = at;
        while (run < Text.size() && Text[run] == u' ')
            ++run;
        const qsizetype blanks = run - at;
        if (blanks > 0) {
            // A leading run has no plain blank to keep, as a reader would drop it, so its whole
            // length is spelled out.
            const qsizetype spelled = at == 0 ? blanks : blanks - 1;
            if (at > 0)
                x.writeCharacters(QStringLiteral(" "));
            if (spelled > 0) {
                x.writeEmptyElement(kText, QStringLiteral("s"));
                // The count attribute defaults to 1 and is left out for a single blank.
                if (spelled > 1)
                    x.writeAttribute(kText, QStringLiteral("c"), QString::number(spelled));
            }
            at = run;
            continue;
        }
        qsizetype end = at;
        while (end < Text.size() && Text[end] != u' ' && Text[end] != u'\t')
            ++end;
        // A tab would also be collapsed as white space, so it gets its own element. Stepping to
        // end + 1 moves past it, which keeps the loop advancing even when no text precedes the
        // tab.
        if (end < Text.size() && Text[end] == u'\t') {
            x.writeCharacters(Text.mid(at, end - at));
            x.writeEmptyElement(kText, QStringLiteral("tab"));
            at = end + 1;
            continue;
        }
        x.writeCharacters(Text.mid(at, end - at));
        at = end;
    }
}

// "PT1H30M0S" for a length of time in days.
QString duration(double days)
{
    // Rounding to whole seconds comes before the split, so no part can show 60. Days are folded
    // into hours: 1.5 days is 129600 seconds and gives "PT36H0M0S".
    const qint64 seconds = qint64(std::llround(days * 86400.0));
    return QStringLiteral("PT%1H%2M%3S").arg(seconds / 3600).arg(seconds / 60 % 60).arg(seconds % 60);
}

} // namespace

// Builds the archive in two buffers: each entry's header and data go to the output while its
// directory record is collected aside, to be appended after the last entry. An entry that cannot
// be compressed makes the whole result empty. Sizes and offsets are 32-bit fields, and name
// lengths and the entry count 16-bit ones, so the input has to fit those ranges.
QByteArray TODSOutput::ZipPackage(const std::vector<std::pair<QString, QByteArray>> &Entries)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    // Hours, minutes and half seconds are packed into 5, 6 and 5 bits, so times have a two-second
    // step: 13:45:30 becomes 26624 + 1440 + 15 = 28079.
    const quint16 dosTime = quint16((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2));
    // Years count from 1980 and earlier ones are raised to it, as the field cannot go negative. 7
    // March 2024 packs as 44, 3 and 7, giving 22631.
    const quint16 dosDate = quint16(((qMax(d.year(), 1980) - 1980) << 9) | (d.month() << 5) | d.day());
    QByteArray out, directory;
    for (const auto &[name, data] : Entries) {
        const QByteArray path = name.toUtf8();
        // Only the storage method is decided here; putting this entry first is up to the caller.
        const bool stored = name == QLatin1String("mimetype");
        QByteArray packed = stored ? data : rawDeflate(data);
        if (!stored && packed.isEmpty() && !data.isEmpty())
            return {};
        // Zip checksums cover the original bytes, not the packed ones.
        const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
        const quint16 method = stored ? 0 : 8;
        const quint16 flags = 0x0800; // UTF-8 names
        // Taken before the header is appended, because the directory record must point to the
        // header's first byte.
        const quint32 offset = quint32(out.size());
        // Local file header: the fields have a fixed order and width, and the version, flags,
        // method, time, checksum and sizes must agree with the directory record below.
        put<quint32>(out, 0x04034b50);
        put<quint16>(out, 20);
        put<quint16>(out, flags);
        put<quint16>(out, method);
        put<quint16>(out, dosTime);
        put<quint16>(out, dosDate);
        put<quint32>(out, crc);
        put<quint32>(out, quint32(packed.size()));
        put<quint32>(out, quint32(data.size()));
        put<quint16>(out, quint16(path.size()));
        // No extra field, so the data directly follows the name. With "mimetype" first, its text
        // starts at byte 38: 30 bytes of header plus 8 of name.
        put<quint16>(out, 0);
        out += path;
        out += packed;

        put<quint32>(directory, 0x02014b50);
        put<quint16>(directory, 0x0314); // made on Unix, version 2.0
        put<quint16>(directory, 20);
        put<quint16>(directory, flags);
        put<quint16>(directory, method);
        put<quint16>(directory, dosTime);
        put<quint16>(directory, dosDate);
        put<quint32>(directory, crc);
        put<quint32>(directory, quint32(packed.size()));
        put<quint32>(directory, quint32(data.size()));
        put<quint16>(directory, quint16(path.size()));
        put<quint16>(directory, 0); // extra
        put<quint16>(directory, 0); // comment
        put<quint16>(directory, 0); // disk
        put<quint16>(directory, 0); // internal attributes
        // The upper half holds the Unix mode, here a regular file that its owner can write and
        // everyone can read.
        put<quint32>(directory, quint32(0100644) << 16);
        put<quint32>(directory, offset);
        directory += path;
    }
    // Must be read before the directory is appended, as the end record stores where the directory
    // starts.
    const quint32 directoryAt = quint32(out.size());
    out += directory;
    // The end record lets a reader find the directory from the back of the file. The entry count
    // appears twice, for this disk and for the whole archive, which are the same in a single-part
    // file.
    put<quint32>(out, 0x06054b50);
    put<quint16>(out, 0);
    put<quint16>(out, 0);
    put<quint16>(out, quint16(Entries.size()));
    put<quint16>(out, quint16(Entries.size()));
    put<quint32>(out, quint32(directory.size()));
    put<quint32>(out, directoryAt);
    put<quint16>(out, 0);
    return out;
}

// Builds the content, then the manifest, then the package, all in memory, so nothing is handed to
// SaveReportFile() until the package is complete.
void TODSOutput::SaveToFile(const QString &FileName)
{
    QByteArray content;
    QXmlStreamWriter x(&content);
    x.writeStartDocument();
    // Declared before the root element is opened, so the writer places the declarations on the
    // root and uses these prefixes throughout.
    for (const auto &[prefix, uri] : {std::pair{"office", kOffice}, std::pair{"style", kStyle}, std::pair{"text", kText},
                                      std::pair{"table", kTable}, std::pair{"fo", kFo}, std::pair{"number", kNumber},
                                      std::pair{"xlink", kXlink}})
        x.writeNamespace(QLatin1String(uri), QLatin1String(prefix));
    x.writeStartElement(kOffice, QStringLiteral("document-content"));
    x.writeAttribute(kOffice, QStringLiteral("version"), QStringLiteral("1.2"));
    x.writeStartElement(kOffice, QStringLiteral("automatic-styles"));
    numberStyles(x);
    cellStyles(x);
    // Every column gets its own style, numbered from 1: column 0 is "co1". Widths turn from pixels
    // to points at 96 pixels per inch, so 100 pixels become 75.00pt.
    for (int col = 0; col < XLS.ColCount(); ++col) {
        const double pixels = XLS.ColumnPixels(col);
        x.writeStartElement(kStyle, QStringLiteral("style"));
        x.writeAttribute(kStyle, QStringLiteral("name"), QStringLiteral("co%1").arg(col + 1));
        x.writeAttribute(kStyle, QStringLiteral("family"), QStringLiteral("table-column"));
        x.writeEmptyElement(kStyle, QStringLiteral("table-column-properties"));
        x.writeAttribute(kStyle, QStringLiteral("column-width"), QString::number(pixels * 0.75, 'f', 2) + QStringLiteral("pt"));
        x.writeEndElement();
    }
    // Only rows with a set height have an entry here, so there may be gaps in the "ro" numbers.
    // The table below makes the same test before naming a row style.
    for (const auto &[row, points] : XLS.RowHeight) {
        x.writeStartElement(kStyle, QStringLiteral("style"));
        x.writeAttribute(kStyle, QStringLiteral("name"), QStringLiteral("ro%1").arg(row + 1));
        x.writeAttribute(kStyle, QStringLiteral("family"), QStringLiteral("table-row"));
        x.writeEmptyElement(kStyle, QStringLiteral("table-row-properties"));
        x.writeAttribute(kStyle, QStringLiteral("row-height"), QString::number(points, 'f', 2) + QStringLiteral("pt"));
        // Keeps the reader from replacing the given height with one fitted to the text.
        x.writeAttribute(kStyle, QStringLiteral("use-optimal-row-height"), QStringLiteral("false"));
        x.writeEndElement();
    }
    x.writeEndElement(); // automatic-styles

    x.writeStartElement(kOffice, QStringLiteral("body"));
    x.writeStartElement(kOffice, QStringLiteral("spreadsheet"));
    x.writeStartElement(kTable, QStringLiteral("table"));
    x.writeAttribute(kTable, QStringLiteral("name"), foundation::Translate("Report"));
    for (int col = 0; col < XLS.ColCount(); ++col) {
        x.writeEmptyElement(kTable, QStringLiteral("table-column"));
        x.writeAttribute(kTable, QStringLiteral("style-name"), QStringLiteral("co%1").arg(col + 1));
    }
    for (int row = 0; row < XLS.RowCount(); ++row) {
        x.writeStartElement(kTable, QStringLiteral("table-row"));
        // A row without a set height names no style; a name without a definition above would lead
        // nowhere.
        if (XLS.RowHeight.count(row))
            x.writeAttribute(kTable, QStringLiteral("style-name"), QStringLiteral("ro%1").arg(row + 1));
        for (int col = 0; col < XLS.ColCount(); ++col) {
            const TSheetCell *c = XLS.CellAt(row, col);
            x.writeStartElement(kTable, QStringLiteral("table-cell"));
            // An absent cell still takes up its place as an empty element; skipping it would shift
            // the rest of the row to the left.
            if (!c) {
                x.writeEndElement();
                continue;
            }
            if (const char *style = cellStyle(c->Format))
                x.writeAttribute(kTable, QStringLiteral("style-name"), QLatin1String(style));
            // The typed value goes into attributes and the visible text into paragraphs further
            // down. The attributes have to come first, while the cell's start tag is still open.
            // An empty cell gets neither, though it can have a style.
            switch (c->Kind) {
            case TSheetCell::ckEmpty: break;
            case TSheetCell::ckText: x.writeAttribute(kOffice, QStringLiteral("value-type"), QStringLiteral("string")); break;
            case TSheetCell::ckBoolean:
                x.writeAttribute(kOffice, QStringLiteral("value-type"), QStringLiteral("boolean"));
                x.writeAttribute(kOffice, QStringLiteral("boolean-value"),
                                 c->Number != 0 ? QStringLiteral("true") : QStringLiteral("false"));
                break;
            case TSheetCell::ckNumber:
                // Dates and durations are stored as plain numbers, so the cell's format decides
                // which value type is written.
                if (c->Format == cfDate || c->Format == cfThumbDate) {
                    x.writeAttribute(kOffice, QStringLiteral("value-type"), QStringLiteral("date"));
                    x.writeAttribute(kOffice, QStringLiteral("date-value"),
                                     TReportSheet::DateTimeOf(c->Number).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
                } else if (c->Format == cfDuration || c->Format == cfThumbDuration) {
                    x.writeAttribute(kOffice, QStringLiteral("value-type"), QStringLiteral("time"));
                    x.writeAttribute(kOffice, QStringLiteral("time-value"), duration(c->Number));
                } else {
                    x.writeAttribute(kOffice, QStringLiteral("value-type"), QStringLiteral("float"));
                    // Fifteen significant digits keep large counts exact while hiding binary
                    // noise: 0.1 is written as 0.1.
                    x.writeAttribute(kOffice, QStringLiteral("value"), QString::number(c->Number, 'g', 15));
                }
                break;
            }
            if (c->Kind != TSheetCell::ckEmpty) {
                // One paragraph per line; the name's link on its text.
                QString text = TReportSheet::DisplayText(*c);
                // The pair must be replaced before the lone carriage return; in the other order
                // one Windows line end would become two breaks.
                text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
                // Splitting keeps empty parts, so blank lines survive and an empty text still
                // gives one paragraph.
                for (const QString &line : text.split(u'\n')) {
                    x.writeStartElement(kText, QStringLiteral("p"));
                    // An anchor cannot span paragraphs, so each line of a linked cell repeats the
                    // link.
                    if (!c->Link.isEmpty()) {
                        x.writeStartElement(kText, QStringLiteral("a"));
                        x.writeAttribute(kXlink, QStringLiteral("type"), QStringLiteral("simple"));
                        x.writeAttribute(kXlink, QStringLiteral("href"), TReportSheet::LinkUrl(c->Link));
                        writeOdfText(x, line);
                        x.writeEndElement();
                    } else {
                        writeOdfText(x, line);
                    }
                    x.writeEndElement();
                }
            }
            x.writeEndElement(); // table-cell
        }
        x.writeEndElement(); // table-row
    }
    // Also closes the elements still open: the table, the spreadsheet, the body and the root.
    x.writeEndDocument();

    QByteArray manifest;
    QXmlStreamWriter m(&manifest);
    m.writeStartDocument();
    m.writeNamespace(QLatin1String(kManifest), QStringLiteral("manifest"));
    m.writeStartElement(kManifest, QStringLiteral("manifest"));
    m.writeAttribute(kManifest, QStringLiteral("version"), QStringLiteral("1.2"));
    // Lists the package itself as "/" and the one content file. The type entry and the manifest
    // are part of the package's frame and are not listed.
    for (const auto &[path, type] : {std::pair{"/", kMimeType}, std::pair{"content.xml", "text/xml"}}) {
        m.writeEmptyElement(kManifest, QStringLiteral("file-entry"));
        m.writeAttribute(kManifest, QStringLiteral("full-path"), QLatin1String(path));
        if (qstrcmp(path, "/") == 0)
            m.writeAttribute(kManifest, QStringLiteral("version"), QStringLiteral("1.2"));
        m.writeAttribute(kManifest, QStringLiteral("media-type"), QLatin1String(type));
    }
    m.writeEndDocument();

    // The type entry must stay first, since readers recognise the format by the bytes at the start
    // of the file.
    const QByteArray package = ZipPackage({{QStringLiteral("mimetype"), QByteArray(kMimeType)},
                                           {QStringLiteral("content.xml"), content},
                                           {QStringLiteral("META-INF/manifest.xml"), manifest}});
    // ZipPackage() returns empty bytes only when an entry failed to compress, because a finished
    // archive holds at least its end record.
    if (package.isEmpty())
        RaiseWriteError(FileName, QStringLiteral("the package cannot be compressed"));
    SaveReportFile(FileName, package);
}

} // namespace reports
