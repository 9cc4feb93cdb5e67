/*
 * Lets a test run a wizard without real pages or message boxes. A test registers page names with
 * RegisterProbePages, parses a definition, builds a TTestWizard from it and passes a TWizardProps
 * to Setup; after that it steers pages, properties and the wizard through public fields. Loads and
 * saves go to PageLog, one list shared by the whole test program, so entries of an earlier test
 * stay until someone clears it.
 */
#pragma once
// A property set and probe pages for the wizard tests. A test file that
// includes this header ends with #include "moc_WizardFixture.cpp".
#include "foundation/XmlTree.h"
#include "options/CustomProperties.h"
#include "wizard/CommonWizardFrame.h"
#include "wizard/CustomWizard.h"
#include "wizard/WizardManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QStringList>

#include <memory>
#include <stdexcept>

namespace wizardtest {

class TImageOptions : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int Quality MEMBER FQuality)
public:
    using QObject::QObject;
    int FQuality = 80;
};

// Offers one property for each of these kinds of value: enum, flags, string, bool, integer,
// double, character and nested object. MEMBER properties are read and written straight in the
// field, so a test can check the field after a page saves.
class TWizardProps : public options::TCustomProperties
{
    Q_OBJECT
    Q_PROPERTY(TMode Mode MEMBER FMode)
    Q_PROPERTY(TParts Parts READ Parts WRITE SetParts)
    Q_PROPERTY(QString Title MEMBER FTitle)
    Q_PROPERTY(bool Pretty MEMBER FPretty)
    Q_PROPERTY(int Copies MEMBER FCopies)
    Q_PROPERTY(double Scale MEMBER FScale)
    Q_PROPERTY(QChar Separator MEMBER FSeparator)
    Q_PROPERTY(QObject *Image READ Image CONSTANT)
public:
    enum TMode { mdFast, mdGood, mdBest };
    Q_ENUM(TMode)
    enum TPart { ptHeader = 1 << 0, ptBody = 1 << 1, ptFooter = 1 << 2 };
    Q_DECLARE_FLAGS(TParts, TPart)
    Q_FLAG(TParts)

    explicit TWizardProps(QObject *parent = nullptr) : TCustomProperties(parent), FImage(new TImageOptions(this))
    {
        DefaultExt = QStringLiteral("pdf");
    }
    TParts Parts() const { return FParts; }
    void SetParts(TParts value) { FParts = value; }
    QObject *Image() const { return FImage; }
    TImageOptions *ImageOptions() const { return FImage; }

    // A page shows unless Hidden holds its name in any letter case.
    bool ShowWizardPage(const QString &page) override { return !Hidden.contains(page, Qt::CaseInsensitive); }
    bool CanStart() override { return StartAllowed; }

    TMode FMode = mdFast;
    TParts FParts = ptBody;
    QString FTitle = QStringLiteral("Annual report");
    bool FPretty = false;
    int FCopies = 2;
    double FScale = 1.5;
    QChar FSeparator = u';';
    QStringList Hidden;
    bool StartAllowed = true;

private:
    // Owned through its QObject parent, so there is no delete here.
    TImageOptions *FImage;
};

// What the probe pages did, in order: "Load Alpha", "Save Beta", ...
inline QStringList &PageLog()
{
    static QStringList log;
    return log;
}

// A page with one control per kind of binding. CanNext, Save failures and
// the bindings are set by the test through the page's public fields.
class TProbePage : public wizard::TCommonWizardFrame
{
    Q_OBJECT
public:
    explicit TProbePage(QWidget *owner) : TCommonWizardFrame(owner)
    {
        SetDescription(QStringLiteral("A probe page"));
        edTitle = add<QLineEdit>("edTitle");
        cbPretty = add<QCheckBox>("cbPretty");
        rbFast = add<QRadioButton>("rbFast");
        rbGood = add<QRadioButton>("rbGood");
        rbBest = add<QRadioButton>("rbBest");
        cbMode = add<QComboBox>("cbMode");
        cbMode->addItems({QStringLiteral("fast"), QStringLiteral("good"), QStringLiteral("best")});
        cbHeader = add<QCheckBox>("cbHeader");
        cbBody = add<QCheckBox>("cbBody");
        cbFooter = add<QCheckBox>("cbFooter");
        edCopies = add<QLineEdit>("edCopies");
        edQuality = add<QLineEdit>("edQuality");
        sepHolder = add<QWidget>("sepHolder");
        // Each entry ties a property to object names set by add. For Mode the radio buttons follow
        // the order of the enum, so mdGood, value 1, lines up with rbGood, the second name.
        FControls = {QStringLiteral("Title=edTitle"), QStringLiteral("Mode=rbFast,rbGood,rbBest")};
    }
    void Load() override
    {
        PageLog() << QStringLiteral("Load ") + FrameClass();
        TCommonWizardFrame::Load();
    }
    void Save() override
    {
        PageLog() << QStringLiteral("Save ") + FrameClass();
        // The log entry is already written, so a refused save shows up there too. With both fields
        // set, SaveError wins over AbortSave.
        if (!SaveError.isEmpty())
            throw std::runtime_error(SaveError.toStdString());
        if (AbortSave)
            throw wizard::EWizardAbort("refused");
        TCommonWizardFrame::Save();
    }
    bool CanNext() override { return AllowNext; }

    bool AllowNext = true;
    bool AbortSave = false;
    QString SaveError;
    QLineEdit *edTitle, *edCopies, *edQuality;
    QCheckBox *cbPretty, *cbHeader, *cbBody, *cbFooter;
    QRadioButton *rbFast, *rbGood, *rbBest;
    QComboBox *cbMode;
    QWidget *sepHolder;

private:
    template <class T>
    T *add(const char *name)
    {
        auto *w = new T(this);
        w->setObjectName(QLatin1String(name));
        // children() already counts the new widget. Rows are 28 apart and repeat after twelve
        // children: a count of 13 gives 13 % 12 = 1, the row of the first child, so late controls
        // overlap early ones.
        w->setGeometry(32, HeaderHeight() + 8 + 28 * int(children().size() % 12), 200, 24);
        return w;
    }
};

// A wizard whose errors are recorded instead of shown in a box.
class TTestWizard : public wizard::TCustomWizard
{
public:
    using TCustomWizard::TCustomWizard;
    QStringList Errors;
    QStringList Views;

protected:
    // A box waiting for a click would hang an unattended run.
    void ShowError(const QString &message) override { Errors << message; }
    void TrackPageView(wizard::TCommonWizardFrame *page) override
    {
        Views << page->FrameClass();
        TCustomWizard::TrackPageView(page);
    }
};

inline void RegisterProbePages(std::initializer_list<const char *> names)
{
    // All names lead to the same class, and FrameClass() tells the pages apart in the log.
    for (const char *name : names)
        wizard::RegisterWizardFrame(QLatin1String(name), wizard::WizardFrameClassOf<TProbePage>());
}

inline std::unique_ptr<foundation::TxmlNode> Definition(const char *xml)
{
    return foundation::LoadXMLBytes(xml);
}

} // namespace wizardtest

// Without these operators, ptHeader | ptFooter would be a plain int instead of a TParts.
Q_DECLARE_OPERATORS_FOR_FLAGS(wizardtest::TWizardProps::TParts)
