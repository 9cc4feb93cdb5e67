/*
 * Moves values between a property set and the controls of a wizard page, and lays out the page's
 * header band. Load and Save both go through ApplyBindings, which resolves each FControls entry to
 * one property and a list of controls and hands them to loadBinding or saveBinding. These two
 * mirror each other kind by kind, so a change to one needs the matching change in the other.
 * Problems leave as exceptions, which the wizard catches when it saves or changes a page. Buttons,
 * page list and background are requests passed on to the wizard.
 */
#include "wizard/CommonWizardFrame.h"

#include "foundation/Geometry.h"
#include "foundation/Languages.h"
#include "foundation/Reflection.h"
#include "foundation/SystemUtils.h"
#include "options/CustomProperties.h"
#include "widgets/VisualStyle.h"
#include "wizard/CustomWizard.h"
#include "wizard/PropertyManager.h"

#include <QComboBox>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>

namespace wizard {

using foundation::ScaleDPI;
using foundation::TPropKind;

namespace {

constexpr int kHeaderHeight = 61;
constexpr int kPicture = 48;
// The bits of a set travel in one 32-bit unsigned, so a further control has no bit to carry, and a
// shift by 32 would be undefined.
constexpr int kMaxSetControls = 32;

// Throws a plain runtime_error and not EWizardAbort, so the wizard's handlers show the text
// instead of staying on the page silently.
[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

// An enumeration's position among its names (a Boolean: False 0, True 1).
int ordinalOf(const QObject *o, const QMetaProperty &p)
{
    if (foundation::PropertyKind(p) == TPropKind::Bool)
        return p.read(o).toBool() ? 1 : 0;
    const QMetaEnum e = p.enumerator();
    const int value = foundation::ReadEnumBits(o, p);
    // Position and value can differ: with enumerators 1, 2 and 4, the value 4 gives position 2. A
    // value that matches no single name gives -1.
    for (int i = 0; i < e.keyCount(); ++i) {
        if (e.value(i) == value)
            return i;
    }
    return -1;
}

// The reverse of ordinalOf. Returns false without writing when the ordinal is outside the names,
// such as the -1 of a combo box with no selection; a Boolean accepts just 0 and 1.
bool writeOrdinal(QObject *o, const QMetaProperty &p, int ordinal)
{
    if (foundation::PropertyKind(p) == TPropKind::Bool)
        return ordinal == 0 || ordinal == 1 ? p.write(o, ordinal == 1) : false;
    const QMetaEnum e = p.enumerator();
    return ordinal >= 0 && ordinal < e.keyCount() && foundation::WriteEnumBits(o, p, e.value(ordinal));
}

// Asks the property manager which property of this control carries a value of the given kind. An
// empty answer throws here, so setValue and value never go on with an empty name.
QByteArray defaultProperty(const QObject *control, TPropKind kind)
{
    const QByteArray name = PropertyManager().DefaultPropertyOf(control, kind);
    if (name.isEmpty())
        fail(foundation::Translate("Default property for class ") + QString::fromLatin1(control->metaObject()->className())
             + foundation::Translate(" not defined"));
    return name;
}

void setValue(QObject *control, TPropKind kind, const QVariant &value)
{
    const QByteArray name = defaultProperty(control, kind);
    control->setProperty(name.constData(), value);
}

QVariant value(const QObject *control, TPropKind kind)
{
    return control->property(defaultProperty(control, kind).constData());
}

void loadBinding(QObject *owner, const QMetaProperty &p, const QList<QObject *> &controls)
{
    const TPropKind kind = foundation::PropertyKind(p);
    switch (kind) {
    case TPropKind::Char:
        controls.first()->setProperty(p.name(), QVariant(QString(p.read(owner).toChar())));
        return;
    case TPropKind::Bool:
    case TPropKind::Enum: {
        const int ordinal = ordinalOf(owner, p);
        if (controls.size() > 1) {
            // Every control is written, not just the chosen one, so that an earlier choice is
            // cleared: ordinal 1 over three controls writes false, true, false. An ordinal of -1
            // writes false to all of them.
            for (int n = 0; n < controls.size(); ++n)
                setValue(controls[n], TPropKind::Int, ordinal == n);
        } else if (auto *combo = qobject_cast<QComboBox *>(controls.first())) {
            // An ordinal of -1 leaves the combo box with nothing selected.
            combo->setCurrentIndex(ordinal);
        } else {
            setValue(controls.first(), TPropKind::Int, ordinal);
        }
        return;
    }
    case TPropKind::Set: {
        // Bits 5 (binary 101) over three controls writes true, false, true.
        const int bits = foundation::ReadEnumBits(owner, p);
        for (int i = 0; i < controls.size() && i < kMaxSetControls; ++i)
            setValue(controls[i], kind, ((unsigned(bits) >> i) & 1u) != 0);
        return;
    }
    // An object has no single value to show. Its members are bound one by one through a dotted
    // path, which ApplyBindings resolves.
    case TPropKind::Object:
        return;
    default:
        setValue(controls.first(), kind, foundation::ValueToText(owner, p));
        return;
    }
}

void saveBinding(QObject *owner, const QMetaProperty &p, const QList<QObject *> &controls)
{
    const TPropKind kind = foundation::PropertyKind(p);
    bool written = true;
    switch (kind) {
    case TPropKind::Char: {
        const QString text = controls.first()->property(p.name()).toString();
        // An empty text is stored as the null character; of a longer text the first character is
        // taken.
        written = p.write(owner, QVariant(text.isEmpty() ? QChar() : text.front()));
        break;
    }
    case TPropKind::Bool:
    case TPropKind::Enum: {
        int ordinal = -1;
        if (controls.size() > 1) {
            // The first control that holds 1 wins and ends the loop, so with several checked the
            // lowest position is stored.
            for (int n = 0; n < controls.size() && ordinal < 0; ++n) {
                if (value(controls[n], TPropKind::Int).toInt() == 1)
                    ordinal = n;
            }
            if (ordinal < 0)
                return; // none chosen: the value stays
        } else if (auto *combo = qobject_cast<QComboBox *>(controls.first())) {
            ordinal = combo->currentIndex();
        } else {
            ordinal = value(controls.first(), TPropKind::Int).toInt();
        }
        // An ordinal outside the names comes back as false and ends in the exception at the
        // bottom.
        written = writeOrdinal(owner, p, ordinal);
        break;
    }
    case TPropKind::Set: {
        // The mask is built up from zero: with controls 0 and 2 checked it becomes 1 | 4 = 5.
        unsigned bits = 0;
        for (int i = 0; i < controls.size() && i < kMaxSetControls; ++i) {
            if (value(controls[i], kind).toInt() == 1)
                bits |= 1u << i;
        }
        written = foundation::WriteEnumBits(owner, p, int(bits));
        break;
    }
    case TPropKind::Object:
        return;
    default: {
        const QString text = value(controls.first(), kind).toString();
        // Text that does not convert gets its own message, because here the rejected text can be
        // quoted; the general failure below names the property alone.
        written = foundation::TextToValue(owner, p, text);
        if (!written)
            fail(QStringLiteral("\"%1\" %2 %3")
                     .arg(text, foundation::Translate("is not a valid value for"), QString::fromLatin1(p.name())));
        break;
    }
    }
    if (!written)
        fail(foundation::Translate("Can not set the value of") + u' ' + QString::fromLatin1(p.name()));
}

} // namespace

// FWizard is kept as a pointer of its own because the wizard later moves the page into its page
// stack, after which the parent is no longer the wizard. It stays null for an owner of another
// class. FHeader must be declared before Image1 and Label1, which are created as its children.
TCommonWizardFrame::TCommonWizardFrame(QWidget *owner)
    : QFrame(owner), FWizard(qobject_cast<TCustomWizard *>(owner)), FHeader(new QWidget(this)),
      Image1(new QLabel(FHeader)), Label1(new QLabel(FHeader))
{
    FHeader->setObjectName(QStringLiteral("pnlHeader"));
    FHeader->setAutoFillBackground(true);
    QPalette header = FHeader->palette();
    // The white band of the default look; a custom style gives it its field colour.
    header.setColor(QPalette::Window, widgets::ActiveVisualStyle().isEmpty() ? QColor(Qt::white) : header.color(QPalette::Base));
    FHeader->setPalette(header);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedSize(ScaleDPI(kPicture), ScaleDPI(kPicture));
    Image1->setAlignment(Qt::AlignCenter);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont f = Label1->font();
    f.setFamilies({QStringLiteral("Calibri")});
    f.setPixelSize(ScaleDPI(19));
    Label1->setFont(f);
}

// Separate from the constructor because InitFrame is virtual: called during construction it would
// reach the base version, not the page's own. The wizard runs this before it sets WizardNode, so
// InitFrame can't read the page element; Prepare is the first hook that can.
void TCommonWizardFrame::AfterConstruction()
{
    if (QWidget *main = foundation::MainForm())
        setLayoutDirection(main->layoutDirection());
    const QColor panel = foundation::ColorToQColor(foundation::TColor(foundation::SkinPanelColor()));
    // The search goes through all levels of children and takes labels too, since QLabel is a
    // QFrame; the name prefix picks out the shapes.
    for (QFrame *shape : findChildren<QFrame *>()) {
        if (!shape->objectName().startsWith(QLatin1String("bv"), Qt::CaseInsensitive))
            continue;
        QPalette pal = shape->palette();
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Light, QPalette::Dark, QPalette::Mid})
            pal.setColor(role, panel);
        shape->setPalette(pal);
    }
    QPalette grey = Label1->palette();
    grey.setColor(QPalette::WindowText,
                  widgets::ActiveVisualStyle().isEmpty() ? QColor(0x80, 0x80, 0x80) : grey.color(QPalette::PlaceholderText).lighter(130));
    Label1->setPalette(grey);
    InitFrame();
}

options::TCustomProperties *TCommonWizardFrame::Properties() const
{
    return FWizard ? FWizard->Properties() : nullptr;
}

QString TCommonWizardFrame::FrameClass() const
{
    return WizardNode ? QString::fromStdString(WizardNode->GetValues("class")) : QString();
}

int TCommonWizardFrame::HeaderHeight()
{
    return ScaleDPI(kHeaderHeight);
}

void TCommonWizardFrame::SetDescription(const QString &text)
{
    Label1->setText(text);
}

void TCommonWizardFrame::SetPicture(const QPixmap &picture)
{
    // The picture keeps its proportions inside the square: a 96x48 image in a 48x48 label becomes
    // 48x24 and is centred.
    Image1->setPixmap(picture.scaled(Image1->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// Walks the bindings in list order and stops at the first exception. Entries before the failing
// one have already been applied, so a failed Save can leave part of the page stored. Without a
// property set nothing is done.
void TCommonWizardFrame::ApplyBindings(bool load)
{
    options::TCustomProperties *props = Properties();
    if (!props)
        return;
    for (const QString &binding : FControls) {
        const qsizetype eq = binding.indexOf(u'=');
        const QString path = binding.left(eq).trimmed();
        QObject *owner = props;
        QString name = path;
        // The last dot splits the path: for "A.B.C" the owner is the object found at "A.B" and the
        // property is "C". Without a dot the property belongs to the property set itself.
        if (const qsizetype dot = path.lastIndexOf(u'.'); dot >= 0) {
            owner = foundation::WalkObjectPath(props, path.left(dot));
            name = path.mid(dot + 1);
        }
        const int index = owner ? foundation::FindPublished(owner->metaObject(), name) : -1;
        if (index < 0)
            fail(foundation::Translate("No property ") + path + foundation::Translate(" to bind"));
        QList<QObject *> controls;
        for (const QString &c : binding.mid(eq + 1).split(u',', Qt::SkipEmptyParts)) {
            QObject *control = findChild<QObject *>(c.trimmed());
            if (!control)
                fail(foundation::Translate("No control ") + c.trimmed() + foundation::Translate(" to bind"));
            controls.append(control);
        }
        // An entry such as "Name=" gets here with no controls, and the helpers call first() on the
        // list, which must not be empty.
        if (eq < 0 || controls.isEmpty())
            fail(foundation::Translate("No control bound to ") + path);
        const QMetaProperty p = owner->metaObject()->property(index);
        if (load)
            loadBinding(owner, p, controls);
        else
            saveBinding(owner, p, controls);
    }
}

void TCommonWizardFrame::Load()
{
    ApplyBindings(true);
    FitDescription();
}

void TCommonWizardFrame::Save()
{
    ApplyBindings(false);
}

void TCommonWizardFrame::FitDescription()
{
    if (Label1->text().isEmpty() || Label1->width() <= 0)
        return;
    // Shrinks by one step per call, and never enlarges again. Where ScaleDPI changes nothing, the
    // step is 2 * 4 / 3 = 2 in whole numbers, so 19 pixels become 17; the lower bound of 1 keeps
    // the size valid for setPixelSize.
    if (Label1->heightForWidth(Label1->width()) > Label1->height()) {
        QFont f = Label1->font();
        f.setPixelSize(std::max(1, f.pixelSize() - ScaleDPI(2) * 4 / 3)); // 2 points
        Label1->setFont(f);
    }
}

void TCommonWizardFrame::UpdateEx()
{
    // Labels in a parent with a layout are left out, since the layout sets their size. The others
    // grow downwards only, and nothing below them is moved.
    for (QLabel *label : findChildren<QLabel *>()) {
        if (label == Label1 || label == Image1 || !label->wordWrap() || !label->parentWidget()
            || label->parentWidget()->layout())
            continue;
        // Grown to hold its text; a label that already fits keeps its place.
        if (const int needed = label->heightForWidth(label->width()); needed > label->height())
            label->resize(label->width(), needed);
    }
}

void TCommonWizardFrame::SelectFirstControl()
{
    // The focus chain is a ring through the whole window, so each widget is checked to be inside
    // this page, and coming back to the page itself ends the search. Visibility is asked relative
    // to the page, which works even while the wizard is not shown yet.
    for (QWidget *w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

// A request, not a command: for Back, Next and START the wizard also applies its own conditions
// before it enables the button.
void TCommonWizardFrame::EnableButton(TWizardButton button, bool enabled)
{
    if (FWizard)
        FWizard->EnableButton(button, enabled);
}

void TCommonWizardFrame::EnableOK(bool enabled)
{
    EnableButton(wbNext, enabled);
    EnableButton(wbStart, enabled);
}

void TCommonWizardFrame::SetButtons()
{
    if (FWizard)
        FWizard->SetButtons();
}

void TCommonWizardFrame::DrawBackground(QPainter &painter, const QRect &source, const QPoint &dest)
{
    if (FWizard)
        FWizard->DrawBackground(painter, source, dest);
    else
        painter.fillRect(QRect(dest, source.size()), palette().color(QPalette::Window));
}

// Save comes first because the page conditions are checked against the stored values. If it
// throws, the list stays as it was. The rebuild can also close the wizard when no page qualifies
// any more.
void TCommonWizardFrame::SaveAndRebuildPages()
{
    Save();
    if (FWizard)
        FWizard->BuildPageList();
}

void TCommonWizardFrame::paintEvent(QPaintEvent *e)
{
    QPainter p(this);
    // Source and destination are the same spot, so repainting a part of the page fetches the
    // matching part of the background.
    DrawBackground(p, e->rect(), e->rect().topLeft());
}

void TCommonWizardFrame::resizeEvent(QResizeEvent *e)
{
    QFrame::resizeEvent(e);
    const int h = HeaderHeight();
    FHeader->setGeometry(0, 0, width(), h);
    const int pic = ScaleDPI(kPicture);
    // Unscaled, a page 483 wide puts the picture at x = 483 - 48 - 16 = 419 and y = (61 - 48) / 2
    // = 6. The description runs from 24 for 483 - 48 - 56 = 379 pixels to 403, which leaves a gap
    // of 16 before the picture.
    Image1->move(width() - pic - ScaleDPI(16), (h - pic) / 2);
    Label1->setGeometry(ScaleDPI(24), ScaleDPI(4), std::max(0, width() - pic - ScaleDPI(56)), h - ScaleDPI(8));
}

} // namespace wizard
