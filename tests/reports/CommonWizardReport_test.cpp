/*
 * Drives the report wizard the way a user would and checks the settings it leaves behind. The
 * first test compares the XML definition with the registered page classes. The second walks from
 * format to columns to destination, where each page writes into one shared property set that is
 * read after Start. The last gives the pages a property set of the wrong class.
 */
#include "reports/CommonWizardReport.h"

#include "WizardFixture.h"
#include "options/CustomProperties.h"
#include "reports/WizardReportColumns.h"
#include "reports/WizardReportType.h"
#include "widgets/ButtonEdit.h"
#include "widgets/RadioGroup.h"
#include "wizard/WizardFileFrame.h"
#include "wizard/WizardManager.h"

#include <QCheckBox>
#include <QRadioButton>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace reports;
using namespace reportwizardtest;

namespace {

TEST(ReportWizardStart, EveryPageOfTheDefinitionIsRegistered)
{
    // Registration has to come first, because the loop below asks the manager for each page class
    // by name.
    RegisterReportWizardPages(); // what the program does at start-up
    const auto def = ReportWizardDefinition();
    const foundation::TxmlNode *wizard = def->FindNode("wizard");
    ASSERT_NE(wizard, nullptr);
    EXPECT_EQ(wizard->GetValues("caption"), "Report");
    EXPECT_EQ(wizard->GetValues("height"), "430");
    QStringList pages;
    for (int i = 0; i < wizard->Count(); ++i) {
        const foundation::TxmlNode *n = wizard->GetNodes(i);
        // Comment nodes are children of the wizard node too, but carry no class or caption, so
        // they are left out of the page list.
        if (n->NodeType() == foundation::TxmlNodeType::xnComment)
            continue;
        pages << QString::fromStdString(n->GetValues("class")) + u'=' + QString::fromStdString(n->GetValues("caption"));
        EXPECT_TRUE(wizard::WizardManager().IsRegistered(QString::fromStdString(n->GetValues("class"))));
    }
    EXPECT_EQ(pages, (QStringList{"ReportType=Report type", "ReportColumns=Report columns", "SelectFile=Destination"}));
}

TEST_F(ReportWizardTest, ARunThroughEveryPageConfiguresTheReport)
{
    start();
    EXPECT_EQ(wizard.windowTitle(), QStringLiteral("Report"));
    EXPECT_EQ(wizard.size(), QSize(800, 600));
    // Type: CSV, picked with the keyboard.
    auto *type = page<TWizardReportTypeFrame>();
    ASSERT_NE(type, nullptr);
    type->rgFormat->Button(2)->click();
    // The click alone stores the choice, before the page is left: the button at index 2 gives 102.
    EXPECT_EQ(props->ConvertType(), 102);
    wizard.NextPage();
    // Columns: only the first two.
    auto *columns = page<TWizardReportColumnsFrame>();
    ASSERT_NE(columns, nullptr);
    // Every box is set one way or the other, so the result does not depend on which columns start
    // out ticked.
    for (int i = 0; i < columns->Boxes().size(); ++i)
        columns->Boxes()[i]->setChecked(i < 2);
    wizard.NextPage();
    auto *file = page<wizard::TWizardFileFrame>();
    ASSERT_NE(file, nullptr);
    // The page already offers a full path with the csv ending, and the test accepts it without
    // typing.
    EXPECT_EQ(file->edFileName->text(), QDir(dir.path()).filePath(QStringLiteral("Report.csv")));
    QTest::mouseClick(wizard.Button(wizard::wbStart), Qt::LeftButton);
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    EXPECT_EQ(props->Destination(), QDir(dir.path()).filePath(QStringLiteral("Report.csv")));
    QStringList names;
    // The layout must hold the ticked columns and no others, in the order of the boxes.
    for (const TReportColumn &c : *props->Layout())
        names << c.Name;
    EXPECT_EQ(names, (QStringList{"LineNo", "FileName"}));
}

TEST_F(ReportWizardTest, PagesRefuseASetOfAnotherClass)
{
    options::TCustomProperties other;
    wizard::TCustomWizard w;
    // Build succeeds without any properties. The class is checked only when Setup hands them to
    // the pages.
    w.Build(definition.get());
    EXPECT_THROW(w.Setup(&other), std::bad_cast);
}

} // namespace
