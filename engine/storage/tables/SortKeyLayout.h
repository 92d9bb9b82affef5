#pragma once
// The sort key of a record image over a list of sort fields, as the record sort builds and
// compares it: per field the has-value byte and the value encoded as an index key (with the
// field's descending flag, the case flag and the table's locale), then the record
// identifier as a 4-byte tail that keeps equal keys in the order the records came in.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/storage/values/FieldDescriptor.h"

namespace vellum {

class TSortKeyLayout {
public:
    static constexpr std::size_t TailSize = 4;

    // The fields are copied; each copy's Descending says whether it sorts descending.
    void Assign(const TFieldDescriptor* fields, std::uint16_t count, bool caseInsensitive, std::uint16_t localeId,
                std::uint16_t sortOrderId);
    void Clear();

    // The whole key, tail included; the fields' part alone.
    std::size_t KeySize() const { return keySize_; }
    std::size_t FieldsSize() const { return keySize_ >= TailSize ? keySize_ - TailSize : 0; }
    bool CaseInsensitive() const { return caseInsensitive_; }
    // Keys that compare equal are equal byte for byte (no field compared by its locale).
    bool BytewiseEqual() const;
    // Keys order as their bytes do (no field compared by its locale, none descending).
    bool BytesOrder() const;

    // The key of a record image of recordSize bytes (KeySize bytes written).
    void Build(const std::uint8_t* image, std::size_t recordSize, std::uint8_t* key) const;
    // -1, 0, 1; without the tail equal field values compare equal.
    int Compare(const std::uint8_t* key1, const std::uint8_t* key2, bool withTail) const;

private:
    std::vector<TFieldDescriptor> fields_;
    bool caseInsensitive_ = false;
    std::uint16_t localeId_ = 0;
    std::uint16_t sortOrderId_ = 0;
    std::size_t keySize_ = 0;
};

}  // namespace vellum
