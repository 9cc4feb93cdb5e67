#pragma once
// Anonymous usage statistics over the Measurement Protocol (version 1): page
// views, events and screen and language information, each tagged with a
// random client identifier kept in the data folder. Hits are queued by the
// caller and posted by one worker thread, so the user interface never waits
// for the network. Nothing in the program creates the statistics object.
//
// Posts go through libcurl: HTTP or HTTPS only, certificates and host names
// always verified, no redirects followed, and a time limit on each post, so
// stopping waits at most for one post's time limit.
#include <QByteArray>
#include <QSize>
#include <QString>

#include <memory>

namespace forms {

// The settings of the statistics, process-wide. Thread-safe.
struct TStatisticsSettings
{
    QString TrackingID = QStringLiteral("UA-1000000-1");
    QString Endpoint = QStringLiteral("https://www.google-analytics.com/collect");
    int TimeOutMs = 10000; // per post, connecting included
};
TStatisticsSettings StatisticsSettings();
void SetStatisticsSettings(const TStatisticsSettings &value);

// The client identifier: a random UUID made once and kept in dataPath (a
// folder ending in "/") as "client.id". A missing or damaged file gets a new
// one; when it cannot be written the identifier lasts only for this process.
QString StatisticsClientID(const QString &dataPath);

// The hit sender. Sending blocks until the post is answered, fails, or runs
// out of time; a failed post is ignored.
class TGA
{
public:
    // The client identifier comes from the data folder (see
    // StatisticsClientID); without one it is random for this process.
    TGA(const QString &appID, const QString &gaID);
    TGA(const QString &appID, const QString &gaID, const QString &clientID);
    ~TGA();
    TGA(const TGA &) = delete;
    TGA &operator=(const TGA &) = delete;

    void sendPageView(const QString &Page, const QString &Caption);
    void sendEvent(const QString &Category, const QString &Event, int Value);
    // Reads the primary screen: main thread only.
    void sendSystemInfo();

    // The hits' own parameters, every value URL-encoded.
    static QByteArray PageViewParams(const QString &appID, const QString &page, const QString &caption);
    static QByteArray EventParams(const QString &category, const QString &event, int value);
    static QByteArray SystemInfoParams(const QSize &screen, const QString &language);
    // "v=1&tid=...&cid=..." then "&" and the hit's parameters.
    QByteArray Body(const QByteArray &hitParams) const;
    // Posts a body to the endpoint of the settings; true when the server
    // answered with a 2xx status.
    bool Post(const QByteArray &body);

    const QString &ClientID() const { return FClientID; }

private:
    QString FAppID;
    QString FgaID;
    QString FClientID;
    void *FCurl = nullptr; // made on first post, in the posting thread
};

// The statistics object.
//
// Threading: PageView, Post and SetEnabled belong to one thread (the main
// thread); only the worker posts. Stopping (SetEnabled(false), a full queue,
// the destructor) waits for the worker in the calling thread: the hit being
// posted is finished first, the hits still queued are dropped.
class TAnalytics
{
public:
    // A queued hit.
    class TaFact
    {
    public:
        virtual ~TaFact() = default;
        virtual void Send(TGA &ga) const = 0;
    };
    class TaEvent : public TaFact
    {
    public:
        TaEvent(QString category, QString event, int value)
            : FCategory(std::move(category)), FEvent(std::move(event)), FValue(value)
        {
        }
        void Send(TGA &ga) const override { ga.sendEvent(FCategory, FEvent, FValue); }
        QString FCategory;
        QString FEvent;
        int FValue;
    };
    class TaPageview : public TaFact
    {
    public:
        TaPageview(QString page, QString caption) : FPage(std::move(page)), FCaption(std::move(caption)) {}
        void Send(TGA &ga) const override { ga.sendPageView(FPage, FCaption); }
        QString FPage;
        QString FCaption;
    };

    static constexpr int kQueueSize = 100;

    explicit TAnalytics(QString appName);
    ~TAnalytics();
    TAnalytics(const TAnalytics &) = delete;
    TAnalytics &operator=(const TAnalytics &) = delete;

    bool Enabled() const { return FEnabled; }
    // Enabling makes the queue, the sender and the worker when there is no
    // worker yet, and only when libcurl can speak TLS (otherwise it stays
    // disabled); disabling stops the worker.
    void SetEnabled(bool value);
    // Queues a page view when enabled.
    void PageView(const QString &page, const QString &caption);
    // Queues any hit when enabled. A full queue disables the statistics
    // instead of blocking the caller.
    void Post(std::unique_ptr<TaFact> fact);
    bool HasWorker() const { return FWorker != nullptr; }

private:
    class TWorker;
    void Stop();

    QString FAppName;
    bool FEnabled = false;
    std::unique_ptr<TWorker> FWorker;
};

// The process-wide statistics object; nullptr unless a program made one.
TAnalytics *Analytics();
void SetAnalytics(std::unique_ptr<TAnalytics> value);
// Frees it (stopping its worker); part of the program's shutdown.
void ReleaseAnalytics();

} // namespace forms
