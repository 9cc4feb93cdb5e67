#pragma once
// Archive sources of a batch job (zip, 7z, rar, cab, tar, gz, bz2, xz, ...)
// unpacked into a private folder and added to a file list as temporaries, so
// their documents are converted like any other source. Archives are outside
// input: only regular files are written, each flattened to its bare name
// inside the folder (a name already taken gets a numbered name), links and
// devices are never made, and the sizes are capped.
//
// Threading: one object per unpacking; the limits are process-wide settings
// read at the start of each Unpack.
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace files {
class TFileList;
}

namespace conversion {

// An archive that cannot be read, holds something that is refused, or is
// larger than the limits allow; what() says which and names the archive.
class EUnpackError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class TUnpackFiles
{
public:
    // List: receives the unpacked files (not owned). DefFilter: ";"-separated
    // extensions without dots of the files to take; empty takes every file.
    TUnpackFiles(files::TFileList &List, const QString &DefFilter);

    // Unpacks ArchiveName into a new folder under the private temporary
    // folder. A ".tar" that comes out is unpacked the same way and removed.
    // Every other non-empty file that passes the filter is added to the list
    // as a temporary (removed with the folder when the list is freed).
    // Answers the number of files added; nothing is added, and the folder is
    // removed, when it throws EUnpackError.
    int Unpack(const QString &ArchiveName);

    // The folder of the last Unpack; empty when nothing was unpacked.
    QString Folder;

    // Limits for one Unpack, nested tars included.
    static qint64 MaxTotalSize; // bytes written; default 2 GiB
    static int MaxEntries;      // files written; default 10000
    static int MaxDepth;        // tars inside tars; default 4

private:
    void extract(const QString &ArchiveName, int depth, QStringList &written);

    files::TFileList &FList;
    QStringList FDefFilter;
    qint64 FWrittenBytes = 0;
    int FWrittenEntries = 0;
};

} // namespace conversion
