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

#include <vector>

namespace app {

// The process's arguments, split before the application object is made.
// Qt takes some arguments for its own options and removes them ("-reverse",
// "-style=windows.pcl"), so it never sees the arguments after "--" nor those
// that name something that exists; the viewer gets those, and what Qt left
// of the others, in their order.
class TViewerArguments
{
public:
    // argv must outlive this object.
    TViewerArguments(int argc, char **argv);
    TViewerArguments(const TViewerArguments &) = delete;
    TViewerArguments &operator=(const TViewerArguments &) = delete;

    // For QApplication, which removes what it takes.
    int &QtArgc() { return FQtArgc; }
    char **QtArgv() { return FQtArgv.data(); }
    // The viewer's arguments after the program's name; call once the
    // application object exists.
    QStringList Arguments() const;

private:
    int FArgc;
    char **FArgv;
    int FEnd;                  // index of "--", or FArgc
    std::vector<bool> FKept;   // by index: kept from Qt
    std::vector<char *> FQtArgv;
    int FQtArgc;
};

// arguments: the program's arguments after its name. Answers true when it
// made the first window (ApplicationMainForm()), false when there is no
// argument.
bool ProcessCommandLine(const QStringList &arguments);

// What the running program would do with the command line of a second start.
// Nothing hands one over in this product: a second start is a process of its
// own. Kept for a product that forwards.
void CmdLineReceived(const QStringList &CmdLine);

} // namespace app
