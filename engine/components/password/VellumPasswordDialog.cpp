/*
 * Keeps the button state and result of the password dialog and passes entries to the session. Each
 * change of the text ends in EditChange, which recomputes the three enable flags from editText_
 * and passwordAdded_. Reset starts a showing; Closed ends it without touching the result, so the
 * caller can still read it.
 */
#include "engine/components/password/VellumPasswordDialog.h"

#include "engine/components/session/VellumSession.h"

namespace vellum {

TVellumPasswordDialog::TVellumPasswordDialog(TVellumSession& session) : session_(session) {}

void TVellumPasswordDialog::SetEditText(const std::string& text)
{
    editText_ = text;
    EditChange();
}

void TVellumPasswordDialog::EditChange()
{
    const bool typed = !editText_.empty();
    addEnabled_ = typed;
    removeEnabled_ = typed;
    okEnabled_ = typed || passwordAdded_;
}

void TVellumPasswordDialog::AddButtonClick()
{
    session_.AddPassword(editText_);
    // Set before ClearEdit, whose EditChange reads it: OK stays enabled although the text is now
    // empty.
    passwordAdded_ = true;
    ClearEdit();
    FocusEdit();
}

void TVellumPasswordDialog::RemoveButtonClick()
{
    session_.RemovePassword(editText_);
    ClearEdit();
    FocusEdit();
}

void TVellumPasswordDialog::RemoveAllButtonClick()
{
    session_.RemoveAllPasswords();
    FocusEdit();
}

void TVellumPasswordDialog::OKButtonClick()
{
    session_.AddPassword(editText_);
    modalResult_ = TPasswordDialogResult::OK;
}

void TVellumPasswordDialog::CancelButtonClick() { modalResult_ = TPasswordDialogResult::Cancel; }

void TVellumPasswordDialog::Reset()
{
    passwordAdded_ = false;
    modalResult_ = TPasswordDialogResult::None;
    ClearEdit();
}

void TVellumPasswordDialog::Closed()
{
    // Overwrites the characters first, since clear() by itself only drops the length.
    editText_.assign(editText_.size(), '\0');
    ClearEdit();
}

void TVellumPasswordDialog::ClearEdit()
{
    editText_.clear();
    EditChange();
}

void TVellumPasswordDialog::FocusEdit()
{
    if (OnFocusEdit) OnFocusEdit();
}

}  // namespace vellum
