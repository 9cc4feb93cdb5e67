/*
 * Checks what the project data object supplies to the shell: file masks, thumbnail shape and
 * class, data folder, and factories for the folder and file windows. The second test calls
 * RegisterProductUnits() and expects the folder thumbnail, e-mail and about box hooks to be set
 * afterwards.
 */
#include "shell/PCLProjectData.h"

#include "browsing/LayoutBrowseFrame.h"
#include "browsing/Thumbnail.h"
#include "shell/AboutBox.h"
#include "shell/EMailSettingsDialog.h"
#include "shell/PCLMainForm.h"
#include "shell/PCLViewForm.h"
#include "shell/PrintFileThumbnailLoader.h"
#include "shell/ProgramStart.h"
#include "support/StandInLayout.h"

#include <QDir>
#include <gtest/gtest.h>

#include <memory>

using namespace shell;

TEST(PCLProjectData, TheProductsFilesThumbnailsAndWindows)
{
    testsupport::TStandInLayout::Register();
    auto data = TProjectData::Create<TPCLProjectData>();
    EXPECT_EQ(data->GetFileMasks(), "pdf;pcl;ps;eps;prn;xps;oxps;pxl;px3;epi");
    // A US Letter page standing upright, exactly.
    EXPECT_EQ(data->ThumbnailRatio(), 0.7727272727272727);
    // EXPECT_EQ allows doubles no rounding difference, so the literal above and this quotient must
    // be the same value.
    EXPECT_EQ(data->ThumbnailRatio(), 8.5 / 11);
    ASSERT_TRUE(data->ThumbnailClass());
    // The thumbnail is a temporary that lives until the end of this statement, long enough for the
    // cast to look at it.
    EXPECT_NE(dynamic_cast<TPCLThumbnail *>(data->ThumbnailClass()(nullptr, QStringLiteral("/x/a.pcl")).get()),
              nullptr);
    // Named after the product identifier, whatever the title says.
    EXPECT_EQ(data->DataPath(), QDir::homePath() + QStringLiteral("/data/Varnholt/Tolvreth/"));

    // Made without a parent widget, so the test has to own the window.
    std::unique_ptr<QWidget> main(data->FolderView()(nullptr));
    EXPECT_NE(qobject_cast<TPCLMainForm *>(main.get()), nullptr);
    EXPECT_EQ(main->objectName(), "PCLMainForm"); // its place: "Desktop\PCLMainForm"
    std::unique_ptr<TViewForm> view(data->FileView()(nullptr));
    EXPECT_NE(qobject_cast<TPCLViewForm *>(view.get()), nullptr);
}

TEST(PCLProjectData, TheUnitsRegisterTheProductsClassesAtStart)
{
    RegisterProductUnits();
    ASSERT_TRUE(browsing::FolderThumbnailClass());
    EXPECT_TRUE(browsing::FolderThumbnailClass()(nullptr, QStringLiteral("/x/"))->IsFolder());
    EXPECT_TRUE(EMailDialogClass());
    EXPECT_TRUE(browsing::EMailFilesCommand());
    EXPECT_TRUE(AboutFormClass());
}
