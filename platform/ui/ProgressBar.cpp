/*
 * Starts a bar without text at 0 and clamps positions: 130 becomes 100, -5 becomes 0.
 */
#include "platform/ui/ProgressBar.h"

#include <algorithm>

namespace platform::ui {

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent)
{
    setRange(0, 100);
    setValue(0);
    setTextVisible(false);
}

void TProgressBar::SetPosition(int position) { setValue(std::clamp(position, 0, 100)); }

}  // namespace platform::ui
