#pragma once
// The table model of a TDataGrid: one row per row of the grid's link view, one column per
// shown column. It holds no data: every cell is read from the dataset when Qt asks for it.

#include <QAbstractTableModel>

namespace platform::ui {

class TDataGrid;

class TDataGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TDataGridModel(TDataGrid& grid);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // Takes the grid's shape again: a reset when the rows or columns changed, else every cell
    // and the row marks repainted.
    void Refresh();
    // Everything anew (the columns changed).
    void Reset();

private:
    TDataGrid& grid_;
    int rows_ = 0;
    int columns_ = 0;
};

}  // namespace platform::ui
