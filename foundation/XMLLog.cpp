/*
 * Builds a conversion log as an XML tree in memory and saves it on Write, which the destructor
 * also calls. AddSource appends a file entry to the list in FCurrentSources; AddInfo,
 * SetConvertResult, MergeLog and, outside a combine, AddDestination then work on the last entry of
 * that list. StartCombine and EndCombine switch FCurrentSources between lists, with FCombine as
 * the stack of open combines. Both members hold plain pointers into the tree under FLog, so they
 * must not outlive it.
 */
#include "foundation/XMLLog.h"

#include "foundation/FileUtils.h"
#include "foundation/SystemUtils.h"

#include <mutex>

namespace foundation {

namespace {

std::mutex g_reporterLock;
std::function<void(const QString &)> g_reporter;

void report(const QString &message)
{
    // The reporter is called on a copy after the lock is released, so it may itself call
    // SetErrorReporter without a deadlock.
    std::function<void(const QString &)> reporter;
    {
        std::lock_guard lock(g_reporterLock);
        reporter = g_reporter;
    }
    if (reporter) {
        reporter(message);
        return;
    }
    ShowErrorLater(message);
}

std::string utf8(const QString &s)
{
    return s.toStdString();
}

// A new element; prepared at once, so a value the caller sets later is kept
// as given rather than decoded as file text.
TxmlNode *addElement(TxmlNode *parent, const char *name)
{
    TxmlNode *n = parent->Add(std::string(name));
    n->SetValid(true);
    n->Prepare();
    return n;
}

void replaceAll(std::string &text, const std::string &what, std::string_view with)
{
    // The search resumes behind the inserted text. Otherwise replacing "*" by "********" would
    // find its own output and never end. An empty what would not end either; AddSecret keeps empty
    // strings out.
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + with.size()))
        text.replace(p, what.size(), with);
}

} // namespace

TXMLLog::TXMLLog(QObject *owner)
    : FOwner(owner)
    , FLog(std::make_unique<TxmlNode>())
{
}

TXMLLog::~TXMLLog()
{
    // An exception leaving a destructor would terminate the program, so a failed save is reported
    // instead.
    try {
        Write();
    } catch (const std::exception &e) {
        report(QString::fromUtf8(e.what()));
    }
}

void TXMLLog::SetErrorReporter(std::function<void(const QString &)> reporter)
{
    std::lock_guard lock(g_reporterLock);
    g_reporter = std::move(reporter);
}

QString TXMLLog::ResultText(TLogConvertResult res)
{
    switch (res) {
    case lcrOK:
        return QStringLiteral("success");
    case lcrCancel:
        return QStringLiteral("cancel");
    case lcrSkip:
        return QStringLiteral("skip");
    // Retry has no text of its own: an entry made by the two-argument AddSource has an empty
    // result until SetConvertResult fills it in.
    case lcrRetry:
        break;
    }
    return {};
}

void TXMLLog::Open(const QString &fileName, TLogMode /*mode*/)
{
    // Only the name is stored here; without one, Write does nothing.
    FFileName = fileName;
    FIsOpen = true;
}

TxmlNode *TXMLLog::AddSource(const QString &fileName, const QString &fileType, TLogConvertResult res)
{
    if (!FCurrentSources)
        FCurrentSources = addElement(FLog.get(), "files");
    // An empty file name adds no entry: the values go on the list element itself, and
    // CurrentSource is unchanged.
    TxmlNode *node = fileName.isEmpty() ? FCurrentSources : addElement(FCurrentSources, "file");
    node->SetValues("path", utf8(fileName));
    if (!fileType.isEmpty())
        node->SetValues("type", utf8(fileType));
    node->SetValues("result", utf8(ResultText(res)));
    return node;
}

TxmlNode *TXMLLog::AddSource(const QString &fileName, const QString &fileType)
{
    return AddSource(fileName, fileType.isEmpty() ? GetFileExtNoDot(fileName) : fileType, lcrRetry);
}

TxmlNode *TXMLLog::CurrentSource() const
{
    if (!FCurrentSources || FCurrentSources->Count() == 0)
        return nullptr;
    return FCurrentSources->GetNodes(FCurrentSources->Count() - 1);
}

TxmlNode *TXMLLog::AddInfo(const QString &name)
{
    TxmlNode *source = CurrentSource();
    // Without a current source the root is answered and name is not used, so the caller's values
    // land on the root.
    if (!source)
        return FLog.get();
    return addElement(source, utf8(name).c_str());
}

void TXMLLog::SetConvertResult(TLogConvertResult res, const QString &reason)
{
    TxmlNode *source = CurrentSource();
    if (!source)
        return;
    source->SetValues("result", utf8(ResultText(res)));
    if (res != lcrOK && !reason.isEmpty())
        source->SetValues("reason", utf8(reason));
}

TxmlNode *TXMLLog::AddDestination(const QString &fileName)
{
    const std::string path = utf8(fileName);
    // Inside a combine the outputs gather under one "destination" element of the innermost
    // combine, and a repeated path answers its existing node. Outside, the path is an attribute of
    // the current source, and that source is the answer.
    if (!FCombine.empty()) {
        TxmlNode *combine = FCombine.back();
        TxmlNode *dest = combine->FindNode("destination");
        if (!dest)
            dest = addElement(combine, "destination");
        // Paths compare with case: two outputs may differ only by case.
        for (int i = 0; i < dest->Count(); ++i) {
            TxmlNode *f = dest->GetNodes(i);
            if (f->IsName("file") && f->GetValues("path") == path)
                return f;
        }
        TxmlNode *f = addElement(dest, "file");
        f->SetValues("path", path);
        return f;
    }
    TxmlNode *source = CurrentSource();
    if (!source)
        return nullptr;
    source->SetValues("destination", path);
    return source;
}

void TXMLLog::StartCombine()
{
    TxmlNode *combine = addElement(FLog.get(), "combine");
    FCombine.push_back(combine);
    // Sources added from now on belong to this combine, until EndCombine or a nested StartCombine
    // switches the list.
    FCurrentSources = addElement(combine, "source");
}

void TXMLLog::EndCombine()
{
    if (FCombine.empty())
        return;
    FCombine.pop_back();
    // Goes back to the enclosing combine's list. After the outermost one the pointer is null, so
    // the next AddSource starts a new "files" element.
    FCurrentSources = FCombine.empty() ? nullptr : FCombine.back()->FindNode("source");
}

void TXMLLog::MergeLog(const QString &fileName)
{
    std::unique_ptr<TxmlNode> other = LoadXMLFile(fileName);
    TxmlNode *files = other->FindNode("files");
    TxmlNode *file = files ? files->FindNode("file") : nullptr;
    TxmlNode *source = CurrentSource();
    if (!file || !source)
        return;
    file->Prepare();
    if (const TStrAttrHash *attrs = file->Attributes()) {
        // The other log's type and result replace those of the current source, which keeps its own
        // path.
        for (int i = 0; i < attrs->Count(); ++i) {
            const TAttrRec &a = attrs->Item(i);
            if (!SameXmlName(a.Name, "path"))
                source->SetValues(a.Name, a.Value);
        }
    }
    // Relies on Add taking the node away from file: the count then falls and index 0 is the next
    // child.
    while (file->Count() > 0)
        source->Add(file->GetNodes(0));
}

void TXMLLog::AddSecret(const QString &secret)
{
    if (!secret.isEmpty() && !FSecrets.contains(secret))
        FSecrets.append(secret);
}

void TXMLLog::maskSecrets()
{
    if (FSecrets.isEmpty())
        return;
    // The tree holds UTF-8, so the secrets are converted once to match its bytes.
    std::vector<std::string> secrets;
    for (const QString &s : FSecrets)
        secrets.push_back(utf8(s));
    static constexpr std::string_view mask = "********";
    // An explicit stack visits each node without recursion, so deep nesting costs no call stack.
    std::vector<TxmlNode *> stack{FLog.get()};
    while (!stack.empty()) {
        TxmlNode *n = stack.back();
        stack.pop_back();
        std::string value = n->GetValue();
        for (const std::string &s : secrets)
            replaceAll(value, s, mask);
        n->SetValue(std::move(value));
        if (TStrAttrHash *attrs = n->Attributes()) {
            for (int i = 0; i < attrs->Count(); ++i)
                for (const std::string &s : secrets)
                    replaceAll(attrs->Item(i).Value, s, mask);
        }
        for (int i = 0; i < n->Count(); ++i)
            stack.push_back(n->GetNodes(i));
    }
}

void TXMLLog::Write()
{
    if (FFileName.isEmpty())
        return;
    // Masking waits until saving, so a secret added late also covers earlier entries. It changes
    // the tree itself, not a copy.
    maskSecrets();
    FLog->SaveToFile(FFileName);
}

} // namespace foundation
