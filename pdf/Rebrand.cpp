/*
 * Replaces or removes the marks that converters and tracers leave in finished output files.
 * RebrandOutputFile chooses the edit by extension; RebrandPclFile and RebrandPsFile are not
 * reached through it and have to be called directly. SVG, DXF, EPS and HTML go through
 * rewriteHead, which edits the leading lines and copies the rest, while TIFF and JPEG files are
 * read whole and rebuilt by editTiff and editJpeg. Those edits go to a QSaveFile, so the original
 * is replaced only by a complete copy. For them, false means the file was left as it was, whether
 * nothing needed changing or a step failed.
 */
#include "pdf/Rebrand.h"

#include "pdf/PdfEngine.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>
#include <QThread>

#include <functional>

namespace pdf {

namespace {

// Both texts are 7 bytes: PCL XL output is length-prefixed binary data.
constexpr char kPclMaker[] = "Artifex";
// Both sizes include the terminating zero, so equal sizes mean equal texts. A brand name of
// another length stops the build here.
static_assert(sizeof(kPclMaker) == sizeof(kBrandName), "PCL XL needs a replacement of the same length");
constexpr char kPsMaker[] = "GPL Ghostscript";

// Longest piece read as one line, 1048576 bytes. A longer line arrives in several pieces, each
// counted as a line, so binary data without line ends is not loaded at once.
constexpr int kLineLimit = 1 << 20;

// Lets a replaced line keep the file's own line end. CRLF is tested first because it also ends
// with LF; the result is empty for a last line without an end or a piece cut at kLineLimit.
QByteArray lineEnd(const QByteArray &Line)
{
    if (Line.endsWith("\r\n"))
        return QByteArrayLiteral("\r\n");
    if (Line.endsWith('\n'))
        return QByteArrayLiteral("\n");
    return QByteArray();
}

// Every Old (any case) in Text becomes New; true when one was found.
bool replaceNoCase(QByteArray &Text, const QByteArray &Old, const QByteArray &New)
{
    const QByteArray old = Old.toLower();
    bool found = false;
    qsizetype from = 0;
    for (;;) {
        // Text is lowered again on each turn because the replacement before may have moved
        // everything behind it.
        const qsizetype at = Text.toLower().indexOf(old, from);
        if (at < 0)
            return found;
        Text.replace(at, Old.size(), New);
        // The search goes on behind the inserted text, so a New that contains Old cannot loop
        // forever.
        from = at + New.size();
        found = true;
    }
}

// Reads up to MaxLines lines (each with its own line end); Edit changes them
// and answers whether it did. Only then is the file rewritten: the edited
// lines and the untouched rest go to a new file that replaces the original.
bool rewriteHead(const QString &FileName, int MaxLines, const std::function<bool(QList<QByteArray> &)> &Edit)
{
    QFile in(FileName);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QList<QByteArray> lines;
    while (lines.size() < MaxLines && !in.atEnd())
        lines << in.readLine(kLineLimit);
    // Nothing has been written at this point, so an Edit that declines leaves the file and its
    // time stamp alone.
    if (!Edit(lines))
        return false;
    // Output goes to a temporary file while in still reads the original. Every return before
    // commit discards that file.
    QSaveFile out(FileName);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    for (const QByteArray &line : lines)
        if (out.write(line) != line.size())
            return false;
    // in stands just behind the last line read, so this copies exactly the remainder, in 64 KiB
    // chunks. An empty chunk before the end is a read error and gives up the rewrite.
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 16);
        if (chunk.isEmpty() || out.write(chunk) != chunk.size())
            return false;
    }
    return out.commit();
}

// True when some line (as ReplaceInFirstMatchingLine reads them) holds Text.
bool fileHasLineWith(const QString &FileName, const QByteArray &Text)
{
    QFile in(FileName);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    while (!in.atEnd())
        if (in.readLine(kLineLimit).contains(Text))
            return true;
    return false;
}

bool replaceInPlace(const QString &FileName, const QByteArray &Old, const QByteArray &New)
{
    // Reading and writing the same name is safe: the copy is written beside
    // the file and renamed over it only when complete.
    return fileHasLineWith(FileName, Old) && ReplaceInFirstMatchingLine(FileName, FileName, Old, New);
}

// --- TIFF structures (a TIFF file, or the body of a JPEG's EXIF segment)

constexpr quint16 kTagSoftware = 305;
// The TIFF tag of an embedded ICC colour profile.
constexpr quint16 kTagIccProfile = 34675;
// TIFF field type for text; its count is in bytes and includes the terminating zero.
constexpr quint16 kTypeAscii = 2;

// "Varnholt" with its terminating zero, as the Software tag holds it.
QByteArray softwareValue()
{
    return kCompanyName.toLatin1() + '\0';
}

// Changed is the only result for which the caller's buffer was replaced. Invalid means the
// structure was not understood, and an invalid EXIF body makes editJpeg give up the whole picture,
// whereas for Unchanged the segment is copied as it is.
enum class Edit { Unchanged, Changed, Invalid };

// Reads and writes integers in the file's byte order, given by le (true for "II"). It refers to
// the caller's array without copying it, so that array must outlive it. The put methods use only
// le, which is why newExifBody may append to the very array it was built on.
class TiffBytes {
public:
    explicit TiffBytes(const QByteArray &Data) : D(Data) {}
    bool le = true;
    // u16 and u32 check nothing themselves, so the range has to be tested here first. The sums are
    // 64 bit, so two 32-bit values from a file cannot overflow them.
    bool has(qint64 Offset, qint64 Count) const { return Offset >= 0 && Count >= 0 && Offset + Count <= D.size(); }
    quint16 u16(qint64 Offset) const
    {
        const auto *b = reinterpret_cast<const uchar *>(D.constData()) + Offset;
        return le ? quint16(b[0] | b[1] << 8) : quint16(b[0] << 8 | b[1]);
    }
    quint32 u32(qint64 Offset) const
    {
        // Bytes 01 02 03 04 give 0x04030201 in little endian and 0x01020304 in big endian.
        const quint32 a = u16(Offset), b = u16(Offset + 2);
        return le ? (b << 16 | a) : (a << 16 | b);
    }
    void put16(QByteArray &Out, quint16 V) const
    {
        const char lo = char(V & 0xFF), hi = char(V >> 8);
        Out.append(le ? lo : hi).append(le ? hi : lo);
    }
    void put32(QByteArray &Out, quint32 V) const
    {
        put16(Out, quint16(le ? V & 0xFFFF : V >> 16));
        put16(Out, quint16(le ? V >> 16 : V & 0xFFFF));
    }

private:
    const QByteArray &D;
};

// Writes a new first directory at the end: without the colour profile, with
// Software "Varnholt". The old directory and the profile's bytes stay where
// they are, unreferenced, so no other offset in the file moves.
Edit editTiff(QByteArray &T)
{
    TiffBytes t(T);
    if (T.size() < 8)
        return Edit::Invalid;
    if (T.startsWith("II"))
        t.le = true;
    else if (T.startsWith("MM"))
        t.le = false;
    else
        return Edit::Invalid;
    if (t.u16(2) != 42) // 43 is BigTIFF, not handled
        return Edit::Invalid;
    // Bytes 4 to 7 hold the offset of the first directory; below 8 it would lie inside the header.
    const qint64 ifd = t.u32(4);
    if (ifd < 8 || !t.has(ifd, 2))
        return Edit::Invalid;
    const int count = t.u16(ifd);
    // A directory is a 2-byte count, 12 bytes per entry and a 4-byte offset of the next one. With
    // 10 entries, 124 bytes must follow the count.
    if (!t.has(ifd + 2, qint64(count) * 12 + 4))
        return Edit::Invalid;
    const QByteArray software = softwareValue();
    bool hasProfile = false, softwareDone = false;
    for (int i = 0; i < count; ++i) {
        const qint64 e = ifd + 2 + qint64(i) * 12;
        const quint16 tag = t.u16(e);
        if (tag == kTagIccProfile)
            hasProfile = true;
        // The text takes nine bytes, more than the four an entry can hold itself, so the last
        // field is an offset. Another text of the same length is told apart by comparing the
        // bytes.
        if (tag == kTagSoftware && t.u16(e + 2) == kTypeAscii && t.u32(e + 4) == quint32(software.size())) {
            const qint64 at = t.u32(e + 8);
            softwareDone = t.has(at, software.size()) && T.mid(at, software.size()) == software;
        }
    }
    // Without this test each further run would append one more directory to the file.
    if (!hasProfile && softwareDone)
        return Edit::Unchanged;

    // Offsets in TIFF have to be even, hence the padding before the text and before the directory.
    // For 1001 bytes the text goes to 1002, ends at 1011, and the directory starts at 1012.
    QByteArray out = T;
    if (out.size() % 2)
        out.append('\0');
    const qint64 valueAt = out.size();
    out.append(software);
    if (out.size() % 2)
        out.append('\0');
    const qint64 newIfd = out.size();
    QByteArray entries;
    int kept = 0;
    bool placed = false;
    // Appends one 12-byte entry: tag, type, count and the offset of the text stored above.
    auto addSoftware = [&] {
        t.put16(entries, kTagSoftware);
        t.put16(entries, kTypeAscii);
        t.put32(entries, quint32(software.size()));
        t.put32(entries, quint32(valueAt));
        ++kept;
        placed = true;
    };
    for (int i = 0; i < count; ++i) {
        const qint64 e = ifd + 2 + qint64(i) * 12;
        const quint16 tag = t.u16(e);
        if (tag == kTagIccProfile || tag == kTagSoftware)
            continue;
        // Readers expect the tags in ascending order.
        if (!placed && tag > kTagSoftware)
            addSoftware();
        // The entry can be copied unchanged, since the offset it may hold counts from the start of
        // the data, where nothing has moved.
        entries.append(T.mid(e, 12));
        ++kept;
    }
    // Reached with placed still false when no kept tag is above Software, which then belongs at
    // the end.
    if (!placed)
        addSoftware();
    t.put16(out, quint16(kept));
    out.append(entries);
    t.put32(out, t.u32(ifd + 2 + qint64(count) * 12)); // the next directory, unchanged
    // Offsets are 32 bit. Should the data have outgrown them, the casts above lost bits, and the
    // result is dropped while T is still intact.
    if (out.size() > 0xFFFFFFFFLL)
        return Edit::Invalid;
    QByteArray header;
    t.put32(header, quint32(newIfd));
    // Pointing the header at the new directory is what puts it in force.
    out.replace(4, 4, header);
    T = out;
    return Edit::Changed;
}

// A minimal EXIF body: one directory holding Software.
QByteArray newExifBody()
{
    // The length is given because the literal contains a zero byte. The text lands at 8 + 2 + 12 +
    // 4 = 26, behind header, count, entry and the empty next offset, which makes 35 bytes in all.
    QByteArray tiff("II*\0", 4);
    TiffBytes t(tiff);
    t.put32(tiff, 8);
    t.put16(tiff, 1);
    const QByteArray software = softwareValue();
    t.put16(tiff, kTagSoftware);
    t.put16(tiff, kTypeAscii);
    t.put32(tiff, quint32(software.size()));
    t.put32(tiff, 8 + 2 + 12 + 4);
    t.put32(tiff, 0);
    tiff.append(software);
    return tiff;
}

// The length is big endian and counts its own two bytes but not the marker: a 35-byte body gives a
// payload of 41 and a length of 43, stored as 00 2B. Body must not exceed 65527 bytes, or the
// length does not fit.
QByteArray exifSegment(const QByteArray &Body)
{
    const QByteArray payload = QByteArray("Exif\0\0", 6) + Body;
    const int length = int(payload.size()) + 2;
    return QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + payload;
}

// Copies the segments up to the image data, dropping the colour profile
// (APP2 "ICC_PROFILE") and editing or adding the EXIF segment (APP1); the
// compressed image data after SOS is copied byte for byte.
Edit editJpeg(QByteArray &J)
{
    // b points into J, so J must stay untouched until the loop is done; everything is collected in
    // out.
    const auto *b = reinterpret_cast<const uchar *>(J.constData());
    const qsizetype size = J.size();
    if (size < 4 || b[0] != 0xFF || b[1] != 0xD8)
        return Edit::Invalid;
    QByteArray out = J.left(2);
    // Without a JFIF header a new EXIF segment goes straight behind the two-byte start marker.
    qsizetype insertAt = 2;
    bool changed = false, haveExif = false, first = true;
    qsizetype i = 2;
    for (;;) {
        if (i >= size || b[i] != 0xFF)
            return Edit::Invalid;
        qsizetype m = i;
        // Any number of FF fill bytes may precede a marker. i stays at the first, so they are
        // copied or dropped along with their segment.
        while (m < size && b[m] == 0xFF)
            ++m;
        if (m >= size)
            return Edit::Invalid;
        const int marker = b[m];
        // These markers stand alone, without a length field.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            out.append(J.mid(i, m + 1 - i));
            i = m + 1;
            continue;
        }
        // None of these may appear between segments before the image data, and the two length
        // bytes must still fit in the data.
        if (marker == 0x00 || marker == 0xD8 || marker == 0xD9 || m + 3 > size)
            return Edit::Invalid;
        // The length includes its own two bytes, so the segment ends at m + 1 + length, and a
        // value below 2 is impossible.
        const qsizetype length = (b[m + 1] << 8) | b[m + 2];
        const qsizetype end = m + 1 + length;
        if (length < 2 || end > size)
            return Edit::Invalid;
        // The loop's only way out other than Invalid, so data that ends before a scan is refused.
        // Any later scans and the end marker are copied here too.
        if (marker == 0xDA) {
            out.append(J.mid(i));
            break;
        }
        const QByteArray payload = J.mid(m + 3, length - 2);
        // A large profile is spread over several such segments; each one is dropped by not
        // appending it.
        if (marker == 0xE2 && payload.startsWith(QByteArray("ICC_PROFILE\0", 12))) {
            changed = true;
        } else if (marker == 0xE1 && !haveExif && payload.startsWith(QByteArray("Exif\0\0", 6))) {
            haveExif = true;
            QByteArray body = payload.mid(6);
            const Edit e = editTiff(body);
            if (e == Edit::Invalid)
                return Edit::Invalid;
            if (e == Edit::Changed) {
                // The 8 are the 6 bytes of the EXIF signature and the 2 of the length field.
                if (body.size() + 8 > 0xFFFF)
                    return Edit::Invalid;
                out.append(exifSegment(body));
                changed = true;
            } else {
                out.append(J.mid(i, end - i));
            }
        } else {
            out.append(J.mid(i, end - i));
        }
        // EXIF goes after a JFIF header, which must stay first.
        if (first && marker == 0xE0)
            insertAt = out.size();
        first = false;
        i = end;
    }
    // A picture without EXIF is always changed. On a second run the added segment is found and
    // editTiff answers Unchanged.
    if (!haveExif) {
        out.insert(insertAt, exifSegment(newExifBody()));
        changed = true;
    }
    if (!changed)
        return Edit::Unchanged;
    J = out;
    return Edit::Changed;
}

} // namespace

// Goes by the leading bytes, not by a file name. Works on a copy, so Data keeps its content
// whenever the answer is false.
bool RebrandImageBytes(QByteArray &Data)
{
    QByteArray copy = Data;
    Edit e = Edit::Invalid;
    if (copy.startsWith("\xFF\xD8"))
        e = editJpeg(copy);
    else if (copy.startsWith(QByteArray("II*\0", 4)) || copy.startsWith(QByteArray("MM\0*", 4)))
        e = editTiff(copy);
    if (e != Edit::Changed)
        return false;
    Data = copy;
    return true;
}

// The input is closed before the replacement is committed, since Windows does not let an open file
// be replaced.
bool RebrandImageFile(const QString &FileName)
{
    QFile in(FileName);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QByteArray data = in.readAll();
    in.close();
    if (!RebrandImageBytes(data))
        return false;
    QSaveFile out(FileName);
    return out.open(QIODevice::WriteOnly) && out.write(data) == data.size() && out.commit();
}

bool RebrandPclFile(const QString &FileName)
{
    return replaceInPlace(FileName, kPclMaker, kBrandName);
}

bool RebrandPsFile(const QString &FileName)
{
    return replaceInPlace(FileName, kPsMaker, kBrandName);
}

bool RebrandSvgFile(const QString &FileName)
{
    return rewriteHead(FileName, 9, [](QList<QByteArray> &Lines) {
        bool changed = false, tracerDone = false;
        // Within the first nine lines, the first tracer line is replaced whole; other lines only
        // have the mark swapped, in any case. The second mark is looked for only in lines that
        // held the first.
        for (QByteArray &line : Lines) {
            if (!tracerDone && line.contains("Created by potrace")) {
                line = QByteArray("Created by ") + kBrandName + lineEnd(line);
                tracerDone = changed = true;
            } else if (replaceNoCase(line, "woutware", kBrandName)) {
                replaceNoCase(line, " WW.Cad ", QByteArray());
                changed = true;
            }
        }
        return changed;
    });
}

bool RebrandDxfFile(const QString &FileName)
{
    QFile in(FileName);
    // The mark must lie within the first 255 bytes, otherwise the file is not taken for the
    // tracer's output.
    if (!in.open(QIODevice::ReadOnly) || !in.read(255).contains(kTracerAuthorMark))
        return false;
    in.close();
    return rewriteHead(FileName, 2, [](QList<QByteArray> &Lines) {
        if (Lines.size() < 2)
            return false;
        // DXF comes in pairs of lines, a group code and its value, so only the second line is
        // replaced and the code above it stays.
        Lines[1] = QByteArray("Created by ") + kBrandName + lineEnd(Lines[1]);
        return true;
    });
}

bool RebrandEpsFile(const QString &FileName)
{
    QFile in(FileName);
    // An EPS file with this binary header stores offsets and lengths of its sections, which a line
    // of another length would make wrong, so it is left alone.
    if (!in.open(QIODevice::ReadOnly) || in.peek(4) == QByteArray("\xC5\xD0\xD3\xC6", 4))
        return false;
    in.close();
    return rewriteHead(FileName, 9, [](QList<QByteArray> &Lines) {
        for (QByteArray &line : Lines) {
            if (line.contains(kTracerAuthorMark)) {
                line = kEpsCreatorLine + lineEnd(line);
                return true;
            }
        }
        return false;
    });
}

namespace {

// The listed starts must match from the first column and in this case; only the quoted lower-case
// generator tag may be indented. The Tidy mark counts from the third line on.
bool isGeneratorLine(const QByteArray &Line, int Index)
{
    static const char *const kStarts[] = {
        "<meta name=Generator",  "<meta name=\"Generator\"",  "<meta name=ProgId", "<meta name=\"ProgId\"",
        "<meta name=Originator", "<meta name=\"Originator\"", "xmlns:o=",          "xmlns:w=",
    };
    for (const char *start : kStarts)
        if (Line.startsWith(start))
            return true;
    if (Line.trimmed().startsWith("<meta name=\"generator\""))
        return true;
    return Index >= 2 && Line.contains("HTML Tidy for HTML5 for Windows version");
}

} // namespace

bool CleanHtmlOutput(const QString &FileName)
{
    // The writer may still be finishing the file.
    QFileInfo info(FileName);
    if (!info.isFile())
        return false;
    qint64 last = info.size();
    // Waits until the size stays the same for 200 ms, at most 256 times, about 51 seconds. The
    // calling thread sleeps at least once, even for a finished file.
    for (int check = 0; check < 256; ++check) {
        QThread::msleep(200);
        info.refresh();
        if (info.size() == last)
            break;
        last = info.size();
    }
    return rewriteHead(FileName, 256, [](QList<QByteArray> &Lines) {
        const qsizetype before = Lines.size();
        QList<QByteArray> kept;
        for (int i = 0; i < Lines.size(); ++i)
            if (!isGeneratorLine(Lines[i], i))
                kept << Lines[i];
        Lines = kept;
        // Lines are only removed, never altered, so an equal count means there is nothing to
        // write.
        return Lines.size() != before;
    });
}

// Unknown extensions and names that are not regular files answer false. A "ps" file takes the EPS
// route here, which replaces the tracer's creator line.
bool RebrandOutputFile(const QString &FileName)
{
    const QFileInfo info(FileName);
    if (!info.isFile())
        return false;
    const QString ext = info.suffix().toLower();
    if (ext == QLatin1String("pdf"))
        return SetPdfDocInfo(FileName, nullptr, false, true);
    if (ext == QLatin1String("svg"))
        return RebrandSvgFile(FileName);
    if (ext == QLatin1String("dxf"))
        return RebrandDxfFile(FileName);
    if (ext == QLatin1String("eps") || ext == QLatin1String("ps"))
        return RebrandEpsFile(FileName);
    if (ext == QLatin1String("html") || ext == QLatin1String("htm") || ext == QLatin1String("xhtml")
        || ext == QLatin1String("xhtm"))
        return CleanHtmlOutput(FileName);
    if (ext == QLatin1String("tif") || ext == QLatin1String("tiff") || ext == QLatin1String("jpg"))
        return RebrandImageFile(FileName);
    return false;
}

} // namespace pdf
