#pragma once
// A one-line edit box whose text is selected on entry only when AutoSelect is on (a plain
// QLineEdit selects it whenever the focus arrives by the keyboard).

#include <QLineEdit>

namespace platform::ui {

class TEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TEdit(QWidget* parent = nullptr);

    bool AutoSelect() const { return autoSelect_; }
    void SetAutoSelect(bool autoSelect) { autoSelect_ = autoSelect; }

protected:
    void focusInEvent(QFocusEvent* event) override;

private:
    bool autoSelect_ = true;
};

}  // namespace platform::ui
