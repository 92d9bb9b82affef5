/*
 * Follows a dataset through a data source and turns its events into the virtual notifications a
 * control overrides. UpdateState decides whether the link is active and whether it is editing;
 * other events are dropped while it is inactive. The link shows a slice of the dataset's window,
 * starting at first_, and ClampView moves that slice after changes so the active record stays
 * inside it. TActiveRecordGuard borrows the dataset's active record to read another row.
 */
#include "platform/db/links/DataLink.h"

#include <algorithm>

#include "platform/db/links/DataSource.h"

namespace platform::db {

TDataLink::~TDataLink()
{
    if (dataSource_) dataSource_->RemoveLink(this);
}

void TDataLink::SetDataSource(TDataSource* source)
{
    if (source == dataSource_) return;
    if (dataSource_) dataSource_->RemoveLink(this);
    dataSource_ = source;
    if (dataSource_) dataSource_->AddLink(this);
    // Runs last because it derives the active and editing flags from the new source.
    UpdateState();
}

TDataSet* TDataLink::DataSet() const { return dataSource_ ? dataSource_->DataSet() : nullptr; }

void TDataLink::SetBufferCount(int count)
{
    // A view has at least one row; the arithmetic in ClampView relies on this.
    if (count < 1) count = 1;
    if (count == bufferCount_) return;
    bufferCount_ = count;
    if (TDataSet* ds = DataSet()) ds->UpdateBufferCount();
    if (active_) ClampView();
}

int TDataLink::ActiveRecord() const
{
    const TDataSet* ds = DataSet();
    // Converts a window slot to a view row: slot 5 with first_ 3 is row 2.
    return active_ && ds ? ds->ActiveRecord() - first_ : 0;
}

void TDataLink::SetActiveRecord(int index)
{
    if (TDataSet* ds = DataSet(); ds && active_) ds->SwapActiveRecord(first_ + index);
}

int TDataLink::RecordCount() const
{
    const TDataSet* ds = DataSet();
    if (!active_ || !ds) return 0;
    // With 10 buffers, a window of 12 and first_ 4, the view holds min(10, 8) = 8 rows.
    return std::max(0, std::min(bufferCount_, ds->WindowCount() - first_));
}

void TDataLink::SetReadOnly(bool value)
{
    if (value == readOnly_) return;
    readOnly_ = value;
    UpdateEditing();
}

bool TDataLink::Edit()
{
    TDataSet* ds = DataSet();
    // A non-null dataset implies a non-null dataSource_, so the source can be used without its own
    // test.
    if (!readOnly_ && ds && dataSource_->AutoEdit() && dataSource_->State() == dsBrowse) ds->Edit();
    return editing_;
}

void TDataLink::ClampView()
{
    const TDataSet* ds = DataSet();
    if (!ds) return;
    const int n = bufferCount_;
    const int active = ds->ActiveRecord();
    // Example: 5 rows, active slot 7, window of 10 and first_ 0 give low 3 and high min(7, 5) = 5,
    // so first_ becomes 3 and the view shows slots 3 to 7.
    const int low = std::max(0, active - n + 1);
    const int high = std::min(active, std::max(0, ds->WindowCount() - n));
    first_ = std::max(low, std::min(first_, high));
}

void TDataLink::DataEvent(TDataEvent event, TField* field, int shift)
{
    // Handled before the active_ test, because an inactive link becomes active through this event.
    if (event == deUpdateState) {
        UpdateState();
        return;
    }
    if (!active_) return;
    switch (event) {
    case deFieldChange:
    case deRecordChange: RecordChanged(field); break;
    case deDataSetChange:
        ClampView();
        DataSetChanged();
        break;
    case deDataSetScroll:
        // The shift is applied before clamping, so the view moves along with the window and is
        // corrected only where it would leave it.
        first_ += shift;
        ClampView();
        DataSetScrolled(shift);
        break;
    case deLayoutChange:
        ClampView();
        LayoutChanged();
        break;
    case deUpdateRecord: UpdateData(); break;
    case deCheckBrowseMode: CheckBrowseMode(); break;
    default: break;
    }
}

void TDataLink::UpdateState()
{
    const bool active = dataSource_ && dataSource_->State() != dsInactive && DataSet() && DataSet()->Active();
    // SetActive works out editing_ itself and reports through ActiveChanged alone, so
    // EditingChanged is not raised for the same step.
    if (active != active_) {
        SetActive(active);
        return;
    }
    UpdateEditing();
}

void TDataLink::SetActive(bool active)
{
    active_ = active;
    first_ = 0;
    if (active_) ClampView();
    // DataSet() is dereferenced only after active_ is true, and UpdateState passes true only when
    // there is a dataset.
    editing_ = active_ && !readOnly_ && (DataSet()->State() == dsEdit || DataSet()->State() == dsInsert ||
                                          DataSet()->State() == dsSetKey);
    ActiveChanged();
}

void TDataLink::UpdateEditing()
{
    const TDataSet* ds = DataSet();
    const bool editing = active_ && !readOnly_ && ds &&
                         (ds->State() == dsEdit || ds->State() == dsInsert || ds->State() == dsSetKey);
    if (editing == editing_) return;
    editing_ = editing;
    EditingChanged();
}

void TDataLink::SourceDestroyed()
{
    // Cleared first, so ActiveChanged already sees no dataset and the destructor will not call
    // back into the source.
    dataSource_ = nullptr;
    if (active_) {
        active_ = false;
        editing_ = false;
        first_ = 0;
        ActiveChanged();
    }
}

TActiveRecordGuard::TActiveRecordGuard(TDataLink& link, int row) : dataSet_(link.DataSet()), old_(0)
{
    // Swapping the active record with itself changes nothing and returns the slot to restore
    // later.
    if (dataSet_) old_ = dataSet_->SwapActiveRecord(dataSet_->ActiveRecord());
    link.SetActiveRecord(row);
}

TActiveRecordGuard::~TActiveRecordGuard()
{
    if (dataSet_) dataSet_->SwapActiveRecord(old_);
}

}  // namespace platform::db
