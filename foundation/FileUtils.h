#pragma once
// Paths, folders, files and names. File paths use "/" as their only
// delimiter ("\" is an ordinary character in a Linux file name). Folder paths
// handed out end with "/"; a missing file gives a neutral answer (-1, an
// invalid date-time, an empty text, false) rather than an error, except
// where a function says it throws.
//
// Name functions reserve the name they answer by creating an empty file
// exclusively (O_CREAT|O_EXCL), so two threads asking at once never get the
// same name. A caller that wants the name for a folder removes that file
// first; inside the private temporary folder nobody else can take the name
// in between.
//
// Stateless apart from the cached private temporary folder; callable from
// any thread.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace foundation {

// --- Paths
// Path with "/" at the end; nothing is added when it ends with "/" or "\";
// an empty path stays empty.
QString IncludeTrailingSlash(const QString &Path);
// Removes one trailing "/" from paths of two or more characters.
QString ExcludeTrailingSlash(const QString &Path);
// Up to and including the last "/"; empty when there is none.
QString ExtractPathPart(const QString &Path);
QString ExtractNamePart(const QString &Path);
// "pdf": lower case, without the dot; empty when there is none.
QString GetFileExtNoDot(const QString &FileName);
QString StripExtension(const QString &FileName, bool KeepPath);
QString DefaultExtension(const QString &FileName, const QString &Ext);
// Ext may be given with or without the dot; case-insensitive.
bool HasExtension(const QString &FileName, const QString &Ext);
bool MatchesExtension(const QString &FileName, const QStringList &Exts, bool WithDot);
bool MatchesAnyExtension(const QString &FileName, const QStringList &Exts);
// Resolves ".." components (not "."); keeps or drops the trailing "/" as the
// given path had it.
QString NormalizePath(const QString &Path);
// Identities on Linux: no path length prefix, no reserved device names, no
// 8.3 short names.
QString LongPathPrefix(const QString &Path);
QString ShortPathForm(const QString &Path);
// Flags: 1 limit the length (245 characters, 123 with flag 2, minus Reserve;
// never more than 255 UTF-8 bytes minus Reserve), 2 also replace # % & + { } ~
// and every second dot of a run, 4 also replace ".", 8 reduce to US-ASCII.
QString MakeValidFileName(const QString &Name, int Flags, int Reserve);

// --- Folders
QString GetAppPath();
// There is no Windows folder: the system library folder stands for it.
QString GetWindowsFolder();
// The per-user private temporary folder (mode 0700, owned by the user, not
// a symbolic link) under $TMPDIR or /tmp, created when missing. Throws
// std::runtime_error when no private folder can be made.
QString GetTempFolder();
// $XDG_DATA_HOME (default ~/.local/share), without a trailing "/";
// GetTempFolder() when there is no home.
QString GetAppDataFolder();
// CSIDL codes mapped to the freedesktop folders; throws std::runtime_error
// "Incorrect folder" for a code without a file-system folder here.
QString GetSpecialFolder(int CSIDL);
// Creates Path with every missing parent; false for an empty path; throws
// std::runtime_error when a folder cannot be created.
bool ForceFolder(const QString &Path);
// True when no file can be written in Folder (also for an empty Folder).
bool IsFolderNotWritable(const QString &Folder);
// Deletes the entries of Folder (subfolders too when Recurse; subfolders
// themselves only with DeleteSelf) and, with DeleteSelf, Folder itself. A
// symbolic link is deleted itself and never followed. False when Folder does
// not exist or anything asked for could not be deleted.
bool DeleteFolder(const QString &Folder, bool DeleteSelf, bool Recurse);

// --- Files
// -1 when missing; 0 for a folder.
qint64 GetFileSize64(const QString &FileName);
// Local time with the 2-second resolution of DOS times; invalid when the
// file is missing or the time lies outside 1980 to 2107.
QDateTime GetFileModified(const QString &FileName);
// A file time (100-ns units since 1601-01-01 UTC) as a local date-time;
// invalid when it cannot be converted.
QDateTime FileTimeToLocalDateTime(qint64 FileTime);
// The first MaxCount bytes (all when MaxCount <= 0); empty when the file is
// missing, is not a regular file or cannot be read.
QByteArray ReadFileBytes(const QString &FileName, qint64 MaxCount);
// Creates the folder of FileName, then writes Text as UTF-8 (the 8-bit code
// page is UTF-8 too) through a temporary file and a rename. Throws
// std::runtime_error when the folder part is empty, a folder cannot be made
// or the file cannot be written.
void SaveTextToFile(const QString &Text, const QString &FileName, bool UTF8);
// Replaces a file in one step, so that a reader finds the old file or the
// whole new one, also after a crash or a power loss. The new content grows
// under a hidden name beside FileName (made exclusively, never through a
// link) with Mode, or when Mode is 0 with the mode of the regular file it
// replaces (else 0666 less the umask). Commit syncs it to disk, renames it
// over FileName and syncs the folder: a symbolic link named FileName is
// itself replaced and its target left as it is. Dropped without Commit, the
// new file goes. Errors throw std::runtime_error ("Cannot write <file>:
// <why>"). One thread at a time.
class TReplaceFile
{
public:
    explicit TReplaceFile(const QString &FileName, unsigned Mode = 0);
    ~TReplaceFile();
    TReplaceFile(const TReplaceFile &) = delete;
    TReplaceFile &operator=(const TReplaceFile &) = delete;

    // The new file, for a writer that opens it by name.
    const QString &Path() const { return FTemp; }
    // Appends Bytes to the new file.
    void Write(const QByteArray &Bytes);
    void Commit();

private:
    [[noreturn]] void fail(int err) const;

    QString FTarget;
    QString FTemp;
    int FFd = -1;
    bool FCommitted = false;
};
// FileName's content replaced by Bytes through a TReplaceFile.
void ReplaceFileContents(const QString &FileName, const QByteArray &Bytes, unsigned Mode = 0);
// Syncs the folder that holds FileName, so that a rename or a new name in it
// lasts; false when it cannot.
bool SyncFolderOf(const QString &FileName);

// Appends Folder + name for every file (and folder when AddFolders) whose
// name begins with Prefix; with Recurse the subfolders too (symbolic links
// to folders are not entered). ExtFilter: ";"-separated extensions without
// dots, case-insensitive; empty accepts all. Sizes, when given, receives
// each entry's 64-bit size (0 for folders), parallel to List.
void FindFilesToList(const QString &Folder, QStringList &List, bool Recurse, bool AddFolders,
                     const QString &ExtFilter = QString(), const QString &Prefix = QString(),
                     QList<qint64> *Sizes = nullptr);
// Creates Dest's folder (throwing as ForceFolder; also for an empty folder
// part), moves Source to Dest unless Dest exists, else copies over it.
bool MoveOrCopyFile(const QString &Source, const QString &Dest);
bool CopyFileForce(const QString &Source, const QString &Dest);
void DeleteFileSafe(const QString &FileName);
// The absolute target of a symbolic link; empty for anything else.
QString ResolveShortcut(const QString &LinkFile);
// The system's text for an errno value (the current errno when 0), at most
// 255 characters; empty when the system has none.
QString SysErrorText(int Code);

// --- Names (each answer reserved, see above)
// FileName when free, else name + "0" + extension, name + "1" + ...
QString UniqueFileName(const QString &FileName);
// The first "?" becomes a counter with as many digits as there are "?"
// (x???.tmp: x000.tmp, x001.tmp, ...); a pattern without "?" is answered as
// it is, unreserved.
QString ExpandNumberMask(const QString &Pattern);
// Folder + random + "_" + tick + "_" + three-digit counter + extension.
QString MakeTempFileName(const QString &Folder, const QString &Ext);
QString GetTempFileNameExt(const QString &Ext);
// GetTempFolder() + random + "_" + process id + "_" + tick; empty when no
// name could be reserved.
QString UniqueTempName();

} // namespace foundation
