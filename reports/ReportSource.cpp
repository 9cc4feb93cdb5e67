/*
 * Lets a source report progress to its handler, and keeps the process-wide table of source
 * factories, indexed by report mode.
 */
#include "reports/ReportSource.h"

namespace reports {

TReportSource::TReportSource(TKVReportProperties *Properties, const QString &Source)
    : FSource(Source), FProperties(Properties)
{
}

TReportSource::~TReportSource() = default;

bool TReportSource::DoProgress(int Percent)
{
    // Without a handler this stays false and the load goes on.
    bool cancel = false;
    if (OnProgress)
        OnProgress(this, Percent, cancel);
    return cancel;
}

TReportSourceClass TReportSourceManager::GetSource(int Mode) const
{
    if (Mode < 0 || size_t(Mode) >= FSources.size())
        return {};
    return FSources[size_t(Mode)];
}

void TReportSourceManager::SetSource(int Mode, TReportSourceClass Class)
{
    if (Mode < 0)
        return;
    // Registering mode 3 in an empty table makes four slots; 0 to 2 hold empty functions, which
    // callers must test for.
    if (size_t(Mode) >= FSources.size())
        FSources.resize(size_t(Mode) + 1);
    FSources[size_t(Mode)] = std::move(Class);
}

TReportSourceManager &ReportSourceManager()
{
    static TReportSourceManager manager;
    return manager;
}

} // namespace reports
