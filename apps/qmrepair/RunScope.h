#pragma once
// The busy state of one run of the form: the form marked busy, the hourglass, the command panel
// disabled and the animation running. On every way out the progress bar goes back to 0 and the
// form leaves its busy state; the scope never throws.

#include <QPointer>

#include "platform/ui/BusyState.h"
#include "platform/ui/ProgressBar.h"

namespace qmrepair {

class TRunScope {
public:
    TRunScope(bool& busy, QWidget* panel, platform::ui::TAnimatedIcon* animation, platform::ui::TProgressBar* progress)
        : busyFlag_(busy), progress_(progress), busy_(panel, animation)
    {
        busyFlag_ = true;
    }
    ~TRunScope()
    {
        if (progress_) progress_->SetPosition(0);
        busyFlag_ = false;
    }
    TRunScope(const TRunScope&) = delete;
    TRunScope& operator=(const TRunScope&) = delete;

private:
    bool& busyFlag_;
    QPointer<platform::ui::TProgressBar> progress_;
    platform::ui::TBusyState busy_;
};

}  // namespace qmrepair
