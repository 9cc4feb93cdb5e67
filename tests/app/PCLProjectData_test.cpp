/*
 * Asks TPCLProjectData for the product's file masks, thumbnail shape and class, data path and
 * windows, calling the factories it hands out directly with no parent. A second test checks that
 * RegisterProductUnits() fills the global slots for the folder thumbnail, the e-mail dialog and
 * command, and the About box.
 */
#include "app/PCLProjectData.h"

#include "app/AboutBox.h"
#include "app/PCLMainForm.h"
#include "app/PCLViewForm.h"
#include "app/ProgramStart.h"
#include "forms/LayoutBrowseFrame.h"
#include "mail/EMailSettingsDialog.h"
#include "support/StandInLayout.h"
#include "thumbnails/PrintFileThumbnailLoader.h"
#include "thumbnails/Thumbnail.h"

#include <QDir>
#include <gtest/gtest.h>

#include <memory>

using namespace thumbnails;
using namespace forms;
using namespace mail;
using namespace app;

TEST(PCLProjectData, TheProductsFilesThumbnailsAndWindows)
{
    testsupport::TStandInLayout::Register();
    auto data = TProjectData::Create<TPCLProjectData>();
    EXPECT_EQ(data->GetFileMasks(), "pdf;pcl;ps;eps;prn;xps;oxps;pxl;px3;epi");
    // A US Letter page standing upright, exactly.
    EXPECT_EQ(data->ThumbnailRatio(), 0.7727272727272727);
    // Compared without a tolerance: the quotient and the literal above must be the same double.
    EXPECT_EQ(data->ThumbnailRatio(), 8.5 / 11);
    ASSERT_TRUE(data->ThumbnailClass());
    EXPECT_NE(dynamic_cast<TPCLThumbnail *>(data->ThumbnailClass()(nullptr, QStringLiteral("/x/a.pcl")).get()),
              nullptr);
    // Named after the product identifier, whatever the title says.
    EXPECT_EQ(data->DataPath(), QDir::homePath() + QStringLiteral("/data/Varnholt/Tolvreth/"));

    // With no parent given, the test owns both windows. Being declared after data, they are
    // destroyed before it.
    std::unique_ptr<QWidget> main(data->FolderView()(nullptr));
    EXPECT_NE(qobject_cast<TPCLMainForm *>(main.get()), nullptr);
    EXPECT_EQ(main->objectName(), "PCLMainForm"); // its place: "Desktop\PCLMainForm"
    std::unique_ptr<TViewForm> view(data->FileView()(nullptr));
    EXPECT_NE(qobject_cast<TPCLViewForm *>(view.get()), nullptr);
}

TEST(PCLProjectData, TheUnitsRegisterTheProductsClassesAtStart)
{
    RegisterProductUnits();
    // Asserted, not just expected, because the next line calls the factory.
    ASSERT_TRUE(thumbnails::FolderThumbnailClass());
    EXPECT_TRUE(thumbnails::FolderThumbnailClass()(nullptr, QStringLiteral("/x/"))->IsFolder());
    EXPECT_TRUE(EMailDialogClass());
    EXPECT_TRUE(forms::EMailFilesCommand());
    EXPECT_TRUE(AboutFormClass());
}
