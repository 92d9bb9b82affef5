/*
 * Hands key presses, left clicks, wheel notches and real losses of focus to the owning grid
 * instead of letting QTableView act on them. The grid in turn opens and closes the cell editor
 * here. When a key ends an edit, closeEditor turns Qt's hint back into that key, so the grid
 * decides the next move.
 */
#include "platform/ui/DataGridView.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include "platform/ui/DataGrid.h"

namespace platform::ui {

TDataGridView::TDataGridView(TDataGrid& grid) : QTableView(&grid), grid_(grid)
{
    setObjectName(QStringLiteral("view"));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    // Both triggers are needed: edit() refuses a trigger outside this set, and OpenEditor passes
    // one or the other.
    setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed);
    setAutoScroll(false);
    setCornerButtonEnabled(false);
    setWordWrap(false);
    setFocusPolicy(Qt::StrongFocus);
}

bool TDataGridView::OpenEditor(QKeyEvent* trigger)
{
    const QModelIndex index = currentIndex();
    if (!index.isValid()) return false;
    // With AnyKeyPressed Qt also forwards the key event to the new editor, so the first typed
    // character is not lost.
    return edit(index, trigger != nullptr ? AnyKeyPressed : EditKeyPressed, trigger);
}

QWidget* TDataGridView::Editor() const
{
    return state() == EditingState ? indexWidget(currentIndex()) : nullptr;
}

void TDataGridView::CloseEditor(bool commit)
{
    QWidget* editor = Editor();
    if (editor == nullptr) return;
    if (commit) commitData(editor);
    // The base call bypasses the override below, so closing from code sends no key to the grid.
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void TDataGridView::keyPressEvent(QKeyEvent* event)
{
    if (grid_.HandleKey(event)) {
        event->accept();
        return;
    }
    event->ignore();
}

void TDataGridView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    setFocus(Qt::MouseFocusReason);
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid()) grid_.HandleClick(index.row(), index.column());
}

void TDataGridView::mouseReleaseEvent(QMouseEvent*) {}

// Empty, so a drag does not extend or move the selection as QTableView would.
void TDataGridView::mouseMoveEvent(QMouseEvent*) {}

void TDataGridView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid()) grid_.HandleDoubleClick(index.row(), index.column());
}

void TDataGridView::wheelEvent(QWheelEvent* event)
{
    // One notch (120) is three rows.
    wheelRest_ += event->angleDelta().y();
    // Division drops the fraction and the rest carries over: three deltas of 50 make 150, which
    // gives one notch, HandleWheel(-3), and leaves 30.
    const int notches = wheelRest_ / 120;
    wheelRest_ -= notches * 120;
    if (notches != 0) grid_.HandleWheel(-notches * 3);
    event->accept();
}

void TDataGridView::focusOutEvent(QFocusEvent* event)
{
    QTableView::focusOutEvent(event);
    QWidget* next = QApplication::focusWidget();
    if (next != nullptr && grid_.isAncestorOf(next)) return;  // into the cell editor
    // Switching windows or opening a popup is not leaving the grid.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) return;
    grid_.HandleFocusLeft();
}

void TDataGridView::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    grid_.UpdateBufferCount();  // the rows that fit the viewport
}

void TDataGridView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    // NoHint keeps Qt from moving to another cell and opening an editor there.
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    // The keys that ended the edit act as they do without an editor.
    Qt::Key key = Qt::Key_unknown;
    switch (hint) {
    case QAbstractItemDelegate::EditNextItem: key = Qt::Key_Tab; break;
    case QAbstractItemDelegate::EditPreviousItem: key = Qt::Key_Backtab; break;
    case QAbstractItemDelegate::SubmitModelCache: key = Qt::Key_Return; break;
    case QAbstractItemDelegate::RevertModelCache: key = Qt::Key_Escape; break;
    default: return;
    }
    // Backtab carries Shift, as a real Shift+Tab does.
    QKeyEvent event(QEvent::KeyPress, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
    grid_.HandleKey(&event);
}

}  // namespace platform::ui
