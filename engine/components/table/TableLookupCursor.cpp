// The lookup cursor of Locate and Lookup: a clone of the dataset's cursor on an index that
// fits the key fields, kept for the next search with the same fields and case option.

#include "engine/components/table/VellumTable.h"
#include "engine/core/cursor/DataCursor.h"
#include "engine/storage/tables/IndexDescriptor.h"
#include "platform/db/base/SameName.h"

namespace vellum {

using namespace platform::db;

namespace {

// Whether the index's fields are the list, or begin with it and go on after a ";".
bool FieldsFit(const std::string& indexFields, const std::string& keyFields, bool prefix)
{
    const std::vector<std::string> have = SplitFieldNames(indexFields);
    const std::vector<std::string> want = SplitFieldNames(keyFields);
    if (want.empty() || have.size() < want.size() || (!prefix && have.size() != want.size())) return false;
    for (std::size_t i = 0; i < want.size(); ++i)
        if (!SameName(have[i], want[i])) return false;
    return true;
}

}  // namespace

void TVellumTable::FreeLookupCursor()
{
    if (lookupCursor_) {
        try {
            lookupCursor_->Close(false);
        } catch (...) {
        }
        lookupCursor_.reset();
    }
    lookupCached_ = false;
    lookupFields_.clear();
}

TDataCursor* TVellumTable::GetLookupCursor(const std::string& keyFields, bool caseInsensitive)
{
    if (lookupCached_ && SameName(keyFields, lookupFields_) && caseInsensitive == lookupCaseInsensitive_)
        return lookupCursor_.get();
    FreeLookupCursor();
    if (RangeInForce() || Handle() == nullptr) return nullptr;
    indexDefs_.Update();
    auto fits = [&](const TIndexDef& def, bool prefix) {
        if (def.Options.Has(ixDescending) || def.Options.Has(ixExpression)) return false;
        if (!FieldsFit(def.Fields, keyFields, prefix)) return false;
        bool hasString = false;
        for (const std::string& name : SplitFieldNames(def.Fields)) {
            const int at = FieldDefs().IndexOf(name);
            if (at < 0) continue;
            const TFieldType type = FieldDefs()[at].DataType;
            hasString = hasString || type == ftString || type == ftFixedChar;
        }
        return !hasString || def.Options.Has(ixCaseInsensitive) == caseInsensitive;
    };
    const TIndexDef* chosen = nullptr;
    for (int pass = 0; pass < 2 && chosen == nullptr; ++pass)
        for (int i = 0; i < indexDefs_.Count() && chosen == nullptr; ++i)
            if (fits(indexDefs_[i], pass == 1)) chosen = &indexDefs_[i];
    if (chosen != nullptr && Active()) {
        const std::string name = chosen->Options.Has(ixPrimary) ? std::string() : chosen->Name;
        lookupCursor_ = Handle()->Clone();
        lookupCursor_->SetIndexName(ShortString(name));
    }
    lookupFields_ = keyFields;
    lookupCaseInsensitive_ = caseInsensitive;
    lookupCached_ = true;
    return lookupCursor_.get();
}

}  // namespace vellum
