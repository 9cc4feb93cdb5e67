#pragma once
// A program file's own version information. ELF files have no version
// resource, so the program carries one as an ELF note: a section named
// kFileVersionSection holding a note of owner "Tolvreth", type 1, whose
// description is four 32-bit numbers (major, minor, release, build).
//
// An executable gets one by defining, in a source file it always links:
//
//   [[gnu::used, gnu::section(".note.tolvreth.version")]]
//   static const app::TFileVersionNote kVersion = app::MakeFileVersionNote(1, 2, 3, 4);
//
// Thread-safe.
#include <QString>
#include <cstdint>

namespace app {

inline constexpr const char *kFileVersionSection = ".note.tolvreth.version";

// One ELF note as the linker lays it out (4-byte aligned, native byte order).
struct alignas(4) TFileVersionNote
{
    std::uint32_t NameSize;
    std::uint32_t DescSize;
    std::uint32_t Type;
    char Name[12];          // "Tolvreth", NUL-padded to a multiple of 4
    std::uint32_t Version[4]; // major, minor, release, build
};

constexpr TFileVersionNote MakeFileVersionNote(std::uint32_t major, std::uint32_t minor, std::uint32_t release,
                                               std::uint32_t build)
{
    return {9, 16, 1, {'T', 'o', 'l', 'v', 'r', 'e', 't', 'h', 0, 0, 0, 0}, {major, minor, release, build}};
}

// The file's version as "major.minor.release.build", or "-" when the file has
// no version information (missing, unreadable, not ELF, or without the note).
// A version section that is damaged (pointing outside the file, a note
// running past its section) throws std::system_error.
QString GetFileVersionString(const QString &fileName);

} // namespace app
