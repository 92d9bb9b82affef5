#pragma once
// The start of qmrepair: one instance at a time (mutex "qmrepair"), the application title
// "Quillmark Repair" and TMainForm as the main form, with the components (and DefaultSession)
// alive around it.

#include "platform/ui/ProgramStart.h"

namespace qmrepair {

platform::ui::TProgramStart QmRepairStart();

// Runs the program on the application object main() created; answers its exit code.
int RunQmRepair(platform::ui::TApplication& application);

}  // namespace qmrepair
