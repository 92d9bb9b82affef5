// What a restructure compares between the old and the new definition, and the renumbering
// of the new table's fields and index references after its records are copied.

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/table/DataTable.h"
#include "engine/expr/ExpToken.h"
#include "engine/storage/base/EngineErrors.h"

namespace vellum {

namespace {

// Tells whether a field or an index differs between two definitions, and later turns a table's
// field numbers into field positions. IndexDescriptorChanged compares the index's own settings
// first, then has FieldDescriptorChanged compare the fields it names, so an index counts as
// changed when a field under it is. RenumberFieldsAndIndexes works on the open table: it
// translates the index references while the old numbers still stand, then renumbers the fields and
// refreshes the cursor. A reference to a field that does not exist raises an error carrying its
// number.
[[noreturn]] void RaiseUnknownField(const TDataCursor& cursor, std::uint16_t number)
{
    RaiseFieldError(VELLUM_OUTOFRANGE, cursor.GetDatabaseName().View(), cursor.GetTableName().View(),
                    std::to_string(number));
}

}  // namespace

// The field's name is not compared, so a rename alone is no change and does not mark the indexes
// over the field as changed.
bool TDataCursor::FieldDescriptorChanged(const TFieldDescriptor& oldField, const TFieldDescriptor& newField)
{
    return oldField.FieldNumber != newField.FieldNumber || oldField.FieldType != newField.FieldType ||
           oldField.SubType != newField.SubType || oldField.PhysicalSize != newField.PhysicalSize ||
           oldField.PhysicalScale != newField.PhysicalScale || oldField.Required != newField.Required ||
           oldField.CharCase != newField.CharCase ||
           !SameTextNoCase(oldField.DefaultValue.View(), newField.DefaultValue.View()) ||
           !SameTextNoCase(oldField.MinValue.View(), newField.MinValue.View()) ||
           !SameTextNoCase(oldField.MaxValue.View(), newField.MaxValue.View());
}

bool TDataCursor::IndexDescriptorChanged(const TIndexDescriptor& oldIndex, const TIndexDescriptor& newIndex,
                                         const TFieldDescriptor* newFields, int newFieldCount) const
{
    if (oldIndex.KeySize != newIndex.KeySize || oldIndex.FieldCount != newIndex.FieldCount ||
        oldIndex.Descending != newIndex.Descending || oldIndex.CaseInsensitive != newIndex.CaseInsensitive ||
        oldIndex.Unique != newIndex.Unique || oldIndex.Compression != newIndex.Compression)
        return true;
    bool changed = false;
    // The count comes from the descriptor, so it is capped to keep the loop inside the
    // FieldNumbers array.
    const int count = std::min<int>(newIndex.FieldCount, MaxIndexFields);
    for (int i = 0; i < count; ++i) {
        const std::uint16_t number = newIndex.FieldNumbers[i];
        const TFieldDescriptor* newField = nullptr;
        for (int f = 0; f < newFieldCount && newField == nullptr; ++f)
            if (newFields[f].FieldNumber == number) newField = &newFields[f];
        if (newField == nullptr) RaiseUnknownField(*this, number);
        // The loop goes on after the first difference so that the remaining references are still
        // looked up. With new fields 1 to 5, an index over 2 and 9 raises for 9 even when 2 has
        // already changed.
        if (changed) continue;
        TFieldDescriptor oldField;
        // The order matters: without an old table the index counts as changed before table_ is
        // used, and oldField is compared only once it has been found.
        changed = number != oldIndex.FieldNumbers[i] || table_ == nullptr ||
                  !table_->FindFieldDescriptorByNumber(oldIndex.FieldNumbers[i], oldField) ||
                  FieldDescriptorChanged(oldField, *newField);
    }
    return changed;
}

void TDataCursor::RenumberFieldsAndIndexes()
{
    if (!open_) return;
    const int fieldCount = table_->GetFieldCount();
    // Finds a field by its present number, so it gives right answers only until the fields are
    // renumbered. With fields numbered 1, 3 and 4, an index over 4 and 3 comes to name 3 and 2.
    auto positionOf = [&](std::uint16_t number) -> std::uint16_t {
        for (int p = 1; p <= fieldCount; ++p)
            if (table_->GetFieldDescriptor(static_cast<std::uint16_t>(p))->FieldNumber == number)
                return static_cast<std::uint16_t>(p);
        RaiseUnknownField(*this, number);
    };
    // Every new reference first: a bad one leaves the table as it was.
    std::vector<std::uint8_t> slots{PrimaryIndexSlot};
    for (int s = 1; s <= std::min(GetSecondaryIndexCount(), MaxSecondaryIndexes); ++s)
        slots.push_back(static_cast<std::uint8_t>(s));
    // The text index names fields by number too, but lies outside the run of secondary slots.
    slots.push_back(SysTextSlot);
    std::vector<TIndexDescriptor> renumbered;
    for (std::uint8_t slot : slots) {
        TIndexDescriptor d = table_->GetIndexDescriptor(slot);
        for (int i = 0; i < std::min<int>(d.FieldCount, MaxIndexFields); ++i)
            d.FieldNumbers[i] = positionOf(d.FieldNumbers[i]);
        renumbered.push_back(d);
    }
    // References and field numbers agree again only when both are stored, so one write lock covers
    // the two loops.
    UnderWriteLock([&] {
        for (std::size_t k = 0; k < slots.size(); ++k) table_->SetIndexDescriptor(slots[k], renumbered[k]);
        // Fields are reached by position here, so numbers already changed do not disturb the ones
        // still to come.
        for (int p = 1; p <= fieldCount; ++p) {
            TFieldDescriptor field = *table_->GetFieldDescriptor(static_cast<std::uint16_t>(p));
            field.FieldNumber = static_cast<std::uint16_t>(p);
            table_->SetFieldDescriptor(static_cast<std::uint16_t>(p), field);
        }
    });
    // The cursor's copies and its current index follow the table.
    for (int p = 1; p <= fieldCount && p <= GetCursorFieldCount(); ++p)
        fields_[static_cast<std::size_t>(p - 1)].FieldNumber = static_cast<std::uint16_t>(p);
    LoadIndexInfo();
}

}  // namespace vellum
