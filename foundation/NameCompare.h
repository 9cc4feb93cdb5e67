#pragma once
// The one logical name order of the system: everything that sorts file or
// folder names for the user goes through LogicalCompare, so the folder
// listing, the views and the converter agree.
#include <QString>
#include <QStringView>

namespace foundation {

// Negative, zero or positive as a sorts before, equal to or after b.
//
// The texts are read as a sequence of tokens: a run of ASCII digits is one
// token compared by its numeric value (any length, never overflows); every
// other character is a token of its own. Tokens are ranked by class first:
//   "/" < "." < other characters (blank, punctuation, symbols)
//       < digit runs < letters
// Within a class: digit runs by value, letters and other characters by their
// Unicode case fold (locale independent), then by code unit. A text that is a
// prefix of the other sorts first. Texts equal so far are ordered by plain
// code-unit comparison, so the order is total: "A.pdf" < "a.pdf", "a01" < "a1".
int LogicalCompare(QStringView a, QStringView b) noexcept;

// Strict weak ordering for std::sort and friends.
struct LogicalLess {
    bool operator()(QStringView a, QStringView b) const noexcept { return LogicalCompare(a, b) < 0; }
};

} // namespace foundation
