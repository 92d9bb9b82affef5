#pragma once
// An animated busy icon: a small widget that cycles through its frames while Animate is on
// and shows the first frame when it is off. Without frames of its own it draws a spinner.

#include <QPixmap>
#include <QTimer>
#include <QVector>
#include <QWidget>

namespace platform::ui {

class TAnimatedIcon : public QWidget {
    Q_OBJECT
public:
    explicit TAnimatedIcon(QWidget* parent = nullptr);

    // The frames shown in turn; the first is the still picture. An empty list keeps the
    // spinner.
    void SetFrames(const QVector<QPixmap>& frames);
    int FrameCount() const;
    // The frame now shown (0 while still).
    int CurrentFrame() const { return frame_; }

    bool Animate() const { return timer_.isActive(); }
    void SetAnimate(bool value);
    // Milliseconds between two frames.
    void SetInterval(int milliseconds) { timer_.setInterval(milliseconds); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void NextFrame();

    static constexpr int kSpinnerFrames = 8;
    QVector<QPixmap> frames_;
    QTimer timer_;
    int frame_ = 0;
};

}  // namespace platform::ui
