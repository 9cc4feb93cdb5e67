/*
 * Chooses the classes used for the folder, file and advertise views, and the thumbnail class on
 * offer.
 */
#include "shell/PCLProjectData.h"

#include "shell/PCLAdvertiseFrame.h"
#include "shell/PCLMainForm.h"
#include "shell/PCLViewForm.h"
#include "shell/PrintFileThumbnailLoader.h"

namespace shell {

void TPCLProjectData::DataModuleCreate()
{
    // The base goes first, so the choices below have the last word.
    TProjectData::DataModuleCreate();
    SetFolderView(ClassOf<TPCLMainForm>());
    SetFileView(ClassOf<TPCLViewForm>());
    SetAdvertiseView(ClassOf<TPCLAdvertiseFrame>());
}

std::vector<browsing::ThumbnailAttribute> TPCLProjectData::ThumbnailAttributes() const
{
    return {PCLThumbnailAttribute()};
}

} // namespace shell
