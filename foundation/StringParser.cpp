/*
 * Cuts a text into words one at a time, moving a single position forward. After construction and
 * after each Next that position stands on the first character of a word or at the end, which is
 * why Eof is a plain comparison. Enumerators keep no position of their own, so loops and direct
 * calls to Next use up the same words.
 */
#include "foundation/StringParser.h"

namespace foundation {

bool TStringParserEnumerator::MoveNext()
{
    if (!FOwner)
        return false;
    // Asked before Next, because taking the last word already makes Eof true. With "a;b" the step
    // that takes "b" must still answer true.
    const bool wasEof = FOwner->Eof();
    FCurrent = FOwner->Next();
    return !wasEof;
}

TStringParser::TStringParser(const QString &S, const TCharSet &Delimiters)
    : FText(S), FDelimiters(Delimiters)
{
    skipDelimiters();
}

void TStringParser::skipDelimiters()
{
    while (FCurrent < FText.size() && CharInSet(FText[FCurrent], FDelimiters))
        ++FCurrent;
}

QString TStringParser::Next()
{
    const qsizetype start = FCurrent;
    const qsizetype len = FText.size();
    while (FCurrent < len && !CharInSet(FText[FCurrent], FDelimiters)) {
        // A surrogate pair is one character; neither half is ever a delimiter,
        // but stepping over both keeps a pair from being split.
        if (FText[FCurrent].isHighSurrogate() && FCurrent + 1 < len && FText[FCurrent + 1].isLowSurrogate())
            FCurrent += 2;
        else
            ++FCurrent;
    }
    QString word = FText.mid(start, FCurrent - start);
    // Skips the whole run, so "a;;b" yields "a" and "b" with no empty word between.
    skipDelimiters();
    return word;
}

bool TStringParser::Eof() const
{
    return FCurrent >= FText.size();
}

TStringParserEnumerator TStringParser::GetEnumerator()
{
    return TStringParserEnumerator(this);
}

qsizetype TStringParser::Current() const
{
    return FCurrent;
}

IStringParserPtr ParseString(const QString &S, const TCharSet &Delims)
{
    return std::make_shared<TStringParser>(S, Delims);
}

IStringParserPtr ParseStringDelims(const QString &S, const QString &DelimChars)
{
    return ParseString(S, StrToCharSet(DelimChars));
}

IStringParserPtr ParseStringChar(const QString &S, QChar Ch)
{
    TCharSet set;
    // A character above 255 is never a delimiter.
    if (Ch.unicode() < 256)
        set.set(Ch.unicode());
    return ParseString(S, set);
}

} // namespace foundation
