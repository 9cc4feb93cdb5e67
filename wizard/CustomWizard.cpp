/*
 * Runs a dialog whose pages come from an XML definition and whose page list follows the values
 * entered so far. Build takes in the definition, Setup sizes the window and fills the step list,
 * and Execute shows it modally; Build has to come first. Walk lists the pages whose conditions
 * hold, and ActivatePage makes a page's frame on first use and keeps it in FFrames. Leaving by
 * Next or by the step list saves the page, then the list is rebuilt, since stored values can add
 * or drop pages. FClosing stops such rebuilds once the wizard is finishing.
 */
#include "wizard/CustomWizard.h"

#include "forms/Analytics.h"
#include "forms/ProjectData.h"
#include "foundation/Geometry.h"
#include "foundation/Languages.h"
#include "foundation/Reflection.h"
#include "foundation/SystemUtils.h"
#include "options/CustomProperties.h"
#include "widgets/VisualStyle.h"
#include "widgets/WizardBox.h"
#include "wizard/WizardManager.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

namespace wizard {

Q_LOGGING_CATEGORY(lcWizard, "tolvreth.wizard", QtWarningMsg)

using foundation::ScaleDPI;

namespace {

// A template: ShowHelp puts the application name in place of %1 and the class of the current page
// in place of %2. While it is empty, help does nothing.
QString gHelpAddress;

// The frame of a bottom button at rest (Windows colour 0xBEA076).
constexpr foundation::TColor kButtonFrame = 0xBEA076;

QString attr(const foundation::TxmlNode *node, std::string_view name)
{
    return QString::fromStdString(node->GetValues(name));
}

// A bottom button: at rest a flat face in the panel's colour with a blue
// frame; focused, hot or pressed it paints as every other button.
class TBottomButton : public QPushButton
{
public:
    TBottomButton(const QString &text, QWidget *parent) : QPushButton(text, parent)
    {
        // Makes Qt repaint the button when the pointer enters or leaves; paintEvent picks its look
        // by underMouse and would otherwise keep showing the old one.
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent *e) override
    {
        if (hasFocus() || underMouse() || isDown())
            return QPushButton::paintEvent(e);
        QPainter p(this);
        // With a one-pixel pen drawRect covers one pixel more than the rectangle's width and
        // height, so a 96x26 button needs 95x25 to keep its right and bottom edges visible.
        const QRect r = rect().adjusted(0, 0, -1, -1);
        p.fillRect(rect(), parentWidget()->palette().color(QPalette::Window));
        p.setPen(foundation::ColorToQColor(kButtonFrame));
        p.drawRect(r);
        p.setPen(isEnabled() ? QColor(Qt::white) : palette().color(QPalette::Disabled, QPalette::ButtonText));
        // NoRole makes drawItemText use the pen set above instead of a palette colour.
        style()->drawItemText(&p, rect(), Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextSingleLine, palette(),
                              isEnabled(), text(), QPalette::NoRole);
    }
};

} // namespace

// Tests "Property=text" or "Property<>text" against the property's value as text, ignoring case.
// Whatever can't be evaluated gives false for both operators: "<>" on a missing property does not
// hold either. A page or category with such a condition is therefore not listed.
bool WizardConditionHolds(options::TCustomProperties *properties, const QString &condition)
{
    if (!properties)
        return false;
    const qsizetype ne = condition.indexOf(QLatin1String("<>"));
    const qsizetype eq = condition.indexOf(u'=');
    bool negate = false;
    qsizetype at = -1;
    qsizetype length = 1;
    // The operator that comes first counts, and the rest is plain text: "A<>b=c" compares A with
    // "b=c", and "A=b<>c" compares it with "b<>c".
    if (ne >= 0 && (eq < 0 || ne < eq)) {
        negate = true;
        at = ne;
        length = 2;
    } else {
        at = eq;
    }
    // Covers a text with no operator (-1) and one with nothing before it (0).
    if (at <= 0)
        return false;
    const QString path = condition.left(at).trimmed();
    const QString expected = condition.mid(at + length).trimmed();
    QObject *owner = properties;
    QString name = path;
    // Here the first dot splits the path: the part before it names a sub-object of the property
    // set, the part after it the property.
    if (const qsizetype dot = path.indexOf(u'.'); dot >= 0) {
        owner = properties->FindProperty(path.left(dot));
        name = path.mid(dot + 1);
    }
    if (!owner)
        return false;
    const int index = foundation::FindPublished(owner->metaObject(), name);
    if (index < 0)
        return false;
    const QMetaProperty p = owner->metaObject()->property(index);
    if (!p.isReadable() || foundation::PropertyKind(p) == foundation::TPropKind::Object)
        return false;
    QString actual;
    try {
        actual = foundation::ValueToText(owner, p);
    } catch (...) {
        return false;
    }
    return (actual.compare(expected, Qt::CaseInsensitive) == 0) != negate;
}

QString WizardHelpAddress()
{
    return gHelpAddress;
}

void SetWizardHelpAddress(const QString &address)
{
    gHelpAddress = address;
}

TCustomWizard::TCustomWizard(QWidget *owner) : forms::TCommonForm(owner)
{
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setObjectName(QStringLiteral("CustomWizard"));
    QFont f = font();
    f.setPixelSize(ScaleDPI(13));
    setFont(f);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *middle = new QHBoxLayout;
    middle->setSpacing(0);
    outer->addLayout(middle, 1);

    auto *left = new QWidget(this);
    left->setObjectName(QStringLiteral("pnlLeft"));
    left->setFixedWidth(ScaleDPI(200));
    // The step list stands a shade apart from the pages.
    left->setAutoFillBackground(true);
    QPalette shade = left->palette();
    shade.setColor(QPalette::Window, shade.color(QPalette::AlternateBase));
    left->setPalette(shade);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    FPageBox = new widgets::TxWizardBox(left);
    FPageBox->setObjectName(QStringLiteral("PageBox"));
    leftLayout->addWidget(FPageBox);
    middle->addWidget(left);
    // Clicks in the step list come back in two stages: RowChanging saves the current page and may
    // refuse, then RowChanged opens the chosen one.
    FPageBox->OnChanging = [this](int, bool &allow, int) { RowChanging(allow); };
    FPageBox->OnChange = [this] { RowChanged(); };

    pg = new QStackedWidget(this);
    pg->setObjectName(QStringLiteral("pg"));
    middle->addWidget(pg, 1);

    auto *rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Plain);
    rule->setFixedHeight(1);
    QPalette line = rule->palette();
    line.setColor(QPalette::WindowText, line.color(QPalette::Mid));
    rule->setPalette(line);
    outer->addWidget(rule);
    auto *bottom = new QWidget(this);
    bottom->setObjectName(QStringLiteral("pnlBottom"));
    bottom->setFixedHeight(ScaleDPI(40));
    auto *row = new QHBoxLayout(bottom);
    row->setContentsMargins(ScaleDPI(8), ScaleDPI(7), ScaleDPI(12), ScaleDPI(7));
    row->setSpacing(ScaleDPI(8));
    row->addStretch(1);
    // Buttons appear from left to right in the order of these calls, pushed to the right edge by
    // the stretch before them. Captions are translated once, here.
    auto makeButton = [&](const char *text, const char *name) {
        auto *b = new TBottomButton(foundation::Translate(text), bottom);
        b->setObjectName(QLatin1String(name));
        b->setFixedSize(ScaleDPI(96), ScaleDPI(26));
        row->addWidget(b);
        return b;
    };
    bnBack = makeButton("<< &Back", "bnBack");
    bnNext = makeButton("&Next >>", "bnNext");
    row->addSpacing(ScaleDPI(8));
    bnFinish = makeButton("&START", "bnFinish");
    bnCancel = makeButton("&Cancel", "bnCancel");
    outer->addWidget(bottom);
    bnNext->setDefault(true);
    connect(bnBack, &QPushButton::clicked, this, &TCustomWizard::PrevPage);
    connect(bnNext, &QPushButton::clicked, this, &TCustomWizard::NextPage);
    connect(bnFinish, &QPushButton::clicked, this, &TCustomWizard::Finish);
    connect(bnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // A starting size; Setup replaces it with a fixed one.
    resize(ScaleDPI(683), ScaleDPI(419));
}

TCustomWizard::~TCustomWizard() = default;

// Accepts the "wizard" element itself or any node that contains one. If none is found FWizardRoot
// stays null, and Setup and Execute then return at once. FOrder is keyed by nodes below
// FWizardRoot, so the two are reset together.
void TCustomWizard::Build(const foundation::TxmlNode *definition, const foundation::TxmlNode *extCaption)
{
    FWizardRoot.reset();
    FOrder.clear();
    const foundation::TxmlNode *root = nullptr;
    if (definition)
        root = definition->IsName("wizard") ? definition : definition->FindNode("wizard", foundation::fnRecursive);
    if (root) {
        FWizardRoot = std::make_unique<foundation::TxmlNode>();
        FWizardRoot->Assign(root);
        // Every page's place in the definition, for stepping in its order.
        std::function<void(const foundation::TxmlNode *)> collect = [&](const foundation::TxmlNode *n) {
            for (int i = 0; i < n->Count(); ++i) {
                const foundation::TxmlNode *c = n->GetNodes(i);
                if (c->NodeType() == foundation::TxmlNodeType::xnComment)
                    continue;
                // Numbers pages in document order, whatever their conditions say; categories only
                // pass their pages through. A page, a category of two pages and another page get
                // 0, 1, 2 and 3.
                if (c->IsName("page"))
                    FOrder.insert(c, int(FOrder.size()));
                else if (c->IsName("category"))
                    collect(c);
            }
        };
        collect(FWizardRoot.get());
    }
    FExtWizProp.reset();
    if (extCaption) {
        FExtWizProp = std::make_unique<foundation::TxmlNode>();
        FExtWizProp->Assign(extCaption);
    }
}

QString TCustomWizard::GetCaption()
{
    QString caption;
    // A caption present in the extra node wins even when it is empty, and the title is then the
    // application name.
    if (FExtWizProp && FExtWizProp->ValueExists("caption"))
        caption = attr(FExtWizProp.get(), "caption");
    else if (FWizardRoot)
        caption = attr(FWizardRoot.get(), "caption");
    if (caption.isEmpty())
        return forms::AppName();
    // Translated before the placeholders are filled, so the lookup uses the text exactly as the
    // definition has it.
    caption = foundation::TranslateIn(foundation::kTextDomain, caption);
    caption.replace(QLatin1String("[product]"), forms::AppName(), Qt::CaseInsensitive);
    caption.replace(QLatin1String("[title]"), QApplication::applicationDisplayName(), Qt::CaseInsensitive);
    return caption;
}

// Prepares the dialog without showing it and returns the number of pages listed, group rows not
// counted. Zero means there is nothing to show.
int TCustomWizard::Setup(options::TCustomProperties *properties)
{
    if (!FWizardRoot)
        return 0;
    const QSize min = GetMinClientSize();
    const int w = std::max(ScaleDPI(min.width()), ScaleDPI(FWizardRoot->GetValueInt("width")));
    const int h = std::max(ScaleDPI(min.height()), ScaleDPI(FWizardRoot->GetValueInt("height")));
    setFixedSize(w, h);
    // Must be cleared before BuildPageList, which returns at once while it is set. FProperties
    // likewise has to be in place, since the page conditions read it.
    FClosing = false;
    FProperties = properties;
    // Keeps the caption with "[converter]" still in it; the replacement below is made on a copy
    // that goes to the window title.
    FOriginalCaption = GetCaption();
    QString caption = FOriginalCaption;
    if (properties)
        caption.replace(QLatin1String("[converter]"), properties->DefaultExt, Qt::CaseInsensitive);
    setWindowTitle(caption);
    BuildPageList();
    if (!FCurrent)
        return 0;
    SetButtons();
    int pages = 0;
    for (int i = 0; i < FPageBox->Count(); ++i)
        pages += FPageBox->IsGroupRow(i) ? 0 : 1;
    return pages;
}

bool TCustomWizard::Execute(options::TCustomProperties *properties)
{
    if (!FWizardRoot)
        return false;
    // No page to ask about counts as agreement, so the caller may go on as if the user had pressed
    // START. A wizard without a definition returned false above.
    if (Setup(properties) == 0)
        return true;
    FExecuting = true;
    const int result = exec();
    FExecuting = false;
    return result == QDialog::Accepted;
}

QString TCustomWizard::TranslateCaption(const QString &caption) const
{
    const QString whole = foundation::TranslateIn(foundation::kTextDomain, caption);
    // A caption "Group\Page" is first looked up whole. If that changes nothing, its parts are
    // translated one by one and joined again with the backslash by which AddPage finds the group.
    if (whole != caption || !caption.contains(u'\\'))
        return whole;
    QStringList parts = caption.split(u'\\');
    for (QString &part : parts)
        part = foundation::TranslateIn(foundation::kTextDomain, part);
    return parts.join(u'\\');
}

// Used for pages without an "if". Without a property set every such page is shown, while pages
// that have a condition are not.
bool TCustomWizard::ShowPage(const QString &pageClass)
{
    return FProperties ? FProperties->ShowWizardPage(pageClass) : true;
}

bool TCustomWizard::CanStart()
{
    return FProperties && FProperties->CanStart();
}

// Adds the qualifying pages to the step list in document order. A category whose condition fails
// takes everything below it out; it makes no row itself, as group rows come from the captions.
void TCustomWizard::Walk(const foundation::TxmlNode *node)
{
    for (int i = 0; i < node->Count(); ++i) {
        const foundation::TxmlNode *c = node->GetNodes(i);
        if (c->NodeType() == foundation::TxmlNodeType::xnComment)
            continue;
        const QString condition = attr(c, "if");
        if (c->IsName("category")) {
            if (condition.isEmpty() || WizardConditionHolds(FProperties, condition))
                Walk(c);
        } else if (c->IsName("page")) {
            const QString pageClass = attr(c, "class");
            // Leaving out unregistered classes here keeps a listed page from failing later in
            // CreatePage, which throws for them.
            if (!WizardManager().IsRegistered(pageClass)) {
                qCWarning(lcWizard) << "No wizard page is registered as" << pageClass;
                continue;
            }
            // A condition replaces ShowPage, it does not add to it: a page with an "if" is decided
            // by that alone.
            if (condition.isEmpty() ? ShowPage(pageClass) : WizardConditionHolds(FProperties, condition))
                FPageBox->AddPage(TranslateCaption(attr(c, "caption")), c);
        }
    }
}

// Refills the step list from the current property values. The current page stays open even if it
// is no longer listed; the first listed page is opened only when there is none yet.
void TCustomWizard::BuildPageList()
{
    if (!FWizardRoot || FClosing)
        return;
    FPageBox->Clear();
    Walk(FWizardRoot.get());
    const foundation::TxmlNode *first = nullptr;
    for (int i = 0; i < FPageBox->Count() && !first; ++i)
        first = FPageBox->Row(i).Page;
    if (!first) {
        // Nothing qualifies any more: the wizard is done.
        if (isVisible()) {
            // Set before done, so that anything reached while the dialog closes does not rebuild
            // the list again. During Setup the dialog is not visible yet, and the empty list is
            // reported through the return value instead.
            FClosing = true;
            done(QDialog::Accepted);
        }
        return;
    }
    if (!FCurrent)
        ActivatePage(first);
    MarkCurrent();
}

void TCustomWizard::MarkCurrent()
{
    // No row is highlighted when there is no current page or its row has dropped out of the list.
    FPageBox->SetPageIndex(FCurrent ? FPageBox->IndexOfPage(FCurrent->WizardNode) : -1);
}

TCommonWizardFrame *TCustomWizard::CreatePage(const foundation::TxmlNode *page)
{
    const TWizardFrameClass frameClass = WizardManager().GetFrameClass(attr(page, "class"));
    if (!frameClass)
        throw std::runtime_error("No wizard page is registered as " + page->GetValues("class"));
    // The order here is what pages rely on: InitFrame runs inside AfterConstruction without the
    // page element, then WizardNode is set, and Prepare and Translate can read it. Adding the
    // frame to pg makes the page stack its parent and owner.
    TCommonWizardFrame *frame = frameClass(this);
    frame->AfterConstruction();
    frame->WizardNode = page;
    pg->addWidget(frame);
    FFrames.insert(page, frame);
    frame->Prepare();
    frame->Translate();
    return frame;
}

// Opens a page, making its frame the first time and reusing it afterwards. Load runs on each
// visit, so the controls show the values stored by then.
void TCustomWizard::ActivatePage(const foundation::TxmlNode *page)
{
    TCommonWizardFrame *frame = FFrames.value(page);
    if (!frame)
        frame = CreatePage(page);
    // While Load fills the controls InUpdate is true, so a page's change handlers can tell this
    // from input by the user. The counter has to go down on both ways out, or the page would stay
    // in that state.
    frame->BeginUpdate();
    try {
        frame->Load();
    } catch (...) {
        frame->EndUpdate();
        throw;
    }
    frame->EndUpdate();
    // Set only after Load has succeeded; when it throws, the former page is still current and
    // still shown.
    FCurrent = frame;
    pg->setCurrentWidget(frame);
    SetButtons();
    frame->UpdateEx();
    frame->SelectFirstControl();
    TrackPageView(frame);
    PageChanged();
}

bool TCustomWizard::TryActivate(const foundation::TxmlNode *page)
{
    try {
        ActivatePage(page);
        // EWizardAbort is itself a std::exception, so its handler has to stand first to keep the
        // refusal silent.
        return true;
    } catch (const EWizardAbort &) {
    } catch (const std::exception &e) {
        ShowError(QString::fromStdString(e.what()));
    }
    return false;
}

// True means the page may be left, also when there is no page at all. After a failure the caller
// must stay where it is; the user has already seen the message, unless the page refused silently.
bool TCustomWizard::SaveCurrent()
{
    if (!FCurrent)
        return true;
    try {
        FCurrent->Save();
        return true;
    } catch (const EWizardAbort &) {
    } catch (const std::exception &e) {
        ShowError(QString::fromStdString(e.what()));
    }
    return false;
}

void TCustomWizard::TrackPageView(TCommonWizardFrame *page)
{
    forms::TAnalytics *statistics = forms::Analytics();
    if (!statistics || !page->WizardNode)
        return;
    // The caption is sent as the definition has it, untranslated, so a page is reported alike in
    // all languages.
    const QString pageClass = attr(page->WizardNode, "class");
    const QString caption = attr(page->WizardNode, "caption");
    if (!pageClass.isEmpty() && !caption.isEmpty())
        statistics->PageView(pageClass, caption);
}

// Finds the nearest listed page after or before the current one by place in the definition, not by
// row. It thus works even when the current page has just dropped out: at place 3 with 1, 5 and 7
// listed, it gives 5 forwards and 1 backwards. Returns nullptr when there is none.
const foundation::TxmlNode *TCustomWizard::ListedPage(bool after) const
{
    if (!FCurrent)
        return nullptr;
    const int here = FOrder.value(FCurrent->WizardNode, -1);
    const foundation::TxmlNode *best = nullptr;
    int bestOrder = after ? INT_MAX : -1;
    for (int i = 0; i < FPageBox->Count(); ++i) {
        const foundation::TxmlNode *page = FPageBox->Row(i).Page;
        if (!page)
            continue;
        const int order = FOrder.value(page, -1);
        if (after ? (order > here && order < bestOrder) : (order < here && order > bestOrder)) {
            best = page;
            bestOrder = order;
        }
    }
    return best;
}

// Recomputes Back, Next and START from scratch, overriding what a page set through EnableButton;
// Cancel is not touched. Enter goes to Next while a later page exists and to START on the last
// one. Back does not depend on CanNext, so an incomplete page can still be left backwards.
void TCustomWizard::SetButtons()
{
    const bool canNext = FCurrent && FCurrent->CanNext();
    const bool later = ListedPage(true) != nullptr;
    bnNext->setEnabled(later && canNext);
    bnNext->setDefault(later);
    bnFinish->setDefault(!later);
    bnBack->setEnabled(ListedPage(false) != nullptr);
    bnFinish->setEnabled(canNext && CanStart());
}

void TCustomWizard::EnableButton(TWizardButton button, bool enabled)
{
    switch (button) {
    case wbBack:
        // A page can switch a button off, but can switch it on only where there is a page to go
        // to, or for START when the property set allows it.
        bnBack->setEnabled(enabled && ListedPage(false));
        break;
    case wbNext:
        bnNext->setEnabled(enabled && ListedPage(true));
        break;
    case wbStart:
        bnFinish->setEnabled(enabled && CanStart());
        break;
    case wbCancel:
        bnCancel->setEnabled(enabled);
        break;
    }
}

QPushButton *TCustomWizard::Button(TWizardButton button) const
{
    switch (button) {
    case wbBack:
        return bnBack;
    case wbNext:
        return bnNext;
    case wbStart:
        return bnFinish;
    case wbCancel:
        return bnCancel;
    }
    return nullptr;
}

void TCustomWizard::NextPage()
{
    // The order of the tests matters: a page is saved only if Next is available, and the step is
    // taken only if saving succeeded.
    if (FCurrent && bnNext->isEnabled() && SaveCurrent())
        Step(true);
}

// Goes back without saving the page. When it is opened again, Load fills it from the stored
// values.
void TCustomWizard::PrevPage()
{
    if (FCurrent && bnBack->isEnabled())
        Step(false);
}

void TCustomWizard::Step(bool forward)
{
    // Saved values may bring in or drop pages before the step is taken.
    BuildPageList();
    // The rebuild found no page left and has closed the dialog, so there is nowhere to step.
    if (FClosing)
        return;
    if (const foundation::TxmlNode *page = ListedPage(forward))
        TryActivate(page);
    // If the new page failed to open, this puts the highlight and the buttons back to the page
    // still shown.
    MarkCurrent();
    SetButtons();
}

void TCustomWizard::RowChanging(bool &allow)
{
    // Refuses any other row, earlier ones too, while the page is incomplete.
    if (FCurrent && !FCurrent->CanNext()) {
        allow = false;
        return;
    }
    // Takes what the focused control holds before the page is saved.
    if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
    allow = SaveCurrent();
}

void TCustomWizard::RowChanged()
{
    int row = FPageBox->PageIndex();
    // The first page of a group follows directly after the group row: row 3 as a group leads to
    // row 4.
    if (row >= 0 && FPageBox->IsGroupRow(row))
        ++row; // a group row stands for its first page
    const foundation::TxmlNode *page = row >= 0 && row < FPageBox->Count() ? FPageBox->Row(row).Page : nullptr;
    // The page is opened before the list is rebuilt, because the row number is valid only in the
    // list that was clicked. A click that leads to the page already shown does not load it again.
    if (page && page != (FCurrent ? FCurrent->WizardNode : nullptr))
        TryActivate(page);
    BuildPageList();
    if (FClosing)
        return;
    MarkCurrent();
    SetButtons();
}

void TCustomWizard::Finish()
{
    // Saving comes before CanStart, which asks the property set and has to see the values of this
    // page.
    if (!SaveCurrent())
        return;
    if (!CanStart()) {
        bnFinish->setEnabled(false);
        return;
    }
    // Keeps a late BuildPageList from changing the list or closing the dialog a second time.
    FClosing = true;
    accept();
}

void TCustomWizard::ShowError(const QString &message)
{
    QMessageBox::critical(this, windowTitle(), message);
}

void TCustomWizard::ShowHelp()
{
    if (gHelpAddress.isEmpty())
        return;
    const QString page = FCurrent ? FCurrent->FrameClass() : QString();
    // The replacements work on a temporary copy, so the template stays intact for the next call.
    // Without a current page %2 becomes empty.
    foundation::OpenLink(QString(gHelpAddress).replace(QLatin1String("%1"), forms::AppName()).replace(QLatin1String("%2"), page));
}

void TCustomWizard::DrawBackground(QPainter &painter, const QRect &source, const QPoint &dest)
{
    // The pages' background: the style's panel colour, white in the default look.
    const QSize size = pg->size().expandedTo(QSize(1, 1));
    // The filled pixmap is kept between paints and made again when the page area changes size. The
    // size is at least 1x1, since a pixmap with no area can't be painted on.
    if (FFrameBackground.size() != size) {
        FFrameBackground = QPixmap(size);
        FFrameBackground.fill(widgets::ActiveVisualStyle().isEmpty() ? QColor(Qt::white) : palette().color(QPalette::Window));
    }
    painter.drawPixmap(dest, FFrameBackground, source);
}

// Receives the keys that the focused control did not use itself. F1 opens the help and Escape
// cancels, both only without modifiers.
void TCustomWizard::keyPressEvent(QKeyEvent *e)
{
    if (e->modifiers() == Qt::NoModifier && e->key() == Qt::Key_F1) {
        e->accept();
        ShowHelp();
        return;
    }
    if (e->modifiers() == Qt::NoModifier && e->key() == Qt::Key_Escape) {
        e->accept();
        reject();
        return;
    }
    // Enter presses the default button.
    QDialog::keyPressEvent(e);
}

} // namespace wizard
