#pragma once
// The form of TLocateDialog. Object names: "SearchValue", "FieldsList", "CaseSensitiveCheck",
// "ExactMatchBtn", "PartialMatchStartBtn", "FirstBtn", "NextBtn" ("Find Next"), "CloseBtn".
// A search first copies the form's settings into the dialog.

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace platform::ui {

class TLocateDialog;

class TLocateForm : public QDialog {
    Q_OBJECT
public:
    // The dialog must outlive the form.
    TLocateForm(TLocateDialog& dialog, QWidget* owner);
    ~TLocateForm() override;

    QLineEdit* SearchValue() const { return searchValue_; }
    QListWidget* FieldsList() const { return fieldsList_; }
    QCheckBox* CaseSensitiveCheck() const { return caseSensitive_; }
    QRadioButton* ExactMatchBtn() const { return exactMatch_; }
    QRadioButton* PartialMatchStartBtn() const { return partialMatch_; }
    QPushButton* FirstBtn() const { return firstBtn_; }
    QPushButton* NextBtn() const { return nextBtn_; }
    QPushButton* CloseBtn() const { return closeBtn_; }

private:
    // The form's settings into the dialog.
    void Apply();

    TLocateDialog& dialog_;
    QLineEdit* searchValue_;
    QListWidget* fieldsList_;
    QCheckBox* caseSensitive_;
    QRadioButton* exactMatch_;
    QRadioButton* partialMatch_;
    QPushButton* firstBtn_;
    QPushButton* nextBtn_;
    QPushButton* closeBtn_;
};

}  // namespace platform::ui
