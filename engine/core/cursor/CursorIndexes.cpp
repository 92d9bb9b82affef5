// Index selection, the descriptors and the index header's counts.

#include <cstring>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/cursor/remote/CursorRemote.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/StringHelpers.h"

namespace vellum {

void TDataCursor::SetIndexName(const ShortString& name)
{
    if (remote_) return TCursorRemote::SetIndexName(*this, name);
    if (!open_) return;
    const std::string_view wanted = TrimBlanks(name.View());
    // In record-number order this shortcut is skipped, so the name is looked up even if it equals
    // the one held in index_.
    if (index_.Slot != RecordNumberOrder && SameNameNoCase(wanted, TrimBlanks(index_.IndexName.View()))) return;
    // The slot first: an unknown name changes nothing.
    int found = -1;
    const int count = std::min(GetSecondaryIndexCount(), MaxSecondaryIndexes);
    // The bound is inclusive: with a count of 3, slots 0 to 3 are tried. The primary index is
    // matched under an empty name, and the first match ends the loop.
    for (int slot = 0; slot <= count && found < 0; ++slot) {
        const ShortString stored = slot == PrimaryIndexSlot ? ShortString() : table_->GetIndexDescriptor(slot).Name;
        if (SameNameNoCase(wanted, TrimBlanks(stored.View()))) found = slot;
    }
    if (found < 0)
        RaiseEngineError(VELLUM_INVALIDINDEXNAME, "", "", GetDatabaseName().View(), tableName_.View(), "",
                         name.View(), name.View());
    SelectIndex(static_cast<std::uint8_t>(found));
}

void TDataCursor::SelectIndex(std::uint8_t slot) { SwitchIndex(slot, true); }

void TDataCursor::SelectIndexWithoutPosition(std::uint8_t slot) { SwitchIndex(slot, false); }

// Leaves the range behind, loads the new slot, then recomputes range and filters for it. With
// reposition the cursor is resynchronised; without it only a forward walk is started.
void TDataCursor::SwitchIndex(std::uint8_t slot, bool reposition)
{
    // Selecting the current slot again keeps its range and position.
    if (!open_ || slot == index_.Slot) return;
    const bool known = slot == RecordNumberOrder || slot == SysDeletedSlot || slot == SysTextSlot ||
                       slot <= std::min(GetSecondaryIndexCount(), MaxSecondaryIndexes);
    // Raised before any state changes, so a bad slot leaves the old order in force.
    if (!known) RaiseTableCode(VELLUM_INVALIDINDEXNAME);
    TReadScope read(*this);
    CheckForChanges();
    // Record-number order starts from the record the old order stands on.
    const std::int32_t here = atBof_ && atEof_ ? 0 : GetPhysicalRecordNumber();
    ClearRange();
    SetCurrentIndex(slot);
    // A value of 0, from a cursor at both ends at once, leaves the stored number alone.
    if (UsesRecordNumberOrder() && here > 0) physicalRecordNumber_ = here;
    ComputeBitmapMode();
    RecomputeRangeAndFilters();
    if (reposition)
        Resync();
    else
        StartForwardWalk();
}

// Switches the index state only; range and position stay. Callers that borrow another index must
// put the old slot back, and bitmapMode_ too, since it is set here but never cleared.
void TDataCursor::SetCurrentIndex(std::uint8_t slot)
{
    index_.Slot = slot;
    LoadIndexInfo();
    if (UsesRecordNumberOrder()) bitmapMode_ = true;
}

int TDataCursor::GetSecondaryIndexCount() const { return table_ != nullptr ? table_->GetSecondaryIndexCount() : 0; }

void TDataCursor::GetIndexDescriptor(std::uint8_t slot, std::uint8_t* descriptor) const
{
    // Record-number order, a slot out of range or a closed table yields an all-zero descriptor.
    std::memset(descriptor, 0, IndexDescriptorSize);
    if (slot == RecordNumberOrder || slot >= IndexSlotCount || table_ == nullptr) return;
    table_->GetIndexDescriptor(slot).EncodeTo(descriptor);
}

bool TDataCursor::GetInternalPrimaryIndex() const { return table_ != nullptr && table_->GetInternalPrimaryIndex(); }

void TDataCursor::SetInternalPrimaryIndex(bool value) { table_->SetInternalPrimaryIndex(value); }

bool TDataCursor::IndexNameExists(const ShortString& name) const
{
    return table_ != nullptr && table_->IndexNameExists(name);
}

// A position in record-number order is a 32-bit record number, hence 4 bytes.
int TDataCursor::GetPositionKeySize() const { return UsesRecordNumberOrder() ? 4 : index_.KeySize; }

std::int32_t TDataCursor::GetIndexRecordCount() const { return table_ != nullptr ? table_->GetRecordCount() : 0; }

// The count belongs to the table, not to the selected index; table_ must be set here.
void TDataCursor::SetIndexRecordCount(std::int32_t count) { table_->SetRecordCount(count); }

void TDataCursor::IncIndexRecordCount() { table_->IncRecordCount(); }

void TDataCursor::DecIndexRecordCount() { table_->DecRecordCount(); }

}  // namespace vellum
