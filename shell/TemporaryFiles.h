#pragma once
// A list of file names whose destruction deletes every file named in it:
// what a message attaches only for the time of sending.
//
// Belongs to one thread at a time.
#include <QString>
#include <QStringList>

namespace shell {

class TTemporaryFiles
{
public:
    TTemporaryFiles() = default;
    ~TTemporaryFiles();
    TTemporaryFiles(const TTemporaryFiles &) = delete;
    TTemporaryFiles &operator=(const TTemporaryFiles &) = delete;

    void Add(const QString &fileName) { FFiles << fileName; }
    const QStringList &Files() const { return FFiles; }

private:
    QStringList FFiles;
};

} // namespace shell
