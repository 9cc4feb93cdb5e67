/*
 * Finds a version note inside an ELF file and turns its four numbers into dotted text.
 * GetFileVersionString reads the identification bytes and picks the 32-bit or 64-bit form of
 * versionOf, which goes from the ELF header to the section headers, then to their names, then
 * through the notes of the matching section. A file that merely lacks the information gives "-",
 * while offsets or sizes that contradict the file throw. Every file access goes through readAt, so
 * a range is checked before it is read.
 */
#include "app/FileVersion.h"

#include <QFile>

#include <elf.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

namespace app {

namespace {

// Three 4-byte fields, 12 bytes of name and 16 of version make 40, with no padding between them.
static_assert(sizeof(TFileVersionNote) == 40, "the note's layout is a file format");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "notes are read in native byte order");

// A version section larger than this is not ours.
constexpr quint64 kMaxSectionSize = 1 << 20;

// The illegal_byte_sequence code tells a malformed file apart from a failed read, which carries
// errno or EIO.
[[noreturn]] void damaged(const QString &fileName, const char *what)
{
    throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence),
                            QStringLiteral("The version information of %1 cannot be read: %2")
                                .arg(fileName, QLatin1String(what))
                                .toStdString());
}

// Reads exactly count bytes at offset; nullopt when the file is shorter.
std::optional<QByteArray> readAt(QFile &file, quint64 offset, quint64 count)
{
    // Subtracting from the size, not adding offset and count, keeps huge values from wrapping.
    // With a 100-byte file, offset 90 and count 20, 20 exceeds the 10 bytes left and the result is
    // nullopt.
    if (offset > quint64(file.size()) || count > quint64(file.size()) - offset)
        return std::nullopt;
    if (!file.seek(qint64(offset)))
        throw std::system_error(errno ? errno : EIO, std::generic_category(), file.fileName().toStdString());
    QByteArray data = file.read(qint64(count));
    // The range was inside the file a moment ago, so a short read is an input error and not a
    // missing note.
    if (data.size() != qsizetype(count))
        throw std::system_error(errno ? errno : EIO, std::generic_category(), file.fileName().toStdString());
    return data;
}

// Copies the value out because a field may lie at an address not aligned for T. Nothing is checked
// here: the caller guarantees that offset + sizeof(T) fits in bytes.
template <class T>
T fieldAt(const QByteArray &bytes, qsizetype offset = 0)
{
    T v;
    std::memcpy(&v, bytes.constData() + offset, sizeof(T));
    return v;
}

// The section header fields used here, widened so that 32-bit and 64-bit files share the code
// after sectionAt.
struct Section
{
    quint32 Name;
    quint32 Type;
    quint64 Offset;
    quint64 Size;
    quint64 Align;
    quint32 Link;
};

template <class Ehdr, class Shdr>
std::optional<QString> versionOf(QFile &file)
{
    const auto headerBytes = readAt(file, 0, sizeof(Ehdr));
    if (!headerBytes)
        return std::nullopt; // not even a whole header: no version information
    const auto header = fieldAt<Ehdr>(*headerBytes);
    if (header.e_shoff == 0)
        return std::nullopt;
    if (header.e_shoff > quint64(file.size()))
        damaged(file.fileName(), "section headers outside the file");
    // Larger entries are accepted, since sectionAt steps by e_shentsize. The check also rules out
    // zero before the division below.
    if (header.e_shentsize < sizeof(Shdr))
        damaged(file.fileName(), "section headers too small");

    auto sectionAt = [&](quint64 index) {
        const auto bytes = readAt(file, header.e_shoff + index * header.e_shentsize, sizeof(Shdr));
        if (!bytes)
            damaged(file.fileName(), "section header outside the file");
        const auto s = fieldAt<Shdr>(*bytes);
        return Section{s.sh_name, s.sh_type, s.sh_offset, s.sh_size, s.sh_addralign, s.sh_link};
    };
    // More than 0xff00 sections keep their count and the name table's index
    // in section 0.
    quint64 count = header.e_shnum;
    quint64 namesIndex = header.e_shstrndx;
    if (count == 0 || namesIndex == SHN_XINDEX) {
        const Section first = sectionAt(0);
        if (count == 0)
            count = first.Size;
        if (namesIndex == SHN_XINDEX)
            namesIndex = first.Link;
    }
    if (count == 0)
        return std::nullopt;
    // Bounds the loop over the sections and keeps index * e_shentsize from overflowing in
    // sectionAt.
    if (count > quint64(file.size()) / header.e_shentsize)
        damaged(file.fileName(), "more sections than the file holds");
    if (namesIndex == SHN_UNDEF || namesIndex >= count)
        return std::nullopt; // no section names, so no named version section

    const Section namesSection = sectionAt(namesIndex);
    if (namesSection.Size > quint64(file.size()))
        damaged(file.fileName(), "section names outside the file");
    const auto names = readAt(file, namesSection.Offset, namesSection.Size);
    if (!names)
        damaged(file.fileName(), "section names outside the file");

    // The terminating NUL is part of the comparison, so a longer name that merely starts with the
    // wanted one does not match.
    const QByteArray wanted = QByteArray(kFileVersionSection) + '\0';
    // Entry 0 is reserved in ELF and never describes a real section.
    for (quint64 i = 1; i < count; ++i) {
        const Section s = sectionAt(i);
        if (s.Name >= quint64(names->size()) || quint64(names->size()) - s.Name < quint64(wanted.size())
            || std::memcmp(names->constData() + s.Name, wanted.constData(), std::size_t(wanted.size())) != 0)
            continue;
        // Tested before readAt, which would otherwise allocate whatever size the header claims.
        if (s.Size > kMaxSectionSize)
            damaged(file.fileName(), "version section too large");
        const auto notes = readAt(file, s.Offset, s.Size);
        if (!notes)
            damaged(file.fileName(), "version section outside the file");
        const quint64 align = s.Align == 8 ? 8 : 4;
        // Rounds up to a multiple of align, a power of two. With align 4, a name of 9 bytes takes
        // 12, so desc is 24, and 16 bytes of description put next at 40.
        auto padded = [align](quint64 n) { return (n + align - 1) & ~(align - 1); };
        quint64 at = 0;
        const quint64 end = quint64(notes->size());
        // Trailing padding shorter than a note header is allowed.
        while (end - at >= 12) {
            const auto nameSize = fieldAt<quint32>(*notes, qsizetype(at));
            const auto descSize = fieldAt<quint32>(*notes, qsizetype(at + 4));
            const auto type = fieldAt<quint32>(*notes, qsizetype(at + 8));
            const quint64 name = at + 12;
            const quint64 desc = name + padded(nameSize);
            const quint64 next = desc + padded(descSize);
            // Has to come before the name and description are touched. It also keeps at no greater
            // than end, so the unsigned subtraction in the loop condition cannot wrap.
            if (next > end)
                damaged(file.fileName(), "a note runs past its section");
            // Nine bytes are the eight letters and their NUL. Notes of other owners or types are
            // stepped over.
            if (type == 1 && nameSize == 9 && std::memcmp(notes->constData() + name, "Tolvreth", 9) == 0) {
                if (descSize < 16)
                    damaged(file.fileName(), "version note too short");
                quint32 v[4];
                std::memcpy(v, notes->constData() + desc, sizeof v);
                return QStringLiteral("%1.%2.%3.%4").arg(v[0]).arg(v[1]).arg(v[2]).arg(v[3]);
            }
            at = next;
        }
        // The first section with the wanted name decides; later ones are not searched.
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

// Failure to open, fewer than EI_NIDENT bytes, a wrong magic number, big-endian data and an
// unknown class all end in "-". Exceptions from readAt and versionOf pass through to the caller.
QString GetFileVersionString(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("-");
    const auto ident = readAt(file, 0, EI_NIDENT);
    if (!ident || std::memcmp(ident->constData(), ELFMAG, SELFMAG) != 0
        || quint8(ident->at(EI_DATA)) != ELFDATA2LSB)
        return QStringLiteral("-");
    std::optional<QString> version;
    switch (quint8(ident->at(EI_CLASS))) {
    case ELFCLASS32:
        version = versionOf<Elf32_Ehdr, Elf32_Shdr>(file);
        break;
    case ELFCLASS64:
        version = versionOf<Elf64_Ehdr, Elf64_Shdr>(file);
        break;
    default:
        break;
    }
    return version.value_or(QStringLiteral("-"));
}

} // namespace app
