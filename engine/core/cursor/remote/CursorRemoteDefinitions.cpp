// The remote branches of the table and index definitions: create and restructure a table,
// add and delete an index. The server does the work; progress and questions come back
// through the cursor's reply loop. The password items are wiped from the request buffer
// and from the copy kept for a resend once the call is over.
#include <algorithm>
#include <cstring>

#include "engine/core/cursor/remote/CursorRemote.h"
#include "engine/core/cursor/remote/CursorRequest.h"
#include "engine/core/remote/RemoteProtocol.h"
#include "engine/core/remote/RemoteRequest.h"
#include "engine/core/session/DataSession.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"

namespace vellum {

namespace {

using remote::TextParamsVersion;

void AddField(remote::TRemoteRequest& request, const TFieldDescriptor& field)
{
    std::uint8_t image[FieldDescriptorSize];
    field.Encode(image);
    request.Add(image, sizeof image);
}

void AddIndex(remote::TRemoteRequest& request, const TIndexDescriptor& index)
{
    std::uint8_t image[IndexDescriptorSize];
    index.EncodeTo(image);
    request.Add(image, sizeof image);
}

// Locale id up to the index descriptors, and with newer servers the text index descriptor
// and the full-text parameters (stop-word count, -1 for none, the words, the two sets).
void AddDefinition(remote::TRemoteRequest& request, const TCursorRemote::TDefinition& d, std::int64_t version)
{
    request.AddU16(d.LocaleId).AddU16(d.SortOrderId).AddU16(d.UserMajorVersion).AddU16(d.UserMinorVersion);
    request.AddBool(d.Encrypted).AddSecret(d.Password).AddText(d.Description).AddU16(d.BlobBlockSize);
    request.AddU16(static_cast<std::uint16_t>(d.FieldCount));
    for (int i = 0; i < d.FieldCount; ++i) AddField(request, d.Fields[i]);
    request.AddU8(static_cast<std::uint8_t>(d.SecondaryIndexCount));
    for (int s = PrimaryIndexSlot; s <= d.SecondaryIndexCount; ++s) AddIndex(request, d.Indexes[s]);
    if (version < TextParamsVersion) return;
    AddIndex(request, d.Indexes[SysTextSlot]);
    if (d.StopWords == nullptr) {
        request.AddI32(-1);
    } else {
        request.AddI32(d.StopWords->Count());
        for (int i = 0; i < d.StopWords->Count(); ++i) request.AddText(d.StopWords->Strings(i));
    }
    request.AddText(CharSetToString(*d.SpaceChars)).AddText(CharSetToString(*d.IncludeChars));
}

}  // namespace

void TCursorRemote::CreateTable(TDataCursor& c, const TDefinition& d, bool allowInternalPrimaryIndex, bool overwrite)
{
    TCursorRequest request(c, remote::REQUEST_CREATETABLE);
    request.AddText(c.tableName_.View()).AddBool(c.inMemory_).AddBool(c.temporary_);
    AddDefinition(request, d, c.GetServerVersion());
    request.AddBool(allowInternalPrimaryIndex).AddBool(overwrite);
    c.CallRemote(request);
}

void TCursorRemote::RestructureTable(TDataCursor& c, const TDefinition& d, bool allowInternalPrimaryIndex,
                                     std::int32_t lastAutoIncValue, bool noBackup, bool hasProgressHandler,
                                     bool hasQuestionHandler)
{
    TCursorRequest request(c, remote::REQUEST_RESTRUCTURETABLE);
    request.AddText(c.tableName_.View()).AddBool(c.inMemory_);
    AddDefinition(request, d, c.GetServerVersion());
    request.AddBool(allowInternalPrimaryIndex).AddI32(lastAutoIncValue).AddBool(noBackup);
    request.AddBool(hasProgressHandler).AddBool(hasQuestionHandler);
    c.CallRemote(request);
}

void TCursorRemote::AddSecondaryIndex(TDataCursor& c, const TIndexDescriptor& descriptor, bool hasProgressHandler)
{
    // The local image takes the index first, with the name and limit checks of the index
    // file; its pages, temporary or not, live on the server.
    const int slot = c.GetSecondaryIndexCount() + 1;
    TIndexDescriptor image = descriptor;
    image.Temporary = false;
    c.table_->AddSecondaryIndex(image);
    if (descriptor.Temporary) {
        image = c.table_->GetIndexDescriptor(slot);
        image.Temporary = true;
        c.table_->SetIndexDescriptor(slot, image);
    }
    remote::TReplyMessage* reply = nullptr;
    try {
        TCursorRequest request(c, remote::REQUEST_ADDSECONDARYINDEX);
        c.AddPositionItems(request);
        AddIndex(request, descriptor);
        request.AddBool(hasProgressHandler);
        reply = &c.CallRemote(request);
    } catch (...) {
        // The server did not add it, or not to the end: the image drops it.
        try {
            if (c.GetSecondaryIndexCount() >= slot) c.table_->DeleteIndex(slot, true);
        } catch (...) {
        }
        throw;
    }
    c.ReadPositionItems(*reply);
}

void TCursorRemote::DeleteIndex(TDataCursor& c, int slot, const ShortString& indexName, bool removeDescriptor)
{
    TCursorRequest request(c, remote::REQUEST_DELETEINDEX);
    c.AddPositionItems(request);
    request.AddText(indexName.View()).AddBool(removeDescriptor);
    remote::TReplyMessage& reply = c.CallRemote(request);
    c.table_->DeleteIndex(slot, removeDescriptor);
    try {
        const std::uint8_t current = reply.ReadU8();
        const int count = std::min(c.GetSecondaryIndexCount(), MaxSecondaryIndexes);
        const bool known = current == RecordNumberOrder || current <= count || current == SysDeletedSlot ||
                           current == SysTextSlot;
        if (!known) remote::RaiseMalformedReply();
        c.ReadPositionItems(reply);
        c.index_.Slot = current;
    } catch (...) {
        // The slots behind the deleted one moved: the cursor keeps none that may be gone.
        c.index_.Slot = PrimaryIndexSlot;
        c.LoadIndexInfo();
        c.bitmapMode_ = false;
        throw;
    }
    if (c.index_.Slot != RecordNumberOrder) c.LoadIndexInfo();
    c.bitmapMode_ = c.index_.Slot == RecordNumberOrder;
}

}  // namespace vellum
