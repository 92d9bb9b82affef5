#pragma once
// Variant: one value of the framework's kinds, with the conversions of its AsX readers.
// A pair without a conversion, an Array, and Null or Unassigned asked for a value raise
// EVariantError "Invalid variant type conversion".

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/db/values/ValueTypes.h"

namespace platform::db {

enum class TVarType { Unassigned, Null, Boolean, Integer, LargeInt, Float, Currency, DateTime, String, Bytes, Array };

class Variant {
public:
    struct NullTag {};
    struct CurrencyTag { values::Currency value; };
    struct DateTimeTag { values::TDateTime value; };
    struct BytesTag { std::string bytes; };

    Variant() = default;
    Variant(NullTag) : type_(TVarType::Null) {}
    Variant(bool value) : type_(TVarType::Boolean), value_(static_cast<std::int64_t>(value)) {}
    Variant(int value) : type_(TVarType::Integer), value_(static_cast<std::int64_t>(value)) {}
    Variant(std::int64_t value) : type_(TVarType::LargeInt), value_(value) {}
    Variant(double value) : type_(TVarType::Float), value_(value) {}
    Variant(CurrencyTag c) : type_(TVarType::Currency), value_(c.value) {}
    Variant(DateTimeTag d) : type_(TVarType::DateTime), value_(d.value) {}
    Variant(std::string value) : type_(TVarType::String), value_(std::move(value)) {}
    Variant(const char* value) : Variant(std::string(value)) {}
    Variant(BytesTag b) : type_(TVarType::Bytes), value_(std::move(b.bytes)) {}
    Variant(std::vector<Variant> items) : type_(TVarType::Array), value_(std::move(items)) {}

    static Variant Null() { return Variant(NullTag{}); }
    static Variant FromCurrency(values::Currency value) { return Variant(CurrencyTag{value}); }
    static Variant FromDateTime(values::TDateTime value) { return Variant(DateTimeTag{value}); }
    static Variant FromBytes(std::string bytes) { return Variant(BytesTag{std::move(bytes)}); }

    TVarType Type() const { return type_; }
    bool IsNull() const { return type_ == TVarType::Null; }
    bool IsEmpty() const { return type_ == TVarType::Unassigned; }
    bool IsArray() const { return type_ == TVarType::Array; }

    std::string AsString() const;
    std::int32_t AsInteger() const;
    std::int64_t AsLargeInt() const;
    double AsFloat() const;
    values::Currency AsCurrency() const;
    bool AsBoolean() const;
    values::TDateTime AsDateTime() const;
    // The items of an Array (EVariantError for any other kind).
    const std::vector<Variant>& Items() const;

    friend bool operator==(const Variant& a, const Variant& b)
    {
        return a.type_ == b.type_ && a.value_ == b.value_;
    }

private:
    TVarType type_ = TVarType::Unassigned;
    // Boolean, Integer, LargeInt and Currency as int64; Float and DateTime as double;
    // String and Bytes as string; Array as vector.
    std::variant<std::monostate, std::int64_t, double, std::string, std::vector<Variant>> value_;
};

}  // namespace platform::db
