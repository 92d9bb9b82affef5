/*
 * Hands RunProgram a start description whose callback makes the main form, and brackets that run
 * with the engine's components.
 */
#include "apps/qmzip/ProgramBody.h"

#include "apps/qmzip/MainForm.h"
#include "engine/components/session/SessionList.h"
#include "engine/core/session/EngineStartup.h"
#include "platform/ui/Application.h"

namespace qmzip {

platform::ui::TProgramStart QmZipStart()
{
    platform::ui::TProgramStart start;
    start.mutexName = "qmzip";
    start.alreadyRunningText = QStringLiteral("Quillmark Backup is already running.");
    start.title = QStringLiteral("Quillmark Backup/Restore");
    start.createMainForm = [] {
        platform::ui::TApplication::SetTitle(QStringLiteral("Quillmark Backup"));
        return new TMainFormFm;
    };
    return start;
}

int RunQmZip(platform::ui::TApplication& application)
{
    // The inner block ends the components' scope before FinalizeEngine runs; result is declared
    // outside it so that the exit code outlives both steps.
    int result = 0;
    {
        vellum::TComponentsScope components;
        result = platform::ui::RunProgram(application, QmZipStart());
    }
    vellum::FinalizeEngine();
    return result;
}

}  // namespace qmzip
