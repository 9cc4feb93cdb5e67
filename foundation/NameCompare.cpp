#include "foundation/NameCompare.h"

namespace foundation {

namespace {

// Class ranks of a non-digit token; digit runs sit between "other" and letters.
enum Rank : int { rSlash = 0, rDot = 1, rOther = 2, rDigits = 3, rLetter = 4 };

inline bool isAsciiDigit(char16_t c) noexcept { return c >= u'0' && c <= u'9'; }

// Folded character and its class rank. ASCII takes the fast path; the rest
// uses Qt's locale-free Unicode tables.
inline Rank classify(char16_t c, char16_t &folded) noexcept
{
    if (c < 0x80) {
        if (c >= u'A' && c <= u'Z') {
            folded = char16_t(c | 0x20);
            return rLetter;
        }
        folded = c;
        if (c >= u'a' && c <= u'z')
            return rLetter;
        if (c == u'/')
            return rSlash;
        if (c == u'.')
            return rDot;
        return rOther;
    }
    const QChar q(c);
    folded = q.toCaseFolded().unicode();
    return q.isLetter() ? rLetter : rOther;
}

} // namespace

int LogicalCompare(QStringView a, QStringView b) noexcept
{
    const char16_t *pa = reinterpret_cast<const char16_t *>(a.data());
    const char16_t *pb = reinterpret_cast<const char16_t *>(b.data());
    const qsizetype na = a.size(), nb = b.size();
    qsizetype i = 0, j = 0;
    while (i < na && j < nb) {
        const char16_t ca = pa[i], cb = pb[j];
        const bool da = isAsciiDigit(ca), db = isAsciiDigit(cb);
        if (da && db) {
            // Compare the runs by value: skip leading zeros, then a longer
            // run is larger, then the first differing digit decides.
            qsizetype ea = i, eb = j;
            while (ea < na && isAsciiDigit(pa[ea]))
                ++ea;
            while (eb < nb && isAsciiDigit(pb[eb]))
                ++eb;
            qsizetype sa = i, sb = j;
            while (sa < ea - 1 && pa[sa] == u'0')
                ++sa;
            while (sb < eb - 1 && pb[sb] == u'0')
                ++sb;
            const qsizetype la = ea - sa, lb = eb - sb;
            if (la != lb)
                return la < lb ? -1 : 1;
            for (qsizetype k = 0; k < la; ++k) {
                if (pa[sa + k] != pb[sb + k])
                    return pa[sa + k] < pb[sb + k] ? -1 : 1;
            }
            i = ea;
            j = eb;
            continue;
        }
        if (ca == cb) {
            ++i;
            ++j;
            continue;
        }
        char16_t fa = ca, fb = cb;
        const int ra = da ? int(rDigits) : int(classify(ca, fa));
        const int rb = db ? int(rDigits) : int(classify(cb, fb));
        if (ra != rb)
            return ra < rb ? -1 : 1;
        if (fa != fb)
            return fa < fb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < na)
        return 1;
    if (j < nb)
        return -1;
    // Equal under the logical rules: fall back to the exact text so that two
    // names differing only in case (or leading zeros) keep one fixed order.
    const int c = a.compare(b, Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace foundation
