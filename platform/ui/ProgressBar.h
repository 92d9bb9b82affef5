#pragma once
// A progress bar of 0..100 with the step count of the operation it shows (how many steps make
// the whole; the position stays a percentage).

#include <QProgressBar>

namespace platform::ui {

class TProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit TProgressBar(QWidget* parent = nullptr);

    int Position() const { return value(); }
    // Kept within 0..100.
    void SetPosition(int position);
    int Steps() const { return steps_; }
    void SetSteps(int steps) { steps_ = steps < 0 ? 0 : steps; }

private:
    int steps_ = 0;
};

}  // namespace platform::ui
