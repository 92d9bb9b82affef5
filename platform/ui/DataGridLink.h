#pragma once
// The data link of a TDataGrid: passes the data events of its source to the grid.

#include "platform/db/links/DataLink.h"

namespace platform::ui {

class TDataGrid;

class TDataGridLink : public platform::db::TDataLink {
public:
    explicit TDataGridLink(TDataGrid& grid) : grid_(grid) {}

protected:
    void ActiveChanged() override;
    void LayoutChanged() override;
    void DataSetChanged() override;
    void DataSetScrolled(int shift) override;
    void RecordChanged(platform::db::TField* field) override;
    void EditingChanged() override;
    void UpdateData() override;

private:
    TDataGrid& grid_;
};

}  // namespace platform::ui
