/*
 * Queues usage hits and posts them as form-encoded HTTP requests from a worker thread. TAnalytics
 * passes each hit to TWorker, whose thread takes it off the queue and lets it call back into TGA,
 * which builds the body and posts it through one reused curl handle. The settings and the
 * process-wide object each have their own mutex, because the worker reads the settings while
 * another thread may set them. Enabling must come before posting, since a hit that arrives without
 * a worker is dropped.
 */
#include "forms/Analytics.h"

#include "foundation/Languages.h"
#include "foundation/SecretStore.h"

#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QScreen>
#include <QUrl>
#include <QUuid>

#include <curl/curl.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

Q_LOGGING_CATEGORY(lcAnalytics, "tolvreth.analytics", QtWarningMsg)

namespace forms {

namespace {

std::mutex gSettingsLock;
TStatisticsSettings gSettings;

std::mutex gAnalyticsLock;
std::unique_ptr<TAnalytics> gAnalytics;

void initCurl()
{
    // Both the TGA constructor and the TLS check come through here, so the global set-up runs once
    // whichever is first.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool curlSpeaksTls()
{
    initCurl();
    const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
    return info && (info->features & CURL_VERSION_SSL);
}

QByteArray enc(const QString &value) { return QUrl::toPercentEncoding(value); }

QString newClientID() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

size_t discard(char *, size_t size, size_t count, void *) { return size * count; }

} // namespace

TStatisticsSettings StatisticsSettings()
{
    // The copy is made under the lock, so a post works with one consistent set of settings even if
    // they are replaced meanwhile.
    std::lock_guard g(gSettingsLock);
    return gSettings;
}

void SetStatisticsSettings(const TStatisticsSettings &value)
{
    std::lock_guard g(gSettingsLock);
    gSettings = value;
}

QString StatisticsClientID(const QString &dataPath)
{
    // With an empty path the file name would be a bare "client.id" in the current directory, so
    // nothing is read or written.
    if (dataPath.isEmpty())
        return newClientID();
    const QString fileName = dataPath + QStringLiteral("client.id");
    QFile in(fileName);
    if (in.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromLatin1(in.read(64)).trimmed();
        // QUuid also parses other spellings, such as one in braces. Comparing the text with the
        // parsed value written back accepts just the plain 36-character form, in either case, and
        // returns it in lower case.
        const QUuid id(text);
        if (!id.isNull() && id.toString(QUuid::WithoutBraces) == text.toLower())
            return id.toString(QUuid::WithoutBraces);
    }
    const QString id = newClientID();
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed write
    // leaves no half-written identifier behind.
    QSaveFile out(fileName);
    if (out.open(QIODevice::WriteOnly)) {
        out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        out.write(id.toLatin1() + '\n');
        if (!out.commit())
            qCWarning(lcAnalytics) << "cannot keep the client identifier in" << fileName;
    }
    return id;
}

// --- TGA

TGA::TGA(const QString &appID, const QString &gaID)
    : TGA(appID, gaID, [] {
          QString dataPath;
          // A failure here leaves dataPath empty, which StatisticsClientID answers with an
          // identifier that is not stored.
          try {
              dataPath = foundation::TSecretStore::DataFolder();
          } catch (const std::exception &e) {
              qCWarning(lcAnalytics) << "no data folder for the client identifier:" << e.what();
          }
          return StatisticsClientID(dataPath);
      }())
{
}

TGA::TGA(const QString &appID, const QString &gaID, const QString &clientID)
    : FAppID(appID), FgaID(gaID), FClientID(clientID)
{
    initCurl();
}

TGA::~TGA()
{
    if (FCurl)
        curl_easy_cleanup(static_cast<CURL *>(FCurl));
}

QByteArray TGA::PageViewParams(const QString &appID, const QString &page, const QString &caption)
{
    return "t=pageview&dh=" + enc(appID) + "&dp=" + enc(page) + "&dt=" + enc(caption);
}

QByteArray TGA::EventParams(const QString &category, const QString &event, int value)
{
    QByteArray params = "t=event&ec=" + enc(category) + "&ea=" + enc(event);
    // Zero counts as no value: 5 appends "&ev=5", while 0 leaves the parameter out.
    if (value != 0)
        params += "&ev=" + QByteArray::number(value);
    return params;
}

QByteArray TGA::SystemInfoParams(const QSize &screen, const QString &language)
{
    return "sr=" + QByteArray::number(screen.width()) + 'x' + QByteArray::number(screen.height()) + "&ul="
           + enc(language);
}

QByteArray TGA::Body(const QByteArray &hitParams) const
{
    return "v=1&tid=" + enc(FgaID) + "&cid=" + enc(FClientID) + '&' + hitParams;
}

void TGA::sendPageView(const QString &Page, const QString &Caption)
{
    Post(Body(PageViewParams(FAppID, Page, Caption)));
}

void TGA::sendEvent(const QString &Category, const QString &Event, int Value)
{
    Post(Body(EventParams(Category, Event, Value)));
}

void TGA::sendSystemInfo()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    Post(Body(SystemInfoParams(screen ? screen->size() : QSize(), foundation::CurrentLanguage())));
}

bool TGA::Post(const QByteArray &body)
{
    const TStatisticsSettings settings = StatisticsSettings();
    // The handle is kept between posts. The reset below clears its options but keeps open
    // connections, so a later hit can reuse one.
    if (!FCurl)
        FCurl = curl_easy_init();
    CURL *c = static_cast<CURL *>(FCurl);
    if (!c)
        return false;
    curl_easy_reset(c);
    const QByteArray url = settings.Endpoint.toUtf8();
    curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
    // An empty "Expect:" stops libcurl from sending "Expect: 100-continue" and waiting for the
    // server's go-ahead before the body.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect therefore ends as a 3xx status, which the final check reports as false.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for its timeouts, which is not sound in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(settings.TimeOutMs));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(settings.TimeOutMs));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying the data, so body must outlive the perform call.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(body.size()));
    // Without a callback libcurl would write the answer to standard output. The callback must
    // return the full byte count, as any other number aborts the transfer.
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &discard);
    const CURLcode result = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // The handle outlives this header list, so it must let go of the list before it is freed.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    if (result != CURLE_OK) {
        qCDebug(lcAnalytics) << "post failed:" << curl_easy_strerror(result);
        return false;
    }
    return status >= 200 && status < 300;
}

// --- TAnalytics

// The worker owns the hit queue and the sender; it posts hits in order until
// stopped.
class TAnalytics::TWorker
{
public:
    explicit TWorker(std::unique_ptr<TGA> ga) : FGA(std::move(ga)), FThread([this] { Run(); }) {}
    ~TWorker() { Stop(); }

    // False when the queue is full.
    bool Push(std::unique_ptr<TaFact> fact)
    {
        {
            std::lock_guard g(FLock);
            // The hit being posted has already left the queue, so kQueueSize counts waiting hits
            // alone: with 100 waiting, the next is refused.
            if (FCommandQueue.size() >= std::size_t(kQueueSize))
                return false;
            FCommandQueue.push_back(std::move(fact));
        }
        FSignal.notify_one();
        return true;
    }

    // May run twice, from TAnalytics::Stop and then from the destructor; joinable() makes the
    // second call harmless.
    void Stop()
    {
        {
            std::lock_guard g(FLock);
            FStopEvent = true;
        }
        FSignal.notify_all();
        if (FThread.joinable())
            FThread.join();
    }

private:
    void Run()
    {
        // An exception that left the thread function would terminate the program. After one is
        // caught the thread is over, and later hits collect until the full queue turns the
        // statistics off.
        try {
            for (;;) {
                std::unique_ptr<TaFact> fact;
                {
                    std::unique_lock l(FLock);
                    FSignal.wait(l, [this] { return FStopEvent || !FCommandQueue.empty(); });
                    // Checked before every hit, so that stopping waits for
                    // one post at most.
                    if (FStopEvent)
                        return;
                    fact = std::move(FCommandQueue.front());
                    FCommandQueue.pop_front();
                }
                // Sent with the lock released, so Push does not wait for the network.
                fact->Send(*FGA);
            }
        } catch (const std::exception &e) {
            qCWarning(lcAnalytics) << "the statistics worker ended:" << e.what();
        } catch (...) {
            qCWarning(lcAnalytics) << "the statistics worker ended";
        }
    }

    std::unique_ptr<TGA> FGA;
    std::mutex FLock;
    std::condition_variable FSignal;
    std::deque<std::unique_ptr<TaFact>> FCommandQueue;
    bool FStopEvent = false;
    std::thread FThread; // last: starts once the rest is made
};

TAnalytics::TAnalytics(QString appName) : FAppName(std::move(appName)) {}

TAnalytics::~TAnalytics() { Stop(); }

void TAnalytics::SetEnabled(bool value)
{
    FEnabled = value;
    if (!value) {
        Stop();
        return;
    }
    // A running worker is kept, with the tracking ID it was made with. The endpoint and time limit
    // are read anew for each post.
    if (FWorker)
        return;
    if (!curlSpeaksTls()) {
        FEnabled = false;
        return;
    }
    // The sender is built in the calling thread, so the client identifier file is read or written
    // here and not in the worker.
    FWorker = std::make_unique<TWorker>(std::make_unique<TGA>(FAppName, StatisticsSettings().TrackingID));
}

void TAnalytics::PageView(const QString &page, const QString &caption)
{
    Post(std::make_unique<TaPageview>(page, caption));
}

void TAnalytics::Post(std::unique_ptr<TaFact> fact)
{
    if (!FEnabled || !FWorker)
        return;
    // A refused hit means the worker has fallen behind; disabling joins it and drops the waiting
    // hits.
    if (!FWorker->Push(std::move(fact)))
        SetEnabled(false);
}

void TAnalytics::Stop()
{
    if (FWorker) {
        FWorker->Stop();
        FWorker.reset();
    }
}

TAnalytics *Analytics()
{
    // The lock covers reading the pointer, not its use: the object lives until SetAnalytics
    // replaces it.
    std::lock_guard g(gAnalyticsLock);
    return gAnalytics.get();
}

void SetAnalytics(std::unique_ptr<TAnalytics> value)
{
    std::unique_ptr<TAnalytics> old;
    {
        std::lock_guard g(gAnalyticsLock);
        old = std::exchange(gAnalytics, std::move(value));
    }
    // Freed outside the lock: stopping waits for the worker.
}

void ReleaseAnalytics() { SetAnalytics(nullptr); }

} // namespace forms
