/*
 * Drives the wizard's SelectFile page through a two-page wizard built over a temporary folder,
 * where a.pcl is both the one source and the initial destination. Each test goes through
 * filePage(), sets the text of the file name editor and reads the outcome from the error label,
 * the buttons and the property set. The storage probe and the save dialog are static hooks on the
 * page class, so tests put lambdas in place of real drives and dialogs, and the fixture resets
 * both after each test.
 */
#include "wizard/WizardFileFrame.h"

#include "WizardFixture.h"
#include "foundation/Geometry.h"
#include "widgets/ButtonEdit.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace wizard;
using namespace wizardtest;

namespace {

// Creates an empty file. A failed ASSERT returns from this helper alone, so the calling test goes
// on with the failure recorded.
void touch(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

class WizardFileFrameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        foundation::SetScaleDPIOverride(96);
        RegisterProbePages({"Alpha"});
        def = Definition(R"(<wizard caption="Report">
          <page class="Alpha" caption="Type"/>
          <page class="SelectFile" caption="Destination"/>
        </wizard>)");
        wizard.Build(def.get());
        source = dir.filePath(QStringLiteral("a.pcl"));
        touch(source);
        props.List.Add(source);
        // The destination is the source's own path; with the property set's pdf extension the page
        // turns it into a.pdf.
        props.SetDestination(dir.filePath(QStringLiteral("a.pcl")));
        // Reports no folder as unwritable media, so refusals come from the other checks unless a
        // test installs its own probe.
        TWizardFileFrame::SetStorageProbe([](const QString &) { return false; });
    }
    void TearDown() override
    {
        // Tests install lambdas that capture their locals by reference; left in place, they would
        // outlive those locals.
        TWizardFileFrame::SetStorageProbe({});
        TWizardFileFrame::SetSaveDialog({});
        foundation::SetScaleDPIOverride(0);
    }
    // Shows the wizard on its file page.
    TWizardFileFrame *filePage()
    {
        // Setup hands over the properties before the first page shows; one NextPage then leaves
        // Alpha for the file page. The cast yields null if another page is current, which the
        // tests assert against.
        wizard.Setup(&props);
        wizard.show();
        wizard.NextPage();
        return qobject_cast<TWizardFileFrame *>(wizard.CurrentPage());
    }

    QTemporaryDir dir;
    QString source;
    // Declared ahead of wizard and so destroyed after it, because Setup gives the wizard this
    // object's address.
    TWizardProps props;
    TTestWizard wizard;
    std::unique_ptr<foundation::TxmlNode> def;
};

TEST_F(WizardFileFrameTest, ProposesAFreeNameWithTheDefaultExtension)
{
    const QString dest = dir.filePath(QStringLiteral("a.pcl"));
    EXPECT_EQ(TWizardFileFrame::ProposeFileName(dest, QStringLiteral("pdf")), dir.filePath(QStringLiteral("a.pdf")));
    touch(dir.filePath(QStringLiteral("a.pdf")));
    EXPECT_EQ(TWizardFileFrame::ProposeFileName(dest, QStringLiteral(".pdf")),
              dir.filePath(QStringLiteral("a (converted).pdf")));
    touch(dir.filePath(QStringLiteral("a (converted).pdf")));
    // Suffixes pile up instead of being numbered: a.pdf and a (converted).pdf both exist, so the
    // suffix is added a second time.
    EXPECT_EQ(TWizardFileFrame::ProposeFileName(dest, QStringLiteral("pdf")),
              dir.filePath(QStringLiteral("a (converted) (converted).pdf")));
    EXPECT_EQ(TWizardFileFrame::ProposeFileName(dir.filePath(QStringLiteral("noext")), QStringLiteral("csv")),
              dir.filePath(QStringLiteral("noext.csv")));
    EXPECT_EQ(TWizardFileFrame::ProposeFileName(QString(), QStringLiteral("pdf")), QString());

    TWizardFileFrame *page = filePage();
    ASSERT_NE(page, nullptr);
    // The page makes its proposal on its own from a.pcl, so the files touched above must exist
    // before filePage() runs.
    EXPECT_EQ(page->edFileName->text(), dir.filePath(QStringLiteral("a (converted) (converted).pdf")));
    EXPECT_TRUE(page->lbError->text().isEmpty());
    EXPECT_EQ(page->focusWidget(), page->edFileName->Edit());
}

TEST_F(WizardFileFrameTest, RefusesNamesItCannotWriteWithTheReason)
{
    TWizardFileFrame *page = filePage();
    ASSERT_NE(page, nullptr);
    QDir(dir.path()).mkdir(QStringLiteral("sub"));
    QFile::link(source, dir.filePath(QStringLiteral("link.pcl")));
    struct Case
    {
        QString name;
        const char *message; // empty: taken
    };
    // No file A.PCL is made, so it is refused by a comparison that ignores case, and link.pcl by
    // following the link to the source. In sub/new the folder new is missing, yet the name is
    // taken since sub exists.
    const Case cases[] = {
        {QString(), "File name can not be empty"},
        {QStringLiteral("   "), "File name can not be empty"},
        {dir.filePath(QStringLiteral("sub/")), "Please, point out the file name"},
        {dir.filePath(QStringLiteral("sub")), "Please, point out the file name"},
        // procfs takes no new file, not even from root.
        {QStringLiteral("/proc/report.pdf"), "Can not create files in this folder"},
        {source, "Can not convert file to itself"},
        {dir.filePath(QStringLiteral("A.PCL")), "Can not convert file to itself"},
        {dir.filePath(QStringLiteral("link.pcl")), "Can not convert file to itself"},
        {dir.filePath(QStringLiteral("sub/new/report.pdf")), ""},
        {dir.filePath(QStringLiteral("report.pdf")), ""},
    };
    for (const Case &c : cases) {
        page->edFileName->setText(c.name);
        EXPECT_EQ(page->lbError->text(), QLatin1String(c.message)) << c.name.toStdString();
        const bool taken = *c.message == 0;
        EXPECT_EQ(page->CanNext(), taken) << c.name.toStdString();
        EXPECT_EQ(wizard.Button(wbStart)->isEnabled(), taken) << c.name.toStdString();
        EXPECT_GE(page->lbError->height(), page->lbError->heightForWidth(page->lbError->width()));
    }

    // Read-only or optical media, asked of the nearest folder that exists.
    QStringList asked;
    TWizardFileFrame::SetStorageProbe([&asked](const QString &folder) {
        asked << folder;
        return true;
    });
    page->edFileName->setText(dir.filePath(QStringLiteral("sub/missing/x.pdf")));
    EXPECT_EQ(page->lbError->text(), QStringLiteral("Can not write files to CD-ROM"));
    // The folder missing does not exist, so the probe is asked about its parent sub.
    EXPECT_EQ(asked, QStringList{dir.filePath(QStringLiteral("sub"))});
    page->edFileName->setText(dir.filePath(QStringLiteral("sub/missing/y.pdf")));
    EXPECT_EQ(asked.size(), 1); // the same folder is not probed again
}

TEST_F(WizardFileFrameTest, SaveTakesAValidNameOnly)
{
    TWizardFileFrame *page = filePage();
    ASSERT_NE(page, nullptr);
    page->edFileName->setText(source);
    EXPECT_THROW(page->Save(), EWizardAbort);
    EXPECT_EQ(props.Destination(), source);

    // START saves the page: the name becomes the destination.
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    QTest::keyClicks(page->edFileName->Edit(), QStringLiteral("x"));
    page->edFileName->setText(out);
    QTest::mouseClick(wizard.Button(wbStart), Qt::LeftButton);
    EXPECT_EQ(props.Destination(), out);
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
}

TEST_F(WizardFileFrameTest, BrowseOffersTheDefaultExtensionAndAddsIt)
{
    TWizardFileFrame *page = filePage();
    ASSERT_NE(page, nullptr);
    QString filters;
    QString started;
    TWizardFileFrame::SetSaveDialog([&](QWidget *, const QString &start, const QString &f) {
        started = start;
        filters = f;
        // The name comes back without an extension, and the page appends .pdf.
        return dir.filePath(QStringLiteral("chosen"));
    });
    QTest::mouseClick(page->edFileName->Button(), Qt::LeftButton);
    EXPECT_EQ(filters, QStringLiteral("pdf files (*.pdf);;Any file (*.*)"));
    EXPECT_EQ(started, dir.filePath(QStringLiteral("a.pdf")));
    EXPECT_EQ(page->edFileName->text(), dir.filePath(QStringLiteral("chosen.pdf")));

    // An empty result stands for a cancelled dialog and leaves the text as it was.
    TWizardFileFrame::SetSaveDialog([](QWidget *, const QString &, const QString &) { return QString(); });
    QTest::mouseClick(page->edFileName->Button(), Qt::LeftButton);
    EXPECT_EQ(page->edFileName->text(), dir.filePath(QStringLiteral("chosen.pdf")));
}

} // namespace

#include "moc_WizardFixture.cpp"
