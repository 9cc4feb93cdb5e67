/*
 * Moves a 1-based cursor N through a text; position p is QString index p - 1, and L + 1 means the
 * end was reached. A typical Skip saves N in LastN, advances N and lets passed() cut out the text
 * between the two. The Copy one-liners run a Skip and append its answer to Dest, which grows from
 * call to call. CharSet decides which characters are blanks and so where a token ends.
 */
#include "foundation/Token.h"

#include <algorithm>

namespace foundation {

CharSet::CharSet(std::initializer_list<char16_t> chars)
{
    for (char16_t c : chars)
        insert(c);
}

// Codes above 255 other than the en dash are dropped without notice, and contains() answers false
// for them.
void CharSet::insert(char16_t c)
{
    if (c < 256)
        m_codes.set(c);
    else if (c == EnDash)
        m_enDash = true;
}

bool CharSet::contains(QChar c) const
{
    const char16_t u = c.unicode();
    if (u < 256)
        return m_codes.test(u);
    return m_enDash && u == EnDash;
}

// L is taken once from source: code that assigns FSource later must set L to match.
TToken::TToken(const QString &source, const CharSet &blanks)
    : L(int(source.size())), FSource(source), Blanks(blanks)
{
}

QChar TToken::CurrentChar() const
{
    return (N >= 1 && N <= L) ? FSource.at(N - 1) : QChar(0);
}

// The text from position `from` up to before N (empty when N is not after it).
QString TToken::passed(int from) const
{
    from = std::max(from, 1);
    const int end = std::min(N, L + 1);
    if (end <= from)
        return {};
    return FSource.mid(from - 1, end - from);
}

QString TToken::skipWhile(bool (*pred)(QChar))
{
    LastN = N;
    while (!Eof() && pred(CurrentChar()))
        ++N;
    return passed(LastN);
}

QChar TToken::SkipChar()
{
    LastN = N;
    const QChar c = CurrentChar();
    if (!Eof())
        ++N;
    return c;
}

QString TToken::SkipBlanks(QChar breakSymbol)
{
    LastN = N;
    while (!Eof() && Blanks.contains(CurrentChar())) {
        const QChar c = CurrentChar();
        ++N;
        // The break symbol is itself passed before the loop stops, and it has an effect only when
        // it belongs to Blanks.
        if (breakSymbol != QChar(0) && c == breakSymbol)
            break;
    }
    return passed(LastN);
}

QString TToken::SkipToken()
{
    LastN = N;
    while (!Eof() && !Blanks.contains(CurrentChar()))
        ++N;
    return passed(LastN);
}

QString TToken::SkipWord()
{
    // SkipToken sets LastN anew, so a later CopyLast appends the word without its leading blanks.
    SkipBlanks();
    return SkipToken();
}

QString TToken::SkipSymbol(int length)
{
    LastN = N;
    // Added in 64 bits, so a huge length stops at L + 1 instead of overflowing int.
    if (!Eof() && length > 0)
        N = int(std::min<qint64>(qint64(N) + length, qint64(L) + 1));
    return passed(LastN);
}

QString TToken::SkipSpace()
{
    return skipWhile([](QChar c) { return c == u'\t' || c == u'\n' || c == u'\r' || c == u' '; });
}

QString TToken::SkipDigit()
{
    return skipWhile([](QChar c) { return c == u'-' || c == u'.' || (c >= u'0' && c <= u'9'); });
}

QString TToken::skipFind(const QString &token, bool &findToken, bool includeToken, Qt::CaseSensitivity cs)
{
    LastN = N;
    if (Eof()) {
        findToken = false;
        return {};
    }
    // With "ab>cd", N = 1 and token ">", at is 2: N becomes 3 and the answer is "ab", or 4 and
    // "ab>" with includeToken. A missing token answers the whole rest.
    const qsizetype at = FSource.indexOf(token, N - 1, cs);
    findToken = at >= 0;
    if (!findToken)
        N = L + 1;
    else
        N = int(at + 1 + (includeToken ? token.size() : 0));
    return passed(LastN);
}

QString TToken::SkipToToken(const QString &token, bool includeToken)
{
    bool found = false;
    return skipFind(token, found, includeToken, Qt::CaseSensitive);
}

QString TToken::SkipToToken(const QString &token, bool &findToken, bool includeToken)
{
    return skipFind(token, findToken, includeToken, Qt::CaseSensitive);
}

QString TToken::SkipToTokenInsensitive(const QString &token, bool &findToken, bool includeToken)
{
    return skipFind(token, findToken, includeToken, Qt::CaseInsensitive);
}

QString TToken::SkipToChars(const QString &chars, bool includeChars)
{
    LastN = N;
    while (!Eof() && !chars.contains(CurrentChar()))
        ++N;
    if (includeChars)
        while (!Eof() && chars.contains(CurrentChar()))
            ++N;
    return passed(LastN);
}

QString TToken::SkipToLastChars(const QString &chars, bool includeChars)
{
    const int start = N;
    int last = 0; // 1-based position of the last character in chars
    for (int i = L; i >= std::max(start, 1); --i) {
        if (chars.contains(FSource.at(i - 1))) {
            last = i;
            break;
        }
    }
    if (last == 0)
        return {};
    if (includeChars) {
        int first = last;
        while (first - 1 >= start && chars.contains(FSource.at(first - 2)))
            --first;
        N = first;
    } else {
        N = last + 1;
    }
    return passed(start);
}

QString TToken::SkipToEOF()
{
    LastN = N;
    N = std::max(N, L + 1);
    return passed(LastN);
}

QString TToken::SkipToEOL()
{
    LastN = N;
    if (Eof())
        return {};
    // An empty tkEOL would match at the cursor without moving it, so it counts as no line break.
    const qsizetype at = tkEOL.isEmpty() ? -1 : FSource.indexOf(tkEOL, N - 1);
    if (at < 0) {
        N = L + 1;
        return passed(LastN);
    }
    // The answer leaves out the line break that N moves past: in "ab\r\ncd" from N = 1, at is 2,
    // the answer is "ab" and N becomes 5.
    const QString line = FSource.mid(N - 1, at - (N - 1));
    N = int(at + tkEOL.size() + 1);
    return line;
}

void TToken::SkipHTMLTags()
{
    SkipBlanks();
    // An unclosed tag takes the cursor to the end, where CurrentChar() gives QChar(0) and the loop
    // ends.
    while (CurrentChar() == u'<') {
        SkipToToken(QStringLiteral(">"), true);
        SkipBlanks();
    }
}

QString TToken::SkipHTMLValue()
{
    LastN = N;
    const QChar q = CurrentChar();
    if (q != u'"' && q != u'\'')
        return {};
    // Index N is the character after the opening quote. For 'ab'x from N = 1, close is 3, N
    // becomes 5 and the answer keeps both quotes.
    const qsizetype close = FSource.indexOf(q, N);
    N = close < 0 ? L + 1 : int(close + 2);
    return passed(LastN);
}

QString TToken::PriorToken()
{
    LastN = N;
    // In "ab cd" with N = 6, k stops at 3: the answer is "cd" and N becomes 3, on the blank. A
    // blank directly before the cursor gives an empty answer and one step back.
    int k = std::min(N, L + 1) - 1;
    while (k >= 1 && !Blanks.contains(FSource.at(k - 1)))
        --k;
    const int from = k + 1;
    const QString answer = FSource.mid(from - 1, std::min(N, L + 1) - from);
    N = std::max(k, 1);
    return answer;
}

bool TToken::PriorToToken(const QString &token, bool includeToken)
{
    LastN = N;
    // At N = 1 the search index would be -1, which lastIndexOf takes as the last character of the
    // text.
    if (token.isEmpty() || N <= 1)
        return false;
    const qsizetype at = FSource.lastIndexOf(token, std::min(N, L + 1) - 2);
    if (at < 0)
        return false;
    N = int(at + 1 + (includeToken ? 0 : token.size()));
    return true;
}

QString TToken::CopyBlanks(QChar breakSymbol) { return copy(SkipBlanks(breakSymbol)); }
QString TToken::CopyToken() { return copy(SkipToken()); }
QString TToken::CopySymbol() { return copy(SkipSymbol(1)); }
QString TToken::CopySpace() { return copy(SkipSpace()); }
QString TToken::CopyToToken(const QString &token, bool includeToken) { return copy(SkipToToken(token, includeToken)); }
QString TToken::CopyToEOF() { return copy(SkipToEOF()); }
QString TToken::CopyToEOL() { return copy(SkipToEOL()); }
QString TToken::CopyLast() { return copy(passed(LastN)); }

QString TToken::CopyLast(const QString &sPrior)
{
    Dest += sPrior;
    return copy(passed(LastN));
}

} // namespace foundation
