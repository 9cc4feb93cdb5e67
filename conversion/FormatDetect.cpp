/*
 * Finds the kind of a file by running an ordered chain of tests over its first 10241 bytes; the
 * first test that hits gives the answer, so moving a test can change results. GetFileFormat makes
 * several views of those bytes: the raw sample for signatures, and texts without zero bytes for
 * words and patterns. ZIP and compound files are opened again by name to look at their entries. A
 * stream is first copied to a temporary file, because those helpers need a file name. The patterns
 * are function-local statics, compiled on first use and then only read.
 */
#include "conversion/FormatDetect.h"
#include "conversion/FileTypeTests.h"
#include "foundation/TemporaryFileStream.h"

// Has to stand before the include: it makes the plain pcre2 names mean the 8-bit functions, which
// fit the byte strings used here.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <archive.h>
#include <archive_entry.h>

#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace conversion {

namespace {

// The limit of what most content tests see: a marker that lies beyond it is not found.
constexpr qint64 kSampleSize = 10241;

// A compiled pattern, shared read-only between threads.
class Pattern {
public:
    // A pattern that does not compile leaves FCode null, and count then answers 0 instead of
    // failing. No options are set, so matching is by bytes and case-sensitive; callers pass an
    // upper-case or lower-case text where letter case must not matter.
    explicit Pattern(const char *Re)
    {
        int err = 0;
        PCRE2_SIZE off = 0;
        FCode = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(Re), PCRE2_ZERO_TERMINATED, 0, &err, &off, nullptr);
        // The result is not needed: without JIT code pcre2_match uses its interpreter.
        if (FCode)
            pcre2_jit_compile(FCode, PCRE2_JIT_COMPLETE);
    }
    ~Pattern() { pcre2_code_free(FCode); }
    // The object owns FCode and frees it, so a copy would free the same code twice.
    Pattern(const Pattern &) = delete;
    Pattern &operator=(const Pattern &) = delete;

    // Number of non-overlapping matches in S.
    int count(std::string_view S) const
    {
        if (!FCode)
            return 0;
        // Match data is written during a match. Making it for each call lets threads share one
        // compiled pattern.
        pcre2_match_data *md = pcre2_match_data_create_from_pattern(FCode, nullptr);
        int n = 0;
        PCRE2_SIZE pos = 0;
        while (pos <= S.size()) {
            const int rc = pcre2_match(FCode, reinterpret_cast<PCRE2_SPTR>(S.data()), S.size(), pos, 0, md, nullptr);
            // Negative means no further match or an error such as a reached match limit; the count
            // so far stands.
            if (rc < 0)
                break;
            ++n;
            const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(md);
            // An empty match must move on by one byte or the loop would never end: a match from 5
            // to 5 continues at 6.
            pos = ov[1] > ov[0] ? ov[1] : ov[0] + 1;
        }
        pcre2_match_data_free(md);
        return n;
    }

private:
    pcre2_code *FCode = nullptr;
};

const char kHeaderPattern[] =
    "(Received: |Delivered-to: |From: |To: |Cc: |Subject: |Content-Type: |MIME-Version: 1.0)";
// The patterns are not tied to a line start, so "REPLY-TO: " also counts, through its "TO: " part.
const char kHeaderPatternUp[] =
    "(RECEIVED: |DELIVERED-TO: |FROM: |TO: |CC: |SUBJECT: |CONTENT-TYPE: |MIME-VERSION: 1.0)";

// Changes ASCII letters only and keeps the length, so a position found in the lower-case text is
// valid in the original too.
std::string asciiLower(std::string_view S)
{
    std::string r(S);
    for (char &c : r)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return r;
}

std::string asciiUpper(std::string_view S)
{
    std::string r(S);
    for (char &c : r)
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
    return r;
}

bool contains(std::string_view S, std::string_view What)
{
    return S.find(What) != std::string_view::npos;
}

bool startsWith(std::string_view S, std::string_view What)
{
    // substr stops at the end of S, so an S shorter than What compares unequal.
    return S.substr(0, What.size()) == What;
}

// 1-based position, 0 when absent.
size_t pos1(std::string_view S, std::string_view What)
{
    const size_t p = S.find(What);
    return p == std::string_view::npos ? 0 : p + 1;
}

bool bytesAt(const QByteArray &Buf, qsizetype Off, std::string_view Sig)
{
    // The length is tested first, so memcmp never reads past a short buffer. Zero bytes inside Sig
    // are compared like others.
    return Buf.size() >= Off + qsizetype(Sig.size()) && std::memcmp(Buf.constData() + Off, Sig.data(), Sig.size()) == 0;
}

// Every non-zero byte, in order.
std::string nonZeroText(const QByteArray &Buf, int *FFCount = nullptr)
{
    // Dropping the zeros lets UTF-16 text in the ASCII range be searched like plain text: 3C 00 68
    // 00 becomes "<h". FF bytes are counted but also kept, so a count equal to the text's length
    // means that the buffer holds nothing but 00 and FF.
    std::string t;
    t.reserve(size_t(Buf.size()));
    int ff = 0;
    for (char c : Buf) {
        if (c != 0)
            t.push_back(c);
        if (static_cast<unsigned char>(c) == 0xFF)
            ++ff;
    }
    if (FFCount)
        *FFCount = ff;
    return t;
}

std::string_view trimmedView(std::string_view S)
{
    // Each byte up to 32 is trimmed, control characters included. The unsigned cast keeps bytes
    // from 0x80 up from looking negative and being trimmed as well.
    size_t a = 0, b = S.size();
    while (a < b && static_cast<unsigned char>(S[a]) <= ' ')
        ++a;
    while (b > a && static_cast<unsigned char>(S[b - 1]) <= ' ')
        --b;
    return S.substr(a, b - a);
}

std::string_view toView(const QString &S, std::string &Store)
{
    // The answer points into Store, which must outlive it and stay unchanged.
    Store = S.toLatin1().toStdString();
    return Store;
}

// Reads one ZIP entry's data, at most Max bytes.
QByteArray readZipEntry(const QString &FileName, const QString &Entry, qint64 Max)
{
    // Stays empty when the archive does not open, the entry is absent or the entry has no data;
    // callers cannot tell these apart.
    QByteArray out;
    struct archive *a = archive_read_new();
    archive_read_support_format_zip(a);
    if (archive_read_open_filename(a, QFile::encodeName(FileName).constData(), 65536) == ARCHIVE_OK) {
        struct archive_entry *e = nullptr;
        while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
            const char *name = archive_entry_pathname(e);
            // Regular files only: a link entry is never followed.
            if (name && QString::fromUtf8(name).compare(Entry, Qt::CaseInsensitive) == 0
                && archive_entry_filetype(e) == AE_IFREG) {
                char buf[8192];
                la_ssize_t n;
                // The size is tested before each read, so unpacking stops soon after Max however
                // large the entry is. A read error ends the loop like the end of data and keeps
                // what came before.
                while (out.size() < Max && (n = archive_read_data(a, buf, sizeof buf)) > 0)
                    out.append(buf, qsizetype(n));
                // Cuts the overshoot of the last block: with Max 10000, two full blocks give 16384
                // bytes, which become 10000.
                out.truncate(qsizetype(std::min<qint64>(out.size(), Max)));
                break;
            }
        }
    }
    archive_read_free(a);
    return out;
}

} // namespace

QString TDetectFileFormat::DetectBuff(const QByteArray &Buff)
{
    static const char oid[12] = {0x06, 0x09, 0x2A, char(0x86), 0x48, char(0x86), char(0xF7), 0x0D, 0x01, 0x07, 0x02,
                                 char(0xA0)};
    // The identifier is searched for, not expected at a fixed offset, because the length fields in
    // front of it vary in size. The array has no closing zero, so its length 12 is passed along.
    const QByteArray head = Buff.left(10240);
    return head.contains(QByteArray(oid, 12)) ? QStringLiteral("p7m") : QString();
}

bool TDetectFileFormat::IsMD(const QString &Head)
{
    // Each of four groups of signs gives at most one point and two points are needed. "[NOTE]"
    // with three "#" lines scores 2, while "[NOTE]" with "[TIP]" scores only 1.
    int score = 0;
    if (Head.contains(QLatin1String(":toc:")) || Head.contains(QLatin1String(":imagesdir:"))
        || Head.contains(QLatin1String(":numbered:")))
        ++score;
    for (const char *m : {"[NOTE]", "[TIP]", "[IMPORTANT]", "[WARNING]", "[CAUTION]"})
        if (Head.contains(QLatin1String(m))) {
            ++score;
            break;
        }
    // Five bold words have ten such marks and pass; four have eight and do not.
    if (Head.count(QLatin1String("**")) > 8)
        ++score;
    int heads = 0;
    for (const QString &l : Head.split(u'\n'))
        if (l.startsWith(u'=') || l.startsWith(u'#'))
            ++heads;
    if (heads > 2)
        ++score;
    return score >= 2;
}

QString TDetectFileFormat::IsRIS(const QString &Head)
{
    // Only the first two words count: look at the start of the text.
    const QString start = Head.left(64);
    QStringList words;
    QString cur;
    // Cuts at blanks, hyphens and line ends, and a run of these makes no empty word: "TY  - JOUR"
    // gives "TY" and "JOUR". "TY" must be in upper case, the type may be in either.
    for (QChar c : start) {
        if (c == u'\n' || c == u'\r' || c == u' ' || c == u'-') {
            if (!cur.isEmpty())
                words.append(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.isEmpty())
        words.append(cur);
    if (words.size() < 2 || words[0] != QLatin1String("TY"))
        return {};
    static const char *const types[] = {"NEWS", "JOUR", "EJOUR", "CHAP", "ECHAP", "BLOG", "BOOK", "EBOOK",
                                        "ADVS", "GOVDOC", "GEN", "CONF", "SLIDE", "THES", "CPAPER"};
    for (const char *t : types)
        if (words[1].compare(QLatin1String(t), Qt::CaseInsensitive) == 0)
            return QStringLiteral("ris");
    return {};
}

QString TDetectFileFormat::IsPLT(const QString &FileName, const QString &HeadUp, bool LastChance)
{
    // HeadUp must already be in upper case, as the commands are compared that way. Three tests
    // follow: the share of lines that start with a command, the number of complete commands, and
    // the number of bare pen commands.
    std::string store;
    std::string head(toView(HeadUp, store));
    {
        const QStringList lines = HeadUp.split(u'\n');
        int hits = 0;
        for (const QString &l : lines)
            for (const char *p : {"PD", "PU", "SI", "DI", "LB"})
                if (l.startsWith(QLatin1String(p))) {
                    ++hits;
                    break;
                }
        // Strictly more than 80 percent: 9 of 10 lines pass, 8 of 10 do not.
        if (!lines.isEmpty() && hits * 100 > lines.size() * 80)
            return QStringLiteral("plt");
    }
    const qint64 size = QFileInfo(FileName).size();
    // The number of commands needed. Small files have room for fewer, so they need 22 or 33
    // instead of 44.
    double q = 44;
    if (size < 777)
        q = 22;
    else if (size < 1024)
        q = 33;
    // A short head is replaced by up to 10240 bytes of the file itself; if the file does not open,
    // the passed text stays in use.
    if (HeadUp.size() < 4096) {
        QFile f(FileName);
        if (f.open(QIODevice::ReadOnly))
            head = asciiUpper(f.read(10240).toStdString());
    }
    if (LastChance) {
        // Each sign of a plotter file raises the divisor, so a last-chance call needs fewer
        // commands: 44 becomes 22, 15 or 11 for d of 2, 3 or 4. Without "IN;" at the start nothing
        // is lowered.
        int d = 1;
        if (startsWith(head, "IN;")) {
            ++d;
            const size_t good = size_t(std::count_if(head.begin(), head.end(), [](char c) {
                return c == ',' || c == ';' || (c >= '0' && c <= '9');
            }));
            if (!head.empty() && good * 100 > head.size() * 95)
                ++d;
            static const Pattern setup("(SP\\d+|SC\\d+|IP\\d+)");
            if (setup.count(std::string_view(head).substr(0, 255)) > 1)
                ++d;
        }
        q = std::round(q / d);
    }
    static const Pattern cmd("\\b(SP\\d+|PU\\d+|PM\\d+|PD\\d+|PA\\d+)\\b(?:\\s*,?\\s*\\d+\\s*,?\\s*\\d+)?(?:;\\s*|$)");
    static const Pattern packed("(\\d+PU\\d+|\\d+PD\\d+|\\d+PC\\d+)");
    if (cmd.count(head) >= q || packed.count(head) >= 78) {
        // Rows of numbers can look like plotter commands, so the delimiter test has the last word
        // here.
        QChar delim;
        QString ext;
        return DetectCsvDelimiter(FileName, false, delim, ext) ? QStringLiteral("csv") : QStringLiteral("plt");
    }
    // The word boundaries leave only commands without a number attached: "PU;" counts, "PU100"
    // does not. More than q are needed, where the test before accepts q itself.
    static const Pattern pen("\\b(PU|PA)\\b");
    if (pen.count(head) > q)
        return QStringLiteral("plt");
    return {};
}

bool TDetectFileFormat::IsMsgSignature(const QString &FileName)
{
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Proves only a compound file of more than 1024 bytes; other documents of that container have
    // the same first 8 bytes.
    const QByteArray s = f.read(kSampleSize);
    return s.size() > 1024 && bytesAt(s, 0, std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
}

QString TDetectFileFormat::ArcHeader(const QString &Header)
{
    if (Header.startsWith(QLatin1String("BZh9")))
        return QStringLiteral("bz2");
    if (Header.startsWith(QLatin1String("Rar!")))
        return QStringLiteral("rar");
    if (Header.startsWith(QLatin1String("MSWIM")))
        return QStringLiteral("wim");
    // Header must hold one character for each byte (Latin-1), or the bytes BC and AF would not
    // compare equal.
    if (Header.startsWith(QString::fromLatin1("7z\xBC\xAF\x27\x1C", 6)))
        return QStringLiteral("7z");
    return {};
}

QString TDetectFileFormat::FindApplication(const QString &Ext)
{
    Q_UNUSED(Ext);
    return {};
}

bool TDetectFileFormat::TryConvert(const QString &Src, const QString &Dest, const QString &SrcExt)
{
    // FindApplication answers empty for each extension, so the method ends here before it touches
    // a file.
    const QString program = FindApplication(SrcExt);
    if (program.isEmpty())
        return false;
    QString copy;
    try {
        copy = foundation::CreateUniqueTempFile(QStringLiteral("conv_"), u'.' + SrcExt);
    } catch (const std::exception &) {
        return false;
    }
    // QFile::copy does not overwrite, so a file already at this name has to go first.
    QFile::remove(copy);
    bool ok = false;
    if (QFile::copy(Src, copy)) {
        QProcess p;
        p.start(program, {copy, Dest});
        // Waits without a time limit and blocks the calling thread until the program ends.
        p.waitForFinished(-1);
        // Success is judged by the output file, not by the program's exit code.
        ok = ExistsWithSiblingExt(Dest);
    }
    QFile::remove(copy);
    return ok;
}

QString TDetectFileFormat::DetectDocX(const QString &FileName)
{
    bool pass = false;
    return DetectDocX(FileName, pass);
}

QString TDetectFileFormat::DetectDocX(const QString &FileName, bool &Pass)
{
    // Without a ZIP the answer is empty and Pass keeps the caller's value; it is reset only after
    // this test.
    if (!IsZipFile(FileName))
        return {};
    Pass = false;
    // Stays the answer when the archive cannot be listed or no entry name decides.
    QString answer = QStringLiteral("zip");
    QStringList names;
    {
        struct archive *a = archive_read_new();
        archive_read_support_format_zip(a);
        if (archive_read_open_filename(a, QFile::encodeName(FileName).constData(), 65536) != ARCHIVE_OK) {
            archive_read_free(a);
            return answer;
        }
        struct archive_entry *e = nullptr;
        int rc;
        // Bounded: a package with more entries than this is not a document we name.
        while (names.size() < 100000 && (rc = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
            const char *n = archive_entry_pathname(e);
            // The separators are turned round to fit the names compared below. An entry without a
            // name still takes a place, so the count of two below stays right.
            names.append(n ? QString::fromUtf8(n).replace(u'/', u'\\') : QString());
        }
        archive_read_free(a);
    }
    if (names.size() == 2) {
        auto xmlOrHtml = [](const QString &n) {
            // Turned back to slashes, so that QFileInfo takes the suffix from the last part of the
            // path only.
            const QString ext = QFileInfo(QString(n).replace(u'\\', u'/')).suffix().toLower();
            return ext == QLatin1String("xml") || ext == QLatin1String("html");
        };
        if (xmlOrHtml(names[0]) && xmlOrHtml(names[1]))
            return QStringLiteral("tr_html");
    }
    auto is = [](const QString &a, const char *b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; };
    // Names are tested in archive order and the first decisive one ends the search, except for the
    // workbook entry.
    for (const QString &name : std::as_const(names)) {
        if (is(name, "word\\document.xml"))
            return QStringLiteral("docx");
        if (is(name, "xl\\workbook.xml")) {
            // Only provisional: a workbook with macros has this entry too, so the search goes on
            // and a later "xl\vbaProject.bin" still turns the answer into "xlsm".
            answer = QStringLiteral("xlsx");
            continue;
        }
        if (is(name, "xl\\vbaProject.bin"))
            return QStringLiteral("xlsm");
        if (is(name, "xl\\workbook.bin"))
            return QStringLiteral("xlsb");
        if (is(name, "ppt\\presentation.xml"))
            return QStringLiteral("pptx");
        if (is(name, "Index\\Document.iwa"))
            return QStringLiteral("pages");
        if (is(name, "mimetype")) {
            // Looks through the whole list, as the entry may stand before or after "mimetype".
            for (const QString &n : std::as_const(names))
                if (is(n, "encrypted-package"))
                    Pass = true;
            // Read capped: a bomb in this entry cannot make us read without end.
            const QString content = QString::fromLatin1(readZipEntry(FileName, QStringLiteral("mimetype"), 65536));
            // The whole entry must equal the type, letter case aside; only the bdoc test accepts
            // other text around it. An unknown type lets the search go on with the next name.
            auto eq = [&](const char *v) { return content.compare(QLatin1String(v), Qt::CaseInsensitive) == 0; };
            // Encryption of such a package leaves "mimetype" readable but not the other content,
            // so a meta.xml without its plain root element counts as protected. A missing or
            // unreadable meta.xml gives the same result.
            auto metaEncrypted = [&] {
                const QByteArray meta = readZipEntry(FileName, QStringLiteral("meta.xml"), 1 << 20);
                if (!meta.contains("<office:document-meta"))
                    Pass = true;
            };
            if (eq("application/vnd.oasis.opendocument.text"))
                return QStringLiteral("odt");
            if (eq("application/hwp+zip"))
                return QStringLiteral("hwpx");
            if (content.contains(QLatin1String("application/vnd.bdoc")))
                return QStringLiteral("adoc");
            if (eq("application/vnd.sun.xml.writer"))
                return QStringLiteral("sxw");
            if (eq("application/vnd.oasis.opendocument.spreadsheet")) {
                metaEncrypted();
                return QStringLiteral("ods");
            }
            if (eq("application/vnd.oasis.opendocument.presentation"))
                return QStringLiteral("odp");
            if (eq("application/vnd.oasis.opendocument.graphics")) {
                metaEncrypted();
                return QStringLiteral("odg");
            }
            if (eq("application/epub+zip"))
                return QStringLiteral("epub");
        }
    }
    return answer;
}

QString TDetectFileFormat::GetFileFormat(const QString &FileName, TFileFormats IgnoreFormats, bool Force)
{
    Q_UNUSED(Force);
    QFile f(FileName);
    if (!QFileInfo(FileName).isFile() || !f.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = f.size();
    // Reading errors are swallowed: the tests go on with what was read.
    const QByteArray sample = f.read(kSampleSize);
    // The extension only steers a few tests (Markdown, .insp and .p7m); it never makes an answer
    // by itself.
    const QString ext = QFileInfo(FileName).suffix().toLower();

    // Binary CGM.
    if (size >= 5 && sample.size() >= 2
        && (((static_cast<unsigned char>(sample[0]) << 8) | static_cast<unsigned char>(sample[1])) & 0xFFE0) == 0x0020)
        return QStringLiteral("cgm");

    // Empty files.
    int ffCount = 0;
    std::string text = nonZeroText(sample, &ffCount);
    // Equal counts mean that the sample has no bytes but 00 and FF, or is empty. The kind is
    // "NULL" only if the rest of the file is all zeros; otherwise the tests go on.
    if (size_t(ffCount) == text.size()) {
        bool restZero = true;
        char buf[65536];
        qint64 n;
        // The check below moves the read position; it is put back so that the next loop starts
        // right behind the sample.
        const qint64 here = f.pos();
        while (restZero && (n = f.read(buf, sizeof buf)) > 0)
            restZero = std::all_of(buf, buf + n, [](char c) { return c == 0; });
        if (restZero)
            return QStringLiteral("NULL");
        f.seek(here);
    }
    // A sample of zeros alone has no text, so later blocks are read until one has some. The text
    // tests then see that block, while sample, and with it the signature tests, still holds the
    // start of the file.
    while (text.empty()) {
        if (sample.isEmpty() || f.atEnd())
            return QStringLiteral("NULL");
        const QByteArray block = f.read(sample.size());
        if (block.isEmpty())
            return QStringLiteral("NULL");
        text = nonZeroText(block);
    }
    const std::string upper = asciiUpper(text);
    const std::string lower = asciiLower(text);
    const qsizetype zero = sample.indexOf('\0');
    // Ends at the first zero byte. Plain text keeps its full length here, while UTF-16 text
    // shrinks to a few bytes, so tests on hv are meant for byte text.
    const std::string head(sample.constData(), size_t(zero < 0 ? sample.size() : zero));
    // The views point into the four strings above, which must not change from here on. Positions
    // in tv, lv and uv correspond.
    const std::string_view tv(text), lv(lower), uv(upper), hv(head);

    // Comes early because signed data can carry the inner document with its own marker, such as
    // "%PDF-", which a later test would answer.
    if (!DetectBuff(sample).isEmpty())
        return QStringLiteral("p7m");

    if ((ext == QLatin1String("asciidoc") || ext == QLatin1String("adoc") || ext == QLatin1String("asc")
         || ext == QLatin1String("md") || ext == QLatin1String("markdown"))
        && IsMD(QString::fromLatin1(text.data(), qsizetype(text.size()))))
        return QStringLiteral(".md");

    if (contains(tv.substr(0, 255), "MSMAMARPCRYPT"))
        return QStringLiteral("MSMAMARPCRYPT");

    // Raw signatures at offset 0.
    using namespace std::string_view_literals;
    if (bytesAt(sample, 0, "\x78\x9F\x3E\x22"sv))
        return QStringLiteral("msg");
    // The sv suffix keeps zero bytes in the length; as a plain C string "II*\0" would lose its
    // fourth byte.
    if (bytesAt(sample, 0, "II*\0"sv) || bytesAt(sample, 0, "MM\0*"sv))
        return QStringLiteral("tiff");
    if (bytesAt(sample, 0, "BZh9"sv))
        return QStringLiteral("bz2");
    if (bytesAt(sample, 0, "Rar!"sv))
        return QStringLiteral("rar");
    if (bytesAt(sample, 0, "xar!.arc"sv))
        return QStringLiteral("xar");
    if (bytesAt(sample, 0, "MSWIM"sv))
        return QStringLiteral("wim");
    if (bytesAt(sample, 0, "7z\xBC\xAF\x27\x1C"sv))
        return QStringLiteral("7z");
    // Two literals, because a 7 directly after \xFD would be read as a further hex digit.
    if (bytesAt(sample, 0, "\xFD" "7zXZ"sv))
        return QStringLiteral("xz");
    if (bytesAt(sample, 0, "\xFF\xD8\xFF"sv) && ext != QLatin1String("insp"))
        return QStringLiteral("jpg");
    if (bytesAt(sample, 0, "\x89PNG\r\n\x1A\n"sv))
        return QStringLiteral("png");
    if (bytesAt(sample, 0, "VTF\0"sv))
        return QStringLiteral("vtf");

    // The size is tested before substr, which throws when its start lies beyond the end.
    if (startsWith(tv, "AT&TFORM") && tv.size() >= 14 && tv.substr(11, 3) == "DJV")
        return QStringLiteral("djvu");
    if (contains(tv, "SECTION") && contains(tv, "HEADER"))
        return QStringLiteral("dxf");
    if (bytesAt(sample, 0, "(W2D V06."sv))
        return QStringLiteral("w2d");

    // Stands before the PDF test, so a print job that wraps a PDF is answered as "pcl".
    if (contains(tv, "@PJL SET "))
        return QStringLiteral("pcl");

    // The marker may have other bytes in front of it, as long as it ends within the first 255
    // non-zero bytes.
    if (!IgnoreFormats.contains(TFileFormat::ffPDF) && contains(tv.substr(0, 255), "%PDF-"))
        return QStringLiteral("pdf");

    bool skipZip = false;
    if (bytesAt(sample, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv) && sample.size() > 1024) {
        QString oleExt;
        // Leaves oleExt empty when no known stream is found; the message test and then the bytes
        // at 512 have their turn only in that case.
        DetectOle2Type(FileName, oleExt);
        while (oleExt.startsWith(u'.'))
            oleExt.remove(0, 1);
        while (oleExt.endsWith(u'.'))
            oleExt.chop(1);
        if (!oleExt.isEmpty())
            return oleExt;
        QString err;
        if (MsgHasContent(FileName, err))
            return QStringLiteral("msg");
        // The header of a compound file takes 512 bytes, so this looks at the start of the first
        // sector.
        if (bytesAt(sample, 512, "\x09\x08\x10\x00\x00\x06\x05\x00"sv))
            return QStringLiteral("xls");
        if (bytesAt(sample, 512, "R\0o\0o\0t\0 \0E\0n\0t\0r\0y\0"sv))
            return QStringLiteral("msg");
        skipZip = true;
    }
    if (!skipZip && startsWith(tv, "PK\x03\x04")) {
        // A file that IsZipFile accepts always gets an answer here, at least "zip", and so never
        // reaches the text tests.
        const QString kind = DetectDocX(FileName);
        if (!kind.isEmpty())
            return kind;
    }
    // Gzip data (1F 8B) has no answer of its own.

    if (bytesAt(sample, 0, "PDN3"sv))
        return QStringLiteral("pdn");
    if (bytesAt(sample, 0, "AC10"sv))
        return QStringLiteral("dwg");

    // IsRIS looks at 64 characters at most, so no more are converted.
    if (!IsRIS(QString::fromLatin1(text.data(), qsizetype(std::min<size_t>(text.size(), 64)))).isEmpty())
        return QStringLiteral("ris");

    if (startsWith(trimmedView(uv), "{")) {
        // Has to precede the JSON test, since both kinds begin with a brace. A text that is
        // neither goes on to the later tests.
        if (startsWith(trimmedView(uv), "{\\RTF"))
            return QStringLiteral("rtf");
        QString kind;
        if (DetectJson(FileName, kind, false))
            return kind.isEmpty() ? QStringLiteral("json") : kind;
    }

    // Searched for, not tested at offset 4, because tv has lost the zero bytes of the size field
    // in front of it.
    if (contains(tv, "ftypheic"))
        return QStringLiteral("heic");

    static const Pattern headerUp(kHeaderPatternUp);
    static const Pattern header(kHeaderPattern);
    const int headerCount = headerUp.count(uv.substr(0, 255));
    // Two header fields near the start suggest a mail. They are enough for a text under 255 bytes;
    // a longer one needs three in their usual spelling, such as "From: ", "To: " and "Subject: ".
    // Otherwise the later tests decide.
    if (ext != QLatin1String("p7m") && headerCount >= 2) {
        if (lv.size() < 255)
            return QStringLiteral("eml");
        if (header.count(hv) >= 3)
            return IsMhtmlFile(FileName) ? QStringLiteral("mhtml") : QStringLiteral("eml");
        if (contains(lv, "<html")
            && (contains(lv, "schemas-microsoft-com:office:excel") || contains(lv, "schemas-microsoft-com:office:word")))
            return QStringLiteral("html");
    } else if (ext == QLatin1String("p7m") && headerCount >= 2) {
        // A .p7m file that begins with readable header fields is a mail text, not binary signed
        // data.
        return QStringLiteral("eml");
    }

    const size_t p = pos1(lv, "<html");
    if (p >= 1) {
        // Leaves room for up to six bytes in front, such as a UTF-8 byte order mark, which puts
        // the tag at position 4.
        if (p < 8)
            return QStringLiteral("html");
        if (startsWith(tv, "From: <Saved by Blink>"))
            return QStringLiteral("mht");
        // With this many header fields the text is a mail with an HTML body or a page that quotes
        // a mail; whichever comes first decides. "from:" at 1 and the tag at 900 give "eml". A
        // missing field is put at p + 1, behind the tag, so that it does not count against "html".
        if (headerUp.count(uv) >= 5) {
            size_t from = pos1(lv, "from:"), to = pos1(lv, "to:");
            if (!from)
                from = p + 1;
            if (!to)
                to = p + 1;
            return (p < from && p < to) ? QStringLiteral("html") : QStringLiteral("eml");
        }
        if (contains(lv, "x-document-type: worksheet") || contains(lv, "x-document-type: workbook"))
            return QStringLiteral("mhtml");
        if (contains(lv, "<xsl:stylesheet "))
            return QStringLiteral("xslt");
        return QStringLiteral("html");
    }

    if (bytesAt(sample, 0, "{\\rtf1\\"sv))
        return QStringLiteral("rtf");
    if (bytesAt(sample, 0, "%PDF-"sv))
        return QStringLiteral("pdf");
    static const Pattern mime(
        "(Content-Type: |Content-Transfer-Encoding: |Content-ID: |X-Original-Message-ID: |X-Display-Name: )");
    if (mime.count(hv) >= 3)
        return contains(tv, "From: <Saved by Blink>") ? QStringLiteral("mht") : QStringLiteral("eml");
    static const Pattern markup("(<table|<html|<span|<div)");
    // Catches HTML pieces without an html tag. Mails and XML are kept out, and JSON is asked for
    // because its strings can hold markup.
    if (markup.count(lv) >= 3 && !contains(lv, "content-type: ") && !contains(lv, "<?xml"))
        return IsJsonText(FileName, false) ? QStringLiteral("json") : QStringLiteral("html");
    const std::string_view l512 = lv.substr(0, 512);
    if (contains(l512, "<?xml version='1.0'") || contains(l512, "<?xml version=\"1.0\"")) {
        if (contains(lv, "<fictionbook"))
            return QStringLiteral("fb2");
        const size_t gt = lv.find('>');
        if (gt != std::string_view::npos && contains(lv.substr(gt + 1, 64), "<html"))
            return QStringLiteral("html");
        return QStringLiteral("xml");
    }
    if (contains(tv, "xmlns:")) {
        static const Pattern fattura("(<n0:FatturaElettronica |<p:FatturaElettronica)");
        if (fattura.count(tv) >= 1)
            return QStringLiteral("xml");
        static const Pattern angles("[<>]");
        // For XML without a declaration: more than 64 angle brackets, which is over 32 complete
        // tags.
        if (startsWith(tv, "<") && angles.count(tv) > 64)
            return QStringLiteral("xml");
    }
    if (startsWith(lv, "%!") || contains(hv, "PostScript header") || contains(hv, "%!PS-Adobe"))
        return QStringLiteral("ps");
    static const Pattern pjl("(@PJL)");
    // Jobs with a "@PJL SET " line were answered above; this takes those with at least ten other
    // PJL marks.
    if (pjl.count(hv) >= 10)
        return QStringLiteral("pcl");
    // The plain count is cheap and spares most files the pattern run; more than 40 sequences of
    // escape and asterisk cannot exist without more than 40 escapes.
    if (std::count(tv.begin(), tv.end(), '\x1b') > 40) {
        static const Pattern escStar("\x1b\\*");
        if (escStar.count(tv) > 40)
            return QStringLiteral("pcl");
    }
    return {};
}

QString TDetectFileFormat::GetFileFormat(QIODevice &Stream, bool Force)
{
    Stream.seek(0);
    const QByteArray sample = Stream.read(kSampleSize);
    Stream.seek(0);
    // Signed data is known from the sample alone, so no copy is made for it.
    if (!DetectBuff(sample).isEmpty())
        return QStringLiteral("p7m");
    // Made without an extension, since a stream has no file name to take one from.
    const QString copy = foundation::CreateUniqueTempFile(QStringLiteral("detect_"), QString());
    QString answer;
    {
        // The block around this file object closes it, and so flushes it, before the tests open
        // the copy by name.
        QFile out(copy);
        if (!out.open(QIODevice::WriteOnly)) {
            QFile::remove(copy);
            throw std::runtime_error("Cannot write file \"" + copy.toStdString() + "\"");
        }
        QByteArray buf;
        while (!(buf = Stream.read(1 << 20)).isEmpty()) {
            if (out.write(buf) != buf.size()) {
                // Closed first, because Windows does not remove a file that is still open.
                out.close();
                QFile::remove(copy);
                Stream.seek(0);
                throw std::runtime_error("Cannot write file \"" + copy.toStdString() + "\"");
            }
        }
    }
    Stream.seek(0);
    answer = GetFileFormat(copy, TFileFormats{}, Force);
    QFile::remove(copy);
    return answer;
}

} // namespace conversion
