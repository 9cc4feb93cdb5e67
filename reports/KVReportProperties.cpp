/*
 * Keeps the settings of a file-list report and moves them to and from the settings store. The
 * convert type drives the rest: setting it picks the extension and rebuilds the destination. The
 * layout comes from the stored key, the project's scheme or the column catalogue, in that order of
 * preference when loading. Fixed defaults go on last, so stored values cannot displace them.
 */
#include "reports/KVReportProperties.h"

#include "forms/ProjectData.h"
#include "foundation/FileUtils.h"
#include "foundation/Languages.h"
#include "foundation/XmlIni.h"
#include "reports/ReportSource.h"

using foundation::TxmlNode;

namespace reports {

const QString &TKVReportProperties::ReportTypeNames()
{
    static const QString names = QStringLiteral("text,excel,csv,pdf,html");
    return names;
}

// The index is the type less 100, so 103 gives entry 3, "pdf". The table must keep the order of
// ReportTypeNames() and the enum.
QString TKVReportProperties::ReportExtension(int ConvertType)
{
    static const char *const exts[] = {"txt", "xlsx", "csv", "pdf", "html"};
    if (ConvertType < rtText || ConvertType > rtHTML)
        return {};
    return QLatin1String(exts[ConvertType - rtText]);
}

TKVReportProperties::TKVReportProperties(QObject *parent) : TReportProperties(parent)
{
    // Comes first because DefaultLayout() may read the column catalogue prepared here.
    PrepareReport();
    SetConvertType(rtPDF);
    forceDefaults();
    DefaultLayout();
}

void TKVReportProperties::forceDefaults()
{
    Layout()->Paper()->SetOptions(TPaperProperties::ppoFitToPage | TPaperProperties::ppoAutosize);
    Layout()->SetViewProperties(TReportLayout::rstFullFileName);
    FOpenDestination = false;
}

void TKVReportProperties::SetConvertType(int value)
{
    FConvertType = value;
    const QString ext = ReportExtension(value);
    // An unknown type has been stored by now, but the extension and destination stay as they were.
    if (ext.isEmpty())
        return;
    SetDefaultExt(ext);
    QString folder = foundation::ExtractPathPart(Destination());
    if (folder.isEmpty())
        folder = foundation::IncludeTrailingSlash(GetOutputFolder());
    // A translation must not turn the name into a path.
    QString name = foundation::Translate("Report");
    name.remove(u'/');
    if (name.isEmpty())
        name = QStringLiteral("Report");
    SetDestination(folder + name + u'.' + ext);
}

bool TKVReportProperties::CanStart()
{
    return !Destination().trimmed().isEmpty();
}

void TKVReportProperties::SaveToIni(foundation::IXMLIni &ini)
{
    ini.SectionClear();
    ini.WriteOrdValues(QStringLiteral("ReportType"), ReportTypeNames(), FConvertType - rtText);
    // The caller's position in the store is put back on success and on an exception alike.
    const std::intptr_t mark = ini.GetBookmark();
    try {
        ini.OpenKey(QStringLiteral("\\Layout"), true);
        Layout()->SaveToNode(foundation::XMLNodeOf(ini.GetKeyNode()));
    } catch (...) {
        ini.SetBookmark(mark);
        throw;
    }
    ini.SetBookmark(mark);
}

void TKVReportProperties::LoadFromIni(foundation::IXMLIni &ini)
{
    TReportProperties::LoadFromIni(ini);
    // Names are stored by position: a missing entry reads as 3, and 3 + 100 is rtPDF.
    SetConvertType(ini.ReadOrdValue(QStringLiteral("ReportType"), ReportTypeNames(), 3) + rtText);
    const std::intptr_t mark = ini.GetBookmark();
    try {
        if (ini.OpenKey(QStringLiteral("\\Layout"), false)) {
            Layout()->LoadFromNode(foundation::XMLNodeOf(ini.GetKeyNode()));
            if (Layout()->Count() == 0)
                DefaultLayout();
        }
    } catch (...) {
        ini.SetBookmark(mark);
        throw;
    }
    ini.SetBookmark(mark);
    // Must follow LoadFromNode(), which fills the same layout object.
    forceDefaults();
}

void TKVReportProperties::DefaultLayout()
{
    if (forms::TProjectData *data = forms::ProjectData()) {
        if (TxmlNode *scheme = data->SchemeXML().GetNode("Report\\Layout", false)) {
            Layout()->LoadFromNode(scheme);
            return;
        }
    }
    Layout()->Clear();
    // Without a catalogue the layout stays empty.
    if (const TReportColumns *catalogue = ReportColumns())
        for (const TReportColumnDefinition &def : *catalogue)
            Layout()->Add(def.Column.Name);
}

bool TKVReportProperties::CheckReportCorrect()
{
    return ReportSourceManager().GetSource(0) && ReportColumnsProvider();
}

} // namespace reports
