/*
 * Swallows the copy and cut key sequences at both stages where Qt delivers them, first as a
 * shortcut override and then as a key press; other keys go on to QLineEdit.
 */
#include "platform/ui/PasswordEdit.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QKeySequence>

namespace platform::ui {

namespace {

bool TakesTextOut(const QKeyEvent* key)
{
    return key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut);
}

}  // namespace

TPasswordEdit::TPasswordEdit(QWidget* parent) : QLineEdit(parent)
{
    setEchoMode(QLineEdit::Password);
    setDragEnabled(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
}

TPasswordEdit::~TPasswordEdit() { clear(); }

bool TPasswordEdit::event(QEvent* event)
{
    // A shortcut override would let the copy and cut sequences reach an application action.
    if (event->type() == QEvent::ShortcutOverride && TakesTextOut(static_cast<QKeyEvent*>(event))) {
        // Accepting the override makes Qt send the keys on as an ordinary key press, which
        // keyPressEvent then swallows.
        event->accept();
        return true;
    }
    return QLineEdit::event(event);
}

void TPasswordEdit::keyPressEvent(QKeyEvent* event)
{
    if (TakesTextOut(event)) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// Under NoContextMenu Qt leaves the request to the parent widget; this handler counts once the
// default policy is set.
void TPasswordEdit::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

}  // namespace platform::ui
