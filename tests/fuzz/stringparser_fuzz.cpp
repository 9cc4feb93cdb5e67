// Fuzzes the word functions and the string parser: the first byte picks the
// delimiters, the rest is the text (UTF-16). Checks that the parser and the
// word functions agree.
#include "foundation/StringParser.h"
#include "foundation/StringUtils.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace foundation;

// Walks the words that ParseString yields and looks each one up again by number and by text,
// aborting on a disagreement; the totals are compared after the loop. The calls after that have no
// checked result and only have to return.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    static const char *const delimSets[] = {",", " ", ",;", " \t\r\n", "/\\", "", ".,;:!?", "a"};
    const TCharSet delims = StrToCharSet(QString::fromLatin1(delimSets[data[0] % 8]));
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(data + 1), qsizetype((size - 1) / 2));

    const qsizetype count = WordCount(text, delims);
    qsizetype n = 0;
    for (const QString &word : ParseString(text, delims)) {
        ++n;
        if (word.isEmpty() || word != ExtractWord(text, n, delims))
            std::abort();
        // Positions count from 1, hence pos - 1 for mid, and 0 means no such word.
        const qsizetype pos = WordPosition(text, n, delims);
        if (pos < 1 || text.mid(pos - 1, word.size()) != word)
            std::abort();
        // In "a,a" both words have the same text, so only a hit is required, not the number n.
        if (FindWord(text, word, delims) < 1)
            std::abort();
        FindWordIgnoreCase(text, word, delims);
    }
    if (n != count || WordPosition(text, count + 1, delims) != 0)
        std::abort();
    if (count > 0 && ExtractLastWord(text, delims) != ExtractWord(text, count, delims))
        std::abort();

    QString trimmed = text;
    TrimCharSet(trimmed, delims);
    QString padded = text;
    PadString(padded, QLatin1Char('*'), qsizetype(data[0]), data[0] % 4);
    ReplaceAll(text, text.left(data[0] % 5), QStringLiteral("xy"));
    IsSafeAsciiText(text, delims);
    CountCharsInSet(text, delims);
    SameTextIgnoreCase(text, text.toUpper());
    return 0;
}
