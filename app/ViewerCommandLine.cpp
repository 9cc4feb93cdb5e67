#include "app/ViewerCommandLine.h"

#include "app/ProgramStart.h"
#include "forms/BusMessages.h"
#include "forms/ProjectData.h"
#include "forms/ViewForm.h"
#include "forms/ViewerCommandKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace app {

namespace {

// The argument as a full path when it names something here; unchanged text
// otherwise, for the folder tree to make of it what it can.
QString fullPath(const QString &argument)
{
    const QFileInfo info(argument);
    return info.exists() && info.isRelative() ? QDir::cleanPath(info.absoluteFilePath()) : argument;
}

// The folder part of a file's path, with its trailing "/".
QString folderOf(const QString &file)
{
    return QFileInfo(file).absolutePath() + QLatin1Char('/');
}

} // namespace

TViewerArguments::TViewerArguments(int argc, char **argv)
    : FArgc(argc), FArgv(argv), FEnd(argc), FKept(std::size_t(std::max(argc, 0)), false)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            FEnd = i;
            break;
        }
    }
    if (argc > 0)
        FQtArgv.push_back(argv[0]);
    for (int i = 1; i < FEnd; ++i) {
        // A file named like an option of Qt's is the user's file.
        FKept[std::size_t(i)] = argv[i][0] == '-' && QFileInfo::exists(QFile::decodeName(argv[i]));
        if (!FKept[std::size_t(i)])
            FQtArgv.push_back(argv[i]);
    }
    FQtArgc = int(FQtArgv.size());
    FQtArgv.push_back(nullptr);
}

QStringList TViewerArguments::Arguments() const
{
    QStringList out;
    for (int i = 1; i < FArgc; ++i) {
        if (i == FEnd)
            continue;
        // Qt removes what it takes and leaves the other pointers as they were.
        const bool viewer = i > FEnd || FKept[std::size_t(i)]
                            || std::find(FQtArgv.begin(), FQtArgv.begin() + FQtArgc, FArgv[i]) != FQtArgv.begin() + FQtArgc;
        if (viewer)
            out << QFile::decodeName(FArgv[i]);
    }
    return out;
}

bool ProcessCommandLine(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return false;
    forms::TProjectData *data = forms::ProjectData();
    if (!data)
        throw std::logic_error("The command line is processed before the project data module exists");
    const QString argument = fullPath(arguments.first());
    if (QFileInfo(argument).isFile()) {
        data->CommandKeys()->SetViewFile(argument);
        data->Load(folderOf(argument));
        // Made before the message is sent, so that its handler is on the bus.
        forms::TViewForm *view = data->FileView()(nullptr);
        SetApplicationMainForm(view);
        forms::TFileNotify::Send(argument, QString());
    } else {
        SetApplicationMainForm(data->FolderView()(nullptr));
        forms::TShellTreePathDelay::Send(argument);
    }
    return true;
}

void CmdLineReceived(const QStringList &CmdLine)
{
    if (CmdLine.isEmpty())
        return;
    const QString first = fullPath(CmdLine.first());
    if (QFileInfo(first).isFile()) {
        forms::TShellTreePath::Send(folderOf(first));
        forms::TFileNotify::Send(first, QString());
    } else {
        forms::TShellTreePathDelay::Send(first);
    }
}

} // namespace app
