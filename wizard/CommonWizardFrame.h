#pragma once
// The base of wizard pages. A page is made by the wizard (see CustomWizard.h)
// from its registered class, given its "page" element, and shown in the
// wizard's page area under a header band that holds its description and
// picture. Its own controls are children of the page, placed in page
// coordinates below the header (Header() is HeaderHeight() high).
//
// Bindings: FControls lists "Property=control" or "Property=c1,c2,..." (object
// names of the page's controls). Load copies the property set's values into
// the controls, Save copies them back:
// - a character property goes to the control's property of the same name;
// - an enumeration (a Boolean too) bound to several controls checks the one
//   at the value's ordinal position (from 0); bound to one control it sets a
//   combo box's current index, or the control's value, to the ordinal;
// - a set bound to up to 32 controls: control i (from 0) carries bit i;
// - anything else goes to the control's value as text.
// A control's value is the property TPropertyManager names for its class.
// A control without one raises "Default property for class <name> not
// defined"; a binding naming a missing property or control raises too.
//
// Save may raise EWizardAbort to keep the wizard on the page silently; any
// other exception keeps it there with the error shown.
//
// Main thread only.
#include "foundation/XmlTree.h"

#include <QFrame>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <stdexcept>

class QLabel;

namespace options {
class TCustomProperties;
}

namespace wizard {

class TCustomWizard;

enum TWizardButton { wbBack, wbNext, wbStart, wbCancel };

// A page refusing to be left, without a message.
class EWizardAbort : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class TCommonWizardFrame : public QFrame
{
    Q_OBJECT
public:
    // owner: the wizard that shows the page (nullptr for a page on its own).
    explicit TCommonWizardFrame(QWidget *owner = nullptr);

    // Run by the wizard once the page is fully made: takes the main window's
    // reading direction, colours the "bv" shapes and runs InitFrame.
    void AfterConstruction();

    // The page's "page" element; set by the wizard before Prepare.
    const foundation::TxmlNode *WizardNode = nullptr;
    TCustomWizard *Wizard() const { return FWizard; }
    // The wizard's property set; nullptr without a wizard.
    options::TCustomProperties *Properties() const;
    // Its page's "class".
    QString FrameClass() const;

    virtual void InitFrame() {}
    // Applies the bindings to the controls; shrinks the description when it
    // does not fit.
    virtual void Load();
    // Applies the bindings back to the property set.
    virtual void Save();
    virtual void UpdateEx();
    virtual void SelectFirstControl();
    virtual bool CanNext() { return true; }
    virtual void Prepare() {}
    // Texts are translated when the controls are made; a page whose texts
    // depend on the property set redoes them here.
    virtual void Translate() {}

    void EnableButton(TWizardButton button, bool enabled);
    // Next and START together.
    void EnableOK(bool enabled);
    void SetButtons();
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate() { --FUpdateCount; }
    bool InUpdate() const { return FUpdateCount > 0; }
    // Copies the wizard's page background (source rectangle) to dest.
    void DrawBackground(QPainter &painter, const QRect &source, const QPoint &dest);
    // Saves the page and rebuilds the wizard's page list.
    void SaveAndRebuildPages();

    QWidget *Header() const { return FHeader; }
    QLabel *Description() const { return Label1; }
    QLabel *Picture() const { return Image1; }
    static int HeaderHeight();

    QStringList FControls;

protected:
    void SetDescription(const QString &text);
    void SetPicture(const QPixmap &picture);
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void ApplyBindings(bool load);
    void FitDescription();

    TCustomWizard *FWizard;
    int FUpdateCount = 0;
    QWidget *FHeader;
    QLabel *Image1;
    QLabel *Label1;
};

} // namespace wizard
