#pragma once
// The busy state of a long operation: the hourglass cursor over the whole application, one
// widget (usually the panel that holds the commands) disabled and an animation running. The
// scope restores all three on every path, in its destructor; it never throws.

#include <QPointer>
#include <QWidget>

namespace platform::ui {

class TAnimatedIcon;

class TBusyState {
public:
    // Either pointer may be null. The widgets belong to their form; the scope only watches
    // them, so one freed meanwhile is skipped on the way out.
    TBusyState(QWidget* disabled, TAnimatedIcon* animation);
    ~TBusyState();
    TBusyState(const TBusyState&) = delete;
    TBusyState& operator=(const TBusyState&) = delete;

private:
    QPointer<QWidget> disabled_;
    QPointer<TAnimatedIcon> animation_;
};

}  // namespace platform::ui
