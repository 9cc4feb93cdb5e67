/*
 * Checks the first page of the report wizard, where the index in the format group is the convert
 * type less 100. The first test goes from the properties to the page, the second from a choice on
 * the page back to the properties.
 */
#include "reports/WizardReportType.h"

#include "WizardFixture.h"
#include "widgets/RadioGroup.h"
#include "widgets/WizardBox.h"

#include <QLabel>
#include <QRadioButton>
#include <QTest>

using namespace reports;
using namespace reportwizardtest;

namespace {

TEST_F(ReportWizardTest, TheFormatIsTheConvertTypeLessOneHundred)
{
    for (int type = 100; type <= 104; ++type) {
        props->SetConvertType(type);
        // A new wizard for each type, since the page takes its choice from props during Setup().
        wizard::TCustomWizard w;
        w.Build(definition.get());
        w.Setup(props.get());
        auto *p = qobject_cast<TWizardReportTypeFrame *>(w.CurrentPage());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->rgFormat->ItemIndex(), type - 100);
    }
    start();
    auto *p = page<TWizardReportTypeFrame>();
    EXPECT_EQ(p->rgFormat->title(), QStringLiteral("Format"));
    EXPECT_EQ(p->rgFormat->Items(), (QStringList{"Text", "Excel", "CSV", "PDF", "HTML"}));
    EXPECT_EQ(p->rgFormat->geometry(), QRect(32, 80, 253, 173));
    EXPECT_EQ(p->Description()->text(), QStringLiteral("Select report file format"));
}

TEST_F(ReportWizardTest, ChoosingAFormatSavesAtOnceAndRenamesTheDestination)
{
    start();
    wizard.activateWindow();
    // Keyboard focus needs an active window, and the arrow key below depends on it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&wizard));
    auto *p = page<TWizardReportTypeFrame>();
    p->rgFormat->Button(2)->click();
    // Index 2 is CSV: 100 + 2 = 102, and Report.pdf becomes Report.csv without a call to Save().
    EXPECT_EQ(props->ConvertType(), 102);
    EXPECT_EQ(props->Destination(), QDir(dir.path()).filePath(QStringLiteral("Report.csv")));
    EXPECT_EQ(props->DefaultExt, QStringLiteral("csv"));
    // Arrow keys move the choice too.
    p->rgFormat->Button(2)->setFocus();
    QTest::keyClick(p->rgFormat->Button(2), Qt::Key_Down);
    EXPECT_EQ(props->ConvertType(), 103);
    EXPECT_EQ(props->Destination(), QDir(dir.path()).filePath(QStringLiteral("Report.pdf")));
    EXPECT_EQ(wizard.PageBox()->PageIndex(), 0); // the list was rebuilt around the same page
}

} // namespace
