// Pictures of the wizard in the Carbon style over the sample print files, for
// a person to look at. Runs only when TOLVRETH_SHOTS names a folder to write
// them to.
#include "wizard/CustomWizard.h"

#include "reports/CommonWizardReport.h"
#include "reports/KVReportProperties.h"
#include "reports/ReportColumns.h"
#include "reports/ReportTask.h"

#include "WizardFixture.h"
#include "support/Shots.h"
#include "support/TestSupport.h"
#include "widgets/ButtonEdit.h"
#include "widgets/VisualStyle.h"
#include "widgets/WizardBox.h"
#include "wizard/WizardFileFrame.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

using namespace wizard;
using namespace wizardtest;

namespace {

// Takes the picture after pending layout and paint events have run, and records a failure when the
// file cannot be written.
void shoot(QWidget &w, const QString &name)
{
    QApplication::processEvents();
    const QString out = qEnvironmentVariable("TOLVRETH_SHOTS");
    ASSERT_TRUE(w.grab().save(QDir(out).filePath(name))) << name.toStdString();
}

// Shows the destination page twice, first with the name it proposes and then with one it refuses.
TEST(WizardShots, FilePageUnderAGroupInCarbon)
{
    const QString out = testsupport::ShotsFolder();
    if (out.isEmpty())
        GTEST_SKIP() << "TOLVRETH_SHOTS is not set";
    RegisterProbePages({"Probe"});

    TWizardProps props;
    // mid(0, 3) gives up to three samples and an empty list when there are none, which the ASSERT
    // below catches.
    for (const QString &f : testsupport::samples(QStringLiteral("pcl")).mid(0, 3))
        props.List.Add(f);
    ASSERT_GT(props.List.Count(), 0);
    // Uses the first sample's name in the temp folder, so the page starts from a destination
    // outside the sample's own folder.
    props.SetDestination(QDir::temp().filePath(QFileInfo(props.List.GetPath(0)).fileName()));
    auto def = Definition(R"(<wizard caption="Convert with [product]">
      <page class="Probe" caption="Options"/>
      <page class="Probe" caption="Output\Paper"/>
      <page class="SelectFile" caption="Output\Destination"/>
      <page class="Probe" caption="Finish"/>
    </wizard>)");
    TTestWizard wizard;
    wizard.Build(def.get());
    wizard.Setup(&props);
    wizard.show();
    // Two steps are needed: from Options to Output\Paper, then to Output\Destination.
    wizard.NextPage();
    wizard.NextPage();
    shoot(wizard, QStringLiteral("wizard-destination.png"));

    auto *page = qobject_cast<TWizardFileFrame *>(wizard.CurrentPage());
    ASSERT_NE(page, nullptr);
    // The first source as the output would convert a file to itself, so the page shows its error.
    page->edFileName->setText(props.List.GetPath(0));
    shoot(wizard, QStringLiteral("wizard-destination-refused.png"));
}

// Walks the report wizard's pages in order: type, columns, destination.
TEST(WizardShots, ReportWizardInCarbon)
{
    const QString out = testsupport::ShotsFolder();
    if (out.isEmpty())
        GTEST_SKIP() << "TOLVRETH_SHOTS is not set";
    // What the program registers at start-up: the program's own columns.
    reports::RegisterReports();
    // Registration has to come before the wizard needs the pages named in the definition.
    reports::RegisterReportWizardPages();

    reports::TKVReportProperties props;
    // Takes up to two samples of each kind, so at most six files.
    for (const char *kind : {"pdf", "ps", "pcl"})
        for (const QString &f : testsupport::samples(QLatin1String(kind)).mid(0, 2))
            props.List.Add(f);
    props.SetDestination(QDir::temp().filePath(QStringLiteral("Report.pdf")));
    const auto def = reports::ReportWizardDefinition();
    TTestWizard wizard;
    wizard.Build(def.get());
    // Setup's count must match the three pictures; with fewer pages the two NextPage calls below
    // would not reach the destination.
    ASSERT_EQ(wizard.Setup(&props), 3);
    wizard.show();
    shoot(wizard, QStringLiteral("report-type.png"));
    wizard.NextPage();
    shoot(wizard, QStringLiteral("report-columns.png"));
    wizard.NextPage();
    shoot(wizard, QStringLiteral("report-destination.png"));
}

} // namespace

#include "moc_WizardFixture.cpp"
