/*
 * Gives a top-level form its closing, keyboard and first-show behaviour. closeEvent asks the
 * virtual FormClose for an action and accepts or ignores the event by the answer. Enter and Escape
 * become clicks on the registered buttons, so they run the same handlers as the mouse.
 */
#include "platform/ui/Form.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>

namespace platform::ui {

TForm::TForm(QWidget* parent) : QWidget(parent, Qt::Window) {}

TForm::~TForm() = default;

void TForm::SetDefaultButton(QAbstractButton* button)
{
    defaultButton_ = button;
    if (auto* push = qobject_cast<QPushButton*>(button)) push->setDefault(true);
}

void TForm::SetCancelButton(QAbstractButton* button) { cancelButton_ = button; }

QFont FormFont(const QString& family, int pointSize, bool bold)
{
    QFont font(QFontDatabase::hasFamily(family) ? family : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(pointSize);
    font.setBold(bold);
    return font;
}

void TForm::SetFormFont(const QString& family, int pointSize, bool bold) { setFont(FormFont(family, pointSize, bold)); }

void TForm::FormClose(TCloseAction&) {}

void TForm::closeEvent(QCloseEvent* event)
{
    // Preset so that an override which leaves the action alone gets an ordinary hide.
    TCloseAction action = TCloseAction::caHide;
    FormClose(action);
    switch (action) {
    case TCloseAction::caNone: event->ignore(); return;
    case TCloseAction::caMinimize:
        event->ignore();
        showMinimized();
        return;
    // Deletion waits for the event loop, because the form is still running its own event handler
    // here.
    case TCloseAction::caFree: deleteLater(); break;
    case TCloseAction::caHide: break;
    }
    event->accept();
}

void TForm::keyPressEvent(QKeyEvent* event)
{
    const bool onButton = qobject_cast<QAbstractButton*>(focusWidget()) != nullptr;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier &&
        defaultButton_ != nullptr && !onButton) {
        // A disabled button still uses up the key, so it is not passed on to the base class.
        if (defaultButton_->isEnabled()) defaultButton_->click();
        return;
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && cancelButton_ != nullptr) {
        if (cancelButton_->isEnabled()) cancelButton_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TForm::showEvent(QShowEvent* event)
{
    if (screenCenter_ && !centred_) {
        // Set once and not cleared, so later shows keep the place the form was moved to.
        centred_ = true;
        if (QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen()) {
            // move places the frame's corner, so the frame is what gets centred: 800x600 on an
            // available 1920x1080 at the origin lands at (560, 240).
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    QWidget::showEvent(event);
}

}  // namespace platform::ui
