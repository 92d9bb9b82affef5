#pragma once
// TDataSource: joins a dataset to the links of controls. The dataset keeps the list of its
// sources and clears itself from them when destroyed; the source detaches its links when
// destroyed.

#include <vector>

#include "platform/db/base/Component.h"
#include "platform/db/dataset/DataSet.h"

namespace platform::db {

class TDataLink;

class TDataSource : public TComponent {
public:
    explicit TDataSource(TComponent* owner);
    ~TDataSource() override;

    TDataSet* DataSet() const { return dataSet_; }
    void SetDataSet(TDataSet* dataSet);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    bool AutoEdit() const { return autoEdit_; }
    void SetAutoEdit(bool value) { autoEdit_ = value; }
    // The dataset's state; inactive without an enabled dataset.
    TDataSetState State() const;

    const std::vector<TDataLink*>& Links() const { return links_; }

    // From the dataset.
    void DataEvent(TDataEvent event, TField* field, int shift);
    void DataSetDestroyed();
    // From links.
    void AddLink(TDataLink* link);
    void RemoveLink(TDataLink* link);

private:
    void NotifyActiveChanged();

    TDataSet* dataSet_ = nullptr;
    std::vector<TDataLink*> links_;
    bool enabled_ = true;
    bool autoEdit_ = true;
};

}  // namespace platform::db
