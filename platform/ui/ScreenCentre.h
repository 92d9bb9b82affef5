#pragma once
// Places a top-level window in the centre of its screen's available area.

class QWidget;

namespace platform::ui {

void CentreOnScreen(QWidget& window);

}  // namespace platform::ui
