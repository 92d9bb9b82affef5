// A second start of qmpurge with scripted dialogs (SecondInstance.h says what it answers).
#include "apps/qmpurge/ProgramBody.h"
#include "tests/support/SecondInstance.h"

int main(int argc, char** argv) { return testsupport::SecondInstanceHelperMain(argc, argv, qmpurge::RunQmPurge); }
