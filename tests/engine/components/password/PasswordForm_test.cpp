// The Qt form of the table password dialog on the offscreen platform: caption, size, object
// names and captions, password echo, the start enablement, typing, OK as default and Cancel
// (Escape) as cancel button, and the form installed as the session's dialog, driven through
// an encrypted table's open.

#include <gtest/gtest.h>

// The engine's test support first: Qt's keyword macros (slots) must not reach it.
#include "tests/engine/components/dataset/DataSetTestSupport.h"

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "engine/components/password/VellumPasswordDialog.h"
#include "engine/components/password/form/PasswordForm.h"
#include "engine/components/session/TablePasswordDialog.h"
#include "engine/core/session/DataSession.h"
#include "tests/support/QtTestSupport.h"

namespace passwordtest {
namespace {

using namespace vellum;
using platform::db::CreateComponent;

// Tests the Qt password dialog in two ways: one test shows a form over its own model and reads its
// widgets by object name, while the others make a blocking modal call and let a timer-driven
// script act on the form that comes up. The script has to exist before that call, because its
// timer is served by the dialog's own event loop. The tests work on the fixture's default session,
// so each clears the session's passwords before it relies on which ones are held.
template <class T>
T* Child(QWidget& form, const char* name)
{
    T* child = form.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(nullptr, child) << name;
    return child;
}

// Acts on each password form that becomes the active modal window, one step per showing.
class TFormScript : public QObject {
public:
    explicit TFormScript(std::vector<std::function<void(TPasswordForm&)>> steps) : steps_(std::move(steps))
    {
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* form = dynamic_cast<TPasswordForm*>(QApplication::activeModalWidget());
            // The timer ticks every 5 ms while one dialog stays up; without the comparison with
            // last_, the next tick would spend the next step on the same form.
            if (form == nullptr || form == last_) return;
            last_ = form;
            if (Shown < steps_.size()) {
                steps_[Shown++](*form);
            } else {
                // A showing beyond the last step is cancelled but still counted, so an unexpected
                // dialog ends the modal call instead of blocking the test, and appears as a wrong
                // Shown. With no steps at all, this cancels the first form.
                ++Shown;
                form->reject();
            }
        });
        timer_.start(5);
    }
    std::size_t Shown = 0;

private:
    std::vector<std::function<void(TPasswordForm&)>> steps_;
    QTimer timer_;
    // A QPointer turns null when its form is destroyed, so a later form created at the same
    // address is not mistaken for the one already handled.
    QPointer<TPasswordForm> last_;
};

void TypeAndPress(TPasswordForm& form, const QString& text, Qt::Key key)
{
    // The key goes to the line edit and not to a button, so Return and Escape must travel up to
    // the dialog as they do for a user.
    auto* edit = form.findChild<QLineEdit*>(QStringLiteral("Edit"));
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, key);
}

class PasswordForm : public datasettest::DataSetTest {
protected:
    TVellumSession& Session() { return *DefaultSession(); }
};

TEST_F(PasswordForm, CaptionSizeComponentsAndStartEnablement)
{
    TVellumPasswordDialog model(Session());
    TPasswordForm form(model);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(QString("Enter password"), form.windowTitle());
    EXPECT_EQ(QSize(273, 132), form.size());
    EXPECT_TRUE(form.isModal());
    auto* group = Child<QGroupBox>(form, "GroupBox1");
    auto* edit = Child<QLineEdit>(form, "Edit");
    // Child only records a failure and still returns null, so the pointers need this stop before
    // they are used.
    ASSERT_NE(nullptr, group);
    ASSERT_NE(nullptr, edit);
    EXPECT_EQ(QString("Password"), group->title());
    EXPECT_EQ(group, edit->parentWidget());
    EXPECT_EQ(QLineEdit::Password, edit->echoMode());
    EXPECT_EQ(edit, form.focusWidget());
    struct Button {
        const char* Name;
        const char* Caption;
        bool Enabled;
    };
    for (const Button& b : std::vector<Button>{{"AddButton", "&Add", false},
                                               {"RemoveButton", "&Remove", false},
                                               {"RemoveAllButton", "Re&move all", true},
                                               {"OKButton", "&OK", false},
                                               {"CancelButton", "Cancel", true}}) {
        auto* button = Child<QPushButton>(form, b.Name);
        ASSERT_NE(nullptr, button);
        EXPECT_EQ(QString(b.Caption), button->text()) << b.Name;
        EXPECT_EQ(b.Enabled, button->isEnabled()) << b.Name;
        // Checked both ways: OKButton must be the default and the other four must not, since
        // Return clicks the default button.
        EXPECT_EQ(std::string(b.Name) == "OKButton", button->isDefault()) << b.Name;
    }
    EXPECT_FALSE(testsupport::SaveWindowPicture(form, "PasswordForm").isEmpty());

    // Typing enables Add, Remove and OK; Add hands the text over and clears the box.
    Session().RemoveAllPasswords();
    QTest::keyClicks(edit, "Opal");
    EXPECT_EQ("Opal", model.EditText());
    for (const char* name : {"AddButton", "RemoveButton", "OKButton"})
        EXPECT_TRUE(Child<QPushButton>(form, name)->isEnabled()) << name;
    QTest::mouseClick(Child<QPushButton>(form, "AddButton"), Qt::LeftButton);
    EXPECT_TRUE(Session().EngineSession()->HasPassword("Opal"));
    EXPECT_EQ(QString(), edit->text());
    EXPECT_FALSE(Child<QPushButton>(form, "AddButton")->isEnabled());
    // OK stays enabled with the box empty again, unlike in the start state above, where the empty
    // box left it disabled.
    EXPECT_TRUE(Child<QPushButton>(form, "OKButton")->isEnabled());
    form.reject();
}

TEST_F(PasswordForm, EnterClicksOKAndEscapeCancels)
{
    Session().RemoveAllPasswords();
    // The start value differs from both "Onyx" and the empty text, so the check at the end proves
    // that the second step ran and that Escape emptied the box.
    QString leftInEdit = "unset";
    TFormScript script({[&](TPasswordForm& form) { TypeAndPress(form, "Topaz", Qt::Key_Return); },
                        [&](TPasswordForm& form) {
                            TypeAndPress(form, "Onyx", Qt::Key_Escape);
                            leftInEdit = form.findChild<QLineEdit*>(QStringLiteral("Edit"))->text();
                        }});
    EXPECT_TRUE(ExecuteTablePasswordDialog(Session()));
    EXPECT_TRUE(Session().EngineSession()->HasPassword("Topaz"));
    EXPECT_FALSE(ExecuteTablePasswordDialog(Session()));
    EXPECT_FALSE(Session().EngineSession()->HasPassword("Onyx"));
    EXPECT_EQ(QString(), leftInEdit);
    EXPECT_EQ(2u, script.Shown);
}

TEST_F(PasswordForm, InstalledItAsksForAnEncryptedTableAndCancelFailsTheOpen)
{
    std::vector<TFieldDescriptor> fields{test::MakeField(1, "ID", fldInteger, 0, fldstAutoInc)};
    test::LayOutFields(fields);
    std::vector<TIndexDescriptor> indexes(IndexSlotCount);
    ASSERT_EQ(0, directory_->CreateTable("SECRET", false, false, 0, 0, fields.data(), 1, 0, ShortString("Test"),
                                         ShortString("Jade#5"), true, 1, 0, indexes.data(), 0));
    TDataTable* table = directory_->FindTable("SECRET", false);
    // Flushed and closed, so that the opens below start from the stored table.
    table->FlushBuffers(false, true, true, false, false);
    directory_->CloseTable(table, false, false, false);
    Session().RemoveAllPasswords();
    // Clearing the dialog first proves that InstallTablePasswordDialog sets it; the value returned
    // here is put back at the end of the test.
    const TTablePasswordDialog previous = SetTablePasswordDialog(nullptr);
    InstallTablePasswordDialog();

    auto open = [&] {
        auto cursor = std::make_unique<TDataCursor>(directory_);
        cursor->SetTableName("SECRET");
        // The session travels as an untyped owner pointer, so the cast inside must name the type
        // that is passed here.
        cursor->SetPasswordCallback(&Session(), [](void* owner, TDataCursor*) {
            return static_cast<TVellumSession*>(owner)->PasswordBridge();
        });
        cursor->Open();
        cursor->Close(false);
    };
    {
        // A wrong password brings the dialog up again instead of failing the open, hence two
        // showings for one call.
        TFormScript script({[](TPasswordForm& form) { TypeAndPress(form, "Wrong", Qt::Key_Return); },
                            [](TPasswordForm& form) { TypeAndPress(form, "Jade#5", Qt::Key_Return); }});
        EXPECT_NO_THROW(open());
        EXPECT_EQ(2u, script.Shown);
    }
    // Drops the password accepted above, so that the next open has to ask again.
    Session().RemoveAllPasswords();
    {
        TFormScript script({});  // Cancel at once
        // Starts at 0, so an open that raises nothing fails the comparison below too.
        EngineCode code = 0;
        try {
            open();
        } catch (const EVellumEngineError& e) {
            code = e.ErrorCode;
            EXPECT_EQ(std::string::npos, std::string(e.what()).find("Jade")) << e.what();
        }
        EXPECT_EQ(VELLUM_NOTSUFFTABLERIGHTS, code);
        EXPECT_EQ(1u, script.Shown);
    }
    // The failed open must not leave SECRET behind among the directory's open tables.
    EXPECT_EQ(nullptr, directory_->FindTable("SECRET", false));
    SetTablePasswordDialog(previous);
}

}  // namespace
}  // namespace passwordtest
