#pragma once
// Small text helpers used all over the program: words split at a set of
// delimiter characters, padding, replacing, case-insensitive tests and
// trimming. Texts are UTF-16 (QString); delimiter sets hold 8-bit characters,
// so a character above code 255 is never a delimiter.
//
// Positions are 1-based like the word numbers. All functions are stateless
// and may be called from any thread.
#include <QChar>
#include <QString>
#include <QStringList>
#include <bitset>
#include <initializer_list>

namespace foundation {

// A set of 8-bit characters (256 members).
using TCharSet = std::bitset<256>;

// True when Ch has a code of at most 255 that is in Set.
inline bool CharInSet(QChar Ch, const TCharSet &Set)
{
    return Ch.unicode() < 256 && Set.test(Ch.unicode());
}

// The set of the characters of S, each taken by the low 8 bits of its code.
TCharSet StrToCharSet(const QString &S);

// Word functions: a word is a maximal run of non-delimiters.
// The 1-based index of the first character of word N, 0 when there is none.
qsizetype WordPosition(const QString &S, qsizetype N, const TCharSet &Delims);
qsizetype WordCount(const QString &S, const TCharSet &Delims);
// Word N, empty when there is none.
QString ExtractWord(const QString &S, qsizetype N, const TCharSet &Delims);
QString ExtractLastWord(const QString &S, const TCharSet &Delims);
// Removes characters of Delims from both ends of S, in place.
void TrimCharSet(QString &S, const TCharSet &Delims);
qsizetype CountCharsInSet(const QString &S, const TCharSet &Set);
// 1-based index of the first whole-word occurrence of Word, -1 when none.
qsizetype FindWord(const QString &S, const QString &Word, const TCharSet &Delims);
// The same on copies upper-cased in the letters a to z only.
qsizetype FindWordIgnoreCase(const QString &S, const QString &Word, const TCharSet &Delims);

// Pads S with Ch to at least Len characters. Mode 0 appends, 1 prepends,
// 2 centres (an odd extra character goes to the front); other modes change
// nothing.
void PadString(QString &S, QChar Ch, qsizetype Len, int Mode);
QString RepeatChar(QChar Ch, qsizetype Count);
// Every occurrence of Sub replaced, left to right, case-sensitive, without
// re-scanning replaced text; an empty Sub changes nothing.
QString ReplaceAll(const QString &S, const QString &Sub, const QString &Rep);
// Equal after lower-casing the letters A to Z (two names for one test).
bool SameTextIgnoreCase(const QString &A, const QString &B);
bool EqualsIgnoreCase(const QString &A, const QString &B);
bool TextIn(const QString &S, std::initializer_list<QString> Array);
bool TextIn(const QString &S, const QStringList &Array);
// Compares S with Array[0..High].
bool TextInArray(const QString &S, const QString *Array, qsizetype High);
// Ch is one of Array[0..High].
bool CharInArray(QChar Ch, const QChar *Array, qsizetype High);
// S without the characters of Array at both ends.
QString TrimChars(const QString &S, std::initializer_list<QChar> Array);
// The first / last character, QChar(0) for an empty text.
QChar FirstChar(const QString &S);
QChar LastChar(const QString &S);
// Every character printable ASCII (32..126), none of , ; { | } and none in
// Excluded. True for an empty text.
bool IsSafeAsciiText(const QString &S, const TCharSet &Excluded = TCharSet());
QString RemoveAmpersands(const QString &S);

} // namespace foundation
