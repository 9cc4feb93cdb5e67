#pragma once
// A stream over a temporary file that exists only while it is open. Made in
// the private temporary folder of FileUtils (GetTempFolder).
#include <QFile>
#include <QString>

namespace foundation {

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
