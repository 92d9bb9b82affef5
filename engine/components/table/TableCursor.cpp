// The table cursor the dataset opens, the maintenance cursor of the table operations and
// the password bridge they share.

#include <memory>

#include "engine/components/database/VellumDatabase.h"
#include "engine/components/session/VellumSession.h"
#include "engine/components/table/TableMessages.h"
#include "engine/components/table/VellumTable.h"
#include "engine/core/cursor/DataCursor.h"
#include "platform/win/Exceptions.h"

namespace vellum {

bool TVellumTable::PasswordBridge(void* owner, TDataCursor*)
{
    // The cast is valid only because SetPasswordBridge registers exactly a TVellumSession pointer
    // as the owner.
    auto* session = static_cast<TVellumSession*>(owner);
    return session != nullptr && session->PasswordBridge();
}

void TVellumTable::SetPasswordBridge(TDataCursor& cursor)
{
    // Without a database the callback gets a null owner, and PasswordBridge then answers False.
    TVellumSession* session = Database() != nullptr ? Database()->Session() : nullptr;
    cursor.SetPasswordCallback(session, &TVellumTable::PasswordBridge);
}

std::unique_ptr<TDataCursor> TVellumTable::CreateMaintenanceCursor(bool exclusive, bool open)
{
    if (tableName_.empty()) throw platform::EDatabaseError(SMissingTableName);
    auto cursor = std::make_unique<TDataCursor>(Database()->Handle());
    cursor->SetTableName(tableName_);
    // Exclusive use comes from the caller, not from the table's own property as in CreateCursor.
    cursor->SetExclusive(exclusive);
    cursor->SetReadOnly(readOnly_);
    cursor->SetInMemory(inMemory_);
    // Must come before Open, so that the engine can ask for a password while it opens the table.
    SetPasswordBridge(*cursor);
    if (open) cursor->Open();
    return cursor;
}

std::unique_ptr<TDataCursor> TVellumTable::CreateCursor()
{
    if (tableName_.empty()) throw platform::EDatabaseError(SMissingTableName);
    // Design-time in-memory tables: none here.
    indexDefs_.SetUpdated(false);
    auto cursor = std::make_unique<TDataCursor>(Database()->Handle());
    try {
        cursor->SetTableName(tableName_);
        cursor->SetExclusive(exclusive_);
        cursor->SetReadOnly(readOnly_);
        cursor->SetInMemory(inMemory_);
        SetPasswordBridge(*cursor);
        cursor->Open();
        // The property takes over what the opened cursor reports, which may differ from what was
        // asked.
        readOnly_ = cursor->IsReadOnly();
        if (!indexText_.empty()) {
            // Read from this cursor first, so that IndexNameForFields finds current definitions
            // and needs no second cursor to look up the field list.
            if (indexIsFields_) ReadIndexDefs(*cursor);
            const std::string name = indexIsFields_ ? IndexNameForFields(indexText_) : indexText_;
            cursor->SetIndexName(ShortString(name));
        }
    } catch (...) {
        cursor->Close(false);
        throw;
    }
    return cursor;
}

void TVellumTable::DestroyCursor()
{
    FreeLookupCursor();
    TVellumDBDataSet::DestroyCursor();
}

}  // namespace vellum
