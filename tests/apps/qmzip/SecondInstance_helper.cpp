// A second start of qmzip with scripted dialogs. On "run" it runs the program body and
// answers one line: the boxes it showed, the windows it showed and its exit code. A window
// that shows is closed at once, so the helper never waits for a person.
#include <QEvent>
#include <QWidget>
#include <iostream>
#include <string>

#include "apps/qmzip/ProgramBody.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScriptedDialogService.h"

namespace {

class WindowCounter : public QObject {
public:
    int shown = 0;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Show && widget != nullptr && widget->isWindow()) {
            ++shown;
            QMetaObject::invokeMethod(widget, &QWidget::close, Qt::QueuedConnection);
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    platform::ui::TApplication application(argc, argv);
    platform::ui::TScriptedDialogService dialogs;
    platform::ui::TDialogServiceScope scope(dialogs);
    WindowCounter counter;
    application.installEventFilter(&counter);

    std::string command;
    while (std::cin >> command && command != "exit") {
        if (command != "run") continue;
        const int rc = qmzip::RunQmZip(application);
        std::string boxes;
        for (const auto& shown : dialogs.Messages()) {
            boxes += shown.text.toStdString();
            boxes += shown.type == platform::ui::TMsgDlgType::mtInformation ? " (information" : " (other";
            boxes += shown.buttons == platform::ui::mbOK ? ", OK);" : ", buttons);";
        }
        std::cout << "boxes=" << boxes << " windows=" << counter.shown << " rc=" << rc << std::endl;
    }
    return 0;
}
