/*
 * Lets a format option object ask its owning set about loading, coupling and convert type, and
 * copies one object's published values into another. The questions go to FOwner and answer false
 * or empty when there is none. Assign hands over to CopyPublishedProperties, which walks the
 * class's published properties and calls itself for nested objects.
 */
#include "options/CustomFormatProperties.h"

#include "foundation/Reflection.h"
#include "options/CustomProperties.h"

using namespace foundation;

namespace options {

namespace {
// A dynamic property of the owner: not published, so never saved.
constexpr const char *kCouplingMark = "_formatCoupling";
} // namespace

TCustomFormatProperties::TCustomFormatProperties(TCustomProperties *owner)
    : QObject(owner), FOwner(owner)
{
}

bool TCustomFormatProperties::ShowWizardPage(const QString &page, QObject *properties)
{
    Q_UNUSED(page);
    Q_UNUSED(properties);
    return true;
}

void TCustomFormatProperties::Assign(const TCustomFormatProperties &source)
{
    // Comparing meta-objects demands exactly the same class; a subclass on either side leaves this
    // object unchanged.
    if (source.metaObject() != metaObject())
        return;
    CopyPublishedProperties(source, *this);
}

bool TCustomFormatProperties::OwnerLoading() const
{
    return FOwner && FOwner->Loading();
}

bool TCustomFormatProperties::Coupling() const
{
    return FOwner && FOwner->property(kCouplingMark).toBool();
}

void TCustomFormatProperties::SetCoupling(bool on) const
{
    // The mark sits on the owner, so option objects of one set share it. It is a flag, not a
    // counter: one false ends the coupling for all of them.
    if (FOwner)
        FOwner->setProperty(kCouplingMark, on);
}

QString TCustomFormatProperties::OwnerConvertType() const
{
    return FOwner ? QString::fromUtf8(FOwner->GetConvertTypeCmd()) : QString();
}

bool TCustomFormatProperties::OwnerConvertsTo(std::initializer_list<const char *> types) const
{
    const QString type = OwnerConvertType();
    for (const char *t : types)
        if (type.compare(QLatin1String(t), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void CopyPublishedProperties(const QObject &source, QObject &target)
{
    const QMetaObject *mo = source.metaObject();
    if (target.metaObject() != mo)
        return;
    for (int idx : PublishedProperties(mo)) {
        const QMetaProperty p = mo->property(idx);
        const QString name = QString::fromLatin1(p.name());
        if (HasMarker(mo, kCmdIgnoreMarker, name))
            continue;
        if (PropertyKind(p) == TPropKind::Object) {
            QObject *from = ObjectValue(&source, p);
            QObject *to = ObjectValue(&target, p);
            // The self test keeps a property that returns its own object from recursing without
            // end.
            if (from && to && from != &source)
                CopyPublishedProperties(*from, *to);
            continue;
        }
        if (!p.isWritable())
            continue;
        try {
            TextToValue(&target, p, ValueToText(&source, p));
        } catch (const std::exception &) {
            // a value the target refuses keeps the target's own
        }
    }
}

} // namespace options
