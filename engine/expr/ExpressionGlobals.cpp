/*
 * Owns the single node pool: a second initialize call keeps the existing pool, and finalize
 * deletes it and clears the pointer.
 */
#include "engine/expr/ExpressionGlobals.h"

#include "engine/expr/ExpTokenStack.h"

namespace vellum {

namespace {
TExpTokenStack* gExpTokenPool = nullptr;
}

void InitializeExpressionGlobals()
{
    if (gExpTokenPool == nullptr) gExpTokenPool = new TExpTokenStack();
}

void FinalizeExpressionGlobals()
{
    delete gExpTokenPool;
    gExpTokenPool = nullptr;
}

TExpTokenStack* ExpTokenPool() { return gExpTokenPool; }

}  // namespace vellum
