/*
 * Shows the password model as a modal Qt window and keeps the two in step. Typing goes from the
 * edit box through ToCodePage to the model, a click calls the model's handler, and UpdateButtons
 * then copies the enable flags back. Accepting and rejecting both end in done(), which clears the
 * text on both sides. ExecuteTablePasswordDialog builds a model and a form for one showing, and
 * InstallTablePasswordDialog registers it with the session components.
 */
#include "engine/components/password/form/PasswordForm.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <string>

#include "engine/components/password/VellumPasswordDialog.h"
#include "engine/components/session/TablePasswordDialog.h"
#include "platform/locale/CodePages.h"

namespace vellum {

namespace {

constexpr int PasswordCodePage = 1252;

// The typed text in the code page of the engine's strings; a character without a form there
// becomes "?".
std::string ToCodePage(const QString& text)
{
    const platform::locale::TCodePage* page = platform::locale::TCodePage::Get(PasswordCodePage);
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar c : text) {
        std::uint8_t b = '?';
        if (page == nullptr || !page->FromUnicode(c.unicode(), b)) b = '?';
        bytes.push_back(static_cast<char>(b));
    }
    return bytes;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, QRect geometry)
{
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    // Buttons in a QDialog are auto-default otherwise, and Enter would then press a focused Add or
    // Remove instead of OK.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

TPasswordForm::TPasswordForm(TVellumPasswordDialog& model, QWidget* parent) : QDialog(parent), model_(model)
{
    setWindowTitle(QStringLiteral("Enter password"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);
    setFixedSize(273, 132);

    groupBox_ = new QGroupBox(QStringLiteral("Password"), this);
    groupBox_->setObjectName(QStringLiteral("GroupBox1"));
    groupBox_->setGeometry(8, 4, 257, 89);
    edit_ = new QLineEdit(groupBox_);
    edit_->setObjectName(QStringLiteral("Edit"));
    edit_->setGeometry(12, 20, 233, 23);
    edit_->setEchoMode(QLineEdit::Password);
    addButton_ = MakeButton(groupBox_, "AddButton", "&Add", QRect(12, 54, 73, 25));
    removeButton_ = MakeButton(groupBox_, "RemoveButton", "&Remove", QRect(92, 54, 73, 25));
    removeAllButton_ = MakeButton(groupBox_, "RemoveAllButton", "Re&move all", QRect(172, 54, 73, 25));
    okButton_ = MakeButton(this, "OKButton", "&OK", QRect(108, 100, 75, 25));
    okButton_->setDefault(true);
    cancelButton_ = MakeButton(this, "CancelButton", "Cancel", QRect(190, 100, 75, 25));

    model_.OnFocusEdit = [this] { edit_->setFocus(); };
    // textChanged also fires for changes made in code, which is why the clears below block the
    // edit box's signals.
    connect(edit_, &QLineEdit::textChanged, this, [this](const QString& text) {
        model_.SetEditText(ToCodePage(text));
        UpdateButtons();
    });
    // Remove all leaves the model's text alone, so after it the edit box keeps what was typed.
    auto afterModel = [this] {
        // The model cleared its text: the edit box follows without reporting a change.
        if (model_.EditText().empty() && !edit_->text().isEmpty()) {
            const QSignalBlocker blocker(edit_);
            edit_->clear();
        }
        UpdateButtons();
    };
    connect(addButton_, &QPushButton::clicked, this, [this, afterModel] {
        model_.AddButtonClick();
        afterModel();
    });
    connect(removeButton_, &QPushButton::clicked, this, [this, afterModel] {
        model_.RemoveButtonClick();
        afterModel();
    });
    connect(removeAllButton_, &QPushButton::clicked, this, [this, afterModel] {
        model_.RemoveAllButtonClick();
        afterModel();
    });
    connect(okButton_, &QPushButton::clicked, this, [this] {
        // Must come before accept(): that runs done(), whose Closed() empties the text the model
        // still has to add.
        model_.OKButtonClick();
        accept();
    });
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);

    model_.Reset();
    UpdateButtons();
}

// The callback captures this form, and the model lives on after it.
TPasswordForm::~TPasswordForm() { model_.OnFocusEdit = nullptr; }

void TPasswordForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A spontaneous event comes from the window system, for instance when a minimized window is
    // restored; the form must not jump back to the centre then.
    if (event->spontaneous()) return;
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    edit_->setFocus();
}

void TPasswordForm::done(int result)
{
    // The Cancel button, Escape and the title bar's close button all arrive here as a rejection,
    // so the model gets its Cancel result in one place.
    if (result != QDialog::Accepted) model_.CancelButtonClick();
    {
        const QSignalBlocker blocker(edit_);
        edit_->clear();
    }
    model_.Closed();
    UpdateButtons();
    // Comes last because it hides the form and ends exec().
    QDialog::done(result);
}

void TPasswordForm::UpdateButtons()
{
    addButton_->setEnabled(model_.AddEnabled());
    removeButton_->setEnabled(model_.RemoveEnabled());
    okButton_->setEnabled(model_.OKEnabled());
}

bool ExecuteTablePasswordDialog(TVellumSession& session)
{
    // Declared before the form so that it is destroyed after it: the form's destructor still
    // writes to the model.
    TVellumPasswordDialog model(session);
    TPasswordForm form(model);
    return form.exec() == QDialog::Accepted && model.ModalResult() == TPasswordDialogResult::OK;
}

void InstallTablePasswordDialog() { SetTablePasswordDialog(&ExecuteTablePasswordDialog); }

}  // namespace vellum
