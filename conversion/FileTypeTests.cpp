/*
 * Tells file types apart by content: text heuristics look at the first bytes of a file for
 * PostScript, reports, delimited tables, MHTML and JSON, while CompoundFile reads OLE2 containers
 * so that the names at their top level can give the type. The text tests load through loadLines
 * and treat an unreadable file as no match. The OLE2 functions share one path: open, then
 * topLevel, then head where a stream's bytes must decide. ConvertTsplBitmap is the one function
 * that writes a file, and it reports failure by exception. No state is kept between calls.
 */
#include "conversion/FileTypeTests.h"
#include "foundation/TextFile.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonParseError>
#include <algorithm>
#include <string>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

namespace conversion {

using foundation::TxStringList;

namespace {

// Lines of the first MaxSize bytes; false when the file cannot be read.
bool loadLines(const QString &FileName, int64_t MaxSize, TxStringList &Lines, bool IgnoreNull = false)
{
    Lines.IgnoreNull = IgnoreNull;
    try {
        // A failed load becomes a false result here, so a detector can answer "not this type"
        // instead of passing the exception on.
        Lines.LoadFromFileEx(FileName, MaxSize);
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

// Returns fewer than Max bytes for a short file and none when it cannot be opened, so callers must
// check the size before indexing.
QByteArray readHead(const QString &FileName, qint64 Max)
{
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(Max);
}

// The -1 for a missing path or a directory keeps those apart from an empty file, which gives 0.
qint64 fileSize(const QString &FileName)
{
    const QFileInfo fi(FileName);
    return fi.isFile() ? fi.size() : -1;
}

// A longer run matches too, since it contains N characters in a row.
bool hasRun(const QString &Text, QChar C, int N)
{
    return Text.contains(QString(N, C));
}

// Splits at Delim with double quotes as quote character (doubled quotes inside
// stand for one); every delimiter ends a field.
int countFields(const QString &Line, QChar Delim)
{
    // Counting starts at one because a line without a delimiter is still one field. With a comma,
    // a,"b,""c",d gives 3: the comma after a and the one after the closing quote count, the one
    // inside the quotes does not.
    int fields = 1;
    bool quoted = false;
    for (qsizetype i = 0; i < Line.size(); ++i) {
        const QChar c = Line[i];
        if (c == u'"') {
            // A doubled quote is skipped as a pair only while inside quotes; toggling twice would
            // give the same state, but the second quote must not be seen as an opening one.
            if (quoted && i + 1 < Line.size() && Line[i + 1] == u'"')
                ++i;
            else
                quoted = !quoted;
        } else if (c == Delim && !quoted) {
            ++fields;
        }
    }
    return fields;
}

// ---- Compound (OLE2) files: a small read-only reader ----

class CompoundFile {
public:
    // One 128-byte directory record. Left and Right link siblings and Child leads to the entries
    // below; these three are indexes into FEntries, with 0xFFFFFFFF for none. Start is a sector
    // number, or a mini sector number for small streams.
    struct Entry {
        QString Name;
        int Type = 0; // 1 storage, 2 stream, 5 root
        quint32 Left = 0, Right = 0, Child = 0, Start = 0;
        quint64 Size = 0;
    };

    // NotCompound also covers a file that cannot be opened. Callers rely on the difference:
    // DetectOle2Type leaves its result alone on NotCompound but reports Corrupt as a type of its
    // own.
    enum class Status { NotCompound, Corrupt, Ok };

    // Loads in a fixed order, as each step needs the one before: header, list of FAT sectors, FAT,
    // directory, mini FAT. The tables are appended to and not cleared, so call it once per object.
    // topLevel and head may be used only after Ok, because they index FEntries[0].
    Status open(const QString &FileName)
    {
        QFile f(FileName);
        if (!f.open(QIODevice::ReadOnly))
            return Status::NotCompound;
        // Compound files worth examining are small enough; a huge one is read
        // only up to a bound so a bad chain cannot make us read without end.
        constexpr qint64 kMax = 256LL * 1024 * 1024;
        if (f.size() > kMax)
            return Status::Corrupt;
        FData = f.readAll();
        static const unsigned char sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        // The 512-byte minimum covers every header read below: the last FAT slot starts at 0x4C +
        // 4 * 108 = 508 and ends at 512.
        if (FData.size() < 512 || std::memcmp(FData.constData(), sig, 8) != 0)
            return Status::NotCompound;
        // The header stores the sector size as a power of two: 9 gives 512 bytes, 12 gives 4096.
        // Other values are refused before they are used as a shift.
        const int shift = u16(0x1E);
        if (shift != 9 && shift != 12)
            return Status::Corrupt;
        FSector = 1 << shift;
        FMiniShift = u16(0x20);
        if (FMiniShift != 6)
            return Status::Corrupt;
        const quint32 fatSectors = u32(0x2C);
        const quint32 dirStart = u32(0x30);
        FMiniCutoff = u32(0x38);
        const quint32 miniFatStart = u32(0x3C);
        quint32 difatNext = u32(0x44);
        quint32 difatCount = u32(0x48);
        std::vector<quint32> fatSectorList;
        // The header has room for 109 FAT sector numbers; a file with more FAT sectors continues
        // the list in the chained sectors read by the next loop.
        for (int i = 0; i < 109 && fatSectorList.size() < fatSectors; ++i)
            fatSectorList.push_back(u32(0x4C + 4 * i));
        // difatCount limits the number of rounds, so a chain that loops back on itself still ends.
        while (fatSectorList.size() < fatSectors && difatCount-- > 0 && difatNext < 0xFFFFFFFA) {
            const qint64 off = sectorOffset(difatNext);
            if (off < 0)
                return Status::Corrupt;
            // The last slot of such a sector is the link to the next one. With 512-byte sectors
            // that leaves 127 numbers, and the link sits at offset 508.
            const int per = FSector / 4 - 1;
            for (int i = 0; i < per && fatSectorList.size() < fatSectors; ++i)
                fatSectorList.push_back(u32(off + 4 * i));
            difatNext = u32(off + 4 * per);
        }
        if (fatSectorList.size() < fatSectors)
            return Status::Corrupt;
        // Joined in list order, these sectors form one table in which entry i names the sector
        // that follows sector i. The order matters, since the position in FFat is the sector
        // number.
        for (quint32 s : fatSectorList) {
            const qint64 off = sectorOffset(s);
            if (off < 0)
                return Status::Corrupt;
            for (int i = 0; i < FSector / 4; ++i)
                FFat.push_back(u32(off + 4 * i));
        }
        QByteArray dir;
        if (!readChain(dirStart, FFat, dir, 1 << 24))
            return Status::Corrupt;
        for (qsizetype off = 0; off + 128 <= dir.size(); off += 128) {
            Entry e;
            const char *p = dir.constData() + off;
            // The stored length is in bytes and includes the closing null. "Book" is stored as 10,
            // so 10 / 2 - 1 = 4 characters are taken. The cap of 64 keeps a bad length inside the
            // name field.
            const int nameLen = std::min<int>(le16(p + 0x40), 64);
            e.Name = QString::fromUtf16(reinterpret_cast<const char16_t *>(p), std::max(0, nameLen / 2 - 1));
            e.Type = static_cast<unsigned char>(p[0x42]);
            e.Left = le32(p + 0x44);
            e.Right = le32(p + 0x48);
            e.Child = le32(p + 0x4C);
            e.Start = le32(p + 0x74);
            // The low 32 bits are enough for a stream that fits into a file within the size bound
            // above.
            e.Size = le32(p + 0x78);
            FEntries.push_back(e);
        }
        // Entry 0 must be the root: topLevel starts from its Child, and head finds the mini stream
        // through its Start.
        if (FEntries.empty() || FEntries[0].Type != 5)
            return Status::Corrupt;
        // Values from 0xFFFFFFFA up are markers and not sector numbers, so a file without a mini
        // FAT skips this step and still opens.
        if (miniFatStart < 0xFFFFFFFA) {
            QByteArray mf;
            if (!readChain(miniFatStart, FFat, mf, 1 << 24))
                return Status::Corrupt;
            for (qsizetype i = 0; i + 4 <= mf.size(); i += 4)
                FMiniFat.push_back(le32(mf.constData() + i));
        }
        return Status::Ok;
    }

    // The root's children in tree order; false on a broken tree.
    bool topLevel(std::vector<const Entry *> &Out) const
    {
        // Marks visited entries, so a link back to an earlier entry is reported as a broken tree
        // instead of recursing forever.
        std::vector<bool> seen(FEntries.size(), false);
        // Walks left, self, right. If Child is 2 and entry 2 has Left 1 and Right 3, Out receives
        // 1, 2, 3. The pointers refer into FEntries and are valid only while this object lives. On
        // false, Out may already hold part of the list.
        std::function<bool(quint32, int)> walk = [&](quint32 id, int depth) -> bool {
            if (id == 0xFFFFFFFF)
                return true;
            // The depth limit bounds the recursion even when no entry repeats; a tree nested
            // deeper than 64 counts as broken too.
            if (id >= FEntries.size() || seen[id] || depth > 64)
                return false;
            seen[id] = true;
            const Entry &e = FEntries[id];
            if (!walk(e.Left, depth + 1))
                return false;
            // The entry's own Child is not followed, so the contents of a storage below the root
            // stay out of the list.
            Out.push_back(&e);
            return walk(e.Right, depth + 1);
        };
        return walk(FEntries[0].Child, 0);
    }

    // The first N bytes of a stream entry.
    QByteArray head(const Entry &E, int N) const
    {
        QByteArray out;
        // Streams below the cutoff are kept in small blocks inside one larger stream that belongs
        // to the root entry. That stream has to be read through the normal FAT first; the mini FAT
        // then links the blocks within it.
        if (E.Size < FMiniCutoff) {
            QByteArray mini;
            if (!readChain(FEntries[0].Start, FFat, mini, 1 << 26))
                return {};
            quint32 s = E.Start;
            const int ms = 1 << FMiniShift;
            int guard = 0;
            while (out.size() < N && s < 0xFFFFFFFA && s < FMiniFat.size() && guard++ < 1 << 20) {
                // Mini sectors count from the start of the mini stream with no header before them:
                // number 3 at 64 bytes covers bytes 192 to 255.
                const qint64 off = qint64(s) * ms;
                if (off + ms > mini.size())
                    return {};
                out.append(mini.constData() + off, ms);
                s = FMiniFat[s];
            }
        } else {
            // readChain appends whole sectors, so Out can be longer than N; the final left(N)
            // trims it.
            readChain(E.Start, FFat, out, N);
        }
        return out.left(N);
    }

private:
    // Reads past the end give 0 here and 0xFFFFFFFF in u32. The latter is a marker value, so a
    // chain that takes its next link from there stops.
    quint16 u16(qint64 Off) const { return Off + 2 <= FData.size() ? le16(FData.constData() + Off) : 0; }
    quint32 u32(qint64 Off) const { return Off + 4 <= FData.size() ? le32(FData.constData() + Off) : 0xFFFFFFFF; }
    // Building the value from single bytes works at odd offsets and on any byte order. Without the
    // unsigned casts a byte such as 0xCF could turn negative and spoil the upper bits.
    static quint16 le16(const char *p)
    {
        return quint16(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8));
    }
    static quint32 le32(const char *p)
    {
        return quint32(static_cast<unsigned char>(p[0])) | (quint32(static_cast<unsigned char>(p[1])) << 8)
            | (quint32(static_cast<unsigned char>(p[2])) << 16) | (quint32(static_cast<unsigned char>(p[3])) << 24);
    }
    // The header takes up the first sector's space, hence the + 1: with 512-byte sectors, sector 0
    // starts at 512 and sector 3 at 2048. Gives -1 for marker values and for a sector that does
    // not fit wholly inside the data.
    qint64 sectorOffset(quint32 S) const
    {
        const qint64 off = (qint64(S) + 1) * FSector;
        return (S < 0xFFFFFFFA && off + FSector <= FData.size()) ? off : -1;
    }
    // Follows a chain until a marker value or until Out holds at least Max bytes. Reaching Max
    // counts as success, so true does not mean the whole chain was read. On false, Out keeps what
    // was read before the break.
    bool readChain(quint32 Start, const std::vector<quint32> &Fat, QByteArray &Out, qint64 Max) const
    {
        quint32 s = Start;
        size_t guard = 0;
        while (s < 0xFFFFFFFA && Out.size() < Max) {
            const qint64 off = sectorOffset(s);
            // A sound chain cannot have more links than the table has entries, so a higher count
            // means a loop.
            if (off < 0 || s >= Fat.size() || ++guard > Fat.size())
                return false;
            Out.append(FData.constData() + off, FSector);
            s = Fat[s];
        }
        return true;
    }

    // The whole file stays in memory because head reads sectors from it after open has returned.
    QByteArray FData;
    int FSector = 512;
    int FMiniShift = 6;
    quint32 FMiniCutoff = 4096;
    // Successor tables, indexed by sector number for FFat and by mini sector number for FMiniFat.
    std::vector<quint32> FFat, FMiniFat;
    // Position is the directory id that Left, Right and Child refer to, so the order must not
    // change.
    std::vector<Entry> FEntries;
};

} // namespace

// True when the file itself, a copy with .zip appended, or its counterpart in the old or new
// Office format exists with more than 100 bytes.
bool ExistsWithSiblingExt(const QString &FileName)
{
    auto big = [](const QString &f) { return fileSize(f) > 100; };
    if (big(FileName) || big(FileName + QStringLiteral(".zip")))
        return true;
    const QFileInfo fi(FileName);
    const QString ext = fi.suffix().toLower();
    // The dot stays in base: "a.docx" becomes "a.", and adding "doc" gives "a.doc".
    const QString base = FileName.left(FileName.size() - fi.suffix().size());
    if (ext == QLatin1String("docx"))
        return big(base + QStringLiteral("doc"));
    if (ext == QLatin1String("doc"))
        return big(base + QStringLiteral("docx"));
    if (ext == QLatin1String("xlsx"))
        return big(base + QStringLiteral("xls"));
    if (ext == QLatin1String("xls"))
        return big(base + QStringLiteral("xlsx"));
    return false;
}

bool IsZipFile(const QString &FileName)
{
    const QByteArray h = readHead(FileName, 4);
    // The size test must come first, as a shorter file has no fourth byte to index.
    return h.size() == 4 && h[0] == 'P' && h[1] == 'K' && h[2] == 3 && h[3] == 4;
}

bool IsPostScriptText(const QString &FileName)
{
    TxStringList lines;
    if (!loadLines(FileName, 32768, lines))
        return false;
    // The marker alone is not enough; at least four lines must be present in the first 32768
    // bytes.
    return lines.size() >= 4 && lines.first().startsWith(QLatin1String("%!"));
}

// Looks for table rules, box drawing or typical words in the first 10240 bytes. RulerTest adds
// looser signs, some of which are single words that ordinary text could also contain.
bool IsTextReport(const QString &FileName, bool RulerTest)
{
    TxStringList lines;
    if (!loadLines(FileName, 10240, lines, true) || lines.size() < 4)
        return false;
    const QString text = lines.Text();
    const QString l = text.toLower();
    static const char *const words[] = {"amount", "debit", "credit", "balance", "gina", "page"};
    // A long dashed line counts only together with one of the words. They are searched in the
    // lowered text, so additions to the list must be lower case.
    if (hasRun(l, u'-', 61))
        for (const char *w : words)
            if (l.contains(QLatin1String(w)))
                return true;
    if (l.contains(QChar(27)) && foundation::HasRulerLine(l))
        return true;
    // Recognises tables drawn with plus signs and bars, where the dashed stretches are shorter
    // than the 61 asked for above.
    if (hasRun(l, u'-', 33) && l.count(u'+') >= 17 && l.count(u'|') >= 17)
        return true;
    if (RulerTest) {
        // These runs are searched in the original text because the characters are capital letters,
        // which toLower would have changed.
        if (hasRun(text, QChar(0x0414), 66) || hasRun(text, QChar(0x041D), 52) || hasRun(text, QChar(0x00C4), 70)
            || hasRun(text, QChar(0x00CD), 70))
            return true;
        if (foundation::HasRulerLine(text))
            return true;
        static const char *const markers[] = {"invoice ", "debit ", "balance ", "purchase ", "statement ", "List of "};
        for (const char *m : markers)
            if (text.contains(QLatin1String(m), Qt::CaseInsensitive))
                return true;
        if (text.size() <= 1023 && l.contains(QLatin1String("original-message-id:")))
            return true;
    }
    return false;
}

// Samples lines in the middle of the head, keeps two guesses for the delimiter, and then checks
// that the lines look like a table. Delimiter and Ext are written only when the result is true.
bool DetectCsvDelimiter(const QString &FileName, bool Strict, QChar &Delimiter, QString &Ext)
{
    static const QChar cands[] = {u'\t', u',', u';', u'|', u'^', u' ', QChar(29)};
    constexpr int nc = 7;
    TxStringList lines;
    if (!loadLines(FileName, 32768, lines))
        return false;
    const int n = lines.size();
    if (n < 3)
        return false;
    // With more than 32 lines the first 16 are passed over, so titles and headings do not sway the
    // counts.
    const int start = n > 32 ? 16 : 0;
    const int stop = std::min(n - 3, start + 64);
    const QString ext = QFileInfo(FileName).suffix().toLower();
    // In a .csv or .asc file one delimiter per line is enough. Elsewhere two are needed, so a .txt
    // line such as "name;surname" fails the test.
    const int threshold = (ext == QLatin1String("asc") || ext == QLatin1String("csv")) ? 1 : 2;
    QChar running = u'\t';
    int highest = 0;
    bool threeOrMore = false;
    int last = -1;
    auto countsOf = [&](const QString &line, int *counts) {
        for (int c = 0; c < nc; ++c)
            counts[c] = line.count(cands[c]);
    };
    for (int i = start; i <= stop; ++i) {
        const QString &line = lines[i];
        if (line.trimmed().isEmpty())
            continue;
        if (line.size() > 10240 || line.size() < 12)
            return false;
        int counts[nc];
        countsOf(line, counts);
        // One sampled line without enough of any candidate rejects the file; blank lines were
        // skipped before this.
        if (std::none_of(counts, counts + nc, [&](int c) { return c >= threshold; }))
            return false;
        const bool hasTab = counts[0] > 0;
        for (int c = 0; c < nc; ++c) {
            // highest carries over from line to line, so running changes only on a strictly larger
            // count. On a line with tabs highest still rises but running stays as it is.
            if (counts[c] > highest) {
                if (!hasTab)
                    running = cands[c];
                highest = counts[c];
            }
            if (counts[c] >= 3)
                threeOrMore = true;
        }
        last = i;
    }
    // Still -1 when the sampled lines were blank throughout, which leaves nothing to judge.
    if (last < 0)
        return false;
    int lastCounts[nc];
    countsOf(lines[last], lastCounts);
    // max_element returns the first maximum, so ties go to the earlier candidate: with 3 commas
    // and 3 spaces in the last sampled line, the comma wins.
    const int best = int(std::max_element(lastCounts, lastCounts + nc) - lastCounts);
    const QChar frequent = cands[best];
    // The two guesses serve different results: frequent, from the last sampled line, becomes the
    // delimiter, while running, from the whole sample, picks the extension.
    auto finish = [&] {
        Delimiter = frequent;
        Ext = running == u'^' ? QStringLiteral(".tds") : QStringLiteral(".csv");
        return true;
    };
    if (!Strict && n > 4 && frequent != u'^') {
        // Consistent columns at the running delimiter.
        const int from = n < 5 ? 0 : std::min(start, n - 1);
        const int to = n < 5 ? n - 1 : std::min(n - 3, 64);
        int fields = -1;
        bool consistent = true;
        for (int i = from; i <= to && consistent; ++i) {
            if (lines[i].trimmed().isEmpty())
                continue;
            const int f = countFields(lines[i], running);
            if (fields < 0)
                fields = f;
            else if (f != fields)
                consistent = false;
        }
        // Either sign is enough: the same field count in the lines examined, or a sampled line
        // with at least three of one candidate.
        if (consistent || threeOrMore)
            return finish();
        const int end = std::min(n - 3, 64);
        for (int i = 4; i <= end; ++i) {
            if (lines[i].trimmed().isEmpty())
                continue;
            const bool same = frequent == u'\t' ? lines[i].count(u'\t') == lines[3].count(u'\t')
                                                : lines[i].size() == lines[3].size();
            if (!same)
                return false;
        }
        return finish();
    }
    if ((frequent == u'^' && lastCounts[best] > 12) || (Strict && lastCounts[best] > 8))
        return finish();
    return finish();
}

// Works on text already loaded, not on a file name. A GW line with four commas settles it alone; a
// BITMAP line also needs a SIZE or DIRECTION command somewhere in the text.
bool IsTsplFile(const QString &Head)
{
    TxStringList lines;
    lines.SetTextStr(Head);
    bool bitmap = false;
    for (const QString &l : std::as_const(lines)) {
        if (l.startsWith(QLatin1String("BITMAP")))
            bitmap = true;
        if (l.startsWith(QLatin1String("GW")) && l.count(u',') >= 4)
            return true;
    }
    return bitmap && (Head.contains(QLatin1String("DIRECTION ")) || Head.contains(QLatin1String("SIZE ")));
}

// Converts the first bitmap command only and throws std::runtime_error when the input cannot be
// read, the header is bad or the output cannot be written.
void ConvertTsplBitmap(const QString &FileName, const QString &BmpFile)
{
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("Cannot open file \"" + FileName.toStdString() + "\"");
    const QByteArray data = f.readAll();
    // The first line beginning with "BITMAP" or "GW".
    qsizetype pos = -1;
    bool gw = false;
    for (qsizetype lineStart = 0; lineStart < data.size();) {
        if (data.mid(lineStart, 6) == "BITMAP") {
            pos = lineStart + 6;
            break;
        }
        if (data.mid(lineStart, 2) == "GW") {
            pos = lineStart + 2;
            gw = true;
            break;
        }
        const qsizetype nl = data.indexOf('\n', lineStart);
        if (nl < 0)
            break;
        lineStart = nl + 1;
    }
    if (pos < 0)
        throw std::runtime_error("No BITMAP found in the file.");
    // Number of spaces and commas up to the data. In "BITMAP 10,20,4,100,0," the space and five
    // commas make 6; in "GW10,20,4,100," there are 4 commas.
    const int separators = gw ? 4 : 6;
    int seen = 0;
    qsizetype end = pos;
    // Parameters end at a line break at the latest.
    while (end < data.size() && data[end] != '\n' && data[end] != '\r') {
        if (data[end] == ' ' || data[end] == ',') {
            if (++seen == separators)
                break;
        }
        ++end;
    }
    QList<QByteArray> parts;
    for (const QByteArray &p : data.mid(pos, end - pos).split(','))
        if (!p.isEmpty())
            parts.append(p.trimmed());
    // parts[2] is the width in bytes and is read below, so three fields must exist. Too few
    // separators means the header broke off before the data.
    if (parts.size() < 3 || seen < separators)
        throw std::runtime_error("Invalid BITMAP header");
    bool okW = false, okH = gw ? false : true;
    const int widthBytes = parts[2].toInt(&okW);
    // A missing or unreadable height ends up as 0 and is refused by the check that follows.
    const int height = parts.size() > 3 ? parts[3].toInt(&okH) : 0;
    // Bounds keep a bad header from asking for an image of gigabytes.
    if (!okW || !okH || widthBytes <= 0 || height <= 0 || widthBytes > 8192 || height > 32768)
        throw std::runtime_error("Invalid BITMAP header");
    // A few bytes may declare a huge white label; drawing one costs memory
    // and disk far beyond any label printer's page.
    if (qint64(widthBytes) * 8 * height > kMaxTsplDots)
        throw std::runtime_error("The BITMAP of " + std::to_string(widthBytes * 8) + " x " + std::to_string(height)
                                 + " dots is larger than the limit of " + std::to_string(kMaxTsplDots) + " dots");
    // end is on the last separator, so the data starts one byte later. It is taken by length and
    // not by line, since pixel bytes may happen to equal a line break.
    const QByteArray bits = data.mid(end + 1, qsizetype(widthBytes) * height);
    QImage img(widthBytes * 8, height, QImage::Format_Mono);
    // Index 0 is white, so zero bits and rows without data come out blank.
    img.setColor(0, qRgb(255, 255, 255));
    img.setColor(1, qRgb(0, 0, 0));
    img.fill(0);
    for (int y = 0; y < height; ++y) {
        // Rows are copied one at a time because QImage pads them to a multiple of 4 bytes: a width
        // of 5 bytes occupies 8 in the image.
        uchar *row = img.scanLine(y);
        for (int x = 0; x < widthBytes; ++x) {
            const qsizetype i = qsizetype(y) * widthBytes + x;
            // Data shorter than the header promises is filled with zeros instead of being refused.
            row[x] = i < bits.size() ? static_cast<uchar>(bits[i]) : 0;
        }
    }
    if (!img.save(BmpFile, "BMP"))
        throw std::runtime_error("Cannot write file \"" + BmpFile.toStdString() + "\"");
}

// True when the message has at least one attachment storage at its top level. False has two
// meanings: ErrorText is set if the file could not be examined and is left untouched if there is
// simply no attachment.
bool MsgHasContent(const QString &FileName, QString &ErrorText)
{
    CompoundFile cf;
    const auto st = cf.open(FileName);
    if (st != CompoundFile::Status::Ok) {
        ErrorText = st == CompoundFile::Status::NotCompound ? QStringLiteral("The file is not an Outlook message")
                                                            : QStringLiteral("The message file is damaged");
        return false;
    }
    std::vector<const CompoundFile::Entry *> top;
    if (!cf.topLevel(top)) {
        ErrorText = QStringLiteral("The message file is damaged");
        return false;
    }
    return std::any_of(top.begin(), top.end(), [](const CompoundFile::Entry *e) {
        return e->Type == 1 && e->Name.startsWith(QLatin1String("__attach_version1.0_#"), Qt::CaseInsensitive);
    });
}

bool IsMhtmlFile(const QString &FileName)
{
    TxStringList lines;
    if (!loadLines(FileName, 4096, lines))
        return false;
    for (const QString &l : std::as_const(lines)) {
        // The whole line must match here, whereas the Content-ID test below accepts other text
        // around the marker.
        if (l == QLatin1String("From: <Saved by Blink>"))
            return true;
        if (l.startsWith(QLatin1String("Content-ID:")) && l.contains(QLatin1String("@mhtml.")))
            return true;
    }
    return false;
}

// Small files are parsed in full. From 256000 bytes on, the first 20480 bytes are judged by their
// characters, and a full parse follows only below 1280000 bytes.
bool IsJsonText(const QString &FileName, bool Strict)
{
    const qint64 size = fileSize(FileName);
    if (size < 0)
        return false;
    auto parses = [&] {
        QFile f(FileName);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        QJsonParseError err{};
        QJsonDocument::fromJson(f.readAll(), &err);
        return err.error == QJsonParseError::NoError;
    };
    if (size < 256000) {
        const QString head = foundation::AnsiToString(readHead(FileName, 255)).trimmed();
        // The parse comes last, so a file that does not begin like JSON is not read completely.
        return !head.startsWith(u'<') && (head.startsWith(u'[') || head.startsWith(u'{')) && parses();
    }
    const QString head = foundation::AnsiToString(readHead(FileName, 20480)).trimmed();
    if (head.size() <= 31 || !(head.startsWith(u'[') || head.startsWith(u'{')))
        return false;
    // A head cut out of a large file is not complete JSON and would fail to parse, so braces and
    // colons are counted instead.
    const qsizetype open = head.count(u'{'), close = head.count(u'}'), colon = head.count(u':');
    if ((open >= 16 && close >= 16 && colon >= 255)
        || (head.contains(QLatin1String("data:image/")) && open >= 2 && colon >= 8))
        return true;
    if (Strict && head.count(u'\\') > 32 && head.count(u'/') > 32)
        return true;
    return size < 1280000 && parses();
}

// Kind is set by the two shortcuts below; when IsJsonText decides, it keeps the value the caller
// passed in.
bool DetectJson(const QString &FileName, QString &Kind, bool Strict)
{
    TxStringList lines;
    if (!loadLines(FileName, 20480, lines))
        return false;
    if (lines.size() < 2) {
        Kind = QStringLiteral("json");
        return true;
    }
    bool allObjects = true;
    // The last line is left out because the load limit may have cut it: of three lines, the first
    // two must each start and end with a brace.
    for (qsizetype i = 0; i + 1 < lines.size() && allObjects; ++i)
        allObjects = lines[i].startsWith(u'{') && lines[i].endsWith(u'}');
    if (allObjects) {
        Kind = QStringLiteral("jsonl");
        return true;
    }
    return IsJsonText(FileName, Strict);
}

// Names is appended to, not cleared, and stays unchanged on false because the whole tree is walked
// first.
bool ListOle2Entries(const QString &FileName, QStringList &Names)
{
    CompoundFile cf;
    if (cf.open(FileName) != CompoundFile::Status::Ok)
        return false;
    std::vector<const CompoundFile::Entry *> top;
    if (!cf.topLevel(top))
        return false;
    for (const auto *e : top)
        Names.append(e->Name);
    return true;
}

// Ext is left as it was when the file is not a compound file or has no known name at its top
// level.
void DetectOle2Type(const QString &FileName, QString &Ext)
{
    CompoundFile cf;
    const auto st = cf.open(FileName);
    if (st == CompoundFile::Status::NotCompound)
        return;
    std::vector<const CompoundFile::Entry *> top;
    if (st == CompoundFile::Status::Corrupt || !cf.topLevel(top)) {
        Ext = QStringLiteral(".corrupted");
        return;
    }
    auto is = [](const QString &a, const char *b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; };
    // Workbooks get a pass of their own so that they win regardless of position: with WordDocument
    // listed before Workbook the result is still .xls. In the next loop the first match in tree
    // order decides.
    for (const auto *e : top)
        if (is(e->Name, "Workbook") || is(e->Name, "Book")) {
            Ext = QStringLiteral(".xls");
            return;
        }
    for (const auto *e : top) {
        const QString &name = e->Name;
        if (is(name, "Workbook")) {
            Ext = QStringLiteral(".xls");
            return;
        }
        if (is(name, "WordDocument")) {
            Ext = QStringLiteral(".doc");
            return;
        }
        if (name.contains(QLatin1String("PerfectOffice"), Qt::CaseInsensitive)) {
            const QByteArray h = cf.head(*e, 4);
            // The length is given explicitly because the text begins with a null byte and would
            // otherwise be taken as empty. Any other start, or a failed read, falls back to the
            // file's own extension in lower case.
            if (h == QByteArray("\0\0\2\0", 4))
                Ext = QStringLiteral(".wb3");
            else
                Ext = u'.' + QFileInfo(FileName).suffix().toLower();
            return;
        }
        if (is(name, "PageMaker")) {
            Ext = QStringLiteral(".pmd");
            return;
        }
        if (is(name, "PowerPoint Document")) {
            Ext = QStringLiteral(".ppt");
            return;
        }
        // The stream's name starts with a control character; trim as the
        // run-time does (every character up to a blank).
        QString trimmed = name;
        while (!trimmed.isEmpty() && trimmed.front().unicode() <= ' ')
            trimmed.remove(0, 1);
        while (!trimmed.isEmpty() && trimmed.back().unicode() <= ' ')
            trimmed.chop(1);
        if (is(trimmed, "HwpSummaryInformation")) {
            Ext = QStringLiteral(".hwp");
            return;
        }
        if (is(name, "EncryptedPackage")) {
            Ext = QStringLiteral(".pass");
            return;
        }
    }
}

} // namespace conversion
