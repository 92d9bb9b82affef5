/*
 * Checks that a password field keeps its text readable for the program while copy, cut, dragging
 * and the context menu give nothing away.
 */
#include "platform/ui/PasswordEdit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include "tests/support/QtTestSupport.h"

using platform::ui::TPasswordEdit;

TEST(PasswordEdit, EchoesBulletsAndLetsNoTextOut)
{
    TPasswordEdit edit;
    edit.show();
    edit.setFocus();
    // A known clipboard text, so that any leak would show as a change.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keyClicks(&edit, QStringLiteral("Zq7!pass"));
    EXPECT_EQ(edit.echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit.text(), QStringLiteral("Zq7!pass"));
    EXPECT_FALSE(edit.dragEnabled());
    EXPECT_EQ(edit.contextMenuPolicy(), Qt::NoContextMenu);

    edit.selectAll();
    QTest::keySequence(&edit, QKeySequence::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    QTest::keySequence(&edit, QKeySequence::Cut);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    // Cut must not delete the text either.
    EXPECT_EQ(edit.text(), QStringLiteral("Zq7!pass"));
    // The slot is also called directly, without the key handling.
    edit.copy();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
}
