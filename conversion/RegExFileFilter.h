#pragma once
// File-name masks ("*.pcl;*.ps", "pcl,ps", "report??.pdf") matched as one
// regular expression each for the names to take and the names to leave out.
// Names compare without case.
//
// Threading: immutable after construction; IsValidFile may be called from any
// thread.
#include <QRegularExpression>
#include <QString>
#include <optional>

namespace conversion {

class TRegExFileFilter
{
public:
    // A mask that is empty, blank, "*" or "*.*" gives no expression: every
    // name passes Filter and none is excluded by Exclude.
    TRegExFileFilter(const QString &Filter, const QString &Exclude = QString());

    // The name matches the filter (or there is none) and does not match the
    // exclusion (or there is none). Give the bare name, not the path.
    bool IsValidFile(const QString &FileName) const;

    // The expression a mask becomes; empty for a mask that takes everything.
    static QString MaskToPattern(const QString &Mask);

private:
    std::optional<QRegularExpression> FFilter;
    std::optional<QRegularExpression> FExclude;
};

} // namespace conversion
