/*
 * Holds a table as rows of variants and gives its fields access to the current row through one
 * edit buffer. Append or Edit fills the buffer, TField::SetValue changes it, and Post moves it
 * into the rows or Cancel drops it. A move to another record passes through SetRecNo, which posts
 * a pending edit first. Opening, closing and posting end in changed(), which emits a signal at
 * once or, while controls are disabled, leaves a note for the last EnableControls.
 */
#include "stores/MemData.h"

#include <QLocale>
#include <algorithm>
#include <stdexcept>

namespace stores {

QString FieldTypeName(TFieldType Type)
{
    switch (Type) {
    case TFieldType::ftString: return QStringLiteral("ftString");
    case TFieldType::ftWideString: return QStringLiteral("ftWideString");
    case TFieldType::ftSmallint: return QStringLiteral("ftSmallint");
    case TFieldType::ftInteger: return QStringLiteral("ftInteger");
    case TFieldType::ftLargeint: return QStringLiteral("ftLargeint");
    case TFieldType::ftBoolean: return QStringLiteral("ftBoolean");
    case TFieldType::ftFloat: return QStringLiteral("ftFloat");
    case TFieldType::ftDateTime: return QStringLiteral("ftDateTime");
    case TFieldType::ftBlob: return QStringLiteral("ftBlob");
    case TFieldType::ftMemo: return QStringLiteral("ftMemo");
    case TFieldType::ftGraphic: return QStringLiteral("ftGraphic");
    }
    return QStringLiteral("ftUnknown");
}

// --- TField

TField::TField(TMemData *DataSet, const QString &Name, TFieldType Type, int Size, int Index)
    : FDataSet(DataSet), FName(Name), FType(Type), FSize(Size), FIndex(Index)
{
}

QVariant TField::Value() const
{
    const TMemData &d = *FDataSet;
    // During an insert FRecNo still names the record that was current before Append, so reading
    // the rows here would return another record's value.
    if (d.FState == TMemData::dsEdit || d.FState == TMemData::dsInsert)
        return d.FBuffer.at(std::size_t(FIndex));
    // In an empty or closed table FRecNo is 0, which Value() answers with null, so no check is
    // needed here.
    return d.Value(d.FRecNo, FIndex);
}

QVariant TField::ValueAt(int RecNo) const
{
    return FDataSet->Value(RecNo, FIndex);
}

void TField::SetValue(const QVariant &Value)
{
    TMemData &d = *FDataSet;
    if (d.FState != TMemData::dsEdit && d.FState != TMemData::dsInsert)
        throw std::logic_error("Dataset not in edit or insert mode");
    d.FBuffer.at(std::size_t(FIndex)) = normalise(Value);
}

QVariant TField::normalise(const QVariant &Value) const
{
    // Empty input of whatever type is stored as an invalid QVariant, so IsNull has one form to
    // recognise.
    if (Value.isNull() || !Value.isValid())
        return QVariant();
    switch (FType) {
    case TFieldType::ftString:
    case TFieldType::ftWideString: {
        QString s = Value.toString();
        // Size 0 means no limit. With Size 5 and a surrogate pair at positions 4 and 5, the
        // character at n - 1 = 4 is the first half, so n drops to 4 and the whole pair goes.
        if (FSize > 0 && s.size() > FSize) {
            int n = FSize;
            // Never leave half of a surrogate pair at the end.
            if (s.at(n - 1).isHighSurrogate())
                --n;
            s.truncate(n);
        }
        return s;
    }
    case TFieldType::ftMemo: return Value.toString();
    // Text that is not a number becomes 0 here, not null.
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger: return Value.toInt();
    case TFieldType::ftLargeint: return Value.toLongLong();
    case TFieldType::ftBoolean: return Value.toBool();
    case TFieldType::ftFloat: return Value.toDouble();
    case TFieldType::ftDateTime: {
        const QDateTime t = Value.toDateTime();
        // A date that cannot be read is stored as null, so the field counts as empty.
        return t.isValid() ? QVariant(t) : QVariant();
    }
    case TFieldType::ftBlob:
    case TFieldType::ftGraphic: return Value.toByteArray();
    }
    return Value;
}

QString TField::textOf(const QVariant &Value) const
{
    // The handler is asked before the null check, so it also decides what an empty value shows.
    if (OnGetText)
        return OnGetText(*this, Value);
    if (Value.isNull())
        return QString();
    switch (FType) {
    case TFieldType::ftDateTime: return QLocale().toString(Value.toDateTime(), QLocale::ShortFormat);
    case TFieldType::ftBoolean: return Value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case TFieldType::ftBlob:
    case TFieldType::ftGraphic: return QString();
    default: return Value.toString();
    }
}

// --- TMemData

TMemData::TMemData(QObject *Parent) : QObject(Parent) {}

TMemData::~TMemData() = default;

TField *TMemData::AddField(const QString &Name, TFieldType Type, int Size, bool Visible)
{
    // Append sizes each row by the field count of that moment. A field added later would leave
    // existing rows shorter than the range check in Value() assumes.
    if (Active())
        throw std::logic_error("Fields are added to a closed table");
    if (FindField(Name))
        throw std::invalid_argument("Duplicate field name '" + Name.toStdString() + "'");
    // FieldCount() is read before the field joins the list, so the index equals its position in
    // FFields and in each row: the first field gets 0.
    FFields.push_back(std::unique_ptr<TField>(new TField(this, Name, Type, Size, FieldCount())));
    FFields.back()->SetVisible(Visible);
    return FFields.back().get();
}

TField *TMemData::FindField(const QString &Name) const
{
    for (const auto &f : FFields)
        if (f->FieldName().compare(Name, Qt::CaseInsensitive) == 0)
            return f.get();
    return nullptr;
}

TField *TMemData::FieldByName(const QString &Name) const
{
    if (TField *f = FindField(Name))
        return f;
    throw std::invalid_argument("Field '" + Name.toStdString() + "' not found");
}

void TMemData::Open()
{
    if (Active())
        return;
    FState = dsBrowse;
    FRows.clear();
    FRecNo = 0;
    FEof = FBof = true;
    changed(0);
}

void TMemData::Close()
{
    if (!Active())
        return;
    FState = dsInactive;
    FRows.clear();
    FRows.shrink_to_fit();
    // An edit still in the buffer is dropped on closing, not posted.
    FBuffer.clear();
    FRecNo = 0;
    FEof = FBof = true;
    changed(0);
}

void TMemData::checkActive() const
{
    if (!Active())
        throw std::logic_error("Cannot perform this operation on a closed dataset");
}

void TMemData::SetRecNo(int Value)
{
    // Post comes before the move because it writes an edited buffer to the row FRecNo names; after
    // the move it would overwrite the wrong record. A posted insert also raises the count used for
    // the limit below.
    if (FState == dsEdit || FState == dsInsert)
        Post();
    if (FRows.empty()) {
        FRecNo = 0;
        FEof = FBof = true;
        return;
    }
    // With 5 records, 0 leads to record 1 and 9 to record 5. The empty case has returned above,
    // since clamp needs an upper bound of at least 1.
    FRecNo = std::clamp(Value, 1, RecordCount());
    FEof = FBof = false;
}

void TMemData::First()
{
    SetRecNo(1);
    // Set after the move, because SetRecNo clears both flags.
    FBof = true;
}

void TMemData::Last()
{
    SetRecNo(RecordCount());
    FEof = true;
}

void TMemData::Next()
{
    // On the last record the position stays and just FEof rises, so a loop that runs until Eof()
    // still handles that record.
    if (FRows.empty() || FRecNo >= RecordCount()) {
        FEof = true;
        return;
    }
    SetRecNo(FRecNo + 1);
}

void TMemData::Prior()
{
    if (FRows.empty() || FRecNo <= 1) {
        FBof = true;
        return;
    }
    SetRecNo(FRecNo - 1);
}

void TMemData::Append()
{
    checkActive();
    if (FState == dsEdit || FState == dsInsert)
        Post();
    // One null per field, so a field nobody sets is posted as null. FRecNo is left alone until
    // Post, which lets Cancel fall back to the former record.
    FBuffer.assign(FFields.size(), QVariant());
    FState = dsInsert;
}

void TMemData::Edit()
{
    checkActive();
    // A second Edit keeps the buffer; copying the row again would lose the values already set.
    if (FState == dsEdit || FState == dsInsert)
        return;
    if (FRecNo < 1)
        throw std::logic_error("Cannot edit: the dataset has no current record");
    // A copy: ValueAt and Value(RecNo, ...) go on returning the posted row until Post.
    FBuffer = FRows.at(std::size_t(FRecNo - 1));
    FState = dsEdit;
}

void TMemData::Post()
{
    if (FState == dsInsert) {
        FRows.push_back(std::move(FBuffer));
        // The new row is the last one, so after a post into 3 records the current record is number
        // 4.
        FRecNo = RecordCount();
    } else if (FState == dsEdit) {
        FRows.at(std::size_t(FRecNo - 1)) = std::move(FBuffer);
    } else {
        return;
    }
    FBuffer.clear();
    FState = dsBrowse;
    FEof = FBof = false;
    // Sent last, so that a slot finds the row stored and the table back in browse state.
    changed(FRecNo);
}

void TMemData::Cancel()
{
    if (FState == dsEdit || FState == dsInsert) {
        FBuffer.clear();
        FState = dsBrowse;
    }
}

void TMemData::EnableControls()
{
    // A call without a matching DisableControls is ignored, which keeps the count from going
    // negative.
    if (FDisableCount == 0)
        return;
    // Calls nest: after two DisableControls the first EnableControls sends nothing. The flag is
    // cleared before the signal, so a slot that disables and enables again does not send it twice.
    if (--FDisableCount == 0 && FPendingChange) {
        FPendingChange = false;
        emit DataChanged();
    }
}

QVariant TMemData::Value(int RecNo, int FieldIndex) const
{
    // Records count from 1 and fields from 0, hence the different limits.
    if (RecNo < 1 || RecNo > RecordCount() || FieldIndex < 0 || FieldIndex >= FieldCount())
        return QVariant();
    return FRows[std::size_t(RecNo - 1)][std::size_t(FieldIndex)];
}

// RecNo 0 stands for the whole table, which is free for this use because records start at 1. While
// controls are disabled the number is not kept, as the later DataChanged covers every record.
void TMemData::changed(int RecNo)
{
    if (FDisableCount > 0) {
        FPendingChange = true;
        return;
    }
    if (RecNo > 0)
        emit RecordChanged(RecNo);
    else
        emit DataChanged();
}

} // namespace stores
