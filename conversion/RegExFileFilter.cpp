/*
 * Turns user-written file masks into one anchored, case-insensitive expression and tests names
 * against it. The constructor compiles the filter and the exclusion once through MaskToPattern,
 * and IsValidFile only matches. An unset optional means that its side places no restriction.
 */
#include "conversion/RegExFileFilter.h"

#include <QRegularExpression>
#include <QStringList>

namespace conversion {

namespace {

std::optional<QRegularExpression> compile(const QString &mask)
{
    const QString pattern = TRegExFileFilter::MaskToPattern(mask);
    if (pattern.isEmpty())
        return std::nullopt;
    QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption
                                       | QRegularExpression::DotMatchesEverythingOption
                                       | QRegularExpression::DontCaptureOption);
    return re;
}

} // namespace

// Each item becomes one anchored alternative, and an item without a dot is taken as an extension.
// "*.pcl;ps" gives "(?i)(^(.*\.pcl)$)|(^(.*\.ps)$)".
QString TRegExFileFilter::MaskToPattern(const QString &Mask)
{
    const QString trimmed = Mask.trimmed();
    if (trimmed.isEmpty() || trimmed == QStringLiteral("*") || trimmed == QStringLiteral("*.*"))
        return {};
    QString pattern = QStringLiteral("(?i)");
    // "+" is escaped as well: a name such as "a+b.pcl" must match its own mask.
    static const QString special = QStringLiteral("$().[\\]^{|}+");
    for (QString item : Mask.split(QRegularExpression(QStringLiteral("[;,]")), Qt::SkipEmptyParts)) {
        item = item.trimmed();
        if (item.isEmpty())
            continue;
        if (!item.contains(u'.'))
            item = QStringLiteral("*.") + item;
        QString re;
        for (const QChar c : item) {
            if (c == u'*')
                re += QStringLiteral(".*");
            else if (c == u'?')
                re += u'.';
            else if (special.contains(c))
                re += u'\\' + QString(c);
            else
                re += c;
        }
        pattern += QStringLiteral("(^(") + re + QStringLiteral(")$)|");
    }
    // A mask of separators alone, such as ";", has added no alternative, so it counts as no mask.
    if (!pattern.endsWith(u'|'))
        return {};
    pattern.chop(1);
    return pattern;
}

TRegExFileFilter::TRegExFileFilter(const QString &Filter, const QString &Exclude)
    : FFilter(compile(Filter)), FExclude(compile(Exclude))
{
}

bool TRegExFileFilter::IsValidFile(const QString &FileName) const
{
    // The exclusion is tested last and wins over the filter: with "*.pdf" and the exclusion
    // "a*.pdf", "abc.pdf" is turned down.
    if (FFilter && !FFilter->match(FileName).hasMatch())
        return false;
    return !(FExclude && FExclude->match(FileName).hasMatch());
}

} // namespace conversion
