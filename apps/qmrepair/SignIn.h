#pragma once
// The Administrator sign-in of the table editor. The folder's "system.dat" says whether
// security is on (UseSecurity of its first record); when it is, the user signs in through
// TPasswordDlg against the folder's "user.dat": the upper-cased name is the key of its
// primary index, Password the stored text (compared exactly), Administrator whether the user
// may edit. Both tables are opened shared and read only as the application wrote them; nothing
// is ever written. Engine failures pass through (the caller shows them; the editor stays shut).
// No password is ever shown, logged or handed to the engine. GUI thread only.

#include <memory>
#include <string>

#include "apps/qmrepair/PasswordDlg.h"

class QWidget;

namespace vellum {
class TVellumTable;
}

namespace qmrepair {

struct TSignInContext {
    QWidget* owner = nullptr;   // the boxes are modal to it
    std::string helpFile;       // F1 in the dialog
    TLoginName loginName;       // empty: the platform's
};

// A table component of the default session on the path, opened shared.
std::unique_ptr<vellum::TVellumTable> OpenSharedTable(const std::string& path);

// The folder's "system.dat" (folder: an engine path ending in a delimiter), opened shared.
std::unique_ptr<vellum::TVellumTable> OpenSystemTable(const std::string& folder);

// True when the tables of the folder may be edited: security is off in its open system
// table, or an administrator signed in against the folder's "user.dat".
bool AdministratorSignIn(vellum::TVellumTable& system, const std::string& folder, const TSignInContext& context);

}  // namespace qmrepair
