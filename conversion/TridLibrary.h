#pragma once
// Binding of an outside file-type identification library with the TrID
// interface (definitions pack, submit, analyse, read results). No such library
// ships for Linux, so it is looked for at run time under a configurable name
// and its absence is reported, never fatal.
//
// The library keeps its analysis state between calls: one identification
// (submit, analyse, read) at a time per object.
#include <QString>

namespace conversion {

class TridLibrary {
public:
    // The file looked for in the program's folder when no name is given.
    static constexpr const char *defaultLibraryName = "libtridlib.so";
    // Information kinds of GetInfo.
    enum InfoKind { tridResultCount = 1, tridFileType = 2, tridExtensions = 3 };
    static constexpr int infoBufferSize = 4096;

    // LibraryName: a path, or a bare file name taken from ProgramFolder
    // (never from the system's search path). Nothing is loaded until first use.
    explicit TridLibrary(const QString &libraryName = QLatin1String(defaultLibraryName),
                         const QString &programFolder = QString());
    ~TridLibrary();
    TridLibrary(const TridLibrary &) = delete;
    TridLibrary &operator=(const TridLibrary &) = delete;

    // Loads the library on first call; false when it or one of its four
    // functions is missing (ErrorString says which).
    bool IsAvailable();
    QString ErrorString() const { return m_error; }
    QString LibraryPath() const { return m_path; }

    // Number of definitions loaded from Folder; 0 or less means none (also
    // when the library is missing).
    int LoadDefsPack(const QString &folder);
    // Submits a file for analysis; negative on failure.
    int SubmitFile(const QString &path);
    // Analyses the submitted file; negative on failure.
    int Analyze();
    // Asks for information Kind of result Index (1-based; 0 where the kind has
    // no index); Text receives the library's text. Negative when missing.
    int GetInfo(int kind, int index, QString &text);

private:
    using LoadDefsPackFn = int (*)(const char *folder);
    using SubmitFileFn = int (*)(const char *path);
    using AnalyzeFn = int (*)();
    using GetInfoFn = int (*)(int kind, int index, char *buffer);

    QString m_path;
    QString m_error;
    bool m_tried = false;
    void *m_handle = nullptr;
    LoadDefsPackFn TrID_LoadDefsPack = nullptr;
    SubmitFileFn TrID_SubmitFileA = nullptr;
    AnalyzeFn TrID_Analyze = nullptr;
    GetInfoFn TrID_GetInfo = nullptr;
};

} // namespace conversion
