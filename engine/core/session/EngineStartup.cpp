/*
 * Keeps one process-wide state, a started flag and a current-session pointer, which the routines
 * share without a lock. The start builds the globals, then a default session; the end undoes this
 * in reverse order, after which the engine can start again.
 */
#include "engine/core/session/EngineStartup.h"

#include "engine/expr/ExpressionGlobals.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/tables/EngineGlobals.h"
#include "platform/win/Clock.h"

namespace vellum {

namespace {

// State of the engine unit, made at its first use.
struct TEngineState {
    TEngineState() { platform::win::Randomize(); }

    bool Started = false;
    TDataSession* CurrentSession = nullptr;
};

TEngineState& Engine()
{
    // Built on the first call, so Randomize runs once per process, not at each InitializeEngine.
    static TEngineState state;
    return state;
}

}  // namespace

void InitializeEngine()
{
    TEngineState& engine = Engine();
    if (engine.Started) return;
    engine.Started = true;
    // The token pool comes first and goes last, around the storage layer's objects.
    InitializeExpressionGlobals();
    InitializeLibraryGlobals();
    engine.CurrentSession = CreateDataSession(false);
}

void FinalizeEngine()
{
    TEngineState& engine = Engine();
    if (!engine.Started) return;
    FreeDataSession(engine.CurrentSession);
    engine.CurrentSession = nullptr;
    FinalizeLibraryGlobals();
    FinalizeExpressionGlobals();
    // Cleared last: while the globals go, GetCurrentDataSession returns null instead of raising.
    engine.Started = false;
}

bool IsEngineStarted()
{
    return Engine().Started;
}

TDataSession* GetCurrentDataSession()
{
    TEngineState& engine = Engine();
    if (!engine.Started) RaiseEngineError(VELLUM_NOTINITIALIZED);
    return engine.CurrentSession;
}

void SetCurrentDataSession(TDataSession* session)
{
    // Only the pointer changes: the earlier session is not freed, and FinalizeEngine deletes
    // whichever is current by then.
    Engine().CurrentSession = session;
}

TDataSession* CreateDataSession(bool serverSession)
{
    return new TDataSession(serverSession);
}

void FreeDataSession(TDataSession* session)
{
    delete session;
}

}  // namespace vellum
