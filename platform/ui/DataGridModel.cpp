/*
 * Serves cells, titles and row marks to the table view and stores only the row and column counts
 * it last announced. Values are read from the grid on demand, and an edited text goes back through
 * setData to the grid's CommitCellText. The grid calls Refresh when data may have changed and
 * Reset when the columns have.
 */
#include "platform/ui/DataGridModel.h"

#include "platform/db/dataset/DataSet.h"
#include "platform/db/fields/Field.h"
#include "platform/ui/CodePageText.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/DataGridLink.h"

namespace platform::ui {

TDataGridModel::TDataGridModel(TDataGrid& grid) : QAbstractTableModel(&grid), grid_(grid) {}

// Answers the stored count and not the grid's present one, since a view must see the shape change
// only within a reset.
int TDataGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int TDataGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

QVariant TDataGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return {};
    const int row = index.row();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return grid_.CellText(row, column);
    case Qt::EditRole: {
        platform::db::TField* field = grid_.ColumnField(column);
        if (field == nullptr || row >= grid_.VisibleRowCount()) return QString();
        // Text() is the form for editing, where CellText paints DisplayText(); the guard makes it
        // come from the asked row.
        platform::db::TActiveRecordGuard guard(*grid_.link_, row);
        try {
            return CodePageToQString(field->Text(), field->DataSet().CodePage());
        } catch (const std::exception&) {
            return QString();
        }
    }
    case Qt::CheckStateRole:
        if (!grid_.ColumnIsCheckBox(column)) return {};
        return grid_.CellChecked(row, column) ? Qt::Checked : Qt::Unchecked;
    default:
        return {};
    }
}

QVariant TDataGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal) return grid_.ColumnTitle(section);
    // The indicator: the current row's mark, by the dataset's state.
    platform::db::TDataSet* dataSet = grid_.DataSet();
    if (dataSet == nullptr || section != grid_.link_->ActiveRecord()) return QString();
    switch (dataSet->State()) {
    case platform::db::dsEdit: return QStringLiteral("I");
    case platform::db::dsInsert: return QStringLiteral("*");
    default: return QStringLiteral("\u25B6");
    }
}

Qt::ItemFlags TDataGridModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Check-box cells are left without the flag because a click or Space toggles them and no
    // editor may open there.
    if (grid_.ColumnEditable(index.column()) && !grid_.ColumnIsCheckBox(index.column())) flags |= Qt::ItemIsEditable;
    return flags;
}

bool TDataGridModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole) return false;
    return grid_.CommitCellText(index.row(), index.column(), value.toString());
}

void TDataGridModel::Refresh()
{
    const int rows = grid_.VisibleRowCount();
    const int columns = grid_.ColumnCount();
    if (rows != rows_ || columns != columns_) {
        Reset();
        return;
    }
    // With the shape unchanged the cells are only announced as changed; a reset would drop the
    // view's current cell and close an open editor.
    if (rows > 0 && columns > 0) emit dataChanged(index(0, 0), index(rows - 1, columns - 1));
    if (rows > 0) emit headerDataChanged(Qt::Vertical, 0, rows - 1);
}

void TDataGridModel::Reset()
{
    beginResetModel();
    rows_ = grid_.VisibleRowCount();
    columns_ = grid_.ColumnCount();
    endResetModel();
}

}  // namespace platform::ui
