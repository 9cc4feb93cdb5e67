/*
 * Swaps the layout frame that fills a window. SwitchLayout finds the registered class, frees the
 * shown frame, builds the new one, places it with fill and records it in the window's appendix,
 * where CurrentFrame looks it up on the next call. The lookup comes before the deletion, so an
 * unknown name leaves the old frame in place.
 */
#include "forms/LayoutManager.h"

#include "forms/Appendix.h"
#include "forms/CommonFrame.h"

#include <QLayout>
#include <QMainWindow>
#include <QVBoxLayout>

#include <stdexcept>

namespace forms {

namespace {

const QString kLayoutKey = QStringLiteral("layout");

// Window updates stay off while the frames are swapped, also when a step fails.
class TUpdatesSuspended
{
public:
    explicit TUpdatesSuspended(QWidget *w) : FWidget(w), FWasEnabled(w->updatesEnabled()) { w->setUpdatesEnabled(false); }
    ~TUpdatesSuspended() { FWidget->setUpdatesEnabled(FWasEnabled); }

private:
    QWidget *FWidget;
    bool FWasEnabled;
};

void fill(QWidget *parent, TCommonLayoutFrame *frame)
{
    if (auto *window = qobject_cast<QMainWindow *>(parent)) {
        window->setCentralWidget(frame);
        return;
    }
    QLayout *layout = parent->layout();
    if (!layout) {
        layout = new QVBoxLayout(parent);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    layout->addWidget(frame);
}

} // namespace

void TLayoutManager::RegisterLayout(const QString &name, TLayoutFrameClass frameClass)
{
    FLayouts.insert(name.toCaseFolded(), std::move(frameClass));
}

bool TLayoutManager::IsRegistered(const QString &name) const
{
    return FLayouts.contains(name.toCaseFolded());
}

TCommonLayoutFrame *TLayoutManager::CurrentFrame(QWidget *parent)
{
    // The appendix is keyed by address, so the pointer is taken as QObject here just as in
    // SwitchLayout's Link call; a different base could give a different address and miss the
    // record.
    const TAppendix *a = FindAppendix(static_cast<const void *>(static_cast<QObject *>(parent)));
    return a ? qobject_cast<TCommonLayoutFrame *>(VariantToObject(a->GetValue(kLayoutKey))) : nullptr;
}

TCommonLayoutFrame *TLayoutManager::SwitchLayout(const QString &layout, QWidget *parent)
{
    TCommonLayoutFrame *current = CurrentFrame(parent);
    if (current && current->Layout().compare(layout, Qt::CaseInsensitive) == 0)
        return current;
    const auto it = FLayouts.constFind(layout.toCaseFolded());
    if (it == FLayouts.constEnd())
        throw std::invalid_argument("No layout is registered under the name " + layout.toStdString());
    // A copy, so that a layout registered while the frame is being built cannot replace the
    // function that is running.
    const TLayoutFrameClass frameClass = it.value();

    TUpdatesSuspended suspended(parent);
    delete current; // the appendix follows the frame: it no longer names it
    TCommonLayoutFrame *frame = frameClass(parent);
    frame->SetLayout(layout);
    fill(parent, frame);
    frame->show();
    // Recorded last: when the frame class raises, the window names no frame.
    Link(static_cast<QObject *>(parent))->SetObjects(kLayoutKey, frame);
    return frame;
}

TLayoutManager &LayoutManager()
{
    static TLayoutManager manager;
    return manager;
}

} // namespace forms
