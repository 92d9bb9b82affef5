// A second start of qmrepair with scripted dialogs (SecondInstance.h says what it answers).
#include "apps/qmrepair/ProgramBody.h"
#include "tests/support/SecondInstance.h"

int main(int argc, char** argv) { return testsupport::SecondInstanceHelperMain(argc, argv, qmrepair::RunQmRepair); }
