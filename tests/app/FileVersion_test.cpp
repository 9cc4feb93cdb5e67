/*
 * Builds small ELF files in memory, writes them to a temporary folder and checks which version
 * string is read back from their note section. The bytes come together in layers: versionDesc
 * makes the four numbers, note wraps them with owner and type, and makeElf places the result in a
 * named section. Files without a matching note must give a dash, while files whose structure
 * contradicts itself must throw. The test program also carries a note of its own, which is read
 * from its executable.
 */
#include "app/FileVersion.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <system_error>

using namespace app;

// This test program's own version information.
[[gnu::used, gnu::section(".note.tolvreth.version")]] alignas(4) static const TFileVersionNote kVersion =
    MakeFileVersionNote(7, 8, 9, 10);

namespace {

// Copies the value's bytes as they lie in memory, so the numbers have the byte order of the
// machine running the test. The header written by makeElf declares little-endian data, and the two
// must agree.
template <class T>
void append(QByteArray &out, const T &value)
{
    out.append(reinterpret_cast<const char *>(&value), sizeof value);
}

// Lays out one ELF note: three 32-bit words, then the owner with its terminating zero, then the
// description, both filled up to a multiple of 4. "Tolvreth" has 8 letters, so its name size is 9
// and it takes 12 bytes; with the 16 bytes of versionDesc the note is 12 + 12 + 16 = 40 bytes
// long.
QByteArray note(const char *owner, quint32 type, const QByteArray &desc)
{
    QByteArray n;
    const quint32 nameSize = quint32(std::strlen(owner) + 1);
    append(n, nameSize);
    append(n, quint32(desc.size()));
    append(n, type);
    QByteArray name(owner, nameSize);
    name.append(QByteArray((4 - name.size() % 4) % 4, '\0'));
    n += name + desc;
    // The outer % 4 turns a fill of 4 into 0 when the size is already a multiple of 4. The size
    // word written above stays the unpadded one.
    n.append(QByteArray((4 - desc.size() % 4) % 4, '\0'));
    return n;
}

QByteArray versionDesc(quint32 a, quint32 b, quint32 c, quint32 d)
{
    QByteArray out;
    for (quint32 v : {a, b, c, d})
        append(out, v);
    return out;
}

// A small relocatable ELF file: a null section, the named sections given,
// then the section-name table. Fields of the layout can be spoiled by the
// caller through the returned offsets.
struct Elf
{
    QByteArray bytes;
    qsizetype sectionHeaders = 0; // offset of the header table
    qsizetype shentsize = 0;
};

// The file is put together as header, section contents, name table, fill, then section headers.
// The template covers both ELF classes; elfClass must match the header types passed, as nothing
// here checks it.
template <class Ehdr, class Shdr>
Elf makeElf(const QList<QPair<QByteArray, QByteArray>> &sections, unsigned char elfClass)
{
    // Offset 0 holds an empty name, which the zeroed null section refers to. Real names therefore
    // start at offset 1.
    QByteArray names("\0", 1);
    QList<quint32> nameAt;
    for (const auto &s : sections) {
        nameAt << quint32(names.size());
        names += s.first + '\0';
    }
    const quint32 namesName = quint32(names.size());
    names += ".shstrtab";
    names += '\0';

    QByteArray body;
    QList<quint64> dataAt;
    for (const auto &s : sections) {
        // Offsets count from the start of the file, so the size of the ELF header is added to what
        // the body holds so far.
        dataAt << quint64(sizeof(Ehdr) + body.size());
        body += s.second;
    }
    const quint64 namesAt = sizeof(Ehdr) + body.size();
    body += names;
    // Keeps the header table aligned: with the 64-byte ELF header it starts at a multiple of 8.
    while (body.size() % 8)
        body += '\0';

    Ehdr h{};
    std::memcpy(h.e_ident, ELFMAG, SELFMAG);
    h.e_ident[EI_CLASS] = elfClass;
    h.e_ident[EI_DATA] = ELFDATA2LSB;
    h.e_ident[EI_VERSION] = EV_CURRENT;
    h.e_type = ET_REL;
    h.e_machine = EM_X86_64;
    h.e_version = EV_CURRENT;
    h.e_ehsize = sizeof(Ehdr);
    h.e_shoff = sizeof(Ehdr) + body.size();
    h.e_shentsize = sizeof(Shdr);
    // Two more than the sections given: the null section in front and the name table at the end.
    // One section gives three headers, with the name table at index 2.
    h.e_shnum = decltype(h.e_shnum)(sections.size() + 2);
    h.e_shstrndx = decltype(h.e_shstrndx)(sections.size() + 1);

    Elf elf;
    append(elf.bytes, h);
    elf.bytes += body;
    elf.sectionHeaders = elf.bytes.size();
    elf.shentsize = sizeof(Shdr);
    append(elf.bytes, Shdr{});
    for (qsizetype i = 0; i < sections.size(); ++i) {
        Shdr s{};
        s.sh_name = nameAt[i];
        s.sh_type = sections[i].first.startsWith(".note") ? SHT_NOTE : SHT_PROGBITS;
        s.sh_offset = decltype(s.sh_offset)(dataAt[i]);
        s.sh_size = decltype(s.sh_size)(sections[i].second.size());
        s.sh_addralign = 4;
        append(elf.bytes, s);
    }
    Shdr n{};
    n.sh_name = namesName;
    n.sh_type = SHT_STRTAB;
    n.sh_offset = decltype(n.sh_offset)(namesAt);
    n.sh_size = decltype(n.sh_size)(names.size());
    n.sh_addralign = 1;
    append(elf.bytes, n);
    return elf;
}

Elf elf64(const QList<QPair<QByteArray, QByteArray>> &sections)
{
    return makeElf<Elf64_Ehdr, Elf64_Shdr>(sections, ELFCLASS64);
}

class FileVersionTest : public ::testing::Test
{
protected:
    // Each call writes a new file, f1, f2 and so on. The QFile closes on return, so the bytes are
    // on disk before the caller reads the path.
    QString write(const QByteArray &bytes)
    {
        const QString path = dir.path() + QStringLiteral("/f%1").arg(++count);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QTemporaryDir dir;
    int count = 0;
};

const QByteArray kOurs = note("Tolvreth", 1, versionDesc(3, 14, 15, 92));

} // namespace

TEST_F(FileVersionTest, ReadsTheVersionNoteOrAnswersDash)
{
    // This note takes 12 + 4 + 20 = 36 bytes. Where kOurs follows it, the reader has to step over
    // exactly that many to find the version.
    const QByteArray gnu = note("GNU", 3, QByteArray(20, '\x5a'));
    struct Case
    {
        const char *what;
        QByteArray bytes;
        const char *expected;
    };
    const Case cases[] = {
        {"our note", elf64({{kFileVersionSection, kOurs}}).bytes, "3.14.15.92"},
        {"after another note", elf64({{".text", "abcd"}, {kFileVersionSection, gnu + kOurs}}).bytes, "3.14.15.92"},
        {"32-bit", makeElf<Elf32_Ehdr, Elf32_Shdr>({{kFileVersionSection, kOurs}}, ELFCLASS32).bytes,
         "3.14.15.92"},
        {"largest numbers", elf64({{kFileVersionSection, note("Tolvreth", 1, versionDesc(~0u, 0, 0, 1))}}).bytes,
         "4294967295.0.0.1"},
        {"zero padding after it", elf64({{kFileVersionSection, kOurs + QByteArray(24, '\0')}}).bytes,
         "3.14.15.92"},
        {"no version section", elf64({{".text", "abcd"}, {".note.other", kOurs}}).bytes, "-"},
        {"another owner only", elf64({{kFileVersionSection, gnu}}).bytes, "-"},
        {"another note type", elf64({{kFileVersionSection, note("Tolvreth", 2, versionDesc(1, 2, 3, 4))}}).bytes,
         "-"},
        {"empty section", elf64({{kFileVersionSection, QByteArray()}}).bytes, "-"},
        {"text file", QByteArray("Version 1.2.3.4\n"), "-"},
        {"empty file", QByteArray(), "-"},
        {"header cut short", elf64({{kFileVersionSection, kOurs}}).bytes.left(40), "-"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GetFileVersionString(write(c.bytes)), QString::fromLatin1(c.expected)) << c.what;
    EXPECT_EQ(GetFileVersionString(dir.path() + QStringLiteral("/missing")), "-");
    EXPECT_EQ(GetFileVersionString(dir.path()), "-"); // a folder
}

TEST_F(FileVersionTest, ADamagedVersionSectionThrows)
{
    // Takes the Elf by value, so good stays intact for the next case. Section 1 is the first one
    // given, since 0 is the null section. Eight bytes are overwritten, which fits sh_offset and
    // sh_size of the 64-bit header only.
    auto spoil = [](Elf elf, int section, qsizetype field, quint64 value) {
        const qsizetype at = elf.sectionHeaders + section * elf.shentsize + field;
        std::memcpy(elf.bytes.data() + at, &value, sizeof value);
        return elf.bytes;
    };
    const Elf good = elf64({{kFileVersionSection, kOurs}});
    QByteArray overlong = kOurs;
    const quint32 huge = 1000;
    // The description size is the second 32-bit word of the note, hence offset 4. It now claims
    // 1000 bytes in a section of 40.
    std::memcpy(overlong.data() + 4, &huge, sizeof huge); // description size
    // The note itself is well formed, but 8 bytes hold two numbers where a version needs four, 16
    // bytes.
    QByteArray shortDesc = note("Tolvreth", 1, QByteArray(8, '\1'));
    QByteArray tableOutside = good.bytes;
    const quint64 far = quint64(tableOutside.size()) + 4096;
    std::memcpy(tableOutside.data() + offsetof(Elf64_Ehdr, e_shoff), &far, sizeof far);

    struct Case
    {
        const char *what;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"note runs past its section", elf64({{kFileVersionSection, overlong}}).bytes},
        {"description too short", elf64({{kFileVersionSection, shortDesc}}).bytes},
        {"section outside the file", spoil(good, 1, offsetof(Elf64_Shdr, sh_offset), 1u << 30)},
        {"section larger than the file", spoil(good, 1, offsetof(Elf64_Shdr, sh_size), 1u << 19)},
        {"section headers outside the file", tableOutside},
        {"header table cut short", good.bytes.left(good.bytes.size() - 10)},
    };
    for (const Case &c : cases)
        EXPECT_THROW(GetFileVersionString(write(c.bytes)), std::system_error) << c.what;
}

TEST_F(FileVersionTest, ProgramsCarryTheirOwnVersion)
{
    // The expected text repeats the numbers given to kVersion at the top; change both together.
    EXPECT_EQ(GetFileVersionString(QCoreApplication::applicationFilePath()), "7.8.9.10");
    const QString program = QStringLiteral(TOLVRETH_BINARY_DIR "/tolvreth");
    if (!QFileInfo::exists(program))
        GTEST_SKIP() << "the program is not built";
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$"))
                    .match(GetFileVersionString(program))
                    .hasMatch());
}
