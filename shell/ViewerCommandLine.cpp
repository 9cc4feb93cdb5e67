#include "shell/ViewerCommandLine.h"

#include "shell/BusMessages.h"
#include "shell/ProgramStart.h"
#include "shell/ProjectData.h"
#include "shell/ViewForm.h"
#include "shell/ViewerCommandKeys.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace shell {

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

bool ProcessCommandLine(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return false;
    TProjectData *data = ProjectData();
    if (!data)
        throw std::logic_error("The command line is processed before the project data module exists");
    const QString argument = fullPath(arguments.first());
    if (QFileInfo(argument).isFile()) {
        data->CommandKeys()->SetViewFile(argument);
        data->Load(folderOf(argument));
        // Made before the message is sent, so that its handler is on the bus.
        TViewForm *view = data->FileView()(nullptr);
        SetApplicationMainForm(view);
        TFileNotify::Send(argument, QString());
    } else {
        SetApplicationMainForm(data->FolderView()(nullptr));
        TShellTreePathDelay::Send(argument);
    }
    return true;
}

void CmdLineReceived(const QStringList &CmdLine)
{
    if (CmdLine.isEmpty())
        return;
    const QString first = fullPath(CmdLine.first());
    if (QFileInfo(first).isFile()) {
        TShellTreePath::Send(folderOf(first));
        TFileNotify::Send(first, QString());
    } else {
        TShellTreePathDelay::Send(first);
    }
}

} // namespace shell
