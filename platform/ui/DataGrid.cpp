/*
 * Shows the window of records that a data link buffers and turns the user's input into moves and
 * edits of the dataset. Keys, clicks and the scroll bar call the dataset through Guard; the link's
 * events then come back through the Link... methods, which refresh the model and let SyncView
 * place the current cell and the scroll bar. The view therefore follows the dataset and never
 * leads it. columns_ holds what the caller asked for, while shown_ is that list bound to the
 * fields of the open dataset and is rebuilt on every layout change.
 */
#include "platform/ui/DataGrid.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <algorithm>

#include "platform/db/dataset/DataSet.h"
#include "platform/db/fields/Field.h"
#include "platform/db/fields/Fields.h"
#include "platform/db/links/DataSource.h"
#include "platform/ui/Application.h"
#include "platform/ui/CodePageText.h"
#include "platform/ui/DataGridLink.h"
#include "platform/ui/DataGridModel.h"
#include "platform/ui/DataGridView.h"
#include "platform/ui/DialogService.h"

namespace platform::ui {

using platform::db::TActiveRecordGuard;
using platform::db::TDataSet;
using platform::db::TField;

// After a failure the view may already show a place the dataset never reached, so SyncView puts
// the current cell and the scroll bar back on the dataset's actual position. True says only that
// nothing was thrown; the action may have returned early.
template <typename Action>
bool TDataGrid::Guard(Action&& action)
{
    try {
        action();
        return true;
    } catch (...) {
        TApplication::HandleException();
        SyncView();
        return false;
    }
}

TDataGrid::TDataGrid(QWidget* parent)
    : QWidget(parent), link_(std::make_unique<TDataGridLink>(*this)), model_(new TDataGridModel(*this)),
      view_(new TDataGridView(*this)), scrollBar_(new QScrollBar(Qt::Vertical, this))
{
    // The model has the grid as its parent and the layout takes in the view and the scroll bar, so
    // Qt deletes all three with the grid; link_ alone is owned through a smart pointer.
    view_->setModel(model_);
    scrollBar_->setObjectName(QStringLiteral("scrollBar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(view_);
    layout->addWidget(scrollBar_);
    setFocusProxy(view_);
    view_->horizontalHeader()->setSectionsClickable(false);
    view_->horizontalHeader()->setHighlightSections(false);
    view_->horizontalHeader()->setStretchLastSection(false);
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->verticalHeader()->setSectionsClickable(false);
    // actionTriggered reports what the user does with the bar, and arrives when the slider
    // position is already adjusted but the bar's value is not.
    connect(scrollBar_, &QScrollBar::actionTriggered, this, [this](int action) { ScrollBarAction(action); });
    ApplyOptions();
    SyncScrollBar();
}

TDataGrid::~TDataGrid()
{
    link_.reset();  // leaves the source without calling back into the grid
}

void TDataGrid::SetDataSource(platform::db::TDataSource* source)
{
    link_->SetDataSource(source);
    LinkLayoutChanged();
}

platform::db::TDataSource* TDataGrid::DataSource() const { return link_->DataSource(); }

TDataSet* TDataGrid::DataSet() const { return link_->Active() ? link_->DataSet() : nullptr; }

void TDataGrid::SetColumns(std::vector<TDataGridColumn> columns)
{
    columns_ = std::move(columns);
    LinkLayoutChanged();
}

void TDataGrid::SetOptions(TDataGridOptions options)
{
    options_ = options;
    ApplyOptions();
}

void TDataGrid::SetReadOnly(bool readOnly)
{
    link_->SetReadOnly(readOnly);
    model_->Refresh();
}

bool TDataGrid::ReadOnly() const { return link_->ReadOnly(); }

TField* TDataGrid::ColumnField(int column) const
{
    // The stored pointer belongs to the fields of the open dataset, so it is not handed out while
    // the link is inactive. Callers take nullptr to mean an empty cell that cannot be edited.
    if (!link_->Active() || column < 0 || column >= ColumnCount()) return nullptr;
    return shown_[static_cast<std::size_t>(column)].field;
}

QString TDataGrid::ColumnTitle(int column) const
{
    if (column < 0 || column >= ColumnCount()) return QString();
    // Asks the link directly, since DataSet() answers nullptr while the link is inactive; a
    // dataset that is closed can still give the code page of its titles.
    TDataSet* dataSet = link_->DataSet();
    return CodePageToQString(shown_[static_cast<std::size_t>(column)].title, dataSet != nullptr ? dataSet->CodePage() : 1252);
}

bool TDataGrid::ColumnIsCheckBox(int column) const
{
    return column >= 0 && column < ColumnCount() && shown_[static_cast<std::size_t>(column)].checkBox;
}

bool TDataGrid::ColumnEditable(int column) const
{
    TField* field = ColumnField(column);
    if (field == nullptr || (options_ & dgEditing) == 0 || link_->ReadOnly()) return false;
    if (shown_[static_cast<std::size_t>(column)].readOnly) return false;
    // The model calls this from flags(), inside Qt's own frames, so an exception must not leave; a
    // field that cannot answer counts as not editable.
    try {
        return field->CanModify();
    } catch (const std::exception&) {
        return false;
    }
}

void TDataGrid::SetSelectedColumn(int column)
{
    // With no columns the upper bound is max(0, -1) = 0, so the selection rests at 0 and clamp
    // never gets a reversed range.
    selectedColumn_ = std::clamp(column, 0, std::max(0, ColumnCount() - 1));
    SyncView();
}

int TDataGrid::VisibleRowCount() const { return link_->Active() ? link_->RecordCount() : 0; }

QString TDataGrid::CellText(int row, int column) const
{
    TField* field = ColumnField(column);
    if (field == nullptr || ColumnIsCheckBox(column) || row < 0 || row >= VisibleRowCount()) return QString();
    // A field reads the link's active record, so the guard makes `row` the active one until the
    // function returns. The range check above has to come first, as the guard needs a row within
    // the link's view.
    TActiveRecordGuard guard(*link_, row);
    try {
        return CodePageToQString(field->DisplayText(), field->DataSet().CodePage());
    } catch (const std::exception&) {
        return QString();  // an unreadable value (EConvertError) shows empty
    }
}

bool TDataGrid::CellChecked(int row, int column) const
{
    TField* field = ColumnField(column);
    if (field == nullptr || row < 0 || row >= VisibleRowCount()) return false;
    TActiveRecordGuard guard(*link_, row);
    try {
        return field->AsBoolean();
    } catch (const std::exception&) {
        return false;
    }
}

QTableView* TDataGrid::View() const { return view_; }

QRect TDataGrid::CellRect(int row, int column) const { return view_->visualRect(model_->index(row, column)); }

void TDataGrid::CommitEditor() { view_->CloseEditor(true); }

void TDataGrid::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Column widths, row height and the number of buffered rows all derive from the view's font,
    // so a new font has them computed again.
    if (event->type() == QEvent::FontChange) ApplyOptions();
}

// The order matters: the model takes its column count from shown_, so the columns are bound before
// the reset, and the header ignores widths for sections it does not have yet, so the widths follow
// it. SyncView needs the indexes of the new shape and comes last.
void TDataGrid::LinkLayoutChanged()
{
    BindColumns();
    model_->Reset();
    ApplyColumnWidths();
    UpdateBufferCount();
    SyncView();
}

void TDataGrid::LinkDataChanged()
{
    // Refreshed before SyncView, which clamps the current row to the model's row count and would
    // otherwise use the old one.
    model_->Refresh();
    SyncView();
}

void TDataGrid::LinkEditingChanged()
{
    // Once the edit has ended by a post or a cancel, the editor closes without committing; a
    // commit would go through CommitCellText and could start a new edit on the same row.
    if (!link_->Editing()) view_->CloseEditor(false);
    model_->Refresh();
}

// True means the grid has used the key up, false leaves it to the caller. A case that ends in
// break, such as Ctrl+Up, still passes the test for printable text after the switch.
bool TDataGrid::HandleKey(QKeyEvent* event)
{
    // The mask drops the keypad modifier, so arrows and Enter on the numeric keypad count as plain
    // keys.
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool plain = modifiers == Qt::NoModifier;
    const bool ctrl = modifiers == Qt::ControlModifier;
    TDataSet* dataSet = DataSet();
    // Answers true even without an open dataset or after a failed call, so a key of the grid is
    // used up whatever comes of it. The actions may dereference dataSet, as they run only when it
    // is not null.
    auto move = [&](auto action) {
        if (dataSet != nullptr) Guard(action);
        return true;
    };
    switch (event->key()) {
    case Qt::Key_Up:
        if (plain) return move([&] { dataSet->Prior(); });
        break;
    case Qt::Key_Down:
        if (plain) return move([&] { dataSet->Next(); });
        break;
    case Qt::Key_PageUp:
        if (plain) return move([&] { dataSet->MoveBy(-std::max(1, link_->BufferCount())); });
        break;
    case Qt::Key_PageDown:
        if (plain) return move([&] { dataSet->MoveBy(std::max(1, link_->BufferCount())); });
        break;
    case Qt::Key_Home:
        if (ctrl) return move([&] { dataSet->First(); });
        if (plain) {
            SetSelectedColumn(0);
            return true;
        }
        break;
    case Qt::Key_End:
        if (ctrl) return move([&] { dataSet->Last(); });
        if (plain) {
            SetSelectedColumn(ColumnCount() - 1);
            return true;
        }
        break;
    case Qt::Key_Left:
        if (plain) {
            MoveColumn(-1, false);
            return true;
        }
        break;
    case Qt::Key_Right:
        if (plain) {
            MoveColumn(1, false);
            return true;
        }
        break;
    case Qt::Key_Tab:
        // MoveColumn's answer is passed on: when there is no further cell the key is reported as
        // not handled. Without dgTabs the break leads to false as well, because a tab is not a
        // printable character.
        if ((options_ & dgTabs) != 0 && plain) return MoveColumn(1, true);
        if ((options_ & dgTabs) != 0 && modifiers == Qt::ShiftModifier) return MoveColumn(-1, true);
        break;
    // Qt normally delivers Shift+Tab as Key_Backtab, so the modifiers need no test here.
    case Qt::Key_Backtab:
        if ((options_ & dgTabs) != 0) return MoveColumn(-1, true);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter and Escape belong to the grid while it has the focus.
        return move([&] { dataSet->CheckBrowseMode(); });
    case Qt::Key_Escape:
        return move([&] { dataSet->Cancel(); });
    case Qt::Key_Insert:
        if (plain) {
            if (dataSet != nullptr && (options_ & dgEditing) != 0 && !link_->ReadOnly()) Guard([&] { dataSet->Insert(); });
            return true;
        }
        break;
    case Qt::Key_Delete:
        if (ctrl) {
            DeleteRow();
            return true;
        }
        break;
    case Qt::Key_F2:
        if (plain) {
            OpenEditor(nullptr);
            return true;
        }
        break;
    case Qt::Key_Space:
        // In any other column the space goes on to the test below and opens the editor like a
        // typed character.
        if (plain && ColumnIsCheckBox(selectedColumn_)) {
            ToggleCheckBox(selectedColumn_);
            return true;
        }
        break;
    default:
        break;
    }
    // Shift is let through because it belongs to typing capitals; with Ctrl, Alt or Meta held the
    // key stays unhandled even if it carries text.
    if (!event->text().isEmpty() && event->text().at(0).isPrint() && (modifiers & ~Qt::ShiftModifier) == 0) {
        OpenEditor(event);  // a read-only cell swallows the key
        return true;
    }
    return false;
}

void TDataGrid::HandleClick(int row, int column)
{
    SetSelectedColumn(column);
    MoveToRow(row);
    // The toggle acts on the active record, so it must wait until the move has really arrived. If
    // row 5 is clicked while row 2 is active and the dataset refuses the move, ActiveRecord()
    // stays 2 and nothing is toggled.
    if (ColumnIsCheckBox(column) && link_->Active() && link_->ActiveRecord() == row) ToggleCheckBox(column);
}

void TDataGrid::HandleDoubleClick(int row, int column)
{
    if (ColumnIsCheckBox(column)) {
        HandleClick(row, column);  // the second click of a double click toggles again
        return;
    }
    SetSelectedColumn(column);
    MoveToRow(row);
    if (link_->Active() && link_->ActiveRecord() == row) OpenEditor(nullptr);
}

void TDataGrid::HandleWheel(int steps)
{
    // Positive steps go towards the end of the dataset, as MoveBy counts them.
    if (TDataSet* dataSet = DataSet()) Guard([&] { dataSet->MoveBy(steps); });
}

void TDataGrid::HandleFocusLeft()
{
    if ((options_ & dgCancelOnExit) == 0) return;
    TDataSet* dataSet = DataSet();
    // Only an inserted row without a change goes; a changed row waits for its post.
    if (dataSet != nullptr && dataSet->State() == platform::db::dsInsert && !dataSet->Modified())
        Guard([&] { dataSet->Cancel(); });
}

// Reached through the model's setData. Edit() and SetText() work on the active record, so text for
// another row is refused; otherwise it would land in the wrong record.
bool TDataGrid::CommitCellText(int row, int column, const QString& text)
{
    if (!ColumnEditable(column) || ColumnIsCheckBox(column) || row != link_->ActiveRecord()) return false;
    TField* field = ColumnField(column);
    std::string bytes;
    if (!QStringToCodePage(text, field->DataSet().CodePage(), bytes)) return false;  // no form in the code page
    return Guard([&] {
        // Opening and closing an editor without typing must not put the dataset into the edit
        // state. Once an edit is running, the text is set even when it is equal.
        if (!link_->Editing() && field->Text() == bytes) return;  // nothing changed
        if (!link_->Edit()) return;
        field->SetText(bytes);
    });
}

void TDataGrid::ScrollBarAction(int action)
{
    TDataSet* dataSet = DataSet();
    if (dataSet == nullptr) return;
    const int page = std::max(1, link_->BufferCount());
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: Guard([&] { dataSet->Next(); }); break;
    case QAbstractSlider::SliderSingleStepSub: Guard([&] { dataSet->Prior(); }); break;
    case QAbstractSlider::SliderPageStepAdd: Guard([&] { dataSet->MoveBy(page); }); break;
    case QAbstractSlider::SliderPageStepSub: Guard([&] { dataSet->MoveBy(-page); }); break;
    case QAbstractSlider::SliderToMinimum: Guard([&] { dataSet->First(); }); break;
    case QAbstractSlider::SliderToMaximum: Guard([&] { dataSet->Last(); }); break;
    case QAbstractSlider::SliderMove: {
        const int position = scrollBar_->sliderPosition();
        // Slider positions count from 0 and RecNo from 1, so position 41 goes to record 42.
        // CheckBrowseMode settles a pending edit first; if it throws, the jump is not made.
        if (dataSet->IsSequenced()) {
            Guard([&] {
                dataSet->CheckBrowseMode();
                dataSet->SetRecNo(position + 1);
            });
        } else if (position <= scrollBar_->minimum()) {
            // Here the bar knows only the positions 0, 1 and 2. The ends lead to the first and
            // last record, while 1 names no particular record and moves nothing.
            Guard([&] { dataSet->First(); });
        } else if (position >= scrollBar_->maximum()) {
            Guard([&] { dataSet->Last(); });
        }
        break;
    }
    default: break;
    }
    // Puts the slider where the dataset now stands, also after a refused move, before Qt takes the
    // slider position over as the bar's value.
    SyncScrollBar();
}

void TDataGrid::ToggleCheckBox(int column)
{
    if (!ColumnEditable(column)) return;
    TField* field = ColumnField(column);
    Guard([&] {
        // The field can be set only within an edit, and a refused edit leaves the value alone. The
        // row is not posted here; the change stays pending like typed text.
        if (!link_->Edit()) return;
        field->SetAsBoolean(!field->AsBoolean());
    });
}

void TDataGrid::MoveToRow(int row)
{
    TDataSet* dataSet = DataSet();
    if (dataSet == nullptr) return;
    // Rows are positions in the link's view, so the move is relative: from active row 4, a click
    // on row 1 gives MoveBy(-3). A click in the current row makes no dataset call, so a running
    // edit goes on.
    const int distance = row - link_->ActiveRecord();
    if (distance != 0) Guard([&] { dataSet->MoveBy(distance); });
}

// Answers whether the selection moved. With three columns and column 2 selected, a step of 1
// leaves the range; with wrapRows the dataset then goes to the next record and column 0 is
// selected.
bool TDataGrid::MoveColumn(int delta, bool wrapRows)
{
    const int count = ColumnCount();
    if (count == 0) return false;
    const int column = selectedColumn_ + delta;
    if (column >= 0 && column < count) {
        SetSelectedColumn(column);
        return true;
    }
    TDataSet* dataSet = DataSet();
    if (!wrapRows || dataSet == nullptr) return false;
    // Stays 0 both at the edge of the dataset and when the move throws, so in either case the
    // column is kept.
    int moved = 0;
    Guard([&] { moved = dataSet->MoveBy(delta > 0 ? 1 : -1); });
    if (moved == 0) return false;
    SetSelectedColumn(delta > 0 ? 0 : count - 1);
    return true;
}

void TDataGrid::OpenEditor(QKeyEvent* trigger)
{
    // Callers need not test the cell themselves: a key typed in a read-only or check-box cell, or
    // with no rows, ends here. A null trigger means F2 or a double click, where there is no typed
    // character to hand over.
    if (!ColumnEditable(selectedColumn_) || ColumnIsCheckBox(selectedColumn_) || VisibleRowCount() == 0) return;
    view_->OpenEditor(trigger);
}

void TDataGrid::DeleteRow()
{
    TDataSet* dataSet = DataSet();
    if (dataSet == nullptr || dataSet->IsEmpty() || (options_ & dgEditing) == 0 || link_->ReadOnly()) return;
    if ((options_ & dgConfirmDelete) != 0) {
        TMessageRequest request;
        request.owner = window();
        request.text = QStringLiteral("Delete record?");
        request.type = TMsgDlgType::mtConfirmation;
        request.buttons = mbOK | mbCancel;
        // Any answer but OK, including closing the box, keeps the record.
        if (Dialogs().MessageDlg(request) != mrOk) return;
    }
    Guard([&] { dataSet->Delete(); });
}

void TDataGrid::BindColumns()
{
    shown_.clear();
    TDataSet* dataSet = DataSet();
    if (columns_.empty()) {
        if (dataSet != nullptr) {
            for (int i = 0; i < dataSet->Fields().Count(); ++i) {
                TField& field = dataSet->Fields()[i];
                if (field.Visible())
                    shown_.push_back({field.FieldName(), field.DisplayLabel(), field.DisplayWidth(), false, false, &field});
            }
        }
    } else {
        for (const TDataGridColumn& column : columns_) {
            // A listed column stays even when its field is missing or no dataset is open. Its
            // field is then null, so the title shows above empty cells that cannot be edited.
            TField* field = dataSet != nullptr ? dataSet->Fields().FindField(column.fieldName) : nullptr;
            TShownColumn shown{column.fieldName, column.title, column.width, column.readOnly, column.checkBox, field};
            if (field != nullptr) {
                if (shown.title.empty()) shown.title = field->DisplayLabel();
                if (shown.width <= 0) shown.width = field->DisplayWidth();
            } else if (shown.title.empty()) {
                shown.title = column.fieldName;
            }
            shown_.push_back(std::move(shown));
        }
    }
    // The new set may be shorter than the old one: selection 5 with three columns left becomes 2.
    selectedColumn_ = std::clamp(selectedColumn_, 0, std::max(0, ColumnCount() - 1));
}

void TDataGrid::ApplyOptions()
{
    view_->horizontalHeader()->setVisible((options_ & dgTitles) != 0);
    view_->verticalHeader()->setVisible((options_ & dgIndicator) != 0);
    view_->verticalHeader()->setFixedWidth(CharWidth() * 2 + 4);
    view_->horizontalHeader()->setSectionResizeMode((options_ & dgColumnResize) != 0 ? QHeaderView::Interactive
                                                                                     : QHeaderView::Fixed);
    // Qt draws row and column lines together.
    view_->setShowGrid((options_ & (dgColLines | dgRowLines)) != 0);
    view_->setTabKeyNavigation((options_ & dgTabs) != 0);
    view_->setEditTriggers((options_ & dgEditing) != 0
                               ? QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed
                               : QAbstractItemView::NoEditTriggers);
    // Rows must really be RowHeight() high, because UpdateBufferCount divides the viewport by it;
    // the low minimum keeps the style's own from making them taller.
    view_->verticalHeader()->setMinimumSectionSize(1);
    view_->verticalHeader()->setDefaultSectionSize(RowHeight());
    ApplyColumnWidths();
    UpdateBufferCount();
    model_->Refresh();
}

// Runs on each change of layout, options or font and sets every width anew, replacing those the
// user has dragged.
void TDataGrid::ApplyColumnWidths()
{
    const QFontMetrics titleMetrics(view_->horizontalHeader()->font());
    for (int i = 0; i < ColumnCount(); ++i) {
        const TShownColumn& column = shown_[static_cast<std::size_t>(i)];
        // The wider of text and title wins: at 8 pixels a character, width 10 gives 84, and a
        // title 90 pixels long gives 100, so the column gets 100. A width of 0, left when a field
        // is missing, counts as one character.
        const int text = CharWidth() * std::max(1, column.width) + 4;
        const int title = (options_ & dgTitles) != 0 ? titleMetrics.horizontalAdvance(ColumnTitle(i)) + 10 : 0;
        view_->setColumnWidth(i, std::max(text, title));
    }
}

void TDataGrid::UpdateBufferCount()
{
    // Counts whole rows only: a viewport of 205 pixels with rows of 20 buffers 10. At least one
    // row is kept, even while the view has no height yet.
    const int rows = std::max(1, view_->viewport()->height() / std::max(1, RowHeight()));
    if (rows != link_->BufferCount()) Guard([&] { link_->SetBufferCount(rows); });
    model_->Refresh();
    SyncView();
}

void TDataGrid::SyncView()
{
    // Moving the current cell or closing the editor may lead back here; the flag makes such an
    // inner call return at once instead of recursing.
    if (syncing_) return;
    syncing_ = true;
    const int rows = model_->rowCount();
    if (rows > 0 && model_->columnCount() > 0) {
        // The bounds come from the model's counts, as an index is valid only within the shape the
        // model last announced.
        const int row = std::clamp(link_->ActiveRecord(), 0, rows - 1);
        const QModelIndex current = model_->index(row, std::clamp(selectedColumn_, 0, model_->columnCount() - 1));
        // An open editor holds text of the cell being left, so it closes without committing before
        // the current cell moves.
        if (view_->Editor() != nullptr && view_->currentIndex() != current) view_->CloseEditor(false);
        if (view_->currentIndex() != current) view_->setCurrentIndex(current);
        view_->scrollTo(current);
    }
    SyncScrollBar();
    syncing_ = false;
}

void TDataGrid::SyncScrollBar()
{
    // Without the blocker, setting the bar could come back as a user action and move the dataset
    // again.
    const QSignalBlocker blocker(scrollBar_);
    TDataSet* dataSet = DataSet();
    if (dataSet == nullptr || dataSet->IsEmpty()) {
        scrollBar_->setRange(0, 0);
        scrollBar_->setEnabled(false);
        return;
    }
    scrollBar_->setEnabled(true);
    // These values serve a dataset that is not sequenced: 0 at the start, 2 at the end, 1 between.
    // Bof is tested first, so a dataset at both ends shows the start.
    int minimum = 0, maximum = 2, page = 1, position = dataSet->Bof() ? 0 : dataSet->Eof() ? 2 : 1;
    try {
        if (dataSet->IsSequenced()) {
            // With 100 records the range is 0 to 99 and RecNo 42 gives position 41;
            // ScrollBarAction adds the 1 back. A RecNo below 1 is held at position 0.
            maximum = std::max(0, dataSet->RecordCount() - 1);
            page = std::max(1, link_->BufferCount());
            position = std::clamp(dataSet->RecNo() - 1, 0, maximum);
        }
    } catch (const std::exception&) {
        // A count that cannot be read: the three positions.
    }
    // The range is set before the value, which Qt clamps to the range in force.
    scrollBar_->setRange(minimum, maximum);
    scrollBar_->setPageStep(page);
    scrollBar_->setValue(position);
    scrollBar_->setSliderPosition(position);
}

// The unit of column widths; at least 1, so a font without a usable digit cannot make columns
// vanish.
int TDataGrid::CharWidth() const { return std::max(1, view_->fontMetrics().horizontalAdvance(QLatin1Char('0'))); }

int TDataGrid::RowHeight() const { return view_->fontMetrics().height() + 4; }

}  // namespace platform::ui
