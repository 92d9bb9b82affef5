// The current index as the cursor keeps it, key building, the key comparison of the
// current index, key padding and key stepping.

#include <algorithm>
#include <cstring>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/values/Collation.h"
#include "engine/storage/values/FieldTypes.h"
#include "engine/storage/values/KeyEncoding.h"

namespace vellum {

// Turns records and words into index keys and orders those keys for the index described in index_.
// Building, comparing, padding and stepping walk one layout: for each indexed field a presence
// byte and PartSize value bytes, then, in a non-unique index, the record identifier at the very
// end. The deleted-record and text slots have layouts of their own and branch off early.
// LoadIndexInfo has to fill index_ first, and LoadCharOrder the two character tables, which follow
// the cursor's language. A change to the layout has to be made in all of these groups.
void TDataCursor::LoadCharOrder()
{
    GetLanguageCharMap(localeId_, sortOrderId_, charOrder_.data());
    // charRank_ is the inverse of charOrder_: if charOrder_[5] is 65, charRank_[65] becomes 5.
    // IncrementKey and DecrementKey go from a byte to its rank and back through this pair.
    for (int k = 0; k < 256; ++k) charRank_[charOrder_[k]] = static_cast<std::uint8_t>(k);
}

// Works from index_.Slot, so the caller sets the slot first, as OpenLocal and RebuildDeletedIndex
// do. Record number order has no key, and index_ then stays as Reset leaves it.
void TDataCursor::LoadIndexInfo()
{
    const std::uint8_t slot = index_.Slot;
    index_.Reset();
    if (slot == RecordNumberOrder || table_ == nullptr) return;
    const TIndexDescriptor& d = table_->GetIndexDescriptor(slot);
    // The name's bytes only, not the string's whole capacity.
    if (slot != PrimaryIndexSlot) index_.IndexName.Assign(d.Name.View());
    index_.KeySize = d.KeySize;
    index_.IndexDescending = d.Descending;
    index_.IndexCaseInsensitive = d.CaseInsensitive;
    // Both system slots count as unique because their keys already contain the record identifier
    // and need no further suffix.
    index_.IndexUnique = d.Unique || slot == SysDeletedSlot || slot == SysTextSlot;
    index_.IndexCompression = d.Compression;
    index_.NoCounts = d.NoCounts || slot == SysTextSlot;
    if (slot == SysDeletedSlot || slot == SysTextSlot) {
        // The system keys have a fixed layout; their field lists do not shape the key.
        const int expected = slot == SysDeletedSlot ? RecordIdKeySize : TextKeySize;
        // A stored size of 0 is accepted and replaced by the fixed size; another mismatch means a
        // damaged descriptor.
        if (index_.KeySize != expected && index_.KeySize != 0) RaiseTableCode(VELLUM_INDEXCORRUPT);
        index_.KeySize = expected;
        index_.IndexDescending = false;
        return;
    }
    // Checked before the loop, since the field count bounds the writes into the per-field arrays
    // of index_.
    if (d.FieldCount > MaxIndexFields || index_.KeySize > KeyBufferSize) RaiseTableCode(VELLUM_INDEXCORRUPT);
    index_.IndexFieldCount = d.FieldCount;
    int sum = 0;
    for (int i = 0; i < index_.IndexFieldCount; ++i) {
        index_.FieldNumbers[i] = d.FieldNumbers[i];
        index_.FieldDescending[i] = d.FieldDescending[i] != 0;
        std::uint16_t position = 0;
        const TFieldDescriptor* found = table_->FieldDescriptorByNumber(d.FieldNumbers[i], position);
        if (found == nullptr) RaiseTableCode(VELLUM_INDEXCORRUPT);
        index_.IndexFields[i] = TIndexKeyField(*found);
        // A part takes its value bytes plus one presence byte: parts of 4 and 20 bytes add up to 5
        // + 21 = 26.
        sum += index_.IndexFields[i].PartSize + 1;
    }
    // A key that does not hold its parts (and the suffix) would overrun every key buffer.
    const int needed = sum + (index_.IndexUnique ? 0 : RecordIdSuffixSize);
    if (index_.KeySize != 0 && needed > index_.KeySize) RaiseTableCode(VELLUM_INDEXCORRUPT);
}

// ---- key building ---------------------------------------------------------------------

void TDataCursor::BuildIndexKey(const std::uint8_t* recordBuffer, std::uint8_t* key)
{
    BuildIndexKey(index_, recordBuffer, key);
}

void TDataCursor::BuildIndexKey(const TCurrentIndex& index, const std::uint8_t* recordBuffer, std::uint8_t* key) const
{
    const int k = std::clamp(index.KeySize, 0, KeyBufferSize);
    // The zeroes are what encodes a null field: BuildKeyPart writes nothing for one, so its
    // presence byte stays 0 and an ascending key puts it before the values, which start with 1.
    std::memset(key, 0, static_cast<std::size_t>(k));
    if (index.Slot == SysDeletedSlot) {
        BuildRecordIdKey(recordBuffer, key);
        return;
    }
    // A text key needs a word; from a record alone it is the record's lowest key.
    if (index.Slot == SysTextSlot || index.Slot == RecordNumberOrder) return;
    int offset = 0;
    for (int i = 0; i < index.IndexFieldCount; ++i) {
        BuildKeyPart(index, i, recordBuffer, key + offset);
        offset += index.IndexFields[i].PartSize + 1;
    }
    // The suffix is placed from the end of the key, not straight after the parts, and a gap
    // between them stays zero. It keeps the keys of records with equal field values distinct.
    if (!index.IndexUnique && k >= RecordIdSuffixSize)
        EncodeKeyInteger(GetRecordIdentifier(recordBuffer), key + k - RecordIdSuffixSize);
}

void TDataCursor::BuildKeyPart(const TCurrentIndex& index, int i, const std::uint8_t* recordBuffer,
                               std::uint8_t* part) const
{
    const TIndexKeyField& field = index.IndexFields[i];
    // An index that descends as a whole is turned round by the comparison, so its parts are
    // encoded ascending. Passing the descent on here as well would cancel it out.
    const bool descending = !index.IndexDescending && index.FieldDescending[i];
    // The value of an auto-increment part comes from the record's fixed identifier position
    // instead of field.Offset, and no null test applies to it.
    if (field.IsAutoInc()) {
        part[0] = 1;
        EncodeFieldKey(fldInteger, 4, recordBuffer + AutoIncFieldOffset, part, false, descending, localeId_,
                       sortOrderId_);
    } else if (recordBuffer[field.Offset] != 0) {
        part[0] = 1;
        EncodeFieldKey(field.Type, field.PhysicalSize, recordBuffer + field.Offset + 1, part,
                       index.IndexCaseInsensitive, descending, localeId_, sortOrderId_);
    }
}

// Tells without building keys whether two record images give the same key in a slot, by comparing
// the raw bytes the key is made from. False means not proven equal: "abc" and "ABC" differ here
// even if the index ignores case. System slots, blob fields and unknown fields also answer false.
bool TDataCursor::KeyPartsMatch(std::uint8_t slot, const std::uint8_t* a, const std::uint8_t* b, std::size_t size) const
{
    if (table_ == nullptr || slot == SysDeletedSlot || slot == SysTextSlot || slot == RecordNumberOrder) return false;
    // The identifier: the suffix of a non-unique key and the value of an auto-increment part.
    if (size < RecordIdOffset + 4 || std::memcmp(a + RecordIdOffset, b + RecordIdOffset, 4) != 0) return false;
    const TIndexDescriptor& d = table_->GetIndexDescriptor(slot);
    if (d.FieldCount > MaxIndexFields || d.KeySize > KeyBufferSize) return false;
    int sum = 0;
    for (int i = 0; i < d.FieldCount; ++i) {
        std::uint16_t position = 0;
        const TFieldDescriptor* field = table_->FieldDescriptorByNumber(d.FieldNumbers[i], position);
        if (field == nullptr || field->FieldType == fldBlob) return false;
        // The presence byte and the value.
        const std::size_t end = std::size_t{field->Offset} + 1 + field->PhysicalSize;
        if (end > size || std::memcmp(a + field->Offset, b + field->Offset, end - field->Offset) != 0) return false;
        sum += TIndexKeyField(*field).PartSize + 1;
    }
    // The same room rule as in LoadIndexInfo: a descriptor whose parts do not fit its key size
    // gets no positive answer.
    return d.KeySize == 0 || sum + (d.Unique ? 0 : RecordIdSuffixSize) <= d.KeySize;
}

void TDataCursor::BuildRecordIdKey(const std::uint8_t* recordBuffer, std::uint8_t* key) const
{
    // The state byte leads, so deleted records gather behind the others: record 7 has the key 0, 7
    // while it is active and 1, 7 once deleted.
    key[0] = recordBuffer[RecordStateOffset] == RecordDeleted ? 1 : 0;
    EncodeKeyInteger(GetRecordIdentifier(recordBuffer), key + 1);
}

void TDataCursor::BuildTextKey(std::uint16_t fieldNumber, std::string_view word, std::int32_t recordId,
                               std::uint8_t* key) const
{
    std::memset(key, 0, TextKeySize);
    key[0] = 1;
    EncodeKeyWord(fieldNumber, key + 1);
    // One byte less than the word area is copied, so a zero always follows the word. Longer words
    // that agree up to the cut share their text and differ in the identifier.
    const std::size_t length = std::min<std::size_t>(word.size(), TextKeyWordSize - 1);
    std::memcpy(key + TextKeyFieldEnd, word.data(), length);
    // Upper-cased in place after the copy, which leaves the caller's word as it was.
    UpperCaseLocale(localeId_, sortOrderId_, reinterpret_cast<char*>(key + TextKeyFieldEnd), length);
    EncodeKeyInteger(recordId, key + TextKeyWordEnd);
}

// ---- comparison -----------------------------------------------------------------------

int TDataCursor::CompareTextKeys(const std::uint8_t* a, const std::uint8_t* b, int n) const
{
    // n may end in any section, which lets a caller compare a leading piece of a key. The leading
    // byte and field number compare as bytes, the word by language, and the identifier decides
    // between equal words.
    int r = CompareBytes(a, b, static_cast<std::size_t>(std::min(n, TextKeyFieldEnd)));
    if (r != 0 || n <= TextKeyFieldEnd) return r;
    const int word = std::min(n - TextKeyFieldEnd, TextKeyWordSize);
    r = CompareLocaleText(localeId_, sortOrderId_, reinterpret_cast<const char*>(a + TextKeyFieldEnd), false,
                          static_cast<std::size_t>(word), reinterpret_cast<const char*>(b + TextKeyFieldEnd));
    if (r != 0 || n <= TextKeyWordEnd) return r;
    return CompareBytes(a + TextKeyWordEnd, b + TextKeyWordEnd,
                        static_cast<std::size_t>(std::min(n - TextKeyWordEnd, RecordIdSuffixSize)));
}

// Compares the first n bytes part by part, strings by language and the rest as bytes. With parts
// of 4 and 20 bytes and n = 10, the first part uses 5 bytes, the second its presence byte, and 4
// characters of the string remain.
int TDataCursor::CompareFieldsCollated(const TCurrentIndex& index, const std::uint8_t* a, const std::uint8_t* b,
                                        int n) const
{
    int offset = 0;
    for (int i = 0; i < index.IndexFieldCount && offset < n; ++i) {
        const TIndexKeyField& field = index.IndexFields[i];
        const int size = field.PartSize;
        int r;
        if (field.Type == fldString) {
            r = CompareBytes(a + offset, b + offset, 1);
            const int remaining = n - offset - 1;
            if (r == 0 && remaining > 0)
                r = CompareLocaleText(localeId_, sortOrderId_, reinterpret_cast<const char*>(a + offset + 1), false,
                                      static_cast<std::size_t>(std::min(size, remaining)),
                                      reinterpret_cast<const char*>(b + offset + 1));
        } else {
            r = CompareBytes(a + offset, b + offset, static_cast<std::size_t>(std::min(size + 1, n - offset)));
        }
        // The two flags are joined by "or", so a descending field in a descending index is turned
        // once, not twice. The turn covers the presence byte too, which puts nulls last in such a
        // part.
        if (index.IndexDescending || index.FieldDescending[i]) r = -r;
        if (r != 0) return r;
        offset += size + 1;
    }
    // What follows the parts is turned only when the whole index descends. Under a descending
    // field alone, records with equal values still follow in ascending identifier order.
    if (offset < n) return CompareBytes(a + offset, b + offset, static_cast<std::size_t>(n - offset), index.IndexDescending);
    return 0;
}

int TDataCursor::CompareKeys(const std::uint8_t* a, const std::uint8_t* b, int n)
{
    return CompareKeys(index_, a, b, n);
}

// The system slots are sorted out before the language is looked at, because index_ holds no field
// list for them. A length of zero or less compares as equal.
int TDataCursor::CompareKeys(const TCurrentIndex& index, const std::uint8_t* a, const std::uint8_t* b, int n) const
{
    if (n <= 0) return 0;
    if (index.Slot == SysTextSlot) return CompareTextKeys(a, b, n);
    if (index.Slot == SysDeletedSlot) return CompareBytes(a, b, static_cast<std::size_t>(n));
    if (localeId_ == 0) return CompareBytes(a, b, static_cast<std::size_t>(n), index.IndexDescending);
    return CompareFieldsCollated(index, a, b, n);
}

// Tells whether a plain byte comparison, forward or reversed, can stand in for CompareKeys. None
// is also the answer for an index without strings under a language, so the two methods have to be
// changed together.
TKeyByteOrder TDataCursor::KeyByteOrder() const
{
    // As CompareKeys decides.
    if (index_.Slot == SysTextSlot) return TKeyByteOrder::None;
    if (index_.Slot == SysDeletedSlot) return TKeyByteOrder::Ascending;
    if (localeId_ == 0) return index_.IndexDescending ? TKeyByteOrder::Descending : TKeyByteOrder::Ascending;
    return TKeyByteOrder::None;
}

// ---- padding and stepping -------------------------------------------------------------

bool TDataCursor::IsStringByte(int i) const
{
    // Presence bytes are not string bytes. With a number part of 4 bytes and a string part of 20,
    // bytes 0 to 5 answer false, 6 to 25 true, and the suffix behind them false.
    if (index_.Slot == SysTextSlot) return i >= TextKeyFieldEnd && i < TextKeyWordEnd;
    if (index_.Slot == SysDeletedSlot) return false;
    int offset = 0;
    for (int f = 0; f < index_.IndexFieldCount; ++f) {
        const TIndexKeyField& field = index_.IndexFields[f];
        const int size = field.PartSize;
        if (i <= offset + size) return i > offset && field.Type == fldString;
        offset += size + 1;
    }
    return false;
}

// Keeps the first n bytes and fills the rest up to the key size, giving a bound for the keys that
// share that beginning. High refers to values: in an index that descends as a whole, the high
// filling compares lowest.
void TDataCursor::PadKey(std::uint8_t* key, int n, bool high) const
{
    const int k = std::clamp(index_.KeySize, 0, KeyBufferSize);
    n = std::max(n, 0);
    auto fill = [&](int from, int to, bool up, bool string) {
        // String bytes take the first or last character of the language's order, because 0x00 and
        // 0xFF need not be its extremes.
        const std::uint8_t value = string ? charOrder_[up ? 255 : 0] : (up ? 0xFF : 0x00);
        for (int i = std::max(from, n); i < std::min(to, k); ++i) key[i] = value;
    };
    if (index_.Slot == SysTextSlot) {
        fill(0, TextKeyFieldEnd, high, false);
        fill(TextKeyFieldEnd, TextKeyWordEnd, high, true);
        fill(TextKeyWordEnd, k, high, false);
        return;
    }
    int offset = 0;
    if (index_.Slot != SysDeletedSlot) {
        for (int f = 0; f < index_.IndexFieldCount && offset < k; ++f) {
            const TIndexKeyField& field = index_.IndexFields[f];
            const int size = field.PartSize;
            // A collated comparison inverts a descending field, so its extremes swap; under
            // language 0 its bytes are inverted already.
            const bool up = high != (localeId_ != 0 && index_.FieldDescending[f] && !index_.IndexDescending);
            fill(offset, offset + 1, up, false);
            fill(offset + 1, offset + 1 + size, up, field.Type == fldString);
            offset += size + 1;
        }
    }
    // Fills the suffix and what else follows the parts. For the deleted-record slot offset is
    // still 0, so this fills the key from n to its end.
    fill(offset, k, high, false);
}

void TDataCursor::PadKeyLow(std::uint8_t* key, int n) const { PadKey(key, n, false); }

void TDataCursor::PadKeyHigh(std::uint8_t* key, int n) const { PadKey(key, n, true); }

void TDataCursor::ExtremeKey(std::uint8_t* key, bool high) const
{
    const int k = std::clamp(index_.KeySize, 0, KeyBufferSize);
    if (index_.Slot == SysTextSlot || index_.Slot == SysDeletedSlot || localeId_ == 0) {
        PadKey(key, 0, high);
        return;
    }
    // Sets the bytes behind the parts, such as the identifier suffix; the loop then overwrites the
    // parts themselves.
    std::memset(key, high ? 0xFF : 0x00, static_cast<std::size_t>(k));
    int offset = 0;
    for (int i = 0; i < index_.IndexFieldCount; ++i) {
        const TIndexKeyField& field = index_.IndexFields[i];
        const int size = field.PartSize;
        // The comparison inverts a descending field: its lowest key part is the highest value.
        const bool up = high != (index_.FieldDescending[i] && !index_.IndexDescending);
        // Uses the real presence values 0 and 1, where PadKey would write 0x00 and 0xFF. For an
        // ascending field the lowest part is therefore a null.
        key[offset] = up ? 1 : 0;
        const std::uint8_t value = field.Type == fldString ? charOrder_[up ? 255 : 0] : (up ? 0xFF : 0x00);
        std::memset(key + offset + 1, value, static_cast<std::size_t>(size));
        offset += size + 1;
    }
}

void TDataCursor::LowestKey(std::uint8_t* key) const { ExtremeKey(key, false); }

void TDataCursor::HighestKey(std::uint8_t* key) const { ExtremeKey(key, true); }

// Steps the first n bytes to the next higher value, from the last byte with a carry to the left:
// 01 FF becomes 02 00. FF FF cannot grow and is restored to FF FF instead of wrapping to zero.
void TDataCursor::IncrementKey(std::uint8_t* key, int n) const
{
    n = std::clamp(n, 0, KeyBufferSize);
    const bool collated = Collated();
    for (int i = n - 1; i >= 0; --i) {
        if (collated && IsStringByte(i)) {
            // The next character of the collation that compares differently.
            for (int r = charRank_[key[i]] + 1; r < 256; ++r) {
                // Characters that compare equal are passed over; stepping to one of them would
                // leave the key equal to the old one in the comparison.
                if (CompareLocaleChar(localeId_, sortOrderId_, static_cast<char>(charOrder_[r]),
                                      static_cast<char>(key[i])) != 0) {
                    key[i] = charOrder_[r];
                    return;
                }
            }
            key[i] = charOrder_[0];
        } else {
            if (key[i] != 0xFF) {
                ++key[i];
                return;
            }
            key[i] = 0x00;
        }
    }
    // A carry out of the first byte: the highest key over the n bytes.
    for (int i = 0; i < n; ++i) key[i] = collated && IsStringByte(i) ? charOrder_[255] : 0xFF;
}

// The mirror of IncrementKey, with a borrow in place of the carry: 02 00 becomes 01 FF, and 00 00
// stays 00 00.
void TDataCursor::DecrementKey(std::uint8_t* key, int n) const
{
    n = std::clamp(n, 0, KeyBufferSize);
    const bool collated = Collated();
    for (int i = n - 1; i >= 0; --i) {
        if (collated && IsStringByte(i)) {
            for (int r = charRank_[key[i]] - 1; r >= 0; --r) {
                if (CompareLocaleChar(localeId_, sortOrderId_, static_cast<char>(charOrder_[r]),
                                      static_cast<char>(key[i])) != 0) {
                    key[i] = charOrder_[r];
                    return;
                }
            }
            // No lower character differs, so the byte takes the last one of the order and the
            // borrow moves on to the byte on its left.
            key[i] = charOrder_[255];
        } else {
            if (key[i] != 0x00) {
                --key[i];
                return;
            }
            key[i] = 0xFF;
        }
    }
    for (int i = 0; i < n; ++i) key[i] = collated && IsStringByte(i) ? charOrder_[0] : 0x00;
}

}  // namespace vellum
