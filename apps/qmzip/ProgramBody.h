#pragma once
// The start of qmzip: one instance at a time (mutex "qmzip"), the application titles and
// TMainFormFm as the main form.

#include "platform/ui/ProgramStart.h"

namespace qmzip {

platform::ui::TProgramStart QmZipStart();

// Runs the program on the application object main() created; answers its exit code.
int RunQmZip(platform::ui::TApplication& application);

}  // namespace qmzip
