/*
 * Hands the qmconfig program and its helper to the shared check, expecting one information box, no
 * window and return code 0.
 */
#include "tests/support/SecondInstance.h"

TEST(SecondInstance, ShowsTheInformationBoxAndOpensNoWindow)
{
    testsupport::ExpectSecondInstanceRefused(std::string(QM_PROGRAM_DIR) + "/qmconfig", "qmconfig",
                                             std::string(QM_TEST_BIN_DIR) + "/qmconfig_SecondInstance_helper",
                                             "boxes=Configure Database Location is already running. (information, OK); windows=0 rc=0");
}
