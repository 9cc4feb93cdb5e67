#pragma once
// Paths the tests share: sample print files and the interpreters' bin folder.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcessEnvironment>
#include <QString>
#include <QMap>
#include <QStringList>
#include <ostream>

namespace files {
class TFileList;
}

// Readable QString values in test failure messages.
QT_BEGIN_NAMESPACE
void PrintTo(const QString &s, std::ostream *os);
QT_END_NAMESPACE

namespace testsupport {

// The folder of sample print files (subfolders pcl, pxl, ps, eps, pdf, xps, oxps, prn).
QString samplesDir();
// All sample files of one kind, e.g. samples("pcl").
QStringList samples(const QString &kind);
// bin/ beside the built executable: gpcl6, gxps, gs and pclfonts/.
QString binDir();
// The folder that holds bin/: the program folder the tests run with.
QString ProgramFolder();
// Writes a small PDF whose objects are Objects (numbered from 1, the first
// the catalogue) with a correct cross-reference table; TrailerExtra goes into
// the trailer (e.g. "/Info 5 0 R"). Answers Path.
QString WritePdf(const QString &Path, const QList<QByteArray> &Objects, const QByteArray &TrailerExtra = {});
// Writes a PDF of Count letter pages, each with a square of its own colour.
// Answers Path.
QString WritePagesPdf(const QString &Path, int Count);
// Writes a PDF of six letter pages, each a filled square, whose last three
// pages get their contents from an update appended after the end-of-file
// marker and cut off in its middle: the file ends without a marker, the
// first three pages read whole. Answers Path.
QString WriteCutShortPdf(const QString &Path);
// Writes the start of a linearized one-page PDF, cut off in the first page's
// contents: the catalogue and the first trailer are there, the page tree is
// not, so the file opens with no page. Answers Path.
QString WriteTruncatedPdf(const QString &Path);
// Small PDFs that would take a viewer down that parsed them itself: one
// letter page that declares a 200,000 x 200,000 image; nine levels of forms
// each drawing the next ten times (10^9 fills); 400,000 "q" operators; three
// million filled rectangles; a million pages (WriteManyPagesPdf). Answers
// Path.
enum class THostilePdf { HugeImage, NestedForms, ManySaves, ManyRects, ManyPages };
QString WriteHostilePdf(const QString &Path, THostilePdf Kind);
// Every entry of a zip file by name (UTF-8 names); empty when it cannot be
// read.
QMap<QString, QByteArray> Unzip(const QString &path);
// Live child processes of this process (from /proc), to prove none is left;
// resident page renderers, which stay by design, are not counted.
int ChildCount();
// The scratch folders of the resident page renderers running now (they stay
// by design, and so do their folders while they run).
QStringList RendererFolders();

// Runs the event loop until Pred holds; false when Ms passed first.
template <class Pred>
bool WaitUntil(Pred pred, int Ms = 10000)
{
    QDeadlineTimer deadline(Ms);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Writes Data to Path, making its folder; a test failure when it cannot.
void WriteFile(const QString &Path, const QByteArray &Data = "x");
// The bytes of Path, or "<missing>" when it cannot be read.
QByteArray ReadFile(const QString &Path);
// The bare names of a file list's entries, in order.
QStringList FileNames(const files::TFileList &List);

// The environment that runs the real program in a home of its own (data,
// settings, cache and temporary folders below Home), offscreen.
QProcessEnvironment ProgramEnvironment(const QString &Home);

// Every file below Folder (hidden ones too; with Folders, the folders as
// well), sorted.
QStringList FilesIn(const QString &Folder, bool Folders = false);
// A small file system of its own (tmpfs) mounted on Folder (made when
// missing) for the object's life; unmounted again when it goes. Mounting
// needs the right to (root); Reason() says why it is not mounted otherwise.
class TScratchMount
{
public:
    explicit TScratchMount(const QString &Folder);
    ~TScratchMount();
    TScratchMount(const TScratchMount &) = delete;
    TScratchMount &operator=(const TScratchMount &) = delete;
    bool IsMounted() const { return FMounted; }
    const QString &Reason() const { return FReason; }

private:
    QString FFolder;
    QString FReason;
    bool FMounted = false;
};

// A ZIP package in memory of (name, content) items, in order.
QByteArray Zip(const QList<QPair<QByteArray, QByteArray>> &Items);

} // namespace testsupport
