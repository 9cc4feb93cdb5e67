#pragma once
// A cursor over a text that skips and copies runs of characters.
#include <QString>
#include <bitset>
#include <initializer_list>

namespace foundation {

// A set of blank characters: the 8-bit codes, plus the en dash, the one
// character above 255 the command-line parser treats as a blank.
class CharSet
{
public:
    CharSet() = default;
    CharSet(std::initializer_list<char16_t> chars);
    void insert(char16_t c);
    bool contains(QChar c) const;

private:
    std::bitset<256> m_codes;
    bool m_enDash = false;
};

inline constexpr char16_t EnDash = u'\u2013';

// Positions are 1-based; the text is exhausted when N is past L. Every Skip
// answers the characters it passed; every Copy also appends them to Dest.
// Unless noted, an operation first sets LastN to N.
class TToken
{
public:
    TToken(const QString &source, const CharSet &blanks);

    int N = 1;
    int L = 0;
    int LastN = 1;
    QString FSource;
    QString Dest;
    QString tkEOL = QStringLiteral("\r\n");
    CharSet Blanks;

    bool Eof() const { return N > L; }
    QChar CurrentChar() const;

    QChar SkipChar();
    QString SkipBlanks(QChar breakSymbol = QChar(0));
    QString SkipToken();
    QString SkipWord();
    QString SkipSymbol(int length);
    QString SkipSpace();
    QString SkipDigit();
    QString SkipToToken(const QString &token, bool includeToken);
    QString SkipToToken(const QString &token, bool &findToken, bool includeToken);
    QString SkipToTokenInsensitive(const QString &token, bool &findToken, bool includeToken);
    QString SkipToChars(const QString &chars, bool includeChars);
    QString SkipToLastChars(const QString &chars, bool includeChars); // keeps LastN
    QString SkipToEOF();
    QString SkipToEOL();
    void SkipHTMLTags();
    QString SkipHTMLValue();
    QString PriorToken();
    bool PriorToToken(const QString &token, bool includeToken);

    void First() { N = 1; }
    void Last() { N = L; }
    void Prior() { N = LastN; }

    QString CopyBlanks(QChar breakSymbol = QChar(0));
    QString CopyToken();
    QString CopySymbol();
    QString CopySpace();
    QString CopyToToken(const QString &token, bool includeToken);
    QString CopyToEOF();
    QString CopyToEOL();
    QString CopyLast();
    QString CopyLast(const QString &sPrior);
    void CopyDest(const QString &aDest) { Dest += aDest; }

private:
    QString passed(int from) const;
    QString skipWhile(bool (*pred)(QChar));
    QString skipFind(const QString &token, bool &findToken, bool includeToken, Qt::CaseSensitivity cs);
    QString copy(const QString &s)
    {
        Dest += s;
        return s;
    }
};

} // namespace foundation
