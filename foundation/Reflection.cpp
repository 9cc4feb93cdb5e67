/*
 * Reads and writes the published properties of objects as text through Qt's meta-objects.
 * PropertyKind sorts a property into a TPropKind, and ValueToText and TextToValue switch over that
 * kind, going through the same raw int form for enumerations and sets. FindPublished turns a name
 * into an index, which WalkObjectPath uses to step from object to object. Indexes count over the
 * whole meta-object, inherited properties included, so they fit mo->property() directly.
 */
#include "foundation/Reflection.h"

#include <QLocale>
#include <cmath>
#include <cstring>

namespace foundation {

QList<int> PublishedProperties(const QMetaObject *mo)
{
    QList<int> out;
    if (!mo)
        return out;
    // QObject's own properties, such as objectName, take the first indexes and are skipped by
    // starting behind them.
    for (int i = QObject::staticMetaObject.propertyCount(); i < mo->propertyCount(); ++i)
        out.append(i);
    return out;
}

int FindPublished(const QMetaObject *mo, const QString &name)
{
    if (!mo || name.isEmpty())
        return -1;
    for (int i = QObject::staticMetaObject.propertyCount(); i < mo->propertyCount(); ++i) {
        if (QString::fromLatin1(mo->property(i).name()).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

TPropKind PropertyKind(const QMetaProperty &p)
{
    // Must come before the enumeration test, because isEnumType is true for flags as well.
    if (p.isFlagType())
        return TPropKind::Set;
    if (p.isEnumType())
        return TPropKind::Enum;
    const QMetaType t = p.metaType();
    // Each pointer type has its own type id, so objects are recognised by this flag and not in the
    // switch.
    if (t.flags() & QMetaType::PointerToQObject)
        return TPropKind::Object;
    switch (t.id()) {
    case QMetaType::Bool:
        return TPropKind::Bool;
    case QMetaType::Int:
        return TPropKind::Int;
    case QMetaType::LongLong:
        return TPropKind::Int64;
    case QMetaType::Double:
        return TPropKind::Float;
    case QMetaType::QByteArray:
        return TPropKind::AnsiString;
    case QMetaType::QString:
        return TPropKind::String;
    case QMetaType::QChar:
        return TPropKind::Char;
    default:
        return TPropKind::Other;
    }
}

bool HasMarker(const QMetaObject *mo, const char *marker, const QString &propName)
{
    if (!mo)
        return false;
    for (int i = 0; i < mo->classInfoCount(); ++i) {
        const QMetaClassInfo ci = mo->classInfo(i);
        // The search goes on after an entry that does not list the property, so a class can add
        // names to the marker of its base.
        if (std::strcmp(ci.name(), marker) != 0)
            continue;
        const QStringList names = QString::fromUtf8(ci.value()).split(u';', Qt::SkipEmptyParts);
        for (const QString &n : names) {
            if (n.trimmed().compare(propName, Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

QObject *ObjectValue(const QObject *o, const QMetaProperty &p)
{
    if (!o || PropertyKind(p) != TPropKind::Object)
        return nullptr;
    const QVariant v = p.read(o);
    if (!v.isValid())
        return nullptr;
    // The variant stores the pointer itself. It can be read as a QObject pointer because moc
    // requires QObject to come first among the bases.
    return *static_cast<QObject *const *>(v.constData());
}

QString FloatToText(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

bool TextToFloat(const QString &text, double &value)
{
    bool ok = false;
    const QString t = text.trimmed();
    // The C locale goes first, so that "1.5" means the same whatever locale the user has.
    double v = QLocale::c().toDouble(t, &ok);
    if (!ok)
        v = QLocale().toDouble(t, &ok);
    // Qt also reads "inf" and "nan"; they are refused here, and value stays as it was.
    if (!ok || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

// The position of a single bit: 8 is halved three times until it is 1, which gives 3.
static int ordinalOfBit(int bit)
{
    int ord = 0;
    while (bit > 1) {
        bit >>= 1;
        ++ord;
    }
    return ord;
}

QStringList SetMemberNames(const QMetaEnum &e, int value)
{
    // Members in ordinal order, whatever order the enumerators are declared in.
    QList<QPair<int, QString>> members;
    for (int i = 0; i < e.keyCount(); ++i) {
        const int bit = e.value(i);
        // Enumerators of exactly one bit count as members; a zero value or a combined mask is left
        // out. With members 1, 2 and 4, the value 5 gives those of 1 and 4.
        if (bit > 0 && (bit & (bit - 1)) == 0 && (value & bit))
            members.append({ordinalOfBit(bit), QString::fromLatin1(e.key(i))});
    }
    std::sort(members.begin(), members.end());
    QStringList out;
    for (const auto &m : members)
        out.append(m.second);
    return out;
}

int EnumValueCount(const QMetaProperty &p)
{
    if (PropertyKind(p) == TPropKind::Bool)
        return 2;
    if (!p.isEnumType())
        return 0;
    // Counts the names, so two names for one value count twice. A set property gives the number of
    // its enumerators.
    return p.enumerator().keyCount();
}

// Since 0 can be a real enumerator, ok and not the result tells whether the name was found.
static int enumValueOfName(const QMetaEnum &e, const QString &name, bool &ok)
{
    for (int i = 0; i < e.keyCount(); ++i) {
        if (QString::fromLatin1(e.key(i)).compare(name, Qt::CaseInsensitive) == 0) {
            ok = true;
            return e.value(i);
        }
    }
    ok = false;
    return 0;
}

// A Q_ENUM or Q_FLAG value as an int, whatever wrapper type holds it.
static int enumBits(const QVariant &v)
{
    int out = 0;
    // The bytes are copied because the variant may hold an enumeration or a QFlags type; types of
    // another size go through Qt's conversion.
    if (v.metaType().sizeOf() == int(sizeof(int)))
        std::memcpy(&out, v.constData(), sizeof(int));
    else
        out = v.toInt();
    return out;
}

int ReadEnumBits(const QObject *o, const QMetaProperty &p)
{
    return enumBits(p.read(o));
}

bool WriteEnumBits(QObject *o, const QMetaProperty &p, int bits)
{
    if (!p.isEnumType())
        return false;
    // A null source makes a default value of the property's exact type. Its bytes are then
    // replaced by bits, so the write needs no conversion. This holds for types as large as an int,
    // hence the size check.
    QVariant v(p.metaType(), nullptr);
    if (v.metaType().sizeOf() != int(sizeof(int)))
        return false;
    std::memcpy(v.data(), &bits, sizeof(int));
    return p.write(o, v);
}

QString ValueToText(const QObject *o, const QMetaProperty &p)
{
    const QVariant v = p.read(o);
    switch (PropertyKind(p)) {
    case TPropKind::Bool:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case TPropKind::Enum: {
        // A value without a name is written as its number.
        const char *key = p.enumerator().valueToKey(enumBits(v));
        return key ? QString::fromLatin1(key) : QString::number(enumBits(v));
    }
    case TPropKind::Set:
        return SetMemberNames(p.enumerator(), enumBits(v)).join(u',');
    case TPropKind::Int:
    case TPropKind::Int64:
        return QString::number(v.toLongLong());
    case TPropKind::Float:
        return FloatToText(v.toDouble());
    case TPropKind::AnsiString:
        return QString::fromUtf8(v.toByteArray());
    case TPropKind::String:
        return v.toString();
    case TPropKind::Char:
        // "A" becomes "65".
        return QString::number(v.toChar().unicode());
    case TPropKind::Object:
        return {};
    case TPropKind::Other:
        return v.toString();
    }
    return {};
}

bool TextToValue(QObject *o, const QMetaProperty &p, const QString &text)
{
    if (!o || !p.isWritable())
        return false;
    // The trimmed text serves the kinds that are parsed; strings, byte arrays and unknown kinds
    // get the text with its blanks.
    const QString t = text.trimmed();
    bool ok = false;
    switch (PropertyKind(p)) {
    case TPropKind::Bool: {
        if (t.compare(u"True", Qt::CaseInsensitive) == 0)
            return p.write(o, true);
        if (t.compare(u"False", Qt::CaseInsensitive) == 0)
            return p.write(o, false);
        return false;
    }
    case TPropKind::Enum: {
        const int value = enumValueOfName(p.enumerator(), t, ok);
        return ok && WriteEnumBits(o, p, value);
    }
    case TPropKind::Set: {
        QString list = t;
        // "[a, b]" and "a,b" mean the same. An empty text or "[]" leaves bits at 0 and so clears
        // the set.
        if (list.startsWith(u'[') && list.endsWith(u']'))
            list = list.mid(1, list.size() - 2);
        int bits = 0;
        for (const QString &item : list.split(u',', Qt::SkipEmptyParts)) {
            const QString name = item.trimmed();
            if (name.isEmpty())
                continue;
            // The property is written after the whole list has been read, so one unknown name
            // leaves it unchanged. Zero values and combined masks are refused, as they are no
            // single member.
            const int bit = enumValueOfName(p.enumerator(), name, ok);
            if (!ok || bit <= 0 || (bit & (bit - 1)) != 0)
                return false;
            bits |= bit;
        }
        return WriteEnumBits(o, p, bits);
    }
    case TPropKind::Int: {
        const int v = t.toInt(&ok);
        return ok && p.write(o, v);
    }
    case TPropKind::Int64: {
        const qlonglong v = t.toLongLong(&ok);
        return ok && p.write(o, v);
    }
    case TPropKind::Float: {
        double v = 0;
        return TextToFloat(t, v) && p.write(o, v);
    }
    case TPropKind::AnsiString:
        return p.write(o, text.toUtf8());
    case TPropKind::String:
        return p.write(o, text);
    case TPropKind::Char: {
        const uint code = t.toUInt(&ok);
        return p.write(o, QChar(ok && code <= 0xFFFF ? char16_t(code) : char16_t(0)));
    }
    case TPropKind::Object:
        return false;
    case TPropKind::Other: {
        // Other types depend on Qt knowing a conversion from a string; without one the answer is
        // false.
        QVariant v(text);
        return v.convert(p.metaType()) && p.write(o, v);
    }
    }
    return false;
}

QObject *WalkObjectPath(QObject *root, const QString &path)
{
    QObject *current = root;
    // If the last part names a plain value, the answer is the object that owns it:
    // "ProcessedFiles.DeleteOriginals" gives the ProcessedFiles object when DeleteOriginals is a
    // Boolean. An unknown name stops the walk in the same way, so the caller has to look up the
    // last part itself. An empty path answers root.
    for (const QString &part : path.split(u'.')) {
        if (!current)
            return nullptr;
        const int idx = FindPublished(current->metaObject(), part);
        if (idx < 0)
            break;
        const QMetaProperty p = current->metaObject()->property(idx);
        if (PropertyKind(p) != TPropKind::Object)
            break;
        current = ObjectValue(current, p);
        if (!current)
            return nullptr;
    }
    return current;
}

} // namespace foundation
