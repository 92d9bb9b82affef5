// The expression filter behind Filter and FilterOptions, the callback filter behind
// OnFilterRecord, and Filtered.

#include <exception>

#include "engine/components/dataset/VellumDataSet.h"
#include "engine/core/cursor/DataCursor.h"
#include "platform/db/base/ErrorDisplay.h"

namespace vellum {

using namespace platform::db;

// Empty text gives no filter at all, which is why the callers test for null before they activate
// or drop one. Callers also activate the result themselves, and only while Filtered is set.
TFilter* TVellumDataSet::MakeExpressionFilter(const std::string& text, TFilterOptions options)
{
    if (text.empty()) return nullptr;
    return cursor_->AddFilter(this, text.c_str(), options.Has(foNoPartialCompare), options.Has(foCaseInsensitive),
                              false, false, false, nullptr, false, nullptr);
}

TFilter* TVellumDataSet::MakeCallbackFilter()
{
    if (!OnFilterRecord()) return nullptr;
    // The dataset passed here comes back as the data argument of FilterRecordCallback.
    return cursor_->AddFilter(this, nullptr, false, false, false, false, false, &TVellumDataSet::FilterRecordCallback,
                              false, nullptr);
}

// Runs the OnFilterRecord handler for one record, with the dataset in dsFilter state and
// filterRecord_ pointing at the cursor's buffer. Exceptions are displayed and never reach the
// cursor; accept then keeps its last value, which is true unless the handler had already changed
// it.
bool TVellumDataSet::FilterRecordCallback(void* data, TDataCursor*, const std::uint8_t* recordBuffer, std::int32_t)
{
    auto* self = static_cast<TVellumDataSet*>(data);
    bool accept = true;
    // The former pointer is saved rather than reset to null, so a nested call gives the outer one
    // its record back.
    std::uint8_t* savedRecord = self->filterRecord_;
    self->filterRecord_ = const_cast<std::uint8_t*>(recordBuffer);
    const TDataSetState old = self->SetTempState(dsFilter);
    try {
        if (self->OnFilterRecord()) self->OnFilterRecord()(*self, accept);
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(std::runtime_error("Filter callback failed"));
    }
    self->RestoreState(old);
    self->filterRecord_ = savedRecord;
    return accept;
}

void TVellumDataSet::ActivateFilters()
{
    if (exprFilter_ != nullptr) cursor_->ActivateFilter(exprFilter_);
    if (callbackFilter_ != nullptr) cursor_->ActivateFilter(callbackFilter_);
}

void TVellumDataSet::DeactivateFilters()
{
    if (callbackFilter_ != nullptr) cursor_->DeactivateFilter(callbackFilter_);
    if (exprFilter_ != nullptr) cursor_->DeactivateFilter(exprFilter_);
}

// Both filters are made even while Filtered is off, so that SetFiltered only has to switch them
// on.
void TVellumDataSet::CreateFilters()
{
    exprFilter_ = MakeExpressionFilter(Filter(), FilterOptions());
    callbackFilter_ = MakeCallbackFilter();
    if (Filtered()) ActivateFilters();
}

// The cursor owns the filters and drops them when it closes.
void TVellumDataSet::FreeFilters()
{
    exprFilter_ = nullptr;
    callbackFilter_ = nullptr;
}

// Looks through all the cursor's filters, not only exprFilter_ and callbackFilter_.
bool TVellumDataSet::CursorFiltered()
{
    if (!cursor_) return false;
    for (int i = 0; i < cursor_->FilterCount(); ++i)
        if (cursor_->FilterAt(i)->Active) return true;
    return false;
}

// On an inactive dataset only the text is stored, and CreateFilters builds the filter from it
// later.
void TVellumDataSet::SetFilterText(const std::string& text)
{
    if (Active()) {
        CheckBrowseMode();
        if (text != Filter()) {
            // The new filter is made before the old one is dropped: if AddFilter raises on the
            // text, the old filter and the old Filter text both remain in force.
            TFilter* replacement = MakeExpressionFilter(text, FilterOptions());
            if (Filtered()) {
                CursorPosChanged();
                FreeLookupCursor();
            }
            if (exprFilter_ != nullptr) cursor_->DropFilter(exprFilter_);
            exprFilter_ = replacement;
            if (Filtered() && exprFilter_ != nullptr) cursor_->ActivateFilter(exprFilter_);
        }
    }
    TDataSet::SetFilterText(text);
    // The current record may not pass the new filter, so the view starts again at the first one.
    if (Active() && Filtered()) First();
}

void TVellumDataSet::SetFilterOptions(TFilterOptions options)
{
    if (Active()) {
        CheckBrowseMode();
        if (!(options == FilterOptions())) {
            // The new options are passed in because FilterOptions() still answers the old ones
            // until the base setter runs below.
            TFilter* replacement = MakeExpressionFilter(Filter(), options);
            if (Filtered()) {
                CursorPosChanged();
                FreeLookupCursor();
            }
            if (exprFilter_ != nullptr) cursor_->DropFilter(exprFilter_);
            exprFilter_ = replacement;
            if (Filtered() && exprFilter_ != nullptr) cursor_->ActivateFilter(exprFilter_);
        }
    }
    TDataSet::SetFilterOptions(options);
    if (Active() && Filtered()) First();
}

void TVellumDataSet::SetFiltered(bool value)
{
    if (!Active()) {
        TDataSet::SetFiltered(value);
        return;
    }
    CheckBrowseMode();
    if (value != Filtered()) {
        FreeLookupCursor();
        CursorPosChanged();
        if (value)
            ActivateFilters();
        else
            DeactivateFilters();
        TDataSet::SetFiltered(value);
    }
    // Runs on every call for an active dataset, so setting the same value again still moves to the
    // first record.
    First();
}

void TVellumDataSet::SetOnFilterRecord(TFilterRecordEvent handler)
{
    if (!Active()) {
        TDataSet::SetOnFilterRecord(std::move(handler));
        return;
    }
    CheckBrowseMode();
    // The handler is stored before the filter is made, since MakeCallbackFilter looks at
    // OnFilterRecord(). An empty handler therefore yields null, and the old callback filter is
    // dropped without a successor.
    TDataSet::SetOnFilterRecord(std::move(handler));
    TFilter* replacement = MakeCallbackFilter();
    if (Filtered()) {
        CursorPosChanged();
        FreeLookupCursor();
    }
    if (callbackFilter_ != nullptr) cursor_->DropFilter(callbackFilter_);
    callbackFilter_ = replacement;
    if (Filtered() && callbackFilter_ != nullptr) cursor_->ActivateFilter(callbackFilter_);
    if (Filtered()) First();
}

}  // namespace vellum
