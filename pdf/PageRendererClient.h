#pragma once
// One resident page renderer ("pagerenderer", see PageRendererProtocol.h):
// the only process that parses PDFs. It runs inside the interpreter sandbox
// (no user folder visible, nothing writable but its scratch folder, no
// network, the memory limit) and is handed each document as an open
// descriptor. Every request has a time limit and can be cancelled; a
// renderer past its limit is killed, and one that died serves nothing more:
// its owner takes another.
//
// Renderers are kept for reuse: Acquire takes an idle one or starts one,
// Release gives it back (or ends it when it failed, or has served many
// documents). Shutdown kills them all and refuses new ones, without waiting.
//
// Threading: one thread uses a client at a time; Cancel and Abort may be
// called from any thread at any time and never block. The process-wide
// functions may be called from any thread.
#include <QImage>
#include <QMap>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

namespace interpreters {
class TInterpreterRun;
class TInterpreterSandbox;
}

namespace pdf {

struct TPictureBuffer;
struct TPictureBuffers;

// What opening a document found.
struct TRendererDocument {
    int Pages = 0;
    QString Version; // "1.7"
    bool Encrypted = false;
};

// A page as shown: its size in points with its rotation applied.
struct TRendererPage {
    double Width = 0;
    double Height = 0;
    int Rotation = 0; // 0, 90, 180 or 270
};

class TPageRendererClient {
public:
    // --- process-wide
    // The time one request may take (ms; default 30 s).
    static void SetTimeLimit(int Milliseconds);
    static int TimeLimit();
    // How many idle renderers are kept (default 4).
    static void SetIdleLimit(int Count);
    static int IdleLimit();
    // A renderer ready for a document, idle or new; nullptr, with Error,
    // when none can be started (or after Shutdown).
    static std::unique_ptr<TPageRendererClient> Acquire(QString *Error = nullptr);
    // Takes a renderer back: kept idle while healthy, else ended.
    static void Release(std::unique_ptr<TPageRendererClient> Client);
    // Starts renderers in the background until Count wait idle, so that the
    // first page need not wait for one to start. Any thread; never waits.
    static void Prewarm(int Count);
    // Kills every renderer and refuses new ones; does not wait. Resume()
    // allows them again.
    static void Shutdown();
    static void Resume();
    // Renderer processes that exist now, idle ones included.
    static int LiveCount();

    ~TPageRendererClient();
    TPageRendererClient(const TPageRendererClient &) = delete;
    TPageRendererClient &operator=(const TPageRendererClient &) = delete;

    // Opens the document on descriptor Fd (not taken over). False with
    // ErrorCode 404 (a password is needed), 409 (not readable) or 601 (the
    // renderer failed), and ErrorText.
    bool Open(int Fd, const QString &Password, TRendererDocument &Document);
    // "Title", "Author", "Subject", "Keywords", "Creator", "Producer".
    bool Information(QMap<QString, QString> &Information);
    bool Page(int Page, TRendererPage &Result);
    // Page (1-based) drawn at XRes x YRes dots per inch, the Width x Height
    // pixels from (X, Y) of it; a null image on failure. The picture lies in
    // shared memory the renderer drew into, which is used again once every
    // copy of the image is gone.
    QImage Render(int Page, double XRes, double YRes, int X, int Y, int Width, int Height);
    // 1 when the page holds text, 0 when not, -1 on failure.
    int HasText(int Page);
    // Forgets the document.
    bool Close();

    // Any thread: the request running now ends as cancelled; nothing when
    // none runs.
    void Cancel();
    // Any thread: the request running now and every later one fail; the
    // renderer is killed.
    void Abort();

    // Why the last request failed: a code of the renderer's error answers
    // (PageRendererProtocol.h); past the time limit, whoever noticed it
    // first, always kRendererErrFailed.
    int ErrorCode() const { return FErrorCode; }
    QString ErrorText() const { return FErrorText; }
    bool WasCancelled() const { return FCancelled; }
    // False once the renderer died, was killed or failed to answer.
    bool Healthy() const;
    // The renderer program's process (for tests); 0 when unknown.
    pid_t ProgramPid() const;

private:
    TPageRendererClient();
    bool Start(QString *Error);
    struct TAnswer;
    bool Call(const QByteArray &Verb, const QMap<QByteArray, QByteArray> &Fields, int Fd, qint64 LimitMs,
              TAnswer &Answer);
    bool Fail(int Code, const QString &Text);
    // Ends a renderer that cannot be trusted to answer any more.
    void Kill(const QString &Why);
    // Kills a renderer whose answer makes no sense; answers false.
    bool Distrust();

    std::shared_ptr<TPictureBuffer> TakeBuffer(std::size_t Size);

    std::unique_ptr<interpreters::TInterpreterSandbox> FBox;
    std::shared_ptr<TPictureBuffers> FBuffers;
    std::unique_ptr<interpreters::TInterpreterRun> FRun;
    std::mutex FLock;               // guards FInFlight with the wake-up
    bool FInFlight = false;
    int FWakeFd = -1;               // eventfd: a cancel for the request in flight
    std::atomic<bool> FAborted{false};
    bool FDead = false;
    quint64 FNextId = 1;
    int FServed = 0;                // documents opened
    int FErrorCode = 0;
    QString FErrorText;
    bool FCancelled = false;
};

} // namespace pdf
