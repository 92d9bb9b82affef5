#pragma once
// The remote login dialog as the session's login bridge calls it when no OnRemoteLogin
// handler is assigned: a replaceable function that edits the user name and the password and
// answers OK (true) or Cancel. Until a program installs one, as in headless programs and
// tests, it answers Cancel, so the login ends silently. Install before any thread starts.

#include <string>

namespace vellum {

class TVellumSession;

using TRemoteLoginDialog = bool (*)(TVellumSession& session, std::string& userName, std::string& password);

bool ShowRemoteLoginDialog(TVellumSession& session, std::string& userName, std::string& password);
// Installs a dialog (none restores the default) and answers the one it replaces.
TRemoteLoginDialog SetRemoteLoginDialog(TRemoteLoginDialog dialog);

}  // namespace vellum
