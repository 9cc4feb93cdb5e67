#pragma once
// A layout frame that stands in for the browse layout in the tests of the
// windows that show it: it keeps one value in "desktop\browse" and counts
// its loads and saves.
#include "forms/CommonFrame.h"
#include "forms/LayoutManager.h"
#include "foundation/XmlIni.h"

namespace testsupport {

class TStandInLayout : public forms::TCommonLayoutFrame
{
public:
    using TCommonLayoutFrame::TCommonLayoutFrame;

    void Load(foundation::IXMLIni &ini) override
    {
        ++Loads;
        if (ini.OpenKey(QStringLiteral("desktop\\browse"), false))
            Value = ini.ReadInteger(QStringLiteral("ThumbSize"), Value);
    }
    void Save(foundation::IXMLIni &ini) override
    {
        ++Saves;
        ini.OpenKey(QStringLiteral("desktop\\browse"), true);
        ini.WriteInteger(QStringLiteral("ThumbSize"), Value);
    }

    int Loads = 0;
    int Saves = 0;
    int Value = 128;

    // Registers the stand-in under the browse layout's name.
    static void Register()
    {
        forms::LayoutManager().RegisterLayout(QStringLiteral("Browse"),
                                              [](QWidget *owner) { return new TStandInLayout(owner); });
    }
};

} // namespace testsupport
