/*
 * Lays out a compound file in memory and returns its bytes, which writeBytes can then store on
 * disk. The caller's entries become direct children of the root, linked in list order. The sector
 * numbers in the tables count from the end of the header, so sector n starts at byte 512 * (n +
 * 1). The order in which the parts are joined at the end must match those numbers.
 */
#pragma once
// Builds small compound (OLE2) files for tests: 512-byte sectors, one FAT
// sector, the directory, then each stream's data in regular sectors.
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

namespace fixture {

// The data is used for streams only. A storage is written without children.
struct CompoundEntry {
    QString name;
    int type = 2; // 1 storage, 2 stream
    QByteArray data;
};

// Writes little-endian over bytes that must already exist; the buffer is not grown. put16 works
// the same way.
inline void put32(QByteArray &B, int Off, quint32 V)
{
    for (int i = 0; i < 4; ++i)
        B[Off + i] = char((V >> (8 * i)) & 0xFF);
}

inline void put16(QByteArray &B, int Off, quint16 V)
{
    B[Off] = char(V & 0xFF);
    B[Off + 1] = char(V >> 8);
}

// One FAT sector has 512 / 4 = 128 slots, and the FAT, the directory and all stream data must fit
// in them. A short stream takes 8 sectors, so 15 of them still fit: 1 + 4 + 120 = 125.
inline QByteArray compoundFile(const QList<CompoundEntry> &Entries)
{
    constexpr quint32 kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFat = 0xFFFFFFFD;
    const int dirEntries = int(Entries.size()) + 1;
    // A directory entry takes 128 bytes, four to a sector, rounded up: 4 entries need one sector,
    // 5 need two.
    const int dirSectors = (dirEntries + 3) / 4;
    QByteArray header(512, '\0');
    const unsigned char sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    for (int i = 0; i < 8; ++i)
        header[i] = char(sig[i]);
    put16(header, 0x18, 0x3E);
    put16(header, 0x1A, 3);
    put16(header, 0x1C, 0xFFFE);
    put16(header, 0x1E, 9);
    put16(header, 0x20, 6);
    put32(header, 0x2C, 1);
    put32(header, 0x30, 1);
    put32(header, 0x38, 4096);
    put32(header, 0x3C, kEnd);
    put32(header, 0x44, kEnd);
    // The first slot names sector 0 as the FAT. The other 108 are marked free and fill the header
    // exactly to byte 512.
    put32(header, 0x4C, 0);
    for (int i = 1; i < 109; ++i)
        put32(header, 0x4C + 4 * i, kFree);

    // Filling with 0xFF marks every sector free at once, so only used ones need to be set.
    QByteArray fat(512, char(0xFF));
    put32(fat, 0, kFat);
    for (int s = 1; s <= dirSectors; ++s)
        put32(fat, 4 * s, s == dirSectors ? kEnd : quint32(s + 1));
    QByteArray dir(512 * dirSectors, '\0');
    QByteArray data;
    int next = 1 + dirSectors;
    auto entry = [&](int Index, const QString &Name, int Type, quint32 Start, quint32 Size, quint32 Right,
                     quint32 Child) {
        const int off = Index * 128;
        for (int i = 0; i < Name.size() && i < 31; ++i)
            put16(dir, off + 2 * i, Name[i].unicode());
        // The length is in bytes and includes the closing zero: "Root Entry" has 10 characters and
        // gives 22.
        put16(dir, off + 0x40, quint16(2 * (std::min<int>(Name.size(), 31) + 1)));
        dir[off + 0x42] = char(Type);
        dir[off + 0x43] = 1;
        put32(dir, off + 0x44, kFree);
        put32(dir, off + 0x48, Right);
        put32(dir, off + 0x4C, Child);
        put32(dir, off + 0x74, Start);
        put32(dir, off + 0x78, Size);
    };
    entry(0, QStringLiteral("Root Entry"), 5, kEnd, 0, kFree, Entries.isEmpty() ? kFree : 1);
    for (int i = 0; i < Entries.size(); ++i) {
        const CompoundEntry &e = Entries[i];
        // The root is directory entry 0, so list item i sits at i + 1 and its right neighbour at i
        // + 2. The last one has none.
        const quint32 right = i + 1 < Entries.size() ? quint32(i + 2) : kFree;
        if (e.type == 2) {
            // Streams are kept at 4096 bytes or more, so no mini stream is needed.
            QByteArray d = e.data;
            // Rounded up to whole sectors: 5000 bytes become 5120, or 10 sectors. The padded size
            // is the one recorded, so readers see the zeros as part of the stream.
            d.resize(std::max<qsizetype>(4096, ((d.size() + 511) / 512) * 512), '\0');
            const int sectors = int(d.size() / 512);
            for (int s = 0; s < sectors; ++s)
                put32(fat, 4 * (next + s), s + 1 == sectors ? kEnd : quint32(next + s + 1));
            entry(i + 1, e.name, 2, quint32(next), quint32(d.size()), right, kFree);
            next += sectors;
            data += d;
        } else {
            entry(i + 1, e.name, 1, 0, 0, right, kFree);
        }
    }
    return header + fat + dir + data;
}

inline QString writeBytes(const QString &Path, const QByteArray &Bytes)
{
    QFile f(Path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(Bytes);
    return Path;
}

} // namespace fixture
