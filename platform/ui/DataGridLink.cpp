/*
 * Folds the link's seven events into four calls of the grid; opening or closing the dataset counts
 * as a layout change, because the fields to show change with it.
 */
#include "platform/ui/DataGridLink.h"

#include "platform/ui/DataGrid.h"

namespace platform::ui {

void TDataGridLink::ActiveChanged() { grid_.LinkLayoutChanged(); }

void TDataGridLink::LayoutChanged() { grid_.LinkLayoutChanged(); }

void TDataGridLink::DataSetChanged() { grid_.LinkDataChanged(); }

void TDataGridLink::DataSetScrolled(int) { grid_.LinkDataChanged(); }

void TDataGridLink::RecordChanged(platform::db::TField*) { grid_.LinkDataChanged(); }

void TDataGridLink::EditingChanged() { grid_.LinkEditingChanged(); }

void TDataGridLink::UpdateData() { grid_.CommitEditor(); }

}  // namespace platform::ui
