/*
 * Holds query parameters and turns their variant values into the byte forms of their field types.
 * StoredForm does the conversion, and both GetDataSize and GetData are built on it, so size and
 * content agree as long as the parameter does not change between the two calls. TParams keeps the
 * parameters in order and allows a name to occur more than once, which the lookups and
 * AssignValues treat differently.
 */
#include "platform/db/params/Params.h"

#include <cmath>
#include <cstring>

#include "platform/db/base/DbErrors.h"
#include "platform/db/base/FormatMessage.h"
#include "platform/db/fields/IndexDefs.h"
#include "platform/db/fields/StoredBytes.h"
#include "platform/db/values/Bcd.h"
#include "platform/db/values/StoredDateTime.h"

namespace platform::db {

namespace {

template <typename T>
std::vector<std::uint8_t> Bytes(T value)
{
    std::vector<std::uint8_t> out(sizeof(T));
    StoreStored(out.data(), value);
    return out;
}

}  // namespace

void TParam::SetValue(const Variant& value)
{
    // The data type stays as it was, unlike in Set, so the value is converted to that earlier type
    // when its bytes are asked for.
    value_ = value;
    bound_ = true;
}

void TParam::Set(TFieldType type, Variant value)
{
    dataType_ = type;
    value_ = std::move(value);
    bound_ = true;
}

std::vector<std::uint8_t> TParam::StoredForm() const
{
    if (IsNull()) return {};
    switch (dataType_) {
    case ftSmallint: return Bytes(static_cast<std::int16_t>(value_.AsInteger()));
    case ftWord: return Bytes(static_cast<std::uint16_t>(value_.AsInteger()));
    case ftInteger:
    case ftAutoInc: return Bytes(value_.AsInteger());
    case ftLargeint: return Bytes(value_.AsLargeInt());
    case ftBoolean: return Bytes(static_cast<std::uint16_t>(value_.AsBoolean() ? 1 : 0));
    case ftFloat:
    case ftCurrency: return Bytes(value_.AsFloat());
    case ftBCD: {
        std::vector<std::uint8_t> out(values::BcdRecordSize);
        // Four decimals take over the currency value without rounding.
        StoreBcd(CurrencyToBcd(4, value_.AsCurrency()), out.data());
        return out;
    }
    case ftDate:
    case ftTime:
    case ftDateTime: {
        double timestamp = 0;
        std::int32_t day = 0, msecs = 0;
        // All three types go through the same timestamp: ftDate keeps its 4-byte day part, ftTime
        // its 4-byte milliseconds, and ftDateTime the whole 8-byte double.
        if (!TryDateTimeToStoredTimestamp(value_.AsDateTime(), timestamp) ||
            !SplitStoredTimestamp(timestamp, day, msecs))
            throw EVariantError(SInvalidVariantConversion);
        if (dataType_ == ftDate) return Bytes(day);
        if (dataType_ == ftTime) return Bytes(msecs);
        return Bytes(timestamp);
    }
    case ftString:
    case ftFixedChar: {
        const std::string s = value_.AsString();
        std::vector<std::uint8_t> out(s.begin(), s.end());
        // The terminating zero is part of the data: "abc" gives 4 bytes, and an empty string gives
        // 1, which tells it from NULL with 0.
        out.push_back(0);
        return out;
    }
    default: {
        const std::string s = value_.AsString();
        return std::vector<std::uint8_t>(s.begin(), s.end());
    }
    }
}

int TParam::GetDataSize() const { return static_cast<int>(StoredForm().size()); }

void TParam::GetData(void* buffer) const
{
    const std::vector<std::uint8_t> bytes = StoredForm();
    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
}

TParam& TParams::Add(const std::string& name, TFieldType type)
{
    items_.emplace_back(name, type);
    // The reference points into the vector, so a later Add may invalidate it.
    return items_.back();
}

TParam* TParams::FindParam(const std::string& name)
{
    for (TParam& p : items_)
        if (SameName(p.Name(), name)) return &p;
    return nullptr;
}

TParam& TParams::ParamByName(const std::string& name)
{
    TParam* p = FindParam(name);
    if (!p) throw platform::EDatabaseError(FormatMessage(SParameterNotFound, {name}));
    return *p;
}

void TParams::AssignValues(const TParams& other)
{
    // Every target of a matching name gets the value, so a name that repeats in a query is filled
    // throughout. If the source repeats it, its last value stays.
    for (const TParam& source : other.items_)
        for (TParam& target : items_)
            if (SameName(target.Name(), source.Name())) {
                target.SetDataType(source.DataType());
                target.SetValue(source.Value());
                // This must follow SetValue, which sets the flag to true; an unbound source would
                // otherwise leave the target bound.
                target.SetBound(source.Bound());
            }
}

}  // namespace platform::db
