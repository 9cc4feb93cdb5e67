/*
 * Builds the browse layout and its advertise frame as real widgets and compares them with the
 * product's constants and colour scheme. The tests that create widgets first create a
 * TProductData, which holds the product's choices for as long as the widgets live. Clicks on the
 * purchase button end in a recording launcher instead of a browser. The picture test fills a
 * temporary folder with sample copies, browses to it and waits for the thumbnails before it grabs
 * the frame in its various states.
 */
#include "app/PCLBrowseFrame.h"

#include "files/FileList.h"
#include "widgets/FileTree.h"
#include "files/FolderReader.h"
#include "thumbnails/Thumbnails.h"
#include "widgets/View.h"
#include "widgets/ViewColors.h"
#include "interpreters/InterpreterPackages.h"
#include "foundation/SystemUtils.h"
#include "widgets/GlowButton.h"
#include "forms/LayoutManager.h"
#include "app/PCLAdvertiseFrame.h"
#include "thumbnails/PrintFileThumbnailLoader.h"
#include "widgets/VisualStyle.h"
#include "support/TestProjectData.h"
#include "support/Shots.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace thumbnails;
using namespace forms;
using namespace app;
using testsupport::WaitUntil;

namespace {

// The product's choices as far as the browse layout sees them.
class TProductData : public testsupport::TTestProjectData {
public:
    using TTestProjectData::TTestProjectData;
    // The seven kinds of sample that the picture test copies are all named here; oxps is the one
    // entry it copies nothing for.
    QString GetFileMasks() const override { return QStringLiteral("pcl;pxl;ps;eps;pdf;xps;oxps;prn"); }

    // Public: TProjectData::Create calls it.
    void DataModuleCreate() override
    {
        // The base class goes first, so that the advertise view set after it is the one that
        // stands.
        TTestProjectData::DataModuleCreate();
        SetAdvertiseView(ClassOf<TPCLAdvertiseFrame>());
    }
};

} // namespace

TEST(PCLBrowseFrame, TheLayoutIsRegisteredAsBrowseWithItsTreeAndConvertTab)
{
    auto data = TProjectData::Create<TProductData>();
    // Registration has to come before SwitchLayout(), which finds the layout by the name "browse".
    RegisterPCLBrowseLayout();
    QMainWindow window;
    TCommonLayoutFrame *frame = LayoutManager().SwitchLayout("browse", &window);
    auto *browse = qobject_cast<TPCLBrowseFrame *>(frame);
    ASSERT_NE(browse, nullptr);
    EXPECT_NE(qobject_cast<TPCLShellTreeFrame *>(browse->ShellTreeFrame()), nullptr);
    EXPECT_EQ(browse->Toolbar()->tabText(forms::TLayoutBrowseFrame::tiConvert), "Convert");
    EXPECT_TRUE(browse->Toolbar()->isTabVisible(forms::TLayoutBrowseFrame::tiConvert));
    // The expected caption is built from the accent in force, so the check holds for whichever
    // colour scheme is active.
    EXPECT_EQ(browse->AdvertiseLabel()->text(), TPCLAdvertiseFrame::BottomCaptionFor(widgets::ViewColorScheme().Accent));
    EXPECT_EQ(browse->Toolbar()->currentIndex(), 0);
}

TEST(PCLAdvertiseFrame, TheBottomLineTakesTheAccentAsRedGreenBlue)
{
    // The colour number keeps red in its low byte: 0x25BAFA is blue 25, green BA, red FA, which
    // HTML writes the other way round as #FABA25.
    EXPECT_EQ(TPCLAdvertiseFrame::BottomCaptionFor(0x25BAFA),
              "<font color=#FABA25>Convert PCL to PDF, TIFF, BMP?</font> <a href=" + TPCLAdvertiseFrame::kProductPage
                  + ">Free trial</a>");
}

TEST(PCLAdvertiseFrame, TheProductNameTakesTheAccentAndTheButtonOpensThePurchasePage)
{
    auto data = TProjectData::Create<TProductData>();
    QStringList opened;
    // The launcher adds to a list that lives in this test, so it has to be taken out again before
    // the test returns. As the arguments pile up over several calls, the comparison with a
    // one-element list also proves that the click launched exactly one thing.
    foundation::SetLinkLauncher([&](const QString &, const QStringList &args) {
        opened << args;
        return true;
    });
    TPCLAdvertiseFrame frame;
    EXPECT_EQ(frame.lbProduct->palette().color(QPalette::WindowText),
              foundation::ColorToQColor(widgets::ViewColorScheme().Accent));
    EXPECT_EQ(frame.btnDownload->Appearance(), data->ButtonAppearance());
    QTest::mouseClick(frame.btnDownload, Qt::LeftButton);
    foundation::SetLinkLauncher({});
    EXPECT_EQ(opened, QStringList{TPCLAdvertiseFrame::kPurchasePage});
    EXPECT_FALSE(frame.btnDownload->isChecked());
}

// Pictures of the browse layout over the real sample files with their real
// thumbnails, for a person to look at. Runs only when TOLVRETH_SHOTS names
// a folder to write them to (it renders every sample through the
// interpreters, which takes a while).
TEST(PCLBrowseFrame, Shots)
{
    const QString out = testsupport::ShotsFolder();
    if (out.isEmpty())
        GTEST_SKIP() << "TOLVRETH_SHOTS is not set";
    interpreters::BoxedApp::SetProgramFolder(QFileInfo(testsupport::binDir()).absolutePath());
    widgets::FillViewColorScheme();

    QTemporaryDir dir;
    // Cleaned because root is compared as a plain string with LastFolder() below; another spelling
    // of the same folder would let that wait run out.
    const QString root = files::TFolderReader::CleanPath(dir.path()) + "/Print jobs";
    QDir().mkpath(root + "/Archive 2023");
    QDir().mkpath(root + "/Invoices");
    const QDateTime now = QDateTime::currentDateTime();
    int i = 0;
    ASSERT_FALSE(testsupport::samples("pdf").isEmpty()) << "no samples (TOLVRETH_SAMPLES)";
    for (const char *kind : {"pdf", "pcl", "ps", "eps", "pxl", "prn", "xps"})
        for (const QString &f : testsupport::samples(QLatin1String(kind))) {
            const QString copy = root + "/" + QFileInfo(f).fileName();
            QFile::copy(f, copy);
            QFile file(copy);
            // The modification time can be set only through an open file.
            file.open(QIODevice::ReadWrite);
            // Spreads the files over four days, three days apart, and sets each one minute further
            // back than the one before: number 5 gets 3 days and 5 minutes ago, number 7 gets 9
            // days and 7 minutes.
            file.setFileTime(now.addDays(-(i % 4) * 3).addSecs(-i * 60), QFileDevice::FileModificationTime);
            ++i;
        }

    auto data = TProjectData::Create<TProductData>(
        testsupport::TTestProjectData::Attributes{PCLThumbnailAttribute()});
    TPCLBrowseFrame frame;
    frame.resize(1280, 800);
    frame.show();
    bool done = false;
    // The callback tells that the tree has arrived; the list follows on its own, so the wait below
    // asks for both.
    frame.ShellTreeFrame()->View()->BrowseTo(root, [&](bool) { done = true; });
    ASSERT_TRUE(WaitUntil([&] { return done && frame.LastFolder() == root; }, 20000));

    // Waits until no thumbnail is being made, then lets the event loop run briefly so that the
    // last ones get painted. A timeout is recorded as a failure, but the remaining pictures are
    // still taken.
    auto settle = [&] {
        EXPECT_TRUE(WaitUntil([&] { return !frame.Thumbnails()->Running(); }, 180000));
        QTest::qWait(50);
    };
    settle();
    // Translates positions on the screen into item numbers, so that the fourth and fifth items
    // shown are the ones marked, whatever the sort order.
    const std::vector<int> order = frame.View()->DisplayOrder();
    frame.View()->selectionModel()->select(frame.View()->IndexOf(order[3]), QItemSelectionModel::Select);
    frame.View()->SetChecked(order[4], true);
    frame.View()->SetFocusedItem(order[3]);
    for (const auto &[position, name] : {std::pair{12, "browse-zoom12"}, {7, "browse-zoom7"}, {2, "browse-zoom2"}}) {
        frame.ZoomSlider()->setValue(position);
        // Applies the new size at once; settle() then waits for the thumbnails before the grab.
        frame.ApplyThumbnailSize();
        settle();
        frame.grab().save(out + "/" + name + ".png");
    }
    frame.acList->trigger();
    QTest::qWait(50);
    frame.grab().save(out + "/browse-details.png");
    frame.acThumbnails->trigger();
    frame.Toolbar()->setCurrentIndex(forms::TLayoutBrowseFrame::tiFile);
    frame.grab().save(out + "/browse-file-tab.png");
    frame.Toolbar()->setCurrentIndex(forms::TLayoutBrowseFrame::tiConvert);
    QTest::qWait(50);
    frame.grab().save(out + "/browse-convert.png");
}
