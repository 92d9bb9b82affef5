#pragma once
// The engine's process-wide objects: created once when the engine starts, freed when it ends.

namespace vellum {

void InitializeLibraryGlobals();
void FinalizeLibraryGlobals();

}  // namespace vellum
