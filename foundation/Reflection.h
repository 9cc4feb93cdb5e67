#pragma once
// The published properties of an object, read and written by name through
// Qt's meta-object system. Property sets save themselves and command keys bind
// to options through this one layer, so both see the same names and forms.
//
// A published property is a Q_PROPERTY declared below QObject, in declaration
// order with inherited ones first. Per-class markers are class-info entries
// holding ";"-separated property names, e.g. Q_CLASSINFO("CmdIgnore",
// "Destination;FileCount"); a marker of a base class holds for its descendants.
//
// Value kinds by property type: bool is a Boolean; a Q_ENUM an enumeration; a
// Q_FLAG a set (its enumerators must be the powers of two 1 << ordinal);
// QByteArray an 8-bit string (UTF-8); QString a string; QChar a character;
// int, qint64 and double numbers; a QObject pointer an object.
#include <QMetaEnum>
#include <QMetaProperty>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace foundation {

enum class TPropKind { Other, Bool, Enum, Set, Int, Int64, Float, AnsiString, String, Char, Object };

// Markers used by property sets and command keys.
inline constexpr const char *kCmdIgnoreMarker = "CmdIgnore";
inline constexpr const char *kSecretMarker = "Secret";

// Meta-indexes of the published properties, declaration order.
QList<int> PublishedProperties(const QMetaObject *mo);
// Meta-index of the published property named so (without case), -1 if none.
int FindPublished(const QMetaObject *mo, const QString &name);
TPropKind PropertyKind(const QMetaProperty &p);
// True when any class-info entry named marker (of the class or a base) lists
// propName (without case).
bool HasMarker(const QMetaObject *mo, const char *marker, const QString &propName);
// The object an object property holds; nullptr for other kinds or none.
QObject *ObjectValue(const QObject *o, const QMetaProperty &p);

// Locale-independent float text: the shortest form that reads back to the
// same value, "." as decimal separator ("1.5", "1e+20").
QString FloatToText(double value);
// Reads FloatToText's form; when that fails, the current locale's form.
bool TextToFloat(const QString &text, double &value);

// The set's member names in ordinal order (Q_FLAG enumerators, one bit each).
QStringList SetMemberNames(const QMetaEnum &e, int value);
// Number of values of an enumeration property (2 for a Boolean).
int EnumValueCount(const QMetaProperty &p);
// The raw value of an enumeration or set property (a set as its bits).
int ReadEnumBits(const QObject *o, const QMetaProperty &p);
// Writes that raw value; false when the property is no enumeration or set.
bool WriteEnumBits(QObject *o, const QMetaProperty &p, int bits);

// The value in its text form: enumerations by name, Booleans "True"/"False",
// sets as member names joined by "," (empty text for the empty set), numbers
// in decimal, floats by FloatToText, characters as their decimal code, strings
// as they are. Objects and unknown kinds give an empty text.
QString ValueToText(const QObject *o, const QMetaProperty &p);
// Sets the property from that text form. Names compare without case; a set
// may be written with surrounding "[" "]". Answers false, and leaves the
// property unchanged, when the text does not fit the property.
bool TextToValue(QObject *o, const QMetaProperty &p, const QString &text);

// Walks a dotted path ("ProcessedFiles.DeleteOriginals") from root: for each
// part in order, while the current object publishes an object property of that
// name, the current object becomes that property's object. The walk stops at
// the first part that is no such property; a nullptr object ends it with
// nullptr.
QObject *WalkObjectPath(QObject *root, const QString &path);

} // namespace foundation
