/*
 * Tells the framework which forms, advertising frame and thumbnail maker this program uses.
 */
#include "app/PCLProjectData.h"

#include "app/PCLAdvertiseFrame.h"
#include "app/PCLMainForm.h"
#include "app/PCLViewForm.h"
#include "thumbnails/PrintFileThumbnailLoader.h"

namespace app {

void TPCLProjectData::DataModuleCreate()
{
    // The base set-up runs first, so it cannot replace the choices made below.
    forms::TProjectData::DataModuleCreate();
    SetFolderView(forms::ClassOf<TPCLMainForm>());
    SetFileView(forms::ClassOf<TPCLViewForm>());
    SetAdvertiseView(forms::ClassOf<TPCLAdvertiseFrame>());
}

std::vector<thumbnails::ThumbnailAttribute> TPCLProjectData::ThumbnailAttributes() const
{
    return {thumbnails::PCLThumbnailAttribute()};
}

} // namespace app
