#pragma once
// The start of qmpurge: one instance at a time (mutex "qmpurge"), the application titles,
// ExeFolder and TMainForm as the main form.

#include "platform/ui/ProgramStart.h"

namespace qmpurge {

platform::ui::TProgramStart QmPurgeStart();

// Runs the program on the application object main() created; answers its exit code.
int RunQmPurge(platform::ui::TApplication& application);

}  // namespace qmpurge
