/*
 * Keeps a page selection as one flag per page and converts it from and to range text. Analize
 * splits the text, reads the numbers through readPage and sets flags through select, so repeated
 * calls add up. Generate turns the flags back into text, and Inverse flips them. Pages count from
 * 1, flags from 0.
 */
#include "foundation/RangeSplit.h"

#include <algorithm>

namespace foundation {

namespace {

// Delphi-style StrToInt: optional sign, decimal digits or "$" hexadecimal,
// no blanks, within 32 bits.
bool toInt(const QString &s, int &out)
{
    bool ok = false;
    qlonglong v = 0;
    // toLongLong would skip surrounding blanks, so they are refused first. "$1F" reads as 31.
    if (s.isEmpty() || s.front().isSpace() || s.back().isSpace())
        return false;
    if (s.startsWith(u'$'))
        v = s.mid(1).toLongLong(&ok, 16);
    else
        v = s.toLongLong(&ok, 10);
    if (!ok || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = int(v);
    return true;
}

QStringList words(const QString &s, QChar delimiter)
{
    return s.split(delimiter, Qt::SkipEmptyParts);
}

} // namespace

EConvertError::EConvertError(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

TRangeSplit::TRangeSplit(int maxPages)
    : FMaxPages(std::max(maxPages, 0)), FA(size_t(FMaxPages), false)
{
}

int TRangeSplit::readPage(const QString &part) const
{
    int value = 0;
    if (part.startsWith(u'^')) {
        if (!toInt(part.mid(1), value))
            throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(part.mid(1)));
        // "^" counts back from the last page: of 10 pages, "^2" is 8 and "^0" is 10. Subtracting
        // in 64 bits keeps a large negative number from overflowing.
        return int(std::clamp<qint64>(qint64(FMaxPages) - value, INT32_MIN, INT32_MAX));
    }
    const QString trimmed = part.trimmed();
    if (!toInt(trimmed, value))
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(trimmed));
    return value;
}

// Both ends must already lie within 1 to FMaxPages; the index is not checked here.
void TRangeSplit::select(int from, int to)
{
    for (int p = from; p <= to; ++p)
        FA[size_t(p - 1)] = true;
}

void TRangeSplit::Analize(const QString &s)
{
    for (const QString &item : words(s.trimmed(), u',')) {
        if (!item.contains(u'-')) {
            // A single page moves to the nearest valid one: of 10 pages, "99" selects 10.
            const int p = std::clamp(readPage(item), 1, std::max(FMaxPages, 1));
            if (FMaxPages > 0)
                select(p, p);
            continue;
        }
        const QStringList ends = words(item, u'-');
        // A missing end reads as an empty text, which readPage refuses.
        int a = readPage(ends.value(0));
        int b = readPage(ends.value(1));
        if (b < a)
            std::swap(a, b);
        // A range is cut, not moved: of 10 pages, "8-99" selects 8 to 10 and "12-15" nothing.
        a = std::max(a, 1);
        b = std::min(b, FMaxPages);
        if (a <= b)
            select(a, b);
    }
}

int TRangeSplit::Generate(QStringList &list, int n, int maxPages) const
{
    list.clear();
    if (n <= 0)
        n = 1;
    std::vector<int> pages;
    const int limit = std::min(maxPages, FMaxPages);
    for (int p = 1; p <= limit; ++p)
        if (FA[size_t(p - 1)])
            pages.push_back(p);

    for (size_t start = 0; start < pages.size(); start += size_t(n)) {
        const size_t end = std::min(pages.size(), start + size_t(n));
        QString text = QString::number(pages[start]);
        int runStart = pages[start];
        // Pages 1, 2, 3, 5 in one chunk: "1" is written, 2 and 3 extend the run silently, 5 closes
        // it with "-3" and adds ",5", giving "1-3,5".
        for (size_t i = start + 1; i < end; ++i) {
            const int prev = pages[i - 1];
            const int page = pages[i];
            if (page != prev + 1) {
                if (prev != runStart)
                    text += u'-' + QString::number(prev);
                text += u',' + QString::number(page);
                runStart = page;
            } else if (i == end - 1) {
                text += u'-' + QString::number(page);
            }
        }
        list.append(text);
    }
    return int(pages.size());
}

void TRangeSplit::Inverse()
{
    for (size_t i = 0; i < FA.size(); ++i)
        FA[i] = !FA[i];
}

bool TRangeSplit::IsSelected(int page) const
{
    return page >= 1 && page <= FMaxPages && FA[size_t(page - 1)];
}

} // namespace foundation
