/*
 * Declares the classes for the column types, each adding its stored size and the conversions it
 * supports to TField. The public As readers of the base deal with NULL and then call the protected
 * overrides declared here, so those may take a value for granted. Integer classes share one
 * implementation driven by a byte count and a range, and the date, time and timestamp classes
 * share one driven by DataType. A conversion that is not overridden raises the base's type
 * mismatch.
 */
#pragma once
// The field classes of the table in Field.h.

#include <memory>

#include "platform/db/base/Stream.h"
#include "platform/db/fields/Field.h"

namespace platform::db {

// The one class here that overrides all six typed setters and all six typed readers; the others
// leave some to the base, which raises.
class TStringField : public TField {
public:
    using TField::TField;
    // Size counts characters and the extra byte is the closing zero, so a field of Size 20 needs
    // 21.
    int DataSize() const override { return Size() + 1; }
    void SetAsString(const std::string& value) override;
    void SetAsLargeInt(std::int64_t value) override;
    void SetAsFloat(double value) override;
    void SetAsCurrency(values::Currency value) override;
    void SetAsBoolean(bool value) override;
    void SetAsDateTime(values::TDateTime value) override;

protected:
    std::string GetAsString() const override;
    std::int64_t GetAsLargeInt() const override;
    double GetAsFloat() const override;
    values::Currency GetAsCurrency() const override;
    bool GetAsBoolean() const override;
    values::TDateTime GetAsDateTime() const override;
    Variant GetAsVariant() const override { return Variant(GetAsString()); }
};

// Integers of 2, 4 or 8 bytes, signed or not, with the range of their type.
class TIntegerFamilyField : public TField {
public:
    TIntegerFamilyField(TDataSet& dataSet, TFieldType type, const std::string& name, int size, int fieldNo,
                        bool required, int bytes, bool isSigned, std::int64_t minValue, std::int64_t maxValue);
    int DataSize() const override { return bytes_; }
    void SetAsString(const std::string& value) override;
    void SetAsLargeInt(std::int64_t value) override;
    void SetAsFloat(double value) override;
    void SetAsCurrency(values::Currency value) override;

protected:
    std::string GetAsString() const override;
    std::int64_t GetAsLargeInt() const override;
    // Doubles are exact for whole numbers up to 2^53, so a larger 64-bit value may come back
    // rounded: 9007199254740993 reads as 9007199254740992.
    double GetAsFloat() const override { return static_cast<double>(GetAsLargeInt()); }
    values::Currency GetAsCurrency() const override;
    Variant GetAsVariant() const override;

private:
    // Width and sign of the stored integer, followed by its limits: two signed bytes span -32768
    // to 32767, two unsigned ones 0 to 65535.
    int bytes_;
    bool signed_;
    std::int64_t min_;
    std::int64_t max_;
};

class TSmallintField : public TIntegerFamilyField {
public:
    TSmallintField(TDataSet& dataSet, const std::string& name, int fieldNo, bool required);
};

class TIntegerField : public TIntegerFamilyField {
public:
    TIntegerField(TDataSet& dataSet, const std::string& name, int fieldNo, bool required,
                  TFieldType type = ftInteger);
};

class TAutoIncField : public TIntegerField {
public:
    TAutoIncField(TDataSet& dataSet, const std::string& name, int fieldNo, bool required);
};

class TWordField : public TIntegerFamilyField {
public:
    TWordField(TDataSet& dataSet, const std::string& name, int fieldNo, bool required);
};

class TLargeintField : public TIntegerFamilyField {
public:
    TLargeintField(TDataSet& dataSet, const std::string& name, int fieldNo, bool required);
};

// Has no numeric conversions: AsInteger on a field with a value raises, while on a NULL one the
// base returns 0 without calling a reader.
class TBooleanField : public TField {
public:
    using TField::TField;
    int DataSize() const override { return 2; }
    void SetAsString(const std::string& value) override;
    void SetAsBoolean(bool value) override;

protected:
    std::string GetAsString() const override { return GetAsBoolean() ? "True" : "False"; }
    bool GetAsBoolean() const override;
    Variant GetAsVariant() const override { return Variant(GetAsBoolean()); }
};

class TFloatField : public TField {
public:
    using TField::TField;
    int DataSize() const override { return 8; }
    void SetAsString(const std::string& value) override;
    void SetAsLargeInt(std::int64_t value) override { SetAsFloat(static_cast<double>(value)); }
    void SetAsFloat(double value) override;
    void SetAsCurrency(values::Currency value) override;

protected:
    std::string GetAsString() const override;
    std::int64_t GetAsLargeInt() const override;
    double GetAsFloat() const override;
    values::Currency GetAsCurrency() const override;
    // TCurrencyField inherits this, so its Value is a variant built from a double; TBCDField
    // builds a currency variant instead.
    Variant GetAsVariant() const override { return Variant(GetAsFloat()); }
};

class TCurrencyField : public TFloatField {
public:
    using TFloatField::TFloatField;

protected:
    // The display text has two decimals, rounded half away from zero.
    std::string GetText(bool display) const override;
};

class TBCDField : public TField {
public:
    using TField::TField;
    int DataSize() const override;
    void SetAsString(const std::string& value) override;
    void SetAsLargeInt(std::int64_t value) override;
    void SetAsFloat(double value) override;
    void SetAsCurrency(values::Currency value) override;

protected:
    std::string GetAsString() const override;
    std::int64_t GetAsLargeInt() const override;
    double GetAsFloat() const override;
    values::Currency GetAsCurrency() const override;
    Variant GetAsVariant() const override { return Variant::FromCurrency(GetAsCurrency()); }
};

// Date, time and timestamp fields: AsDateTime and AsFloat give the date-time value.
class TDateTimeField : public TField {
public:
    TDateTimeField(TDataSet& dataSet, const std::string& name, int fieldNo, bool required,
                   TFieldType type = ftDateTime);
    int DataSize() const override;
    void SetAsString(const std::string& value) override;
    // The number is read as a date-time value, never as the stored count; for a timestamp field
    // the two differ, as the stored form counts milliseconds.
    void SetAsFloat(double value) override { SetAsDateTime(value); }
    void SetAsDateTime(values::TDateTime value) override;

protected:
    std::string GetAsString() const override;
    double GetAsFloat() const override { return GetAsDateTime(); }
    values::TDateTime GetAsDateTime() const override;
    Variant GetAsVariant() const override { return Variant::FromDateTime(GetAsDateTime()); }

private:
    // The stored value, checked: EConvertError when it is not a valid value of the type.
    double CheckedStored() const;
};

// Fixes the type tag and nothing more; the switches on DataType in TDateTimeField do the rest,
// with a 4-byte day number as the stored form.
class TDateField : public TDateTimeField {
public:
    TDateField(TDataSet& dataSet, const std::string& name, int fieldNo, bool required)
        : TDateTimeField(dataSet, name, fieldNo, required, ftDate) {}
};

class TTimeField : public TDateTimeField {
public:
    TTimeField(TDataSet& dataSet, const std::string& name, int fieldNo, bool required)
        : TDateTimeField(dataSet, name, fieldNo, required, ftTime) {}
};

class TBytesField : public TField {
public:
    using TField::TField;
    // There is no terminator and no length prefix, so a field of Size 16 takes exactly 16 bytes in
    // the record.
    int DataSize() const override { return Size(); }
    // The bytes, cut to Size and zero-padded.
    void SetAsString(const std::string& value) override;

protected:
    std::string GetAsString() const override;
    std::string GetText(bool display) const override;
    Variant GetAsVariant() const override { return Variant::FromBytes(GetAsString()); }
};

// Adds nothing to TBytesField; DataType still tells the two apart.
class TVarBytesField : public TBytesField {
public:
    using TBytesField::TBytesField;
};

class TBlobField : public TField {
public:
    using TField::TField;
    // Room for the opaque entry the dataset keeps in the record; the length of the value has no
    // bearing on it.
    int DataSize() const override { return 8; }
    bool IsBlob() const override { return true; }
    bool IsNull() const override;
    void Clear() override;
    void SetAsString(const std::string& value) override;

    void LoadFromStream(TStream& stream);
    void SaveToStream(TStream& stream) const;
    // Reads the complete value to measure it, so a call costs at least as much as AsString; NULL
    // gives 0.
    std::int64_t BlobSize() const;
    // The value was written in the current edit; cleared when the dataset returns to browse.
    bool Modified() const { return modified_; }
    void SetModified(bool value) { modified_ = value; }

protected:
    std::string GetAsString() const override;
    std::string GetText(bool display) const override;
    std::string GetNullDisplayText() const override;
    Variant GetAsVariant() const override;

private:
    // Set by Clear, SetAsString and LoadFromStream after the write has gone through, so a write
    // that throws leaves it as it was.
    bool modified_ = false;
};

// Adds no code: memos differ through DataType, which makes GetAsVariant return text instead of
// bytes and GetNullDisplayText return "(Memo)".
class TMemoField : public TBlobField {
public:
    using TBlobField::TBlobField;
};

}  // namespace platform::db
