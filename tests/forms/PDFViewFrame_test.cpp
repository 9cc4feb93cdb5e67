/*
 * Drives a TPDFViewFrame in a real window over PDFs written to a temporary folder. A test fills
 * the shared file list, opens an entry by name and waits until the page label shows the count,
 * because a document's pages arrive some time after Open returns. It then works the frame through
 * its actions, keys and page box, and compares the labels with the scroll state of the View. The
 * last test checks little and instead saves pictures of the window.
 */
#include "forms/PDFViewFrame.h"

#include "files/FileList.h"
#include "pdf/PageRenderer.h"
#include "pdf/PdfLibrary.h"
#include "support/SmallPdf.h"
#include "support/StallWatch.h"
#include "support/TestProjectData.h"
#include "support/TestSupport.h"
#include "widgets/VisualStyle.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <functional>

using namespace files;
using namespace widgets;
using namespace forms;
using testsupport::TStallWatch;

namespace {

// The longest the window may go without answering.
constexpr qint64 kStallMs = 100;

// Holds the list, the window and the frame under test. TearDown deletes the frame before the
// project data, so the frame never outlives the list it shows; left to the window, its parent, it
// would be destroyed only after the data was reset.
class PDFViewFrameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        data = forms::TProjectData::Create<testsupport::TTestProjectData>();
        window.resize(900, 700);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        frame = new TPDFViewFrame(&window);
        layout->addWidget(frame);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        // Keyboard focus and window shortcuts work only in the active window, so the key tests
        // depend on this wait. If it fails, googletest skips the test body but still runs
        // TearDown.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    void TearDown() override
    {
        // May be null: a test that closes the frame itself clears the pointer, and deleting null
        // does nothing.
        delete frame;
        data.reset();
    }

    TFileList &files() { return *data->Files(); }
    QString file(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
    // Opens the entry and waits until its pages (count) are laid out; a
    // document without pages says why instead.
    void openAndWait(const QString &name, int count)
    {
        // With count 3 this waits for the label "/ 3"; with count 0 it waits for a notice instead.
        // A failed wait leaves only this helper, and the calling test carries on.
        frame->Open(name);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return count > 0 ? frame->liPages->text() == QStringLiteral("/ %1").arg(count)
                                 : !frame->Notice().isEmpty();
            },
            10000))
            << frame->liPages->text().toStdString();
        if (count == 0)
            EXPECT_EQ(frame->liPages->text(), QString()) << "no page count reads as a page";
    }
    bool waitPage(int page)
    {
        return QTest::qWaitFor(
            [&] {
                // Each poll paints synchronously, since a page is prepared only once it comes into
                // view. The page must therefore be in view already; otherwise this runs the full
                // 10 seconds and returns false.
                frame->View->viewport()->repaint();
                return frame->View->HasPageStream(page);
            },
            10000);
    }
    void typePage(const QString &text)
    {
        frame->edPage->setFocus();
        // Selecting the old text makes the typed text replace it instead of being added to it;
        // Return then commits the entry.
        frame->edPage->selectAll();
        QTest::keyClicks(frame->edPage, text);
        QTest::keyClick(frame->edPage, Qt::Key_Return);
    }

    QTemporaryDir dir;
    std::unique_ptr<testsupport::TTestProjectData> data;
    QWidget window;
    TPDFViewFrame *frame = nullptr;
};

} // namespace

TEST_F(PDFViewFrameTest, CollectsThePdfsAndConvertedFilesOfTheList)
{
    const QString a = testsupport::WritePagesPdf(file("a.pdf"), 3);
    testsupport::WriteFile(file("b.pcl"));
    const QString converted = testsupport::WritePagesPdf(file("b-converted.pdf"), 2);
    testsupport::WriteFile(file("c.ps"));
    const QString d = testsupport::WritePagesPdf(file("D.PDF"), 1);
    files().Add(a);
    const int b = files().Add(file("b.pcl"));
    // Ties the converted PDF to list entry b. The entry c.ps gets no such file, so four entries
    // give three documents: a.pdf, b.pcl by way of its conversion, and D.PDF, whose upper-case
    // extension still counts.
    SetPDFCustomInfo(files(), b, converted);
    files().Add(file("c.ps"));
    files().Add(d);

    // Before a document is shown (behind an error box, say) no placeholder
    // passes for a file name or a page.
    for (const QLabel *l : {frame->liFileName, frame->liFileIndex, frame->liPages})
        EXPECT_EQ(l->text(), QString()) << l->objectName().toStdString();
    EXPECT_EQ(frame->edPage->text(), QString());

    openAndWait(file("b.pcl"), 2);
    ASSERT_EQ(frame->Documents().size(), 3u);
    EXPECT_EQ(frame->Documents()[0].Path, a);
    EXPECT_EQ(frame->Documents()[1].Path, converted);
    // Entry is the position in the file list, not among the documents. The two agree here, but
    // D.PDF is document 2 and list entry 3.
    EXPECT_EQ(frame->Documents()[1].Entry, b);
    EXPECT_EQ(frame->Documents()[2].Path, d);
    EXPECT_EQ(frame->CurrentDocument(), 1);
    EXPECT_EQ(frame->CurrentFile(), converted);
    EXPECT_EQ(frame->liFileIndex->text(), "2 / 3");
    EXPECT_EQ(frame->liFileName->text(), file("b.pcl")); // its own name, not the temporary PDF's
    EXPECT_EQ(frame->edPage->text(), "1");
    EXPECT_TRUE(frame->Notice().isEmpty());

    // Stepping through the files, by command and by key.
    frame->miNextFile->trigger();
    EXPECT_EQ(frame->liFileIndex->text(), "3 / 3");
    EXPECT_EQ(frame->liFileName->text(), d);
    EXPECT_FALSE(frame->miNextFile->isEnabled());
    // Past the last document the command must leave the selection alone.
    frame->miNextFile->trigger();
    EXPECT_EQ(frame->CurrentDocument(), 2);
    frame->View->setFocus();
    // Two steps back from document 2 reach document 0.
    QTest::keyClick(frame->View, Qt::Key_PageUp, Qt::ControlModifier);
    QTest::keyClick(frame->View, Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(frame->CurrentDocument(), 0);
    EXPECT_FALSE(frame->miPrevFile->isEnabled());
    EXPECT_TRUE(frame->miNextFile->isEnabled());
    // An index out of range is ignored and the current document stays.
    frame->SelectDocument(-1);
    EXPECT_EQ(frame->CurrentDocument(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->liPages->text() == "/ 3"; }, 10000));
}

TEST_F(PDFViewFrameTest, PagesByCommandKeyAndNumber)
{
    files().Add(testsupport::WritePagesPdf(file("twenty.pdf"), 20));
    openAndWait(file("twenty.pdf"), 20);
    EXPECT_FALSE(frame->miPrevPage->isEnabled());
    EXPECT_TRUE(frame->miNextPage->isEnabled());

    frame->View->setFocus();
    QTest::keyClick(frame->View, Qt::Key_PageDown);
    // PageIndex counts from 0, while the page box and GoToPage count from 1.
    EXPECT_EQ(frame->View->PageIndex(), 1);
    EXPECT_EQ(frame->edPage->text(), "2");
    QTest::keyClick(frame->View, Qt::Key_PageUp);
    EXPECT_EQ(frame->View->PageIndex(), 0);

    struct Row
    {
        const char *typed;
        int page; // 1-based page afterwards
    };
    // The rows run in order, each starting from the page the one before left. "a12b" goes to 12;
    // zero, a number past the last page, one too large for an int, and text without digits all
    // keep 12 and restore it in the box. "  3 of 20" gives 3, so the first run of digits counts;
    // all digits joined would be 320, which is out of range.
    for (const Row &r : {Row{"a12b", 12}, Row{"0", 12}, Row{"21", 12}, Row{"99999999999", 12}, Row{"", 12},
                         Row{"x", 12}, Row{"20", 20}, Row{"  3 of 20", 3}}) {
        typePage(QString::fromLatin1(r.typed));
        EXPECT_EQ(frame->View->PageIndex(), r.page - 1) << r.typed;
        EXPECT_EQ(frame->edPage->text(), QString::number(r.page)) << r.typed;
    }

    frame->GoToPage(20);
    EXPECT_FALSE(frame->miNextPage->isEnabled());
    EXPECT_TRUE(frame->miPrevPage->isEnabled());

    // Up and Down scroll by the large change and keep the page box right.
    frame->GoToPage(3);
    const int v = frame->View->VertOffset();
    // typePage left the focus in the page box, so the arrow keys need it moved back to the
    // preview.
    frame->View->setFocus();
    QTest::keyClick(frame->View, Qt::Key_Down);
    EXPECT_EQ(frame->View->VertOffset(), v + 20);
    QTest::keyClick(frame->View, Qt::Key_Up);
    EXPECT_EQ(frame->View->VertOffset(), v);
}

TEST_F(PDFViewFrameTest, ZoomCommands)
{
    files().Add(testsupport::WritePagesPdf(file("four.pdf"), 4));
    openAndWait(file("four.pdf"), 4);
    TNicePreview &v = *frame->View;
    EXPECT_EQ(v.LastZoom(), zmFitToWidth);
    const float fit = v.Magnification();
    frame->miZoomIn->trigger();
    EXPECT_EQ(v.LastZoom(), zmCustom);
    // The step of 0.1 is added in double and then narrowed to float, and the expected value is
    // worked out the same way.
    EXPECT_FLOAT_EQ(v.Magnification(), float(double(fit) + 0.1));
    frame->miZoomOut->trigger();
    frame->miZoomOut->trigger();
    // One step in and two out leave fit - 0.1. Rounding in three steps adds up, hence the
    // tolerance.
    EXPECT_NEAR(v.Magnification(), fit - 0.1, 1e-5);
    frame->miActualSize->trigger();
    EXPECT_FLOAT_EQ(v.Magnification(), 1.0f);
    frame->miWholePage->trigger();
    EXPECT_TRUE(v.IsWholePage());
    EXPECT_EQ(v.Layout().PageCol, 1);
    EXPECT_LE(v.Layout().ScaledHeight(), v.viewport()->height());
    frame->miFitToWidth->trigger();
    EXPECT_FALSE(v.IsWholePage());
    // The window has not changed size, so fitting to the width again must give the magnification
    // measured at the start.
    EXPECT_FLOAT_EQ(v.Magnification(), fit);

    // The pages in view are recorded; the last, out of view, is not.
    ASSERT_TRUE(waitPage(0));
    EXPECT_FALSE(v.HasPageStream(3));
}

TEST_F(PDFViewFrameTest, SaysWhyNothingOrNotEverythingIsShown)
{
    testsupport::WriteFile(file("junk.pdf"), QByteArray(3000, '#'));
    pdf::TPdfLibrary lib;
    ASSERT_EQ(lib.LoadFromFile(testsupport::WritePagesPdf(file("plain.pdf"), 2), QString()), 1);
    // Encrypts the document held in the library and saves it under another name, so locked.pdf is
    // a sound file that cannot be opened without a password. Each of these calls returns 1 on
    // success.
    ASSERT_EQ(lib.Encrypt("o", "u", pdf::pdfStrength128AES, pdf::pdfPermAll), 1);
    ASSERT_EQ(lib.SaveToFile(file("locked.pdf")), 1);
    testsupport::WriteCutShortPdf(file("cut.pdf"));
    for (const char *name : {"junk.pdf", "locked.pdf", "cut.pdf"})
        files().Add(file(name));

    // Unreadable: no pages, an empty page box and count, nothing to step to.
    openAndWait(file("junk.pdf"), 0);
    EXPECT_EQ(frame->edPage->text(), QString());
    EXPECT_FALSE(frame->miPrevPage->isEnabled());
    EXPECT_FALSE(frame->miNextPage->isEnabled());
    EXPECT_TRUE(frame->Notice().contains("damaged or is not a PDF"));
    EXPECT_EQ(frame->View->Notice(), frame->Notice()); // on the empty desk
    // No result is checked for these three lines: they only have to run with no page to act on.
    frame->miNextPage->trigger();
    frame->miZoomIn->trigger();
    frame->View->viewport()->repaint();

    openAndWait(file("locked.pdf"), 0);
    EXPECT_TRUE(frame->Notice().contains("password"));

    // Cut short: every page laid out, the readable ones drawn, told once.
    openAndWait(file("cut.pdf"), 6);
    EXPECT_TRUE(frame->Notice().contains("damaged"));
    EXPECT_EQ(frame->liNotice->text(), frame->Notice()); // beside the pages
    ASSERT_TRUE(waitPage(0));

    // A file that is not in the list.
    frame->Open(QStringLiteral("/nowhere/else.pdf"));
    EXPECT_TRUE(frame->Notice().contains("not in the list"));
    EXPECT_EQ(frame->liFileName->text(), "/nowhere/else.pdf");
    EXPECT_EQ(frame->View->PageCount(), 0);
    // With no current document the index is -1, so one step forward lands on document 0.
    EXPECT_EQ(frame->CurrentDocument(), -1);
    // "Next file" still leads to the first document of the list.
    EXPECT_TRUE(frame->miNextFile->isEnabled());
    frame->miNextFile->trigger();
    EXPECT_EQ(frame->CurrentDocument(), 0);
    // Document 0 is junk.pdf, whose notice comes only once loading has failed. Checked straight
    // after the step, this shows that the old "not in the list" notice was cleared; running the
    // event loop first could let the new one in.
    EXPECT_TRUE(frame->Notice().isEmpty());
}

// However the previous document was left, the next one shown starts at the
// top of its first page.
TEST_F(PDFViewFrameTest, ANewlyShownDocumentStartsAtTheTopOfItsFirstPage)
{
    const QString six = testsupport::WritePagesPdf(file("a-six.pdf"), 6);
    const QString one = testsupport::WritePagesPdf(file("b-one.pdf"), 1);
    files().Add(six);
    files().Add(one);
    TNicePreview &v = *frame->View;
    // A click in the middle of the page now in view.
    auto click = [&] {
        // PageRect is in document coordinates, so the offsets are taken off to get viewport
        // coordinates: a page top at 3000 with the view scrolled to 3000 lands at y 0.
        // Intersecting with the viewport keeps the click on the visible part of a page taller than
        // the window.
        const QRect r = v.PageRect(v.PageIndex()).translated(v.DeltaX() - v.HorzOffset(), -v.VertOffset());
        QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, (r & v.viewport()->rect()).center());
    };
    struct Row
    {
        const char *how;
        std::function<void()> leave; // leaves the six pages on page 5
    };
    const Row rows[] = {
        {"page number", [&] { frame->GoToPage(5); }},
        {"clicked", [&] { frame->GoToPage(5); click(); }},
        {"zoomed in", [&] { frame->GoToPage(5); click(); frame->miZoomIn->trigger(); frame->miZoomIn->trigger(); }},
        {"scrolled", [&] { v.Scroll(int(v.PageRect(4).top() + 30 - v.VertOffset())); }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.how);
        openAndWait(six, 6);
        r.leave();
        v.viewport()->repaint();
        // Confirms that the row really left the first page; from the top of page 1 the checks
        // below would pass without proving anything.
        ASSERT_EQ(v.PageIndex(), 4);
        ASSERT_GT(v.VertOffset(), 0);

        frame->miNextFile->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return frame->liPages->text() == "/ 1"; }, 10000));
        v.viewport()->repaint();
        EXPECT_EQ(v.PageIndex(), 0);
        EXPECT_EQ(v.VertOffset(), 0);
        EXPECT_EQ(v.HorzOffset(), 0);
        EXPECT_EQ(frame->edPage->text(), "1");
        // The scroll bar keeps a value of its own, which has to follow the offset back to 0.
        EXPECT_EQ(v.verticalScrollBar()->value(), 0);

        frame->miPrevFile->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return frame->liPages->text() == "/ 6"; }, 10000));
        v.viewport()->repaint();
        EXPECT_EQ(v.PageIndex(), 0);
        EXPECT_EQ(v.VertOffset(), 0);
        // Undoes the magnification of the zoomed row, so every row starts from fit to width.
        frame->miFitToWidth->trigger();
    }
}

// A kilobyte that declares a million pages opens, scrolls to any page and
// closes without the window stopping for long: the preview holds nothing
// for a page before it comes into view.
TEST_F(PDFViewFrameTest, AMillionPagesOpenScrollAndCloseWithoutStopping)
{
    constexpr int kPages = 1000000;
    const QString many = testsupport::WriteManyPagesPdf(file("million.pdf"), 6);
    files().Add(many);
    TNicePreview &v = *frame->View;
    // Started before Open, so loading is measured along with the scrolling.
    testsupport::TStallWatch watch;
    frame->Open(many);
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.PageCount() > 0; }, 20000));
    EXPECT_EQ(v.PageCount(), kPages);
    EXPECT_EQ(frame->liPages->text(), "/ 1000000");
    EXPECT_TRUE(waitPage(0));

    // Wherever it goes, the page asked for is the one in view.
    auto shows = [&](int page) {
        TStallWatch::Spin(20);
        v.viewport()->repaint();
        // The page must be current, lie within the visible range and be named in the box. Page
        // index 654320 has to read as "654321".
        return v.PageIndex() == page && v.FirstVisiblePage() <= page && v.LastVisiblePage() >= page
               && frame->edPage->text() == QString::number(page + 1);
    };
    frame->GoToPage(kPages);
    EXPECT_TRUE(shows(kPages - 1));
    EXPECT_FALSE(frame->miNextPage->isEnabled());
    EXPECT_EQ(v.LastVisiblePage(), kPages - 1);
    typePage(QStringLiteral("654321"));
    EXPECT_TRUE(shows(654320));
    v.setFocus();
    QTest::keyClick(&v, Qt::Key_PageDown);
    EXPECT_TRUE(shows(654321));
    // The scroll bar reaches both ends and what lies between.
    QScrollBar *bar = v.verticalScrollBar();
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    // At the bottom several pages may be in view. After scrolling by the bar the first visible
    // page is the current one, whereas GoToPage above made the last page current.
    EXPECT_TRUE(shows(v.FirstVisiblePage()));
    EXPECT_EQ(v.LastVisiblePage(), kPages - 1);
    bar->setValue(bar->maximum() / 4);
    // A quarter of the way down should be near page index 250000; the tolerance is 1000 pages
    // either way.
    EXPECT_NEAR(v.FirstVisiblePage(), kPages / 4, kPages / 1000);
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_TRUE(shows(0));
    EXPECT_EQ(v.VertOffset(), 0);
    frame->miWholePage->trigger();
    frame->GoToPage(kPages / 2);
    EXPECT_TRUE(shows(kPages / 2 - 1));
    frame->miZoomIn->trigger();
    // Zooming must keep the current page in view although every page's position changes.
    EXPECT_TRUE(shows(kPages / 2 - 1));
    TStallWatch::Spin(200);
    // Read before the frame is deleted, so closing is held to its own limit of 2000 ms and not to
    // kStallMs.
    EXPECT_LE(watch.Longest(), kStallMs);

    QElapsedTimer closing;
    closing.start();
    delete frame;
    // Keeps TearDown from deleting the frame a second time.
    frame = nullptr;
    EXPECT_LT(closing.elapsed(), 2000);
}

TEST_F(PDFViewFrameTest, ADocumentDeletedWhileShownKeepsShowing)
{
    const QString gone = testsupport::WritePagesPdf(file("gone.pdf"), 5);
    files().Add(gone);
    openAndWait(gone, 5);
    ASSERT_TRUE(waitPage(0));
    // The removal has to succeed while the document is shown, and page 5 is asked for only
    // afterwards. The frame therefore cannot depend on opening the file again by its path.
    ASSERT_TRUE(QFile::remove(gone));
    frame->GoToPage(5);
    EXPECT_TRUE(waitPage(4));
    EXPECT_TRUE(frame->Notice().isEmpty());
}

TEST_F(PDFViewFrameTest, EscapeClosesTheWindowAndTheMenuOffersTheCommands)
{
    files().Add(testsupport::WritePagesPdf(file("one.pdf"), 1));
    openAndWait(file("one.pdf"), 1);
    QStringList menu;
    for (QAction *a : frame->pmView->actions())
        menu << a->text() + "|" + a->shortcut().toString();
    // Order, wording and shortcuts must all match. toString gives the portable key names, so the
    // text after the bar does not depend on the system's language.
    EXPECT_EQ(menu, QStringList({"Previous page|PgUp", "Next page|PgDown", "Previous file|Ctrl+PgUp",
                                 "Next file|Ctrl+PgDown", "Close|Esc"}));
    frame->View->setFocus();
    QTest::keyClick(frame->View, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
}

// Pictures of the preview over the real sample files in the Carbon style,
// for a person to look at; only when TOLVRETH_SHOTS names a folder.
TEST_F(PDFViewFrameTest, Shots)
{
    const QString out = qEnvironmentVariable("TOLVRETH_SHOTS");
    if (out.isEmpty())
        GTEST_SKIP() << "TOLVRETH_SHOTS is not set";
    QDir().mkpath(out);
    ASSERT_TRUE(widgets::SelectVisualStyle(widgets::kCarbonStyle));
    // The fixture built its frame before the style was chosen, so a new one is made under the
    // Carbon style. It goes into the window's existing layout, and TearDown deletes it as usual.
    delete frame;
    frame = new TPDFViewFrame(&window);
    window.layout()->addWidget(frame);
    window.resize(1280, 800);
    for (const QString &pdf : testsupport::samples(QStringLiteral("pdf")))
        files().Add(pdf);
    // Pairs the first PCL sample with the second PDF sample as its converted file, just to have
    // such an entry in the list. value() gives an empty string if a sample is absent, where
    // indexing would be out of bounds.
    SetPDFCustomInfo(files(), files().Add(testsupport::samples(QStringLiteral("pcl")).value(0)),
                     testsupport::samples(QStringLiteral("pdf")).value(1));
    testsupport::WriteCutShortPdf(file("cut.pdf"));
    files().Add(file("cut.pdf"));

    auto shoot = [&](const char *name) {
        const int first = frame->View->FirstVisiblePage(), last = frame->View->LastVisiblePage();
        // Waits for each visible page so that none is pictured half done; the test on i skips the
        // loop when the first visible index is negative. The result of waitPage is ignored, so a
        // page that cannot be drawn costs up to 10 seconds but the picture is still taken.
        for (int i = first; i >= 0 && i <= last; ++i)
            waitPage(i);
        QTest::qWait(50);
        EXPECT_TRUE(window.grab().save(out + "/" + name));
    };
    openAndWait(testsupport::samplesDir() + "/pdf/annots.pdf", 6);
    shoot("preview-fit-to-width.png");
    frame->miWholePage->trigger();
    shoot("preview-whole-page.png");
    frame->miActualSize->trigger();
    frame->miNextFile->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->View->PageCount() > 0; }, 10000));
    frame->miZoomIn->trigger();
    frame->miZoomIn->trigger();
    shoot("preview-zoomed.png");
    openAndWait(file("cut.pdf"), 6);
    frame->miWholePage->trigger();
    shoot("preview-damaged.png");
    files().Add(testsupport::WriteManyPagesPdf(file("million.pdf"), 6));
    openAndWait(file("million.pdf"), 1000000);
    frame->GoToPage(3);
    shoot("preview-million-pages.png");
    // Comes last because it leaves the frame with no document, to picture the notice on the empty
    // desk.
    frame->Open(QStringLiteral("/nowhere/else.pdf"));
    shoot("preview-not-in-list.png");
}
