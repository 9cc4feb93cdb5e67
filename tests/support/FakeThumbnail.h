#pragma once
// A thumbnail whose pictures come from a test's own loader class.
#include "thumbnails/Thumbnail.h"
#include "thumbnails/ThumbnailLoader.h"

#include <memory>

namespace testsupport {

template <class TLoader>
class TFakeThumbnail : public thumbnails::TxThumbnail {
public:
    using thumbnails::TxThumbnail::TxThumbnail;
    thumbnails::TxThumbnailLoaderClass LoaderClass() const override
    {
        return [](thumbnails::TxThumbnailTask *run, const QString &name) -> std::unique_ptr<thumbnails::TxThumbnailLoader> {
            return std::make_unique<TLoader>(run, name);
        };
    }
};

} // namespace testsupport
