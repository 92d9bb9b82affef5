/*
 * Holds the items and their delegate. Sorting rests on the items' own comparison, while row height
 * and owner drawing come through the delegate, which reads both from the list at each call.
 * updating_ counts nested updates; automatic sorting and painting stay off until the count is back
 * at 0.
 */
#include "platform/ui/OwnerDrawListBox.h"

#include <QPainter>

namespace platform::ui {

namespace {

class TCaseBlindItem : public QListWidgetItem {
public:
    using QListWidgetItem::QListWidgetItem;
    bool operator<(const QListWidgetItem& other) const override
    {
        return text().compare(other.text(), Qt::CaseInsensitive) < 0;
    }
};

}  // namespace

TOwnerDrawListBox::TOwnerDrawListBox(QWidget* parent) : QListWidget(parent)
{
    // setItemDelegate takes no ownership; the list frees the delegate as its QObject parent.
    setItemDelegate(new TDelegate(*this));
    setUniformItemSizes(true);
}

TOwnerDrawListBox::~TOwnerDrawListBox() = default;

void TOwnerDrawListBox::SetItemHeight(int height)
{
    itemHeight_ = height;
    doItemsLayout();
}

void TOwnerDrawListBox::SetSorted(bool sorted)
{
    sorted_ = sorted;
    // During an update automatic sorting stays off; EndUpdate switches it on from sorted_.
    if (updating_ == 0) setSortingEnabled(sorted);
    if (sorted) sortItems(Qt::AscendingOrder);
}

void TOwnerDrawListBox::AddLine(const QString& text, const QVariant& datum)
{
    auto* item = new TCaseBlindItem(text);
    item->setData(Qt::UserRole, datum);
    addItem(item);
}

void TOwnerDrawListBox::BeginUpdate()
{
    if (updating_++ == 0) {
        setUpdatesEnabled(false);
        setSortingEnabled(false);
    }
}

void TOwnerDrawListBox::EndUpdate()
{
    // After two BeginUpdate calls the first EndUpdate goes from 2 to 1 and returns here; a surplus
    // call leaves the count at 0.
    if (updating_ == 0 || --updating_ != 0) return;
    if (sorted_) {
        setSortingEnabled(true);
        sortItems(Qt::AscendingOrder);
    }
    setUpdatesEnabled(true);
}

void TOwnerDrawListBox::TDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const
{
    if (!list_.OnDrawItem) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The style draws the item without its text, so selection and background lie under what the
    // handler draws with the untouched option.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    QStyle* style = option.widget != nullptr ? option.widget->style() : nullptr;
    if (style != nullptr) style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);
    painter->save();
    list_.OnDrawItem(*painter, option, index.row());
    painter->restore();
}

QSize TOwnerDrawListBox::TDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return {QStyledItemDelegate::sizeHint(option, index).width(), list_.ItemHeight()};
}

}  // namespace platform::ui
