/*
 * Gives a frame its look at construction: the project data, if there is any, styles it, and its
 * font is scaled to the screen's DPI.
 */
#include "browsing/AdvertiseFrame.h"

#include "foundation/Geometry.h"
#include "shell/ProjectData.h"

namespace browsing {

TAdvertiseFrame::TAdvertiseFrame(QWidget *owner) : shell::TCommonFrame(owner)
{
    if (const shell::TProjectData *data = shell::ProjectData())
        data->SetButtonAppearance(this);
    QFont f = font();
    // A font set in points has the pixel size -1, so its point size is scaled by a factor instead:
    // ScaleDPI(96) of 144 gives 1.5.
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

} // namespace browsing
