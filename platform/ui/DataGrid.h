#pragma once
// TDataGrid: a grid that shows a data source through a data link. The table view inside never
// scrolls itself: it shows the rows of the link's view, and every move of the user becomes a
// move of the dataset (Prior, Next, MoveBy, First, Last); a scroll bar of the grid's own follows
// RecNo of RecordCount when the dataset is sequenced, else shows only start, middle and end.
//
// Columns: a list of field, title, width in characters, read-only and check box; an empty
// list shows every visible field with its DisplayLabel and DisplayWidth. Texts are converted
// between the dataset's code page and Unicode here; a cell whose text raises EConvertError is
// shown empty.
//
// Keys (the grid focused, no cell editor open): Up, Down, Page Up, Page Down, Ctrl+Home,
// Ctrl+End move rows; Left, Right, Home, End move columns; Tab and Shift+Tab move between
// cells (dgTabs, else they move the focus on); typing or F2 opens the cell editor of an
// editable cell; Space toggles a check-box cell; Enter posts the row (CheckBrowseMode);
// Escape cancels the edit; Insert inserts a row; Ctrl+Delete asks "Delete record?" through
// the dialog service (dgConfirmDelete) and deletes the row. A check-box cell toggles on one
// click. Enter and Escape never reach the form while the grid has the focus.
//
// A failing dataset call goes to the error display (TApplication::HandleException) and the
// grid stays as it was. All calls on the GUI thread.

#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QScrollBar;
class QTableView;

namespace platform::db {
class TDataSource;
class TDataSet;
class TField;
}  // namespace platform::db

namespace platform::ui {

class TDataGridLink;
class TDataGridModel;
class TDataGridView;

struct TDataGridColumn {
    std::string fieldName;  // the field shown
    std::string title;      // empty: the field's DisplayLabel
    int width = 0;          // in characters; 0: the field's DisplayWidth
    bool readOnly = false;  // refuses editing whatever the field allows
    bool checkBox = false;  // a Boolean shown as a check box, toggled by one click or Space
};

// Options, as bits.
using TDataGridOptions = std::uint32_t;
constexpr TDataGridOptions dgEditing = 1u << 0;        // cells may be edited
constexpr TDataGridOptions dgTitles = 1u << 1;         // the title row
constexpr TDataGridOptions dgIndicator = 1u << 2;      // a column marking the current row and its state
constexpr TDataGridOptions dgColumnResize = 1u << 3;   // the user may resize columns
constexpr TDataGridOptions dgColLines = 1u << 4;       // lines between columns
constexpr TDataGridOptions dgRowLines = 1u << 5;       // lines between rows
constexpr TDataGridOptions dgTabs = 1u << 6;           // Tab and Shift+Tab move between cells
constexpr TDataGridOptions dgCancelOnExit = 1u << 7;   // leaving the grid cancels an inserted row that has no change
constexpr TDataGridOptions dgConfirmDelete = 1u << 8;  // Ctrl+Delete asks first
constexpr TDataGridOptions dgDefaultOptions = dgEditing | dgTitles | dgIndicator | dgColumnResize | dgColLines |
                                              dgRowLines | dgCancelOnExit | dgConfirmDelete;

class TDataGrid : public QWidget {
    Q_OBJECT
public:
    explicit TDataGrid(QWidget* parent = nullptr);
    ~TDataGrid() override;

    // The source belongs to the form; the grid only links to it (nullptr detaches).
    void SetDataSource(platform::db::TDataSource* source);
    platform::db::TDataSource* DataSource() const;
    // The dataset of the source while the link is active, else nullptr.
    platform::db::TDataSet* DataSet() const;

    // The columns; an empty list shows every visible field.
    void SetColumns(std::vector<TDataGridColumn> columns);
    const std::vector<TDataGridColumn>& Columns() const { return columns_; }

    TDataGridOptions Options() const { return options_; }
    void SetOptions(TDataGridOptions options);
    // Refuses every edit of the grid (the dataset itself may still be changed by code).
    void SetReadOnly(bool readOnly);
    bool ReadOnly() const;

    // The columns shown now (the list, or the visible fields of the open dataset).
    int ColumnCount() const { return static_cast<int>(shown_.size()); }
    // The field of a shown column; nullptr when the link is inactive or the field is missing.
    platform::db::TField* ColumnField(int column) const;
    QString ColumnTitle(int column) const;
    bool ColumnIsCheckBox(int column) const;
    // Whether a cell of the column may be edited now (options, column, field and link).
    bool ColumnEditable(int column) const;
    // The current column among the shown ones.
    int SelectedColumn() const { return selectedColumn_; }
    void SetSelectedColumn(int column);

    // The rows the grid shows: the link's view.
    int VisibleRowCount() const;
    // The cell's text as painted ("" for a check-box cell), and a check-box cell's tick.
    QString CellText(int row, int column) const;
    bool CellChecked(int row, int column) const;

    // The parts inside, for layouts and tests.
    QTableView* View() const;
    QScrollBar* ScrollBar() const { return scrollBar_; }
    // The rectangle of a cell in the view's viewport.
    QRect CellRect(int row, int column) const;

    // Commits an open cell editor to the field (the controls hand over pending input).
    void CommitEditor();

protected:
    void changeEvent(QEvent* event) override;

private:
    friend class TDataGridLink;
    friend class TDataGridModel;
    friend class TDataGridView;

    struct TShownColumn {
        std::string fieldName;
        std::string title;
        int width = 0;
        bool readOnly = false;
        bool checkBox = false;
        platform::db::TField* field = nullptr;
    };

    // From the link.
    void LinkLayoutChanged();
    void LinkDataChanged();
    void LinkEditingChanged();

    // From the view.
    bool HandleKey(QKeyEvent* event);
    void HandleClick(int row, int column);
    void HandleDoubleClick(int row, int column);
    void HandleWheel(int steps);
    void HandleFocusLeft();
    bool CommitCellText(int row, int column, const QString& text);

    void ScrollBarAction(int action);
    void ToggleCheckBox(int column);
    void MoveToRow(int row);
    bool MoveColumn(int delta, bool wrapRows);
    void OpenEditor(QKeyEvent* trigger);
    void CloseEditor(bool commit);
    void DeleteRow();
    void BindColumns();
    void ApplyOptions();
    void UpdateBufferCount();
    void ApplyColumnWidths();
    void SyncView();
    void SyncScrollBar();
    int CharWidth() const;
    int RowHeight() const;

    // Runs a dataset call; a failure goes to the error display. Answers whether it succeeded.
    template <typename Action>
    bool Guard(Action&& action);

    std::unique_ptr<TDataGridLink> link_;
    TDataGridModel* model_;
    TDataGridView* view_;
    QScrollBar* scrollBar_;
    std::vector<TDataGridColumn> columns_;
    std::vector<TShownColumn> shown_;
    TDataGridOptions options_ = dgDefaultOptions;
    int selectedColumn_ = 0;
    bool syncing_ = false;
};

}  // namespace platform::ui
