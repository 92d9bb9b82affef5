/*
 * Asks for a user name and password and steers the keyboard itself. An event filter on the child
 * controls sees each key press first and handles F1, Escape and Enter there, while keyPressEvent
 * covers F1 and Escape when they reach the dialog. Enter is passed to FormKeyPress as a code that
 * is set to 0 when used up, and a code left standing lets a focused button be clicked. OK and
 * Cancel both end in done, where FormClose runs before the dialog closes.
 */
#include "apps/qmrepair/PasswordDlg.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/ui/HelpService.h"
#include "platform/ui/PasswordEdit.h"
#include "platform/ui/ScreenCentre.h"
#include "platform/win/Process.h"

namespace qmrepair {

namespace {

constexpr int kEnter = 13;

QLabel* Label(QWidget* parent, const char* name, const char* caption, QRect geometry)
{
    auto* label = new QLabel(QString::fromLatin1(caption), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    return label;
}

QPushButton* Button(QWidget* parent, const char* name, const char* caption, QRect geometry)
{
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    return button;
}

// Keypad Enter carries KeypadModifier, so that bit is masked out before the test; Enter with Ctrl,
// Alt or Shift does not count.
bool IsEnter(const QKeyEvent* key)
{
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
           (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

}  // namespace

TPasswordDlg::TPasswordDlg(TLoginName loginName, std::string helpFile, QWidget* parent)
    : QDialog(parent), loginName_(std::move(loginName)), helpFile_(std::move(helpFile))
{
    if (!loginName_) loginName_ = [] { return platform::win::GetUserName(); };
    setObjectName(QStringLiteral("PasswordDlg"));
    setWindowTitle(QStringLiteral("Password"));
    // A fixed dialog border with no title-bar buttons.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setProperty("HelpContext", kHelpContext);
    setProperty("KeyPreview", true);
    setModal(true);
    setFixedSize(kClientWidth, kClientHeight);
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);

    label2_ = Label(this, "Label2", "User Name:", QRect(16, 16, 80, 16));
    userNameEdit_ = new QLineEdit(this);
    userNameEdit_->setObjectName(QStringLiteral("UserNameEdit"));
    userNameEdit_->setGeometry(104, 12, 173, 23);
    label1_ = Label(this, "Label1", "Password:", QRect(16, 52, 80, 16));
    passwordEdit_ = new platform::ui::TPasswordEdit(this);
    passwordEdit_->setObjectName(QStringLiteral("PasswordEdit"));
    passwordEdit_->setGeometry(104, 48, 173, 23);
    okBtn_ = Button(this, "OKBtn", "OK", QRect(118, 92, 75, 25));
    cancelBtn_ = Button(this, "CancelBtn", "Cancel", QRect(202, 92, 75, 25));
    okBtn_->setDefault(true);

    // Closes the focus ring as user name, password, OK, Cancel and back. FormKeyPress depends on
    // it: two Enters from the user name reach OK, and a third presses it.
    setTabOrder(passwordEdit_, okBtn_);
    setTabOrder(okBtn_, cancelBtn_);
    setTabOrder(cancelBtn_, userNameEdit_);
    userNameEdit_->setFocus();

    connect(okBtn_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelBtn_, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
    // Comes after all controls are built, since only the children that exist now receive the
    // filter.
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);

    FormCreate();
}

// The box is still alive here; Qt deletes the children later, in the base class destructors.
TPasswordDlg::~TPasswordDlg() { passwordEdit_->clear(); }

// A look-up that throws leaves the box empty and does not stop the dialog from opening. A name of
// 254 bytes is shown, one of 255 gives an empty box.
void TPasswordDlg::FormCreate()
{
    std::string name;
    try {
        name = loginName_();
    } catch (...) {
        name.clear();
    }
    // What does not fit the name buffer counts as a failed look-up.
    userNameEdit_->setText(name.size() <= kMaxLoginName ? QString::fromStdString(name) : QString());
}

// Leaves the key untouched unless one of the two edit boxes has the focus; the caller reads that
// as permission to press a button.
void TPasswordDlg::FormKeyPress(int& key)
{
    if (key != kEnter) return;
    QWidget* focused = focusWidget();
    if (focused != userNameEdit_ && focused != passwordEdit_) return;
    key = 0;
    focusNextChild();
}

void TPasswordDlg::CancelBtnClick() { reject(); }

void TPasswordDlg::FormClose() {}

// QDialog's accept and reject both arrive here, so FormClose runs once for either outcome.
void TPasswordDlg::done(int result)
{
    FormClose();
    QDialog::done(result);
}

bool TPasswordDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_F1 && key->modifiers() == Qt::NoModifier) {
        platform::ui::ShowHelp(helpFile_, platform::ui::HELP_CONTEXT, kHelpContext);
        return true;
    }
    if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
        cancelBtn_->click();
        return true;
    }
    if (IsEnter(key)) {
        int code = kEnter;
        FormKeyPress(code);
        // Zero means that the focus has already moved. Returning true keeps the same Enter from
        // also triggering the default OK button.
        if (code == 0) return true;
        // On a button Enter presses that button.
        if (auto* button = qobject_cast<QPushButton*>(watched)) {
            button->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TPasswordDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        platform::ui::ShowHelp(helpFile_, platform::ui::HELP_CONTEXT, kHelpContext);
        return;
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Goes through the button, so Escape follows the same route as a click on Cancel.
        cancelBtn_->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TPasswordDlg::showEvent(QShowEvent* event)
{
    // Centres on the first show only; a later show keeps the position the dialog has by then.
    if (!centred_) {
        centred_ = true;
        platform::ui::CentreOnScreen(*this);
    }
    QDialog::showEvent(event);
}

}  // namespace qmrepair
