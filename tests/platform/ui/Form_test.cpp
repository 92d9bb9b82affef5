/*
 * Tests the form base class and the edit control with real Qt widgets and simulated keys. One
 * small form with two buttons and an edit field serves all the tests; its close action is a public
 * field, so a test can choose what closing does. Between them the tests cover Enter and Escape,
 * the close actions, centring and selection on entry.
 */
#include "platform/ui/Form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include "platform/ui/Edit.h"
#include "tests/support/QtTestSupport.h"

using namespace platform::ui;

namespace {

class ClosingForm : public TForm {
public:
    TCloseAction action = TCloseAction::caHide;
    QPushButton* ok = new QPushButton("OK", this);
    QPushButton* cancel = new QPushButton("Cancel", this);
    TEdit* edit = new TEdit(this);

    ClosingForm()
    {
        ok->move(0, 40);
        cancel->move(100, 40);
        SetDefaultButton(ok);
        SetCancelButton(cancel);
        resize(300, 100);
    }

protected:
    // Called while the form closes; whatever is written to the reference decides the outcome.
    void FormClose(TCloseAction& a) override { a = action; }
};

}  // namespace

TEST(Form, EnterClicksTheDefaultButtonAndEscapeTheCancelButton)
{
    ClosingForm form;
    form.show();
    QSignalSpy okClicks(form.ok, &QPushButton::clicked);
    QSignalSpy cancelClicks(form.cancel, &QPushButton::clicked);
    form.edit->setFocus();
    // Return is the main key and Enter the one on the number pad. Both must click the default
    // button, hence the two clicks expected below.
    QTest::keyClick(form.edit, Qt::Key_Return);
    QTest::keyClick(form.edit, Qt::Key_Enter);
    QTest::keyClick(form.edit, Qt::Key_Escape);
    EXPECT_EQ(okClicks.count(), 2);
    EXPECT_EQ(cancelClicks.count(), 1);
    EXPECT_TRUE(form.ok->isDefault());

    // A disabled default button is not clicked.
    form.ok->setEnabled(false);
    QTest::keyClick(form.edit, Qt::Key_Return);
    EXPECT_EQ(okClicks.count(), 2);
}

TEST(Form, CloseActionDecidesWhatClosingDoes)
{
    ClosingForm kept;
    kept.show();
    kept.action = TCloseAction::caNone;
    // With caNone, close reports false and the form stays on screen.
    EXPECT_FALSE(kept.close());
    EXPECT_TRUE(kept.isVisible());
    kept.action = TCloseAction::caHide;
    EXPECT_TRUE(kept.close());
    EXPECT_FALSE(kept.isVisible());

    // The form deletes itself, so it lives on the heap, and the QPointer turns null when that
    // happens.
    QPointer<ClosingForm> freed = new ClosingForm;
    freed->show();
    freed->action = TCloseAction::caFree;
    EXPECT_TRUE(freed->close());
    // The deletion is only posted, and no event loop runs here to carry it out, so it is forced.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(freed.isNull());
}

TEST(Form, ACentredFormShowsInTheMiddleOfTheScreen)
{
    ClosingForm form;
    form.SetScreenCenter(true);
    form.show();
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // Allows two pixels in total for rounding when the centres are worked out.
    EXPECT_LE((form.frameGeometry().center() - screenCentre).manhattanLength(), 2);
}

TEST(Form, EditSelectsOnEntryOnlyWithAutoSelect)
{
    ClosingForm form;
    auto* second = new TEdit(&form);
    second->setText("some text");
    form.show();
    QApplication::setActiveWindow(&form);
    for (bool autoSelect : {true, false}) {
        second->SetAutoSelect(autoSelect);
        // Focus moves away first so that each pass is a fresh entry. Qt's line edit selects its
        // text on Tab by itself, so the false case shows that this is held back.
        form.edit->setFocus(Qt::OtherFocusReason);
        second->setFocus(Qt::TabFocusReason);
        EXPECT_EQ(second->hasSelectedText(), autoSelect);
    }
}
