#pragma once
// Command-line keys bound to the published properties of an options object
// (see foundation/Reflection.h): a key names a property by a dotted path below
// the owner, and its value is converted by the property's kind, optionally
// through a table of allowed values. Main thread; the owner is not owned.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <stdexcept>
#include <vector>

namespace foundation {

class EInvalidCommandKey : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
class EInvalidCommandKeyValue : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct TPropertyRecord
{
    QVariant Value;
    QString LongName;
    QString ShortName;
    QString Description;
};

// The allowed values of a key, in order of adding.
class TPropertyFormat
{
public:
    virtual ~TPropertyFormat() = default;
    virtual QString GetItemHelp(const TPropertyRecord &record) const;
    virtual void Add(const QVariant &value, const QString &longName, const QString &shortName,
                     const QString &description);
    // The value of the first record whose long or short name is name (without
    // case); name itself when none.
    virtual QVariant Convert(const QString &name) const;

    void Remove(const QVariant &value);
    bool CanConvert(const QString &name) const;
    QString GetName(const QVariant &value, bool bLong) const;
    QString GetHelp() const;
    QString GetTextHelp() const;
    const std::vector<TPropertyRecord> &List() const { return FList; }

    bool FVisible = false;

protected:
    std::vector<TPropertyRecord> FList;
};

struct TCommandRecord
{
    QString LongName;  // property path below the owner, parts separated by "."
    QString ShortName; // the key as typed; a leading "-" makes a flag
    QString Description;
    std::unique_ptr<TPropertyFormat> Format;
    QString Comment;
    bool Visible = true;
    void *UserData = nullptr;
};
using PCommandRecord = TCommandRecord *;

// The help text of a string: "{" "}" become "<" ">", then HTML-escaped.
QString CommandHelpText(const QString &text);
// The key of a short name: its first word, up to a blank or "<".
QString CommandKeyWord(const QString &shortName);

class TCommandKeys
{
public:
    explicit TCommandKeys(QObject *owner);
    virtual ~TCommandKeys();
    TCommandKeys(const TCommandKeys &) = delete;
    TCommandKeys &operator=(const TCommandKeys &) = delete;

    // Applies one pair. Throws EInvalidCommandKey ("Invalid command key name "
    // + key) for a key no record names, EInvalidCommandKeyValue for a value
    // the property refuses.
    virtual void SetKey(const QString &key, const QString &value);
    // Run after all pairs were applied, when there was more than one pair.
    virtual void Commit() {}
    // Run before the pairs are applied.
    virtual void Start() {}
    virtual QString FormatExample(const QString &example, int customData) const;
    virtual void AddKeys(QStringList &keys) { Q_UNUSED(keys); }
    virtual QObject *GetPropertyObject(const QString &longName);
    virtual QString GetHelpHeader() const { return {}; }
    virtual bool IsVisible(const TCommandRecord &record) const { return record.Visible; }
    virtual bool IsSwitch(const TCommandRecord &record) const { return record.ShortName.startsWith(u'-'); }
    // Parses cmd (program path first) and applies its pairs; true when it held
    // at least one. Parser errors (EInvalidParam) pass through; pairs applied
    // before an error stay applied.
    virtual bool ProcessCommandLine(const QString &cmd);
    virtual void Clear() { FParams.clear(); }

    PCommandRecord Add(const QString &longName, const QString &shortName, const QString &description,
                       std::unique_ptr<TPropertyFormat> format = nullptr, void *userData = nullptr);
    bool KeyExists(const QString &shortName, const QString &longName = {}) const;
    PCommandRecord FindCommand(const QString &key) const;
    int CommandCount() const { return int(FList.size()); }
    PCommandRecord GetCommands(int index) const { return FList.at(size_t(index)).get(); }
    void AddExample(const QString &example, int customData);
    static QString ExpandValue(const QString &value);

    QString GetHelp(bool clipboard) const;
    QString GetTextHelp() const;
    QString GetOptions() const;

    QObject *Owner() const { return FOwner; }
    const QStringList &Params() const { return FParams; }

    int UnknowParams = -1;
    QString Usage;
    bool AllowEmptyFileList = false;
    int ParamNumber = 0;

protected:
    QObject *FOwner;
    std::vector<std::unique_ptr<TCommandRecord>> FList;
    QStringList FParams;
    std::vector<std::pair<QString, int>> FExamples;
};

} // namespace foundation
