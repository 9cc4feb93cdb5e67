#pragma once
// The viewer's command line. Only the first argument counts, read once
// between the making of the project data module and the start of the message
// loop; no keys are parsed. It chooses the program's first window:
//
// - an existing file (links followed): the print files of its folder (no
//   subfolders) fill the project file list, a file-view form of the data
//   module's file-view class becomes the program's main window and is sent
//   the file-to-view message for the file;
// - anything else (a folder, a path that does not exist, any text): the main
//   form of the data module's folder-view class becomes the main window and
//   the folder tree is sent the path after its short delay.
//
// A relative path that exists is taken from the current folder, since the
// project file list holds full paths. The window made is not shown yet.
//
// Main thread only; needs the project data module.
#include <QStringList>

namespace shell {

// arguments: the program's arguments after its name. Answers true when it
// made the first window (ApplicationMainForm()), false when there is no
// argument.
bool ProcessCommandLine(const QStringList &arguments);

// What the running program would do with the command line of a second start.
// Nothing hands one over in this product: a second start is a process of its
// own. Kept for a product that forwards.
void CmdLineReceived(const QStringList &CmdLine);

} // namespace shell
