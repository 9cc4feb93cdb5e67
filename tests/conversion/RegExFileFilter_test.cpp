/*
 * Checks how a mask list and an exclusion list decide whether a file name is taken, first by a
 * table of names and then by the expression text that a mask turns into.
 */
#include "conversion/RegExFileFilter.h"

#include <gtest/gtest.h>

using conversion::TRegExFileFilter;

namespace {

// One row: an empty filter takes every name, and an empty exclude removes none.
struct Case {
    const char *filter;
    const char *exclude;
    const char *name;
    bool valid;
};

TEST(RegExFileFilter, MasksAndExclusions)
{
    const Case cases[] = {
        // masks that take everything
        {"", "", "any.thing", true},
        {"  ", "", "x", true},
        {"*", "", "x", true},
        {"*.*", "", "noext", true},
        // extensions, lists and case
        {"*.pcl", "", "a.pcl", true},
        {"*.pcl", "", "A.PCL", true},
        {"*.pcl", "", "a.pcl.bak", false},
        {"*.pcl;*.ps", "", "b.ps", true},
        {"pcl,ps", "", "b.ps", true},   // an item without a dot is an extension
        {"pcl", "", "pcl", false},
        {"report??.pdf", "", "report01.pdf", true},
        {"report??.pdf", "", "report1.pdf", false},
        // characters that mean something in an expression stay literal
        {"a+b.pcl", "", "a+b.pcl", true},
        {"a+b.pcl", "", "aab.pcl", false},
        {"(x)[1].pcl", "", "(x)[1].pcl", true},
        {"a.pcl", "", "axpcl", false},
        {"$^{|}.pcl", "", "$^{|}.pcl", true},
        // exclusions
        {"*.pcl", "~*.*", "~a.pcl", false},
        {"", "*.tmp", "x.tmp", false},
        {"", "*.tmp", "x.pcl", true},
    };
    for (const Case &c : cases) {
        const TRegExFileFilter f(QString::fromUtf8(c.filter), QString::fromUtf8(c.exclude));
        EXPECT_EQ(f.IsValidFile(QString::fromUtf8(c.name)), c.valid) << c.filter << " / " << c.exclude << " : " << c.name;
    }
}

TEST(RegExFileFilter, PatternForm)
{
    // The first item has a dot and is used as it stands; ps has none and is read as *.ps. Each
    // alternative is anchored at both ends, which is why *.pcl refuses a.pcl.bak, and the leading
    // (?i) covers them all.
    EXPECT_EQ(TRegExFileFilter::MaskToPattern(QStringLiteral("*.pcl;ps")), QStringLiteral("(?i)(^(.*\\.pcl)$)|(^(.*\\.ps)$)"));
    EXPECT_TRUE(TRegExFileFilter::MaskToPattern(QStringLiteral("*.*")).isEmpty());
    // Separators alone hold no item, so the result is the same empty pattern as for *.*.
    EXPECT_TRUE(TRegExFileFilter::MaskToPattern(QStringLiteral(";;")).isEmpty());
}

} // namespace
