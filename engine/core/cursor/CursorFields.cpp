// Field values in record buffers, field and index descriptors, table caches, the header
// accessors and bookmark comparison.
//
// A field's place in a record buffer: one has-value byte at the descriptor's offset, then
// the value of its physical size. The auto-increment field has no has-value byte (its four
// bytes are the record identifier and it is never blank); a BLOB field holds its first
// block number (or the negated handle of its open buffer) and its BLOB identifier.

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/values/Collation.h"
#include "engine/storage/values/FieldTypes.h"
#include "platform/db/values/Bcd.h"
#include "platform/db/values/TextScan.h"

namespace vellum {

namespace {

// A BCD value goes in at the field's scale: one with more places is rounded there as every
// BCD value written with a number of places is (CurrencyToBcd: halves away from zero). A
// record that does not read as a currency value is stored as given.
void StoreBcdAtScale(const TFieldDescriptor& d, std::uint8_t* place, const std::uint8_t* value)
{
    // Copied first, so the early return leaves the value as given. Only one with too many places
    // is rewritten: at scale 2, 1.235 has three places and is stored as 1.24.
    std::memcpy(place, value, BcdRecordSize);
    const TBcd bcd = LoadBcd(value);
    Currency c = 0;
    if (bcd.Places() <= d.PhysicalScale || !TryBcdToCurrency(bcd, c)) return;
    StoreBcd(CurrencyToBcd(d.PhysicalScale, c), place);
}

}  // namespace

std::uint16_t TDataCursor::GetRecordSize() const { return table_ != nullptr ? table_->GetRecordSize() : 0; }

std::uint16_t TDataCursor::GetFieldCount() const { return table_ != nullptr ? table_->GetFieldCount() : 0; }

std::uint16_t TDataCursor::GetBlobFieldCount() const { return table_ != nullptr ? table_->GetBlobFieldCount() : 0; }

const TFieldDescriptor& TDataCursor::CursorFieldOrRaise(int n) const
{
    const TFieldDescriptor* d = CursorField(n);
    if (d == nullptr) RaiseTextError(VELLUM_OUTOFRANGE, GetDatabaseName().View(), tableName_.View(), std::to_string(n));
    return *d;
}

const TFieldDescriptor& TDataCursor::TableFieldOrRaise(int n) const
{
    const TFieldDescriptor* d = nullptr;
    // Counts the table's own fields from 1, not the cursor's list. The range check comes before
    // the cast, since 65537 cut to 16 bits would pass as field 1.
    if (table_ != nullptr && n >= 1 && n <= table_->GetFieldCount())
        d = table_->GetFieldDescriptor(static_cast<std::uint16_t>(n));
    if (d == nullptr) RaiseTextError(VELLUM_OUTOFRANGE, GetDatabaseName().View(), tableName_.View(), std::to_string(n));
    return *d;
}

void TDataCursor::ReadField(const TFieldDescriptor& d, const std::uint8_t* buffer, bool& blank,
                            std::uint8_t* value) const
{
    if (d.IsAutoInc()) {
        blank = false;
        if (value != nullptr) {
            // For this field the destination needs four bytes or the physical size, whichever is
            // larger.
            std::memset(value, 0, std::max<std::size_t>(d.PhysicalSize, 4));
            std::memcpy(value, buffer + d.Offset, 4);
        }
        return;
    }
    blank = buffer[d.Offset] == 0;
    if (value == nullptr) return;
    std::memset(value, 0, d.PhysicalSize);
    // Of a BLOB field only the four-byte reference goes out, block number or negated handle; the
    // identifier is not copied.
    const std::size_t bytes = d.FieldType == fldBlob ? 4 : d.PhysicalSize;
    std::memcpy(value, buffer + d.Offset + 1, bytes);
}

void TDataCursor::WriteField(const TFieldDescriptor& d, std::uint8_t* buffer, bool blobEmpty,
                             const std::uint8_t* value) const
{
    std::uint8_t* place = buffer + d.Offset;
    // No value makes the field blank. The auto-increment field cannot be blank, so it keeps its
    // number; a BLOB field loses its reference, but its identifier is not cleared.
    if (value == nullptr) {
        if (d.IsAutoInc()) return;
        place[0] = 0;
        std::memset(place + 1, 0, d.FieldType == fldBlob ? 4 : d.PhysicalSize);
        return;
    }
    if (d.IsAutoInc()) {
        std::memcpy(place, value, 4);
        return;
    }
    switch (d.FieldType) {
    case fldString: {
        // One byte stays for the closing zero: a physical size of 21 leaves room for 20
        // characters. The source needs no terminator when it fills that room.
        const std::size_t capacity = d.PhysicalSize > 0 ? d.PhysicalSize - 1u : 0u;
        std::size_t length = strnlen(reinterpret_cast<const char*>(value), capacity);
        while (length > 0 && value[length - 1] == ' ') --length;
        // Clearing the whole place leaves no tail of a longer old text and keeps the new one
        // zero-terminated. The source must therefore not lie in this same place.
        std::memset(place + 1, 0, d.PhysicalSize);
        std::memcpy(place + 1, value, length);
        char* text = reinterpret_cast<char*>(place + 1);
        if (d.CharCase == 1) LowerCaseLocale(localeId_, sortOrderId_, text, length);
        if (d.CharCase == 2) UpperCaseLocale(localeId_, sortOrderId_, text, length);
        // Text of spaces only has been cut to length 0 and is stored as blank, the same as an
        // empty string.
        place[0] = length > 0 ? 1 : 0;
        return;
    }
    case fldBlob: {
        const std::int32_t reference = GetI32(value);
        std::memcpy(place + 1, value, 4);
        // A negated handle says nothing about the size, so blobEmpty decides; a block number
        // counts as a value unless it is zero. Reference -3 with blobEmpty true gives 0, block 12
        // gives 1 whatever blobEmpty says.
        place[0] = (reference < 0 ? !blobEmpty : reference != 0) ? 1 : 0;
        return;
    }
    case fldBoolean:
        PutU16(place + 1, NormalizeBoolean(GetU16(value)));
        place[0] = 1;
        return;
    case fldBcd:
        StoreBcdAtScale(d, place + 1, value);
        place[0] = 1;
        return;
    default:
        // The source must supply the full physical size in bytes, as no length comes with it.
        std::memcpy(place + 1, value, d.PhysicalSize);
        place[0] = 1;
        return;
    }
}

void TDataCursor::GetFieldValue(int n, const std::uint8_t* buffer, bool& blank, std::uint8_t* value) const
{
    ReadField(CursorFieldOrRaise(n), buffer, blank, value);
}

void TDataCursor::PutFieldValue(int n, std::uint8_t* buffer, bool blobEmpty, bool force, const std::uint8_t* value)
{
    const TFieldDescriptor& d = CursorFieldOrRaise(n);
    if (d.Computed && !force)
        RaiseFieldError(VELLUM_OSEACCES, GetDatabaseName().View(), tableName_.View(), d.FieldName.View());
    WriteField(d, buffer, blobEmpty, value);
    // Expressions may use the field just written. A forced write to a computed field skips this,
    // since the evaluation could replace the value at once.
    if (!d.Computed && hasComputed_) ComputeFields(buffer);
}

void TDataCursor::GetTableFieldValue(int n, const std::uint8_t* buffer, bool& blank, std::uint8_t* value) const
{
    ReadField(TableFieldOrRaise(n), buffer, blank, value);
}

void TDataCursor::PutTableFieldValue(int n, std::uint8_t* buffer, bool blobEmpty, const std::uint8_t* value)
{
    WriteField(TableFieldOrRaise(n), buffer, blobEmpty, value);
    if (hasComputed_) ComputeFields(buffer);
}

void TDataCursor::GetFieldDescriptor(int n, TFieldDescriptor& descriptor) const { descriptor = CursorFieldOrRaise(n); }

void TDataCursor::GetTableFieldDescriptor(int n, TFieldDescriptor& descriptor) const
{
    descriptor = TableFieldOrRaise(n);
}

void TDataCursor::GetFieldDescriptorAt(int position, TFieldDescriptor& descriptor) const
{
    descriptor = CursorFieldOrRaise(position);
}

bool TDataCursor::FindFieldDescriptorByName(std::string_view name, TFieldDescriptor& descriptor) const
{
    // A computed field gives false with the descriptor untouched, a table field gives the table's
    // own answer, and a name outside the cursor's list raises.
    for (const TFieldDescriptor& f : fields_) {
        if (!SameTextAscii(f.FieldName.View(), name)) continue;
        if (f.Computed || table_ == nullptr) return false;
        return table_->FindFieldDescriptorByName(f.FieldName.View(), descriptor);
    }
    RaiseTextError(VELLUM_OUTOFRANGE, GetDatabaseName().View(), tableName_.View(), name);
}

void TDataCursor::FindTableFieldDescriptorByName(std::string_view name, TFieldDescriptor& descriptor) const
{
    if (table_ == nullptr || !table_->FindFieldDescriptorByName(name, descriptor)) {
        // An unknown name does not raise here, unlike in FindFieldDescriptorByName: the caller
        // must test for field number 0.
        descriptor = TFieldDescriptor{};
        descriptor.FieldNumber = 0;
    }
}

int TDataCursor::FieldIndexByName(std::string_view name) const
{
    return table_ != nullptr ? table_->FieldIndexByName(name) : 0;
}

void TDataCursor::SetTableFieldDescriptor(int n, const TFieldDescriptor& descriptor)
{
    // Called for its check alone: it raises without a table or for a number out of range, so the
    // next line has a table and a number that fits 16 bits.
    TableFieldOrRaise(n);
    table_->SetFieldDescriptor(static_cast<std::uint16_t>(n), descriptor);
}

int TDataCursor::GetIndexFieldNumbers(std::uint8_t slot, std::uint16_t* fieldNumbers) const
{
    if (table_ == nullptr || slot >= IndexSlotCount) return 0;
    return table_->GetIndexFieldNumbers(slot, fieldNumbers);
}

void TDataCursor::SetSecondaryIndexCount(int count)
{
    if (table_ != nullptr) table_->SetSecondaryIndexCount(count);
}

void TDataCursor::DropTableCaches(bool trim, bool rereadHeaders)
{
    if (table_ != nullptr) table_->DropCaches(trim, rereadHeaders);
}

std::int32_t TDataCursor::GetBlobBlockCount() const { return table_ != nullptr ? table_->GetBlockCount() : 0; }

int TDataCursor::CompareBookmarks(const std::uint8_t* a, const std::uint8_t* b)
{
    if (UsesRecordNumberOrder()) {
        const std::int32_t x = GetI32(a);
        const std::int32_t y = GetI32(b);
        // Compared rather than subtracted, as the difference of two 32-bit numbers can overflow.
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Keys are compared over the current index's key size, so both bookmarks must belong to that
    // index. Only the sign of the result counts.
    const int c = CompareKeys(a, b, index_.KeySize);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace vellum
