#pragma once
// The table view inside a TDataGrid. It never moves or scrolls by itself: keys, clicks and
// the wheel go to the grid, which moves the dataset; the view only shows the current cell and
// hosts the cell editor.

#include <QTableView>

namespace platform::ui {

class TDataGrid;

class TDataGridView : public QTableView {
    Q_OBJECT
public:
    explicit TDataGridView(TDataGrid& grid);

    // Opens the editor of the current cell, handing it the key that started it (may be null).
    bool OpenEditor(QKeyEvent* trigger);
    // The open cell editor, or null.
    QWidget* Editor() const;
    // Closes the open editor, committing its text first when asked.
    void CloseEditor(bool commit);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    TDataGrid& grid_;
    int wheelRest_ = 0;
};

}  // namespace platform::ui
