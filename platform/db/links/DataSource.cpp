/*
 * Passes dataset events on to the attached links and tells them when the dataset, or its
 * availability, changes. Links read State(), which is inactive for a disabled source, so disabling
 * it deactivates them without detaching the dataset.
 */
#include "platform/db/links/DataSource.h"

#include <algorithm>

#include "platform/db/links/DataLink.h"

namespace platform::db {

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource()
{
    // The list is copied and emptied before the links are told, so a RemoveLink call made
    // meanwhile does not alter the list being walked.
    const std::vector<TDataLink*> links = links_;
    links_.clear();
    for (TDataLink* link : links) link->SourceDestroyed();
    if (dataSet_) dataSet_->RemoveDataSource(this);
}

void TDataSource::SetDataSet(TDataSet* dataSet)
{
    if (dataSet == dataSet_) return;
    if (dataSet_) dataSet_->RemoveDataSource(this);
    dataSet_ = dataSet;
    if (dataSet_) dataSet_->AddDataSource(this);
    // Comes after both registrations, so links evaluate the new dataset.
    NotifyActiveChanged();
}

void TDataSource::SetEnabled(bool enabled)
{
    if (enabled == enabled_) return;
    enabled_ = enabled;
    NotifyActiveChanged();
}

TDataSetState TDataSource::State() const
{
    return dataSet_ && enabled_ ? dataSet_->State() : dsInactive;
}

void TDataSource::DataEvent(TDataEvent event, TField* field, int shift)
{
    // State events pass even when disabled; the other events stop at the next test.
    if (event == deUpdateState) {
        NotifyActiveChanged();
        return;
    }
    if (!enabled_) return;
    // By index: a link may detach while an event runs (no copy: events run per record).
    for (std::size_t i = 0; i < links_.size(); ++i) links_[i]->DataEvent(event, field, shift);
}

void TDataSource::DataSetDestroyed()
{
    // Cleared before notifying, so State() reports inactive and the links turn inactive.
    dataSet_ = nullptr;
    NotifyActiveChanged();
}

void TDataSource::AddLink(TDataLink* link)
{
    links_.push_back(link);
    if (dataSet_) dataSet_->UpdateBufferCount();
}

void TDataSource::RemoveLink(TDataLink* link)
{
    std::erase(links_, link);
    if (dataSet_) dataSet_->UpdateBufferCount();
}

void TDataSource::NotifyActiveChanged()
{
    // Iterates over a copy, since handlers run by UpdateState may attach or detach links and
    // change links_.
    const std::vector<TDataLink*> links = links_;
    for (TDataLink* link : links) link->UpdateState();
}

}  // namespace platform::db
