/*
 * Checks how a message or file request travels from the global Dialogs() accessor to the service
 * currently installed. Scopes swap services in and out; the scripted service records requests and
 * answers from queues, while the Qt one opens real boxes that a timer operates from inside. The
 * helpers for default captions, close answers and line breaks are tested alone and then seen at
 * work in the Qt box.
 */
#include "platform/ui/DialogService.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "platform/ui/Application.h"
#include "platform/ui/QtDialogService.h"
#include "platform/ui/ScriptedDialogService.h"
#include "tests/support/QtTestSupport.h"

using namespace platform::ui;

TEST(DialogService, ScopesInstallAndRestoreInNestedOrder)
{
    // With no scope active, the accessor yields the Qt service; its address is kept to prove that
    // the outermost scope restores it.
    TDialogService& standard = Dialogs();
    EXPECT_NE(dynamic_cast<TQtDialogService*>(&standard), nullptr);
    // Declared outside the blocks, so both services outlive the scopes that refer to them.
    TScriptedDialogService outer, inner;
    {
        TDialogServiceScope a(outer);
        EXPECT_EQ(&Dialogs(), &outer);
        {
            TDialogServiceScope b(inner);
            EXPECT_EQ(&Dialogs(), &inner);
        }
        EXPECT_EQ(&Dialogs(), &outer);
    }
    EXPECT_EQ(&Dialogs(), &standard);
}

TEST(DialogService, ScriptedBoxesAreRecordedAndAnsweredInOrder)
{
    TScriptedDialogService dialogs;
    TDialogServiceScope scope(dialogs);
    dialogs.QueueMessageAnswer(mrYes);
    const TMessageRequest question{nullptr, "Q", "Sure?\rReally?", TMsgDlgType::mtConfirmation, mbYes | mbNo | mbCancel};
    EXPECT_EQ(Dialogs().MessageDlg(question), mrYes);
    EXPECT_EQ(Dialogs().MessageDlg(question), mrCancel);  // nothing queued: closed
    ASSERT_EQ(dialogs.Messages().size(), 2u);
    // The request is recorded as given, with its carriage return unconverted.
    EXPECT_EQ(dialogs.Messages()[0].text, QString("Sure?\rReally?"));
    EXPECT_EQ(dialogs.Messages()[0].type, TMsgDlgType::mtConfirmation);
    EXPECT_EQ(dialogs.UnusedAnswers(), 0u);

    dialogs.QueueFileAnswer(QString("/srv/a.zip"));
    TFileRequest open;
    open.title = "Open";
    EXPECT_EQ(Dialogs().ChooseFile(open), std::optional<QString>("/srv/a.zip"));
    EXPECT_EQ(Dialogs().ChooseFile(open), std::nullopt);
    EXPECT_EQ(dialogs.FileRequests().size(), 2u);
}

TEST(DialogService, ClosedAnswersCaptionsAndLineBreaks)
{
    // Closing a box counts as Cancel if that button is offered, else as No, else as OK, even with
    // no buttons at all.
    EXPECT_EQ(ClosedAnswer(mbOK), mrOk);
    EXPECT_EQ(ClosedAnswer(mbOK | mbCancel), mrCancel);
    EXPECT_EQ(ClosedAnswer(mbYes | mbNo), mrNo);
    EXPECT_EQ(ClosedAnswer(mbYes | mbNo | mbCancel), mrCancel);
    EXPECT_EQ(ClosedAnswer(0), mrOk);

    EXPECT_EQ(DefaultCaption(TMsgDlgType::mtError), QString("Error"));
    EXPECT_EQ(DefaultCaption(TMsgDlgType::mtInformation), QString("Information"));
    EXPECT_EQ(DefaultCaption(TMsgDlgType::mtWarning), QString("Warning"));
    EXPECT_EQ(DefaultCaption(TMsgDlgType::mtConfirmation), QString("Confirm"));
    TApplication::SetTitle("Program Title");
    EXPECT_EQ(DefaultCaption(TMsgDlgType::mtCustom), QString("Program Title"));
    // The title is shared by the whole program, so it is cleared again for later tests.
    TApplication::SetTitle({});

    // A carriage return and line feed pair becomes one break, not two.
    EXPECT_EQ(DisplayedText("a\rb\r\nc\nd"), QString("a\nb\nc\nd"));
}

TEST(DialogService, TheQtBoxShowsTheTextWithLineBreaksAndAnswersTheButtonClicked)
{
    TQtDialogService service;
    struct Case {
        TMsgDlgButtons buttons;
        QMessageBox::StandardButton click;  // NoButton: closed with Escape
        TModalResult answer;
    } cases[] = {
        {mbOK, QMessageBox::Ok, mrOk},
        {mbYes | mbNo, QMessageBox::No, mrNo},
        {mbYes | mbNo | mbCancel, QMessageBox::NoButton, mrCancel},
    };
    for (const Case& c : cases) {
        QString shownText, shownTitle;
        // MessageDlg blocks in its own event loop, so the click must be scheduled beforehand; the
        // timer fires inside that loop. The references captured stay valid because the call does
        // not return until the box is closed.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            shownText = box->text();
            shownTitle = box->windowTitle();
            if (c.click == QMessageBox::NoButton) QTest::keyClick(box, Qt::Key_Escape);
            else box->button(c.click)->click();
        });
        const TModalResult answer =
            service.MessageDlg({nullptr, {}, "Invalid directory.\ryour Data", TMsgDlgType::mtError, c.buttons});
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(shownText, QString("Invalid directory.\nyour Data"));
        // The request has an empty title, so the caption comes from the message type.
        EXPECT_EQ(shownTitle, QString("Error"));
    }
}
