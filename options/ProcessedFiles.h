#pragma once
// What happens to a source once it is converted, and the file moves that never
// lose a file: a same-named file already in the target is kept, and the moved
// file takes a numbered name beside it.
#include <QObject>
#include <QString>

namespace options {

class TProcessedFiles : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString SuccessFolder MEMBER FSuccessFolder)
    Q_PROPERTY(bool DeleteOriginals MEMBER FDeleteOriginals)
    Q_PROPERTY(QString ErrorFolder MEMBER FErrorFolder)
    Q_PROPERTY(bool MakeReadOnly MEMBER FMakeReadOnly)

public:
    using QObject::QObject;

    QString FSuccessFolder;     // move each converted source here
    bool FDeleteOriginals = false; // else delete it (when SuccessFolder is empty)
    QString FErrorFolder;       // move each failed or skipped source here
    bool FMakeReadOnly = false; // make each finished output read-only
};

// The name without extension + " (NNN)" + the extension, NNN the first
// three-digit counter from 000 upward that names neither a file nor a folder
// (nor a dangling link). Empty when all 1000 are taken.
QString MakeNumberedName(const QString &fileName);

// Moves source into folder (made when missing) under its own name, or under
// its numbered name when that name is taken: an existing file is never
// replaced. Across file systems the file is copied and the source removed.
// Answers the new path, empty when the move failed (the source then stays).
QString MoveIntoFolder(const QString &source, const QString &folder);

} // namespace options
