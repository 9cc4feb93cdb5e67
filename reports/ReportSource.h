#pragma once
// Report sources: objects that deliver the rows of a report as an in-memory
// table, and the registry of source classes by report mode.
//
// Threading: main thread (a source loads synchronously where it runs).
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace stores {
class TMemData;
}

namespace reports {

class TKVReportProperties;

// Progress of sources and writers: Percent 0 to 100; setting Cancel asks
// the sender to stop.
using TReportProgressEvent = std::function<void(void *Sender, int Percent, bool &Cancel)>;

class TReportSource
{
public:
    // Properties is not owned.
    TReportSource(TKVReportProperties *Properties, const QString &Source);
    virtual ~TReportSource();
    TReportSource(const TReportSource &) = delete;
    TReportSource &operator=(const TReportSource &) = delete;

    // The rows, owned by the source; nullptr when there are none (the load
    // was cancelled).
    virtual stores::TMemData *Data() = 0;

    TReportProgressEvent OnProgress;
    int RecordCount = -1; // -1 until known
    unsigned char ReportType = 0;

protected:
    // Fires OnProgress; answers whether the handler asked to cancel.
    bool DoProgress(int Percent);

    QString FSource;
    TKVReportProperties *FProperties;
};

using TReportSourceClass =
    std::function<std::unique_ptr<TReportSource>(TKVReportProperties *Properties, const QString &Source)>;

class TReportSourceManager
{
public:
    // The class registered for Mode; an empty one when none is.
    TReportSourceClass GetSource(int Mode) const;
    // Grows the table to Mode + 1 when needed.
    void SetSource(int Mode, TReportSourceClass Class);

private:
    std::vector<TReportSourceClass> FSources;
};

// The one registry of the process, made on first use.
TReportSourceManager &ReportSourceManager();

} // namespace reports
