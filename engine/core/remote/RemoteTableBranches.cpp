// The remote side of the shared table: the headers and counters the server sends.
#include <exception>

#include "engine/core/remote/ReplyDecoders.h"
#include "engine/core/session/DataSession.h"
#include "engine/core/table/DataTable.h"

namespace vellum {

bool TDataTable::IsRemoteSession() const
{
    const TDataSession* s = GetSession();
    return s != nullptr && s->IsRemote();
}

void TDataTable::ReadRemoteHeaders()
{
    TDataSession* s = GetSession();
    // Without a remote session there is no reply to decode, so this raises before any field of the
    // table changes.
    if (s == nullptr || !s->IsRemote()) RaiseError(VELLUM_REMOTENOLOGIN);
    const remote::TRemoteTableFlags flags = remote::ReadRemoteTableFlags(s->GetReplyBuffer(), s->GetServerVersion());
    readOnly_ = flags.ReadOnly || flags.ReadOnlyAttribute;
    readOnlyAttribute_ = flags.ReadOnlyAttribute;
    // The headers are read in the order data, index, blob, directly behind the flags. Another
    // order would decode one file's header as another's.
    dataFile_->ReadRemoteHeader();
    indexFile_->ReadRemoteHeader();
    blobFile_->ReadRemoteHeader();
}

void TDataTable::ReadRemoteCounters()
{
    dataFile_->ReadRemoteCounters();
    indexFile_->ReadRemoteRecordCount();
}

void TDataTable::ReadRemoteCountersFromCursor(remote::TReplyMessage& reply)
{
    // The member borrows the caller's reply just for these two reads. It is reset on the error
    // path as well, because the reply may not outlive the call.
    cursorReply_ = &reply;
    try {
        dataFile_->ReadRemoteCounters();
        indexFile_->ReadRemoteRecordCountFromCursor();
    } catch (...) {
        cursorReply_ = nullptr;
        throw;
    }
    cursorReply_ = nullptr;
}

void TDataTable::CloseRemote()
{
    std::exception_ptr first;
    try {
        // A failed unlock is held back until the lock lists and flags are cleared, so the table
        // counts as closed even when the caller gets the error.
        UnlockAllRecords(false);
    } catch (...) {
        first = std::current_exception();
    }
    cursorLocks_.ClearAll();
    deferredUnlocks_.ClearAll();
    lockedRecords_.ClearAll();
    transactionLockHeld_ = false;
    opened_ = false;
    if (first) std::rethrow_exception(first);
}

}  // namespace vellum
