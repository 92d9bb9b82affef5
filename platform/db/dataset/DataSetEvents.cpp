// Data events to the data sources and their links; controls disabled and enabled.

#include "platform/db/dataset/DataSet.h"
#include "platform/db/links/DataLink.h"
#include "platform/db/links/DataSource.h"

namespace platform::db {

void TDataSet::DataEvent(TDataEvent event, TField* field, int shift)
{
    if (event == deFieldChange && (state_ == dsEdit || state_ == dsInsert || state_ == dsSetKey)) modified_ = true;
    // A dataset pointed elsewhere (another table, another statement) reads its definitions again.
    if (event == dePropertyChange) fieldDefs_.SetUpdated(false);
    if (tempStateDepth_ > 0) return;
    if (disableCount_ > 0 && event != deUpdateRecord && event != deCheckBrowseMode) {
        if (event == deLayoutChange)
            heldLayoutChange_ = true;
        else if (event != dePropertyChange)
            heldDataChange_ = true;
        return;
    }
    SendEvent(event, field, shift);
}

void TDataSet::SendEvent(TDataEvent event, TField* field, int shift)
{
    // By index: a source may detach while an event runs (no copy: events run per record).
    for (std::size_t i = 0; i < dataSources_.size(); ++i) dataSources_[i]->DataEvent(event, field, shift);
}

void TDataSet::DisableControls()
{
    if (disableCount_++ == 0) {
        activeWhenDisabled_ = Active();
        heldLayoutChange_ = false;
        heldDataChange_ = false;
    }
}

void TDataSet::EnableControls()
{
    if (disableCount_ == 0 || --disableCount_ > 0) return;
    if (Active() != activeWhenDisabled_) SendEvent(deUpdateState, nullptr, 0);
    if (Active()) SendEvent(heldLayoutChange_ ? deLayoutChange : deDataSetChange, nullptr, 0);
    heldLayoutChange_ = heldDataChange_ = false;
}

void TDataSet::AddDataSource(TDataSource* source)
{
    for (TDataSource* s : dataSources_)
        if (s == source) return;
    dataSources_.push_back(source);
    UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source)
{
    std::erase(dataSources_, source);
    UpdateBufferCount();
}

void TDataSet::UpdateBufferCount()
{
    int count = 1;
    for (TDataSource* source : dataSources_)
        for (TDataLink* link : source->Links()) count = std::max(count, link->BufferCount());
    SetBufferCount(count);
}

bool TDataSet::IsLinkedTo(TDataSource* source)
{
    // Bounded walk: a cycle that does not pass through this dataset stops too.
    for (int steps = 0; source && steps < 1000; ++steps) {
        TDataSet* ds = source->DataSet();
        if (!ds) return false;
        if (ds == this) return true;
        source = ds->GetDataSource();
    }
    return false;
}

}  // namespace platform::db
