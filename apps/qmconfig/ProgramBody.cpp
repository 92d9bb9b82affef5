/*
 * Describes how the program starts and hands that description to RunProgram, whose result is the
 * exit code. The main form is given as a function, so building the description creates no window.
 */
#include "apps/qmconfig/ProgramBody.h"

#include "apps/qmconfig/MainForm.h"

namespace qmconfig {

platform::ui::TProgramStart QmConfigStart()
{
    platform::ui::TProgramStart start;
    start.mutexName = "qmconfig";
    start.alreadyRunningText = QStringLiteral("Configure Database Location is already running.");
    start.title = QStringLiteral("Quillmark Database Location Utility");
    start.createMainForm = [] { return new TForm1; };
    return start;
}

int RunQmConfig(platform::ui::TApplication& application) { return platform::ui::RunProgram(application, QmConfigStart()); }

}  // namespace qmconfig
