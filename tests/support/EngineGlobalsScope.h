#pragma once
// The engine's process-wide objects (pools, character-order cache, file registry) for the life
// of a test.

#include "engine/storage/tables/EngineGlobals.h"

namespace testsupport {

struct EngineGlobalsScope {
    EngineGlobalsScope() { vellum::InitializeLibraryGlobals(); }
    ~EngineGlobalsScope() { vellum::FinalizeLibraryGlobals(); }
    EngineGlobalsScope(const EngineGlobalsScope&) = delete;
    EngineGlobalsScope& operator=(const EngineGlobalsScope&) = delete;
};

}  // namespace testsupport
