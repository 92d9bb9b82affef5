/*
 * Holds the dialog as one unlocked function pointer; while it is null the short-circuit answers
 * false and the user name and password stay as they came.
 */
#include "engine/components/session/RemoteLoginDialog.h"

namespace vellum {

namespace {

TRemoteLoginDialog installedDialog = nullptr;

}  // namespace

bool ShowRemoteLoginDialog(TVellumSession& session, std::string& userName, std::string& password)
{
    return installedDialog != nullptr && installedDialog(session, userName, password);
}

TRemoteLoginDialog SetRemoteLoginDialog(TRemoteLoginDialog dialog)
{
    TRemoteLoginDialog old = installedDialog;
    installedDialog = dialog;
    return old;
}

}  // namespace vellum
