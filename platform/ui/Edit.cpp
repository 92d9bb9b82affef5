/*
 * Lets QLineEdit take the focus first, then removes any selection when AutoSelect is off.
 */
#include "platform/ui/Edit.h"

#include <QFocusEvent>

namespace platform::ui {

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {}

void TEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    if (!autoSelect_ && hasSelectedText()) deselect();
}

}  // namespace platform::ui
