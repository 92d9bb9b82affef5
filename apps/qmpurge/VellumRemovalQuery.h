#pragma once
// The removal run's query over the engine's query component.

#include <memory>

#include "apps/qmpurge/RemovalQuery.h"

namespace qmpurge {

// A query component owned by owner (freed with it or with the answer, whichever comes first).
std::unique_ptr<TRemovalQuery> NewVellumRemovalQuery(platform::db::TComponent* owner);

}  // namespace qmpurge
