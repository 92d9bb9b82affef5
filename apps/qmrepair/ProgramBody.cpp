/*
 * Builds the start record for the platform's program runner and runs it, holding the component
 * scope open from before the runner is called until it has returned, so the form lives inside that
 * scope.
 */
#include "apps/qmrepair/ProgramBody.h"

#include "apps/qmrepair/MainForm.h"
#include "apps/qmrepair/RepairMessages.h"
#include "engine/components/session/SessionList.h"
#include "platform/ui/Application.h"

namespace qmrepair {

platform::ui::TProgramStart QmRepairStart()
{
    platform::ui::TProgramStart start;
    start.mutexName = "qmrepair";
    start.alreadyRunningText = QString::fromLatin1(kAlreadyRunning);
    start.title = QStringLiteral("Quillmark Repair");
    start.createMainForm = [] { return new TMainForm; };
    return start;
}

int RunQmRepair(platform::ui::TApplication& application)
{
    vellum::TComponentsScope components;
    return platform::ui::RunProgram(application, QmRepairStart());
}

}  // namespace qmrepair
