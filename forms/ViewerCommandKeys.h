#pragma once
// The viewer's command keys: what the command line asked the viewer to show.
// The viewer reads only its first argument (a file to view); no key is
// parsed, so the table of keys stays empty.
#include "foundation/CommandKeys.h"

#include <QString>

namespace forms {

class TViewerCommandKeys : public foundation::TCommandKeys
{
public:
    // owner: the object whose published properties keys would bind to (the
    // project data module); not owned.
    explicit TViewerCommandKeys(QObject *owner) : TCommandKeys(owner) {}

    // The file given on the command line; empty when none.
    const QString &ViewFile() const { return FViewFile; }
    void SetViewFile(const QString &value) { FViewFile = value; }
    // Never set by the viewer.
    const QString &ViewFolder() const { return FViewFolder; }

private:
    QString FViewFile;
    QString FViewFolder;
};

} // namespace forms
