/*
 * Checks how file lists travel over the clipboard: first written and read back by the same class,
 * then read from data laid out as other programs leave it. The answer has three parts that must
 * agree: the return value, the list of paths and the cut flag. The first test uses the real
 * clipboard, so an application object must exist; the second fills its own data objects.
 */
#include "files/DropFileSource.h"

#include "support/TestProjectData.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QUrl>
#include <gtest/gtest.h>

using namespace files;

TEST(DropFileSource, CopiedAndCutFilesReadBackThroughTheClipboard)
{
    auto data = forms::TProjectData::Create<testsupport::TTestProjectData>();
    TDropFileSource source;
    // The names hold a space, a letter outside ASCII and a #, which must be escaped as %20, %C3%BC
    // and %23. A bare # would start the fragment of a URL and cut the path short.
    source.Files = {"/tmp/a b.pdf", "/tmp/ü#.pcl"};
    for (const bool cut : {false, true}) {
        source.CopyToClipboard(cut);
        const QMimeData *clip = QApplication::clipboard()->mimeData();
        ASSERT_NE(clip, nullptr);
        // The first line is the action, and no line break follows the last file. The URI list
        // below instead ends each entry, the last one too, with CR LF.
        EXPECT_EQ(clip->data("x-special/gnome-copied-files"),
                  QByteArray(cut ? "cut" : "copy") + "\nfile:///tmp/a%20b.pdf\nfile:///tmp/%C3%BC%23.pcl");
        EXPECT_EQ(clip->data("application/x-kde-cutselection"), cut ? "1" : "0");
        EXPECT_EQ(clip->data(ClipboardFormat()), "file:///tmp/a%20b.pdf\r\nfile:///tmp/%C3%BC%23.pcl\r\n");
        QStringList files;
        // Starts as the opposite of the expected value, so the check fails unless ReadFiles sets
        // it.
        bool wasCut = !cut;
        ASSERT_TRUE(TDropFileSource::ReadFiles(clip, files, wasCut));
        EXPECT_EQ(files, source.Files);
        EXPECT_EQ(wasCut, cut);
    }
}

TEST(DropFileSource, FileManagerClipboardsAreRead)
{
    // GNOME puts the action on the first line of its own format, while KDE marks a cut with 1 in a
    // separate one. Unusable entries are dropped singly and the rest are kept. An address with
    // four slashes names no host, but its path starts with two slashes, and it is dropped as well.
    const struct {
        const char *name;
        QList<QPair<QString, QByteArray>> formats;
        QStringList files;
        bool cut;
    } cases[] = {
        {"GNOME cut", {{"x-special/gnome-copied-files", "cut\nfile:///home/u/x%20y.pdf\n"}}, {"/home/u/x y.pdf"}, true},
        {"GNOME copy", {{"x-special/gnome-copied-files", "copy\nfile:///a.pdf\nfile:///b.pdf"}}, {"/a.pdf", "/b.pdf"}, false},
        {"KDE cut", {{"text/uri-list", "file:///a.pdf\r\n"}, {"application/x-kde-cutselection", "1"}}, {"/a.pdf"}, true},
        {"URI list", {{"text/uri-list", "file:///a.pdf\r\nhttps://example.org/b.pdf\r\n"}}, {"/a.pdf"}, false},
        {"text only", {{"text/plain", "/a.pdf"}}, {}, false},
        {"remote only", {{"text/uri-list", "sftp://host/a.pdf\r\n"}}, {}, false},
        // Only absolute paths of this machine: a relative one would be taken
        // from the program's working folder, another host's as a local path.
        {"relative", {{"text/uri-list", "file:victim.pdf\r\nfile:sub/victim.pdf\r\nfile:///a.pdf\r\n"}}, {"/a.pdf"}, false},
        {"other host", {{"text/uri-list", "file://otherhost/a.pdf\r\nfile:////otherhost/b.pdf\r\n"}}, {}, false},
        {"localhost", {{"text/uri-list", "file://localhost/x%20y.pdf\r\nfile://LOCALHOST/z.pdf\r\n"}}, {"/x y.pdf", "/z.pdf"}, false},
        {"GNOME cut, relative", {{"x-special/gnome-copied-files", "cut\nfile:victim.pdf\nfile:///b.pdf"}}, {"/b.pdf"}, true},
    };
    for (const auto &c : cases) {
        // Made anew for each row, so no format is left over from the row before.
        QMimeData mime;
        for (const auto &[format, bytes] : c.formats)
            mime.setData(format, bytes);
        QStringList files;
        bool cut = false;
        // The call succeeds only when at least one usable path was found, so a row with no
        // expected files must return false.
        EXPECT_EQ(TDropFileSource::ReadFiles(&mime, files, cut), !c.files.isEmpty()) << c.name;
        EXPECT_EQ(files, c.files) << c.name;
        EXPECT_EQ(cut, c.cut) << c.name;
    }
    QStringList files;
    // Starts as true to show that even without any data the flag is reset.
    bool cut = true;
    EXPECT_FALSE(TDropFileSource::ReadFiles(nullptr, files, cut));
    EXPECT_FALSE(cut);
}
