#pragma once
// A small in-memory table: typed fields, records numbered from 1, a current
// record, and edits that go to a buffer until they are posted. The data and
// file stores keep their records in one; the file view and the reports read
// it.
//
// Main thread only. Views learn of changes through RecordChanged (one record
// posted) and DataChanged (anything else); while controls are disabled both
// wait, and the last EnableControls sends one DataChanged instead.
#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

namespace stores {

class TMemData;

enum class TFieldType {
    ftString,     // 8-bit text (held as UTF-8 text); Size counts characters
    ftWideString, // text; Size counts characters
    ftSmallint,
    ftInteger,
    ftLargeint,
    ftBoolean,
    ftFloat,
    ftDateTime,
    ftBlob,
    ftMemo,
    ftGraphic,
};

// "ftString", "ftWideString", ... as the type is spelled in stored layouts
// and error messages.
QString FieldTypeName(TFieldType Type);

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

class TField {
public:
    // Display text of a value (the field's default when not set).
    using TGetTextEvent = std::function<QString(const TField &Field, const QVariant &Value)>;

    const QString &FieldName() const { return FName; }
    TFieldType DataType() const { return FType; }
    int Size() const { return FSize; }
    int Index() const { return FIndex; }
    TMemData *DataSet() const { return FDataSet; }

    bool Visible() const { return FVisible; }
    void SetVisible(bool Value) { FVisible = Value; }
    // The label shown to users; the field name when none was set.
    QString DisplayName() const { return FDisplayLabel.isEmpty() ? FName : FDisplayLabel; }
    const QString &DisplayLabel() const { return FDisplayLabel; }
    void SetDisplayLabel(const QString &Value) { FDisplayLabel = Value; }
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment Value) { FAlignment = Value; }
    TGetTextEvent OnGetText;

    // The current record's value (the edit buffer while editing); a null
    // QVariant when empty or when there is no current record.
    QVariant Value() const;
    // Needs the data set in edit or insert state (std::logic_error otherwise).
    // Text longer than Size is cut to Size characters; a null value empties.
    void SetValue(const QVariant &Value);
    bool IsNull() const { return Value().isNull(); }
    void Clear() { SetValue(QVariant()); }

    QString AsString() const { return Value().toString(); }
    int AsInteger() const { return Value().toInt(); }
    qint64 AsLargeInt() const { return Value().toLongLong(); }
    bool AsBoolean() const { return Value().toBool(); }
    QDateTime AsDateTime() const { return Value().toDateTime(); }
    QByteArray AsBytes() const { return Value().toByteArray(); }

    // The value of record RecNo as posted (not the edit buffer).
    QVariant ValueAt(int RecNo) const;
    // The text shown for the current record / record RecNo.
    QString DisplayText() const { return textOf(Value()); }
    QString DisplayTextAt(int RecNo) const { return textOf(ValueAt(RecNo)); }

private:
    friend class TMemData;
    TField(TMemData *DataSet, const QString &Name, TFieldType Type, int Size, int Index);
    QString textOf(const QVariant &Value) const;
    QVariant normalise(const QVariant &Value) const;

    TMemData *FDataSet;
    QString FName;
    QString FDisplayLabel;
    TFieldType FType;
    int FSize;
    int FIndex;
    bool FVisible = true;
    TAlignment FAlignment = TAlignment::taLeftJustify;
};

class TMemData : public QObject {
    Q_OBJECT
public:
    enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

    explicit TMemData(QObject *Parent = nullptr);
    ~TMemData() override;

    // Fields are added while the table is closed (std::logic_error otherwise).
    TField *AddField(const QString &Name, TFieldType Type, int Size = 0, bool Visible = true);
    // By name, without regard to case; nullptr / std::invalid_argument when absent.
    TField *FindField(const QString &Name) const;
    TField *FieldByName(const QString &Name) const;
    int FieldCount() const { return int(FFields.size()); }
    TField *Field(int Index) const { return FFields.at(std::size_t(Index)).get(); }

    // Opening makes an empty table ready; closing drops every record.
    void Open();
    void Close();
    bool Active() const { return FState != dsInactive; }
    TDataSetState State() const { return FState; }

    int RecordCount() const { return int(FRows.size()); }
    bool IsEmpty() const { return FRows.empty(); }
    // 1-based; 0 when the table is empty. Setting moves within 1..count.
    int RecNo() const { return FRecNo; }
    void SetRecNo(int Value);
    void First();
    void Last();
    void Next();
    void Prior();
    bool Eof() const { return FEof; }
    bool Bof() const { return FBof; }

    // A new record at the end, written on Post.
    void Append();
    // The current record into the edit buffer (std::logic_error when none).
    void Edit();
    void Post();
    void Cancel();

    void DisableControls() { ++FDisableCount; }
    void EnableControls();
    bool ControlsDisabled() const { return FDisableCount > 0; }
    bool Loading() const { return FLoading; }
    void SetLoading(bool Value) { FLoading = Value; }

    // The posted value of record RecNo; null when out of range.
    QVariant Value(int RecNo, int FieldIndex) const;

signals:
    void RecordChanged(int RecNo);
    void DataChanged();

private:
    friend class TField;
    void changed(int RecNo);
    void checkActive() const;

    std::vector<std::unique_ptr<TField>> FFields;
    std::vector<std::vector<QVariant>> FRows;
    std::vector<QVariant> FBuffer;
    TDataSetState FState = dsInactive;
    int FRecNo = 0;
    bool FEof = true;
    bool FBof = true;
    int FDisableCount = 0;
    bool FPendingChange = false;
    bool FLoading = false;
};

} // namespace stores
