#pragma once
// A one-line edit box for a secret: it echoes one bullet per character, and no text leaves it
// by copy, cut, drag or a context menu.

#include <QLineEdit>

namespace platform::ui {

class TPasswordEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TPasswordEdit(QWidget* parent = nullptr);
    ~TPasswordEdit() override;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
};

}  // namespace platform::ui
