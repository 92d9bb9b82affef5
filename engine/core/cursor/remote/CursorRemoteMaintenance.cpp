// The remote branches of the cursor's twin and of the table operations on a closed cursor:
// create and free the twin, delete, rename, the data header, optimize, verify and repair.
// The server does the work and reports progress through the callback questions.
#include "engine/core/cursor/DataCursor.h"
#include "engine/core/remote/RemoteRequest.h"
#include "engine/core/session/DataDirectory.h"
#include "engine/core/session/DataSession.h"
#include "engine/storage/tables/DataFile.h"

namespace vellum {

// Runs the request with RemoteCall as its callback and hands back the reply by reference. The next
// request on the session reuses that reply, so a caller reads what it needs before sending
// another.
remote::TReplyMessage& TDataCursor::CallRemote(remote::TRemoteRequest& request)
{
    return request.Call([this] { RemoteCall(); });
}

void TDataCursor::CreateRemoteTwin()
{
    // No cursor handle exists yet, so the request names the directory's handle instead. The first
    // integer of the reply becomes serverHandle_, which the other requests here send first.
    remote::TRemoteRequest request(*GetSession(), remote::REQUEST_CREATECURSOR);
    request.AddI32(directory_->GetServerHandle());
    AdoptServerHandle(CallRemote(request).ReadI32());
}

void TDataCursor::FreeRemoteTwin() noexcept
{
    // The request is built inside the try as well: an exception leaving a noexcept function would
    // end the program.
    try {
        remote::TRemoteRequest request(*GetSession(), remote::REQUEST_FREECURSOR);
        request.AddI32(serverHandle_);
        CallRemote(request);
    } catch (...) {
        // The client's cursor goes whatever the server answers.
    }
}

void TDataCursor::RemoteDeleteTable()
{
    remote::TRemoteRequest request(*GetSession(), remote::REQUEST_DELETETABLE);
    request.AddI32(serverHandle_).AddText(tableName_.View()).AddBool(inMemory_);
    CallRemote(request);
}

void TDataCursor::RemoteRenameTable(const ShortString& newName)
{
    remote::TRemoteRequest request(*GetSession(), remote::REQUEST_RENAMETABLE);
    request.AddI32(serverHandle_).AddText(tableName_.View()).AddBool(inMemory_).AddText(newName.View());
    CallRemote(request);
}

void TDataCursor::RemoteGetDataHeader(std::uint8_t* header)
{
    remote::TRemoteRequest request(*GetSession(), remote::REQUEST_GETDATAHEADER);
    request.AddI32(serverHandle_).AddText(tableName_.View()).AddBool(inMemory_);
    // The caller's buffer must hold DataHeaderSize bytes, because ReadFixed fills exactly that
    // many.
    CallRemote(request).ReadFixed(header, DataHeaderSize);
}

void TDataCursor::RemoteOptimizeTable(const ShortString& indexName, bool noBackup, bool hasProgressHandler)
{
    remote::TRemoteRequest request(*GetSession(), remote::REQUEST_OPTIMIZETABLE);
    // The items carry no names, so their order is the protocol: a flag added or moved here would
    // shift the meaning of those after it.
    request.AddI32(serverHandle_).AddText(tableName_.View()).AddBool(inMemory_).AddText(indexName.View());
    request.AddBool(noBackup).AddBool(hasProgressHandler);
    CallRemote(request);
}

bool TDataCursor::RemoteVerifyRepairTable(bool verifyOnly, bool reassignBlobOwners, bool hasProgressHandler,
                                          bool hasLogHandler, bool forceIndexRebuild)
{
    remote::TRemoteRequest request(*GetSession(), remote::REQUEST_REPAIRTABLE);
    request.AddI32(serverHandle_).AddText(tableName_.View()).AddBool(inMemory_).AddBool(verifyOnly);
    request.AddBool(reassignBlobOwners).AddBool(hasProgressHandler).AddBool(hasLogHandler);
    // A server at 30700 gets a request that ends with hasLogHandler, and forceIndexRebuild is not
    // sent to it. The item can be left out without disturbing the others because it comes last.
    if (GetServerVersion() >= 30800) request.AddBool(forceIndexRebuild);
    return CallRemote(request).ReadU8() != 0;
}

}  // namespace vellum
