#pragma once
// A path that external programs can open. Linux has no 8.3 names, so a path
// the interpreters must not see is replaced by a private temporary copy.
#include <QString>
#include <memory>

namespace foundation {

class IShortFileName {
public:
    virtual ~IShortFileName() = default;
    // The path itself when it holds no blank and no "%", only safe ASCII and
    // at most 128 characters; else a temporary copy with the same extension.
    virtual QString ShortName() = 0;
    // As ShortName, without the blank and "%" conditions.
    virtual QString ShortName2() = 0;
    // The error text of a failed copy, else empty.
    virtual QString ErrorStr() const = 0;
};

class TShortFileName : public IShortFileName {
public:
    explicit TShortFileName(const QString &FileName);
    ~TShortFileName() override; // deletes the copy, if one was made
    QString ShortName() override;
    QString ShortName2() override;
    QString ErrorStr() const override { return FErrorStr; }

private:
    QString MakeCopy();
    QString AFileName;
    QString AShortFileName;
    QString FErrorStr;
};

std::shared_ptr<IShortFileName> CreateShortFileName(const QString &FileName);

} // namespace foundation
