/*
 * Drives the preview window as a user would, with keys, clicks, menu actions and modal dialogs,
 * over one grouped report. The fixture prepares the report module, and a test then opens a window
 * on it, so the module has to be prepared first and outlive the window. Window and module are
 * compared throughout: page counts, text positions and outline entries come from the module and
 * must agree with what the window shows. Printed and exported files are read back to check their
 * contents.
 */
#include "reports/ReportPreview.h"

#include "reports/FRXData.h"
#include "reports/ReportExport.h"
#include "reports/ReportFixture.h"
#include "reports/ReportStyle.h"
#include "support/Shots.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace reports;

namespace {

// Stands in for the two places where the window would wait for a person. The file name question is
// answered with nextFile and counted in asked, an empty nextFile acting as a cancelled question.
// Error texts are collected in errors instead of being shown, so a test can compare them and no
// message box blocks the run.
class TTestPreview : public TReportPreview
{
public:
    using TReportPreview::TReportPreview;
    QStringList errors;
    QString nextFile;
    int asked = 0;

protected:
    QString AskFileName(const TReportExportFilter &) override
    {
        ++asked;
        return nextFile;
    }
    void ShowError(const QString &Text) override { errors << Text; }
};

// A report of three folders, 120 rows on three pages or more, with the
// folders as groups (so there is an outline).
class ReportPreviewTest : public reportstest::HostileRowsTest
{
protected:
    void SetUp() override
    {
        // The base fixture comes first. Rows, grouping, name and view properties are all set
        // before CreateReport and Prepare, because the pages are laid out from them.
        HostileRowsTest::SetUp();
        UseRows(reportstest::GroupedRows(120, 3));
        reportstest::GroupByFolder(*rows);
        report = reportstest::ReportOf({QStringLiteral("FileName"), QStringLiteral("FileSize")});
        report->SetName(QStringLiteral("Weekly list"));
        report->Layout()->SetViewProperties(TReportLayout::rstSummary);
        module.CreateReport(*report, &style, *rows);
        ASSERT_TRUE(module.Prepare());
        // Later tests go to page 2 and print pages 2 to 3, so a shorter layout would make them
        // meaningless.
        ASSERT_GE(module.PageCount(), 3);
    }

    void open()
    {
        // Needs a prepared module. Assigning here also destroys a window left from an earlier
        // call, but only after the new one has been built, so a test that changes the module in
        // between resets the pointer itself.
        preview = std::make_unique<TTestPreview>(module);
        preview->resize(1000, 760);
        preview->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(preview.get()));
        preview->activateWindow();
        // Key presses and the hasFocus checks depend on the window being active, not merely
        // visible.
        ASSERT_TRUE(QTest::qWaitForWindowActive(preview.get()));
    }

    // The page and place of the first text holding Text, from page From.
    std::pair<int, QRectF> textAt(const QString &Text, int From = 1)
    {
        // Pages count from 1, which leaves page 0 with a null rectangle to mean that nothing was
        // found. The comparison is case-sensitive, so callers pass the text as it is printed, such
        // as "file050", even where the preview was asked for "FILE05".
        for (int page = From; page <= module.PageCount(); ++page)
            for (const TFRXData::TPageText &t : module.PageTexts(page))
                if (t.Text.contains(Text))
                    return {page, t.Rect};
        return {0, QRectF()};
    }

    const TReportStyle style = TReportStyle::Third();
    std::unique_ptr<TKVReportProperties> report;
    // Declared before the preview, so it is destroyed after the window that shows its pages.
    TFRXData module;
    std::unique_ptr<TTestPreview> preview;
    QTemporaryDir dir;
};

// Runs Script on the first modal dialog of type Dialog once it is open.
template <class Dialog>
void whenOpen(std::function<void(Dialog &)> Script)
{
    // Call this before the action that opens the dialog. The timer cannot fire until an event loop
    // runs, and that is the dialog's own loop, started inside the action. QTRY_VERIFY then goes on
    // handling events until the modal widget has the expected type, and a failure there returns
    // from the lambda alone.
    QTimer::singleShot(0, [Script] {
        QTRY_VERIFY(qobject_cast<Dialog *>(QApplication::activeModalWidget()) != nullptr);
        auto *d = qobject_cast<Dialog *>(QApplication::activeModalWidget());
        Script(*d);
        // A script that accepted its dialog has already closed it. Otherwise the dialog is
        // rejected here, because the action that opened it returns only when the dialog ends.
        if (d->isVisible())
            d->reject();
    });
}

} // namespace

TEST_F(ReportPreviewTest, TheNavigatorAndItsKeys)
{
    open();
    const int pages = module.PageCount();
    EXPECT_EQ(preview->PageCount(), pages);
    EXPECT_EQ(preview->windowTitle(), QStringLiteral("Preview - Weekly list"));
    EXPECT_EQ(preview->liPages->text(), QStringLiteral("of %1").arg(pages));
    EXPECT_EQ(preview->CurrentPage(), 1);
    // On page 1 there is nowhere to go back to, so both backward actions are off; the last page
    // does the same to actNext below.
    EXPECT_FALSE(preview->actFirst->isEnabled());
    EXPECT_FALSE(preview->actPrior->isEnabled());

    QTest::keyClick(preview->View, Qt::Key_PageDown);
    EXPECT_EQ(preview->CurrentPage(), 2);
    // The page box has to follow moves made with the keys, not only cause moves itself.
    EXPECT_EQ(preview->sbPage->value(), 2);
    EXPECT_TRUE(preview->actPrior->isEnabled());
    QTest::keyClick(preview->View, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(preview->CurrentPage(), pages);
    EXPECT_FALSE(preview->actNext->isEnabled());
    QTest::keyClick(preview->View, Qt::Key_PageUp);
    EXPECT_EQ(preview->CurrentPage(), pages - 1);
    QTest::keyClick(preview->View, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(preview->CurrentPage(), 1);

    // The page box: Ctrl+G, a number, Enter.
    QTest::keyClick(preview->View, Qt::Key_G, Qt::ControlModifier);
    EXPECT_TRUE(preview->sbPage->hasFocus());
    // The typed digits must replace the number in the box rather than join it: with 1 shown,
    // typing 4 has to mean page 4 and not 14.
    QTest::keyClicks(preview->sbPage, QString::number(pages));
    QTest::keyClick(preview->sbPage, Qt::Key_Return);
    EXPECT_EQ(preview->CurrentPage(), pages);
    preview->GoToPage(pages + 5);
    // A number past the end is held to the last page.
    EXPECT_EQ(preview->CurrentPage(), pages);

    // Scrolling tells the page shown.
    preview->GoToPage(1);
    // Going back to page 1 first moves the bar away from its end. Setting a scroll bar to the
    // value it already has sends no signal, so the check below would prove nothing.
    QScrollBar *bar = preview->View->verticalScrollBar();
    bar->setValue(bar->maximum());
    EXPECT_EQ(preview->sbPage->value(), pages);
}

TEST_F(ReportPreviewTest, ZoomFollowsTheCommandsAndTheWindow)
{
    open();
    // The page's width at first, following the window.
    EXPECT_EQ(preview->ZoomMode(), TReportPreview::zmPageWidth);
    EXPECT_EQ(preview->cbZoom->currentText(), QStringLiteral("Page width"));
    const double wide = preview->Zoom();
    const int viewport = preview->View->viewport()->width();
    // 794 pixels at 96 dpi are 210 mm, the width of an A4 page. The zoomed page has to fill the
    // viewport less 24 pixels, give or take 2: at 96 dpi a viewport of 974 gives 950 / 794, a zoom
    // of about 1.2.
    EXPECT_NEAR(wide * 794 * preview->View->logicalDpiX() / 96.0, viewport - 24, 2);
    preview->resize(700, 760);
    // Lets the resize reach the view before the zoom is read.
    QTest::qWait(10);
    EXPECT_LT(preview->Zoom(), wide);

    // A fixed zoom also leaves the page width mode, so later resizing no longer decides the
    // factor.
    QTest::keyClick(preview->View, Qt::Key_0, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(preview->Zoom(), 1.0);
    EXPECT_EQ(preview->ZoomMode(), TReportPreview::zmFactor);
    EXPECT_EQ(preview->cbZoom->currentText(), QStringLiteral("100%"));
    preview->actZoomIn->trigger();
    EXPECT_DOUBLE_EQ(preview->Zoom(), 1.25);
    preview->actZoomOut->trigger();
    preview->actZoomOut->trigger();
    // From 1.25 the two steps out go through 1.0 to 0.75.
    EXPECT_DOUBLE_EQ(preview->Zoom(), 0.75);
    // The box: 200 %.
    preview->cbZoom->setCurrentIndex(preview->cbZoom->findText(QStringLiteral("200%")));
    // Setting the index from code does not send activated, which Qt keeps for a choice made by the
    // user, so the signal is sent by hand.
    emit preview->cbZoom->activated(preview->cbZoom->currentIndex());
    EXPECT_DOUBLE_EQ(preview->Zoom(), 2.0);
    // A zoom keeps the page shown.
    preview->GoToPage(2);
    preview->SetZoom(0.5);
    EXPECT_EQ(preview->CurrentPage(), 2);
    // At the highest zoom the page is drawn straight: paper and ink.
    preview->SetZoom(8.0);
    preview->GoToPage(1);
    // Moves the viewport from the page's corner into its content, where both paper and text can be
    // expected.
    preview->View->horizontalScrollBar()->setValue(300);
    preview->View->verticalScrollBar()->setValue(700);
    const QImage close = preview->View->viewport()->grab().toImage();
    int paper = 0, ink = 0;
    for (int y = 0; y < close.height(); y += 3)
        for (int x = 0; x < close.width(); x += 3) {
            // Only each third pixel in both directions is looked at, to keep the loop short. A
            // dark pixel counts as ink only if it differs from the corner pixel, so an evenly dark
            // picture cannot pass for text.
            paper += close.pixel(x, y) == qRgb(255, 255, 255);
            ink += qGray(close.pixel(x, y)) < 120 && close.pixel(x, y) != close.pixel(0, 0);
        }
    EXPECT_GT(paper, 1000);
    EXPECT_GT(ink, 10);

    QTest::keyClick(preview->View, Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(preview->ZoomMode(), TReportPreview::zmWholePage);
    const int height = preview->View->viewport()->height();
    // 1123 pixels at 96 dpi are the 297 mm height of an A4 page. This is an upper bound and not an
    // equality, because the width may be the side that limits the zoom.
    EXPECT_LE(preview->Zoom() * 1123 * preview->View->logicalDpiX() / 96.0, height - 23);
    EXPECT_EQ(preview->cbZoom->currentText(), QStringLiteral("Whole page"));
}

TEST_F(ReportPreviewTest, FindMarksEachMatchInTurn)
{
    open();
    QTest::keyClick(preview->View, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(preview->pnFind->isVisible());
    EXPECT_TRUE(preview->edFind->hasFocus());
    // The capitals are deliberate: the rows print lower case names, so a match shows that the
    // search ignores case at first. "FILE05" fits file050 to file059, in that order.
    QTest::keyClicks(preview->edFind, QStringLiteral("FILE05"));
    QTest::keyClick(preview->edFind, Qt::Key_Return);
    const auto first = textAt(QStringLiteral("file050"));
    ASSERT_GT(first.first, 0);
    EXPECT_EQ(preview->MatchPage(), first.first);
    // Page and rectangle together identify the match; the page alone would also fit a neighbouring
    // row.
    EXPECT_EQ(preview->MatchRect(), first.second);
    EXPECT_EQ(preview->CurrentPage(), first.first);

    QTest::keyClick(preview->edFind, Qt::Key_F3);
    // F3 goes on to the next match and Shift+F3 returns, both with the focus still in the find
    // box.
    EXPECT_EQ(preview->MatchRect(), textAt(QStringLiteral("file051")).second);
    QTest::keyClick(preview->edFind, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(preview->MatchRect(), first.second);
    // Back from the first match goes round to the last.
    EXPECT_TRUE(preview->Find(QStringLiteral("FILE05"), true));
    EXPECT_EQ(preview->MatchRect(), textAt(QStringLiteral("file059")).second);
    // With "Match case" the capitals are not found.
    preview->chkMatchCase->setChecked(true);
    QTest::keyClick(preview->edFind, Qt::Key_Return);
    // Page 0 means no match, so a failed search also clears the mark of the one before.
    EXPECT_EQ(preview->MatchPage(), 0);
    EXPECT_EQ(preview->liStatus->text(), QStringLiteral("Text not found"));
    // The footer's texts are found as well.
    EXPECT_TRUE(preview->Find(QStringLiteral("Kellarby")));
    // The search before left no match to go on from, and this one lands on page 1.
    EXPECT_EQ(preview->MatchPage(), 1);

    // Esc closes the find bar first, then the preview.
    preview->edFind->setFocus();
    QTest::keyClick(preview->edFind, Qt::Key_Escape);
    EXPECT_FALSE(preview->pnFind->isVisible());
    EXPECT_TRUE(preview->isVisible());
    // The key goes to the view this time, and with the find bar gone it closes the window.
    QTest::keyClick(preview->View, Qt::Key_Escape);
    EXPECT_FALSE(preview->isVisible());
}

TEST_F(ReportPreviewTest, TheOutlineLeadsToEachGroup)
{
    open();
    ASSERT_TRUE(preview->HasOutline());
    EXPECT_TRUE(preview->tvOutline->isVisible());
    EXPECT_TRUE(preview->actOutline->isChecked());
    // One entry for each of the three folders the rows are grouped by.
    ASSERT_EQ(preview->tvOutline->topLevelItemCount(), 3);
    EXPECT_EQ(preview->tvOutline->topLevelItem(2)->text(0), QStringLiteral("/data/in/group3/"));
    // The outline is flat here, so the index in the module's list is also the index of the tree's
    // top level item.
    const std::vector<TFRXData::TOutlineItem> outline = module.Outline();
    const QRect third = preview->tvOutline->visualItemRect(preview->tvOutline->topLevelItem(2));
    // visualItemRect answers in viewport coordinates, so the click has to go to the viewport and
    // not to the tree widget around it.
    QTest::mouseClick(preview->tvOutline->viewport(), Qt::LeftButton, {}, third.center());
    EXPECT_EQ(preview->CurrentPage(), outline[2].Page);
    QTest::keyClick(preview->View, Qt::Key_F7);
    EXPECT_FALSE(preview->tvOutline->isVisible());

    // A report without groups has none.
    preview.reset();
    // The old window is gone before its module is laid out again. Without rstSummary the same
    // grouped rows produce no outline.
    report->Layout()->SetViewProperties({});
    module.CreateReport(*report, &style, *rows);
    ASSERT_TRUE(module.Prepare());
    open();
    EXPECT_FALSE(preview->HasOutline());
    EXPECT_FALSE(preview->tvOutline->isVisible());
    EXPECT_FALSE(preview->actOutline->isEnabled());
}

TEST_F(ReportPreviewTest, PrintsThePagesOfItsRange)
{
    open();
    const int pages = module.PageCount();
    const QString file = dir.filePath(QStringLiteral("printed.pdf"));
    {
        // The block ends the printer's life before the PDF is read back, so the file is complete
        // by then.
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(file);
        printer.setPageLayout(module.PageLayout());
        // The range counts from 1 and includes both ends, so two pages are expected.
        printer.setFromTo(2, 3);
        ASSERT_TRUE(preview->Print(printer));
    }
    const QString text = reportstest::PdfText(file);
    // Each page prints its number as page/pages, which tells the printed pages apart: 2 and 3 must
    // be there and 1 must not.
    EXPECT_TRUE(text.contains(QStringLiteral("2/%1").arg(pages))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("3/%1").arg(pages)));
    EXPECT_FALSE(text.contains(QStringLiteral("1/%1").arg(pages)));
    // The text reader ends a page with a form feed, so two of them mean two pages.
    EXPECT_EQ(text.count(u'\f'), 2);
    // If page 2 holds file rows, the column heading has to be repeated there. If it holds none,
    // the expected text is empty and the check passes trivially.
    const QString later = textAt(QStringLiteral("file0"), 2).first == 2 ? QStringLiteral("File size") : QString();
    EXPECT_TRUE(text.contains(later));

    // Ctrl+P asks with the print dialog, for every page.
    bool asked = false;
    // The script leaves the dialog open, so whenOpen rejects it and nothing is printed. The key
    // press returns only after that, which is why asked can be read straight away.
    whenOpen<QPrintDialog>([&](QPrintDialog &d) {
        asked = true;
        EXPECT_EQ(d.printer()->docName(), QStringLiteral("Weekly list"));
        EXPECT_EQ(d.maxPage(), pages);
    });
    QTest::keyClick(preview->View, Qt::Key_P, Qt::ControlModifier);
    EXPECT_TRUE(asked);
}

TEST_F(ReportPreviewTest, PageSetupLaysTheReportOutAgain)
{
    open();
    const int portrait = module.PageCount();
    preview->GoToPage(2);
    // A5 landscape is 210 mm wide like upright A4 but only 148 mm high, and the margins leave 138
    // mm of that, so the same rows need more pages.
    ASSERT_TRUE(preview->ApplyPageSetup(
        QPageLayout(QPageSize(QPageSize::A5), QPageLayout::Landscape, QMarginsF(5, 5, 5, 5), QPageLayout::Millimeter)));
    EXPECT_GT(preview->PageCount(), portrait);
    EXPECT_EQ(preview->liPages->text(), QStringLiteral("of %1").arg(preview->PageCount()));
    // The test had gone to page 2, so this shows that a new layout starts again from the first
    // page.
    EXPECT_EQ(preview->CurrentPage(), 1);
    EXPECT_EQ(module.PageSizeMM().toSize(), QSize(210, 148));

    // The dialog starts from the page shown; OK without a change keeps it.
    const int pages = preview->PageCount();
    bool asked = false;
    whenOpen<QPageSetupDialog>([&](QPageSetupDialog &d) {
        asked = true;
        EXPECT_EQ(d.printer()->pageLayout().orientation(), QPageLayout::Landscape);
        // Accepting closes the dialog, so whenOpen finds it hidden and does not reject it.
        d.accept();
    });
    preview->actPageSetup->trigger();
    EXPECT_TRUE(asked);
    EXPECT_EQ(preview->PageCount(), pages);
    EXPECT_EQ(module.PageSizeMM().toSize(), QSize(210, 148));
}

TEST_F(ReportPreviewTest, TheExportMenuWritesThroughEachFilter)
{
    open();
    QStringList actions;
    for (QAction *a : preview->pmExport->actions())
        actions << a->objectName();
    // Pins the order of the menu as well as its entries. The object names are also the keys by
    // which the actions are looked up below.
    EXPECT_EQ(actions, (QStringList{"exportPDF", "exportHTML", "exportXLS", "exportXML", "exportRTF", "exportBMP",
                                    "exportJPEG", "exportTIFF", "exportGIF", "exportText", "exportCSV", "exportODS",
                                    "exportODT", "exportDBF"}));
    EXPECT_EQ(preview->pmMail->actions().size(), 14);
    auto action = [&](const char *name) { return preview->pmExport->findChild<QAction *>(QLatin1String(name)); };

    preview->nextFile = dir.filePath(QStringLiteral("list.csv"));
    action("exportCSV")->trigger();
    EXPECT_EQ(preview->asked, 1);
    const QList<QStringList> csv = reportstest::Rows(reportstest::ReadBack(QStringLiteral("csv"), preview->nextFile));
    // 120 rows and one heading line; the group headings are not exported as lines of their own.
    EXPECT_EQ(csv.size(), 121);
    EXPECT_TRUE(preview->liStatus->text().startsWith(QStringLiteral("Exported to ")));
    // No name: nothing happens; a name in a missing folder: the reason.
    preview->nextFile.clear();
    action("exportODS")->trigger();
    // Listing the folder shows that the unnamed export left no file, not even a partly written
    // one.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("list.csv")});
    preview->nextFile = dir.filePath(QStringLiteral("none/list.ods"));
    action("exportODS")->trigger();
    ASSERT_EQ(preview->errors.size(), 1);
    EXPECT_TRUE(preview->errors.first().startsWith(QStringLiteral("Cannot write ") + preview->nextFile))
        << preview->errors.first().toStdString();

    // Through the file dialog of a plain preview.
    TReportPreview plain(module);
    plain.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
    const QString pdf = dir.filePath(QStringLiteral("chosen.pdf"));
    whenOpen<QFileDialog>([&](QFileDialog &d) {
        EXPECT_EQ(d.acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(d.defaultSuffix(), QStringLiteral("pdf"));
        d.selectFile(pdf);
        // accept is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(&d, "accept");
    });
    plain.pmExport->findChild<QAction *>(QStringLiteral("exportPDF"))->trigger();
    // file119.pcl is the last of the 120 rows, so the export reached the end of the report.
    EXPECT_TRUE(reportstest::PdfText(pdf).contains(QLatin1String("file119.pcl")));
}

TEST_F(ReportPreviewTest, ShowPreviewReturnsWhenTheWindowCloses)
{
    bool seen = false;
    // ShowPreview blocks in its own event loop, so the checks are queued beforehand and run inside
    // it. They have to close the window, or the call would not return.
    QTimer::singleShot(0, [&] {
        TReportPreview *shown = nullptr;
        // The assignment inside the condition keeps the pointer from the try that succeeded.
        QTRY_VERIFY((shown = qobject_cast<TReportPreview *>(QApplication::activeModalWidget())) != nullptr);
        seen = true;
        EXPECT_TRUE(shown->isVisible());
        EXPECT_EQ(shown->windowModality(), Qt::ApplicationModal);
        EXPECT_EQ(shown->PageCount(), module.PageCount());
        shown->close();
    });
    module.ShowPreview();
    EXPECT_TRUE(seen);
}

TEST_F(ReportPreviewTest, Shots)
{
    const QString out = testsupport::ShotsFolder();
    // The pictures are for looking at and are written only on request; without a folder the test
    // counts as skipped, not passed.
    if (out.isEmpty())
        GTEST_SKIP() << "TOLVRETH_SHOTS not set";
    open();
    // Gives the window time to paint before it is grabbed; the same wait precedes the other two
    // pictures.
    QTest::qWait(50);
    EXPECT_TRUE(preview->grab().save(out + QStringLiteral("/report-preview-width.png")));
    preview->actWholePage->trigger();
    preview->GoToPage(2);
    QTest::qWait(50);
    EXPECT_TRUE(preview->grab().save(out + QStringLiteral("/report-preview-whole.png")));
    preview->actPageWidth->trigger();
    preview->actFind->trigger();
    QTest::keyClicks(preview->edFind, QStringLiteral("file07"));
    QTest::keyClick(preview->edFind, Qt::Key_Return);
    QTest::qWait(50);
    EXPECT_TRUE(preview->grab().save(out + QStringLiteral("/report-preview-find.png")));
}
