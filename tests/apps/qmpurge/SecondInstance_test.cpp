/*
 * Starts qmpurge while it is already running and expects one information box, no window and rc=0.
 */
#include "tests/support/SecondInstance.h"

TEST(SecondInstance, ShowsTheInformationBoxAndOpensNoWindow)
{
    testsupport::ExpectSecondInstanceRefused(
        std::string(QM_PROGRAM_DIR) + "/qmpurge", "qmpurge", std::string(QM_TEST_BIN_DIR) + "/qmpurge_SecondInstance_helper",
        "boxes=Remove Selected Forms is already running. (information, OK); windows=0 rc=0");
}
