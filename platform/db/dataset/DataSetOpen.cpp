// Open and close, field creation, states.

#include "platform/db/base/DbErrors.h"
#include "platform/db/dataset/DataSet.h"
#include "platform/db/fields/FieldClasses.h"
#include "platform/db/links/DataSource.h"

namespace platform::db {

// Takes the dataset through open and close, builds its fields from the definitions and keeps its
// state. Open gets the cursor, then the buffers, then the first window, and only then enters
// dsBrowse; Close leaves the active state first and gives the cursor and buffers back afterwards.
TDataSet::TDataSet(TComponent* owner) : TComponent(owner), fieldDefs_(*this) {}

TDataSet::~TDataSet()
{
    // The sources forget this dataset; nothing virtual runs here.
    const std::vector<TDataSource*> sources = dataSources_;
    // Walks a copy, so a source that detaches itself during the call cannot disturb the loop.
    for (TDataSource* source : sources) source->DataSetDestroyed();
    FreeBuffers();
}

void TDataSet::Open()
{
    if (Active()) return;
    DoBeforeOpen();
    // Set directly, not through SetState, so no deUpdateState goes out before the open has
    // succeeded; Active() is still false here.
    state_ = dsOpening;
    try {
        OpenCursor(false);
        AllocateBuffers();
        ReadFirstWindow();
    } catch (...) {
        // Give back whatever the open took; the first error passes on.
        try {
            // This also runs when OpenCursor itself failed, so InternalClose has to cope with a
            // half-opened cursor.
            CloseCursor();
        } catch (...) {
        }
        FreeBuffers();
        ClearBuffers();
        state_ = dsInactive;
        throw;
    }
    SetState(dsBrowse);
    DoAfterOpen();
    DoAfterScroll();
}

void TDataSet::Close()
{
    if (!Active()) return;
    DoBeforeClose();
    // Comes before CloseCursor, so the dataset counts as closed even if closing the cursor throws.
    SetState(dsInactive);
    try {
        CloseCursor();
    } catch (...) {
        FreeBuffers();
        ClearBuffers();
        throw;
    }
    FreeBuffers();
    ClearBuffers();
    DoAfterClose();
}

void TDataSet::OpenCursor(bool infoQuery)
{
    if (infoQuery)
        InternalInitFieldDefs();
    else
        InternalOpen();
}

void TDataSet::CloseCursor() { InternalClose(); }

void TDataSet::InitFieldDefs()
{
    if (IsCursorOpen()) {
        InternalInitFieldDefs();
        return;
    }
    OpenCursor(true);
    CloseCursor();
}

void TDataSet::CreateFields()
{
    fields_.Clear();
    // A definition that yields no field is skipped, so a field's index can differ from its
    // definition's.
    for (int i = 0; i < fieldDefs_.Count(); ++i)
        if (auto field = fieldDefs_[i].CreateField(*this)) fields_.Add(std::move(field));
}

void TDataSet::DestroyFields() { fields_.Clear(); }

std::vector<TField*> TDataSet::GetFieldList(const std::string& names) const
{
    std::vector<TField*> list;
    for (const std::string& name : SplitFieldNames(names)) list.push_back(&fields_.FieldByName(name));
    return list;
}

void TDataSet::SetState(TDataSetState state)
{
    if (state_ == state) return;
    state_ = state;
    if (state == dsBrowse) {
        // Cleared before deUpdateState goes out, so listeners already find an unmodified record.
        modified_ = false;
        for (int i = 0; i < fields_.Count(); ++i)
            if (auto* blob = dynamic_cast<TBlobField*>(&fields_[i])) blob->SetModified(false);
    }
    DataEvent(deUpdateState);
}

TDataSetState TDataSet::SetTempState(TDataSetState state)
{
    // Calls may nest, but each needs a RestoreState with the value returned here, or DataEvent
    // stays silent.
    const TDataSetState old = state_;
    state_ = state;
    ++tempStateDepth_;
    return old;
}

void TDataSet::RestoreState(TDataSetState old)
{
    state_ = old;
    if (tempStateDepth_ > 0) --tempStateDepth_;
}

void TDataSet::CheckActive() const
{
    if (!Active()) throw platform::EDatabaseError(SDataSetClosed);
}

void TDataSet::CheckInactive() const
{
    if (Active()) throw platform::EDatabaseError(SDataSetOpen);
}

void TDataSet::CheckEditing() const
{
    if (state_ != dsEdit && state_ != dsInsert && state_ != dsSetKey) throw platform::EDatabaseError(SNotEditing);
}

}  // namespace platform::db
