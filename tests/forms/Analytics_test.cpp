/*
 * Tests the statistics code from the inside out: the encoded text of hits, single posts by TGA,
 * and the queue and worker thread of TAnalytics. Posts go to TLoopbackServer, which records each
 * request under a lock in its own thread, so tests call WaitFor before they look at what came. The
 * endpoint and time-out are shared settings that the fixture saves before and restores after each
 * test. The certificate test runs a Python script as its TLS server instead.
 */
#include "forms/Analytics.h"

#include "foundation/Languages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace forms;

namespace {

// A small HTTP server on an ephemeral loopback port, in a thread of its own.
// It records each request and answers it with its status, or, stalling,
// never answers (the connection stays open until the server ends).
class TLoopbackServer
{
public:
    struct Request
    {
        QByteArray Head;
        QByteArray Body;
    };

    explicit TLoopbackServer(int status = 200) : FStatus(status)
    {
        FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed port asks the system for a free one; getsockname below tells which it was.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(FSocket, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(FSocket, 16) != 0
            || ::getsockname(FSocket, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            ADD_FAILURE() << "no loopback port";
        FPort = ntohs(a.sin_port);
        // The socket is listening by now, so a client that connects before the thread runs waits
        // in the backlog instead of being refused.
        FThread = std::thread([this] { Run(); });
    }
    ~TLoopbackServer()
    {
        // The thread has to end before anything is closed, since it uses the socket and fills
        // FStalled without a lock. It sees the flag after at most one 20 ms poll.
        FStop = true;
        FThread.join();
        for (int fd : FStalled)
            ::close(fd);
        ::close(FSocket);
    }

    QString Url() const { return QStringLiteral("http://127.0.0.1:%1/collect").arg(FPort); }
    int Port() const { return FPort; }

    // Waits until count requests have come (false after 10 s).
    bool WaitFor(std::size_t count)
    {
        std::unique_lock l(FLock);
        // The condition is checked before waiting, so requests that came earlier count too. The
        // count covers the server's whole life, not the time since the last call.
        return FArrived.wait_for(l, std::chrono::seconds(10), [&] { return FRequests.size() >= count; });
    }
    std::vector<Request> Requests()
    {
        // Returns a copy, so the caller can go through it while the server thread adds more.
        std::lock_guard g(FLock);
        return FRequests;
    }

private:
    void Run()
    {
        while (!FStop) {
            pollfd p{FSocket, POLLIN, 0};
            // A blocking accept would never notice FStop, so the thread waits in steps of 20 ms.
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int fd = ::accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC);
            // Serves one connection at a time, so FRequests keeps the order in which connections
            // were accepted.
            if (fd >= 0)
                Serve(fd);
        }
    }

    void Serve(int fd)
    {
        QByteArray in;
        qsizetype headEnd = -1;
        qsizetype length = 0;
        while (!FStop) {
            // The request is complete when the head, the 4 bytes of the blank line and the
            // announced body are there. Without a Content-Length the body counts as empty.
            if (headEnd >= 0 && in.size() >= headEnd + 4 + length)
                break;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            // The client has closed or the read failed; what has come so far is still recorded.
            if (n <= 0)
                break;
            in.append(buf, n);
            // Looks for the end of the head only until it is found, as a read may bring just a
            // part of it.
            if (headEnd < 0 && (headEnd = in.indexOf("\r\n\r\n")) >= 0) {
                for (const QByteArray &line : in.left(headEnd).split('\n'))
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
            }
        }
        {
            std::lock_guard g(FLock);
            // Recorded before the answer is written, so WaitFor can return while the client is
            // still waiting for its reply.
            FRequests.push_back({in.left(headEnd), in.mid(headEnd + 4, length)});
        }
        FArrived.notify_all();
        if (FStatus == 0) {
            // Kept open rather than closed, because a closed connection would end the client's
            // wait at once instead of letting it run out of time.
            FStalled.push_back(fd);
            return;
        }
        const QByteArray answer = "HTTP/1.1 " + QByteArray::number(FStatus)
                                  + " Answer\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        (void)!::write(fd, answer.constData(), std::size_t(answer.size()));
        ::close(fd);
    }

    const int FStatus; // 0: never answer
    int FSocket = -1;
    int FPort = 0;
    // Set by the thread that destroys the server and read by the server thread, hence atomic.
    std::atomic<bool> FStop{false};
    std::mutex FLock;
    std::condition_variable FArrived;
    // Guarded by FLock, as both threads use it.
    std::vector<Request> FRequests;
    std::vector<int> FStalled; // server thread only
    std::thread FThread;
};

class AnalyticsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // libcurl takes proxies from these variables and could send the loopback requests to one.
        // It ignores HTTP_PROXY in upper case, so that name needs no entry.
        for (const char *proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            qunsetenv(proxy);
        ASSERT_TRUE(dir.isValid());
        saved = StatisticsSettings();
    }
    void TearDown() override
    {
        SetStatisticsSettings(saved);
        // The language is shared by the whole process, and one test switches it to German.
        foundation::UseLanguage({});
    }
    void useEndpoint(const QString &url, int timeOutMs = 10000)
    {
        // Starts from the current settings, so that only the endpoint and the time-out change.
        TStatisticsSettings s = StatisticsSettings();
        s.Endpoint = url;
        s.TimeOutMs = timeOutMs;
        SetStatisticsSettings(s);
    }
    // One line per request, readable in a failure message.
    static std::string bodies(TLoopbackServer &server)
    {
        std::string out;
        for (const auto &r : server.Requests())
            out += r.Body.toStdString() + '\n';
        return out;
    }

    QTemporaryDir dir;
    TStatisticsSettings saved;
};

} // namespace

TEST_F(AnalyticsTest, HitsCarryEveryValueUrlEncoded)
{
    struct Case
    {
        QByteArray actual;
        QByteArray expected;
    };
    // Separators inside a value are encoded, "&" as %26 and "=" as %3D, so they cannot split a
    // field, and "é" becomes its two UTF-8 bytes %C3%A9. An event value of 0 leaves "ev" out,
    // while -3 is sent. Body encodes the client identifier but takes the parameters as they are,
    // already encoded.
    const Case cases[] = {
        {TGA::PageViewParams("My App&x=1", "/wizard/Select File", QStringLiteral("Résumé & co")),
         "t=pageview&dh=My%20App%26x%3D1&dp=%2Fwizard%2FSelect%20File&dt=R%C3%A9sum%C3%A9%20%26%20co"},
        {TGA::EventParams("Convert", "Start", 0), "t=event&ec=Convert&ea=Start"},
        {TGA::EventParams("a=b", "c&d", -3), "t=event&ec=a%3Db&ea=c%26d&ev=-3"},
        {TGA::SystemInfoParams(QSize(1920, 1080), "de"), "sr=1920x1080&ul=de"},
        {TGA::SystemInfoParams(QSize(800, 600), "pt_BR"), "sr=800x600&ul=pt_BR"},
        {TGA("Tolvreth", "UA-1000000-1", "c&id").Body("t=event&ec=x&ea=y"),
         "v=1&tid=UA-1000000-1&cid=c%26id&t=event&ec=x&ea=y"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

TEST_F(AnalyticsTest, ClientIdentifierIsRandomAndKeptInTheDataFolder)
{
    // The path needs its closing slash, since "client.id" is appended to it directly.
    const QString path = dir.path() + u'/';
    const QString id = StatisticsClientID(path);
    EXPECT_FALSE(QUuid(id).isNull());
    EXPECT_EQ(QUuid(id).version(), QUuid::Random);
    // The second call has to find the stored identifier, not make another.
    EXPECT_EQ(StatisticsClientID(path), id);
    QFile file(path + "client.id");
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);

    // A damaged file gets a new identifier, kept from then on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not an identifier\n");
    file.close();
    const QString renewed = StatisticsClientID(path);
    EXPECT_FALSE(QUuid(renewed).isNull());
    EXPECT_NE(renewed, id);
    EXPECT_EQ(StatisticsClientID(path), renewed);

    // Without a data folder every sender gets one of its own.
    EXPECT_NE(StatisticsClientID({}), StatisticsClientID({}));
    // A sender takes the one of the user's data folder.
    EXPECT_EQ(TGA("a", "b").ClientID(), TGA("c", "d").ClientID());
}

TEST_F(AnalyticsTest, PostsAFormToTheEndpoint)
{
    TLoopbackServer ok;
    useEndpoint(ok.Url());
    TGA ga("Tolvreth", "UA-1000000-1", "0f0e");
    EXPECT_TRUE(ga.Post(ga.Body(TGA::EventParams("c", "e", 5))));
    ga.sendPageView("/p", "Page");
    foundation::UseLanguage(QStringLiteral("de"));
    ga.sendSystemInfo();
    // Waits for all three, so that indexing the list below is valid.
    ASSERT_TRUE(ok.WaitFor(3));
    // The system information reports this size, which differs between machines, so the expected
    // text is built from it.
    const QSize screen = QGuiApplication::primaryScreen()->size();
    const auto requests = ok.Requests();
    EXPECT_TRUE(requests[0].Head.startsWith("POST /collect HTTP/1.1\r\n")) << requests[0].Head.constData();
    EXPECT_TRUE(requests[0].Head.toLower().contains("\r\ncontent-type: application/x-www-form-urlencoded"));
    EXPECT_EQ(bodies(ok), "v=1&tid=UA-1000000-1&cid=0f0e&t=event&ec=c&ea=e&ev=5\n"
                          "v=1&tid=UA-1000000-1&cid=0f0e&t=pageview&dh=Tolvreth&dp=%2Fp&dt=Page\n"
                          "v=1&tid=UA-1000000-1&cid=0f0e&sr="
                              + std::to_string(screen.width()) + 'x' + std::to_string(screen.height()) + "&ul=de\n");

    // Failures are answers, never exceptions: an error status, nobody
    // listening, an address of another kind.
    TLoopbackServer failing(500);
    // The same sender object now reaches the new server, so the endpoint is read for each post and
    // not kept from construction.
    useEndpoint(failing.Url());
    EXPECT_FALSE(ga.Post("v=1"));
    // The request did arrive, so the false above comes from status 500 and not from a failed
    // connection.
    EXPECT_TRUE(failing.WaitFor(1));
    // The temporary server ends with this statement, which leaves a port number that was just free
    // and has no listener.
    const int closedPort = TLoopbackServer().Port(); // closed again at once
    useEndpoint(QStringLiteral("http://127.0.0.1:%1/collect").arg(closedPort));
    EXPECT_FALSE(ga.Post("v=1"));
    useEndpoint(QStringLiteral("file://%1/client.id").arg(dir.path()));
    EXPECT_FALSE(ga.Post("v=1"));
}

TEST_F(AnalyticsTest, AnUntrustedCertificateStopsThePost)
{
    // A TLS server on loopback with a self-signed certificate.
    const QString fixtures = QStringLiteral(TOLVRETH_SOURCE_DIR "/tests/forms/fixtures/");
    QProcess server;
    // Debian's own interpreter where there is one: it starts fastest.
    const QString python = QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                                 : QStringLiteral("python3");
    // The script prints its port on the first line and then one word for each connection: GOT,
    // EMPTY or REFUSED. It serves two connections and exits, and accept gives up after 20 seconds,
    // so it cannot wait forever. Output to a pipe is buffered, so without the flushes the port
    // would not arrive while the script runs.
    server.start(python,
                 {QStringLiteral("-c"), QStringLiteral(R"(
import socket, ssl, sys
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[1], sys.argv[2])
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(4)
s.settimeout(20)
print(s.getsockname()[1], flush=True)
for _ in range(2):
    conn, _ = s.accept()
    try:
        c = ctx.wrap_socket(conn, server_side=True)
        data = c.recv(65536)
        print("GOT" if data.startswith(b"POST") else "EMPTY", flush=True)
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        c.close()
    except Exception as e:
        print("REFUSED", flush=True)
)"),
                  fixtures + QStringLiteral("loopback-cert.pem"), fixtures + QStringLiteral("loopback-key.pem")});
    ASSERT_TRUE(server.waitForStarted(10000));
    ASSERT_TRUE(server.waitForReadyRead(10000));
    const int port = server.readLine().trimmed().toInt();
    // toInt gives 0 for anything that is not a number, such as an error text.
    ASSERT_GT(port, 0);
    const QByteArray url = QStringLiteral("https://127.0.0.1:%1/collect").arg(port).toUtf8();

    useEndpoint(QString::fromUtf8(url));
    TGA ga("Tolvreth", "UA-1000000-1", "id");
    // The client breaks off over the certificate, which raises an exception in the script and
    // makes it print REFUSED.
    EXPECT_FALSE(ga.Post("v=1"));

    // The same server takes the post of a client that checks nothing.
    CURL *c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "v=1");
    // curl_easy_setopt reads numbers from its variable arguments as long, so the L suffix is
    // required.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L);
    EXPECT_EQ(curl_easy_perform(c), CURLE_OK);
    curl_easy_cleanup(c);

    // The second connection was the script's last, so it exits by itself and its output is
    // complete.
    ASSERT_TRUE(server.waitForFinished(10000));
    // The port line has been read already, which leaves one word for each connection in order.
    EXPECT_EQ(server.readAllStandardOutput().trimmed(), "REFUSED\nGOT");
}

TEST_F(AnalyticsTest, NothingIsSentUntilEnabled)
{
    EXPECT_EQ(Analytics(), nullptr) << "the program makes no statistics object";
    TLoopbackServer server;
    useEndpoint(server.Url());
    TAnalytics stats(QStringLiteral("Tolvreth"));
    EXPECT_FALSE(stats.Enabled());
    // Dropped, not kept for later: the list of hits at the end has no "/ignored".
    stats.PageView("/ignored", "Ignored");
    EXPECT_FALSE(stats.HasWorker());

    stats.SetEnabled(true);
    ASSERT_TRUE(stats.Enabled());
    ASSERT_TRUE(stats.HasWorker());
    stats.PageView("/one", "One");
    stats.Post(std::make_unique<TAnalytics::TaEvent>("Convert", "Start", 0));
    stats.PageView("/two", "Two");
    // Has to come before SetEnabled(false), because stopping drops hits that are still queued.
    ASSERT_TRUE(server.WaitFor(3));
    stats.SetEnabled(false);
    EXPECT_FALSE(stats.HasWorker());
    stats.PageView("/ignored", "Ignored");

    // Enabled again: a new queue, sender and worker.
    stats.SetEnabled(true);
    stats.PageView("/three", "Three");
    // The server has counted three from the first run, so the new hit is the fourth.
    ASSERT_TRUE(server.WaitFor(4));
    stats.SetEnabled(false);

    std::string hits;
    for (const auto &r : server.Requests()) {
        EXPECT_TRUE(r.Body.startsWith("v=1&tid=UA-1000000-1&cid=")) << r.Body.constData();
        // Cuts off everything before "t=", as the client identifier differs from one data folder
        // to the next. The order of the rest shows that hits leave in the order they were queued.
        hits += r.Body.mid(r.Body.indexOf("&t=") + 1).toStdString() + '\n';
    }
    EXPECT_EQ(hits, "t=pageview&dh=Tolvreth&dp=%2Fone&dt=One\n"
                    "t=event&ec=Convert&ea=Start\n"
                    "t=pageview&dh=Tolvreth&dp=%2Ftwo&dt=Two\n"
                    "t=pageview&dh=Tolvreth&dp=%2Fthree&dt=Three\n");
}

TEST_F(AnalyticsTest, AFullQueueDisablesAndStoppingWaitsForOnePostAtMost)
{
    TLoopbackServer silent(0);
    // The short time-out limits how long the stalled post can hold up the test.
    useEndpoint(silent.Url(), 1000);
    TAnalytics stats(QStringLiteral("Tolvreth"));
    stats.SetEnabled(true);
    stats.PageView("/first", "First");
    ASSERT_TRUE(silent.WaitFor(1)); // the worker now waits for an answer
    // The first hit has left the queue, so exactly kQueueSize more fit. They must all be queued
    // while that post still waits, within its 1000 ms.
    for (int i = 0; i < TAnalytics::kQueueSize; ++i)
        stats.PageView(QStringLiteral("/%1").arg(i), "Queued");
    EXPECT_TRUE(stats.Enabled()) << "a hundred hits fit";
    stats.PageView("/overflow", "Overflow"); // returns once the post in flight has run out of time
    EXPECT_FALSE(stats.Enabled());
    EXPECT_FALSE(stats.HasWorker());
    EXPECT_EQ(silent.Requests().size(), 1u) << "the hits still queued are dropped:\n" << bodies(silent);
}
