#pragma once
// What the viewer and its page renderer ("pagerenderer", tools/pagerenderer)
// say to each other. The renderer is the one program that parses PDFs with
// Poppler; it runs resident inside the interpreter sandbox and is handed
// each document as an open descriptor, never a path.
//
// Every message is one line on the renderer's standard input (a Unix
// socket): an id, a verb or an answer, then fields "key=value" with the
// values percent-encoded, separated by blanks and ended by LF.
//
//   <id> open pw=<password>       + the document's descriptor
//        -> ok pages= version= encrypted=   | error code= text=
//   <id> info                     -> ok title= author= subject= keywords= creator= producer=
//   <id> page n=<1-based>         -> ok w= h= rotation=   (points, as shown)
//   <id> render n= xres= yres= x= y= w= h= limit=<ms>   + shared memory (a memfd
//        of at least h rows of w 32-bit pixels, which the viewer sealed
//        against resizing)
//        -> ok w= h= format=      (the rows written into it: the w x h
//                                  pixels from x, y of the page drawn
//                                  whole at xres x yres)
//        |  cancelled | error code= text=
//   <id> text n=                  -> ok text=0|1   (the page holds text)
//   <id> close                    -> ok
//   0 cancel target=<id>          (no answer: the render of <id> answers
//                                  "cancelled" at its next check)
//
// Every "error" answer carries one of the codes below (those of the PDF
// library, pdf::PdfError) and a text saying why.
//
// The viewer sends one request at a time and waits for its answer; a cancel
// may come while a render runs. Every answer is untrusted: the viewer
// bounds its lines and checks every number before using it.
#include <QByteArray>
#include <QMap>

namespace pdf {

struct TRendererMessage {
    quint64 Id = 0;
    QByteArray Verb; // a request's verb, or an answer: "ok", "error", "cancelled"
    QMap<QByteArray, QByteArray> Fields;

    // The line, LF included.
    QByteArray Encode() const;
    // False for a line that is not a message (no id, no verb).
    static bool Parse(const QByteArray &Line, TRendererMessage &Message);

    QByteArray Field(const char *Key) const { return Fields.value(QByteArray(Key)); }
    void Set(const char *Key, const QByteArray &Value) { Fields.insert(QByteArray(Key), Value); }
    void Set(const char *Key, qint64 Value) { Set(Key, QByteArray::number(Value)); }
    void Set(const char *Key, double Value) { Set(Key, QByteArray::number(Value, 'g', 17)); }
    // A whole number within Min..Max, else false.
    bool Number(const char *Key, qint64 Min, qint64 Max, qint64 &Value) const;
    // A finite number within Min..Max, else false.
    bool Real(const char *Key, double Min, double Max, double &Value) const;
};

// The codes of "error" answers. Only a document that cannot be read is
// called damaged: a request past its time limit, or one the renderer could
// not carry out, is the renderer's failure, as when the viewer ends a
// renderer that does not answer in time.
constexpr int kRendererErrPassword = 404; // the document needs a password
constexpr int kRendererErrDamaged = 409;  // the document cannot be read
constexpr int kRendererErrNoPage = 412;   // no such page
constexpr int kRendererErrFailed = 601;   // the renderer could not do it

// The longest line either side accepts; a longer one ends the conversation.
constexpr int kRendererLineLimit = 1 << 20;
// The largest picture a render may answer, in pixels (4 bytes each).
constexpr qint64 kRendererMaxPixels = qint64(64) << 20;
// The longest side of a picture, and the farthest a part of a page drawn
// may start from its corner.
constexpr int kRendererMaxSide = 32767;
constexpr int kRendererMaxOffset = 1 << 24;

} // namespace pdf
