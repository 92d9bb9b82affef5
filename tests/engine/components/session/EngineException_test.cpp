/*
 * Raises table errors through RaiseTableError and checks what the caught exception carries: code,
 * message, table and database context, and the operating system's last error. That last error is
 * read when the exception is raised, so the tests set it beforehand.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/components/session/EngineException.h"
#include "platform/win/LastError.h"

using namespace vellum;

namespace {

// Returns a copy of the exception so that it outlives the handler. ADD_FAILURE does not leave the
// function, hence the second return.
EVellumEngineError RaisedBy(std::int32_t osError)
{
    platform::win::SetLastError(osError);
    try {
        RaiseTableError(VELLUM_NEEDEXCLACCESS, "/data/", "CUSTOMER");
    } catch (const EVellumEngineError& e) {
        return e;
    }
    ADD_FAILURE() << "nothing raised";
    return EVellumEngineError(VELLUM_NONE);
}

}  // namespace

TEST(EngineException, CarriesCodeMessageAndContext)
{
    const EVellumEngineError e = RaisedBy(0);
    EXPECT_EQ(e.ErrorCode, 10253);
    const std::string expected = "Vellum Engine Error # 10253 " + EngineErrorMessage(VELLUM_NEEDEXCLACCESS);
    EXPECT_EQ(std::string(e.what()), expected);
    EXPECT_NE(EngineErrorMessage(VELLUM_NEEDEXCLACCESS), "");
    EXPECT_EQ(e.ErrorContext[CtxTable].Str(), "CUSTOMER");
    EXPECT_EQ(e.ErrorContext[CtxDatabase].Str(), "/data/");
    EXPECT_EQ(e.ErrorContext[CtxField].Str(), "");
    EXPECT_EQ(e.OSErrorCode, 0);
    EXPECT_EQ(e.SubErrorCode, 0);
    EXPECT_EQ(EngineErrorCodeOf(e), 10253);
}

TEST(EngineException, IsADatabaseErrorWithTheOSError)
{
    platform::win::SetLastError(5);
    try {
        RaiseTableError(VELLUM_NEEDEXCLACCESS, "/data/", "CUSTOMER");
    } catch (const platform::EDatabaseError& e) {
        // Caught as the general database error, the object must still be the engine's own type.
        const auto* engine = dynamic_cast<const EVellumEngineError*>(&e);
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(engine->OSErrorCode, 5);
        return;
    }
    FAIL() << "nothing raised";
}
