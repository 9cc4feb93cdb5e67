/*
 * Stateless text helpers in three groups: splitting and trimming at delimiter sets, padding and
 * replacing, and comparisons that ignore case for ASCII letters only. The word functions scan with
 * CharInSet, and ExtractWord builds on WordPosition. The case-insensitive list tests rest on
 * SameTextIgnoreCase, while FindWordIgnoreCase folds copies and hands them to FindWord.
 */
#include "foundation/StringUtils.h"

namespace foundation {

namespace {

inline char16_t asciiLower(char16_t c)
{
    // Upper and lower case lie 32 apart in ASCII: 65 becomes 97. Letters such as "Ä" stay as they
    // are, independent of locale.
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

inline char16_t asciiUpper(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

// Changes characters one for one, so a position found in the copy also holds in the original.
QString asciiUpperCopy(const QString &S)
{
    QString r = S;
    for (QChar &c : r)
        c = QChar(asciiUpper(c.unicode()));
    return r;
}

} // namespace

TCharSet StrToCharSet(const QString &S)
{
    TCharSet set;
    // The mask keeps the index below 256, so a character such as U+0141 enters the set as 0x41,
    // "A".
    for (QChar c : S)
        set.set(c.unicode() & 0xFF);
    return set;
}

// In ";;ab;c" word 1 starts at index 2 and gives 3, word 2 starts at index 5 and gives 6. The
// count rises only at the start of a word, so repeated delimiters make no empty words.
qsizetype WordPosition(const QString &S, qsizetype N, const TCharSet &Delims)
{
    if (N <= 0)
        return 0;
    const qsizetype len = S.size();
    qsizetype i = 0, count = 0;
    while (i < len) {
        while (i < len && CharInSet(S[i], Delims))
            ++i;
        if (i >= len)
            break;
        if (++count == N)
            return i + 1;
        while (i < len && !CharInSet(S[i], Delims))
            ++i;
    }
    return 0;
}

qsizetype WordCount(const QString &S, const TCharSet &Delims)
{
    qsizetype count = 0;
    bool inWord = false;
    for (QChar c : S) {
        const bool delim = CharInSet(c, Delims);
        // Counts each change from delimiter to word, so a text of delimiters alone gives 0.
        if (!delim && !inWord)
            ++count;
        inWord = !delim;
    }
    return count;
}

QString ExtractWord(const QString &S, qsizetype N, const TCharSet &Delims)
{
    const qsizetype pos = WordPosition(S, N, Delims);
    if (pos == 0)
        return QString();
    // WordPosition is 1-based, the string index 0-based.
    qsizetype end = pos - 1;
    while (end < S.size() && !CharInSet(S[end], Delims))
        ++end;
    return S.mid(pos - 1, end - (pos - 1));
}

QString ExtractLastWord(const QString &S, const TCharSet &Delims)
{
    // Scans backwards: for "a;b;;" end stops at 3 and start at 2, giving "b". Without any word
    // both reach 0 and the result is empty.
    qsizetype end = S.size();
    while (end > 0 && CharInSet(S[end - 1], Delims))
        --end;
    qsizetype start = end;
    while (start > 0 && !CharInSet(S[start - 1], Delims))
        --start;
    return S.mid(start, end - start);
}

void TrimCharSet(QString &S, const TCharSet &Delims)
{
    qsizetype start = 0, end = S.size();
    while (start < end && CharInSet(S[start], Delims))
        ++start;
    while (end > start && CharInSet(S[end - 1], Delims))
        --end;
    // An untouched text is not reassigned, which spares a copy.
    if (start != 0 || end != S.size())
        S = S.mid(start, end - start);
}

qsizetype CountCharsInSet(const QString &S, const TCharSet &Set)
{
    qsizetype n = 0;
    for (QChar c : S)
        n += CharInSet(c, Set) ? 1 : 0;
    return n;
}

qsizetype FindWord(const QString &S, const QString &Word, const TCharSet &Delims)
{
    if (Word.isEmpty())
        return -1;
    qsizetype from = 0;
    for (;;) {
        const qsizetype p = S.indexOf(Word, from, Qt::CaseSensitive);
        if (p < 0)
            return -1;
        const qsizetype after = p + Word.size();
        // The edges of the text count as delimiters. Looking for "ab" in "abc;ab", the hit at 0
        // fails because "c" follows, and the one at index 4 is answered as 5.
        const bool startOk = p == 0 || CharInSet(S[p - 1], Delims);
        const bool endOk = after >= S.size() || CharInSet(S[after], Delims);
        if (startOk && endOk)
            return p + 1;
        // Advances by one and not by the length of Word, so an overlapping occurrence is not
        // missed.
        from = p + 1;
    }
}

qsizetype FindWordIgnoreCase(const QString &S, const QString &Word, const TCharSet &Delims)
{
    return FindWord(asciiUpperCopy(S), asciiUpperCopy(Word), Delims);
}

void PadString(QString &S, QChar Ch, qsizetype Len, int Mode)
{
    if (S.size() >= Len)
        return;
    const qsizetype missing = Len - S.size();
    switch (Mode) {
    case 0:
        S.append(QString(missing, Ch));
        break;
    case 1:
        S.prepend(QString(missing, Ch));
        break;
    case 2:
        // The prepended part is computed from the size after appending, so rounding loses nothing:
        // "ab" to length 5 gets 1 character behind and 2 in front.
        S.append(QString(missing / 2, Ch));
        S.prepend(QString(Len - S.size(), Ch));
        break;
    default:
        break;
    }
}

QString RepeatChar(QChar Ch, qsizetype Count)
{
    // A zero or negative count gives an empty text.
    return Count > 0 ? QString(Count, Ch) : QString();
}

QString ReplaceAll(const QString &S, const QString &Sub, const QString &Rep)
{
    // QString::replace with an empty needle would insert between every
    // character; an empty Sub changes nothing here.
    if (Sub.isEmpty())
        return S;
    QString r = S;
    r.replace(Sub, Rep, Qt::CaseSensitive);
    return r;
}

bool SameTextIgnoreCase(const QString &A, const QString &B)
{
    // Equal lengths are required first, which also keeps the index below within both texts.
    if (A.size() != B.size())
        return false;
    for (qsizetype i = 0; i < A.size(); ++i)
        if (asciiLower(A[i].unicode()) != asciiLower(B[i].unicode()))
            return false;
    return true;
}

bool EqualsIgnoreCase(const QString &A, const QString &B)
{
    return SameTextIgnoreCase(A, B);
}

bool TextIn(const QString &S, std::initializer_list<QString> Array)
{
    for (const QString &t : Array)
        if (SameTextIgnoreCase(S, t))
            return true;
    return false;
}

bool TextIn(const QString &S, const QStringList &Array)
{
    for (const QString &t : Array)
        if (SameTextIgnoreCase(S, t))
            return true;
    return false;
}

bool TextInArray(const QString &S, const QString *Array, qsizetype High)
{
    if (!Array)
        return false;
    // High is the last index, not the count, so -1 stands for an empty array.
    for (qsizetype i = 0; i <= High; ++i)
        if (SameTextIgnoreCase(S, Array[i]))
            return true;
    return false;
}

bool CharInArray(QChar Ch, const QChar *Array, qsizetype High)
{
    if (!Array)
        return false;
    for (qsizetype i = 0; i <= High; ++i)
        if (Array[i] == Ch)
            return true;
    return false;
}

QString TrimChars(const QString &S, std::initializer_list<QChar> Array)
{
    auto member = [&](QChar c) {
        for (QChar a : Array)
            if (a == c)
                return true;
        return false;
    };
    // If every character is a member, start meets end and the result is empty.
    qsizetype start = 0, end = S.size();
    while (start < end && member(S[start]))
        ++start;
    while (end > start && member(S[end - 1]))
        --end;
    return S.mid(start, end - start);
}

QChar FirstChar(const QString &S)
{
    return S.isEmpty() ? QChar(0) : S.front();
}

QChar LastChar(const QString &S)
{
    return S.isEmpty() ? QChar(0) : S.back();
}

bool IsSafeAsciiText(const QString &S, const TCharSet &Excluded)
{
    for (QChar qc : S) {
        const char16_t c = qc.unicode();
        if (c < 32 || c > 126)
            return false;
        if (c == u',' || c == u';' || c == u'{' || c == u'|' || c == u'}')
            return false;
        // At this point c is at most 126, within the 256 bits that test accepts.
        if (Excluded.test(c))
            return false;
    }
    return true;
}

QString RemoveAmpersands(const QString &S)
{
    QString r = S;
    // Removes doubled ampersands as well: "a&&b" becomes "ab".
    r.remove(QLatin1Char('&'));
    return r;
}

} // namespace foundation
