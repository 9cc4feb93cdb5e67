/*
 * Builds real folder trees in a temporary folder, enumerates them and compares the resulting list
 * with exact sequences. The fixture owns the tree, the list and the filter: run() puts a fresh
 * client and enumerator around the shared list and starts them, and entries() reads the list back
 * relative to the root. The list keeps its entries from one run to the next until a test clears
 * it. Tests of timing, aborting and superseding replace the clock with a counter and queue a call
 * on the application object, which the enumerator then delivers from inside its own loop.
 */
#include "files/FileEnum.h"
#include "files/FileList.h"
#include "files/FileListEnum.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace files;

// Argument-dependent lookup finds this only in QString's own namespace, which the macros open when
// Qt is built with one. Failed comparisons then print readable text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

const QString kProductFilter = QStringLiteral("pdf;pcl;ps;eps;prn;xps;oxps;pxl;px3;epi");

// A client that fills a list and counts the folders it was told were complete.
class CountingListEnum : public TFileListEnum {
public:
    using TFileListEnum::TFileListEnum;
    void Complete(IFileEnum &e) override
    {
        ++completes;
        // The depth is noted before the base class runs. The chained call keeps the list filled as
        // it would be without the counting.
        levels.append(e.CurrentRecurseLevel());
        TFileListEnum::Complete(e);
    }
    // Counts for one client only. makeClient() builds a new client, so each run() starts again at
    // zero.
    int completes = 0;
    QList<int> levels;
};

// Removes a tree through folder handles, so paths longer than the system
// accepts and names Qt cannot decode go too.
void removeTreeAt(int parent, const char *name)
{
    // O_NOFOLLOW makes a link fail to open, so the tree behind it is never entered. Opening
    // relative to the parent keeps each path one name long, whatever the depth.
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        ::fchmod(fd, 0700);
        // On success the handle belongs to the directory stream and closedir closes it. Only the
        // failed branch closes it directly.
        if (DIR *d = ::fdopendir(fd)) {
            // All names are read before the first removal, because deleting entries while readdir
            // walks the folder can change what it returns.
            QList<QByteArray> names;
            while (const dirent *e = ::readdir(d)) {
                // Following ".." would carry the removal out of the tree.
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    names.append(QByteArray(e->d_name));
            }
            for (const QByteArray &n : names) {
                // Without AT_REMOVEDIR this removes files and links but fails on a folder, and
                // that failure is what leads to the recursion.
                if (::unlinkat(::dirfd(d), n.constData(), 0) != 0)
                    removeTreeAt(::dirfd(d), n.constData());
            }
            ::closedir(d);
        } else {
            ::close(fd);
        }
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

class FileEnumTest : public ::testing::Test {
protected:
    // With an invalid root, path() would produce names directly below "/". A fatal failure here
    // keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(root.isValid()); }
    void TearDown() override { removeTreeAt(AT_FDCWD, QFile::encodeName(root.path()).constData()); }

    // With no argument the result ends in a slash. entries() counts on that to cut the prefix
    // without leaving a leading slash.
    QString path(const QString &rel = QString()) const { return root.path() + QLatin1Char('/') + rel; }
    void mkdir(const QString &rel) { ASSERT_TRUE(QDir().mkpath(path(rel))); }
    void touch(const QString &rel)
    {
        QFile f(path(rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(rel);
    }
    // The target is stored as given and need not exist, so this also makes dangling links.
    void link(const QString &target, const QString &rel) { ASSERT_EQ(::symlink(target.toUtf8(), path(rel).toUtf8()), 0); }

    // The list after enumerating folder rel, with the root cut off.
    QStringList entries() const
    {
        QStringList out;
        // A path outside the root stays whole, so a stray entry shows in a failed comparison.
        // Folders keep their trailing slash: root + "/sub/" becomes "sub/".
        for (const QString &p : list.GetStringList(true))
            out.append(p.startsWith(path()) ? p.mid(path().size()) : p);
        return out;
    }

    std::shared_ptr<CountingListEnum> makeClient(TFileEnumOptions options)
    {
        client = std::make_shared<CountingListEnum>(&list, options);
        enumerator = std::make_shared<TFileEnum>(client);
        // The filter and the list are passed by address, so both have to outlive the enumerator
        // and its client.
        enumerator->SetFilter(&filter);
        return client;
    }
    void run(const QString &rel, TFileEnumOptions options)
    {
        makeClient(options);
        enumerator->EnumFiles(path(rel));
    }

    // Members are destroyed in reverse order: the enumerator and client go before the filter and
    // list they point to.
    QTemporaryDir root;
    TFileList list;
    TFileFilter filter{kProductFilter};
    std::shared_ptr<CountingListEnum> client;
    std::shared_ptr<TFileEnum> enumerator;
};

TEST_F(FileEnumTest, ProductFilterFoldersFirstLogicalOrder)
{
    // Left out are "note.txt" and "x.pdf.bak" for their last extension, "noext" and "pdf" for
    // having none, and ".hidden.pdf" as a hidden file although its extension matches.
    for (const char *f : {"file10.pdf", "file2.PDF", "File1.pdf", "a.PCL", "b.Ps", "c.eps", "d.prn", "e.XPS",
                          "f.oxps", "g.pxl", "h.px3", "i.epi", "note.txt", "noext", "pdf", "x.pdf.bak", ".hidden.pdf",
                          "A.pdf"})
        touch(QString::fromLatin1(f));
    for (const char *d : {"sub10", "sub2", "Sub1", ".git", "z.pdf"})
        mkdir(QString::fromLatin1(d));
    // Digits compare by value and letters without case: file2 comes before file10, and a.PCL
    // before A.pdf because "c" sorts before "d".
    const QStringList files{"a.PCL", "A.pdf", "b.Ps", "c.eps", "d.prn", "e.XPS", "f.oxps", "File1.pdf", "file2.PDF",
                            "file10.pdf", "g.pxl", "h.px3", "i.epi"};
    run(QString(), feoFolders);
    EXPECT_EQ(entries(), QStringList({"Sub1/", "sub2/", "sub10/", "z.pdf/"}) + files);
    EXPECT_EQ(client->completes, 1);

    list.Clear();
    run(QString(), 0);
    // Without feoFolders even "z.pdf" is gone: a matching name does not turn a folder into a file.
    EXPECT_EQ(entries(), files);
}

TEST_F(FileEnumTest, CompleteForEveryOpenedFolderOnly)
{
    mkdir(QStringLiteral("empty"));
    run(QStringLiteral("empty"), feoFolders);
    EXPECT_EQ(client->completes, 1);
    EXPECT_TRUE(entries().isEmpty());

    run(QStringLiteral("missing"), feoFolders);
    // A folder that cannot be opened is not reported as complete, while the empty one above was.
    EXPECT_EQ(client->completes, 0);

    touch(QStringLiteral("plain.pdf"));
    run(QStringLiteral("plain.pdf"), feoFolders); // not a folder
    EXPECT_EQ(client->completes, 0);

    makeClient(feoFolders);
    enumerator->EnumFiles(QStringLiteral("::{20D04FE0-3AEA-1069-A2D8-08002B30309D}"));
    enumerator->EnumFiles(PathToPIDL(QStringLiteral("::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\x")));
    EXPECT_EQ(client->completes, 0);
    // The list was never cleared in this test, so zero covers all the runs above.
    EXPECT_EQ(list.Count(), 0);
}

TEST_F(FileEnumTest, LinksFifosAndDanglingEntries)
{
    mkdir(QStringLiteral("real/inner"));
    touch(QStringLiteral("real/report"));
    touch(QStringLiteral("real/x.pdf"));
    mkdir(QStringLiteral("list"));
    link(path("real"), QStringLiteral("list/linkdir"));
    link(path("real/report"), QStringLiteral("list/named.pdf"));  // target has no print extension
    link(path("real/x.pdf"), QStringLiteral("list/alias"));       // target is a PDF
    link(path("nowhere.pdf"), QStringLiteral("list/dead.pdf"));
    // The name passes the filter, so only the entry's type can keep it out.
    ASSERT_EQ(::mkfifo(path("list/pipe.pdf").toUtf8(), 0600), 0);
    run(QStringLiteral("list"), feoFolders);
    // For a link to a file the target's extension decides, but the entry keeps the link's own
    // name. A link to a folder is listed as a folder.
    EXPECT_EQ(entries(), (QStringList{"list/linkdir/", "list/alias"}));
}

TEST_F(FileEnumTest, RecursionNeverLoopsThroughLinks)
{
    mkdir(QStringLiteral("top/a/deep"));
    touch(QStringLiteral("top/a/deep/d.pdf"));
    touch(QStringLiteral("top/t.pdf"));
    link(path("top"), QStringLiteral("top/a/up"));
    link(path("top/a"), QStringLiteral("top/same-as-a"));
    run(QStringLiteral("top"), feoFolders | feoRecurse);
    // Each folder once, whichever name reached it first; the subtrees follow
    // their parent's folder entries.
    EXPECT_EQ(entries(), (QStringList{"top/a/", "top/same-as-a/", "top/a/deep/", "top/a/up/", "top/a/deep/d.pdf",
                                      "top/t.pdf"}));
    // The three are top, a and deep. "same-as-a" leads to a, which was already visited, and "up"
    // leads back to top, so both are listed but not entered.
    EXPECT_EQ(client->completes, 3);
    // A parent is reported before its subfolder: top at level 0, a at 1, deep at 2.
    EXPECT_EQ(client->levels, (QList<int>{0, 1, 2}));

    // A second listing of the same folder on the same enumerator adds nothing.
    list.Clear();
    // Called directly because run() would build a new enumerator, which has no memory of visited
    // folders.
    enumerator->EnumFiles(path("top"));
    EXPECT_EQ(list.Count(), 0);
}

TEST_F(FileEnumTest, FilesBeforeFoldersAndPathLists)
{
    mkdir(QStringLiteral("d/b"));
    touch(QStringLiteral("d/b/in.pdf"));
    touch(QStringLiteral("d/a.pdf"));
    run(QStringLiteral("d"), feoFilesBeforeFolders | feoFolders | feoRecurse);
    EXPECT_EQ(entries(), (QStringList{"d/a.pdf", "d/b/", "d/b/in.pdf"}));

    list.Clear();
    makeClient(0);
    QMimeData drop;
    drop.setUrls({QUrl::fromLocalFile(path("d/a.pdf")), QUrl::fromLocalFile(path("d/b")),
                  QUrl(QStringLiteral("https://example.invalid/x.pdf")), QUrl::fromLocalFile(path("gone.pdf"))});
    enumerator->EnumFiles(&drop);
    // A dropped folder is replaced by the files in it, and with no options it is not an entry
    // itself. The web address and the missing file are passed over.
    EXPECT_EQ(entries(), (QStringList{"d/a.pdf", "d/b/in.pdf"}));
}

// The message loop runs only when strictly more than 200 ms have passed.
TEST_F(FileEnumTest, MessageLoopRunsAfter200ms)
{
    for (int i = 0; i < 10; ++i)
        touch(QStringLiteral("f%1.pdf").arg(i));
    makeClient(0);
    qint64 now = 0;
    enumerator->SetTickSource([&] { return now; });
    // The value -1 tells a call that was never delivered from one delivered before the first item.
    int seen = 0, seenWhenDelivered = -1;
    enumerator->SetOnFilterItem([&](const QString &, bool &) {
        ++seen;
        now += 100;
    });
    // A queued call waits for event processing, so it runs at the moment the enumerator first
    // pumps messages.
    QMetaObject::invokeMethod(qApp, [&] { seenWhenDelivered = seen; }, Qt::QueuedConnection);
    enumerator->EnumFiles(path());
    EXPECT_EQ(seenWhenDelivered, 3); // 100, 200 (not more than 200), 300
    EXPECT_EQ(list.Count(), 10);
}

TEST_F(FileEnumTest, AbortEndsFolderButCompletes)
{
    for (int i = 0; i < 10; ++i)
        touch(QStringLiteral("f%1.pdf").arg(i));
    makeClient(0);
    qint64 now = 0;
    // Each reading is 300 ms after the one before, so the first check already exceeds the 200 ms
    // limit and delivers the queued Abort.
    enumerator->SetTickSource([&] { return now += 300; });
    QMetaObject::invokeMethod(qApp, [&] { enumerator->Abort(); }, Qt::QueuedConnection);
    enumerator->EnumFiles(path());
    EXPECT_EQ(client->completes, 1);
    // The file in hand when the abort arrives is still added. The folder counts as complete and
    // the enumerator as not canceled, unlike after a cancel.
    EXPECT_EQ(list.Count(), 1);
    EXPECT_FALSE(enumerator->Canceled());
}

TEST_F(FileEnumTest, CancelInProgressAddsNothing)
{
    for (int i = 0; i < 5; ++i)
        touch(QStringLiteral("f%1.pdf").arg(i));
    struct Case {
        int cancelAtCall; // 1: before the listing, 2: at the first pump
    };
    for (const Case c : {Case{1}, Case{2}}) {
        list.Clear();
        makeClient(0);
        qint64 now = 0;
        enumerator->SetTickSource([&] { return now += 300; });
        int calls = 0;
        // The callback is asked once before the listing and again at each pump. Cancel is set only
        // on the call that the case names.
        enumerator->SetOnProgress([&](const QString &, bool &cancel) { cancel = ++calls == c.cancelAtCall; });
        enumerator->EnumFiles(path());
        EXPECT_TRUE(enumerator->Canceled());
        EXPECT_EQ(client->completes, 0);
        EXPECT_EQ(list.Count(), 0);
    }
}

// A folder chosen while another fills the same list: the running one is
// aborted and adds nothing, the list ends up holding the new folder only.
TEST_F(FileEnumTest, NewEnumerationSupersedesRunningOne)
{
    for (int i = 0; i < 20; ++i)
        touch(QStringLiteral("f%1.pdf").arg(i));
    mkdir(QStringLiteral("second"));
    for (int i = 0; i < 3; ++i)
        touch(QStringLiteral("second/s%1.pdf").arg(i));
    makeClient(feoFolders | feoRecurse);
    auto outer = enumerator;
    auto outerClient = client;
    qint64 now = 0;
    outer->SetTickSource([&] { return now += 300; });
    // Delivered at the outer enumeration's first pump, so the inner one runs to its end before the
    // outer one resumes.
    QMetaObject::invokeMethod(
        qApp,
        [&] {
            list.Clear();
            auto inner = std::make_shared<TFileEnum>(std::make_shared<TFileListEnum>(&list, feoFolders));
            inner->SetFilter(&filter);
            inner->EnumFiles(path("second"));
        },
        Qt::QueuedConnection);
    outer->EnumFiles(path());
    EXPECT_TRUE(outerClient->Superseded());
    // If the outer run added anything after resuming, an f*.pdf or the folder "second/" would
    // appear here too.
    EXPECT_EQ(entries(), (QStringList{"second/s0.pdf", "second/s1.pdf", "second/s2.pdf"}));
}

TEST_F(FileEnumTest, ListFreedDuringEnumeration)
{
    for (int i = 0; i < 5; ++i)
        touch(QStringLiteral("f%1.pdf").arg(i));
    auto owned = std::make_unique<TFileList>();
    auto c = std::make_shared<TFileListEnum>(owned.get(), feoFolders);
    auto e = std::make_shared<TFileEnum>(c);
    qint64 now = 0;
    e->SetTickSource([&] { return now += 300; });
    QMetaObject::invokeMethod(qApp, [&] { owned.reset(); }, Qt::QueuedConnection);
    e->EnumFiles(path());
    // An empty pointer proves that the list was destroyed during the enumeration and not after it.
    EXPECT_FALSE(owned);
    // The client notices that its list is gone and reports itself superseded instead of using the
    // pointer.
    EXPECT_TRUE(c->Superseded());
}

struct FilterCase {
    QString mask;
    QString file;
    bool accepted;
};

TEST(FileFilter, MaskTable)
{
    // A mask part may carry a leading dot, empty parts are skipped, and spaces count: " ps"
    // matches "a. ps" only. The name needs a dot in its last component, so "pdf" and "/a.pdf/x"
    // fail, and "a.pdf." has an empty extension.
    const FilterCase cases[] = {
        {"pdf;.PCL", "x.PDF", true},  {"pdf;.PCL", "/a/y.pcl", true}, {"pdf;.PCL", "z.ps", false},
        {"pdf;.PCL", "pdf", false},   {"pdf;.PCL", "/a.pdf/x", false}, {"", "any.thing", true},
        {"*", "noext", true},         {" ps", "a.ps", false},          {" ps", "a. ps", true},
        {"pdf;;", "a.pdf", true},     {"pdf", ".pdf", true},           {"pdf", "a.pdf.", false},
    };
    for (const FilterCase &c : cases)
        EXPECT_EQ(TFileFilter(c.mask).IsValidFile(c.file), c.accepted) << qPrintable(c.mask + " " + c.file);

    TFileFilter f(QStringLiteral("pdf"));
    // The callback receives the mask's verdict in accept, so combining with it narrows the result
    // instead of replacing it.
    f.SetOnCustomFilter([](const QString &name, bool &accept) { accept = accept && !name.contains("skip"); });
    EXPECT_TRUE(f.IsValidFile(QStringLiteral("a.pdf")));
    EXPECT_FALSE(f.IsValidFile(QStringLiteral("skip.pdf")));
}

// Bad input: clean, partial or empty results, never a crash.
class FileEnumBadInput : public FileEnumTest {};

TEST_F(FileEnumBadInput, FolderVanishesDuringListing)
{
    mkdir(QStringLiteral("v"));
    for (int i = 0; i < 50; ++i)
        touch(QStringLiteral("v/f%1.pdf").arg(i));
    makeClient(feoFolders);
    enumerator->SetOnFilterItem([&](const QString &, bool &) { QDir(path("v")).removeRecursively(); });
    enumerator->EnumFiles(path("v"));
    // How many names were read before the folder vanished is not fixed, so only the upper bound is
    // checked.
    EXPECT_LE(list.Count(), 50);
    EXPECT_FALSE(QFileInfo::exists(path("v")));
}

TEST_F(FileEnumBadInput, UnreadableSubfolder)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every folder";
    mkdir(QStringLiteral("u/locked"));
    touch(QStringLiteral("u/locked/in.pdf"));
    touch(QStringLiteral("u/ok.pdf"));
    // The mode is given back right after the run, because the cleanup could not open a locked
    // folder that still holds a file.
    ASSERT_EQ(::chmod(path("u/locked").toUtf8(), 0), 0);
    run(QStringLiteral("u"), feoFolders | feoRecurse);
    ::chmod(path("u/locked").toUtf8(), 0700);
    EXPECT_EQ(entries(), (QStringList{"u/locked/", "u/ok.pdf"}));
    // The locked folder is listed as an entry of u but never opened, so only u completes.
    EXPECT_EQ(client->completes, 1);
}

TEST_F(FileEnumBadInput, NameNotValidUtf8IsSkipped)
{
    mkdir(QStringLiteral("n"));
    touch(QStringLiteral("n/good.pdf"));
    // These two bytes never occur in valid UTF-8, so the name is built as raw bytes and created
    // with a plain open.
    const QByteArray bad = QFile::encodeName(path("n/")) + QByteArray("bad\xff\xfe.pdf");
    const int fd = ::open(bad.constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    run(QStringLiteral("n"), feoFolders);
    EXPECT_EQ(entries(), QStringList{"n/good.pdf"});
}

TEST_F(FileEnumBadInput, PathsAtAndBeyondTheLimit)
{
    // Nest folders until the path passes 4,096 bytes.
    const QString component(200, QLatin1Char('d'));
    QString rel = QStringLiteral("deep");
    mkdir(rel);
    // Each level is made through its parent's handle, since a full path beyond the limit would be
    // refused.
    int fd = ::open(path(rel).toUtf8(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    int depth = 0;
    while (path(rel).size() < 4200) {
        ASSERT_EQ(::mkdirat(fd, component.toUtf8(), 0700), 0);
        const int next = ::openat(fd, component.toUtf8(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        const int f = ::openat(fd, "x.pdf", O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(f, 0);
        ::close(f);
        rel += QLatin1Char('/') + component;
        ++depth;
    }
    ::close(fd);
    run(QStringLiteral("deep"), feoFolders | feoRecurse);
    // Every folder whose path the system accepts is listed; deeper ones are not.
    EXPECT_GT(list.Count(), 0);
    // Each level holds one folder and one x.pdf, so the whole tree has 2 * depth entries.
    EXPECT_LT(list.Count(), 2 * depth + 1);
    // A listed entry lies in a folder that could be opened, plus one more name of at most 255
    // bytes.
    for (const QString &p : list.GetStringList(true))
        EXPECT_LT(QFile::encodeName(p).size(), 4096 + 256);

    list.Clear();
    run(rel, feoFolders); // the full path is too long to open
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(client->completes, 0);
}

TEST_F(FileEnumBadInput, MillionCharacterComponent)
{
    const QString huge = path(QString(1000000, QLatin1Char('a')));
    // run() puts the root in front again, so it is cut off here.
    run(huge.mid(path().size()), feoFolders);
    EXPECT_EQ(client->completes, 0);
    EXPECT_EQ(list.Count(), 0);
    enumerator->EnumFiles(QStringList{huge, huge + QStringLiteral(".pdf")});
    enumerator->EnumFiles(PathToPIDL(huge));
    EXPECT_EQ(list.Count(), 0);
    int reported = 0;
    // The result is true although the folder cannot be opened, so it does not mean that anything
    // was reported.
    EXPECT_TRUE(EnumFilesWithMask(huge, [&](IFileEnum &, const QString &, bool) { ++reported; }, kProductFilter));
    EXPECT_EQ(reported, 0);
}

} // namespace
