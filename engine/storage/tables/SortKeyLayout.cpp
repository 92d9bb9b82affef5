/*
 * Turns record images into sort keys and compares those keys. Assign fixes the field list and the
 * key size, and Build and Compare then walk the fields in the same order with the same sizes, so a
 * key is only meaningful under the layout that built it. With locale 0 whole keys compare as
 * bytes; with a locale, strings are compared by its rules field by field.
 */
#include "engine/storage/tables/SortKeyLayout.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/tables/Record.h"
#include "engine/storage/values/Collation.h"
#include "engine/storage/values/FieldTypes.h"
#include "engine/storage/values/KeyEncoding.h"
#include "engine/storage/base/LittleEndian.h"

namespace vellum {

namespace {

// Largest stored value a sort field can have (strings of 250 characters and their zero).
constexpr std::size_t MaxStoredValueSize = 256;

}  // namespace

void TSortKeyLayout::Assign(const TFieldDescriptor* fields, std::uint16_t count, bool caseInsensitive,
                            std::uint16_t localeId, std::uint16_t sortOrderId)
{
    fields_.assign(fields, fields + count);
    caseInsensitive_ = caseInsensitive;
    localeId_ = localeId;
    sortOrderId_ = sortOrderId;
    // Each field takes its key size plus the has-value byte: key sizes 4 and 20 give 4 + 5 + 21 =
    // 30 bytes, tail included.
    keySize_ = TailSize;
    for (const TFieldDescriptor& field : fields_) keySize_ += static_cast<std::size_t>(FieldKeySize(field)) + 1;
}

void TSortKeyLayout::Clear()
{
    fields_.clear();
    caseInsensitive_ = false;
    localeId_ = sortOrderId_ = 0;
    keySize_ = 0;
}

bool TSortKeyLayout::BytewiseEqual() const
{
    return localeId_ == 0 ||
           std::none_of(fields_.begin(), fields_.end(), [](const TFieldDescriptor& f) { return f.FieldType == fldString; });
}

bool TSortKeyLayout::BytesOrder() const
{
    return localeId_ == 0 || std::none_of(fields_.begin(), fields_.end(), [](const TFieldDescriptor& f) {
               return f.FieldType == fldString || f.Descending;
           });
}

void TSortKeyLayout::Build(const std::uint8_t* image, std::size_t recordSize, std::uint8_t* key) const
{
    static const std::uint8_t zeroValue[MaxStoredValueSize] = {};
    std::memset(key, 0, keySize_);
    std::size_t at = 0;
    for (const TFieldDescriptor& field : fields_) {
        const auto keySize = static_cast<std::size_t>(FieldKeySize(field));
        // The larger of both sizes is checked against the zero buffer, which stands in for the
        // value of a NULL field.
        const std::size_t valueSize = std::max<std::size_t>(field.PhysicalSize, keySize);
        std::uint8_t* part = key + at;
        // The auto-increment field is the record identifier itself: never NULL, no has-value byte.
        const bool autoInc = field.IsAutoInc();
        const std::size_t valueAt = autoInc ? RecordIdOffset : static_cast<std::size_t>(field.Offset) + 1;
        // A field that does not fit in the record or the zero buffer is keyed as NULL, and its
        // has-value byte in the image is then not read.
        const bool inRecord = valueAt + field.PhysicalSize <= recordSize && valueSize <= MaxStoredValueSize;
        const bool hasValue = inRecord && (autoInc || image[field.Offset] != 0);
        part[0] = hasValue ? 1 : 0;
        EncodeFieldKey(field, hasValue ? image + valueAt : zeroValue, part, caseInsensitive_, field.Descending,
                       localeId_, sortOrderId_);
        at += keySize + 1;
    }
    // The tail follows the last field, where Compare looks for it at FieldsSize().
    EncodeKeyInteger(GetI32(image + RecordIdOffset), key + at);
}

int TSortKeyLayout::Compare(const std::uint8_t* key1, const std::uint8_t* key2, bool withTail) const
{
    const std::size_t fieldsSize = FieldsSize();
    int result = 0;
    if (localeId_ == 0) {
        result = CompareBytes(key1, key2, fieldsSize);
    } else {
        std::size_t at = 0;
        for (const TFieldDescriptor& field : fields_) {
            const auto keySize = static_cast<std::size_t>(FieldKeySize(field));
            const std::uint8_t* a = key1 + at;
            const std::uint8_t* b = key2 + at;
            if (field.FieldType == fldString) {
                result = CompareIntegers(a[0], b[0]);
                // Two NULLs are equal without a look at their text.
                if (result == 0 && a[0] != 0)
                    result = CompareLocaleText(localeId_, sortOrderId_, reinterpret_cast<const char*>(a + 1),
                                               caseInsensitive_, keySize, reinterpret_cast<const char*>(b + 1));
            } else {
                result = CompareBytes(a, b, keySize + 1);
            }
            // The flip covers the has-value byte too: NULLs come first in an ascending field and
            // last in a descending one. The locale 0 branch has no such step and relies on the
            // direction Build passed to the encoder.
            if (field.Descending) result = -result;
            if (result != 0) break;
            at += keySize + 1;
        }
    }
    // The tail is compared outside the loop, so a descending field does not reverse the order of
    // equal records.
    if (result == 0 && withTail) result = CompareBytes(key1 + fieldsSize, key2 + fieldsSize, TailSize);
    return result;
}

}  // namespace vellum
