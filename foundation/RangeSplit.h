#pragma once
// Page selections: a typed range text ("1,3-5,^2") to page flags, and page
// flags back to compact range texts, one per chunk of pages.
#include <QString>
#include <QStringList>
#include <stdexcept>
#include <vector>

namespace foundation {

// A range item that is not a number. Pages selected by earlier items stay.
class EConvertError : public std::runtime_error
{
public:
    explicit EConvertError(const QString &message);
};

class TRangeSplit
{
public:
    explicit TRangeSplit(int maxPages);

    // Selects the pages S names, in addition to those already selected.
    // Throws EConvertError on an item that is not a number (also an open
    // range such as "5-").
    void Analize(const QString &s);
    // Clears List and adds one range text per chunk of at most N selected
    // pages, looking at the first MaxPages pages; answers the number of
    // selected pages.
    int Generate(QStringList &list, int n, int maxPages) const;
    void Inverse();

    bool IsSelected(int page) const;
    int MaxPages() const { return FMaxPages; }

private:
    int readPage(const QString &part) const;
    void select(int from, int to);

    int FMaxPages = 0;
    std::vector<bool> FA; // page p at p - 1
};

} // namespace foundation
