/*
 * Drives a real TPasswordDlg with simulated keys and checks its look, its starting text and its
 * sign-in flow. Each test builds its own dialog with a login-name callback, which takes the place
 * of the real user lookup and fixes what UserNameEdit starts with. The dialog must be shown and
 * exposed before keys are sent to the focused widget, because that widget is read from the
 * application and not from the dialog. Help requests are caught by a recording viewer, installed
 * before the dialog is built.
 */
#include "tests/apps/qmrepair/EditorTestSupport.h"

#include <QSignalSpy>

namespace qmrepairtest {
namespace {

using qmrepair::TPasswordDlg;

TEST(PasswordDlg, ComponentsNamesTextsAndSize)
{
    TPasswordDlg dialog([] { return std::string("jdoe"); });
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.objectName(), QStringLiteral("PasswordDlg"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Password"));
    EXPECT_EQ(dialog.size(), QSize(TPasswordDlg::kClientWidth, TPasswordDlg::kClientHeight));
    // The literal size is checked beside the constants, so a change to kClientWidth or
    // kClientHeight fails here although the line above still passes.
    EXPECT_EQ(dialog.size(), QSize(293, 131));
    EXPECT_TRUE(dialog.font().bold());
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMinMaxButtonsHint);
    EXPECT_EQ(dialog.property("HelpContext").toInt(), 51);

    const std::pair<const char*, const char*> labels[] = {{"Label2", "User Name:"}, {"Label1", "Password:"}};
    for (const auto& [name, text] : labels) {
        auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->text(), QString::fromLatin1(text));
    }
    const std::pair<const char*, const char*> buttons[] = {{"OKBtn", "OK"}, {"CancelBtn", "Cancel"}};
    for (const auto& [name, text] : buttons) {
        auto* button = dialog.findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        EXPECT_EQ(button->text(), QString::fromLatin1(text));
    }
    EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("UserNameEdit")), dialog.UserNameEdit());
    EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("PasswordEdit")), dialog.PasswordEdit());
    EXPECT_EQ(dialog.PasswordEdit()->echoMode(), QLineEdit::Password);
    // The focus starts in UserNameEdit although that field is last in the tab order.
    EXPECT_EQ(QApplication::focusWidget(), dialog.UserNameEdit());

    // Tab order: PasswordEdit, OKBtn, CancelBtn, UserNameEdit.
    dialog.PasswordEdit()->setFocus();
    // Starting from PasswordEdit, four Tabs must visit the three other widgets and come back to
    // PasswordEdit, which shows that the cycle is closed and holds nothing else.
    std::vector<QWidget*> order;
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(order, (std::vector<QWidget*>{dialog.OKBtn(), dialog.CancelBtn(), dialog.UserNameEdit(), dialog.PasswordEdit()}));

    // The picture shows bullets only, and a copy leaves the clipboard as it was.
    QTest::keyClicks(dialog.PasswordEdit(), QString::fromLatin1(kAdminPassword));
    EXPECT_FALSE(testsupport::SaveWindowPicture(dialog, QStringLiteral("qmrepair_password_dialog")).isEmpty());
    EXPECT_NE(dialog.PasswordEdit()->displayText(), QString::fromLatin1(kAdminPassword));
    // A known text goes in first, so a copy that did take the password would replace it and be
    // noticed.
    QApplication::clipboard()->setText(QStringLiteral("kept"));
    dialog.PasswordEdit()->selectAll();
    QTest::keySequence(dialog.PasswordEdit(), QKeySequence::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("kept"));
}

TEST(PasswordDlg, TheLoginNameSeamFillsTheUserName)
{
    struct Case {
        const char* title;
        std::function<std::string()> loginName;
        QString shown;
    };
    // The longest name shown is 254 characters. One more gives an empty field, not a shortened
    // name, and a callback that throws must not let its exception out of the constructor.
    const Case cases[] = {
        {"login name", [] { return std::string("jdoe"); }, QStringLiteral("jdoe")},
        {"failure", [] { return std::string(); }, QString()},
        {"raises", []() -> std::string { throw std::runtime_error("no user"); }, QString()},
        {"fits the buffer", [] { return std::string(254, 'u'); }, QString(254, QLatin1Char('u'))},
        {"does not fit the buffer", [] { return std::string(255, 'u'); }, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TPasswordDlg dialog(c.loginName);
        // The dialog is not shown here, so the name has to be in place once the constructor
        // returns.
        EXPECT_EQ(dialog.UserNameEdit()->text(), c.shown);
        EXPECT_TRUE(dialog.PasswordEdit()->text().isEmpty());
    }
}

TEST(PasswordDlg, KeyboardSignInAndHelp)
{
    TRecordingHelp help;
    // Declared before the dialog, so the recorder stays installed until the dialog has been
    // destroyed.
    THelpViewerScope helpScope(help);
    // An empty login name leaves the field blank, so the typed "admin" is its whole text at the
    // end.
    TPasswordDlg dialog([] { return std::string(); }, "/opt/qm/qmhelp.chm");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QSignalSpy accepted(&dialog, &QDialog::accepted);

    QTest::keyClick(dialog.UserNameEdit(), Qt::Key_F1);
    ASSERT_EQ(help.calls.size(), 1u);
    EXPECT_EQ(help.calls[0], (THelpCall{"/opt/qm/qmhelp.chm", HH_HELP_CONTEXT, 51}));

    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("admin"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), dialog.PasswordEdit());
    QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(kAdminPassword));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), dialog.OKBtn());
    // Return in the two fields only moves the focus on: user name, password, then OK. Only the
    // third Return, on OK itself, accepts.
    EXPECT_EQ(accepted.count(), 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.UserNameEdit()->text(), QStringLiteral("admin"));
    EXPECT_EQ(dialog.PasswordEdit()->text(), QString::fromLatin1(kAdminPassword));

    // Enter on a focused Cancel presses Cancel; Escape does too.
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape);
        // Accepting, and then the first pass, hid the dialog, so it is shown again each time. In
        // the second pass the result is already Rejected, and the hidden window is what proves
        // that Escape worked.
        dialog.show();
        dialog.CancelBtn()->setFocus();
        QTest::keyClick(dialog.CancelBtn(), escape ? Qt::Key_Escape : Qt::Key_Return);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(dialog.isVisible());
    }
}

}  // namespace
}  // namespace qmrepairtest
