// Field and index definitions read from the table, index names and the index in force.

#include <map>

#include "engine/components/dataset/DataSetFieldTypes.h"
#include "engine/components/table/TableMessages.h"
#include "engine/components/table/VellumTable.h"
#include "engine/core/cursor/DataCursor.h"
#include "engine/storage/tables/IndexDescriptor.h"
#include "platform/db/base/FormatMessage.h"
#include "platform/db/base/SameName.h"
#include "platform/win/Exceptions.h"

namespace vellum {

using namespace platform::db;

namespace {

std::string JoinedFieldNames(const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ";") + n;
    return out;
}

// Compares position by position, ignoring case: "City;Name" matches "city;name" but neither
// "Name;City" nor "City".
bool SameFieldList(const std::string& a, const std::string& b)
{
    const std::vector<std::string> x = SplitFieldNames(a);
    const std::vector<std::string> y = SplitFieldNames(b);
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (!SameName(x[i], y[i])) return false;
    return true;
}

}  // namespace

void TVellumTable::ReadFieldDefs(TDataCursor& cursor)
{
    FieldDefs().Clear();
    const int count = cursor.GetCursorFieldCount();
    for (int n = 1; n <= count; ++n) {
        TFieldDescriptor d;
        cursor.GetFieldDescriptor(n, d);
        // Skipped fields leave gaps, so a definition's position may differ from its field number;
        // FieldNo below keeps the number from the descriptor.
        if (d.Hidden) continue;
        const TFieldType type = DataSetFieldType(d.FieldType, d.SubType);
        if (type == ftUnknown || type == ftADT || type == ftArray || type == ftReference || type == ftDataSet) continue;
        std::string name(d.FieldName.View());
        // Repeated names get a counter that starts from the original name each time: three fields
        // called "Total" become "Total", "Total_1" and "Total_2".
        for (int suffix = 1; FieldDefs().IndexOf(name) >= 0; ++suffix)
            name = FormatMessage("%s_%d", {d.FieldName.View(), suffix});
        int size = 0;
        // Only these three engine types carry a length; for the others the size stays 0, except
        // BCD, whose size is its number of decimals. A BCD field with 4 decimals gets size 4 and
        // precision 32.
        if (d.FieldType == 1 || d.FieldType == 9 || d.FieldType == 15) size = d.Size;
        if (type == ftBCD) size = d.Decimals;
        TFieldDef& def = FieldDefs().Add(name, type, size, d.Required);
        def.FieldNo = d.FieldNumber;
        if (type == ftBCD) def.Precision = 32;
    }
    FieldDefs().SetUpdated(true);
}

void TVellumTable::InitFieldDefs()
{
    // An open table takes the inherited path; a closed one is opened briefly through a shared
    // maintenance cursor, which is closed on success and on failure alike.
    if (Handle() != nullptr) {
        TVellumDBDataSet::InitFieldDefs();
        return;
    }
    TDBFlagScope flag(*this, dbfFieldDefs);
    if (TableName().empty()) throw platform::EDatabaseError(SMissingTableName);
    std::unique_ptr<TDataCursor> cursor = CreateMaintenanceCursor(false, true);
    try {
        ReadFieldDefs(*cursor);
    } catch (...) {
        cursor->Close(false);
        throw;
    }
    cursor->Close(false);
}

void TVellumTable::ReadIndexDefs(TDataCursor& cursor)
{
    // Index descriptors name their fields by number, so the names are collected by field number
    // first. Hidden fields are included here, unlike in ReadFieldDefs.
    std::map<int, std::string> names;
    for (int n = 1; n <= cursor.GetCursorFieldCount(); ++n) {
        TFieldDescriptor d;
        cursor.GetFieldDescriptor(n, d);
        names[d.FieldNumber] = std::string(d.FieldName.View());
    }
    indexDefs_.Clear();
    auto add = [&](std::uint8_t slot, bool primary) {
        std::uint8_t bytes[IndexDescriptorSize] = {};
        cursor.GetIndexDescriptor(slot, bytes);
        const TIndexDescriptor d = TIndexDescriptor::DecodeFrom(bytes);
        std::vector<std::string> fields;
        // Bounded by MaxIndexFields as well as by the stored count, so the count alone cannot lead
        // past the array. A number with no matching field adds no name.
        for (int i = 0; i < d.FieldCount && i < MaxIndexFields; ++i) {
            const auto found = names.find(d.FieldNumbers[static_cast<std::size_t>(i)]);
            if (found != names.end()) fields.push_back(found->second);
        }
        TIndexOptions options;
        if (primary) options.Include(ixPrimary);
        if (d.Descending) options.Include(ixDescending);
        if (d.CaseInsensitive) options.Include(ixCaseInsensitive);
        if (d.Unique) options.Include(ixUnique);
        // A descriptor with field numbers 3 and 1, where 3 is "City" and 1 is "Id", gives the list
        // "City;Id": index order, not table order.
        indexDefs_.Add(std::string(d.Name.View()), JoinedFieldNames(fields), options);
    };
    // An internal primary index is left out of the definitions; otherwise the primary one is added
    // first and so wins in IndexNameForFields when a secondary index has the same fields.
    if (!cursor.GetInternalPrimaryIndex()) add(PrimaryIndexSlot, true);
    const int count = cursor.GetSecondaryIndexCount();
    for (int slot = 1; slot <= count && slot <= MaxSecondaryIndexes; ++slot) add(static_cast<std::uint8_t>(slot), false);
    // Reached only when the whole read succeeded, so a failure does not mark a partial list as
    // current.
    indexDefs_.SetUpdated(true);
}

void TVellumTable::UpdateIndexDefs()
{
    if (indexDefs_.Updated()) return;
    TDBFlagScope flag(*this, dbfIndexDefs);
    // Reuses the open cursor where there is one, and opens a maintenance cursor only for a closed
    // table.
    if (Handle() != nullptr) {
        ReadIndexDefs(*Handle());
        return;
    }
    std::unique_ptr<TDataCursor> cursor = CreateMaintenanceCursor(false, true);
    try {
        ReadIndexDefs(*cursor);
    } catch (...) {
        cursor->Close(false);
        throw;
    }
    cursor->Close(false);
}

void TVellumTable::GetIndexNames(TStringList& list)
{
    indexDefs_.Update();
    list.BeginUpdate();
    list.Clear();
    // Unnamed indexes are left out, since an empty entry would give the caller no name to select
    // by.
    for (int i = 0; i < indexDefs_.Count(); ++i)
        if (!indexDefs_[i].Name.empty()) list.Add(indexDefs_[i].Name);
    list.EndUpdate();
}

std::string TVellumTable::IndexNameForFields(const std::string& fieldNames)
{
    if (fieldNames.empty()) return {};
    indexDefs_.Update();
    // The full list must match; an index on "City;Name" is not found for "City" alone. The first
    // match in definition order is taken.
    for (int i = 0; i < indexDefs_.Count(); ++i)
        if (SameFieldList(indexDefs_[i].Fields, fieldNames)) return indexDefs_[i].Name;
    // Unknown fields first, then the list that no index matches.
    FieldDefs().Update();
    for (const std::string& name : SplitFieldNames(fieldNames))
        if (FieldDefs().IndexOf(name) < 0) throw platform::EDatabaseError(FormatMessage("Field '%s' not found", {name}));
    throw platform::EDatabaseError(FormatMessage(SNoIndexForFields, {fieldNames}));
}

void TVellumTable::SwitchToIndex(const std::string& text, bool isFields)
{
    // Resolved before anything is changed, so a field list without an index raises while the old
    // index and range are still in force.
    const std::string name = isFields ? IndexNameForFields(text) : text;
    CheckBrowseMode();
    // Brings the cursor to the dataset's current record before the order changes, so the Resync at
    // the end starts from that record.
    UpdateCursorPos();
    // A range belongs to the index it was set on.
    ResetCursorRange();
    Handle()->SetIndexName(ShortString(name));
    // Stored only after the engine has accepted the index, so a refused name does not end up in
    // the properties.
    indexText_ = text;
    indexIsFields_ = isFields;
    // Must come before CheckMasterRange, whose range is built on the fields of the new index.
    ReadIndexInfo();
    FreeLookupCursor();
    CheckMasterRange();
    Resync(false, false);
}

void TVellumTable::SetIndexName(const std::string& value)
{
    if (Active()) {
        CheckBrowseMode();
        // The kind is compared too, because the same text can mean either: "City" may be an index
        // name now and may have been a field list before.
        if (value != indexText_ || indexIsFields_) SwitchToIndex(value, false);
        return;
    }
    indexText_ = value;
    indexIsFields_ = false;
}

void TVellumTable::SetIndexFieldNames(const std::string& value)
{
    // An empty list counts as a name.
    const bool isFields = !value.empty();
    if (Active()) {
        CheckBrowseMode();
        // Clearing the field list while an index name is in force clears that name too, since both
        // properties share one text.
        if (value != indexText_ || isFields != indexIsFields_) SwitchToIndex(value, isFields);
        return;
    }
    // Only remembered on a closed table; CreateCursor resolves the list when the table is opened.
    indexText_ = value;
    indexIsFields_ = isFields;
}

void TVellumTable::InitCursorIndex()
{
    ReadIndexInfo();
    if (masterLink_.Active() && !masterLink_.Fields().empty()) CheckMasterRange();
}

}  // namespace vellum
