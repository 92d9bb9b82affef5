/*
 * Sets the busy state when the scope is built and undoes it in the destructor; Qt keeps override
 * cursors on a stack, so nested scopes each pop their own.
 */
#include "platform/ui/BusyState.h"

#include <QApplication>

#include "platform/ui/AnimatedIcon.h"

namespace platform::ui {

TBusyState::TBusyState(QWidget* disabled, TAnimatedIcon* animation) : disabled_(disabled), animation_(animation)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (disabled_) disabled_->setEnabled(false);
    if (animation_) animation_->SetAnimate(true);
}

TBusyState::~TBusyState()
{
    QApplication::restoreOverrideCursor();
    if (disabled_) disabled_->setEnabled(true);
    if (animation_) animation_->SetAnimate(false);
}

}  // namespace platform::ui
