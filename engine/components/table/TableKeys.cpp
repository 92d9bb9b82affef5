// Key searches and ranges on the active index, and the master-detail range.

#include "engine/components/table/VellumTable.h"
#include "engine/core/cursor/DataCursor.h"
#include "engine/storage/base/LittleEndian.h"

namespace vellum {

using namespace platform::db;

namespace {

// Writes the count as 32 bits little-endian into the key buffer's header, so key must point to the
// start of the buffer and not to its record part.
void SetKeyFieldCount(std::uint8_t* key, int count) { PutI32(key + key_header_offset::FieldCount, count); }

}  // namespace

void TVellumTable::SetKey()
{
    SetKeyBuffer(kiLookup, true);
    // A new key starts with the full number of index fields; EditKey goes on with the existing
    // buffer and sets no count.
    SetKeyFieldCount(GetKeyBuffer(kiLookup), IndexFieldCount());
}

void TVellumTable::EditKey() { SetKeyBuffer(kiLookup, false); }

bool TVellumTable::FindKey(const std::vector<Variant>& keyValues)
{
    CheckBrowseMode();
    SetKeyFields(kiLookup, keyValues);
    return GotoKey();
}

bool TVellumTable::GotoKey()
{
    // Repeats FindKey's check because GotoKey is also called directly after SetKey or EditKey.
    CheckBrowseMode();
    DoBeforeScroll();
    CursorPosChanged();
    std::vector<std::uint8_t> key(KeyBufferSize, 0);
    Handle()->BuildIndexKey(KeyBufferRecord(kiLookup), key.data());
    // The field count allows a search on the leading index fields only. On a miss the dataset is
    // not resynchronised and DoAfterScroll does not run, although DoBeforeScroll already has.
    if (!Handle()->FindKey(true, key.data(), nullptr, 0, false, KeyFieldCount(kiLookup))) return false;
    Resync(true, true);
    DoAfterScroll();
    return true;
}

void TVellumTable::SetRangeStart()
{
    SetKeyBuffer(kiRangeStart, true);
    SetKeyFieldCount(GetKeyBuffer(kiRangeStart), IndexFieldCount());
}

void TVellumTable::SetRangeEnd()
{
    SetKeyBuffer(kiRangeEnd, true);
    SetKeyFieldCount(GetKeyBuffer(kiRangeEnd), IndexFieldCount());
}

void TVellumTable::EditRangeStart() { SetKeyBuffer(kiRangeStart, false); }

void TVellumTable::EditRangeEnd() { SetKeyBuffer(kiRangeEnd, false); }

void TVellumTable::ApplyRange()
{
    CheckBrowseMode();
    // The move to the first row happens only when ApplyCursorRange answers True.
    if (ApplyCursorRange()) First();
}

void TVellumTable::CancelRange()
{
    CheckBrowseMode();
    // Aligns the cursor with the current record first, so that Resync can stay on it once the
    // range is gone instead of jumping to the first row.
    UpdateCursorPos();
    if (ResetCursorRange()) Resync(false, false);
}

void TVellumTable::SetRange(const std::vector<Variant>& startValues, const std::vector<Variant>& endValues)
{
    CheckBrowseMode();
    SetKeyFields(kiRangeStart, startValues);
    SetKeyFields(kiRangeEnd, endValues);
    ApplyRange();
}

void TVellumTable::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields)
{
    masterFields = masterLink_.Fields();
    detailFields.clear();
    // Pairs fields by position and stops at the shorter side: three master fields on an index of
    // two fields give two detail fields.
    for (std::size_t i = 0; i < masterFields.size() && static_cast<int>(i) < IndexFieldCount(); ++i)
        detailFields.push_back(GetIndexField(static_cast<int>(i)));
}

void TVellumTable::CheckMasterRange()
{
    if (!masterLink_.Active() || masterLink_.Fields().empty()) return;
    SetLinkRanges(masterLink_.Fields());
    // The answer is ignored, unlike in ApplyRange: the position goes to the start even when the
    // range did not change.
    ApplyCursorRange();
    // A table that has a cursor but is not active yet cannot scroll as a dataset, so the cursor
    // itself is moved.
    if (Active())
        First();
    else
        Handle()->SetToBegin();
}

void TVellumTable::MasterChanged()
{
    if (!Active()) return;
    CheckBrowseMode();
    CheckMasterRange();
}

void TVellumTable::MasterDisabled()
{
    if (!Active()) return;
    // Without a master the detail range is lifted, and CancelRange keeps the current record.
    CancelRange();
}

}  // namespace vellum
