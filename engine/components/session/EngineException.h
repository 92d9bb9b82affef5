#pragma once
// The exception every engine failure arrives as, for the users of the components.
// EVellumEngineError and RaiseEngineException live with the storage layer's raise routine,
// which needs them; this header is where the components and the programs take them from.

#include "engine/storage/base/EngineErrorCodes.h"
#include "engine/storage/base/EngineErrors.h"

namespace vellum {

using ::vellum::EngineErrorCodeOf;
using ::vellum::EVellumEngineError;
using ::vellum::RaiseEngineException;

}  // namespace vellum
