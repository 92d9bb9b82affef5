/*
 * Decides whether the tables of a folder may be edited, from its system table and, when security
 * is on, from a user record checked against what is typed in a password dialog. The sign-in loop
 * turns the typed name into a key, finds the record, confirms the name, compares the password and
 * last reads the administrator flag, so each later step relies on the record the key search left
 * current. A wrong name or password asks again, while cancelling or lacking the flag ends in a
 * refusal. Exceptions from the tables are not caught here.
 */
#include "apps/qmrepair/SignIn.h"

#include <algorithm>
#include <memory>

#include "apps/qmrepair/EditorMessages.h"
#include "engine/components/table/VellumTable.h"
#include "engine/core/cursor/DataCursor.h"
#include "engine/storage/values/Collation.h"
#include "platform/ui/CodePageText.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/PasswordEdit.h"

namespace qmrepair {

namespace {

using platform::ui::TMsgDlgType;

constexpr char kSystemTable[] = "system.dat";
constexpr char kUserTable[] = "user.dat";

void Box(QWidget* owner, const char* text, const char* caption, TMsgDlgType type)
{
    platform::ui::TMessageRequest request;
    request.owner = owner;
    request.caption = QString::fromLatin1(caption);
    request.text = QString::fromLatin1(text);
    request.type = type;
    request.buttons = platform::ui::mbOK;
    platform::ui::Dialogs().MessageDlg(request);
}

// Overwrites a copy of a secret before it is given up.
void Wipe(std::string& secret)
{
    // Writing through a volatile pointer keeps the compiler from dropping stores to memory that is
    // not read again. It has to come before clear(), which sets the size the loop runs by to 0.
    volatile char* bytes = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
    secret.clear();
}

// Wipes the string it refers to on every way out of a block, exceptions included. The string must
// be declared before the scope object, so that it is still alive when the destructor runs.
class TWipeScope {
public:
    explicit TWipeScope(std::string& secret) : secret_(secret) {}
    ~TWipeScope() { Wipe(secret_); }
    TWipeScope(const TWipeScope&) = delete;
    TWipeScope& operator=(const TWipeScope&) = delete;

private:
    std::string& secret_;
};

// Reads the record the table stands on. An empty table or a NULL field counts as security off.
bool SecurityOn(vellum::TVellumTable& system)
{
    if (system.IsEmpty()) return false;
    const platform::db::TField& field = system.FieldByName("UseSecurity");
    return !field.IsNull() && field.AsBoolean();
}

// The upper-cased name in the code page of user.dat; false when it has no form there or is
// empty (an empty key would be a NULL key).
bool KeyName(vellum::TVellumTable& users, const QString& typed, std::string& name)
{
    if (!platform::ui::QStringToCodePage(typed, users.CodePage(), name) || name.empty()) return false;
    vellum::TDataCursor* cursor = users.Handle();
    // Upper-cased in place by the locale and sort order of the table's own cursor; KeyHolds folds
    // the stored name by the same rules, so the two can be compared byte for byte.
    vellum::UpperCaseLocale(cursor->GetLocaleId(), cursor->GetSortOrderId(), name.data(), name.size());
    return true;
}

// The record FindKey stands on holds exactly this name: a typed name longer than the key
// field would otherwise find the user whose name it begins with.
bool KeyHolds(vellum::TVellumTable& users, const std::string& name)
{
    for (int i = 0; i < users.Fields().Count(); ++i) {
        platform::db::TField& field = users.Fields()[i];
        if (!field.IsIndexField()) continue;
        std::string stored = field.AsString();
        vellum::TDataCursor* cursor = users.Handle();
        vellum::UpperCaseLocale(cursor->GetLocaleId(), cursor->GetSortOrderId(), stored.data(), stored.size());
        // The first index field decides; later fields are not looked at.
        return stored == name;
    }
    return false;
}

// The typed password equals the stored text, byte for byte.
bool PasswordMatches(vellum::TVellumTable& users, const QString& typed)
{
    std::string entered;
    TWipeScope wipeEntered(entered);
    if (!platform::ui::QStringToCodePage(typed, users.CodePage(), entered)) return false;
    std::string stored = users.FieldByName("Password").AsString();
    TWipeScope wipeStored(stored);
    // The sizes are compared first, which also keeps std::equal from reading past the end of the
    // shorter text.
    return stored.size() == entered.size() && std::equal(stored.begin(), stored.end(), entered.begin());
}

}  // namespace

std::unique_ptr<vellum::TVellumTable> OpenSharedTable(const std::string& path)
{
    // Made without an owner component, so the returned pointer alone frees the table.
    auto table = std::make_unique<vellum::TVellumTable>(nullptr);
    table->SetSessionName("Default");
    table->SetTableName(path);
    table->SetExclusive(false);
    table->Open();
    return table;
}

std::unique_ptr<vellum::TVellumTable> OpenSystemTable(const std::string& folder) { return OpenSharedTable(folder + kSystemTable); }

bool AdministratorSignIn(vellum::TVellumTable& system, const std::string& folder, const TSignInContext& context)
{
    if (!SecurityOn(system)) return true;

    auto dialog = std::make_unique<TPasswordDlg>(context.loginName, context.helpFile, context.owner);
    std::unique_ptr<vellum::TVellumTable> users = OpenSharedTable(folder + kUserTable);
    for (;;) {
        if (dialog->exec() != QDialog::Accepted) {
            Box(context.owner, kApplicationCancelled, "Cancel", TMsgDlgType::mtCustom);
            return false;
        }
        std::string name;
        // The order matters: KeyName fills the key, FindKey moves to a record by it, and KeyHolds
        // reads the record FindKey stopped on.
        if (!KeyName(*users, dialog->UserNameEdit()->text(), name) || !users->FindKey({platform::db::Variant(name)}) ||
            !KeyHolds(*users, name)) {
            Box(context.owner, kInvalidUserName, "Error", TMsgDlgType::mtError);
            continue;
        }
        if (!PasswordMatches(*users, dialog->PasswordEdit()->text())) {
            Box(context.owner, kInvalidPassword, "Error", TMsgDlgType::mtError);
            continue;
        }
        const platform::db::TField& administrator = users->FieldByName("Administrator");
        if (administrator.IsNull() || !administrator.AsBoolean()) {
            Box(context.owner, kNotAdministrator, "Error", TMsgDlgType::mtError);
            return false;
        }
        return true;
    }
}

}  // namespace qmrepair
