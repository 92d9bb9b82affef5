/*
 * Builds the start description with its main form factory and runs it, with the program folder set
 * before anything else and emptied last, after the engine is finalized.
 */
#include "apps/qmpurge/ProgramBody.h"

#include "apps/qmpurge/ExeFolder.h"
#include "apps/qmpurge/MainForm.h"
#include "engine/components/session/SessionList.h"
#include "engine/core/session/EngineStartup.h"
#include "platform/ui/Application.h"
#include "platform/win/ProgramFolder.h"

namespace qmpurge {

platform::ui::TProgramStart QmPurgeStart()
{
    platform::ui::TProgramStart start;
    start.mutexName = "qmpurge";
    start.alreadyRunningText = QStringLiteral("Remove Selected Forms is already running.");
    start.title = QStringLiteral("Remove Forms Utility");
    start.createMainForm = [] {
        platform::ui::TApplication::SetTitle(QStringLiteral("Remove Selected Forms"));
        return new TMainForm;
    };
    return start;
}

int RunQmPurge(platform::ui::TApplication& application)
{
    SetExeFolder(platform::win::GetProgramFolder());
    int result = 0;
    {
        // The inner block ends this scope before FinalizeEngine runs; result is declared outside
        // it so the exit code outlives the block.
        vellum::TComponentsScope components;
        result = platform::ui::RunProgram(application, QmPurgeStart());
    }
    vellum::FinalizeEngine();
    SetExeFolder({});
    return result;
}

}  // namespace qmpurge
