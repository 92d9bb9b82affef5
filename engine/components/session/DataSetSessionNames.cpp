/*
 * Holds one plain function pointer for the process, read and replaced without a lock; while it is
 * null a call leaves the component untouched, and the replaced pointer is returned so that it can
 * be put back.
 */
#include "engine/components/session/DataSetSessionNames.h"

namespace vellum {

namespace {

TDataSetSessionNameHook installedHook = nullptr;

}  // namespace

void GiveDataSetSessionName(platform::db::TComponent& component, const std::string& sessionName)
{
    if (installedHook != nullptr) installedHook(component, sessionName);
}

TDataSetSessionNameHook SetDataSetSessionNameHook(TDataSetSessionNameHook hook)
{
    TDataSetSessionNameHook old = installedHook;
    installedHook = hook;
    return old;
}

}  // namespace vellum
