/*
 * Shows an animation from pixmaps or, without any, from a painted spinner. Each timer tick runs
 * NextFrame, which advances frame_ and requests a repaint, and paintEvent draws whatever frame_
 * says. The running timer itself is the Animate state, so there is no second flag to keep in step.
 */
#include "platform/ui/AnimatedIcon.h"

#include <QPainter>

namespace platform::ui {

TAnimatedIcon::TAnimatedIcon(QWidget* parent) : QWidget(parent)
{
    timer_.setInterval(100);
    connect(&timer_, &QTimer::timeout, this, [this] { NextFrame(); });
}

void TAnimatedIcon::SetFrames(const QVector<QPixmap>& frames)
{
    frames_ = frames;
    // The old index could lie beyond a shorter new list, and paintEvent does not check it.
    frame_ = 0;
    update();
}

int TAnimatedIcon::FrameCount() const { return frames_.isEmpty() ? kSpinnerFrames : static_cast<int>(frames_.size()); }

void TAnimatedIcon::SetAnimate(bool value)
{
    // Switching on twice must not restart the timer and delay the next frame.
    if (value == Animate()) return;
    if (value) {
        timer_.start();
    } else {
        timer_.stop();
        frame_ = 0;
    }
    update();
}

void TAnimatedIcon::NextFrame()
{
    frame_ = (frame_ + 1) % FrameCount();
    update();
}

QSize TAnimatedIcon::sizeHint() const { return frames_.isEmpty() ? QSize(32, 32) : frames_.front().size(); }

void TAnimatedIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!frames_.isEmpty()) {
        painter.drawPixmap(0, 0, frames_[frame_]);
        return;
    }
    // The spinner: eight dots round a circle, the current one darkest.
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(width() / 2.0, height() / 2.0);
    const double radius = std::min(width(), height()) / 2.0 - 4.0;
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < kSpinnerFrames; ++i) {
        // Adding kSpinnerFrames avoids a negative remainder: frame 1 and dot 6 give age 3, hence
        // opacity 0.625.
        const int age = (frame_ - i + kSpinnerFrames) % kSpinnerFrames;
        QColor colour = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
        colour.setAlphaF(Animate() ? 1.0 - age / static_cast<double>(kSpinnerFrames) : 0.35);
        painter.setBrush(colour);
        painter.save();
        painter.translate(centre);
        // Each dot sits 45 degrees further clockwise from the top; save and restore keep the turns
        // from adding up.
        painter.rotate(360.0 * i / kSpinnerFrames);
        painter.drawEllipse(QPointF(0, -radius), 2.5, 2.5);
        painter.restore();
    }
}

}  // namespace platform::ui
