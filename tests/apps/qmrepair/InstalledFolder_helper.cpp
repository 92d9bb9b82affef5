// qmrepair's program body with scripted dialogs, run from a copy placed in the installed
// program folder, so that it finds its folder as qmrepair does. As a person would, it presses
// "Repair Schedule" once the main form shows and closes each box with OK. On "run" it runs
// the program and answers one line: "boxes=" and the first line of each box, then " rc=" and
// the exit code.
#include <QTimer>
#include <QToolButton>
#include <iostream>
#include <string>

#include "apps/qmrepair/ProgramBody.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScriptedDialogService.h"

namespace {

class TRepairSchedulePresser : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* window = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Show && window != nullptr && window->objectName() == QStringLiteral("MainForm")) {
            if (auto* button = window->findChild<QToolButton*>(QStringLiteral("RepairSchBtn")))
                QTimer::singleShot(0, button, &QToolButton::click);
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
    TRepairSchedulePresser presser;
    application.installEventFilter(&presser);

    std::string command;
    while (std::cin >> command && command != "exit") {
        if (command != "run") continue;
        const int rc = qmrepair::RunQmRepair(application);
        std::string boxes;
        for (const auto& shown : dialogs.Messages()) {
            const std::string text = shown.text.toStdString();
            boxes += text.substr(0, text.find_first_of("\r\n")) + ";";
        }
        std::cout << "boxes=" << boxes << " rc=" << rc << std::endl;
    }
    return 0;
}
