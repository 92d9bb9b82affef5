#include "engine/storage/EngineGlobals.h"

namespace vellum {

void InitializeLibraryGlobals()
{
}

void FinalizeLibraryGlobals()
{
}

}  // namespace vellum
