#pragma once
// The XML record of a conversion run: which sources were converted, with which
// result and reason, which outputs each produced, and for combined runs which
// sources went into which outputs. The tree stays in memory and is written to
// its file once, when the log is destroyed, and only after Open gave a name.
//
// Threading: no lock; a log is filled by the thread that runs its conversion.
#include "foundation/LogFile.h"
#include "foundation/XmlTree.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QObject;

namespace foundation {

// lcrRetry is written as the empty text, so it leaves no "result" attribute.
enum TLogConvertResult { lcrOK, lcrCancel, lcrSkip, lcrRetry };

class TXMLLog
{
public:
    // owner: the object that made the log (not owned).
    explicit TXMLLog(QObject *owner = nullptr);
    // Writes the tree when a file name is set (see Write); a failed write is
    // reported through the error reporter, never dropped silently.
    ~TXMLLog();
    TXMLLog(const TXMLLog &) = delete;
    TXMLLog &operator=(const TXMLLog &) = delete;

    // "success", "cancel", "skip" and the empty text.
    static QString ResultText(TLogConvertResult res);

    // Sets the file to write at destruction. The mode is not used: the file is
    // always written whole, replacing what was there.
    void Open(const QString &fileName, TLogMode mode = lmOverwrite);

    // A "file" element for the source in the current "files" element (made
    // when missing) or the innermost open combine's "source" element: "path",
    // "type" when not empty, "result". Without a file name the attributes go
    // onto the container itself.
    TxmlNode *AddSource(const QString &fileName, const QString &fileType, TLogConvertResult res);
    // A pending source (lcrRetry); an empty type is the file's extension
    // without the dot, in lower case.
    TxmlNode *AddSource(const QString &fileName, const QString &fileType = {});
    // The last source added to the current container, nullptr when none.
    TxmlNode *CurrentSource() const;
    // A new child element below the current source; without one the root is
    // answered and nothing is added.
    TxmlNode *AddInfo(const QString &name);
    // "result" on the current source, and "reason" when res is not lcrOK and
    // reason is not empty. Nothing without a current source.
    void SetConvertResult(TLogConvertResult res, const QString &reason = {});
    // Inside a combine: the combine's "destination"/"file" element with that
    // path (recorded once). Otherwise the current source gets "destination"
    // and is answered; nullptr without a current source.
    TxmlNode *AddDestination(const QString &fileName);
    void StartCombine();
    // Closes the innermost combine; nothing when none is open.
    void EndCombine();
    // Takes the attributes (but "path") and the children of the first
    // "files"/"file" element of the XML file fileName onto the current source.
    // A missing file reads as empty.
    void MergeLog(const QString &fileName);

    // A secret (a password) this log must never hold: wherever it appears in
    // a value or an attribute, it is written as "********".
    void AddSecret(const QString &secret);

    // Writes the tree to FileName now (atomically, replacing the file);
    // nothing when no file name is set. Throws XmlFileError.
    void Write();

    // How a failed write at destruction is shown: by default the text log's
    // way (a message box on the GUI thread, or a warning without a GUI).
    static void SetErrorReporter(std::function<void(const QString &)> reporter);

    QString FileName() const { return FFileName; }
    bool IsOpen() const { return FIsOpen; }
    QObject *Owner() const { return FOwner; }
    // The root of the tree; it has no name, so its children are written at
    // the top level of the file.
    TxmlNode *Root() const { return FLog.get(); }
    // Kept for the owner; the log itself neither sets nor reads it.
    TxmlNode *FCurrentFile = nullptr;

private:
    void maskSecrets();

    QObject *FOwner;
    std::unique_ptr<TxmlNode> FLog;
    std::vector<TxmlNode *> FCombine; // open "combine" elements, innermost last
    TxmlNode *FCurrentSources = nullptr;
    QString FFileName;
    bool FIsOpen = false;
    QStringList FSecrets;
};

} // namespace foundation
