#pragma once
// How an auto-session reaches the datasets that are bound to a session by name: the dataset
// base installs the hook. It gets each component of the auto-session's owner and the session
// name; a dataset bound by name whose session name differs (ignoring case) takes the new one,
// any other component is left alone. Without a hook only database components follow.
// Install before any thread starts.

#include <string>

#include "platform/db/base/Component.h"

namespace vellum {

using TDataSetSessionNameHook = void (*)(platform::db::TComponent& component, const std::string& sessionName);

void GiveDataSetSessionName(platform::db::TComponent& component, const std::string& sessionName);
// Installs a hook (none removes it) and answers the one it replaces.
TDataSetSessionNameHook SetDataSetSessionNameHook(TDataSetSessionNameHook hook);

}  // namespace vellum
