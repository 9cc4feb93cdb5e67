/*
 * Gives the frame the project data's button look, when there is project data, and scales its font
 * once, at construction.
 */
#include "forms/AdvertiseFrame.h"

#include "forms/ProjectData.h"
#include "foundation/Geometry.h"

namespace forms {

TAdvertiseFrame::TAdvertiseFrame(QWidget *owner) : TCommonFrame(owner)
{
    if (const TProjectData *data = ProjectData())
        data->SetButtonAppearance(this);
    QFont f = font();
    // pixelSize() is -1 for a font sized in points.
    if (f.pixelSize() > 0)
        f.setPixelSize(foundation::ScaleDPI(f.pixelSize()));
    else
        f.setPointSizeF(f.pointSizeF() * foundation::ScaleDPI(96) / 96.0);
    setFont(f);
}

QString TAdvertiseFrame::BottomCaption() const
{
    return {};
}

} // namespace forms
