#pragma once
// A project data module for tests: the product's extensions, the thumbnail
// classes a test gives, and a switch that lets the message loop run after
// every listed item, as a slow folder would.
#include "files/FileEnum.h"
#include "forms/ProjectData.h"

#include <memory>
#include <vector>

namespace testsupport {

class TTestProjectData : public forms::TProjectData
{
public:
    using Attributes = std::vector<thumbnails::ThumbnailAttribute>;
    explicit TTestProjectData(Attributes attributes = {}) : FAttributes(std::move(attributes)) {}
    QString GetFileMasks() const override { return QStringLiteral("pdf;pcl"); }
    bool pumpAlways = false;

protected:
    Attributes ThumbnailAttributes() const override { return FAttributes; }
    std::shared_ptr<files::IFileEnum> CreateFileEnum(std::shared_ptr<files::IFileEnumClient> client) override
    {
        auto e = TProjectData::CreateFileEnum(std::move(client));
        if (pumpAlways)
            static_cast<files::TFileEnum *>(e.get())->SetTickSource([t = qint64(0)]() mutable { return t += 1000; });
        return e;
    }

private:
    Attributes FAttributes;
};

} // namespace testsupport
