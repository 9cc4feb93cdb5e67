#pragma once
// A stream over a temporary file that exists only while it is open, and the
// per-user private temporary folder that every temporary name is made in.
#include <QFile>
#include <QString>

namespace foundation {

// The per-user private temporary folder (mode 0700, owned by the user, not a
// symbolic link) under $TMPDIR or /tmp, with a trailing "/". Created on first
// use. Throws std::runtime_error when no safe folder can be had.
QString PrivateTempFolder();

// Creates a new empty file exclusively (O_CREAT|O_EXCL) in the private
// temporary folder named Prefix + unique part + Ext and answers its path.
// Throws std::runtime_error after repeated failures.
QString CreateUniqueTempFile(const QString &Prefix, const QString &Ext);

class TTemporaryFileStream : public QFile {
public:
    // Opens a new file for reading and writing that is gone from the folder
    // once created: closing the stream frees it. Throws std::runtime_error
    // when three attempts fail.
    TTemporaryFileStream();
    ~TTemporaryFileStream() override;
    // Size to 0, position to 0.
    void Clear();
};

} // namespace foundation
