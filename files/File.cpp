#include "files/File.h"

#include "files/FileList.h"
#include "files/TempFile.h"

namespace files {

TFile::TFile(const TFileList &list, int index)
{
    const auto *pidl = static_cast<const QByteArray *>(
        foundation::TCustomInfo::Get(list.Rec(index).CustomInfo, QStringLiteral("win_virtual")));
    if (pidl) {
        FTempFile = std::make_shared<TTempFile>(*pidl, false);
        FDisplayName = FTempFile->DisplayName();
        FFileName = FTempFile->FileName();
        return;
    }
    FDisplayName = FFileName = list.GetPath(index);
}

} // namespace files
