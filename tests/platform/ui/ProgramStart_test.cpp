/*
 * Tests program start-up: the single-instance check, the life of the main form, and what happens
 * to exceptions in event handlers. A helper process plays the other instance by creating a mutex
 * of the same name and answering whether it owns it or found it existing. RunProgram blocks until
 * the main form closes, so the form's creator queues a timer that acts inside the loop. Boxes go
 * to the scripted dialog service and are checked afterwards.
 */
#include "platform/ui/ProgramStart.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <optional>
#include <stdexcept>

#include "platform/ui/Application.h"
#include "platform/ui/EventHandler.h"
#include "platform/win/Exceptions.h"
#include "platform/ui/Form.h"
#include "platform/ui/ScriptedDialogService.h"
#include "tests/support/EnvironmentScope.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/TempFolder.h"

using namespace platform::ui;

namespace {

class SelfFreeingForm : public TForm {
protected:
    void FormClose(TCloseAction& action) override { action = TCloseAction::caFree; }
};

class ProgramStartTest : public ::testing::Test {
protected:
    ProgramStartTest()
    {
        // The runtime folder is redirected before the helper is started, and the fixture keeps the
        // helper in an optional so that it can be created at this point and not earlier.
        env.Set("XDG_RUNTIME_DIR", folder.Path());
        peer.emplace(std::string(QM_TEST_BIN_DIR) + "/win_NamedMutex_helper");
    }

    // The first text is the name the helper must also use for the mutex; then come the box text
    // and the title.
    TProgramStart Start(std::function<QWidget*()> create)
    {
        return {"qmtestprogram", "Test Program is already running.", "Test Program Title", std::move(create)};
    }

    // The cast is valid only if the test process was started with a TApplication as its
    // application object.
    TApplication& Application() { return *static_cast<TApplication*>(QCoreApplication::instance()); }

    testsupport::TempFolder folder;
    testsupport::EnvironmentScope env;
    std::optional<testsupport::PeerProcess> peer;
    TScriptedDialogService dialogs;
    TDialogServiceScope scope{dialogs};
};

// Throws from its event handler.
class ThrowingObject : public QObject {
public:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::User) throw std::runtime_error("Something failed");
        return QObject::event(event);
    }
};

}  // namespace

TEST_F(ProgramStartTest, ASecondInstanceShowsTheBoxAndCreatesNoForm)
{
    // The helper takes the mutex first, which makes this process the second instance.
    ASSERT_EQ(peer->Ask("create qmtestprogram"), "owned");
    int created = 0;
    EXPECT_EQ(RunProgram(Application(), Start([&]() -> QWidget* {
                  ++created;
                  return new TForm;
              })),
              0);
    // The creator must not even be called, and the program still ends with code 0.
    EXPECT_EQ(created, 0);
    ASSERT_EQ(dialogs.Messages().size(), 1u);
    EXPECT_EQ(dialogs.Messages()[0].text, QString("Test Program is already running."));
    EXPECT_EQ(dialogs.Messages()[0].type, TMsgDlgType::mtInformation);
    EXPECT_EQ(dialogs.Messages()[0].buttons, mbOK);
}

TEST_F(ProgramStartTest, TheLoopRunsUntilTheMainFormClosesWhileTheMutexIsHeld)
{
    // The main form either frees itself on closing or leaves that to RunProgram; both must end
    // with the form gone.
    for (bool freesItself : {true, false}) {
        QPointer<QWidget> form;
        std::string peerSaw;
        const int result = RunProgram(Application(), Start([&]() -> QWidget* {
            form = freesItself ? new SelfFreeingForm : new TForm;
            // Fires only once the event loop runs, when the form has been shown. The lambda refers
            // to variables of the enclosing test body, which are still alive then.
            QTimer::singleShot(0, [&] {
                EXPECT_TRUE(form->isVisible());
                // While the program runs, the helper finds the mutex already there.
                peerSaw = peer->Ask("create qmtestprogram");
                form->close();
            });
            return form;
        }));
        EXPECT_EQ(result, 0);
        EXPECT_EQ(peerSaw, "exists");
        EXPECT_TRUE(form.isNull()) << freesItself;  // freed by itself or by RunProgram
        EXPECT_EQ(TApplication::Title(), QString("Test Program Title"));
        EXPECT_TRUE(dialogs.Messages().empty());
    }
    EXPECT_EQ(peer->Ask("create qmtestprogram"), "owned");  // released when RunProgram returned
}

TEST_F(ProgramStartTest, AnExceptionFromAnEventHandlerIsShownAndTheProgramGoesOn)
{
    TApplication::SetTitle("Test Program Title");
    ThrowingObject object;
    QEvent event(QEvent::User);
    // The exception is caught during delivery, so sendEvent returns false to its caller and does
    // not throw.
    EXPECT_FALSE(QCoreApplication::sendEvent(&object, &event));
    ASSERT_EQ(dialogs.Messages().size(), 1u);
    EXPECT_EQ(dialogs.Messages()[0].text, QString("Something failed"));
    EXPECT_EQ(dialogs.Messages()[0].caption, QString("Test Program Title"));
    EXPECT_EQ(dialogs.Messages()[0].type, TMsgDlgType::mtError);

    // A guarded handler keeps its exception out of Qt's frames and shows it the same way.
    QPushButton button;
    // The slot is wrapped because Qt does not support exceptions passing through its signal code.
    QObject::connect(&button, &QPushButton::clicked, Guarded([] { throw platform::Exception("Unable to write to x"); }));
    button.click();
    ASSERT_EQ(dialogs.Messages().size(), 2u);
    EXPECT_EQ(dialogs.Messages()[1].text, QString("Unable to write to x"));
    EXPECT_EQ(dialogs.Messages()[1].caption, QString("Test Program Title"));
    // The title is shared by the whole process, so it is cleared for the tests that follow.
    TApplication::SetTitle({});
}
