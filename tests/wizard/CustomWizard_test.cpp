/*
 * Runs whole wizards from XML definitions and checks the cycle they go through. Build takes the
 * definition, Setup picks the pages whose conditions hold and loads the first, and moving forward
 * saves the page, works the list out again from the saved values and loads the next. The fixture
 * holds one property set and one wizard, and the probe pages log each Load and Save, so tests can
 * check the order of calls as well as the outcome. The DPI override, help address and link
 * launcher outlive a wizard, so they are set back after use.
 */
#include "wizard/CustomWizard.h"

#include "WizardFixture.h"
#include "forms/ProjectData.h"
#include "foundation/Geometry.h"
#include "foundation/SystemUtils.h"
#include "widgets/WizardBox.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace widgets;
using namespace forms;
using namespace wizard;
using namespace wizardtest;

namespace {

class CustomWizardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        foundation::SetScaleDPIOverride(96);
        RegisterProbePages({"Alpha", "Beta", "Gamma", "File", "Folder"});
        // The log is not part of the fixture, so entries of an earlier test would still be in it.
        PageLog().clear();
    }
    void TearDown() override { foundation::SetScaleDPIOverride(0); }

    // Builds the wizard and shows its first page.
    int start(const char *xml)
    {
        def = Definition(xml);
        wizard.Build(def.get());
        // The answer counts pages, not rows: group headings in the step list are left out of it.
        const int pages = wizard.Setup(&props);
        wizard.show();
        wizard.activateWindow();
        // Qt shortcuts work only in the active window, so the keyboard tests depend on this wait.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&wizard));
        return pages;
    }
    TProbePage *page() const { return static_cast<TProbePage *>(wizard.CurrentPage()); }
    // Empty when there is no current page, so that a comparison fails instead of following a null
    // pointer.
    QString current() const { return page() ? page()->FrameClass() : QString(); }
    // The step list's rows as "caption" and "[group]".
    QStringList rows() const
    {
        QStringList out;
        for (int i = 0; i < wizard.PageBox()->Count(); ++i) {
            const auto &row = wizard.PageBox()->Row(i);
            // A group row has no page of its own, which is what tells the two kinds of row apart.
            out << (row.Page ? row.Caption : u'[' + row.Caption + u']');
        }
        return out;
    }
    QPushButton *button(TWizardButton b) const { return wizard.Button(b); }

    TWizardProps props;
    TTestWizard wizard;
    std::unique_ptr<foundation::TxmlNode> def;
};

// No caption here has a group and no page a condition, so row numbers and page numbers agree.
const char *kThreePages = R"(<wizard caption="Test" height="430">
  <page class="Alpha" caption="First"/>
  <page class="Beta" caption="Second"/>
  <page class="Gamma" caption="Third"/>
</wizard>)";

TEST(WizardCondition, ComparesThePropertyAsTextWithoutCase)
{
    // Starting values count as well: Copies is 2 and Image.Quality is 80 without being assigned
    // here.
    TWizardProps props;
    props.FMode = TWizardProps::mdGood;
    props.FPretty = true;
    props.FTitle.clear();
    struct Case
    {
        const char *condition;
        bool holds;
    };
    // With mdGood in the set, Mode<>mdBest holds because the two texts differ, but Missing<>1 does
    // not: a property that cannot be read is not taken as different. Swapping = for <> therefore
    // does not always give the opposite answer.
    const Case cases[] = {
        {"Mode=mdGood", true},
        {"mode=MDGOOD", true},
        {"Mode<>mdGood", false},
        {"Mode<>mdBest", true},
        {"Pretty=true", true},
        {"Copies=2", true},
        {"Copies = 3", false},
        {"Title=", true},
        {"Parts=ptBody", true},
        // An object property found through FindProperty, also as "Format".
        {"Image.Quality=80", true},
        {"Format.Quality=80", true},
        {"Format.Quality<>80", false},
        // Whatever cannot be read makes the condition false, either way.
        {"Missing=1", false},
        {"Missing<>1", false},
        {"Format.Missing<>1", false},
        {"Nothing.Quality<>1", false},
        {"Image=x", false},
        {"Image<>x", false},
        {"NoOperator", false},
        {"=mdGood", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WizardConditionHolds(&props, QLatin1String(c.condition)), c.holds) << c.condition;
    EXPECT_FALSE(WizardConditionHolds(nullptr, QStringLiteral("Mode=mdGood")));
}

TEST_F(CustomWizardTest, PageListFollowsConditionsCategoriesAndRegistration)
{
    // Good rules out the first category and lets the second in. Hidden takes Gamma away although
    // its page element carries no condition.
    props.FMode = TWizardProps::mdGood;
    props.Hidden = {QStringLiteral("Gamma")};
    // The less-than sign must be escaped in an XML attribute, hence the entities in the second
    // category's condition.
    const int pages = start(R"(<wizard caption="Test">
      <page class="Alpha" caption="First"/>
      <!-- <page class="Beta" caption="Commented out"/> -->
      <category if="Mode=mdBest">
        <page class="Beta" caption="Skipped with its category"/>
      </category>
      <category if="Mode&lt;&gt;mdBest">
        <page class="Beta" caption="Entered" if="Copies=2"/>
        <page class="Beta" caption="Refused" if="Copies=3"/>
        <category><page class="Alpha" caption="Nested"/></category>
      </category>
      <page class="Gamma" caption="Hidden by the set"/>
      <page class="Unregistered" caption="Left out"/>
      <page class="File" caption="Output\File"/>
      <page class="Folder" caption="Output\Folder"/>
    </wizard>)");
    // First, Entered, Nested, File and Folder are the five pages; the sixth row is the Output
    // heading. A category without a condition lets its pages through.
    EXPECT_EQ(pages, 5);
    EXPECT_EQ(rows(), (QStringList{"First", "Entered", "Nested", "[Output]", "File", "Folder"}));
    EXPECT_EQ(current(), QStringLiteral("Alpha"));
    // Setup loads only the page it shows; the others wait until they are opened.
    EXPECT_EQ(PageLog(), QStringList{"Load Alpha"});
}

TEST_F(CustomWizardTest, WithoutQualifyingPagesExecuteAnswersTrueAtOnce)
{
    props.Hidden = {QStringLiteral("Alpha")};
    def = Definition(R"(<root><wizard><page class="Alpha" caption="a"/>
                        <category if="Mode=mdBest"><page class="Beta" caption="b"/></category></wizard></root>)");
    wizard.Build(def.get());
    // A modal loop would hang the test; close anything that shows up.
    QTimer guard;
    // The timer can fire only while an event loop runs, so it does nothing when Execute returns at
    // once.
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget *w = QApplication::activeModalWidget())
            w->close();
    });
    guard.start(50);
    EXPECT_TRUE(wizard.Execute(&props));
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_TRUE(PageLog().isEmpty());

    TTestWizard empty;
    // The two kinds of empty differ: a wizard element whose pages are all ruled out answers true,
    // while a definition with no wizard element answers false.
    auto none = Definition("<other/>");
    empty.Build(none.get());
    EXPECT_FALSE(empty.Execute(&props));
}

TEST_F(CustomWizardTest, CaptionAndClientSize)
{
    SetAppName(QStringLiteral("Tolvreth"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quenbry Tolvreth"));
    struct Case
    {
        const char *xml;
        const char *caption;
        QSize size;
    };
    // [product] becomes the application name and [title] the display name; without a caption the
    // application name stands alone. A height of 430 is raised to 600 while 700 is kept, and
    // missing sizes come out as 800 by 600.
    const Case cases[] = {
        {R"(<wizard caption="[product] to [converter]" width="900" height="430"><page class="Alpha" caption="a"/></wizard>)",
         "Tolvreth to pdf", QSize(900, 600)},
        {R"(<wizard caption="[title]" height="700"><page class="Alpha" caption="a"/></wizard>)", "Quenbry Tolvreth",
         QSize(800, 700)},
        {R"(<wizard><page class="Alpha" caption="a"/></wizard>)", "Tolvreth", QSize(800, 600)},
    };
    for (const Case &c : cases) {
        TTestWizard w;
        auto d = Definition(c.xml);
        w.Build(d.get());
        ASSERT_EQ(w.Setup(&props), 1) << c.xml;
        EXPECT_EQ(w.windowTitle(), QLatin1String(c.caption)) << c.xml;
        EXPECT_EQ(w.size(), c.size) << c.xml;
    }
    // An extra caption element overrides the definition's.
    TTestWizard w;
    auto d = Definition(R"(<wizard caption="Plain"><page class="Alpha" caption="a"/></wizard>)");
    foundation::TxmlNode extra("ext");
    extra.SetValues("caption", "Special");
    w.Build(d.get(), &extra);
    w.Setup(&props);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Special"));
}

TEST_F(CustomWizardTest, ButtonsFollowThePlaceInTheListAndTheSet)
{
    start(kThreePages);
    EXPECT_FALSE(button(wbBack)->isEnabled());
    EXPECT_TRUE(button(wbNext)->isEnabled());
    EXPECT_TRUE(button(wbNext)->isDefault());
    EXPECT_TRUE(button(wbStart)->isEnabled()); // START is offered on every page
    EXPECT_FALSE(button(wbStart)->isDefault());

    // A changed flag shows on the buttons once SetButtons runs, hence the call after each change.
    // A page that refuses to be left switches off START as well as Next.
    page()->AllowNext = false;
    wizard.SetButtons();
    EXPECT_FALSE(button(wbNext)->isEnabled());
    EXPECT_FALSE(button(wbStart)->isEnabled());
    page()->AllowNext = true;
    wizard.SetButtons();

    wizard.NextPage();
    wizard.NextPage();
    EXPECT_EQ(current(), QStringLiteral("Gamma"));
    EXPECT_TRUE(button(wbBack)->isEnabled());
    EXPECT_FALSE(button(wbNext)->isEnabled());
    // Next is off on the last page, so the default passes to START and Return still has a button
    // to press.
    EXPECT_TRUE(button(wbStart)->isDefault());

    props.StartAllowed = false;
    wizard.SetButtons();
    EXPECT_FALSE(button(wbStart)->isEnabled());
}

TEST_F(CustomWizardTest, NextSavesAndTakesPagesTheSavedValuesBringIn)
{
    start(R"(<wizard>
      <page class="Alpha" caption="Mode"/>
      <category if="Mode=mdBest"><page class="Beta" caption="Only for the best"/></category>
      <page class="Gamma" caption="Last"/>
    </wizard>)");
    EXPECT_EQ(rows(), (QStringList{"Mode", "Last"}));
    page()->rbBest->setChecked(true);
    // Next writes the page to the set before it works out the list, so Mode=mdBest already holds
    // when the following page is looked up. The other way round, the wizard would go from Alpha
    // straight to Gamma.
    QTest::mouseClick(button(wbNext), Qt::LeftButton);
    EXPECT_EQ(props.FMode, TWizardProps::mdBest);
    EXPECT_EQ(current(), QStringLiteral("Beta"));
    EXPECT_EQ(rows(), (QStringList{"Mode", "Only for the best", "Last"}));
    EXPECT_EQ(wizard.PageBox()->PageIndex(), 1);
    EXPECT_EQ(PageLog(), (QStringList{"Load Alpha", "Save Alpha", "Load Beta"}));
}

TEST_F(CustomWizardTest, BackDoesNotSaveAndTheNextVisitReloads)
{
    start(kThreePages);
    wizard.NextPage();
    // The text is typed on Beta. Back leaves the set alone, and the next Load of Beta takes the
    // title from the set again, so the typed text is gone.
    page()->edTitle->setText(QStringLiteral("typed, then abandoned"));
    QTest::mouseClick(button(wbBack), Qt::LeftButton);
    EXPECT_EQ(current(), QStringLiteral("Alpha"));
    EXPECT_EQ(props.FTitle, QStringLiteral("Annual report"));
    wizard.NextPage();
    EXPECT_EQ(page()->edTitle->text(), QStringLiteral("Annual report"));
    // There is no Save Beta in the log, while each step forward from Alpha saves it anew.
    EXPECT_EQ(PageLog(), (QStringList{"Load Alpha", "Save Alpha", "Load Beta", "Load Alpha", "Save Alpha", "Load Beta"}));
}

TEST_F(CustomWizardTest, StartSavesAndEndsOnlyWhenTheSetCanStart)
{
    start(kThreePages);
    page()->edTitle->setText(QStringLiteral("Saved by START"));
    props.StartAllowed = false;
    wizard.SetButtons();
    button(wbStart)->setEnabled(true); // the set changed its mind after the buttons were set
    // START saves first and then asks the set again. The refusal does not undo the saving: the
    // title is stored, the wizard stays open and the button goes off.
    QTest::mouseClick(button(wbStart), Qt::LeftButton);
    EXPECT_TRUE(wizard.isVisible());
    EXPECT_FALSE(button(wbStart)->isEnabled());
    EXPECT_EQ(props.FTitle, QStringLiteral("Saved by START"));

    props.StartAllowed = true;
    wizard.SetButtons();
    QTest::mouseClick(button(wbStart), Qt::LeftButton);
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
}

TEST_F(CustomWizardTest, ExecuteAnswersHowTheWizardEnded)
{
    def = Definition(kThreePages);
    for (TWizardButton how : {wbStart, wbCancel}) {
        TTestWizard w;
        w.Build(def.get());
        // Queued before Execute, whose modal loop then delivers the click. With w as the context
        // object, the call is dropped if the wizard goes away first.
        QTimer::singleShot(0, &w, [&w, how] { QTest::mouseClick(w.Button(how), Qt::LeftButton); });
        EXPECT_EQ(w.Execute(&props), how == wbStart);
    }
}

TEST_F(CustomWizardTest, PageRefusalsKeepTheWizardOnThePage)
{
    start(kThreePages);
    page()->AbortSave = true;
    wizard.NextPage();
    EXPECT_EQ(current(), QStringLiteral("Alpha"));
    EXPECT_TRUE(wizard.Errors.isEmpty()); // a silent abort

    page()->AbortSave = false;
    // AbortSave stops the move without a word, while SaveError stops it with a message that the
    // test wizard collects.
    page()->SaveError = QStringLiteral("Disk full");
    wizard.NextPage();
    QTest::mouseClick(button(wbStart), Qt::LeftButton);
    EXPECT_EQ(current(), QStringLiteral("Alpha"));
    EXPECT_TRUE(wizard.isVisible());
    // Next and START both save before they act, so the same message arrives once for each.
    EXPECT_EQ(wizard.Errors, (QStringList{"Disk full", "Disk full"}));
}

TEST_F(CustomWizardTest, StepListRowsOpenPagesAndGroupRowsTheirFirstPage)
{
    start(R"(<wizard>
      <page class="Alpha" caption="Start"/>
      <page class="File" caption="Output\File"/>
      <page class="Folder" caption="Output\Folder"/>
      <page class="Gamma" caption="Last"/>
    </wizard>)");
    TxWizardBox *box = wizard.PageBox();
    // Closed group: its pages are not drawn.
    EXPECT_EQ(box->Indexes(), (QList<int>{0, 1, 4}));
    // Row 1 is the Output heading. Clicking it opens the first page of the group, so the index
    // becomes 2 and not 1; leaving Alpha this way saves it just as Next does.
    QTest::mouseClick(box, Qt::LeftButton, {}, box->RowRect(1).center());
    EXPECT_EQ(current(), QStringLiteral("File"));
    EXPECT_EQ(box->PageIndex(), 2);
    EXPECT_EQ(box->Indexes(), (QList<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(PageLog(), (QStringList{"Load Alpha", "Save Alpha", "Load File"}));

    // A page whose CanNext refuses cannot be left through the list.
    page()->AllowNext = false;
    // Row 4 is the page Last. The refusal has to hold the list's index at 2 as well, or the list
    // would mark a page that is not shown.
    QTest::mouseClick(box, Qt::LeftButton, {}, box->RowRect(4).center());
    EXPECT_EQ(current(), QStringLiteral("File"));
    EXPECT_EQ(box->PageIndex(), 2);
    page()->AllowNext = true;

    // Keys walk the drawn rows; the open group's row is passed over.
    box->setFocus();
    // Down goes from File in row 2 to Folder in row 3. The first Up returns to File, and the
    // second skips the heading in row 1, which would only lead back to File, and lands on Alpha in
    // row 0.
    QTest::keyClick(box, Qt::Key_Down);
    EXPECT_EQ(current(), QStringLiteral("Folder"));
    QTest::keyClick(box, Qt::Key_Up);
    QTest::keyClick(box, Qt::Key_Up);
    EXPECT_EQ(current(), QStringLiteral("Alpha"));
}

TEST_F(CustomWizardTest, KeyboardDrivesTheButtons)
{
    start(kThreePages);
    // A mnemonic clicks its button a moment later, as a visible press.
    auto reaches = [this](const char *page) {
        // Answers as soon as the page is current, and gives up after ten seconds.
        return QTest::qWaitFor([&] { return current() == QLatin1String(page); }, 10000);
    };
    QTest::keyClick(&wizard, Qt::Key_N, Qt::AltModifier);
    EXPECT_TRUE(reaches("Beta"));
    QTest::keyClick(&wizard, Qt::Key_B, Qt::AltModifier);
    EXPECT_TRUE(reaches("Alpha"));
    // QLineEdit passes Return on to its parents, so the dialog gets it and clicks the default
    // button even while the focus is in a field.
    QTest::keyClick(page()->edTitle, Qt::Key_Return); // the default button: Next
    EXPECT_TRUE(reaches("Beta"));
    // Escape needs no wait: the dialog is closed by the time the key call returns.
    QTest::keyClick(&wizard, Qt::Key_Escape);
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_EQ(wizard.result(), QDialog::Rejected);
}

TEST_F(CustomWizardTest, ListThatEmptiesWhileRunningEndsTheWizardWithOK)
{
    start(R"(<wizard><category if="Mode=mdFast">
      <page class="Alpha" caption="a"/><page class="Beta" caption="b"/></category></wizard>)");
    page()->rbGood->setChecked(true);
    // Both pages need mdFast, which the set has at the start. Next saves mdGood, no page qualifies
    // any longer, and that counts as finished, just as when Execute finds no page to begin with.
    wizard.NextPage();
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
}

TEST_F(CustomWizardTest, HelpAndPageViews)
{
    SetAppName(QStringLiteral("Tolvreth"));
    QStringList launched;
    // This launcher only records its arguments, so nothing is opened outside the test. It refers
    // to a local list and must be taken out again before the test ends.
    foundation::SetLinkLauncher([&launched](const QString &, const QStringList &args) {
        launched << args;
        return true;
    });
    start(kThreePages);
    QTest::keyClick(&wizard, Qt::Key_F1);
    EXPECT_TRUE(launched.isEmpty()); // no help address configured
    SetWizardHelpAddress(QStringLiteral("https://help.example/%1/%2"));
    QTest::keyClick(&wizard, Qt::Key_F1);
    // %1 is filled with the application name and %2 with the class of the current page.
    EXPECT_EQ(launched, QStringList{"https://help.example/Tolvreth/Alpha"});
    wizard.NextPage();
    // The first page counts as a view too, not only those reached by moving on.
    EXPECT_EQ(wizard.Views, (QStringList{"Alpha", "Beta"}));
    SetWizardHelpAddress({});
    foundation::SetLinkLauncher({});
}

} // namespace

#include "moc_WizardFixture.cpp"
