#pragma once
// A thumbnail whose pictures come from a test's own loader class.
#include "browsing/Thumbnail.h"
#include "browsing/ThumbnailLoader.h"

#include <memory>

namespace testsupport {

template <class TLoader>
class TFakeThumbnail : public browsing::TxThumbnail {
public:
    using browsing::TxThumbnail::TxThumbnail;
    browsing::TxThumbnailLoaderClass LoaderClass() const override
    {
        return [](browsing::TxThumbnailTask *run, const QString &name) -> std::unique_ptr<browsing::TxThumbnailLoader> {
            return std::make_unique<TLoader>(run, name);
        };
    }
};

} // namespace testsupport
