#pragma once
// Query parameters: TParam, TParams, and ParseSQL, which turns ":name" markers into the
// engine's "?" markers.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/fields/FieldType.h"
#include "platform/db/values/Variant.h"

namespace platform::db {

class TParam {
public:
    TParam() = default;
    TParam(std::string name, TFieldType type) : name_(std::move(name)), dataType_(type) {}

    const std::string& Name() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }
    TFieldType DataType() const { return dataType_; }
    void SetDataType(TFieldType type) { dataType_ = type; }
    bool Bound() const { return bound_; }
    void SetBound(bool value) { bound_ = value; }

    const Variant& Value() const { return value_; }
    void SetValue(const Variant& value);
    bool IsNull() const { return value_.IsNull() || value_.IsEmpty(); }
    void Clear() { value_ = Variant::Null(); }
    void Assign(const TParam& other) { *this = other; }

    // Each sets the data type and Bound.
    void AsString(const std::string& value) { Set(ftString, Variant(value)); }
    void AsInteger(std::int32_t value) { Set(ftInteger, Variant(static_cast<int>(value))); }
    void AsSmallInt(std::int16_t value) { Set(ftSmallint, Variant(static_cast<int>(value))); }
    void AsWord(std::uint16_t value) { Set(ftWord, Variant(static_cast<int>(value))); }
    void AsLargeInt(std::int64_t value) { Set(ftLargeint, Variant(value)); }
    void AsFloat(double value) { Set(ftFloat, Variant(value)); }
    void AsCurrency(values::Currency value) { Set(ftCurrency, Variant::FromCurrency(value)); }
    void AsBCD(values::Currency value) { Set(ftBCD, Variant::FromCurrency(value)); }
    void AsBoolean(bool value) { Set(ftBoolean, Variant(value)); }
    void AsDate(values::TDateTime value) { Set(ftDate, Variant::FromDateTime(value)); }
    void AsTime(values::TDateTime value) { Set(ftTime, Variant::FromDateTime(value)); }
    void AsDateTime(values::TDateTime value) { Set(ftDateTime, Variant::FromDateTime(value)); }
    void AsBlob(const std::string& bytes) { Set(ftBlob, Variant::FromBytes(bytes)); }
    void AsMemo(const std::string& text) { Set(ftMemo, Variant(text)); }

    // Bytes of the value in the stored form of its type (a string: its length + 1; BLOB and
    // memo values: their bytes); 0 for NULL. The conversion errors of Variant pass on.
    int GetDataSize() const;
    // Writes GetDataSize() bytes.
    void GetData(void* buffer) const;

private:
    void Set(TFieldType type, Variant value);
    std::vector<std::uint8_t> StoredForm() const;

    std::string name_;
    TFieldType dataType_ = ftUnknown;
    bool bound_ = false;
    Variant value_ = Variant::Null();
};

class TParams {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    TParam& operator[](int index) { return items_.at(static_cast<std::size_t>(index)); }
    const TParam& operator[](int index) const { return items_.at(static_cast<std::size_t>(index)); }
    TParam& Add(const std::string& name, TFieldType type);
    // The first of that name without regard to case; nullptr when none.
    TParam* FindParam(const std::string& name);
    // "Parameter '%s' not found" when none.
    TParam& ParamByName(const std::string& name);
    void Clear() { items_.clear(); }
    void Assign(const TParams& other) { items_ = other.items_; }
    // The values of the parameters whose names both hold.
    void AssignValues(const TParams& other);

private:
    std::vector<TParam> items_;
};

// Replaces each marker by "?": ":" and a run of letters, digits and "_", or ":" and a
// double-quoted name. Markers inside '...' or "..." literals (a doubled quote stays inside) are
// not markers; "::" stands for one ":". With params, one parameter is added per marker, in order,
// also when a name repeats.
std::string ParseSQL(const std::string& text, TParams* params);

}  // namespace platform::db
