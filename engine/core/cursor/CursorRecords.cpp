// Record operations: record buffers and defaults, constraint checks, append, modify,
// cancel, delete, the take-back of an insert, and the result checks.
//
// A change runs under the table's write lock and the record's lock (taken in this order,
// released in reverse). Every check that can refuse the change runs before the first key
// is touched; a failure after that takes back what was done and writes the table again, so
// no index entry ever points at a record that was not written and a rejected change leaves
// no trace: the index and BLOB files put back every page and block the change reached
// (keys, "Sys Deleted" and text keys, counters, chains), the record and its place are put
// back by the operation.
//
// A record's full-text keys change with its fields (after the other keys), and its modified
// BLOBs are stored after them.

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/cursor/CurrentIndexScope.h"
#include "engine/core/cursor/DataCursor.h"
#include "engine/core/cursor/remote/CursorRemote.h"
#include "engine/core/session/DataSession.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/values/Collation.h"
#include "engine/storage/values/FieldTypes.h"
#include "engine/storage/values/ValueText.h"
#include "platform/db/values/Bcd.h"
#include "platform/db/values/StoredDateTime.h"
#include "platform/db/values/TextScan.h"
#include "platform/win/Clock.h"

namespace vellum {

namespace {

using TKey = std::vector<std::uint8_t>;

// Builds a key of "Sys Deleted" from an otherwise zeroed record image that holds just the state
// and the identifier. Callers make that index current before they search or change it with the
// key.
void StateKey(std::uint8_t state, std::int32_t identifier, std::uint8_t* key, const TDataCursor& cursor)
{
    std::uint8_t image[RecordFieldsOffset] = {};
    image[RecordStateOffset] = state;
    PutI32(image + RecordIdOffset, identifier);
    cursor.BuildRecordIdKey(image, key);
}

std::int32_t Today()
{
    const platform::win::SYSTEMTIME now = platform::win::GetLocalTime();
    std::int32_t date = 0;
    platform::db::TryEncodeDate(now.wYear, now.wMonth, now.wDay, date);
    return date;
}

std::int32_t TimeOfDay()
{
    const platform::win::SYSTEMTIME now = platform::win::GetLocalTime();
    std::int32_t time = 0;
    platform::db::TryEncodeTime(now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, time);
    return time;
}

// The default text in the field's stored form; false for a type without defaults.
bool DefaultValue(const TFieldDescriptor& d, std::uint8_t* value)
{
    const std::string_view text = d.DefaultValue.View();
    switch (d.FieldType) {
    case fldString: {
        // One byte stays free for the closing zero: a physical size of 11 takes at most 10
        // characters. The zero itself is not written, so the caller must pass a zeroed buffer.
        const std::size_t n = std::min<std::size_t>(text.size(), d.PhysicalSize > 0 ? d.PhysicalSize - 1u : 0u);
        std::memcpy(value, text.data(), n);
        return true;
    }
    case fldDate: {
        std::int32_t date = 0;
        if (SameTextAscii(text, "CURRENT_DATE"))
            date = Today();
        else
            TryStrToAnsiDate(text, date);
        PutI32(value, date);
        return true;
    }
    case fldTime: {
        std::int32_t time = 0;
        if (SameTextAscii(text, "CURRENT_TIME"))
            time = TimeOfDay();
        else
            TryStrToAnsiTime(text, time);
        PutI32(value, time);
        return true;
    }
    case fldTimestamp: {
        // A timestamp default also takes the words for date or time alone, with the other part 0.
        // Text that is no full timestamp gets a second try as a plain date, which then means its
        // midnight.
        double stamp = 0;
        if (SameTextAscii(text, "CURRENT_TIMESTAMP"))
            stamp = platform::db::MakeStoredTimestamp(Today(), TimeOfDay());
        else if (SameTextAscii(text, "CURRENT_DATE"))
            stamp = platform::db::MakeStoredTimestamp(Today(), 0);
        else if (SameTextAscii(text, "CURRENT_TIME"))
            stamp = platform::db::MakeStoredTimestamp(0, TimeOfDay());
        else if (!TryStrToAnsiDateTime(text, stamp)) {
            std::int32_t date = 0;
            if (TryStrToAnsiDate(text, date)) stamp = platform::db::MakeStoredTimestamp(date, 0);
        }
        PutF64(value, stamp);
        return true;
    }
    case fldBoolean: {
        std::uint16_t b = 0;
        TryStrToAnsiBoolean(text, b);
        PutU16(value, NormalizeBoolean(b));
        return true;
    }
    case fldSmallInt:
    case fldInteger:
    case fldWord:
    case fldLargeInt: {
        std::int64_t v = 0;
        TryStrToAnsiLargeInt(text, v);
        // The number is parsed at 64 bits and stored in the width of the field, 8, 4 or 2 bytes.
        // Small integers and words share the 2-byte form: -1 and 65535 have the same bytes and
        // differ only in how they are read.
        if (d.FieldType == fldLargeInt) PutI64(value, v);
        else if (d.FieldType == fldInteger) PutI32(value, static_cast<std::int32_t>(v));
        else PutU16(value, static_cast<std::uint16_t>(v));
        return true;
    }
    case fldFloat: {
        double v = 0;
        TryStrToAnsiFloat(text, v);
        PutF64(value, v);
        return true;
    }
    case fldBcd: {
        Currency c = 0;
        TryStrToAnsiCurrency(text, c);
        StoreBcd(CurrencyToBcd(d.PhysicalScale, c), value);
        return true;
    }
    case fldBlob: return false;
    default: return true;
    }
}

// The take-back of the index and BLOB files over one record change: a failure puts every
// page and block the change reached back as it was (a table without BLOB fields has no
// BLOB part).
class TChangeTakeBack {
public:
    // Files that are not open stay null and are left out of each later step. The object is made
    // under the write lock and before the try block, so the catch block can still reach it.
    explicit TChangeTakeBack(TDataTable& table)
        : index_(table.GetIndexFile().IsOpen() ? &table.GetIndexFile() : nullptr),
          blob_(table.HasBlobFields() && table.GetBlobFile().IsOpen() ? &table.GetBlobFile() : nullptr)
    {
        if (index_ != nullptr) index_->BeginChange();
        if (blob_ != nullptr) blob_->BeginChange();
    }
    ~TChangeTakeBack()
    {
        if (blob_ != nullptr) blob_->EndChange();
        if (index_ != nullptr) index_->EndChange();
    }
    TChangeTakeBack(const TChangeTakeBack&) = delete;
    TChangeTakeBack& operator=(const TChangeTakeBack&) = delete;
    // Restores the pages and blocks but does not end the change; the destructor does that on
    // success and failure alike. The record data is outside its reach, so the operations put the
    // record back after this call.
    void TakeBack()
    {
        if (index_ != nullptr) index_->TakeBackChange();
        if (blob_ != nullptr) blob_->TakeBackChange();
    }

private:
    TIndexFile* index_;
    TBlobFile* blob_;
};

// Marks all three files as changed, as a take-back rewrites cached index, BLOB and record data
// that an earlier flush may already have written.
constexpr TDataCursor::TFlushFlags ChangeTakenBack{.Force = false, .Trim = false, .BlobChanged = true,
                                                   .IndexChanged = true, .DataChanged = true};

template <class T>
int Sign(T a, T b)
{
    // Comparing instead of subtracting keeps large values from overflowing. Two doubles of which
    // one is not a number give 0, which CheckFieldLimit counts as within the limit.
    return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

// ---- buffers, defaults, constraints ---------------------------------------------------

void TDataCursor::ClearRecordBuffer(std::uint8_t* buffer) const { std::memset(buffer, 0, recordBufferSize_); }

// Starts from an all-zero buffer, in which the fields are blank, and fills in the defaults of the
// fields that have one and a place in the record.
void TDataCursor::InitRecordBuffer(std::uint8_t* buffer) const
{
    ClearRecordBuffer(buffer);
    if (!hasDefaults_ || table_ == nullptr) return;
    for (std::uint16_t i = 1; i <= table_->GetFieldCount(); ++i) {
        const TFieldDescriptor* d = table_->GetFieldDescriptor(i);
        if (d == nullptr || d->DefaultValue.empty() || !d->HasRecordPlace()) continue;
        std::uint8_t value[ValueBufferSize + 64] = {};
        if (!DefaultValue(*d, value)) continue;
        // An empty default text leaves the field blank instead of storing an empty string as a
        // value.
        if (d->FieldType == fldString && value[0] == 0) continue;
        // The byte at the offset marks the field as filled and the value follows it: a 4-byte
        // field at offset 20 has its mark at 20 and its value at 21 to 24.
        buffer[d->Offset] = 1;
        std::memcpy(buffer + d->Offset + 1, value, d->PhysicalSize);
    }
}

// Kind 1 checks a minimum, other kinds a maximum. A limit text that cannot be read as the field's
// type sets no limit, so the value passes, as it does for types not listed here.
bool TDataCursor::CheckFieldLimit(const ShortString& limit, int kind, const TFieldDescriptor& d,
                                  const std::uint8_t* value) const
{
    const std::string_view text = limit.View();
    int c = 0;
    switch (d.FieldType) {
    case fldString: {
        const std::string bound(text);
        // Text limits follow the cursor's locale and sort order, not the byte values, so they
        // agree with the order that collation gives.
        c = CompareLocaleText(localeId_, sortOrderId_, reinterpret_cast<const char*>(value), false, 0, bound.c_str());
        break;
    }
    case fldDate: {
        std::int32_t bound = 0;
        if (!TryStrToAnsiDate(text, bound)) return true;
        c = Sign(GetI32(value), bound);
        break;
    }
    case fldTime: {
        std::int32_t bound = 0;
        if (!TryStrToAnsiTime(text, bound)) return true;
        c = Sign(GetI32(value), bound);
        break;
    }
    case fldTimestamp: {
        double bound = 0;
        if (!TryStrToAnsiDateTime(text, bound)) {
            std::int32_t date = 0;
            if (!TryStrToAnsiDate(text, date)) return true;
            // A date alone stands for its midnight. As a maximum it therefore refuses a time later
            // on that same day.
            bound = platform::db::MakeStoredTimestamp(date, 0);
        }
        c = Sign(GetF64(value), bound);
        break;
    }
    case fldSmallInt:
    case fldInteger:
    case fldWord:
    case fldLargeInt: {
        std::int64_t bound = 0;
        if (!TryStrToAnsiLargeInt(text, bound)) return true;
        std::int64_t v = 0;
        if (d.FieldType == fldSmallInt) v = GetI16(value);
        else if (d.FieldType == fldWord) v = GetU16(value);
        else if (d.FieldType == fldInteger) v = GetI32(value);
        else v = static_cast<std::int64_t>(GetU64(value));
        c = Sign(v, bound);
        break;
    }
    case fldFloat: {
        double bound = 0;
        if (!TryStrToAnsiFloat(text, bound)) return true;
        c = Sign(GetF64(value), bound);
        break;
    }
    case fldBcd: {
        Currency bound = 0;
        if (!TryStrToAnsiCurrency(text, bound)) return true;
        c = Sign(BcdToCurrency(LoadBcd(value)), bound);
        break;
    }
    default: return true;
    }
    // Both limits belong to the permitted range: with a minimum of 10 the value 10 gives c = 0 and
    // passes, 9 gives -1 and fails.
    return kind == 1 ? c >= 0 : c <= 0;
}

// Raises for the first field that breaks a rule, in field order. The append and modify operations
// call it before they lock, so a refusal here has nothing to take back.
void TDataCursor::CheckFieldConstraints(const std::uint8_t* buffer) const
{
    if (!hasConstraints_ || table_ == nullptr) return;
    // One buffer of the largest physical size (a string of up to 255 bytes with its zero).
    std::vector<std::uint8_t> value;
    for (std::uint16_t i = 1; i <= table_->GetFieldCount(); ++i) {
        const TFieldDescriptor* d = table_->GetFieldDescriptor(i);
        if (d == nullptr || !(d->Required || !d->MinValue.empty() || !d->MaxValue.empty())) continue;
        value.assign(std::max<std::size_t>(d->PhysicalSize, 8) + 1, 0);
        bool blank = false;
        ReadField(*d, buffer, blank, value.data());
        auto fail = [&](EngineCode code) {
            RaiseFieldError(code, GetDatabaseName().View(), tableName_.View(), d->FieldName.View());
        };
        if (d->Required && blank) fail(VELLUM_REQDERR);
        // A blank field that is not required is still held against its limits, as zero or empty
        // text: a number field with a minimum of 1 refuses a blank.
        if (blank) std::fill(value.begin(), value.end(), 0);
        if (!d->MinValue.empty() && !CheckFieldLimit(d->MinValue, 1, *d, value.data())) fail(VELLUM_MINVALERR);
        if (!d->MaxValue.empty() && !CheckFieldLimit(d->MaxValue, 2, *d, value.data())) fail(VELLUM_MAXVALERR);
    }
}

// ---- helpers --------------------------------------------------------------------------

std::vector<std::uint8_t> TDataCursor::RecordKeySlots() const
{
    std::vector<std::uint8_t> slots;
    RecordKeySlots(slots);
    return slots;
}

// Lists the indexes whose keys come from the record's fields: the primary one unless it is
// internal, then slots 1 to the number of secondary ones. "Sys Deleted" is left out, as its state
// key is handled in a step of its own. The caller's vector is refilled, so its memory can serve
// again.
void TDataCursor::RecordKeySlots(std::vector<std::uint8_t>& slots) const
{
    slots.clear();
    const int secondaries = GetSecondaryIndexCount();
    slots.reserve(static_cast<std::size_t>(std::max(secondaries, 0)) + 1);
    if (!GetInternalPrimaryIndex()) slots.push_back(PrimaryIndexSlot);
    for (int s = 1; s <= secondaries; ++s) slots.push_back(static_cast<std::uint8_t>(s));
}

bool TDataCursor::Optimistic() const
{
    // Without a session the cursor counts as pessimistic.
    const TDataSession* session = GetSession();
    return session != nullptr && session->GetLockProtocol() == lpOptimistic;
}

// Under "Sys Deleted" as the current index.
bool TDataCursor::RecordIdExists(std::int32_t identifier)
{
    // A deleted record keeps its identifier under the deleted state, so an identifier is free only
    // when neither state has a key for it.
    std::uint8_t key[KeyBufferSize] = {};
    StateKey(RecordActive, identifier, key, *this);
    if (KeyExists(key)) return true;
    StateKey(RecordDeleted, identifier, key, *this);
    return KeyExists(key);
}

// Brings the cursor up to date after its own write. The bitmaps take the record in or out first,
// then the range's ordinals are counted again, and the position is sought last because it depends
// on both. Without reposition the position stays as it is.
void TDataCursor::AfterOwnChange(std::int32_t n, bool present, bool reposition)
{
    // The range, live and filter bitmaps take the record in or out.
    if (bitmapMode_ && n > 0) {
        if (present)
            RecomputeForRecord(n, currentRecord_ ? currentRecord_->GetBuffer() : nullptr);
        else
            RecomputeForRemovedRecord(n);
    }
    ComputeRangeBounds();
    if (!reposition) return;
    // The cursor stands on its own appended or changed record, not at an end.
    if (present && currentRecord_) atBof_ = atEof_ = false;
    Resync();
}

// Releases the record's lock before the table's. Each has its own try block, so a failed record
// unlock does not keep the table locked.
void TDataCursor::ReleaseAfterFailure(bool recordLocked, std::uint32_t n)
{
    // The error that brought us here is the one passed on.
    try {
        if (recordLocked) UnlockRecord(n);
    } catch (...) {
    }
    try {
        UnlockTableWrite();
    } catch (...) {
    }
}

void TDataCursor::CheckResult(EngineCode code, std::string_view text) const
{
    if (code != 0) RaiseTextError(code, GetDatabaseName().View(), tableName_.View(), text);
}

void TDataCursor::CheckBlobResult(EngineCode code, std::string_view fieldName) const
{
    if (code != 0) RaiseFieldError(code, GetDatabaseName().View(), tableName_.View(), fieldName);
}

// Copies the current record into the buffer field by field. Auto-increment and computed fields are
// skipped, so the copy does not carry them over. An empty position is reported as a code, not
// raised, and a null buffer just tests whether there is a current record.
EngineCode TDataCursor::CloneCurrentRecord(std::uint8_t* buffer)
{
    if (remote_) return TCursorRemote::CloneCurrentRecord(*this, buffer);
    TReadScope read(*this);
    if (atBof_ && atEof_) return VELLUM_NOCURRREC;
    RefreshCurrentRecord(TReadDirection::Forward);
    if (buffer == nullptr || !currentRecord_) return 0;
    ClearRecordBuffer(buffer);
    const std::uint8_t* source = currentRecord_->GetBuffer();
    // The source's BLOBs are opened on a copy of the current record.
    std::vector<std::uint8_t> from(source, source + recordBufferSize_);
    std::vector<std::uint8_t> value;
    for (int i = 1; i <= GetCursorFieldCount(); ++i) {
        const TFieldDescriptor& d = *CursorField(i);
        if (d.IsAutoInc() || d.Computed) continue;
        bool blank = true;
        value.assign(std::max<std::size_t>(d.PhysicalSize, 8), 0);
        ReadField(d, source, blank, value.data());
        // Blank fields need no copy: the cleared buffer already shows them as blank.
        if (blank) continue;
        if (d.FieldType == fldBlob) {
            CopyBlobValue(i, from.data(), buffer);
            continue;
        }
        PutFieldValue(i, buffer, false, false, value.data());
    }
    // The identifier goes along only when the caller supplies identifiers itself; otherwise the
    // append assigns a new one.
    if (suppressAutoInc_) SetRecordIdentifier(buffer, GetRecordIdentifier(source));
    return 0;
}

// ---- append ---------------------------------------------------------------------------

void TDataCursor::PlaceAppendedRecord(std::uint8_t* buffer, const std::vector<std::uint8_t>& slots,
                                      std::int32_t identifier, TAppendPlace& place)
{
    // Each key build writes the whole key size of its index.
    std::uint8_t key[KeyBufferSize];
    std::uint8_t other[KeyBufferSize];
    TRecord* record = nullptr;
    // The slot already current keeps the state the cursor loaded for it: an append on the
    // cursor's own index reloads nothing for that index's key.
    const auto makeCurrent = [this](std::uint8_t slot) {
        if (index_.Slot != slot) SetCurrentIndex(slot);
    };
    try {
        // The members of place are filled as the steps succeed. After an exception the caller
        // reads from Locked, KeyInserted and Placed what has to be undone, so each flag must be
        // set right after its step.
        place.Identifier = identifier;
        place.Number = GetInsertRecordNumber();
        if (!IsLockFree() && table_->AppendNeedsRecordLock(place.Number)) {
            LockRecord(place.Number);
            place.Locked = true;
        }
        // The identifier has to be in the buffer before the keys are built from it, as an index
        // may contain that field.
        SetRecordIdentifier(buffer, identifier);
        // Every check before the first change. A gathered index finds its duplicates when
        // it is built; only a unique index is made current for its check. The last one
        // checks its key in the descent that inserts it, as the first change, unless the
        // identifier's check comes after it.
        const bool identifierChecked = suppressAutoInc_ && !SlotKeysDeferred(SysDeletedSlot);
        // The value slots.size() stands for no slot. With slots 0, 1 and 2, of which 0 and 2 are
        // unique, slot 0 is checked by a lookup and slot 2 by its insert. If the identifier is to
        // be checked too, both are looked up, so that no key goes in before that check.
        std::size_t checkedByInsert = slots.size();
        if (UniqueChecksApply()) {
            std::size_t last = slots.size();
            for (std::size_t i = 0; i < slots.size(); ++i)
                if (!SlotKeysDeferred(slots[i]) && table_->GetIndexDescriptor(slots[i]).Unique) last = i;
            if (!identifierChecked) checkedByInsert = last;
            for (std::size_t i = 0; i <= last && i < slots.size(); ++i) {
                if (i == checkedByInsert || SlotKeysDeferred(slots[i]) || !table_->GetIndexDescriptor(slots[i]).Unique)
                    continue;
                makeCurrent(slots[i]);
                BuildIndexKey(buffer, key);
                if (UniqueKeyExists(key)) RaiseKeyViolation();
            }
        }
        if (identifierChecked) {
            makeCurrent(SysDeletedSlot);
            if (RecordIdExists(identifier)) RaiseKeyViolation();
        }
        if (checkedByInsert < slots.size()) {
            makeCurrent(slots[checkedByInsert]);
            BuildIndexKey(buffer, key);
            // A false result means that the key is there already. KeyInserted is then still false,
            // so the caller knows that no key went in.
            if (!InsertUniqueKey(key, static_cast<std::int32_t>(place.Number))) RaiseKeyViolation();
            place.KeyInserted = true;
        }
        makeCurrent(SysDeletedSlot);
        while (!AllocRecord(record)) AfterRestart(false);
        place.Placed = true;
        const std::uint32_t expected = place.Number;
        // The number so far was a forecast, needed for the lock and the first key. From here on
        // the number of the place really allocated counts.
        place.Number = record->GetRecordNumber();
        const std::int32_t n = static_cast<std::int32_t>(place.Number);
        // What the place held is saved before it is overwritten; TakeBackAppendedRecord writes it
        // back.
        place.Previous.assign(record->GetBuffer(), record->GetBuffer() + table_->GetRecordSize());
        place.Reused = record->GetRecordState() == RecordDeleted;
        place.OldId = record->GetAutoIncValue();
        // The key inserted before names the place the allocation was to give.
        if (place.KeyInserted && place.Number != expected) RaiseTableCode(VELLUM_FILECORRUPT);
        // The keys: the state key first, while its index is the current one.
        StateKey(RecordActive, identifier, key, *this);
        // A reused place still has a key for its deleted state under the old identifier, which
        // becomes the new active key. A place new to the file has none, so its key is inserted.
        if (place.Reused) {
            StateKey(RecordDeleted, place.OldId, other, *this);
            ReplaceKey(other, key, n);
        } else {
            InsertKey(key, n);
        }
        for (std::size_t i = 0; i < slots.size(); ++i) {
            // This index got its key during the duplicate check; a second insert would double it.
            if (i == checkedByInsert) continue;
            makeCurrent(slots[i]);
            BuildIndexKey(buffer, key);
            InsertKey(key, n);
        }
        // The record.
        record->ClearBuffer(false);
        record->AssignFields(buffer);
        record->SetAutoIncValue(identifier);
        record->SetRecordState(RecordActive);
        // The counter does not go down: at 50, a supplied identifier of 12 leaves it at 50 and one
        // of 80 raises it to 80.
        SetLastAutoIncValue(std::max(GetLastAutoIncValue(), identifier));
        IncIndexRecordCount();
        AddRecordTextKeys(record->GetBuffer());
        if (table_->HasBlobFields()) {
            // The BLOBs get their identifiers before they are stored, and the references in the
            // record are restored after that. AdoptRecordBlobs then ties the caller's buffer to
            // record n before the buffers are released.
            AssignBlobIds(record->GetBuffer(), true);
            place.BlobsStored = StoreModifiedBlobs();
            RestoreBlobReferences(record->GetBuffer(), true);
            AdoptRecordBlobs(buffer, n);
            FreeBlobBuffers(false, false);
        }
        if (!currentRecord_) currentRecord_ = CreateRecordObject();
        currentRecord_->Assign(*record);
        UnpinRecord(record);
    } catch (...) {
        // The record was pinned by the allocation and has to be released on failure too. The
        // undoing itself is left to the caller.
        if (record != nullptr) UnpinRecord(record);
        throw;
    }
}

// Needs the index file's take-back done first, as it adds a key to the restored index. It writes
// the old fields back and frees the place again, so a reused place returns to the free chain and a
// new one joins it.
void TDataCursor::TakeBackAppendedRecord(const TAppendPlace& place, std::int32_t lastBefore)
{
    const auto n = static_cast<std::int32_t>(place.Number);
    TRecord* back = nullptr;
    while (!FetchRecord(n, back)) AfterRestart(false);
    back->AssignFields(place.Previous.data());
    // A reused place gets its former identifier back, matching the deleted-state key that the
    // index take-back restored. A new place keeps the identifier of the failed append.
    back->SetAutoIncValue(place.Reused ? place.OldId : place.Identifier);
    FreeRecord(back);
    UnpinRecord(back);
    // With the counter at 40, a failed append that reused a place returns it to 40. One that made
    // a new place leaves 41, because the deleted record there goes on using 41.
    SetLastAutoIncValue(place.Reused ? lastBefore : std::max(lastBefore, place.Identifier));
    if (!place.Reused) {
        // A place new to the file is a deleted record now.
        std::uint8_t key[KeyBufferSize] = {};
        TCurrentIndexScope scope(index_, bitmapMode_);
        SetCurrentIndex(SysDeletedSlot);
        StateKey(RecordDeleted, place.Identifier, key, *this);
        InsertKey(key, n);
    }
}

void TDataCursor::TakeChangesBackAsOne(bool value)
{
    if (remote_ || table_ == nullptr || !table_->GetIndexFile().IsOpen()) return;
    table_->GetIndexFile().SetTakenBackAsOne(value);
}

void TDataCursor::AppendRecord(std::uint8_t* buffer, bool reposition)
{
    if (remote_) return TCursorRemote::AppendRecord(*this, buffer, reposition);
    if (readOnly_) RaiseTableCode(VELLUM_OSEACCES);
    CheckFieldConstraints(buffer);
    LockTableWrite();
    // The two vectors are borrowed from the cursor, so a run of appends does not allocate them for
    // each record. They go back after success; after a failure the next append starts with empty
    // ones.
    std::vector<std::uint8_t> slots = std::move(appendSlots_);
    RecordKeySlots(slots);
    TAppendPlace place;
    place.Previous = std::move(appendImage_);
    // Read under the write lock, as the next identifier is derived from it: a counter of 40 gives
    // 41. With suppressAutoInc_ the caller's identifier is used instead.
    const std::int32_t lastBefore = GetLastAutoIncValue();
    const std::int32_t identifier = suppressAutoInc_ ? GetRecordIdentifier(buffer) : lastBefore + 1;
    TChangeTakeBack takeBack(*table_);
    BeginDeferredSteps();
    try {
        {
            // The scope ends before AfterOwnChange, so the range and position are worked out under
            // the cursor's own index again and not under the last one written.
            TCurrentIndexScope scope(index_, bitmapMode_);
            PlaceAppendedRecord(buffer, slots, identifier, place);
            FlushBuffers({.Force = false, .Trim = false, .BlobChanged = place.BlobsStored, .IndexChanged = true,
                          .DataChanged = true});
        }
        // In record-number order the position is found from this number, so it must name the new
        // record before Resync runs.
        if (UsesRecordNumberOrder()) physicalRecordNumber_ = static_cast<std::int32_t>(place.Number);
        AfterOwnChange(static_cast<std::int32_t>(place.Number), true, reposition);
    } catch (...) {
        // The keys gathered for the deferred builds go back with the rest; a failed append
        // ends an append run.
        EndDeferredSteps(true);
        EndAppendRun();
        if (place.Placed || place.KeyInserted) {
            // The keys and BLOBs go back with their files' take-back, the record place with
            // what it held; the table is written as it was.
            try {
                // The files go back first: their saved state knows nothing of the key that
                // TakeBackAppendedRecord adds for a new place.
                takeBack.TakeBack();
                if (place.Placed) TakeBackAppendedRecord(place, lastBefore);
                try {
                    FlushBuffers(ChangeTakenBack);
                } catch (...) {
                    // The taken-back state could not be written either, so the table is told that
                    // it still holds a change to write.
                    table_->HoldUnwrittenChange();
                }
            } catch (...) {
            }
        }
        ReleaseAfterFailure(place.Locked, place.Number);
        throw;
    }
    EndDeferredSteps(false);
    appendSlots_ = std::move(slots);
    appendImage_ = std::move(place.Previous);
    if (place.Locked) UnlockRecord(place.Number);
    UnlockTableWrite();
}

// Without BLOB fields the batch is one change: one lock, one flush, and a failure at one record
// takes back all of them. Remote cursors and tables with BLOBs go through AppendRecord one at a
// time, so there the records before a failing one stay.
void TDataCursor::AppendRecords(std::uint8_t* buffers, std::size_t count, std::size_t stride)
{
    if (count == 0) return;
    if (remote_ || table_ == nullptr || table_->HasBlobFields()) {
        for (std::size_t i = 0; i < count; ++i) AppendRecord(buffers + i * stride, false);
        return;
    }
    if (readOnly_) RaiseTableCode(VELLUM_OSEACCES);
    // All records are checked before the lock is taken, so a bad last one costs no take-back.
    for (std::size_t i = 0; i < count; ++i) CheckFieldConstraints(buffers + i * stride);
    LockTableWrite();
    const std::vector<std::uint8_t> slots = RecordKeySlots();
    std::vector<TAppendPlace> places(count);
    // Counts the records placed in full. On failure the one under way is added, as it may hold a
    // lock, a place or keys: if the third of five fails, 2 becomes 3 and three places are gone
    // through.
    std::size_t started = 0;
    const std::int32_t lastBefore = GetLastAutoIncValue();
    TChangeTakeBack takeBack(*table_);
    BeginDeferredSteps();
    auto unlockRecords = [&] {
        for (std::size_t i = 0; i < started; ++i) {
            try {
                if (places[i].Locked) UnlockRecord(places[i].Number);
            } catch (...) {
            }
        }
    };
    try {
        {
            TCurrentIndexScope scope(index_, bitmapMode_);
            for (; started < count; ++started) {
                std::uint8_t* buffer = buffers + started * stride;
                // PlaceAppendedRecord raises the counter for each record, so it is read anew here:
                // from 40 the batch gets 41, 42 and so on.
                const std::int32_t identifier =
                    suppressAutoInc_ ? GetRecordIdentifier(buffer) : GetLastAutoIncValue() + 1;
                PlaceAppendedRecord(buffer, slots, identifier, places[started]);
            }
            FlushBuffers({.Force = false, .Trim = false, .BlobChanged = false, .IndexChanged = true,
                          .DataChanged = true});
        }
        // The bitmaps and the range follow after the flush, one record at a time and without
        // moving the cursor's position.
        for (const TAppendPlace& place : places) {
            if (UsesRecordNumberOrder()) physicalRecordNumber_ = static_cast<std::int32_t>(place.Number);
            AfterOwnChange(static_cast<std::int32_t>(place.Number), true, false);
        }
    } catch (...) {
        EndDeferredSteps(true);
        // Every place of the batch gets back what it held, the last first.
        if (started < count) ++started;
        try {
            takeBack.TakeBack();
            // The identifiers of places new to the file stay used, as their keys keep them.
            std::int32_t last = lastBefore;
            // Freeing in reverse order rebuilds the free chain as it was, since a freed place
            // becomes its head.
            for (std::size_t i = started; i-- > 0;) {
                if (!places[i].Placed) continue;
                TakeBackAppendedRecord(places[i], lastBefore);
                if (!places[i].Reused) last = std::max(last, places[i].Identifier);
            }
            // Each call above set the counter from its own record alone. With 40 before and new
            // places 41 and 42, the loop ends with 41, so the highest identifier in use, 42, is
            // set here.
            SetLastAutoIncValue(last);
            try {
                FlushBuffers(ChangeTakenBack);
            } catch (...) {
                table_->HoldUnwrittenChange();
            }
        } catch (...) {
        }
        unlockRecords();
        try {
            UnlockTableWrite();
        } catch (...) {
        }
        throw;
    }
    EndDeferredSteps(false);
    unlockRecords();
    UnlockTableWrite();
}

// ---- modify ---------------------------------------------------------------------------

void TDataCursor::ModifyRecord(std::uint8_t* buffer, bool release, bool reposition)
{
    if (remote_) return TCursorRemote::ModifyRecord(*this, buffer, release, reposition);
    if (readOnly_) RaiseTableCode(VELLUM_OSEACCES);
    CheckFieldConstraints(buffer);
    const bool optimistic = Optimistic();
    const std::size_t size = table_->GetRecordSize();
    // Without an edit lock of its own (always under lpOptimistic) the record the write lock
    // reaches must be the one the caller read.
    const bool compare = !IsLockFree() && (optimistic || lockedRecord_ == 0 ||
                                           lockedRecord_ != static_cast<std::uint32_t>(GetPhysicalRecordNumber()));
    std::vector<std::uint8_t> before;
    // The image is copied before the write lock is taken, because the current record may be
    // another one or have new contents once the lock is held.
    if (compare && currentRecord_)
        before.assign(currentRecord_->GetBuffer(), currentRecord_->GetBuffer() + size);
    LockTableWrite();
    const std::vector<std::uint8_t> slots = RecordKeySlots();
    bool locked = false;
    std::uint32_t n = 0;
    std::vector<std::uint8_t> old;
    std::vector<std::uint8_t> replaced;
    bool idReplaced = false;
    bool changing = false;
    bool textChanged = false;
    bool autoIncRaised = false;
    const std::int32_t lastBefore = GetLastAutoIncValue();
    std::uint8_t oldKey[KeyBufferSize] = {};
    std::uint8_t newKey[KeyBufferSize] = {};
    std::vector<std::uint8_t> input;
    std::vector<int> emptied;
    std::vector<std::uint8_t> changedImage;
    TChangeTakeBack takeBack(*table_);
    try {
        {
            TCurrentIndexScope scope(index_, bitmapMode_);
            n = static_cast<std::uint32_t>(GetPhysicalRecordNumber());
            if (n == 0 || !currentRecord_ || (atBof_ && atEof_)) RaiseTableCode(VELLUM_KEYORRECDELETED);
            if (optimistic && !IsLockFree()) {
                // The mark makes further attempts fail too, even if the images should match by
                // then; CancelRecord clears it.
                if (recordChanged_ || before.size() != size || !currentRecord_->Matches(before.data())) {
                    recordChanged_ = true;
                    RaiseTableCode(VELLUM_KEYORRECDELETED);
                }
            } else if (compare && (before.size() != size || !currentRecord_->Matches(before.data()))) {
                RaiseTableCode(VELLUM_KEYORRECDELETED);
            }
            // A lock from the caller's edit is used as it is. The flag locked stands for a lock
            // taken here, which this method has to release itself.
            if (!IsLockFree() && lockedRecord_ != n) {
                // Optimistic: the lock of the write; pessimistic without an edit lock: the same.
                LockRecord(n);
                locked = true;
            }
            old.assign(recordBufferSize_, 0);
            std::copy_n(currentRecord_->GetBuffer(), std::min(size, recordBufferSize_), old.begin());
            if (table_->HasBlobFields()) {
                // Keeps the buffer as the caller passed it, so that DropEmptiedBlobs can work from
                // it if the change fails.
                input.assign(buffer, buffer + recordBufferSize_);
                OpenEmptiedBlobs(buffer, old.data(), static_cast<std::int32_t>(n), emptied);
                CheckBlobsCurrent(static_cast<std::int32_t>(n));
            }
            const std::int32_t oldId = GetRecordIdentifier(old.data());
            // Unless the caller supplies identifiers, the record keeps its own, whatever the
            // buffer contained.
            if (!suppressAutoInc_) SetRecordIdentifier(buffer, oldId);
            const std::int32_t newId = GetRecordIdentifier(buffer);
            // Which keys change (as the index compares them), and the unique checks.
            std::vector<std::uint8_t> changed;
            for (std::uint8_t slot : slots) {
                // A key built from the same bytes is the same key.
                if (KeyPartsMatch(slot, old.data(), buffer, size)) continue;
                SetCurrentIndex(slot);
                BuildIndexKey(old.data(), oldKey);
                BuildIndexKey(buffer, newKey);
                // Fields can differ in their bytes and still give keys that compare as equal. Such
                // an index is left alone; a unique check on it would find the record's own key.
                if (CompareKeys(oldKey, newKey, index_.KeySize) == 0) continue;
                // Just the checks run in this loop. The keys are replaced in a second loop after
                // all indexes and the identifier have passed, so a duplicate in the last index
                // leaves the first untouched.
                if (UniqueChecksApply() && UniqueKeyExists(newKey)) RaiseKeyViolation();
                changed.push_back(slot);
            }
            SetCurrentIndex(SysDeletedSlot);
            const bool idChanged = suppressAutoInc_ && newId != oldId;
            if (idChanged && RecordIdExists(newId)) RaiseKeyViolation();
            // The changes.
            changing = true;
            if (newId > lastBefore) {
                // An identifier above the counter raises it, so a later append does not hand out
                // the same one. autoIncRaised lets the failure path set the old value again.
                SetLastAutoIncValue(newId);
                autoIncRaised = true;
            }
            for (std::uint8_t slot : changed) {
                SetCurrentIndex(slot);
                BuildIndexKey(old.data(), oldKey);
                BuildIndexKey(buffer, newKey);
                ReplaceKey(oldKey, newKey, static_cast<std::int32_t>(n));
                replaced.push_back(slot);
            }
            if (idChanged) {
                SetCurrentIndex(SysDeletedSlot);
                StateKey(RecordActive, oldId, oldKey, *this);
                StateKey(RecordActive, newId, newKey, *this);
                ReplaceKey(oldKey, newKey, static_cast<std::int32_t>(n));
                idReplaced = true;
            }
            // Only a text index needs the record as stored, its number included.
            if (!TextIndexedFields().empty()) {
                // The text keys take the record number from the image, so it is written into a
                // copy and the caller's buffer stays as it is.
                std::vector<std::uint8_t> now(buffer, buffer + recordBufferSize_);
                PutI32(now.data() + RecordNumberOffset, static_cast<std::int32_t>(n));
                textChanged = UpdateRecordTextKeys(now.data(), old.data());
            }
            // The record the walk's run holds needs no read; the run goes on past the change.
            const bool fromRun = ScanRunHolds(n);
            TRecord* record = nullptr;
            while (!FetchRecordToChange(n, fromRun, record)) AfterRestart(false);
            record->AssignFields(buffer);
            record->SetAutoIncValue(newId);
            bool blobsStored = false;
            if (table_->HasBlobFields()) {
                try {
                    AssignBlobIds(record->GetBuffer(), true);
                    blobsStored = StoreModifiedBlobs();
                    RestoreBlobReferences(record->GetBuffer(), true, old.data());
                } catch (...) {
                    // The outer catch block does not know this pinned record, so it is released
                    // here before the error goes on.
                    UnpinRecord(record);
                    throw;
                }
                AdoptRecordBlobs(buffer, static_cast<std::int32_t>(n));
                FreeBlobBuffers(false, false);
            }
            currentRecord_->Assign(*record);
            // The image is copied while the record is still pinned, for the scan run that is
            // corrected after the flush.
            if (fromRun) changedImage.assign(record->GetBuffer(), record->GetBuffer() + size);
            UnpinRecord(record);
            DropEmptiedBlobs(buffer, currentRecord_->GetBuffer(), emptied);
            emptied.clear();
            FlushBuffers({.Force = false, .Trim = false, .BlobChanged = blobsStored,
                          .IndexChanged = !replaced.empty() || idReplaced || textChanged, .DataChanged = true});
            if (fromRun) KeepScanRunAfterOwnChange(n, changedImage.data());
            // On request the caller's edit lock ends with the write. A lock taken in this method
            // is left out here and released after the block.
            if (release && !optimistic && lockedRecord_ == n && !locked) UnlockRecord(n);
        }
    } catch (...) {
        // Until changing is set only checks have run, so there is nothing to put back in the
        // files.
        if (changing) {
            // The run may show the change that goes back.
            DropScanRun();
            // The keys and BLOBs go back with their files' take-back, the record as it was
            // read; the table is written as it was.
            try {
                takeBack.TakeBack();
                TRecord* record = nullptr;
                while (!FetchRecord(static_cast<std::int32_t>(n), record)) AfterRestart(false);
                record->AssignFields(old.data());
                record->SetAutoIncValue(GetRecordIdentifier(old.data()));
                currentRecord_->Assign(*record);
                UnpinRecord(record);
                if (autoIncRaised) SetLastAutoIncValue(lastBefore);
                try {
                    FlushBuffers(ChangeTakenBack);
                } catch (...) {
                    table_->HoldUnwrittenChange();
                }
            } catch (...) {
            }
        }
        // After a complete change the list is empty and this does nothing. After an early failure
        // it drops the BLOBs opened for emptied fields, using the buffer as it was passed in.
        DropEmptiedBlobs(buffer, input.data(), emptied);
        try {
            if (locked) UnlockRecord(n);
            // Even after a failed change the bitmaps, range and position are worked out again.
            // Errors from this are dropped, so the caller gets the one that stopped the change.
            AfterOwnChange(static_cast<std::int32_t>(n), true, reposition);
        } catch (...) {
        }
        try {
            UnlockTableWrite();
        } catch (...) {
        }
        throw;
    }
    // The change is written by now. An error here is passed on after the table is unlocked, but
    // the record keeps its new contents.
    try {
        if (locked) UnlockRecord(n);
        AfterOwnChange(static_cast<std::int32_t>(n), true, reposition);
    } catch (...) {
        UnlockTableWrite();
        throw;
    }
    UnlockTableWrite();
}

void TDataCursor::CancelRecord()
{
    if (remote_) return TCursorRemote::CancelRecord(*this);
    // Optimistic editing holds no lock between read and write, so cancelling just clears the mark
    // of a changed record.
    if (Optimistic()) {
        recordChanged_ = false;
        return;
    }
    // The table is asked first whether the lock is still held, so one that has already gone is not
    // released twice.
    if (lockedRecord_ != 0 && table_ != nullptr && table_->IsCursorLocked(lockedRecord_))
        UnlockRecord(lockedRecord_);
    lockedRecord_ = 0;
}

// ---- delete ---------------------------------------------------------------------------

void TDataCursor::DeleteRecord(const std::uint8_t* buffer, bool reposition)
{
    if (remote_) return TCursorRemote::DeleteRecord(*this, buffer, reposition);
    if (readOnly_) RaiseTableCode(VELLUM_OSEACCES);
    LockTableWrite();
    const std::vector<std::uint8_t> slots = RecordKeySlots();
    const std::size_t size = table_->GetRecordSize();
    bool locked = false;
    bool ownLock = false;
    std::uint32_t n = 0;
    std::vector<std::uint8_t> image;
    std::vector<std::uint8_t> stored;
    bool changing = false;
    bool freed = false;
    std::uint8_t key[KeyBufferSize] = {};
    std::uint8_t other[KeyBufferSize] = {};
    TChangeTakeBack takeBack(*table_);
    try {
        {
            TCurrentIndexScope scope(index_, bitmapMode_);
            n = static_cast<std::uint32_t>(GetPhysicalRecordNumber());
            if (n == 0 || !currentRecord_ || (atBof_ && atEof_)) RaiseTableCode(VELLUM_KEYORRECDELETED);
            if (!IsLockFree() && table_->IsCursorLocked(n)) {
                // The record is locked in the table, but not as this cursor's edit, so the delete
                // is refused before a key is touched.
                if (lockedRecord_ != n) RaiseTableCode(VELLUM_RECLOCKFAILED);
                ownLock = true;
                FreeBlobBuffers(true, true);
            } else {
                // Without an edit lock the record must still be the one the caller saw. An
                // exclusive cursor and a null buffer skip the comparison.
                if (!exclusive_ && buffer != nullptr && !currentRecord_->Matches(buffer))
                    RaiseTableCode(VELLUM_KEYORRECDELETED);
                if (!IsLockFree()) {
                    LockRecord(n);
                    locked = true;
                }
            }
            // Room for the image as it grows below, taken once.
            image.reserve(std::max(size, recordBufferSize_));
            image.assign(currentRecord_->GetBuffer(), currentRecord_->GetBuffer() + size);
            const std::int32_t id = GetRecordIdentifier(image.data());
            changing = true;
            for (std::uint8_t slot : slots) {
                SetCurrentIndex(slot);
                BuildIndexKey(image.data(), key);
                // A key that the batch takes is removed later with others; one it does not take is
                // deleted at once.
                if (!BatchKeyDelete(key)) DeleteKey(key);
            }
            SetCurrentIndex(SysDeletedSlot);
            StateKey(RecordActive, id, key, *this);
            StateKey(RecordDeleted, id, other, *this);
            // The record stays in "Sys Deleted": its key changes from active to deleted under the
            // same identifier, which RecordIdExists relies on and an append that reuses the place
            // looks up.
            ReplaceKey(key, other, static_cast<std::int32_t>(n));
            DecIndexRecordCount();
            bool blobsStored = false;
            image.resize(recordBufferSize_, 0);
            // The number is part of the image that the BLOB and text key steps below work from, so
            // it is set before them.
            PutI32(image.data() + RecordNumberOffset, static_cast<std::int32_t>(n));
            // Freeing the BLOBs clears their references in the image; a take-back puts the
            // record back as it was.
            stored = image;
            if (table_->HasBlobFields()) {
                // Buffers still open on the record would be stored over the freed chains.
                FreeRecordBlobBuffers(static_cast<std::int32_t>(n));
                FreeRecordBlobs(image.data());
            }
            // The text keys go before the record itself, while the image still holds the text
            // fields they are derived from.
            RemoveRecordTextKeys(image.data());
            if (table_->HasBlobFields()) {
                AssignBlobIds(image.data(), true);
                blobsStored = StoreModifiedBlobs();
                RestoreBlobReferences(image.data(), true);
                FreeBlobBuffers(false, true);
            }
            // The record the walk's run holds needs no read; the run goes on past the delete.
            const bool fromRun = ScanRunHolds(n);
            TRecord* record = nullptr;
            while (!FetchRecordToChange(n, fromRun, record)) AfterRestart(false);
            FreeRecord(record);
            // From here on the failure path has to fetch the place back from the free chain as
            // well. Before this point taking back the files is enough.
            freed = true;
            // Bytes +0..+8 stay as the free chain left them.
            record->AssignFields(image.data());
            // Read back from the record instead of using the image, since the bytes the free chain
            // wrote at the front belong to what the scan run must show.
            if (fromRun) image.assign(record->GetBuffer(), record->GetBuffer() + size);
            UnpinRecord(record);
            FlushBuffers({.Force = false, .Trim = false, .BlobChanged = blobsStored, .IndexChanged = true,
                          .DataChanged = true});
            if (fromRun) KeepScanRunAfterOwnChange(n, image.data());
        }
        AfterOwnChange(static_cast<std::int32_t>(n), false, reposition);
    } catch (...) {
        if (changing) {
            // The batched keys go back with the whole run of changes.
            EndKeyDeleteBatch();
            // The run may show the delete that goes back.
            DropScanRun();
            // The keys and BLOBs go back with their files' take-back, the record with its
            // BLOB references; the table is written as it was.
            try {
                takeBack.TakeBack();
                if (freed) {
                    // The freed record heads the free chain: the next allocation takes it off.
                    TRecord* back = nullptr;
                    while (!AllocRecord(back)) AfterRestart(false);
                    // If another place comes off the chain, it is handed back and the restoring
                    // stops. The exception ends in the catch block below, so the caller still gets
                    // the error that stopped the delete.
                    if (back->GetRecordNumber() != n) {
                        FreeRecord(back);
                        UnpinRecord(back);
                        throw std::logic_error("free chain moved");
                    }
                    // The fields come from the copy made before the BLOBs were freed, so their
                    // references fit the restored BLOB file. Identifier and state are set apart,
                    // as AssignFields does not cover them.
                    back->ClearBuffer(false);
                    back->AssignFields(stored.data());
                    back->SetAutoIncValue(GetRecordIdentifier(stored.data()));
                    back->SetRecordState(RecordActive);
                    UnpinRecord(back);
                }
                try {
                    FlushBuffers(ChangeTakenBack);
                } catch (...) {
                    table_->HoldUnwrittenChange();
                }
            } catch (...) {
            }
        }
        FreeBlobBuffers(false, true);
        ReleaseAfterFailure(locked, n);
        throw;
    }
    try {
        // The lock of the caller's edit ends here too, as the record it protected is gone.
        if (locked || ownLock) UnlockRecord(n);
    } catch (...) {
        UnlockTableWrite();
        throw;
    }
    UnlockTableWrite();
}

// ---- take-back of an insert -----------------------------------------------------------

void TDataCursor::UndoInsert(TRecord& record, std::uint8_t failedSlot)
{
    // For an insert stopped at one index: that slot has no key to delete, while the others and the
    // text keys do.
    UndoInsert(record, std::vector<std::uint8_t>{failedSlot}, true);
}

// Turns an inserted record back into a deleted one by reversing the steps: field keys, state key,
// BLOBs and text keys, then the place. The slots in absentSlots did not get their key and are
// passed over.
void TDataCursor::UndoInsert(TRecord& record, const std::vector<std::uint8_t>& absentSlots, bool withTextKeys)
{
    TCurrentIndexScope scope(index_, bitmapMode_);
    const std::uint8_t* image = record.GetBuffer();
    const std::int32_t n = static_cast<std::int32_t>(record.GetRecordNumber());
    std::uint8_t key[KeyBufferSize] = {};
    std::uint8_t other[KeyBufferSize] = {};
    for (std::uint8_t slot : RecordKeySlots()) {
        if (std::find(absentSlots.begin(), absentSlots.end(), slot) != absentSlots.end()) continue;
        SetCurrentIndex(slot);
        BuildIndexKey(image, key);
        DeleteKey(key);
    }
    SetCurrentIndex(SysDeletedSlot);
    StateKey(RecordActive, GetRecordIdentifier(image), key, *this);
    StateKey(RecordDeleted, GetRecordIdentifier(image), other, *this);
    ReplaceKey(key, other, n);
    DecIndexRecordCount();
    // The copy has room for the longer of the two sizes, because the buffer form holds the record
    // number in addition to the stored record. The cached record is not touched until its place is
    // freed.
    std::vector<std::uint8_t> copy(std::max<std::size_t>(recordBufferSize_, table_->GetRecordSize()), 0);
    std::memcpy(copy.data(), image, table_->GetRecordSize());
    PutI32(copy.data() + RecordNumberOffset, n);
    bool blobsStored = false;
    if (table_->HasBlobFields()) FreeRecordBlobs(copy.data());
    if (withTextKeys) RemoveRecordTextKeys(copy.data());
    if (table_->HasBlobFields()) {
        AssignBlobIds(copy.data(), true);
        blobsStored = StoreModifiedBlobs();
        RestoreBlobReferences(copy.data(), true);
        FreeBlobBuffers(false, true);
    }
    TRecord* cached = nullptr;
    while (!FetchRecord(n, cached)) AfterRestart(false);
    FreeRecord(cached);
    // The fields are written back just when BLOBs were stored, since then the references in the
    // copy can differ from those in the record.
    if (blobsStored) cached->AssignFields(copy.data());
    UnpinRecord(cached);
}

}  // namespace vellum
