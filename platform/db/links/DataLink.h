#pragma once
// TDataLink: a control's view of a dataset through a data source; owned by the control.
//
// The view is rows first_ .. first_ + BufferCount() - 1 of the dataset's window. After every
// event it is clamped: first := clamp(first, max(0, active - n + 1), min(active, max(0,
// recordCount - n))), which keeps the active record inside the view and the view as full as the
// window allows. A link that turns active starts at first 0.

#include <string>
#include <vector>

#include "platform/db/dataset/DataSet.h"

namespace platform::db {

class TDataSource;

class TDataLink {
public:
    TDataLink() = default;
    virtual ~TDataLink();
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    TDataSource* DataSource() const { return dataSource_; }
    void SetDataSource(TDataSource* source);
    TDataSet* DataSet() const;
    bool Active() const { return active_; }

    int BufferCount() const { return bufferCount_; }
    void SetBufferCount(int count);
    // The dataset's active slot minus the link's first row.
    int ActiveRecord() const;
    // Makes row index of the view the dataset's active buffer (see TActiveRecordGuard).
    void SetActiveRecord(int index);
    // Rows of the window inside the view.
    int RecordCount() const;
    int FirstRecord() const { return first_; }

    bool Editing() const { return editing_; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);
    // Puts the dataset in edit when the source has AutoEdit; answers Editing().
    bool Edit();

    // From the data source.
    void DataEvent(TDataEvent event, TField* field, int shift);
    void UpdateState();
    void SourceDestroyed();

protected:
    virtual void ActiveChanged() {}
    virtual void CheckBrowseMode() {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    virtual void DataSetScrolled(int shift) { (void)shift; DataSetChanged(); }
    virtual void EditingChanged() {}
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void RecordChanged(TField* field) { (void)field; }
    virtual void UpdateData() {}

private:
    void ClampView();
    void SetActive(bool active);
    void UpdateEditing();

    TDataSource* dataSource_ = nullptr;
    bool active_ = false;
    bool editing_ = false;
    bool readOnly_ = false;
    int bufferCount_ = 1;
    int first_ = 0;
};

// Reads one row of a link's view, and puts the dataset's active record back afterwards.
class TActiveRecordGuard {
public:
    TActiveRecordGuard(TDataLink& link, int row);
    ~TActiveRecordGuard();
    TActiveRecordGuard(const TActiveRecordGuard&) = delete;
    TActiveRecordGuard& operator=(const TActiveRecordGuard&) = delete;

private:
    TDataSet* dataSet_;
    int old_;
};

}  // namespace platform::db
