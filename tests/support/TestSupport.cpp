/*
 * Makes the fixtures the tests work on and reads back what the code under test left behind: sample
 * and program folders, PDFs ordinary and damaged, ZIP packages, a scratch mount, and a look at
 * running processes through /proc. PDFs whose object numbers matter are built as lists of objects
 * and go through WritePdf, WriteTruncatedPdf sets down its bytes by hand, and WritePagesPdf leaves
 * the format to Qt. The PDF writers answer the path even when the file could not be opened, so
 * such a failure shows only when a test reads the file; WriteFile reports it at once.
 */
#include "TestSupport.h"

#include "SmallPdf.h"

#include "files/FileList.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QFileInfo>
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

// GoogleTest finds PrintTo through the namespace of its argument, so this has to stand where
// QString does, which is a namespace of its own in a Qt built with one.
QT_BEGIN_NAMESPACE
void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace testsupport {

QString samplesDir()
{
    // Empty when the variable is not set; samples("pcl") would then look in /pcl.
    return qEnvironmentVariable("TOLVRETH_SAMPLES");
}

QStringList samples(const QString &kind)
{
    // A missing folder lists nothing, so a test that loops over the samples runs no round. Sorting
    // by name keeps the order the same on each machine.
    QDir dir(samplesDir() + QLatin1Char('/') + kind);
    QStringList out;
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name))
        out << dir.filePath(name);
    return out;
}

QString binDir()
{
    const QString fromEnv = qEnvironmentVariable("TOLVRETH_BIN_DIR");
    // A variable that is set but empty counts as not set.
    return fromEnv.isEmpty() ? QStringLiteral(TOLVRETH_BINARY_DIR "/bin") : fromEnv;
}

QString ProgramFolder()
{
    // This cuts off the last path component: /x/build/bin gives /x/build. With a slash at the end
    // of TOLVRETH_BIN_DIR it would answer /x/build/bin instead.
    return QFileInfo(binDir()).absolutePath();
}

QString WritePdf(const QString &Path, const QList<QByteArray> &Objects, const QByteArray &TrailerExtra)
{
    QFile f(Path);
    if (f.open(QIODevice::WriteOnly))
        f.write(PdfBytes(Objects, 0, TrailerExtra));
    return Path;
}

namespace {

// A stream object of Data, compressed.
QByteArray flateStream(const QByteArray &Dict, const QByteArray &Data)
{
    // qCompress puts the length before the zlib stream.
    const QByteArray z = qCompress(Data, 9).mid(4);
    // Length must count the compressed bytes, not those of Data, or a reader would look for
    // endstream in the wrong place.
    return "<< " + Dict + " /Filter /FlateDecode /Length " + QByteArray::number(z.size()) + " >>\nstream\n" + z
           + "\nendstream";
}

} // namespace

QString WriteHostilePdf(const QString &Path, THostilePdf Kind)
{
    const QByteArray catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    const QByteArray pages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    // The page is object 3 and its contents object 4 in each list below, so whatever the resources
    // name starts at object 5. The position in the list sets the number; inserting an object
    // shifts all that follow.
    auto page = [](const QByteArray &resources) {
        return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << " + resources
               + " >> >>";
    };
    switch (Kind) {
    case THostilePdf::HugeImage:
        // Three bytes a pixel make the declared image 120,000,000,000 bytes, while the stream
        // unpacks to one MiB of zeros: the file stays tiny and the cost lies in believing the
        // header.
        return WritePdf(Path, {catalog, pages, page("/XObject << /Im1 5 0 R >>"),
                               flateStream("", "q 612 0 0 792 0 0 cm /Im1 Do Q"),
                               flateStream("/Type /XObject /Subtype /Image /Width 200000 /Height 200000 "
                                           "/ColorSpace /DeviceRGB /BitsPerComponent 8",
                                           QByteArray(1 << 20, '\0'))});
    case THostilePdf::NestedForms: {
        // Objects 5.. are the forms; the last fills a rectangle.
        QList<QByteArray> objects{catalog, pages, page("/XObject << /F0 5 0 R >>"), flateStream("", "/F0 Do")};
        // The forms become objects 5 to 13. Eight of them draw the next one ten times and the
        // ninth fills, so the page's single /F0 Do leads to 10^8 fills.
        constexpr int levels = 9;
        for (int level = 0; level < levels; ++level) {
            const bool last = level == levels - 1;
            const QByteArray draw = last ? "0 0 1 rg 10 10 500 700 re f" : QByteArray("/F1 Do ").repeated(10);
            // Each form looks up /F1 in its own resources, so one name serves all levels: level 0
            // is object 5 and points to 6, level 7 is object 12 and points to 13, the last.
            const QByteArray resources =
                last ? "" : "/Resources << /XObject << /F1 " + QByteArray::number(6 + level) + " 0 R >> >>";
            objects << flateStream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] " + resources, draw);
        }
        return WritePdf(Path, objects);
    }
    case THostilePdf::ManySaves:
        // No Q follows, so a reader that saves the graphics state at each q piles up 400,000 of
        // them.
        return WritePdf(Path, {catalog, pages, page(""), flateStream("", QByteArray("q ").repeated(400000))});
    case THostilePdf::ManyRects:
        return WritePdf(Path, {catalog, pages, page(""),
                               flateStream("", "0 0 1 rg " + QByteArray("10 10 1 1 re f\n").repeated(3000000))});
    case THostilePdf::ManyPages: return WriteManyPagesPdf(Path, 6);
    }
    return Path;
}

QProcessEnvironment ProgramEnvironment(const QString &Home)
{
    // Starting from the inherited environment keeps PATH and the like; insert replaces the values
    // that would lead to the real user's folders.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), Home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), Home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), Home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), Home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("TMPDIR"), Home + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Of the folders named above only the temporary one is made here.
    QDir().mkpath(Home + QStringLiteral("/tmp"));
    return env;
}

QString WritePagesPdf(const QString &Path, int Count)
{
    QPdfWriter w(Path);
    w.setPageSize(QPageSize(QPageSize::Letter));
    // At 72 dots an inch one painter unit is one point. It is set before the painter starts on the
    // writer.
    w.setResolution(72);
    QPainter p(&w);
    for (int i = 0; i < Count; ++i) {
        // The writer begins with a page open, so only the second and later ones need newPage.
        if (i)
            w.newPage();
        // The hue moves on by 37 degrees a page and wraps: index 9 gives 333, index 10 gives 10.
        // As 37 and 360 share no factor, the first 360 pages all differ.
        p.fillRect(QRect(72, 72, 300, 300), QColor::fromHsv(i * 37 % 360, 200, 200));
    }
    return Path;
}

QString WriteCutShortPdf(const QString &Path)
{
    const QByteArray square = "0 0.5 0 rg 72 72 300 300 re f";
    // Pages take the odd numbers 3 to 13 and their contents the even ones 4 to 14, so page index i
    // is object 3 + 2i with contents 4 + 2i.
    QList<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                 "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R 9 0 R 11 0 R 13 0 R] /Count 6 >>"};
    for (int i = 0; i < 6; ++i) {
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + QByteArray::number(4 + 2 * i)
                       + " 0 R >>";
        // The last three contents, objects 10, 12 and 14, are null in the finished first part;
        // only the update below gives them streams.
        objects << (i < 3 ? "<< /Length " + QByteArray::number(square.size()) + " >>\nstream\n" + square + "\nendstream"
                          : QByteArray("null"));
    }
    WritePdf(Path, objects);
    QFile f(Path);
    if (!f.open(QIODevice::ReadWrite | QIODevice::Append))
        return Path;
    QByteArray update;
    for (int i = 3; i < 6; ++i) {
        QByteArray content;
        for (int k = 0; k < 200; ++k)
            content += "0 0 1 rg " + QByteArray::number(20 + k) + " 20 2 2 re f\n";
        update += QByteArray::number(4 + 2 * i) + " 0 obj << /Length " + QByteArray::number(content.size())
                  + " >>\nstream\n" + content + "endstream endobj\n";
    }
    // The three new objects are equally long, so half the update ends in the middle of object 12:
    // object 10 is whole, 12 is cut and 14 never comes.
    f.write(update.left(update.size() / 2));
    return Path;
}

QString WriteTruncatedPdf(const QString &Path)
{
    // The first-page section of a linearized file: its cross-reference
    // section and trailer come first; the page tree (object 1) would have
    // come at the end.
    QByteArray out = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    // The cross-reference entry below needs the byte offset of object 4, so it is taken before
    // that object is appended: 15, written as 0000000015.
    const qint64 linearized = out.size();
    out += "4 0 obj\n<< /Linearized 1 /L 48213 /H [ 640 180 ] /O 7 /E 41877 /N 1 /T 47935 >>\nendobj\n";
    out += "xref\n4 1\n" + QByteArray::number(linearized).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size 8 /Root 5 0 R /Prev 47925 >>\nstartxref\n0\n%%EOF\n";
    out += "5 0 obj\n<< /Type /Catalog /Pages 1 0 R >>\nendobj\n";
    // The stream declares 40,000 bytes but holds 100 lines of 24, 2,400 in all, and the file stops
    // there without endstream.
    out += "6 0 obj\n<< /Length 40000 >>\nstream\n" + QByteArray("0 0 1 rg 20 20 2 2 re f\n").repeated(100);
    QFile f(Path);
    if (f.open(QIODevice::WriteOnly))
        f.write(out);
    return Path;
}

int ChildCount()
{
    int n = 0;
    const QByteArray self = QByteArray::number(::getpid());
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        // Entries that are no process have no such file, and a process may end between the listing
        // and this line.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The command name stands in parentheses and may itself hold spaces or parentheses, so
        // fields are counted from the last one: "42 (a b) S 7" leaves "S 7", the state and then
        // the parent's number.
        const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (f.size() < 2 || f.at(1) != self)
            continue;
        // Resident page renderers stay by design; the others are counted.
        QFile cmd(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (cmd.open(QIODevice::ReadOnly) && cmd.readAll().contains("/pagerenderer"))
            continue;
        // A child that has ended but was not waited for still has its entry in /proc, so it counts
        // too.
        ++n;
    }
    return n;
}

QStringList RendererFolders()
{
    QStringList folders;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmd(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (!cmd.open(QIODevice::ReadOnly))
            continue;
        // The arguments in cmdline are separated by zero bytes. Kernel threads have none, which
        // value(0) turns into an empty name.
        const QList<QByteArray> args = cmd.readAll().split('\0');
        if (!args.value(0).endsWith("bwrap"))
            continue;
        bool renderer = false;
        for (const QByteArray &a : args)
            renderer = renderer || a.endsWith("/pagerenderer");
        if (!renderer)
            continue;
        // Its one writable folder.
        for (qsizetype i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "--bind")
                folders << QFile::decodeName(args[i + 1]);
    }
    return folders;
}

void WriteFile(const QString &Path, const QByteArray &Data)
{
    QDir().mkpath(QFileInfo(Path).path());
    QFile f(Path);
    // A short write counts as a failure as well. The failure is not fatal: the test runs on.
    if (!f.open(QIODevice::WriteOnly) || f.write(Data) != Data.size())
        ADD_FAILURE() << "can not write " << Path.toStdString();
}

QByteArray ReadFile(const QString &Path)
{
    QFile f(Path);
    // The marker lets a comparison tell an unreadable file from an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList FileNames(const files::TFileList &List)
{
    QStringList names;
    for (int i = 0; i < List.Count(); ++i)
        names.append(QFileInfo(List.GetPath(i)).fileName());
    return names;
}

QStringList FilesIn(const QString &Folder, bool Folders)
{
    QStringList out;
    QDir::Filters filters = QDir::Files | QDir::Hidden | QDir::System;
    if (Folders)
        filters |= QDir::Dirs | QDir::NoDotAndDotDot;
    QDirIterator it(Folder, filters, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    // The iterator promises no order, so sorting is what makes two listings comparable.
    out.sort();
    return out;
}

TScratchMount::TScratchMount(const QString &Folder) : FFolder(Folder)
{
    QDir().mkpath(Folder);
    // A refused mount is no test failure: the system's reason is kept for the test to show.
    if (::mount("tolvreth-test", QFile::encodeName(Folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                "size=64m,mode=0755") == 0)
        FMounted = true;
    else
        FReason = QStringLiteral("no second file system for this test (mounting a tmpfs: %1)")
                      .arg(QString::fromLocal8Bit(std::strerror(errno)));
}

TScratchMount::~TScratchMount()
{
    // Detaching takes the mount out of the tree even while something still has a file open on it.
    // The folder itself stays.
    if (FMounted)
        ::umount2(QFile::encodeName(FFolder).constData(), MNT_DETACH);
}

QByteArray Zip(const QList<QPair<QByteArray, QByteArray>> &Items)
{
    // libarchive writes into this fixed buffer, so it must be large enough beforehand and must not
    // be resized until the archive is closed. The 64 KiB and the 256 bytes an item leave room for
    // the headers.
    qsizetype size = 1 << 16;
    for (const auto &item : Items)
        size += item.first.size() + item.second.size() + 256;
    QByteArray out(size, '\0');
    size_t used = 0;
    struct archive *a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_memory(a, out.data(), size_t(out.size()), &used);
    for (const auto &[name, data] : Items) {
        struct archive_entry *e = archive_entry_new();
        archive_entry_set_pathname(e, name.constData());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, data.size());
        archive_write_header(a, e);
        archive_write_data(a, data.constData(), size_t(data.size()));
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    // Closing writes the central directory, so the used length is final only now.
    out.resize(qsizetype(used));
    return out;
}

QMap<QString, QByteArray> Unzip(const QString &path)
{
    QMap<QString, QByteArray> entries;
    archive *a = archive_read_new();
    archive_read_support_format_zip(a);
    if (archive_read_open_filename(a, QFile::encodeName(path).constData(), 65536) == ARCHIVE_OK) {
        archive_entry *e = nullptr;
        while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
            QByteArray data;
            char buf[65536];
            la_ssize_t n;
            while ((n = archive_read_data(a, buf, sizeof buf)) > 0)
                data.append(buf, qsizetype(n));
            // The UTF-8 name is null when it cannot be converted; the raw bytes serve then. Of two
            // entries with one name the later replaces the earlier.
            const char *name = archive_entry_pathname_utf8(e);
            entries.insert(QString::fromUtf8(name ? name : archive_entry_pathname(e)), data);
        }
    }
    archive_read_free(a);
    return entries;
}

} // namespace testsupport
