/*
 * Runs one program from the instance test to the end of its message loop. The form's Hide event,
 * caught by an event filter, queues the quit that makes exec return. The mutex is a local, so it
 * outlives the form's deletion.
 */
#include "platform/ui/ProgramStart.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include "platform/ui/Application.h"
#include "platform/ui/DialogService.h"
#include "platform/win/NamedMutex.h"

namespace platform::ui {

namespace {

// Ends the message loop once the main form is closed (hidden; a minimised form stays visible).
class TMainFormWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* form = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Hide && form != nullptr && !form->isVisible())
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
        return false;
    }
};

}  // namespace

int RunProgram(TApplication& application, const TProgramStart& start)
{
    win::TNamedMutex mutex(start.mutexName);
    if (mutex.AlreadyExists()) {
        TMessageRequest request;
        request.text = start.alreadyRunningText;
        request.type = TMsgDlgType::mtInformation;
        request.buttons = mbOK;
        Dialogs().MessageDlg(request);
        return 0;
    }

    TApplication::SetTitle(start.title);
    // Closing some other last window must not end the loop; that is left to the filter.
    application.setQuitOnLastWindowClosed(false);
    // QPointer turns null if the form frees itself during the loop, so it is not deleted twice
    // below.
    QPointer<QWidget> form = start.createMainForm();
    TMainFormWatch watch;
    form->installEventFilter(&watch);
    form->show();
    const int result = application.exec();
    if (form) {
        // Deleting a form that is still visible hides it, and the filter would queue another quit.
        form->removeEventFilter(&watch);
        delete form.data();
    }
    return result;
}

}  // namespace platform::ui

