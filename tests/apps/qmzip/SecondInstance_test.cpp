/*
 * Starts qmzip while it is already running and checks that the second start shows one box, opens
 * no window and returns 0.
 */
#include "tests/support/SecondInstance.h"

TEST(SecondInstance, ShowsTheInformationBoxAndOpensNoWindow)
{
    testsupport::ExpectSecondInstanceRefused(std::string(QM_PROGRAM_DIR) + "/qmzip", "qmzip",
                                             std::string(QM_TEST_BIN_DIR) + "/qmzip_SecondInstance_helper",
                                             "boxes=Quillmark Backup is already running. (information, OK); windows=0 rc=0");
}
