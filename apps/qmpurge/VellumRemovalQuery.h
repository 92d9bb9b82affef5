#pragma once
// The removal run's query over the engine's query component.

#include <memory>

#include "apps/qmpurge/RemovalQuery.h"

namespace qmpurge {

// A query component; it belongs to owner, or to the answer when there is no owner.
std::unique_ptr<TRemovalQuery> NewVellumRemovalQuery(platform::db::TComponent* owner);

}  // namespace qmpurge
