#pragma once
// The process-wide pieces of a benchmark that drives a program's form: the Qt application
// (offscreen), the components with DefaultSession, and scripted boxes. Made at the first call
// and kept until the process ends. Include it after the engine's headers.

#include <QApplication>
#include <memory>

#include "engine/components/session/SessionList.h"
#include "platform/ui/ScriptedDialogService.h"

namespace benchsupport {

struct TQtBenchProcess {
    int argc = 1;
    char name[16] = "bench";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> application;
    std::unique_ptr<vellum::TComponentsScope> components;
    platform::ui::TScriptedDialogService dialogs;
    std::unique_ptr<platform::ui::TDialogServiceScope> scope;

    TQtBenchProcess()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        application = std::make_unique<QApplication>(argc, argv);
        components = std::make_unique<vellum::TComponentsScope>();
        scope = std::make_unique<platform::ui::TDialogServiceScope>(dialogs);
    }
};

inline TQtBenchProcess& Process()
{
    static TQtBenchProcess* process = new TQtBenchProcess;
    return *process;
}

}  // namespace benchsupport
