// A remote cursor's open, close and moves. The server keeps the position; the client keeps
// what each position reply reports (numbers, count, key, BOF and EOF) and serves
// GetNextRecord and GetPriorRecord from the last read-ahead reply while it lasts.
//
// Replies the client reads in the shape of their family, as no server trace has fixed them:
// REQUEST_SETTOBEGIN and REQUEST_SETTOEND a position reply; REQUEST_SETTORECNO a 1-byte
// answer, then a position reply.
#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/remote/ReplyDecoders.h"
#include "engine/core/remote/RemoteRequest.h"
#include "engine/core/session/DataDirectory.h"
#include "engine/core/session/DataSession.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"

namespace vellum {

namespace {

// Whether the open reply carries the table's state: the first cursor of the table reads it.
bool OpenReadsTableState(std::int64_t version, bool resultTable, bool querySource, const TDataTable& table)
{
    if (version >= 30600) return resultTable != querySource || table.GetUserCount() == 1;
    if (version >= 30500) return table.GetOpenCount() == 1;
    return true;
}

}  // namespace

void TDataCursor::OpenRemote(bool existsOnServer)
{
    TDataSession& session = *GetSession();
    // The open request lasts while its reply is read.
    std::optional<remote::TRemoteRequest> request;
    if (!existsOnServer) {
        request.emplace(session, remote::REQUEST_OPENCURSOR);
        request->AddI32(serverHandle_).AddText(tableName_.View()).AddBool(exclusive_).AddBool(readOnly_).AddBool(inMemory_);
        CallRemote(*request);
    }
    remote::TReplyMessage& reply = session.GetReplyBuffer();
    if (OpenReadsTableState(GetServerVersion(), resultTable_, querySource_, *table_)) table_->ReadRemoteHeaders();
    if (table_->IsReadOnly()) readOnly_ = true;
    readOnlyAttribute_ = table_->IsReadOnlyAttribute();
    if (readOnlyAttribute_) readOnly_ = true;
    ReadPositionItems(reply);
    const std::uint8_t slot = reply.ReadU8();
    if (slot != RecordNumberOrder && slot >= IndexSlotCount) remote::RaiseMalformedReply();

    localeId_ = table_->GetLocaleId();
    sortOrderId_ = table_->GetSortOrderId();
    LoadCharOrder();
    stopWords_.SetLanguage(localeId_, sortOrderId_);
    BuildFieldList();
    currentRecord_ = table_->PopRecordObject();
    currentRecord_->SetRecordSize(recordBufferSize_);
    currentRecord_->ClearBuffer(false);
    rangeActive_ = false;
    textParamsLoaded_ = false;
    textParamsChanged_ = false;
    index_.Slot = slot;
    LoadIndexInfo();
    // Record-number order works over the visible records the server reports.
    bitmapMode_ = slot == RecordNumberOrder;
}

void TDataCursor::CloseRemote() noexcept
{
    if (!resultTable_) {
        try {
            remote::TRemoteRequest request(*GetSession(), remote::REQUEST_CLOSECURSOR);
            request.AddI32(serverHandle_);
            CallRemote(request);
        } catch (...) {
            // The client's side closes whatever the server answers.
        }
    }
    savedReply_.Clear();
    savedCode_ = 0;
    savedLeft_ = 0;
    positionKey_.clear();
}

void TDataCursor::AddPositionItems(remote::TRemoteRequest& request) const
{
    const std::size_t size = index_.Slot == RecordNumberOrder || index_.KeySize <= 0
                                 ? (index_.Slot == RecordNumberOrder ? 4u : positionKey_.size())
                                 : static_cast<std::size_t>(index_.KeySize);
    std::uint8_t key[remote::MaxPositionKeySize] = {};
    std::memcpy(key, positionKey_.data(), std::min(positionKey_.size(), sizeof key));
    request.Add(key, std::min(size, sizeof key));
    request.AddBool(atBof_).AddBool(atEof_);
}

void TDataCursor::ReadPositionItems(remote::TReplyMessage& reply)
{
    const std::int32_t position = reply.ReadI32();
    const std::int32_t physical = reply.ReadI32();
    const std::int32_t count = reply.ReadI32();
    table_->ReadRemoteCountersFromCursor(reply);
    std::vector<std::uint8_t> key = reply.ReadBytes(remote::MaxPositionKeySize);
    const bool bof = reply.ReadU8() != 0;
    const bool eof = reply.ReadU8() != 0;
    positionNumber_ = position;
    physicalRecordNumber_ = physical;
    visibleCount_ = count < 0 ? 0 : count;
    positionKey_ = std::move(key);
    atBof_ = bof;
    atEof_ = eof;
}

void TDataCursor::RemoteMove(std::uint16_t code)
{
    remote::TRemoteRequest request(*GetSession(), code);
    request.AddI32(serverHandle_);
    ReadPositionItems(CallRemote(request));
    currentRecord_->ClearBuffer(false);
}

bool TDataCursor::RemoteSetToRecordNumber(std::int32_t n)
{
    remote::TRemoteRequest request(*GetSession(), remote::REQUEST_SETTORECNO);
    request.AddI32(serverHandle_).AddI32(n);
    remote::TReplyMessage& reply = CallRemote(request);
    const bool reached = reply.ReadU8() != 0;
    ReadPositionItems(reply);
    return reached;
}

EngineCode TDataCursor::RemoteStep(std::uint16_t code, std::uint8_t* buffer)
{
    if (savedCode_ == code && savedLeft_ > 0 && savedReply_.Remaining() > 0) return ServeSavedRecord(buffer);
    const std::int32_t count = readAheadCount_ > 0 ? readAheadCount_ : 1;
    remote::TRemoteRequest request(*GetSession(), code);
    request.AddI32(serverHandle_);
    AddPositionItems(request);
    request.AddI32(count);
    remote::TReplyMessage& reply = CallRemote(request);
    // A private copy: the next request of any kind reuses the session's reply.
    savedReply_.Assign(reply.Bytes().data(), reply.Bytes().size());
    savedCode_ = code;
    savedLeft_ = count;
    // A reply without a record answers nothing that was asked.
    if (savedReply_.Remaining() == 0) remote::RaiseMalformedReply();
    return ServeSavedRecord(buffer);
}

EngineCode TDataCursor::ServeSavedRecord(std::uint8_t* buffer)
{
    remote::TReplyMessage& reply = savedReply_;
    --savedLeft_;
    const EngineCode code = reply.ReadU16();
    ReadPositionItems(reply);
    // No more records than were asked for.
    auto checkCount = [&] {
        if (savedLeft_ <= 0 && reply.Remaining() > 0) remote::RaiseMalformedReply();
    };
    if (code != 0) {
        currentRecord_->ClearBuffer(false);
        checkCount();
        return ZeroFill(buffer, code);
    }
    const std::size_t size = table_->GetRecordSize();
    if (size > recordBufferSize_) remote::RaiseMalformedReply();
    reply.ReadFixed(currentRecord_->GetBuffer(), size);
    checkCount();
    if (buffer != nullptr) std::memcpy(buffer, currentRecord_->GetBuffer(), recordBufferSize_);
    return 0;
}

}  // namespace vellum
