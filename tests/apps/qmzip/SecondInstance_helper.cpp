// A second start of qmzip with scripted dialogs (SecondInstance.h says what it answers).
#include "apps/qmzip/ProgramBody.h"
#include "tests/support/SecondInstance.h"

int main(int argc, char** argv) { return testsupport::SecondInstanceHelperMain(argc, argv, qmzip::RunQmZip); }
