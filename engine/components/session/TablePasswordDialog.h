#pragma once
// The table password dialog as the session's password bridge calls it: a replaceable
// function. A program with a user interface installs the Qt form at start
// (InstallTablePasswordDialog, engine/components/password/form); until then, as in headless
// programs and tests, it answers False, the dialog's Cancel, so the open fails with the
// engine's insufficient-rights error. Install before any thread starts.

namespace vellum {

class TVellumSession;

// True when the dialog closed with OK (it has then given the session the password).
using TTablePasswordDialog = bool (*)(TVellumSession& session);

bool ShowTablePasswordDialog(TVellumSession& session);
// Installs a dialog (none restores the default) and answers the one it replaces.
TTablePasswordDialog SetTablePasswordDialog(TTablePasswordDialog dialog);

}  // namespace vellum
