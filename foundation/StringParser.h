#pragma once
// A reusable tokenizer over its own copy of a text: words are runs of
// characters that are not in a delimiter set (see StringUtils.h). A parser
// belongs to one thread.
//
//   for (const QString &word : ParseStringChar(line, u';')) ...
//
// (Loop over the maker's answer itself: the loop keeps that pointer alive.
// "*ParseString(...)" would free the parser before the loop body runs.)
#include "foundation/StringUtils.h"

#include <QString>
#include <iterator>
#include <memory>

namespace foundation {

class IStringParser;

// Drives a for-each loop: MoveNext asks Eof, then takes Next as Current and
// answers whether Eof was false before the step.
class TStringParserEnumerator {
public:
    explicit TStringParserEnumerator(IStringParser *Owner) : FOwner(Owner) {}
    bool MoveNext();
    const QString &Current() const { return FCurrent; }

private:
    IStringParser *FOwner;
    QString FCurrent;
};

class IStringParser {
public:
    virtual ~IStringParser() = default;
    // The next word; empty at the end.
    virtual QString Next() = 0;
    // No words left. (Named Eof because EOF is a C macro.)
    virtual bool Eof() const = 0;
    virtual TStringParserEnumerator GetEnumerator() = 0;
    // The 0-based position in the text.
    virtual qsizetype Current() const = 0;

    // Range-for support over the remaining words.
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = QString;
        using difference_type = std::ptrdiff_t;
        using pointer = const QString *;
        using reference = const QString &;

        iterator() = default;
        explicit iterator(IStringParser *P) : FEnum(P), FAtEnd(!FEnum.MoveNext()) {}
        reference operator*() const { return FEnum.Current(); }
        iterator &operator++()
        {
            FAtEnd = !FEnum.MoveNext();
            return *this;
        }
        bool operator==(const iterator &o) const { return FAtEnd && o.FAtEnd; }

    private:
        TStringParserEnumerator FEnum{nullptr};
        bool FAtEnd = true;
    };
    iterator begin() { return iterator(this); }
    iterator end() { return iterator(); }
};

using IStringParserPtr = std::shared_ptr<IStringParser>;

// Range-for over a parser pointer, found by argument-dependent lookup.
inline IStringParser::iterator begin(const IStringParserPtr &P)
{
    return P ? P->begin() : IStringParser::iterator();
}
inline IStringParser::iterator end(const IStringParserPtr &)
{
    return IStringParser::iterator();
}

class TStringParser : public IStringParser {
public:
    TStringParser(const QString &S, const TCharSet &Delimiters);
    QString Next() override;
    bool Eof() const override;
    TStringParserEnumerator GetEnumerator() override;
    qsizetype Current() const override;

private:
    void skipDelimiters();

    const QString FText;
    const TCharSet FDelimiters;
    qsizetype FCurrent = 0;
};

IStringParserPtr ParseString(const QString &S, const TCharSet &Delims);
// Delimiters given as the characters of a text (StrToCharSet).
IStringParserPtr ParseStringDelims(const QString &S, const QString &DelimChars);
IStringParserPtr ParseStringChar(const QString &S, QChar Ch);

} // namespace foundation
