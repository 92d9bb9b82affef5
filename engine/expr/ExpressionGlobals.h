#pragma once
// Process-wide objects of the expression language: the node pool. The engine start-up
// calls the pair right after InitializeLibraryGlobals and FinalizeLibraryGlobals.

namespace vellum {

class TExpTokenStack;

void InitializeExpressionGlobals();
void FinalizeExpressionGlobals();

// The process-wide node pool; nil outside Initialize/FinalizeExpressionGlobals.
TExpTokenStack* ExpTokenPool();

}  // namespace vellum
