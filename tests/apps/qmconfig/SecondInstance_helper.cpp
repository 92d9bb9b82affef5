// A second start of qmconfig with scripted dialogs (SecondInstance.h says what it answers).
#include "apps/qmconfig/ProgramBody.h"
#include "tests/support/SecondInstance.h"

int main(int argc, char** argv) { return testsupport::SecondInstanceHelperMain(argc, argv, qmconfig::RunQmConfig); }
