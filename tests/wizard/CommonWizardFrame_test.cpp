/*
 * Tests how a wizard page moves values between the property set and its controls, and which
 * control property stands for a value of each kind. A binding is a string of the form
 * Property=control,control; Load copies from the set to the controls and Save copies back. The
 * fixture builds a wizard with a single page, and its load method swaps that page's bindings
 * before loading again. The other tests ask the property manager for names directly, and check a
 * page's header and first focus without a wizard.
 */
#include "wizard/CommonWizardFrame.h"

#include "WizardFixture.h"
#include "foundation/Geometry.h"
#include "widgets/RadioGroup.h"
#include "wizard/PropertyManager.h"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

using namespace widgets;
using namespace wizard;
using namespace wizardtest;

namespace {

class BindingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Has to come before the wizard is set up: a page whose class is not registered is left
        // out of the list, and load would find no current page.
        RegisterProbePages({"Bind"});
        def = Definition(R"(<wizard><page class="Bind" caption="Bindings"/></wizard>)");
        wizard.Build(def.get());
    }
    // Shows the page with these bindings loaded from the set.
    TProbePage *load(const QStringList &bindings)
    {
        wizard.Setup(&props); // loads the default bindings first
        // Setup has made the page current with its own bindings; the given ones replace them and
        // need a Load of their own. The cast relies on the definition naming nothing but a probe
        // page.
        auto *p = static_cast<TProbePage *>(wizard.CurrentPage());
        p->FControls = bindings;
        p->Load();
        return p;
    }

    // Declared before the wizard, so the set outlives the wizard that was given its address.
    TWizardProps props;
    TTestWizard wizard;
    std::unique_ptr<foundation::TxmlNode> def;
};

TEST_F(BindingTest, EveryKindLoadsIntoItsControlsAndSavesBack)
{
    props.FMode = TWizardProps::mdBest;
    props.FParts = TWizardProps::ptHeader | TWizardProps::ptFooter;
    props.FPretty = true;
    props.FCopies = 5;
    props.ImageOptions()->FQuality = 65;
    // One binding may name several controls. An enumeration takes them in the order of its values
    // and a set takes one for each flag, so mdBest checks the third radio button, and header with
    // footer checks the first and third boxes. Image.Quality reaches into a nested object, and
    // sepHolder carries its value in a property named like the bound one.
    TProbePage *p = load({"Title=edTitle", "Mode=rbFast,rbGood,rbBest", "Parts=cbHeader,cbBody,cbFooter",
                          "Pretty=cbPretty", "Copies=edCopies", "Image.Quality=edQuality", "Separator=sepHolder"});
    EXPECT_EQ(p->edTitle->text(), QStringLiteral("Annual report"));
    EXPECT_EQ((QList<bool>{p->rbFast->isChecked(), p->rbGood->isChecked(), p->rbBest->isChecked()}),
              (QList<bool>{false, false, true}));
    EXPECT_EQ((QList<bool>{p->cbHeader->isChecked(), p->cbBody->isChecked(), p->cbFooter->isChecked()}),
              (QList<bool>{true, false, true}));
    EXPECT_TRUE(p->cbPretty->isChecked());
    EXPECT_EQ(p->edCopies->text(), QStringLiteral("5"));
    EXPECT_EQ(p->edQuality->text(), QStringLiteral("65"));
    EXPECT_EQ(p->sepHolder->property("Separator").toString(), QStringLiteral(";"));

    p->edTitle->setText(QStringLiteral("Monthly"));
    p->rbGood->setChecked(true);
    p->cbHeader->setChecked(false);
    p->cbBody->setChecked(true);
    p->cbPretty->setChecked(false);
    p->edCopies->setText(QStringLiteral("12"));
    p->edQuality->setText(QStringLiteral("90"));
    p->sepHolder->setProperty("Separator", QStringLiteral("|"));
    p->Save();
    EXPECT_EQ(props.FTitle, QStringLiteral("Monthly"));
    EXPECT_EQ(props.FMode, TWizardProps::mdGood);
    // Header was switched off and body on, while footer was left as Load had set it; Save builds
    // the whole set from the three boxes.
    EXPECT_EQ(props.FParts, TWizardProps::ptBody | TWizardProps::ptFooter);
    EXPECT_FALSE(props.FPretty);
    EXPECT_EQ(props.FCopies, 12);
    EXPECT_EQ(props.ImageOptions()->FQuality, 90);
    EXPECT_EQ(props.FSeparator, QChar(u'|'));
}

TEST_F(BindingTest, AnEnumerationOnOneControlTakesItsOrdinal)
{
    props.FMode = TWizardProps::mdGood;
    TProbePage *p = load({"Mode=cbMode"});
    // Ordinals count from 0: mdFast, mdGood and mdBest are 0, 1 and 2, so Good selects index 1.
    EXPECT_EQ(p->cbMode->currentIndex(), 1);
    p->cbMode->setCurrentIndex(2);
    p->Save();
    EXPECT_EQ(props.FMode, TWizardProps::mdBest);

    // A radio group carries the ordinal as its item index.
    auto *group = new TRadioGroup(p);
    // The binding finds its control by object name, so a control made at run time must be named
    // before Load.
    group->setObjectName(QStringLiteral("rgMode"));
    group->SetItems({QStringLiteral("Fast"), QStringLiteral("Good"), QStringLiteral("Best")});
    p->FControls = {QStringLiteral("Mode=rgMode")};
    p->Load();
    // The earlier Save left mdBest in the set, hence item 2.
    EXPECT_EQ(group->ItemIndex(), 2);
    group->Button(0)->click();
    p->Save();
    EXPECT_EQ(props.FMode, TWizardProps::mdFast);
}

TEST_F(BindingTest, MisfitsRaiseAndLeaveTheSetAlone)
{
    // With no bindings nothing is moved; this only gives the test a current page to put its own
    // bindings on.
    TProbePage *p = load({});
    auto *label = new QLabel(p);
    label->setObjectName(QStringLiteral("lbPlain"));
    struct Case
    {
        QStringList bindings;
        const char *message;
    };
    const Case cases[] = {
        {{"Title=lbPlain"}, "Default property for class QLabel not defined"},
        {{"Missing=edTitle"}, "No property Missing to bind"},
        {{"Title=edNowhere"}, "No control edNowhere to bind"},
    };
    for (const Case &c : cases) {
        p->FControls = c.bindings;
        try {
            // Each case has to throw here; getting past the call is a failure in itself.
            p->Load();
            ADD_FAILURE() << c.message;
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    p->FControls = {QStringLiteral("Copies=edCopies")};
    p->edCopies->setText(QStringLiteral("many"));
    // Text that is no number makes Save throw, and the set keeps the 2 copies it started with.
    EXPECT_THROW(p->Save(), std::runtime_error);
    EXPECT_EQ(props.FCopies, 2);
}

TEST(PropertyManager, NamesTheValueOfEachControlClass)
{
    TPropertyManager &m = PropertyManager();
    using foundation::TPropKind;
    // Names are found with their namespace and without regard to case. An empty answer, not an
    // exception, says that the class has no property for that kind.
    EXPECT_EQ(m.GetDefProp(QStringLiteral("widgets::TRadioGroup"), TPropKind::Int), QByteArray("ItemIndex"));
    EXPECT_EQ(m.GetDefProp(QStringLiteral("qlineedit"), TPropKind::String), QByteArray("text"));
    EXPECT_EQ(m.GetDefProp(QStringLiteral("QLabel"), TPropKind::String), QByteArray());

    m.RegisterProperty(QStringLiteral("QSpinBox"), "value", TPropKind::Int);
    // A repeated registration changes no answer, and each kind has an entry of its own: Int gives
    // value, String gives cleanText, and Bool, not registered for this class, gives an empty name.
    m.RegisterProperty(QStringLiteral("QSpinBox"), "value", TPropKind::Int);
    m.RegisterProperty(QStringLiteral("QSpinBox"), "cleanText", TPropKind::String);
    EXPECT_EQ(m.GetDefProp(QStringLiteral("QSpinBox"), TPropKind::Int), QByteArray("value"));
    EXPECT_EQ(m.GetDefProp(QStringLiteral("QSpinBox"), TPropKind::String), QByteArray("cleanText"));
    EXPECT_EQ(m.GetDefProp(QStringLiteral("QSpinBox"), TPropKind::Bool), QByteArray());

    // A class without an entry of its own: its base class's, then its user property.
    class TMyEdit : public QLineEdit
    {
    };
    TMyEdit edit;
    QRadioButton radio;
    QLabel label;
    EXPECT_EQ(m.DefaultPropertyOf(&edit, TPropKind::String), QByteArray("text"));
    // In Qt, checked is the user property of QAbstractButton, and its name comes back although the
    // kind asked for is Int. QLabel has no user property, so its answer is empty.
    EXPECT_EQ(m.DefaultPropertyOf(&radio, TPropKind::Int), QByteArray("checked"));
    EXPECT_EQ(m.DefaultPropertyOf(&label, TPropKind::String), QByteArray());
}

TEST(CommonWizardFrame, HeaderShapesAndFocus)
{
    foundation::SetScaleDPIOverride(96);
    TProbePage page(nullptr);
    // Put on the page before AfterConstruction, so that the line is there when the page is
    // finished. Its line colour must end up as the window background colour.
    auto *bevel = new QFrame(&page);
    bevel->setObjectName(QStringLiteral("bvLine"));
    bevel->setFrameShape(QFrame::HLine);
    page.AfterConstruction();
    page.resize(600, 400);
    page.show();
    EXPECT_EQ(page.Header()->geometry(), QRect(0, 0, 600, 61));
    EXPECT_EQ(page.Description()->font().pixelSize(), 19);
    EXPECT_EQ(page.Description()->palette().color(QPalette::WindowText), QColor(0x80, 0x80, 0x80));
    EXPECT_EQ(bevel->palette().color(QPalette::WindowText), QApplication::palette().color(QPalette::Window));
    EXPECT_EQ(page.Properties(), nullptr);
    page.Load(); // without a wizard there is nothing to bind

    // A description too long for its band is set two points smaller.
    page.Description()->setText(QString(400, u'w').replace(QStringLiteral("wwwwww"), QStringLiteral("wwwww ")));
    // Load has to run again for the new text to be measured. Its 400 characters are words of five
    // letters with spaces between, so the text can wrap and is too long only as a whole.
    page.Load();
    EXPECT_LT(page.Description()->font().pixelSize(), 19);

    page.SelectFirstControl();
    // focusWidget tells which child the page last gave the focus to, so the check does not need an
    // active window.
    EXPECT_EQ(page.focusWidget(), page.edTitle);
    // Set back by hand, as a plain TEST has no TearDown to do it.
    foundation::SetScaleDPIOverride(0);
}

} // namespace

#include "moc_WizardFixture.cpp"
