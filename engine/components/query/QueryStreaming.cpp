// The streamed blocks of the query: "ParamData", the parameter collection, and "Data", an
// opaque block kept as bytes.
//
// "ParamData" layout, little-endian: the parameter count (4 bytes), then per parameter the
// name length (4 bytes) and name, the data type (1 byte), the bound flag (1 byte), the value
// kind (1 byte) and the value: nothing for Unassigned and Null, 1 byte for a Boolean, 4 for
// an Integer, 8 for a LargeInt, Float, Currency or DateTime, and a length (4 bytes) and the
// bytes for a String or Bytes value.

#include <algorithm>
#include <cstring>

#include "engine/components/query/QueryMessages.h"
#include "engine/components/query/VellumQuery.h"
#include "engine/storage/base/LittleEndian.h"
#include "platform/win/Exceptions.h"

namespace vellum {

using namespace platform::db;

namespace {

void WriteU32(TStream& stream, std::uint32_t value)
{
    std::uint8_t bytes[4];
    PutU32(bytes, value);
    stream.WriteBuffer(bytes, 4);
}

void WriteU64(TStream& stream, std::uint64_t value)
{
    std::uint8_t bytes[8];
    PutU64(bytes, value);
    stream.WriteBuffer(bytes, 8);
}

// The length goes first, so the bytes may contain zeros and an empty string takes just 4 bytes.
void WriteBytes(TStream& stream, const std::string& bytes)
{
    WriteU32(stream, static_cast<std::uint32_t>(bytes.size()));
    stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void WriteValue(TStream& stream, const Variant& value)
{
    TVarType kind = value.Type();
    // An array has no stored form and is written as Null, so it reads back as Null.
    if (kind == TVarType::Array) kind = TVarType::Null;
    // The enumerator's number itself is stored: renumbering TVarType would change the meaning of
    // data already saved. The same holds for TFieldType in WriteParamData.
    const auto kindByte = static_cast<std::uint8_t>(kind);
    stream.WriteBuffer(&kindByte, 1);
    switch (kind) {
    case TVarType::Boolean: {
        const std::uint8_t b = value.AsBoolean() ? 1 : 0;
        stream.WriteBuffer(&b, 1);
        break;
    }
    case TVarType::Integer: WriteU32(stream, static_cast<std::uint32_t>(value.AsInteger())); break;
    case TVarType::LargeInt: WriteU64(stream, static_cast<std::uint64_t>(value.AsLargeInt())); break;
    case TVarType::Currency: WriteU64(stream, static_cast<std::uint64_t>(value.AsCurrency())); break;
    case TVarType::Float:
    case TVarType::DateTime: {
        const double d = kind == TVarType::Float ? value.AsFloat() : value.AsDateTime();
        std::uint64_t bits = 0;
        // Copies the bit pattern, so the double comes back exactly, without a detour through text.
        std::memcpy(&bits, &d, sizeof bits);
        WriteU64(stream, bits);
        break;
    }
    case TVarType::String:
    case TVarType::Bytes: WriteBytes(stream, value.AsString()); break;
    default: break;
    }
}

// Reads checked against the bytes the stream still holds.
class TParamDataReader {
public:
    explicit TParamDataReader(TStream& stream) : stream_(stream) {}

    // Like the other readers here, it ends in Read, which raises when the stream gives fewer bytes
    // than asked for. A caller therefore never sees a partly read value.
    std::uint8_t U8()
    {
        std::uint8_t b = 0;
        Read(&b, 1);
        return b;
    }
    std::uint32_t U32()
    {
        std::uint8_t bytes[4];
        Read(bytes, 4);
        return GetU32(bytes);
    }
    std::uint64_t U64()
    {
        std::uint8_t bytes[8];
        Read(bytes, 8);
        return GetU64(bytes);
    }
    std::string Bytes()
    {
        const std::uint32_t length = U32();
        // Checked before the string is allocated: a damaged length of 0xFFFFFFFF raises here
        // instead of asking for 4 GB.
        if (length > Remaining()) Damaged();
        std::string bytes(length, '\0');
        Read(bytes.data(), length);
        return bytes;
    }
    // Never negative, even if the position lies past the end.
    std::int64_t Remaining() { return std::max<std::int64_t>(0, stream_.Size() - stream_.Position()); }
    [[noreturn]] static void Damaged() { throw platform::EDatabaseError(SBadParamData); }

private:
    void Read(void* buffer, std::int64_t count)
    {
        if (stream_.Read(buffer, count) != count) Damaged();
    }

    TStream& stream_;
};

Variant ReadValue(TParamDataReader& reader)
{
    const auto kind = static_cast<TVarType>(reader.U8());
    switch (kind) {
    case TVarType::Unassigned: return Variant();
    case TVarType::Null: return Variant::Null();
    case TVarType::Boolean: return Variant(reader.U8() != 0);
    // Goes through the signed 32-bit type so that negative numbers survive: FF FF FF FF reads back
    // as -1.
    case TVarType::Integer: return Variant(static_cast<int>(static_cast<std::int32_t>(reader.U32())));
    case TVarType::LargeInt: return Variant(static_cast<std::int64_t>(reader.U64()));
    case TVarType::Currency: return Variant::FromCurrency(static_cast<values::Currency>(reader.U64()));
    case TVarType::Float:
    case TVarType::DateTime: {
        const std::uint64_t bits = reader.U64();
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        return kind == TVarType::Float ? Variant(d) : Variant::FromDateTime(d);
    }
    case TVarType::String: return Variant(reader.Bytes());
    case TVarType::Bytes: return Variant::FromBytes(reader.Bytes());
    // Reached by an Array kind, which WriteValue never stores, and by bytes that match no kind.
    // Damaged() does not return, so no value is needed after it.
    default: TParamDataReader::Damaged();
    }
}

std::vector<std::uint8_t> EncodedParams(const TVellumQuery& query)
{
    // Uses the same writer as the stored block, so comparing two results compares exactly what
    // would be saved.
    TMemoryStream stream;
    query.WriteParamData(stream);
    return stream.Bytes();
}

}  // namespace

void TVellumQuery::WriteParamData(TStream& stream) const
{
    // One bound ftInteger parameter "ID" with the Integer value 7 gives 17 bytes: 4 for the count,
    // 4 + 2 for the name, 2 for type and flag, 1 for the kind and 4 for the value.
    WriteU32(stream, static_cast<std::uint32_t>(params_.Count()));
    for (int i = 0; i < params_.Count(); ++i) {
        const TParam& param = params_[i];
        WriteBytes(stream, param.Name());
        const std::uint8_t head[2] = {static_cast<std::uint8_t>(param.DataType()),
                                      static_cast<std::uint8_t>(param.Bound() ? 1 : 0)};
        stream.WriteBuffer(head, 2);
        WriteValue(stream, param.Value());
    }
}

void TVellumQuery::ReadParamData(TStream& stream)
{
    TParamDataReader reader(stream);
    const std::uint32_t count = reader.U32();
    // Filled separately and moved into params_ at the end, so damaged data raises without changing
    // the query's present parameters.
    TParams read;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Every parameter takes at least 7 bytes: a count beyond them is damage.
        if (reader.Remaining() < 7) TParamDataReader::Damaged();
        std::string name = reader.Bytes();
        const std::uint8_t type = reader.U8();
        // Checked before the cast below, so that no number beyond the known field types gets into
        // a parameter.
        if (type >= FieldTypeCount) TParamDataReader::Damaged();
        const bool bound = reader.U8() != 0;
        TParam& param = read.Add(name, static_cast<TFieldType>(type));
        param.SetValue(ReadValue(reader));
        // Comes after SetValue so that the stored flag is the one that remains.
        param.SetBound(bound);
    }
    params_ = std::move(read);
}

bool TVellumQuery::ParamDataStored(const TVellumQuery* ancestor) const
{
    if (ancestor == nullptr) return params_.Count() > 0;
    // Names, order, types, bound flags and values all count. With an ancestor even an empty list
    // is stored if the ancestor has parameters, since otherwise the removal would be lost.
    return EncodedParams(*this) != EncodedParams(*ancestor);
}

void TVellumQuery::WriteBinaryData(TStream& stream) const
{
    stream.WriteBuffer(binaryData_.data(), static_cast<std::int64_t>(binaryData_.size()));
}

void TVellumQuery::ReadBinaryData(TStream& stream)
{
    // The block has no length of its own: everything up to the end of the stream belongs to it.
    const std::int64_t size = std::max<std::int64_t>(0, stream.Size() - stream.Position());
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    stream.ReadBuffer(bytes.data(), size);
    // Replaced only once the read has returned, so an exception leaves the old bytes. A later
    // change of the SQL text drops them in QueryChanged.
    binaryData_ = std::move(bytes);
}

}  // namespace vellum
