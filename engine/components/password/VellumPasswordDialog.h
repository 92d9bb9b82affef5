#pragma once
// TVellumPasswordDialog: what the table password dialog does, without a toolkit. A form shows
// it (the Qt form in password/form), passes the typed text and the clicks in, and reads back
// the enablement of its buttons, the focus requests and the modal result.
//
// Rules: Add and Remove are enabled while the edit text is not empty; OK while it is not
// empty or a password was added in this showing. Add and Remove hand the text to the session
// and clear it; Remove all clears the session's passwords; OK adds the text (the engine
// ignores an empty one) and closes with OK; Cancel closes without adding. The typed text is
// never put into a message; closing clears it.
//
// The dialog refers to its session, which must outlive it; it is used by the UI thread only.

#include <functional>
#include <string>

namespace vellum {

class TVellumSession;

enum class TPasswordDialogResult { None, OK, Cancel };

class TVellumPasswordDialog {
public:
    explicit TVellumPasswordDialog(TVellumSession& session);

    TVellumSession& Session() const { return session_; }

    // The edit box's text; setting it runs EditChange.
    const std::string& EditText() const { return editText_; }
    void SetEditText(const std::string& text);

    bool AddEnabled() const { return addEnabled_; }
    bool RemoveEnabled() const { return removeEnabled_; }
    bool OKEnabled() const { return okEnabled_; }
    bool PasswordAdded() const { return passwordAdded_; }
    // None while the dialog is showing.
    TPasswordDialogResult ModalResult() const { return modalResult_; }

    // Called when the edit box should take the focus.
    std::function<void()> OnFocusEdit;

    // ---- handlers of the form's components ----
    void EditChange();
    void AddButtonClick();
    void RemoveButtonClick();
    void RemoveAllButtonClick();
    void OKButtonClick();
    void CancelButtonClick();

    // A new showing: the text, the added flag and the result start clear.
    void Reset();
    // The form closes: the typed text is forgotten.
    void Closed();

private:
    void ClearEdit();
    void FocusEdit();

    TVellumSession& session_;
    std::string editText_;
    bool addEnabled_ = false;
    bool removeEnabled_ = false;
    bool okEnabled_ = false;
    bool passwordAdded_ = false;
    TPasswordDialogResult modalResult_ = TPasswordDialogResult::None;
};

}  // namespace vellum
