#pragma once
// The values the success-line template of a conversion log draws on ("source",
// "destination", "file index", "convert date"). Names compare with case.
#include <QHash>
#include <QString>
#include <QVariant>

namespace options {

class TLogMacro
{
public:
    // Replaces the value of an existing name or adds the name.
    void Add(const QString &name, const QVariant &value) { FValues.insert(name, value); }
    // An invalid variant when the name is absent.
    QVariant Get(const QString &name) const { return FValues.value(name); }
    void Clear() { FValues.clear(); }

private:
    QHash<QString, QVariant> FValues;
};

} // namespace options
