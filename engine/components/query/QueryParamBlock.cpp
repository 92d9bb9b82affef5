// The parameter descriptors and the value buffer of one execution, with their type and size
// rules.

#include "engine/components/query/QueryParamBlock.h"

#include <cstring>

#include "engine/components/dataset/DataSetFieldTypes.h"
#include "engine/components/query/QueryMessages.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/values/FieldTypes.h"
#include "platform/db/base/FormatMessage.h"
#include "platform/win/Exceptions.h"

namespace vellum {

using namespace platform::db;

namespace {

constexpr std::size_t MaxParamBufferSize = 65535;
// The descriptor's PhysicalSize is filled through a cast to one byte, so a larger size would be
// cut.
constexpr std::size_t MaxPhysicalSize = 255;

bool IsBlobParamType(TFieldType type)
{
    switch (type) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary: return true;
    default: return false;
    }
}

// The size of a NULL value of the type: the value bytes are not read then.
std::size_t NullDataSize(TFieldType type)
{
    // The width still counts for the descriptor and the slot: a NULL ftInteger takes 5 bytes, a
    // zero has-value byte and 4 unused value bytes.
    switch (type) {
    case ftSmallint:
    case ftWord:
    case ftBoolean: return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime: return 4;
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
    case ftLargeint: return 8;
    case ftBCD: return values::BcdRecordSize;
    default: return 0;
    }
}

// The text without its trailing blanks.
std::string TrimCharRight(std::string text)
{
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ') --end;
    text.resize(end);
    return text;
}

}  // namespace

TQueryParamBlock::TQueryParamBlock(const TParams& params)
{
    if (params.Count() > MaxQueryParams) throw platform::EDatabaseError(STooManyParams);
    // Sized before the loop because Add fills the descriptors by index.
    descriptors_.resize(static_cast<std::size_t>(params.Count()));
    for (int i = 0; i < params.Count(); ++i) Add(i, params[i]);
}

std::size_t TQueryParamBlock::AddSlot(std::size_t valueSize)
{
    const std::size_t offset = buffer_.size();
    // The buffer never grows past the limit, so the subtraction cannot wrap. At offset 65530 a
    // value of 4 bytes still fits (5 of 5 bytes left), while one of 5 bytes raises.
    if (valueSize + 1 > MaxParamBufferSize - offset) throw platform::EDatabaseError(SParamValuesTooLarge);
    // The zero fill matters: a slot counts as NULL until its first byte is set to 1, and the zeros
    // also end a string value.
    buffer_.resize(offset + 1 + valueSize, 0);
    return offset;
}

void TQueryParamBlock::Add(int index, const TParam& param)
{
    // Each parameter takes one of three slot forms: a BLOB reference, a string, or a value of the
    // size its type gives. In all of them the descriptor's offset points at the has-value byte,
    // not at the value.
    const TEngineFieldType engine = EngineFieldType(param.DataType());
    if (engine.Type == 0) throw platform::EDatabaseError(FormatMessage(SNoParameterValue, {param.Name()}));
    TFieldDescriptor& d = descriptors_[static_cast<std::size_t>(index)];
    d.FieldNumber = static_cast<std::uint16_t>(index + 1);
    d.FieldName = std::string_view(param.Name()).substr(0, FieldNameCapacity);

    const bool isString = engine.Type == fldString;
    std::string text;
    if (isString && !param.IsNull()) text = param.Value().AsString();
    // A text of 250 bytes still goes as a string, with a physical size of 251; one of 251 bytes
    // becomes a memo. A NULL string has an empty text here and stays a string.
    if (IsBlobParamType(param.DataType()) || text.size() > MaxStringParamText) {
        d.FieldType = fldBlob;
        // A long text goes as a memo, so that it compares with text columns.
        d.SubType = isString ? fldstMemo : engine.SubType;
        d.PhysicalSize = BlobParamSlotSize;
        const std::size_t offset = AddSlot(BlobParamSlotSize);
        d.Offset = static_cast<std::uint16_t>(offset);
        if (param.IsNull()) return;
        // Moved into blobValues_ before its address is taken, since the slot stores only a pointer
        // that must stay valid during Execute.
        std::string& value = blobValues_.emplace_back(isString ? std::move(text) : param.Value().AsString());
        if (value.size() > static_cast<std::size_t>(INT32_MAX))
            throw platform::EDatabaseError(FormatMessage(SParamTooLong, {param.Name()}));
        // Taken after AddSlot, whose resize may move the buffer.
        std::uint8_t* slot = buffer_.data() + offset;
        slot[0] = 1;
        PutU32(slot + 1, static_cast<std::uint32_t>(value.size()));
        const char* bytes = value.data();
        // Byte 0 is the has-value flag, bytes 1 to 4 the length, and the pointer starts at byte 5.
        // It is copied bytewise because that position need not be aligned.
        std::memcpy(slot + 5, &bytes, sizeof bytes);
        return;
    }

    d.FieldType = engine.Type;
    if (engine.Type == fldBcd) d.PhysicalScale = 4;
    if (isString) {
        // Sized by the text as given, sent without its trailing blanks; nothing left is NULL.
        const std::size_t size = text.size() + 1;
        d.PhysicalSize = static_cast<std::uint8_t>(size);
        const std::size_t offset = AddSlot(size);
        d.Offset = static_cast<std::uint16_t>(offset);
        // For "ab" followed by two blanks the size is 5 and the slot 6 bytes: the flag, the two
        // letters and three zeros.
        const std::string value = TrimCharRight(std::move(text));
        // A NULL string also leaves here, with a size of 1 and a slot of two zero bytes.
        if (value.empty()) return;
        buffer_[offset] = 1;
        std::memcpy(buffer_.data() + offset + 1, value.data(), value.size());
        return;
    }
    const std::size_t size = param.IsNull() ? NullDataSize(param.DataType()) : static_cast<std::size_t>(param.GetDataSize());
    if (size > MaxPhysicalSize) throw platform::EDatabaseError(FormatMessage(SParamTooLong, {param.Name()}));
    d.PhysicalSize = static_cast<std::uint8_t>(size);
    const std::size_t offset = AddSlot(size);
    d.Offset = static_cast<std::uint16_t>(offset);
    if (param.IsNull()) return;
    buffer_[offset] = 1;
    if (size > 0) param.GetData(buffer_.data() + offset + 1);
}

}  // namespace vellum
