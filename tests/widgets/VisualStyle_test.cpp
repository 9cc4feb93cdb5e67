/*
 * Checks the application-wide Carbon style from two sides: the palette, style sheet and panel
 * colour that selecting it sets, and the pixels of a real dialog painted in it. The style is state
 * of the whole process, so order matters: the first test expects no active style and an empty
 * sheet before it selects Carbon, and neither test puts the former look back. The second test
 * creates the project data object before the dialog, because the dialog's constructor loads the
 * folder through it and the test then compares the two.
 */
#include "widgets/VisualStyle.h"

#include "files/FileList.h"
#include "forms/CommonDialog.h"
#include "foundation/FileUtils.h"
#include "foundation/Geometry.h"
#include "foundation/SystemUtils.h"
#include "support/TestProjectData.h"
#include "support/TestSupport.h"
#include "widgets/GlowButton.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace widgets;
using namespace forms;

namespace {

// A dialog made of the framework's pieces and the common controls, filled
// with the print files of one sample folder through the project data module.
class TExampleDialog : public TCommonDialog
{
public:
    explicit TExampleDialog(const QString &folder)
    {
        setWindowTitle(QStringLiteral("Quenbry Tolvreth"));
        auto *layout = new QVBoxLayout(ClientArea());
        auto *form = new QFormLayout;
        auto *path = new QLineEdit(folder, ClientArea());
        form->addRow(QStringLiteral("&Folder:"), path);
        auto *size = new QComboBox(ClientArea());
        size->addItems({QStringLiteral("64 x 64"), QStringLiteral("128 x 128"), QStringLiteral("256 x 256")});
        size->setCurrentIndex(1);
        form->addRow(QStringLiteral("&Thumbnails:"), size);
        auto *folders = new QCheckBox(QStringLiteral("Show &folders"), ClientArea());
        folders->setChecked(true);
        form->addRow(QString(), folders);
        layout->addLayout(form);

        auto *buttons = new QHBoxLayout;
        for (const char *text : {"&Copy", "&Move", "&Delete", "&E-mail"}) {
            auto *b = new TGlowButton(ClientArea());
            b->setText(QString::fromLatin1(text));
            b->setCheckable(true);
            b->setMinimumSize(80, 28);
            buttons->addWidget(b);
            glow << b;
        }
        // Index 1 is Move and index 2 is Delete, in the order of the texts above, so the row shows
        // a checked and a disabled button between two plain ones.
        glow[1]->setChecked(true);
        glow[2]->setEnabled(false);
        buttons->addStretch(1);
        layout->addLayout(buttons);

        list = new QTreeWidget(ClientArea());
        list->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size")});
        list->setRootIsDecorated(false);
        list->setAlternatingRowColors(true);
        // Load has to come before the rows are made: Files() then holds the folder's print files,
        // and each of them becomes one row, which the row count check in the test relies on.
        ProjectData()->Load(folder);
        const files::TFileList &files = *ProjectData()->Files();
        for (int i = 0; i < files.Count(); ++i) {
            const QFileInfo info(files.GetPath(i));
            new QTreeWidgetItem(list, {info.fileName(), foundation::FormatFileSize(info.size(), true)});
        }
        list->header()->resizeSection(0, 300);
        // Index 2 exists only from three files on; with fewer, no row is made current here.
        if (list->topLevelItemCount() > 2)
            list->setCurrentItem(list->topLevelItem(2));
        layout->addWidget(list, 1);

        auto *progress = new QProgressBar(ClientArea());
        progress->setValue(40);
        auto *zoom = new QSlider(Qt::Horizontal, ClientArea());
        zoom->setRange(0, 12);
        zoom->setValue(4);
        auto *bottom = new QHBoxLayout;
        bottom->addWidget(new QLabel(QStringLiteral("Zoom:"), ClientArea()));
        bottom->addWidget(zoom, 1);
        bottom->addWidget(progress, 1);
        layout->addLayout(bottom);
        resize(560, 440);
    }
    // In the order of the button texts, so glow[0] is Copy. The buttons belong to their Qt parent;
    // this list only points at them.
    QList<TGlowButton *> glow;
    QTreeWidget *list;
};

} // namespace

TEST(VisualStyleTest, CarbonGivesTheApplicationItsPaletteAndSheet)
{
    QString error;
    // An unknown name has to fail with that name in the message, and leave both the active style
    // and the sheet empty.
    EXPECT_FALSE(SelectVisualStyle(QStringLiteral("Nowhere"), &error));
    EXPECT_TRUE(error.contains("Nowhere")) << error.toStdString();
    EXPECT_TRUE(ActiveVisualStyle().isEmpty());
    EXPECT_TRUE(qApp->styleSheet().isEmpty());

    ASSERT_TRUE(SelectVisualStyle(kCarbonStyle, &error)) << error.toStdString();
    EXPECT_EQ(ActiveVisualStyle(), "Carbon");
    const QPalette p = QApplication::palette();
    EXPECT_EQ(p.color(QPalette::Window), QColor("#2b2d30"));
    EXPECT_EQ(p.color(QPalette::Highlight), QColor("#255e77"));
    EXPECT_EQ(p.color(QPalette::Link), QColor("#a6caf0"));
    EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Text), QColor("#76797e"));
    EXPECT_EQ(p.color(QPalette::Active, QPalette::Text), QColor("#dfe1e5"));
    // The bytes run the other way round from the palette's: #2b2d30 has red 2b, green 2d and blue
    // 30, which gives 0x302d2b here.
    EXPECT_EQ(foundation::SkinPanelColor(), 0x302d2bu); // the panel colour as $BBGGRR
    EXPECT_TRUE(qApp->styleSheet().contains("QPushButton"));
}

// Shows an example dialog in the style; with TOLVRETH_SHOTS set, saves its
// picture there for a person to look at.
TEST(VisualStyleTest, AnExampleDialogInCarbon)
{
    ASSERT_TRUE(SelectVisualStyle(kCarbonStyle));
    auto data = TProjectData::Create<testsupport::TTestProjectData>();
    const QString folder = testsupport::samplesDir() + QStringLiteral("/pcl");
    TExampleDialog dlg(folder);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(dlg.glow[0]->Appearance(), data->ButtonAppearance());
    EXPECT_EQ(dlg.list->topLevelItemCount(), data->Files()->Count());

    // Dark panel, light text: the style reached the dialog.
    const QImage shot = dlg.grab().toImage();
    // The sample lies three pixels in from the bottom left corner. Lightness runs from 0 to 255
    // and is the mean of the largest and smallest channel, so #2b2d30 has (43 + 48) / 2 = 45, well
    // under the limit.
    EXPECT_LT(shot.pixelColor(3, shot.height() - 3).lightness(), 80);
    EXPECT_GT(dlg.btnOK->palette().color(QPalette::ButtonText).lightness(), 180);

    const QString shots = qEnvironmentVariable("TOLVRETH_SHOTS");
    // With the variable set, saving is part of the result: a folder that cannot be written to
    // fails the test.
    if (!shots.isEmpty())
        EXPECT_TRUE(shot.save(shots + QStringLiteral("/carbon-example-dialog.png")));
}
