// The remote branches of the statement: the server parses and runs the text; the client
// relays the parameters, answers the server's callbacks, mirrors its transactions on the
// client's directory and keeps a cursor on the server's result.
#include <cstring>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/remote/RemoteRequest.h"
#include "engine/core/remote/ReplyDecoders.h"
#include "engine/core/session/DataDirectory.h"
#include "engine/core/session/DataSession.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/values/FieldDescriptor.h"
#include "engine/storage/values/FieldTypes.h"

namespace vellum {

namespace {

// Lowest server versions at which a request or reply changes its layout. Readers take the fields
// of a reply in order, so a gate that disagrees with the server shifts every field after it. The
// values ascend: a server that passes ParamCountVersion passes the other two as well.
constexpr std::int64_t SelectStarVersion = 30600;
constexpr std::int64_t ParamsWithExecuteVersion = 30900;
constexpr std::int64_t ParamCountVersion = 32800;

// Callback sub-codes of a statement request.
constexpr std::uint16_t PasswordNeeded = 11;
constexpr std::uint16_t ProgressReport = 12;
constexpr std::uint16_t StateReport = 13;
constexpr std::uint16_t Notification = 14;

}  // namespace

// A statement without a directory counts as local. The methods below dereference Directory
// unchecked, so they need this to hold first.
bool TQueryStatement::IsRemote() const
{
    return Directory != nullptr && Directory->IsRemote();
}

// Sends the request and lets ServeCallback run for the server's callbacks before the final reply
// is handed back. Callers read on from the returned message, and OpenRemoteResult continues it
// through GetReplyBuffer, so both must be the same message at the same read position.
remote::TReplyMessage& TQueryStatement::CallRemote(remote::TRemoteRequest& request)
{
    TDataSession& session = *Directory->GetSession();
    return request.Call([this, &session] { session.RemoteCall([this] { ServeCallback(); }); });
}

// Runs while the outer request is still waiting. The first 16-bit value picks the case, and the
// rest of the message is read according to it.
void TQueryStatement::ServeCallback()
{
    TDataSession& session = *Directory->GetSession();
    remote::TReplyMessage& reply = session.GetReplyBuffer();
    // A callback answer is one byte, 1 or 0, sent as a request of its own. Only the password and
    // progress cases send one.
    auto answer = [&session](bool value) {
        const std::uint8_t b = value ? 1 : 0;
        session.SetRequestCode(remote::REQUEST_CALLBACKRESPONSE);
        session.BeginRequest();
        session.AddRequestItem(&b, 1);
        session.EndRequest();
        session.SendRequest();
    };
    switch (reply.ReadU16()) {
        case PasswordNeeded:
            answer(AskPassword());
            return;
        case ProgressReport: {
            const int percent = reply.ReadU16();
            // Starts as the server's own flag; the answer carries what the variable holds after
            // ReportProgress.
            bool abort = reply.ReadU8() != 0;
            ReportProgress(percent, abort);
            answer(abort);
            return;
        }
        // The state has to be read first, because MirrorTransaction acts on the Kind it has just
        // set.
        case StateReport:
            ReadStatementState(reply);
            MirrorTransaction();
            return;
        // The text is read and dropped.
        case Notification:
            reply.ReadBytes(remote::MaxStringItem);
            return;
        default:
            return;
    }
}

// Reads the statement's state in the order the server wrote it: three bytes, a fourth from
// SelectStarVersion on, then for a SELECT the cursor data that OpenRemoteResult takes from the
// same reply. A server at 30600 sends the fourth byte, but its result is opened later, by
// RemoteExecute.
void TQueryStatement::ReadStatementState(remote::TReplyMessage& reply)
{
    const std::int64_t version = Directory->GetSession()->GetServerVersion();
    Kind = reply.ReadU8();
    Live = reply.ReadU8() != 0;
    LiveCursor = reply.ReadU8() != 0;
    if (version >= SelectStarVersion) SelectStar = reply.ReadU8() != 0;
    if (version >= ParamsWithExecuteVersion && Kind == skSelect) {
        CloseRemoteResult();
        OpenRemoteResult();
    }
}

// Repeats on the client's directory what the server has done. The InTransaction tests make a
// second call harmless: a start seen in a state report and again at the end of RemoteExecute opens
// one transaction, not two.
void TQueryStatement::MirrorTransaction()
{
    switch (Kind) {
        case skStartTransaction:
            if (!Directory->InTransaction()) Directory->StartTransaction(true);
            break;
        case skRollback:
            if (Directory->InTransaction()) Directory->RollbackTransaction(true);
            break;
        case skCommit:
            if (Directory->InTransaction()) Directory->CommitTransaction(true, false, true);
            break;
        default:
            break;
    }
}

// The handle returned here leads the later free, prepare, parameter and execute requests, so this
// runs before them.
void TQueryStatement::RemoteCreate()
{
    remote::TRemoteRequest request(*Directory->GetSession(), remote::REQUEST_CREATESTMT);
    request.AddI32(Directory->GetServerHandle());
    RemoteHandle = CallRemote(request).ReadI32();
}

void TQueryStatement::RemoteDestroy() noexcept
{
    try {
        remote::TRemoteRequest request(*Directory->GetSession(), remote::REQUEST_FREESTMT);
        request.AddI32(RemoteHandle);
        CallRemote(request);
    } catch (...) {
        // The client's objects go whatever the server answers.
    }
    CloseRemoteResult();
}

// Sends the text and reads back the same leading fields as ReadStatementState, but with a
// parameter count between them and the cursor data from ParamCountVersion on. Older servers leave
// ParamCount as it was.
void TQueryStatement::RemotePrepare(std::string_view text)
{
    // The text ends at its first zero byte. Without one, find gives npos and min falls back to the
    // full size.
    const std::string_view sql = text.substr(0, std::min(text.find('\0'), text.size()));
    remote::TRemoteRequest request(*Directory->GetSession(), remote::REQUEST_PREPARESTMT);
    request.AddI32(RemoteHandle).AddI32(static_cast<std::int32_t>(sql.size())).AddText(sql).AddBool(RequestLive);
    request.AddI32(MaxRowCount);
    remote::TReplyMessage& reply = CallRemote(request);
    const std::int64_t version = Directory->GetSession()->GetServerVersion();
    Kind = reply.ReadU8();
    Live = reply.ReadU8() != 0;
    LiveCursor = reply.ReadU8() != 0;
    if (version >= SelectStarVersion) SelectStar = reply.ReadU8() != 0;
    if (version >= ParamsWithExecuteVersion) {
        if (version >= ParamCountVersion) {
            const std::int32_t count = reply.ReadI32();
            // Raised before ParamCount is touched, so the earlier count stays.
            if (count < 0) remote::RaiseMalformedReply();
            ParamCount = count;
        }
        if (Kind == skSelect) {
            // Any earlier result goes first, since opening overwrites the directory pointer that
            // is needed to close it.
            CloseRemoteResult();
            OpenRemoteResult();
        }
    }
}

// Writes the count, then all descriptors, then the values, with the bytes of a BLOB straight after
// its slot. RemoteSetParams and RemoteExecute share this layout.
void TQueryStatement::AddParamBlock(remote::TRemoteRequest& request, int count, const TFieldDescriptor* descriptors,
                                    const std::uint8_t* paramRecord) const
{
    // Missing parameters still send a count of zero, so the block keeps its place in the request.
    if (descriptors == nullptr || paramRecord == nullptr || count < 0) count = 0;
    request.AddU16(static_cast<std::uint16_t>(count));
    std::uint8_t image[FieldDescriptorSize];
    for (int i = 0; i < count; ++i) {
        descriptors[i].Encode(image);
        request.Add(image, sizeof image);
    }
    for (int i = 0; i < count; ++i) {
        const TFieldDescriptor& d = descriptors[i];
        const std::uint8_t* slot = paramRecord + d.Offset;
        // The slot is the NULL flag byte plus the value: a 4-byte integer at offset 10 sends 5
        // bytes, from 10 to 14.
        request.Add(slot, static_cast<std::size_t>(d.PhysicalSize) + 1);
        if (d.FieldType != fldBlob) continue;
        // The BLOB slot: has-value byte, length, the caller's pointer to the bytes.
        const std::uint32_t length = slot[0] != 0 ? GetU32(slot + 1) : 0;
        const std::uint8_t* bytes = nullptr;
        // The pointer sits behind 1 flag byte and 4 length bytes, where it need not be aligned,
        // hence the copy instead of a cast.
        std::memcpy(&bytes, slot + 5, sizeof bytes);
        request.Add(bytes, bytes != nullptr ? length : 0);
    }
}

int TQueryStatement::RemoteSetParams(int count, const TFieldDescriptor* descriptors, const std::uint8_t* paramRecord)
{
    TDataSession& session = *Directory->GetSession();
    remote::TRemoteRequest request(session, remote::REQUEST_SETSTMTPARAMS);
    request.AddI32(RemoteHandle);
    AddParamBlock(request, count, descriptors, paramRecord);
    CallRemote(request);
    return session.GetReplyCode();
}

// Older servers get the parameters in a request of their own and describe the result in the
// execute reply. Newer ones take the parameters inside this request and have the cursor open
// already.
void TQueryStatement::RemoteExecute(TDataCursor*& resultCursor, int paramCount, bool progressWanted,
                                    const std::uint8_t* paramRecord, const TFieldDescriptor* paramDescriptors)
{
    resultCursor = nullptr;
    TDataSession& session = *Directory->GetSession();
    const bool paramsWithExecute = session.GetServerVersion() >= ParamsWithExecuteVersion;
    if (!paramsWithExecute && paramCount != 0) RemoteSetParams(paramCount, paramDescriptors, paramRecord);
    remote::TRemoteRequest request(session, remote::REQUEST_EXECUTESTMT);
    request.AddI32(RemoteHandle);
    if (paramsWithExecute) AddParamBlock(request, paramCount, paramDescriptors, paramRecord);
    request.AddBool(progressWanted);
    remote::TReplyMessage& reply = CallRemote(request);
    ExecutionTime = reply.ReadF64();
    RowsAffected = reply.ReadI32();
    // Kind is tested only after the call, because a state report served during it may have changed
    // it.
    if (Kind == skSelect) {
        if (!paramsWithExecute) {
            CloseRemoteResult();
            OpenRemoteResult();
        } else if (ResultCursor != nullptr) {
            // The cursor was opened by RemotePrepare or by a state report, so this reply only
            // brings its position.
            ResultCursor->ReadPositionReply(reply);
        }
        // The caller gets a plain pointer; ResultCursor stays the owner, and CloseRemoteResult
        // ends its life.
        resultCursor = ResultCursor.get();
    }
    MirrorTransaction();
}

// Reads on in the current reply: a table name for a live result of a newer server, the cursor's
// state, then field descriptors where they are sent. The order of the reads is the order of the
// message.
void TQueryStatement::OpenRemoteResult()
{
    TDataSession& session = *Directory->GetSession();
    remote::TReplyMessage& reply = session.GetReplyBuffer();
    const bool newer = session.GetServerVersion() >= SelectStarVersion;
    ResultTableName = newer && Live ? reply.ReadString() : ShortString("Remote_Query");
    ResultDirectory = session.OpenDataDirectory(ResultTableName.View(), "", true);
    try {
        const remote::TCursorReply state = remote::ReadCursorReply(reply);
        ResultCursor = std::make_unique<TDataCursor>(ResultDirectory, true);
        ResultCursor->AdoptServerHandle(state.Handle);
        ResultCursor->SetTableName(state.TableName.View());
        ResultCursor->SetExclusive(state.Exclusive);
        ResultCursor->SetInMemory(state.InMemory);
        ResultCursor->SetTemporaryTable(state.Temporary);
        ResultCursor->SetResultTable(state.ResultTable);
        ResultCursor->SetQuerySource(state.QuerySource);
        ResultCursor->Open(true);
        // For a live SELECT * no descriptors are read from the reply. The cursor's own fields,
        // numbered from 1, are copied and given their origins here.
        if (Live && newer && SelectStar) {
            std::vector<TFieldDescriptor> fields;
            for (int p = 1; p <= ResultCursor->GetFieldCount(); ++p) fields.push_back(*ResultCursor->CursorField(p));
            ResultCursor->FillFieldOrigins(fields);
            ResultCursor->SetFieldDescriptors(fields);
        } else if (Live) {
            // The descriptors point into the expression trees, which live as long as the cursor.
            ResultFields = remote::ReadFieldDescriptorsReply(reply, session.GetServerVersion());
            ResultCursor->SetFieldDescriptors(ResultFields.Fields);
        }
    } catch (...) {
        // Releases whatever was made before the failure, the directory included.
        CloseRemoteResult();
        throw;
    }
}

// Can be called at any time, also twice or after a half-finished open, as each part is tested and
// then reset. The cursor goes before the descriptors it may point into and before the directory it
// was opened on.
void TQueryStatement::CloseRemoteResult() noexcept
{
    if (ResultCursor != nullptr) {
        try {
            ResultCursor->Close(true);
        } catch (...) {
        }
        ResultCursor.reset();
    }
    ResultFields = remote::TFieldDescriptorsReply();
    if (ResultDirectory != nullptr) {
        Directory->GetSession()->CloseDataDirectory(ResultDirectory, true);
        ResultDirectory = nullptr;
    }
}

}  // namespace vellum
