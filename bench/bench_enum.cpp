// Lists a generated folder of 20,000 entries into a file list and, in the
// same run, with a plain readdir + stat loop (no sorting), and prints both.
#include "files/FileEnum.h"
#include "files/FileList.h"
#include "files/FileListEnum.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace files;

namespace {

// Fills dir with 10,000 files the filter in productMs names, 5,000 it does not and 5,000 folders.
// Returns false at the first entry that cannot be made and leaves the rest for the temporary
// folder's own clean-up.
bool makeFolder(const std::string &dir)
{
    // Apart from case, each of these is in the filter of productMs.
    static const char *const kExt[] = {"pdf", "PDF", "Pcl", "ps", "EPS", "prn", "Xps", "oxps", "PXL", "px3", "epi"};
    for (int i = 0; i < 10000; ++i) {
        // 10007 is prime and i stays below it, so i * 7 % 10007 never repeats and the names are
        // unique. They also come out of order: i = 1429 gives 10003, i = 1430 gives 3.
        const std::string name = dir + "/Report " + std::to_string(i * 7 % 10007) + (i % 3 ? "b" : "") + "." +
                                 kExt[i % (sizeof kExt / sizeof *kExt)];
        const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        ::close(fd);
    }
    for (int i = 0; i < 5000; ++i) {
        const std::string name = dir + "/notes-" + std::to_string(i) + (i % 2 ? ".txt" : ".docx");
        const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        ::close(fd);
    }
    for (int i = 0; i < 5000; ++i) {
        if (::mkdir((dir + "/Folder " + std::to_string(i)).c_str(), 0700) != 0)
            return false;
    }
    return true;
}

// The baseline: every entry listed and stat'ed, nothing sorted.
double plainMs(const std::string &dir, int &count)
{
    QElapsedTimer t;
    t.start();
    DIR *d = ::opendir(dir.c_str());
    count = 0;
    // If the folder cannot be opened, the loop ends at once and count stays 0. The "." and ".."
    // entries are counted as well, which main takes off again.
    while (const dirent *e = d ? ::readdir(d) : nullptr) {
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, 0) == 0)
            ++count;
    }
    if (d)
        ::closedir(d);
    return t.nsecsElapsed() / 1e6;
}

// Times one listing from an empty list, with the set-up of the filter and the enumerators
// included. The clock is read before the locals are destroyed, so freeing the list is not in the
// figure.
double productMs(const QString &dir, int &count)
{
    QElapsedTimer t;
    t.start();
    TFileList list;
    const TFileFilter filter(QStringLiteral("pdf;pcl;ps;eps;prn;xps;oxps;pxl;px3;epi"));
    auto e = std::make_shared<TFileEnum>(std::make_shared<TFileListEnum>(&list, feoFolders));
    // The enumerator is given the filter's address, so the filter must stay alive until EnumFiles
    // returns.
    e->SetFilter(&filter);
    e->EnumFiles(dir);
    count = list.Count();
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    if (!tmp.isValid() || !makeFolder(QFile::encodeName(tmp.path()).toStdString())) {
        std::fprintf(stderr, "cannot make the test folder\n");
        return 1;
    }
    const std::string dir = QFile::encodeName(tmp.path()).toStdString();
    // Warm the directory cache once, then take the best of a few rounds.
    int plainCount = 0, ourCount = 0;
    // The time of this pass is thrown away; it only warms the cache.
    plainMs(dir, plainCount);
    // A start value far above any real round, so the first round replaces it.
    double plain = 1e9, ours = 1e9;
    for (int round = 0; round < 5; ++round) {
        plain = std::min(plain, plainMs(dir, plainCount));
        ours = std::min(ours, productMs(tmp.path(), ourCount));
    }
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    // Takes off "." and "..": 20,002 counted gives 20,000 entries.
    std::printf("entries: %d count\n", plainCount - 2);
    std::printf("listed: %d count\n", ourCount);
    std::printf("plain_readdir_stat_ms: %.2f ms\n", plain);
    std::printf("ours_ms: %.2f ms\n", ours);
    // Best round against best round: 60 ms over 40 ms prints 1.50.
    std::printf("ratio_enum: %.2f\n", ours / plain);
    std::printf("peak_rss_kib: %ld KiB\n", ru.ru_maxrss);
    return 0;
}
