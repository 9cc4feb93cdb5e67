#pragma once
// Wizards built from XML definitions: a modal form that walks a property
// set through a sequence of pages, with the step list on the left, one page
// at a time on the right, and Back, Next, START and Cancel at the bottom.
//
// A definition is a "wizard" element (caption, height, width) holding
// "page" elements (class, caption, if) and "category" elements (if) that
// group pages and categories. A condition "P=V" or "P<>V" compares the
// property P of the set (or "O.P": property P of the option object O that
// FindProperty gives) as text with V, without regard to case; a property
// that cannot be read makes it false. A page without a condition is shown
// when the set's ShowWizardPage agrees; a category without one is entered.
// Only pages of registered classes (WizardManager.h) are listed.
//
// The page list is rebuilt after every move, since saved values may change
// which pages qualify. Next saves the page and goes to the next listed page
// in definition order; Back goes back without saving; a row of the step list
// saves the page (unless its CanNext refuses) and opens that page, a group
// row its first page. START saves the page and ends the wizard when the set
// can start. F1 opens the help page, when a help address is configured.
//
// Main thread only.
#include "forms/CommonForm.h"
#include "wizard/CommonWizardFrame.h"

#include <QHash>
#include <QPixmap>

#include <memory>

class QPushButton;
class QStackedWidget;

namespace options {
class TCustomProperties;
}

namespace widgets {
class TxWizardBox;
}

namespace wizard {


// Whether a condition of a definition holds for the property set.
bool WizardConditionHolds(options::TCustomProperties *properties, const QString &condition);

// The help page address: "%1" stands for the product identifier, "%2" for
// the page's class. Empty (the default) means no help page.
QString WizardHelpAddress();
void SetWizardHelpAddress(const QString &address);

class TCustomWizard : public forms::TCommonForm
{
    Q_OBJECT
public:
    explicit TCustomWizard(QWidget *owner = nullptr);
    ~TCustomWizard() override;

    // Keeps a copy of the first "wizard" element of definition (the node
    // itself or one below it); extCaption, when given, is an element whose
    // "caption" replaces the definition's.
    void Build(const foundation::TxmlNode *definition, const foundation::TxmlNode *extCaption = nullptr);
    // Runs the wizard modally over the set: true when it ended with START or
    // had no page to show, false on Cancel or without a definition.
    bool Execute(options::TCustomProperties *properties);
    // The first half of Execute: sizes and captions the form and shows the
    // first page. Answers how many pages are listed (0: nothing to show).
    int Setup(options::TCustomProperties *properties);

    options::TCustomProperties *Properties() const { return FProperties; }
    const foundation::TxmlNode *WizardRoot() const { return FWizardRoot.get(); }
    widgets::TxWizardBox *PageBox() const { return FPageBox; }
    // The page shown; nullptr before Setup.
    TCommonWizardFrame *CurrentPage() const { return FCurrent; }
    // The page made for an element; nullptr when not made yet.
    TCommonWizardFrame *PageOf(const foundation::TxmlNode *page) const { return FFrames.value(page); }
    QPushButton *Button(TWizardButton button) const;
    bool Executing() const { return FExecuting; }

    void EnableButton(TWizardButton button, bool enabled);
    // Walks the definition into the step list; shows the first page when none
    // is shown yet and ends the wizard with OK when no page qualifies.
    virtual void BuildPageList();
    virtual void SetButtons();
    // Saves the page and shows the next one.
    virtual void NextPage();
    // Shows the previous page without saving.
    void PrevPage();
    virtual void DrawBackground(QPainter &painter, const QRect &source, const QPoint &dest);

protected:
    virtual TCommonWizardFrame *CreatePage(const foundation::TxmlNode *page);
    // Reports the page shown to the usage statistics, when the program has them.
    virtual void TrackPageView(TCommonWizardFrame *page);
    virtual QString GetCaption();
    virtual QSize GetMinClientSize() { return QSize(800, 600); }
    // Whether a page without a condition is shown.
    virtual bool ShowPage(const QString &pageClass);
    virtual bool CanStart();
    virtual void PageChanged() {}
    // How an error of a page is shown (an error box).
    virtual void ShowError(const QString &message);

    void keyPressEvent(QKeyEvent *e) override;

private:
    void Walk(const foundation::TxmlNode *node);
    QString TranslateCaption(const QString &caption) const;
    // Makes the page when needed, loads it and shows it; throws when a step fails.
    void ActivatePage(const foundation::TxmlNode *page);
    bool TryActivate(const foundation::TxmlNode *page);
    // Saves the shown page; false (the error shown) when it refuses.
    bool SaveCurrent();
    // Rebuilds the list and shows the listed page after (or before) the
    // shown one in definition order.
    void Step(bool forward);
    const foundation::TxmlNode *ListedPage(bool after) const;
    void MarkCurrent();
    void Finish();
    void ShowHelp();
    void RowChanging(bool &allow);
    void RowChanged();

    std::unique_ptr<foundation::TxmlNode> FWizardRoot;
    std::unique_ptr<foundation::TxmlNode> FExtWizProp;
    options::TCustomProperties *FProperties = nullptr;
    widgets::TxWizardBox *FPageBox;
    QStackedWidget *pg;
    QPixmap FFrameBackground;
    bool FExecuting = false;
    bool FClosing = false;
    QString FOriginalCaption;
    QHash<const foundation::TxmlNode *, int> FOrder; // pages in definition order
    QHash<const foundation::TxmlNode *, TCommonWizardFrame *> FFrames;
    TCommonWizardFrame *FCurrent = nullptr;
    QPushButton *bnBack;
    QPushButton *bnNext;
    QPushButton *bnFinish;
    QPushButton *bnCancel;
};

} // namespace wizard
