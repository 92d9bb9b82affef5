// The table password dialog without a toolkit: the enablement rules, the clicks reaching a
// real session, and an encrypted table opened through a scripted dialog: the right password
// opens it, a wrong one brings the dialog back, Cancel fails the open cleanly, and no
// password appears in any message.

#include <gtest/gtest.h>

#include "engine/components/password/VellumPasswordDialog.h"
#include "engine/components/session/TablePasswordDialog.h"
#include "engine/core/session/DataSession.h"
#include "platform/db/base/ErrorDisplay.h"
#include "tests/engine/components/dataset/DataSetTestSupport.h"

namespace passwordtest {
namespace {

using namespace vellum;
using datasettest::TTestDataSet;
using platform::db::CreateComponent;

// Calls the dialog's methods directly and checks the engine session's password list, which Has and
// Count read. For opening a real table, TSecretDataSet gives its cursor a callback into the
// session's password bridge, which leads to ScriptedDialog, the function EncryptedTable installs
// as the table password dialog. ScriptedDialog takes the answer for each showing from script and
// counts the showings. A test must therefore set script before it opens the dataset; the fixture
// resets the count and empties the session's password list beforehand.
class PasswordDialog : public datasettest::DataSetTest {
protected:
    TVellumSession& Session() { return *DefaultSession(); }
    bool Has(const std::string& password) { return Session().EngineSession()->HasPassword(password); }
    std::size_t Count() { return Session().EngineSession()->PasswordCount(); }
};

TEST_F(PasswordDialog, EnablementFollowsTheTextAndAnEarlierAdd)
{
    struct Case {
        bool Text, AddedBefore;
        bool Add, Remove, OK;
    };
    // Add and Remove depend on the text alone. OK also accepts an earlier add, so the third case,
    // with no text but a password added before, has OK enabled and the other two disabled.
    for (const Case& c : std::vector<Case>{{false, false, false, false, false},
                                           {true, false, true, true, true},
                                           {false, true, false, false, true},
                                           {true, true, true, true, true}}) {
        TVellumPasswordDialog dialog(Session());
        if (c.AddedBefore) {
            dialog.SetEditText("first");
            dialog.AddButtonClick();
        }
        dialog.SetEditText(c.Text ? "x" : "");
        EXPECT_EQ(c.Add, dialog.AddEnabled()) << c.Text << c.AddedBefore;
        EXPECT_EQ(c.Remove, dialog.RemoveEnabled()) << c.Text << c.AddedBefore;
        EXPECT_EQ(c.OK, dialog.OKEnabled()) << c.Text << c.AddedBefore;
        // A new showing starts with nothing added.
        dialog.Reset();
        // In two of the cases x was still in the edit, so Reset has to clear the text as well as
        // the record of an earlier add.
        EXPECT_FALSE(dialog.OKEnabled());
        EXPECT_FALSE(dialog.PasswordAdded());
    }
}

TEST_F(PasswordDialog, TheButtonsReachTheSessionAndClearTheText)
{
    // Count is compared with exact values, so passwords already in the session have to go first.
    Session().RemoveAllPasswords();
    TVellumPasswordDialog dialog(Session());
    int focused = 0;
    dialog.OnFocusEdit = [&] { ++focused; };
    EXPECT_FALSE(dialog.AddEnabled());

    dialog.SetEditText("Alpha");
    dialog.AddButtonClick();
    EXPECT_TRUE(Has("Alpha"));
    EXPECT_TRUE(dialog.PasswordAdded());
    EXPECT_EQ("", dialog.EditText());
    EXPECT_TRUE(dialog.OKEnabled());
    EXPECT_EQ(1, focused);

    dialog.SetEditText("Beta");
    dialog.AddButtonClick();
    dialog.SetEditText("Alpha");
    dialog.RemoveButtonClick();
    EXPECT_FALSE(Has("Alpha"));
    EXPECT_TRUE(Has("Beta"));
    EXPECT_EQ("", dialog.EditText());
    // Two adds and one remove: each click returns the focus to the edit once.
    EXPECT_EQ(3, focused);

    dialog.SetEditText("kept");
    dialog.RemoveAllButtonClick();
    EXPECT_EQ(0u, Count());
    // Remove All does not use the text, so it leaves it in place, unlike Add and Remove.
    EXPECT_EQ("kept", dialog.EditText());
    EXPECT_EQ(4, focused);
    // None of the clicks so far ends the dialog; OK and Cancel are what set a result.
    EXPECT_EQ(TPasswordDialogResult::None, dialog.ModalResult());
}

TEST_F(PasswordDialog, OKAddsTheTextEvenWhenEmptyAndCancelAddsNothing)
{
    struct Case {
        const char* Text;
        bool Cancel;
        std::size_t Passwords;
        TPasswordDialogResult Result;
    };
    // The click methods are called without asking whether the button is enabled, so OK can be
    // tried with an empty text. It still ends the dialog with OK, but the session's count stays 0.
    for (const Case& c : std::vector<Case>{{"Gamma", false, 1, TPasswordDialogResult::OK},
                                           {"", false, 0, TPasswordDialogResult::OK},
                                           {"Delta", true, 0, TPasswordDialogResult::Cancel}}) {
        Session().RemoveAllPasswords();
        TVellumPasswordDialog dialog(Session());
        dialog.SetEditText(c.Text);
        if (c.Cancel)
            dialog.CancelButtonClick();
        else
            dialog.OKButtonClick();
        dialog.Closed();
        EXPECT_EQ(c.Result, dialog.ModalResult()) << c.Text;
        EXPECT_EQ(c.Passwords, Count()) << c.Text;
        if (c.Passwords > 0) {
            EXPECT_TRUE(Has(c.Text));
        }
        EXPECT_EQ("", dialog.EditText()) << c.Text;
    }
}

// A dataset on the SECRET table whose cursor asks its session's password bridge.
class TSecretDataSet : public TTestDataSet {
public:
    using TTestDataSet::TTestDataSet;

protected:
    std::unique_ptr<TDataCursor> CreateCursor() override
    {
        if (Database() == nullptr) return nullptr;
        auto cursor = std::make_unique<TDataCursor>(Database()->Handle());
        cursor->SetTableName(TableName);
        // The callback has to be set before Open, which is when the password is needed. The
        // session travels as a void pointer, so the type in the cast must match what
        // Database()->Session() returns.
        cursor->SetPasswordCallback(Database()->Session(), [](void* owner, TDataCursor*) {
            return static_cast<TVellumSession*>(owner)->PasswordBridge();
        });
        cursor->Open();
        return cursor;
    }
};

// The dialog as a script: each showing types its text and clicks OK, or Cancel when none.
std::vector<std::string> script;
// Counts the showings and is also the index of the next script entry. It lives outside the fixture
// because ScriptedDialog receives nothing but the session.
int showings = 0;

bool ScriptedDialog(TVellumSession& session)
{
    TVellumPasswordDialog dialog(session);
    const std::size_t at = static_cast<std::size_t>(showings++);
    // A script that has run out cancels too, so a table that keeps asking for a password cannot
    // bring the dialog back without end.
    if (at >= script.size() || script[at].empty()) {
        dialog.CancelButtonClick();
    } else {
        dialog.SetEditText(script[at]);
        dialog.OKButtonClick();
    }
    dialog.Closed();
    return dialog.ModalResult() == TPasswordDialogResult::OK;
}

class EncryptedTable : public PasswordDialog {
protected:
    // The table is flushed and closed after its creation, so the dataset has to open it anew. The
    // session's passwords are removed after that, which leaves the scripted dialog as the source
    // of the right one.
    EncryptedTable()
    {
        std::vector<TFieldDescriptor> fields{test::MakeField(1, "ID", fldInteger, 0, fldstAutoInc),
                                             test::MakeField(2, "Name", fldString, 20)};
        test::LayOutFields(fields);
        std::vector<TIndexDescriptor> indexes(IndexSlotCount);
        if (directory_->CreateTable("SECRET", false, false, 0, 0, fields.data(), 2, 0, ShortString("Test"),
                                    ShortString(Right), true, 1, 0, indexes.data(), 0) != 0)
            throw std::runtime_error("create failed");
        TDataTable* table = directory_->FindTable("SECRET", false);
        table->FlushBuffers(false, true, true, false, false);
        directory_->CloseTable(table, false, false, false);
        Session().RemoveAllPasswords();
        previous_ = SetTablePasswordDialog(&ScriptedDialog);
        showings = 0;
        collector_ = platform::db::SetExceptionHandler([this](const std::exception& e) { messages_.push_back(e.what()); });
    }
    // Both hooks outlive the fixture, and the exception handler writes to messages_ through this,
    // so the earlier ones are put back here.
    ~EncryptedTable() override
    {
        SetTablePasswordDialog(previous_);
        platform::db::SetExceptionHandler(collector_);
    }

    TSecretDataSet* MakeSecret()
    {
        auto* dataSet = CreateComponent<TSecretDataSet>(root.get());
        dataSet->SetDatabaseName("Agency");
        dataSet->TableName = "SECRET";
        return dataSet;
    }

    // The cancel test searches messages for these two texts, so they must not be words that a
    // message could contain anyway.
    static constexpr const char* Right = "Opal#77";
    static constexpr const char* Wrong = "Wrong#13";
    std::vector<std::string> messages_;

private:
    TTablePasswordDialog previous_ = nullptr;
    platform::db::TExceptionHandler collector_;
};

TEST_F(EncryptedTable, TheRightPasswordFromTheDialogOpensIt)
{
    script = {Wrong, Right};
    TSecretDataSet* dataSet = MakeSecret();
    dataSet->Open();
    EXPECT_TRUE(dataSet->Active());
    // The wrong password did not open it: the dialog came back once.
    EXPECT_EQ(2, showings);
    // OK placed the password in the session, where it stays after the open.
    EXPECT_TRUE(Has(Right));
}

TEST_F(EncryptedTable, CancelFailsTheOpenCleanlyAndNamesNoPassword)
{
    // The empty second entry makes the second showing click Cancel.
    script = {Wrong, ""};
    TSecretDataSet* dataSet = MakeSecret();
    EngineCode code = 0;
    try {
        dataSet->Open();
    } catch (const EVellumEngineError& e) {
        code = e.ErrorCode;
        messages_.push_back(e.what());
        for (const ShortString& item : e.ErrorContext) messages_.push_back(std::string(item.View()));
        EXPECT_EQ("SECRET", std::string(e.ErrorContext[CtxTable].View()));
    }
    EXPECT_EQ(VELLUM_NOTSUFFTABLERIGHTS, code);
    EXPECT_EQ(2, showings);
    // A failed open must hold on to nothing: the dataset is inactive, its opened flag is off, the
    // database has no user and the directory no longer lists the table.
    EXPECT_FALSE(dataSet->Active());
    EXPECT_FALSE(dataSet->DBFlag(dbfOpened));
    EXPECT_EQ(0, database_->UseCount());
    EXPECT_EQ(nullptr, directory_->FindTable("SECRET", false));
    // Besides the exception's own texts, the error context and message that the engine gives out
    // afterwards are searched, up to and including CtxSocketError.
    for (int item = 0; item <= CtxSocketError; ++item) messages_.push_back(EngineErrorContext(item));
    messages_.push_back(EngineErrorMessage(code));
    for (const std::string& message : messages_) {
        EXPECT_EQ(std::string::npos, message.find(Right)) << message;
        EXPECT_EQ(std::string::npos, message.find(Wrong)) << message;
    }
}

}  // namespace
}  // namespace passwordtest
