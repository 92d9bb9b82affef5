/*
 * Runs the program and its scripted helper, and expects one information box, no window and return
 * code 0.
 */
#include "tests/support/SecondInstance.h"

TEST(SecondInstance, ShowsTheInformationBoxAndOpensNoWindow)
{
    testsupport::ExpectSecondInstanceRefused(
        std::string(QM_PROGRAM_DIR) + "/qmrepair", "qmrepair", std::string(QM_TEST_BIN_DIR) + "/qmrepair_SecondInstance_helper",
        "boxes=Repair Compact Data Files is already running. (information, OK); windows=0 rc=0");
}
