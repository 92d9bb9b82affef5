#pragma once
// The start of qmconfig: one instance at a time (mutex "qmconfig"), the application title and
// TForm1 as the main form.

#include "platform/ui/ProgramStart.h"

namespace qmconfig {

platform::ui::TProgramStart QmConfigStart();

// Runs the program on the application object main() created; answers its exit code.
int RunQmConfig(platform::ui::TApplication& application);

}  // namespace qmconfig
