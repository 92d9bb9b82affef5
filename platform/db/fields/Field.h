#pragma once
// TField: one column of a dataset, reading and writing the stored form of its type in the
// dataset's record buffers. Owned by the dataset's TFields; made at open, destroyed at close.
//
//   class            types                         DataSize  stored form (little-endian)
//   TStringField     ftString, ftFixedChar         Size + 1  the characters, then a zero byte
//   TSmallintField   ftSmallint                    2         signed 16-bit
//   TIntegerField    ftInteger                     4         signed 32-bit
//   TAutoIncField    ftAutoInc                     4         signed 32-bit
//   TWordField       ftWord                        2         unsigned 16-bit
//   TLargeintField   ftLargeint                    8         signed 64-bit
//   TBooleanField    ftBoolean                     2         16-bit 0 or 1 (not 0 reads True)
//   TFloatField      ftFloat                       8         IEEE double
//   TCurrencyField   ftCurrency                    8         IEEE double
//   TBCDField        ftBCD                         34        the BCD record; Size = decimals
//   TDateField       ftDate                        4         day number, 0001-01-01 is day 1
//   TTimeField       ftTime                        4         milliseconds since midnight
//   TDateTimeField   ftDateTime                    8         double: day x 86,400,000 + ms
//   TBytesField      ftBytes                       Size      raw bytes
//   TVarBytesField   ftVarBytes                    Size      raw bytes, no length prefix
//   TBlobField       ftBlob, ftGraphic, ftTypedBinary  8     opaque; the value through the dataset
//   TMemoField       ftMemo, ftFmtMemo             8         opaque; text through the dataset
//
// Conversions a class does not have raise EDatabaseError "Invalid type conversion for field
// '%s'". Unreadable texts and stored values raise EConvertError; values outside a type's range
// EDatabaseError "Value %s is out of range for field %s". A NULL field reads "" and 0.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/fields/FieldType.h"
#include "platform/db/values/Variant.h"

namespace platform::db {

class TDataSet;

class TField {
public:
    TField(TDataSet& dataSet, TFieldType type, const std::string& name, int size, int fieldNo, bool required);
    virtual ~TField() = default;
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    const std::string& FieldName() const { return fieldName_; }
    int FieldNo() const { return fieldNo_; }
    TFieldType DataType() const { return dataType_; }
    int Size() const { return size_; }
    bool Required() const { return required_; }
    int Index() const { return index_; }
    void SetIndex(int index) { index_ = index; }

    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value) { readOnly_ = value; }
    bool Visible() const { return visible_; }
    void SetVisible(bool value);
    const std::string& DisplayLabel() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
    void SetDisplayLabel(const std::string& value);
    int DisplayWidth() const { return displayWidth_; }
    void SetDisplayWidth(int value);
    const std::string& Origin() const { return origin_; }
    void SetOrigin(const std::string& value) { origin_ = value; }

    TDataSet& DataSet() const { return dataSet_; }
    virtual int DataSize() const = 0;
    virtual bool IsBlob() const { return false; }
    bool IsIndexField() const;
    bool CanModify() const;

    // The stored form from the dataset's buffer of the current state: true when not NULL.
    bool GetData(void* buffer) const;
    // Writes the stored form (nullptr = NULL) through the dataset.
    void SetData(const void* buffer);

    virtual bool IsNull() const;
    virtual void Clear();

    Variant Value() const;
    // Null or Unassigned clears; other kinds go through the setter of their kind.
    void SetValue(const Variant& value);

    std::string AsString() const { return IsNull() ? std::string() : GetAsString(); }
    std::int32_t AsInteger() const;
    std::int64_t AsLargeInt() const { return IsNull() ? 0 : GetAsLargeInt(); }
    double AsFloat() const { return IsNull() ? 0 : GetAsFloat(); }
    values::Currency AsCurrency() const { return IsNull() ? 0 : GetAsCurrency(); }
    bool AsBoolean() const { return IsNull() ? false : GetAsBoolean(); }
    values::TDateTime AsDateTime() const { return IsNull() ? 0 : GetAsDateTime(); }

    virtual void SetAsString(const std::string& value);
    void SetAsInteger(std::int32_t value) { SetAsLargeInt(value); }
    virtual void SetAsLargeInt(std::int64_t value);
    virtual void SetAsFloat(double value);
    virtual void SetAsCurrency(values::Currency value);
    virtual void SetAsBoolean(bool value);
    virtual void SetAsDateTime(values::TDateTime value);

    // The edit text and the text a grid shows; "" for NULL.
    std::string Text() const { return IsNull() ? std::string() : GetText(false); }
    std::string DisplayText() const { return IsNull() ? GetNullDisplayText() : GetText(true); }
    // "" clears.
    void SetText(const std::string& text);

    Variant OldValue() const;
    Variant NewValue() const;

protected:
    // Readers of a field that is not NULL.
    virtual std::string GetAsString() const;
    virtual std::int64_t GetAsLargeInt() const;
    virtual double GetAsFloat() const;
    virtual values::Currency GetAsCurrency() const;
    virtual bool GetAsBoolean() const;
    virtual values::TDateTime GetAsDateTime() const;
    virtual Variant GetAsVariant() const = 0;
    virtual std::string GetText(bool display) const { (void)display; return GetAsString(); }
    virtual std::string GetNullDisplayText() const { return std::string(); }

    [[noreturn]] void RaiseTypeMismatch() const;
    [[noreturn]] void RaiseRangeError(const std::string& valueText) const;
    // EConvertError "Stored value %s of field %s is not a valid <kind>".
    [[noreturn]] void RaiseInvalidStored(const std::string& valueText, const char* kind) const;

    // The stored form into a scratch buffer of DataSize bytes; false for NULL.
    bool ReadStored(std::vector<std::uint8_t>& scratch) const;

private:
    TDataSet& dataSet_;
    TFieldType dataType_;
    std::string fieldName_;
    int size_;
    int fieldNo_;
    bool required_;
    int index_ = -1;
    bool readOnly_ = false;
    bool visible_ = true;
    std::string displayLabel_;
    int displayWidth_;
    std::string origin_;
};

// The display width a field of the type gets by default.
int DefaultDisplayWidth(TFieldType type, int size);

}  // namespace platform::db
