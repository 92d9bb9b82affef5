/*
 * Keeps the section titles in a small item model that the view owns, since QHeaderView takes its
 * sections from a model's columns.
 */
#include "platform/ui/HeaderBar.h"

#include <QStandardItemModel>

namespace platform::ui {

THeaderBar::THeaderBar(QWidget* parent) : QHeaderView(Qt::Horizontal, parent), sections_(new QStandardItemModel(this))
{
    setModel(sections_);
    setStretchLastSection(false);
    setSectionsClickable(false);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    SetResizable(true);
}

THeaderBar::~THeaderBar() = default;

void THeaderBar::AddSection(const QString& text, int width)
{
    const int index = sections_->columnCount();
    // The new column is what creates the section, so the title and width can only be set after it.
    // The index is the old count, so the first section is 0.
    sections_->insertColumn(index);
    sections_->setHeaderData(index, Qt::Horizontal, text);
    resizeSection(index, width);
}

void THeaderBar::SetResizable(bool resizable)
{
    setSectionResizeMode(resizable ? QHeaderView::Interactive : QHeaderView::Fixed);
}

QString THeaderBar::SectionText(int index) const { return sections_->headerData(index, Qt::Horizontal).toString(); }

}  // namespace platform::ui
