#pragma once
// TPasswordDlg, the sign-in dialog of the table editor: the user name (prefilled with the
// login name) and the password, OK and Cancel. Enter in a box moves to the next control in
// tab order; Enter on a button presses it; Escape presses Cancel; F1 asks for help context
// 51. The password box shows bullets and lets no text out. Every component carries its
// component name as its object name. GUI thread only.

#include <QDialog>
#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace platform::ui {
class TPasswordEdit;
}

namespace qmrepair {

// The platform's network user name of the current user; empty when it cannot be read.
using TLoginName = std::function<std::string()>;

class TPasswordDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 293;
    static constexpr int kClientHeight = 131;
    static constexpr int kHelpContext = 51;
    // The longest login name that fits the name buffer with its terminating zero.
    static constexpr std::size_t kMaxLoginName = 254;

    // An empty loginName asks the platform; helpFile receives the F1 requests.
    explicit TPasswordDlg(TLoginName loginName = {}, std::string helpFile = {}, QWidget* parent = nullptr);
    ~TPasswordDlg() override;

    QLabel* Label1() const { return label1_; }
    QLabel* Label2() const { return label2_; }
    QLineEdit* UserNameEdit() const { return userNameEdit_; }
    platform::ui::TPasswordEdit* PasswordEdit() const { return passwordEdit_; }
    QPushButton* OKBtn() const { return okBtn_; }
    QPushButton* CancelBtn() const { return cancelBtn_; }

    void done(int result) override;

protected:
    void FormCreate();
    // Enter: swallowed (key := 0) and the focus moves on, in the two boxes.
    void FormKeyPress(int& key);
    void CancelBtnClick();
    void FormClose();

    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    TLoginName loginName_;
    std::string helpFile_;
    QLabel* label1_ = nullptr;
    QLabel* label2_ = nullptr;
    QLineEdit* userNameEdit_ = nullptr;
    platform::ui::TPasswordEdit* passwordEdit_ = nullptr;
    QPushButton* okBtn_ = nullptr;
    QPushButton* cancelBtn_ = nullptr;
    bool centred_ = false;
};

}  // namespace qmrepair
