/*
 * New names while active and layout changes both go through ActiveChanged, which resolves the
 * fields before it notifies, so a handler finds the current list.
 */
#include "platform/db/links/MasterDataLink.h"

#include <algorithm>

namespace platform::db {

void TMasterDataLink::SetFieldNames(const std::string& names)
{
    if (names == fieldNames_) return;
    fieldNames_ = names;
    if (Active()) ActiveChanged();
}

void TMasterDataLink::ResolveFields()
{
    fields_.clear();
    if (Active() && DataSet()) fields_ = DataSet()->GetFieldList(fieldNames_);
}

void TMasterDataLink::ActiveChanged()
{
    fields_.clear();
    if (Active()) {
        ResolveFields();
        if (OnMasterChange) OnMasterChange();
    } else if (OnMasterDisable) {
        OnMasterDisable();
    }
}

void TMasterDataLink::LayoutChanged() { ActiveChanged(); }

void TMasterDataLink::RecordChanged(TField* field)
{
    // Without resolved fields no record change gets through, although ActiveChanged still notifies
    // on activation with an empty list.
    if (!OnMasterChange || fields_.empty()) return;
    if (field && std::find(fields_.begin(), fields_.end(), field) == fields_.end()) return;
    if (DataSource() && DataSource()->State() != dsSetKey) OnMasterChange();
}

}  // namespace platform::db
