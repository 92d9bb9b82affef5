#pragma once
// An owner-drawn list box of fixed item height: its lines are text with a datum each, kept
// sorted without regard to case when asked, drawn by the owner's OnDrawItem.

#include <QListWidget>
#include <QStyledItemDelegate>
#include <functional>

namespace platform::ui {

class TOwnerDrawListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TOwnerDrawListBox(QWidget* parent = nullptr);
    ~TOwnerDrawListBox() override;

    void SetItemHeight(int height);
    int ItemHeight() const { return itemHeight_; }
    // Lines kept in order of their text, compared without regard to case.
    void SetSorted(bool sorted);
    bool Sorted() const { return sorted_; }

    // Appends a line (sorted into place when the list is sorted, at EndUpdate during an update).
    void AddLine(const QString& text, const QVariant& datum);
    // Between the two, lines are added without painting or sorting each time.
    void BeginUpdate();
    void EndUpdate();

    // Draws line `row` into option.rect; without a handler the line's text is drawn.
    std::function<void(QPainter& painter, const QStyleOptionViewItem& option, int row)> OnDrawItem;

private:
    class TDelegate : public QStyledItemDelegate {
    public:
        explicit TDelegate(TOwnerDrawListBox& list) : QStyledItemDelegate(&list), list_(list) {}
        void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
        QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    private:
        TOwnerDrawListBox& list_;
    };

    int itemHeight_ = 16;
    bool sorted_ = false;
    int updating_ = 0;
};

}  // namespace platform::ui
