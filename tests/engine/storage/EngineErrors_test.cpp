/*
 * Checks that an index error raised through its short form names the index and the table in its
 * message, but not the database.
 */
#include "engine/storage/EngineErrors.h"

#include <gtest/gtest.h>

#include "platform/win/LastError.h"

using namespace vellum;

TEST(EngineErrors, RaiseFillsPlaceholdersInOrder)
{
    try {
        RaiseIndexError(VELLUM_KEYVIOL, "DB", "CUSTOMER", "ByName");
        FAIL();
    } catch (const EVellumEngineError& e) {
        EXPECT_EQ(e.ErrorCode, VELLUM_KEYVIOL);
        EXPECT_EQ(e.Message(), "Vellum Engine Error # 9729 Duplicate key found in the index 'ByName' of the table 'CUSTOMER'");
    }
}
