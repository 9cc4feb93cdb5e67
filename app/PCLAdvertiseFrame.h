#pragma once
// The product's promotional frame on the browse layout's "Convert" tab: it
// presents the maker's batch converter for PCL files, with a purchase
// button, and gives the browse layout its bottom line (a short question in
// the accent colour and a "Free trial" link).
//
// Main thread only.
#include "forms/AdvertiseFrame.h"

class QLabel;

namespace widgets {
class TGlowButton;
}

namespace app {


class TPCLAdvertiseFrame : public forms::TAdvertiseFrame
{
    Q_OBJECT
public:
    // The advertised product and its pages (the maker's choice).
    static const QString kProductName;
    static const QString kProductPage;
    static const QString kPurchasePage;

    explicit TPCLAdvertiseFrame(QWidget *owner = nullptr);

    QString BottomCaption() const override;
    // The line for an accent colour (a Windows colour value 0x00BBGGRR).
    static QString BottomCaptionFor(std::uint32_t accent);

    QLabel *lbProduct = nullptr;
    widgets::TGlowButton *btnDownload = nullptr;

private:
    void btnDownloadClick();
};

} // namespace app
