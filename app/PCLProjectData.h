#pragma once
// The product's project data module: the framework's data module with the
// product's choices. It accepts the print files "pdf;pcl;ps;eps;prn;xps;oxps;
// pxl;px3;epi", makes the print-file thumbnails (ratio 8.5 / 11, a US Letter
// page standing upright) and names the product's main form as its folder view
// and the product's file view.
//
// Main thread only.
#include "forms/ProjectData.h"

namespace app {

class TPCLProjectData : public forms::TProjectData
{
    Q_OBJECT
public:
    static inline const QString kFileMasks = QStringLiteral("pdf;pcl;ps;eps;prn;xps;oxps;pxl;px3;epi");

    TPCLProjectData() = default;
    QString GetFileMasks() const override { return kFileMasks; }

protected:
    void DataModuleCreate() override;
    std::vector<thumbnails::ThumbnailAttribute> ThumbnailAttributes() const override;
};

} // namespace app
