/*
 * Holds one process-wide function pointer: showing the dialog calls it, or answers False while it
 * is null, and installing a dialog hands back the old one so a caller can restore it.
 */
#include "engine/components/session/TablePasswordDialog.h"

namespace vellum {

namespace {

TTablePasswordDialog installedDialog = nullptr;

}  // namespace

bool ShowTablePasswordDialog(TVellumSession& session)
{
    return installedDialog != nullptr && installedDialog(session);
}

TTablePasswordDialog SetTablePasswordDialog(TTablePasswordDialog dialog)
{
    TTablePasswordDialog old = installedDialog;
    installedDialog = dialog;
    return old;
}

}  // namespace vellum
