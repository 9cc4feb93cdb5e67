#include "files/FileFilter.h"

#include <QStringList>

namespace files {

TFileFilter::TFileFilter(const QString &ext)
{
    SetExt(ext);
}

void TFileFilter::SetExt(const QString &ext)
{
    FHash.clear();
    FExt = ext;
    if (ext.isEmpty() || ext == QLatin1String("*"))
        return;
    const QStringList items = ext.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &item : items)
        FHash.insert((item.startsWith(QLatin1Char('.')) ? item : QLatin1Char('.') + item).toCaseFolded());
}

QString TFileFilter::ExtractFileExt(const QString &fileName)
{
    for (qsizetype i = fileName.size() - 1; i >= 0; --i) {
        const QChar c = fileName.at(i);
        if (c == QLatin1Char('.'))
            return fileName.mid(i);
        if (c == QLatin1Char('/'))
            break;
    }
    return QString();
}

bool TFileFilter::IsValidFile(const QString &fileName) const
{
    bool accept = FHash.isEmpty() || FHash.contains(ExtractFileExt(fileName).toCaseFolded());
    if (FOnCustomFilter)
        FOnCustomFilter(fileName, accept);
    return accept;
}

} // namespace files
