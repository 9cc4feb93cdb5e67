#pragma once
// The desktop's trash, as freedesktop.org's trash layout has it: a file on
// the home file system goes to $XDG_DATA_HOME/Trash, a file on another
// mount to that mount's "$topdir/.Trash/$uid" (when the administrator made
// a sticky, real ".Trash" folder) or "$topdir/.Trash-$uid". Each trashed
// item gets an info file (info/NAME.trashinfo: original path, deletion
// date) that reserves its name, and is then renamed into files/NAME, so
// the file manager can list and restore it.
//
// An item is never copied into a trash: when no trash on its own file
// system can take it the call fails and the item stays where it was; the
// caller may then ask the user before deleting it for good. A name too long
// to be kept beside its info file is shortened in the trash (the info file
// keeps the original path). The trash itself, and a folder that holds it,
// cannot go to the trash.
//
// Any thread; the calls touch only the file system.
#include <QString>

namespace files {

class TTrash {
public:
    // Moves the file, folder or link at Path into the trash. False (with
    // Error set when given) when it could not: Path is then untouched.
    // NoTrash, when given, tells whether it failed because no trash on its
    // file system can take it (the one case for deleting it for good).
    static bool MoveToTrash(const QString &Path, QString *Error = nullptr, bool *NoTrash = nullptr);
    // The trash folder (holding files/ and info/) that would take Path;
    // empty when none can (made when missing, with mode 0700).
    static QString TrashFolderFor(const QString &Path);
    // Removes the file, link or folder (with everything in it, never
    // following links and never leaving the folder's own file system: what
    // is mounted below it stays) for good. False when something stayed.
    static bool DeletePermanently(const QString &Path, QString *Error = nullptr);
    // The home trash: $XDG_DATA_HOME/Trash (default ~/.local/share/Trash).
    static QString HomeTrash();
};

} // namespace files
