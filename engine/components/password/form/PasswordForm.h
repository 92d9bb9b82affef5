#pragma once
// The Qt form of the table password dialog over TVellumPasswordDialog: caption "Enter
// password", client area 273 x 132, centred on the screen. Its widgets carry the component
// names as object names (GroupBox1, Edit, AddButton, RemoveButton, RemoveAllButton, OKButton,
// CancelButton); the edit box hides what is typed (password echo), OK is the default button,
// Cancel (and Escape) the cancel button. Closing clears the edit box.

#include <QDialog>

class QGroupBox;
class QLineEdit;
class QPushButton;

namespace vellum {

class TVellumPasswordDialog;
class TVellumSession;

class TPasswordForm : public QDialog {
    Q_OBJECT
public:
    // The model must outlive the form.
    explicit TPasswordForm(TVellumPasswordDialog& model, QWidget* parent = nullptr);
    ~TPasswordForm() override;

    TVellumPasswordDialog& Model() const { return model_; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Copies the model's enablement onto the buttons.
    void UpdateButtons();

    TVellumPasswordDialog& model_;
    QGroupBox* groupBox_;
    QLineEdit* edit_;
    QPushButton* addButton_;
    QPushButton* removeButton_;
    QPushButton* removeAllButton_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
};

// Shows the form modally for the session (a top-level window of the application) and frees
// it; true exactly when it closed with OK.
bool ExecuteTablePasswordDialog(TVellumSession& session);
// Installs ExecuteTablePasswordDialog as the session components' table password dialog; a
// program with a user interface calls it at start, before any thread starts.
void InstallTablePasswordDialog();

}  // namespace vellum
