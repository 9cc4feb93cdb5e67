/*
 * Unpacks an archive into a fresh temporary folder with libarchive and hands the wanted files to a
 * file list. Unpack makes the folder and resets the counters, then extract writes the entries and
 * calls itself for each tar that came out. The byte and entry counters are shared by all levels of
 * that recursion, so nesting does not widen the limits. The list is touched only after the whole
 * extraction has succeeded; an exception on the way removes the folder.
 */
#include "conversion/UnpackFiles.h"

#include "files/FileList.h"
#include "foundation/FileUtils.h"
#include "foundation/NameCompare.h"
#include "options/ProcessedFiles.h"

#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace conversion {

// 2 times 1,073,741,824, that is 2,147,483,648 bytes. The cast comes before the shift because the
// result does not fit a 32-bit int.
qint64 TUnpackFiles::MaxTotalSize = qint64(2) << 30;
int TUnpackFiles::MaxEntries = 10000;
int TUnpackFiles::MaxDepth = 4;

namespace {

// Lets unique_ptr free the reader on every way out of extract, including the exceptions thrown by
// fail; archive_read_free also closes an open archive.
struct ArchiveCloser {
    void operator()(archive *a) const { archive_read_free(a); }
};

[[noreturn]] void fail(const QString &archiveName, const QString &reason)
{
    throw EUnpackError((archiveName + QStringLiteral(": ") + reason).toStdString());
}

QString archiveError(archive *a)
{
    // libarchive gives null when it has recorded no error text, hence the general wording as a
    // fallback.
    const char *text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : QStringLiteral("archive can not be read");
}

// The bare name an entry is written under; never a path, never "." or "..".
QString entryName(archive_entry *entry, const QString &archiveName, bool raw)
{
    QString name;
    if (raw) {
        // A compressed single file: the archive's name without its last extension.
        name = foundation::StripExtension(foundation::ExtractNamePart(archiveName), false);
        if (name.endsWith(QStringLiteral(".tgz"), Qt::CaseInsensitive))
            name.chop(4);
    } else {
        // The UTF-8 form is null when the stored name cannot be converted; the raw name is then
        // taken and decoded as UTF-8.
        const char *utf8 = archive_entry_pathname_utf8(entry);
        const char *path = utf8 ? utf8 : archive_entry_pathname(entry);
        name = path ? QString::fromUtf8(path) : QString();
        // Backslashes count as separators too, so both "a/b\c.txt" and "c.txt" come out as
        // "c.txt". A name ending in a separator leaves nothing and falls to "file" below.
        name.replace(u'\\', u'/');
        name = name.mid(name.lastIndexOf(u'/') + 1);
    }
    name = foundation::MakeValidFileName(name, 1, 0);
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral(".."))
        name = QStringLiteral("file");
    return name;
}

// Creates path exclusively; a link or any existing entry is never written
// through.
int createExclusive(const QString &path)
{
    // O_EXCL makes an existing name fail with EEXIST, which extract relies on to notice
    // duplicates. Mode 0600 keeps the file to the current user.
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Repeats until everything is written, since write may take only part of the data. On false, errno
// still holds the cause for the caller.
bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

QString makeFolder()
{
    // mkdtemp replaces the six X characters in this buffer with a unique ending and creates the
    // folder for the current user only, so the buffer must be a modifiable copy.
    QByteArray tmpl = QFile::encodeName(foundation::GetTempFolder() + QStringLiteral("unpack-XXXXXX"));
    if (!::mkdtemp(tmpl.data()))
        return {};
    // The trailing slash is part of the result because extract appends the bare file name
    // directly.
    return QFile::decodeName(tmpl) + u'/';
}

} // namespace

// " PDF;;Tiff" is stored as "pdf" and "tiff": empty pieces are dropped, the rest trimmed and
// lowercased for the exact comparison in Unpack.
TUnpackFiles::TUnpackFiles(files::TFileList &List, const QString &DefFilter) : FList(List)
{
    for (const QString &ext : DefFilter.split(u';', Qt::SkipEmptyParts))
        FDefFilter.append(ext.trimmed().toLower());
}

int TUnpackFiles::Unpack(const QString &ArchiveName)
{
    Folder = makeFolder();
    if (Folder.isEmpty())
        fail(ArchiveName, foundation::SysErrorText(errno));
    FWrittenBytes = 0;
    FWrittenEntries = 0;
    QStringList written;
    try {
        extract(ArchiveName, 0, written);
    } catch (...) {
        // Partly written files go with the folder, so extract need not clean up after itself
        // before throwing.
        foundation::DeleteFolder(Folder, true, true);
        Folder.clear();
        throw;
    }
    int added = 0;
    for (const QString &file : written) {
        const QString ext = foundation::GetFileExtNoDot(file);
        // Files left out here are not deleted singly; they stay in the folder beside the added
        // ones, or go with it below when nothing was added.
        if (QFileInfo(file).size() <= 0 || (!FDefFilter.isEmpty() && !FDefFilter.contains(ext)))
            continue;
        FList.AddTemp(file, true);
        ++added;
    }
    if (added == 0) {
        foundation::DeleteFolder(Folder, true, true);
        Folder.clear();
    }
    return added;
}

void TUnpackFiles::extract(const QString &ArchiveName, int depth, QStringList &written)
{
    std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
    // Named formats and filters only: "all" would take mtree, a text format
    // that copies files named in it from this machine, and filters that run
    // outside programs.
    archive_read_support_filter_gzip(a.get());
    archive_read_support_filter_bzip2(a.get());
    archive_read_support_filter_xz(a.get());
    archive_read_support_filter_lzma(a.get());
    archive_read_support_filter_lzip(a.get());
    archive_read_support_filter_compress(a.get());
    archive_read_support_format_zip(a.get());
    archive_read_support_format_7zip(a.get());
    archive_read_support_format_rar(a.get());
    archive_read_support_format_rar5(a.get());
    archive_read_support_format_cab(a.get());
    archive_read_support_format_tar(a.get());
    archive_read_support_format_cpio(a.get());
    archive_read_support_format_lha(a.get());
    // The raw format bids lowest in libarchive, so it is chosen only when no other format fits: a
    // tar.gz is read as tar, while a lone compressed file ends up here.
    archive_read_support_format_raw(a.get());
    if (archive_read_open_filename(a.get(), QFile::encodeName(ArchiveName).constData(), 1 << 16) != ARCHIVE_OK)
        fail(ArchiveName, archiveError(a.get()));

    QStringList mine;
    archive_entry *entry = nullptr;
    for (;;) {
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        // A warning still leaves a usable entry; any other result ends the whole unpacking.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            fail(ArchiveName, archiveError(a.get()));
        // The format is known only once a header has been read. The filter count includes the
        // plain reader itself, so an uncompressed file gives 1 and a gzipped one 2.
        const bool raw = archive_format(a.get()) == ARCHIVE_FORMAT_RAW;
        // The raw reader takes any file; without a compression filter it is no archive.
        if (raw && archive_filter_count(a.get()) <= 1)
            fail(ArchiveName, QStringLiteral("not an archive"));
        // Regular files only: folders, links, hard links and devices are skipped.
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry))
            continue;
        // Counted before the file is created: with a limit of 10000 the 10001st regular entry is
        // refused.
        if (++FWrittenEntries > MaxEntries)
            fail(ArchiveName, QStringLiteral("more than %1 files").arg(MaxEntries));

        QString target = Folder + entryName(entry, ArchiveName, raw);
        int fd = createExclusive(target);
        // Flattening can make names collide: a/x.txt and b/x.txt both become x.txt, and the second
        // gets a numbered name. That name is also created exclusively and is tried only once.
        if (fd < 0 && errno == EEXIST) {
            target = options::MakeNumberedName(target);
            fd = target.isEmpty() ? -1 : createExclusive(target);
        }
        if (fd < 0)
            fail(ArchiveName, foundation::SysErrorText(errno));
        mine.append(target);
        char buffer[1 << 16];
        for (;;) {
            const la_ssize_t n = archive_read_data(a.get(), buffer, sizeof buffer);
            if (n == 0)
                break;
            if (n < 0) {
                const QString reason = archiveError(a.get());
                ::close(fd);
                fail(ArchiveName, reason);
            }
            // Counted before writing, so the block that would pass the limit never reaches the
            // disk. Actual unpacked bytes are measured, not the size the archive declares.
            FWrittenBytes += n;
            if (FWrittenBytes > MaxTotalSize) {
                ::close(fd);
                fail(ArchiveName, QStringLiteral("more than %1 bytes unpacked").arg(MaxTotalSize));
            }
            if (!writeAll(fd, buffer, size_t(n))) {
                // Saved first because close may overwrite errno.
                const int err = errno;
                ::close(fd);
                fail(ArchiveName, foundation::SysErrorText(err));
            }
        }
        // Some file systems report a failed write only at close, so its result counts as well.
        if (::close(fd) != 0)
            fail(ArchiveName, foundation::SysErrorText(errno));
    }
    // Closes this archive before nested ones are opened, so readers do not pile up during the
    // recursion.
    a.reset();

    for (const QString &file : mine) {
        if (foundation::GetFileExtNoDot(file) == QStringLiteral("tar")) {
            // The outer archive is depth 0. With MaxDepth 4, tars are opened at depths 1 to 4, and
            // a tar found at depth 4 is refused.
            if (depth >= MaxDepth)
                fail(ArchiveName, QStringLiteral("archives nested too deep"));
            extract(file, depth + 1, written);
            // Removed only after its contents are out, and never put in written. Its bytes stay
            // counted, so a nested tar weighs on the limit along with its contents.
            QFile::remove(file);
        } else {
            written.append(file);
        }
    }
}

} // namespace conversion
