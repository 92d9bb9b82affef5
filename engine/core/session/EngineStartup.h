#pragma once
// Start and end of the engine: its process-wide objects and the current session.
//
// The engine unit starts once per process (at the first call of any routine here): it
// seeds the random source that chooses read-lock slots. InitializeEngine creates the
// storage and expression globals and the default session, which becomes current;
// FinalizeEngine frees the current session (the components make the default session
// current right before) and the globals. Sessions made by CreateDataSession belong to the
// caller and go back through FreeDataSession.

#include "engine/core/session/DataSession.h"

namespace vellum {

// Only the first call after start (or after FinalizeEngine) does anything.
void InitializeEngine();
void FinalizeEngine();
bool IsEngineStarted();

// The current session; raises 10758 while the engine is not started.
TDataSession* GetCurrentDataSession();
void SetCurrentDataSession(TDataSession* session);

TDataSession* CreateDataSession(bool serverSession);
// Frees the session; nothing for none.
void FreeDataSession(TDataSession* session);

}  // namespace vellum
