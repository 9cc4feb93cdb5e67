#pragma once
// The extension filter of the folder listing, e.g. "pdf;pcl;ps".
#include <QSet>
#include <QString>
#include <functional>

namespace files {

using TCustomFilterEvent = std::function<void(const QString &fileName, bool &accept)>;

class TFileFilter {
public:
    explicit TFileFilter(const QString &ext = QString());
    virtual ~TFileFilter() = default;

    // The mask: extensions separated by ";" (blanks kept), each with or
    // without its dot. Empty or "*" accepts every file.
    QString Ext() const { return FExt; }
    void SetExt(const QString &ext);

    TCustomFilterEvent OnCustomFilter() const { return FOnCustomFilter; }
    void SetOnCustomFilter(TCustomFilterEvent e) { FOnCustomFilter = std::move(e); }

    // True when the file's extension (from its last ".", compared without
    // case) is in the set or the set is empty; OnCustomFilter may change it.
    virtual bool IsValidFile(const QString &fileName) const;

    // The extension of a file name with its dot: from the last "." of the
    // last path component; empty when there is none.
    static QString ExtractFileExt(const QString &fileName);

private:
    QString FExt;
    QSet<QString> FHash; // case-folded, with the leading dot
    TCustomFilterEvent FOnCustomFilter;
};

} // namespace files
