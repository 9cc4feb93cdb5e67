/*
 * Follows files through TPCLViewForm: a PDF goes straight to the preview, while a print file is
 * first converted in the background to a temporary PDF whose path is kept with its entry in the
 * file list. The fixture loads a small folder and notes what the temporary folder held before, so
 * that a test can tell what a viewing left behind. Converted files outlive the window that made
 * them, which is why each clean-up calls RemoveConvertedFiles(). The last test needs no fixture
 * and compares the drawn pages pixel by pixel with Poppler's.
 */
#include "app/PCLViewForm.h"

#include "app/PCLProjectData.h"
#include "files/FileList.h"
#include "forms/PDFViewFrame.h"
#include "foundation/FileUtils.h"
#include "interpreters/InterpreterPackages.h"
#include "pdf/PageRenderer.h"
#include "support/ModalCloser.h"
#include "support/Shots.h"
#include "support/TestSupport.h"
#include "widgets/InfiniteProgress.h"
#include "widgets/NicePreview.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <poppler-qt6.h>

using namespace forms;
using namespace app;
using testsupport::WaitUntil;

namespace {

// A folder of the project file list: a PCL file, a PDF under an upper-case
// extension, a PostScript file without a page, one that never ends, and a
// text file the list does not take.
class PCLViewFormTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The first test expects this name as the window's title.
        QApplication::setApplicationDisplayName(QStringLiteral("Quenbry Tolvreth"));
        interpreters::BoxedApp::SetProgramFolder(QFileInfo(testsupport::binDir()).absolutePath());
        // Failed conversions are expected here.
        QLoggingCategory::setFilterRules(QStringLiteral("tolvreth.fileview.warning=false"));
    }
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The names are the tests' own: owl.pcl holds the fills.pcl sample.
        pcl = dir.filePath(QStringLiteral("owl.pcl"));
        pdf = dir.filePath(QStringLiteral("alphabet.PDF"));
        bad = dir.filePath(QStringLiteral("bad.ps"));
        loop = dir.filePath(QStringLiteral("loop.ps"));
        text = dir.filePath(QStringLiteral("notes.txt"));
        ASSERT_TRUE(QFile::copy(testsupport::samplesDir() + QStringLiteral("/pcl/fills.pcl"), pcl));
        ASSERT_TRUE(QFile::copy(testsupport::samplesDir() + QStringLiteral("/pdf/alphabet.pdf"), pdf));
        testsupport::WriteFile(bad, "%!PS\nno page here\n");
        // An empty procedure repeated without end, so a conversion of this file finishes only when
        // it is stopped.
        testsupport::WriteFile(loop, "%!PS\n{} loop\n");
        testsupport::WriteFile(text, "just text\n");
        data = TProjectData::Create<TPCLProjectData>();
        data->Load(dir.path() + QLatin1Char('/'));
        // Five files were written, but notes.txt matches none of the product's masks. alphabet.PDF
        // counts only because the masks ignore case.
        ASSERT_EQ(data->Files()->Count(), 4);
        // Files that other programs keep in the temporary folder are noted here and later left out
        // by tempAdded().
        tempBefore = testsupport::FilesIn(foundation::GetTempFolder());
    }
    void TearDown() override
    {
        // Runs also when an assertion stopped SetUp() early; the call is static and resetting an
        // empty pointer does nothing, so neither needs data to exist.
        TPCLViewForm::RemoveConvertedFiles();
        data.reset();
    }

    // The path of the PDF kept with the file's entry, empty when there is none. An unlisted file
    // gives a text that is not empty, so that a check for "not converted" fails for it instead of
    // passing by accident.
    QString converted(const QString &file) const
    {
        files::TFileList *list = data->Files();
        const int i = list->IndexOF(file);
        return i < 0 ? QStringLiteral("<not listed>") : forms::GetPDFCustomInfo(*list, i);
    }
    // Whatever a viewing left in the temporary folder.
    QStringList tempAdded() const
    {
        QStringList now = testsupport::FilesIn(foundation::GetTempFolder());
        for (const QString &f : tempBefore)
            now.removeAll(f);
        return now;
    }

    QTemporaryDir dir;
    QString pcl, pdf, bad, loop, text;
    std::unique_ptr<TPCLProjectData> data;
    QStringList tempBefore;
};

} // namespace

TEST_F(PCLViewFormTest, APdfIsShownAsItIsWithoutConversion)
{
    TPCLViewForm form;
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(form.windowState() & Qt::WindowMaximized);
    EXPECT_EQ(form.windowTitle(), "Quenbry Tolvreth");
    // Connected before the file is opened, so that an early signal is not missed.
    QSignalSpy drawn(&form, &TPCLViewForm::FirstPageDrawn);
    form.show();
    form.ViewFile(pdf); // ".PDF" is a PDF too
    EXPECT_FALSE(form.IsConverting());
    EXPECT_EQ(form.CurrentFile(), pdf);
    EXPECT_EQ(form.PDFViewFrame->CurrentFile(), pdf);
    EXPECT_TRUE(WaitUntil([&] { return drawn.count() > 0; }));
    // Neither a path in the entry nor a new temporary file: the preview reads the user's own PDF.
    EXPECT_TRUE(converted(pdf).isEmpty());
    EXPECT_TRUE(tempAdded().isEmpty()) << tempAdded().join(' ').toStdString();
    EXPECT_FALSE(form.Aborted());
}

TEST_F(PCLViewFormTest, APrintFileIsConvertedOnceInTheBackgroundAndKeptWithItsEntry)
{
    // On the heap, because the test later replaces this window by a second one while the file list
    // stays.
    std::unique_ptr<TPCLViewForm> form(new TPCLViewForm);
    QSignalSpy drawn(form.get(), &TPCLViewForm::FirstPageDrawn);
    form->show();
    form->ViewFile(pcl);
    // The window is there at once and shows that it is busy.
    ASSERT_TRUE(form->IsConverting());
    EXPECT_TRUE(form->BusyPanel->isVisible());
    EXPECT_FALSE(form->PDFViewFrame->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return !form->IsConverting(); }, 30000));
    const QString temp = converted(pcl);
    ASSERT_FALSE(temp.isEmpty());
    EXPECT_TRUE(temp.endsWith(QStringLiteral(".pdf")));
    EXPECT_EQ(testsupport::ReadFile(temp).left(5), "%PDF-");
    EXPECT_TRUE(form->PDFViewFrame->isVisible());
    EXPECT_EQ(form->PDFViewFrame->CurrentFile(), temp);
    EXPECT_TRUE(WaitUntil([&] { return drawn.count() > 0; }));
    // Holds exactly one path because TearDown() empties this process-wide list after every test.
    EXPECT_EQ(TPCLViewForm::ConvertedFiles(), QStringList{temp});

    // Viewed again in the same folder visit: nothing is converted.
    form.reset(new TPCLViewForm);
    // The new window finds the path in the list entry, not in anything the first window kept, and
    // so has the PDF ready when ViewFile() returns.
    form->ViewFile(pcl);
    EXPECT_FALSE(form->IsConverting());
    EXPECT_EQ(form->PDFViewFrame->CurrentFile(), temp);
    form.reset();

    // After the folder is read again the next viewing converts again; the
    // process's converted files go when the program ends.
    data->Load(dir.path() + QLatin1Char('/'));
    // Reading the folder again forgets the path, but the PDF itself stays on disk until
    // RemoveConvertedFiles() deletes it.
    EXPECT_TRUE(converted(pcl).isEmpty());
    TPCLViewForm::RemoveConvertedFiles();
    EXPECT_FALSE(QFileInfo::exists(temp));
}

TEST_F(PCLViewFormTest, AFailedConversionSaysSoLeavesNothingAndAbortsTheViewing)
{
    // Collects the text of the message box and closes it; nobody is there to answer it.
    testsupport::TModalCloser closer;
    QPointer<TPCLViewForm> form = new TPCLViewForm; // it frees itself when it closes
    bool aborted = false;
    // Aborted() has to be read while the window finishes, since the wait below ends only when the
    // window has been deleted.
    QObject::connect(form, &QDialog::finished, [&] { aborted = form->Aborted(); });
    form->show();
    form->ViewFile(bad);
    ASSERT_TRUE(WaitUntil([&] { return form.isNull(); }, 30000));
    // The text, the file, and why on a line of its own.
    ASSERT_EQ(closer.Messages.size(), 1);
    EXPECT_TRUE(closer.Messages[0].startsWith(QStringLiteral("Can not view file\n") + bad + u'\n'))
        << closer.Messages[0].toStdString();
    EXPECT_TRUE(closer.Messages[0].contains(QLatin1String("found no page"))) << closer.Messages[0].toStdString();
    EXPECT_TRUE(aborted);
    EXPECT_TRUE(converted(bad).isEmpty());
    EXPECT_TRUE(tempAdded().isEmpty()) << tempAdded().join(' ').toStdString();
}

TEST_F(PCLViewFormTest, EscStopsALoopingConversionKillsTheInterpreterAndSaysNothing)
{
    testsupport::TModalCloser closer;
    QPointer<TPCLViewForm> form = new TPCLViewForm;
    form->show();
    // The window has to be active before it can have a focus widget to receive the key.
    QApplication::setActiveWindow(form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    form->ViewFile(loop);
    ASSERT_TRUE(form->IsConverting());
    // Waits for a running child process, so that Esc has a live interpreter to kill and not just a
    // conversion about to start.
    ASSERT_TRUE(WaitUntil([] { return testsupport::ChildCount() > 0; }, 20000)) << "interpreter never started";
    QTest::keyClick(form->focusWidget() ? form->focusWidget() : form.data(), Qt::Key_Escape);
    // The window closes on Esc but is deleted later through the event loop, so its state can still
    // be read here. Sending the deferred deletions by hand further down completes the deletion.
    ASSERT_FALSE(form.isNull());
    EXPECT_FALSE(form->IsConverting());
    EXPECT_TRUE(form->Aborted());
    // Checked without a wait: the interpreter must be gone by the time the key press has been
    // handled.
    EXPECT_EQ(testsupport::ChildCount(), 0);
    EXPECT_TRUE(closer.Messages.isEmpty());
    EXPECT_TRUE(converted(loop).isEmpty());
    EXPECT_TRUE(tempAdded().isEmpty()) << tempAdded().join(' ').toStdString();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());

    // Closing the window while it converts stops the interpreter as well;
    // so does its Cancel button.
    for (bool button : {false, true}) {
        auto *view = new TPCLViewForm;
        view->show();
        view->ViewFile(loop);
        ASSERT_TRUE(WaitUntil([] { return testsupport::ChildCount() > 0; }, 20000));
        if (button)
            QTest::mouseClick(view->btnCancel, Qt::LeftButton);
        // The first pass deletes the window in the middle of the conversion, the second after
        // Cancel. A deferred deletion still pending from the click is dropped together with the
        // object, so it is not deleted twice.
        delete view;
        EXPECT_EQ(testsupport::ChildCount(), 0) << button;
        EXPECT_TRUE(tempAdded().isEmpty()) << tempAdded().join(' ').toStdString();
    }
}

TEST_F(PCLViewFormTest, AFileOutsideTheListIsHandedToThePreviewUnconverted)
{
    TPCLViewForm form;
    // The text file has no entry in the list, so there is nowhere to keep a converted path; the
    // preview gets the file itself and answers with a notice.
    form.ViewFile(text);
    EXPECT_FALSE(form.IsConverting());
    EXPECT_FALSE(form.Aborted());
    EXPECT_EQ(form.CurrentFile(), text);
    EXPECT_FALSE(form.PDFViewFrame->Notice().isEmpty());
    EXPECT_TRUE(tempAdded().isEmpty());
}

// A PDF is shown as it is: one of which no page can be read says that it
// cannot be shown, whether it was cut short or is no PDF at all.
TEST_F(PCLViewFormTest, APdfOfWhichNoPageCanBeReadSaysItCannotBeShown)
{
    const QString notReally = dir.filePath(QStringLiteral("notreally.pdf"));
    testsupport::WriteFile(notReally, "%PDF-1.4\nnot really\n");
    for (const QString &file : {testsupport::WriteTruncatedPdf(dir.filePath(QStringLiteral("truncated.pdf"))), notReally}) {
        SCOPED_TRACE(file.toStdString());
        // The fixture loaded the folder before these files existed. Without an entry they would be
        // handled as files outside the list, which is the case of the test above.
        data->Files()->Add(file);
        TPCLViewForm form;
        form.ViewFile(file);
        EXPECT_FALSE(form.IsConverting());
        // The notice comes some time after ViewFile() returns, as the preview finds out by itself
        // that no page can be read.
        ASSERT_TRUE(WaitUntil([&] { return !form.PDFViewFrame->Notice().isEmpty(); }))
            << form.PDFViewFrame->Notice().toStdString();
        EXPECT_TRUE(form.PDFViewFrame->Notice().contains(QLatin1String("cannot be shown")))
            << form.PDFViewFrame->Notice().toStdString();
        EXPECT_EQ(form.PDFViewFrame->View->PageCount(), 0);
        // An unreadable PDF leaves the window open with its notice; unlike a failed conversion, it
        // does not abort the viewing.
        EXPECT_FALSE(form.Aborted());
    }
}

// Pictures of the file view in the Carbon style, for a person to look at:
// busy converting, a converted PCL page, a PDF. Only when TOLVRETH_SHOTS
// names a folder.
TEST_F(PCLViewFormTest, Pictures)
{
    const QString out = testsupport::ShotsFolder();
    if (out.isEmpty())
        GTEST_SKIP() << "TOLVRETH_SHOTS is not set";
    // Hides the fixture's owl within this test; the picture shows the golfer sample. The folder is
    // loaded again below so that the copy gets an entry.
    const QString owl = dir.filePath(QStringLiteral("golfer.pcl"));
    ASSERT_TRUE(QFile::copy(testsupport::samplesDir() + QStringLiteral("/pcl/golfer-ljet4.pcl"), owl));
    data->Load(dir.path() + QLatin1Char('/'));
    // Handles pending events first so that the grab shows the finished layout. An assertion that
    // fails in here leaves only the lambda, and the test goes on with the next picture.
    auto shoot = [&](QWidget &w, const char *name) {
        QApplication::processEvents();
        ASSERT_TRUE(w.grab().save(QDir(out).filePath(QLatin1String(name)))) << name;
    };
    {
        TPCLViewForm form;
        form.show();
        form.ViewFile(loop);
        ASSERT_TRUE(WaitUntil([] { return testsupport::ChildCount() > 0; }, 20000));
        // Ticks by hand instead of waiting for the timer. The loop file keeps the window busy
        // until the form is destroyed at the end of this block.
        for (int i = 0; i < 40; ++i) // the spinner turns a little
            form.BusyProgress->Tick();
        shoot(form, "fileview-converting.png");
    }
    for (auto [file, name] : {std::pair{owl, "fileview-pcl.png"}, std::pair{pdf, "fileview-pdf.png"}}) {
        TPCLViewForm form;
        QSignalSpy drawn(&form, &TPCLViewForm::FirstPageDrawn);
        form.show();
        form.ViewFile(file);
        ASSERT_TRUE(WaitUntil([&] { return drawn.count() > 0; }, 30000)) << name;
        widgets::TNicePreview *view = form.PDFViewFrame->View;
        // The signal tells of the first page only, so this waits until each visible page has its
        // stream. Starting from 0 at the least keeps a negative page number away from
        // HasPageStream().
        WaitUntil([&] {
            for (int page = std::max(0, view->FirstVisiblePage()); page <= view->LastVisiblePage(); ++page)
                if (!view->HasPageStream(page))
                    return false;
            return true;
        });
        shoot(form, name);
    }
}

// Every sample, PDF or print file (converted as the file view converts it),
// drawn through the file view and read back from the screen, against
// Poppler's Splash rasteriser drawing the same page at the same resolution:
// at most 0.5 % of a page's pixels differ by more than 64 in a channel.
TEST(PCLViewFidelity, EverySampleShowsWhatSplashDraws)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList names;
    for (const char *kind : {"pdf", "pcl", "pxl", "ps", "eps", "prn", "xps", "oxps"})
        for (const QString &sample : testsupport::samples(QLatin1String(kind))) {
            const QString copy = dir.filePath(QFileInfo(sample).fileName());
            // QFile::copy() does not overwrite, so two samples of the same name in different
            // folders stop the test here.
            ASSERT_TRUE(QFile::copy(sample, copy));
            names << QFileInfo(sample).fileName();
        }
    // Keeps the test from passing on an empty or incomplete sample folder, where the loop below
    // would have little or nothing to compare.
    for (const char *must : {"owl.pcl", "grashopp.pcl", "golfer-ljet4.pcl"})
        ASSERT_TRUE(names.contains(QLatin1String(must))) << must;
    auto data = TProjectData::Create<TPCLProjectData>();
    data->Load(dir.path() + QLatin1Char('/'));

    constexpr int kPagesPerFile = 4;
    for (const QString &name : std::as_const(names)) {
        SCOPED_TRACE(name.toStdString());
        const QString file = dir.filePath(name);
        TPCLViewForm form;
        // A maximized window would make the page size depend on the screen; the fixed size gives
        // the same resolution everywhere.
        form.setWindowState(Qt::WindowNoState);
        form.resize(900, 1200);
        form.show();
        form.ViewFile(file);
        ASSERT_TRUE(WaitUntil([&] { return !form.IsConverting(); }, 60000));
        forms::TPDFViewFrame *frame = form.PDFViewFrame;
        widgets::TNicePreview *view = frame->View;
        ASSERT_TRUE(WaitUntil([&] { return view->PageCount() > 0; }, 30000)) << frame->Notice().toStdString();
        // The whole page has to fit the viewport, because the cell is later required to lie
        // completely inside the grabbed picture.
        view->ViewWholePage();

        // Loads the file the preview shows, which for a print file is the converted PDF. Both
        // sides so draw the same document, and what is measured is the drawing, not the
        // conversion.
        std::unique_ptr<Poppler::Document> reference = Poppler::Document::load(frame->CurrentFile());
        ASSERT_TRUE(reference);
        reference->setRenderHint(Poppler::Document::Antialiasing, true);
        reference->setRenderHint(Poppler::Document::TextAntialiasing, true);
        reference->setPaperColor(Qt::white);
        for (int page = 0; page < std::min(view->PageCount(), kPagesPerFile); ++page) {
            SCOPED_TRACE(page + 1);
            // GoToPage() counts from 1, whereas PageRect(), IsPageSharp() and Poppler's page()
            // count from 0.
            frame->GoToPage(page + 1);
            ASSERT_TRUE(WaitUntil(
                [&] {
                    // Paints at once on every try; the comparison may begin only when the page is
                    // shown sharp, or a coarse picture would count as a difference.
                    view->viewport()->repaint();
                    return view->IsPageSharp(page);
                },
                60000))
                << frame->Notice().toStdString();
            // Both pictures are brought to the same format, so that their pixels can be compared
            // channel by channel.
            const QImage shown = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            // Moves the page from document to viewport coordinates by taking off the scroll
            // offsets: a top edge at 1300 with a vertical offset of 1290 lies at 10 in the grabbed
            // picture.
            const QRect cell = view->PageRect(page).translated(view->DeltaX() - view->HorzOffset(), -view->VertOffset());
            ASSERT_TRUE(shown.rect().contains(cell));

            std::unique_ptr<Poppler::Page> p = reference->page(page);
            const QSizeF points = p->pageSizeF();
            const QSize size = pdf::TPageRenderer::FittedSize(points, view->PageBox());
            // Poppler wants dots per inch, and a point is 1/72 inch: a page 612 points wide drawn
            // 765 pixels wide needs 765 * 72 / 612 = 90. Each direction has its own value because
            // the fitted size is in whole pixels.
            const QImage splash = p->renderToImage(size.width() * 72.0 / points.width(),
                                                   size.height() * 72.0 / points.height(), 0, 0, size.width(),
                                                   size.height())
                                      .convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(splash.size(), size);
            // The picture is centred in its cell, with each half rounded down by itself: a cell of
            // 800 and a picture of 799 give 400 - 399 = 1, where half of the difference would give
            // 0. One pixel of shift would spoil the comparison along every edge.
            const QPoint origin = cell.topLeft() + QPoint(cell.width() / 2 - size.width() / 2,
                                                          cell.height() / 2 - size.height() / 2);
            // The sheet's frame covers the cell's outer ring of pixels.
            const QRect inside = cell.adjusted(1, 1, -1, -1);
            qint64 compared = 0, differing = 0;
            for (int y = 0; y < size.height(); ++y)
                for (int x = 0; x < size.width(); ++x) {
                    const QPoint at = origin + QPoint(x, y);
                    if (!inside.contains(at))
                        continue;
                    const QRgb a = shown.pixel(at), b = splash.pixel(x, y);
                    ++compared;
                    // Adds 1 for a pixel in which at least one channel is off by more than 64,
                    // however many are; a difference of exactly 64 still passes.
                    differing += std::abs(qRed(a) - qRed(b)) > 64 || std::abs(qGreen(a) - qGreen(b)) > 64
                                 || std::abs(qBlue(a) - qBlue(b)) > 64;
                }
            // Without a compared pixel the share below would be a division of zero by zero.
            ASSERT_GT(compared, 0);
            // Of 480000 compared pixels, for example, up to 2400 may differ.
            EXPECT_LE(double(differing) / double(compared), 0.005) << differing << " of " << compared;
        }
    }
    // There is no fixture here to do it, and the converted files stay after their windows have
    // gone.
    TPCLViewForm::RemoveConvertedFiles();
}
