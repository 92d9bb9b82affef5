// Open and close, field definitions, display labels, origins and the index info.

#include <algorithm>
#include <cstring>

#include "engine/components/dataset/DataSetFieldTypes.h"
#include "engine/components/dataset/DataSetMessages.h"
#include "engine/components/dataset/VellumDataSet.h"
#include "engine/core/cursor/DataCursor.h"
#include "platform/db/base/FormatMessage.h"

namespace vellum {

using namespace platform::db;

namespace {

// Types whose definitions make no field: no field class exists for them.
bool HasFieldClass(TFieldType type)
{
    switch (type) {
    case ftUnknown:
    case ftADT:
    case ftArray:
    case ftReference:
    case ftDataSet: return false;
    default: return true;
    }
}

}  // namespace

// The cursor is created ahead of the base call because InternalOpen uses cursor_ without testing
// it.
void TVellumDataSet::OpenCursor(bool infoQuery)
{
    cursor_ = CreateCursor();
    if (!cursor_) throw platform::EDatabaseError(SErrorCreatingTableHandle);
    TDataSet::OpenCursor(infoQuery);
}

// The base close runs while cursor_ still exists. If it throws, the cursor is destroyed all the
// same before the exception travels on.
void TVellumDataSet::CloseCursor()
{
    try {
        TDataSet::CloseCursor();
    } catch (...) {
        if (cursor_) DestroyCursor();
        cursor_.reset();
        throw;
    }
    if (cursor_) DestroyCursor();
    cursor_.reset();
}

void TVellumDataSet::DestroyCursor()
{
    if (!cursor_) return;
    // Moved into a local first, so cursor_ is already null while Close runs and the object is
    // freed even if Close throws.
    std::unique_ptr<TDataCursor> cursor = std::move(cursor_);
    cursor->Close(false);
}

void TVellumDataSet::DoBeforeClose()
{
    // An unfinished edit is dropped, not posted; for dsSetKey, Cancel puts the saved key back.
    if (State() == dsEdit || State() == dsInsert || State() == dsSetKey) Cancel();
    TDataSet::DoBeforeClose();
}

// Order matters: the record size comes first because the key buffers and old values are sized from
// it, and fields must exist before labels and origins can be set on them.
void TVellumDataSet::InternalOpen()
{
    if (!cursor_->IsOpen()) cursor_->Open();
    recordSize_ = static_cast<int>(cursor_->GetRecordBufferSize());
    bookmarkSize_ = cursor_->GetPositionKeySize();
    SetBookmarkSize(bookmarkSize_);
    canModify_ = !cursor_->IsReadOnly();
    FieldDefs().Update();
    ReadIndexInfo();
    CreateFields();
    SetDisplayLabels();
    SetFieldOrigins();
    for (std::vector<std::uint8_t>& key : keyBuffers_) {
        // The zeroed header leaves the modified flag off, so KeyModified and RangeInForce report
        // false after an open.
        key.assign(static_cast<std::size_t>(KeyBufferHeaderSize + recordSize_), 0);
        cursor_->ClearRecordBuffer(key.data() + KeyBufferHeaderSize);
    }
    currentKeyBuffer_ = 0;
    oldValues_.assign(static_cast<std::size_t>(recordSize_), 0);
    cursor_->SetReadAheadCount(readAhead_);
    cursor_->SetToBegin();
    InitCursorIndex();
    CreateFilters();
}

void TVellumDataSet::InternalClose()
{
    FreeFilters();
    EndBlockRead();
    // Swapping with an empty vector releases the memory, and GetKeyBuffer then returns null until
    // the next open.
    for (std::vector<std::uint8_t>& key : keyBuffers_) std::vector<std::uint8_t>().swap(key);
    std::vector<std::uint8_t>().swap(oldValues_);
    filterRecord_ = nullptr;
    DestroyFields();
    indexInfo_ = TDataSetIndexInfo();
    canModify_ = false;
}

void TVellumDataSet::InternalInitFieldDefs()
{
    FieldDefs().Clear();
    const int count = cursor_->GetCursorFieldCount();
    for (int n = 1; n <= count; ++n) {
        TFieldDescriptor d;
        cursor_->GetFieldDescriptor(n, d);
        if (d.Hidden) continue;
        const TFieldType type = DataSetFieldType(d.FieldType, d.SubType);
        if (!HasFieldClass(type)) continue;
        std::string name(d.FieldName.View());
        // Repeated names get a number: three columns called Name become Name, Name_1 and Name_2.
        // The suffix is always added to the original name, so it does not pile up.
        for (int suffix = 1; FieldDefs().IndexOf(name) >= 0; ++suffix)
            name = FormatMessage("%s_%d", {d.FieldName.View(), suffix});
        int size = 0;
        if (d.FieldType == 1 || d.FieldType == 9 || d.FieldType == 15) size = d.Size;
        // For ftBCD the size holds the number of decimals and replaces whatever was set above.
        if (type == ftBCD) size = d.Decimals;
        TFieldDef& def = FieldDefs().Add(name, type, size, d.Required);
        // Hidden columns and types without a field class are skipped, so a definition's position
        // can differ from its column number. If column 2 is hidden, the second definition carries
        // number 3 when the descriptor reports it so.
        def.FieldNo = d.FieldNumber;
        if (type == ftBCD) def.Precision = 32;
    }
}

void TVellumDataSet::ReadIndexInfo()
{
    indexInfo_ = TDataSetIndexInfo();
    // A result table keeps the freshly reset index info.
    if (!cursor_ || cursor_->IsResultTable()) return;
    const TCurrentIndex& index = cursor_->CurrentIndexInfo();
    indexInfo_.CaseInsensitive = index.IndexCaseInsensitive;
    indexInfo_.KeySize = index.KeySize;
    // The clamp keeps later loops inside FieldNumbers: a negative count becomes 0 and a larger one
    // stops at MaxDataSetIndexFields. The copy below also stops at the end of the source list.
    indexInfo_.FieldCount = std::clamp(index.IndexFieldCount, 0, MaxDataSetIndexFields);
    for (int i = 0; i < indexInfo_.FieldCount && i < static_cast<int>(index.FieldNumbers.size()); ++i)
        indexInfo_.FieldNumbers[static_cast<std::size_t>(i)] = index.FieldNumbers[static_cast<std::size_t>(i)];
}

void TVellumDataSet::SetDisplayLabels()
{
    if (!autoDisplayLabels_ || !cursor_) return;
    for (int i = 0; i < Fields().Count(); ++i) {
        TField& field = Fields()[i];
        // A field numbered below 1 has no cursor column to describe it.
        if (field.FieldNo() < 1) continue;
        TFieldDescriptor d;
        cursor_->GetFieldDescriptor(field.FieldNo(), d);
        // An empty description leaves the existing label alone, whereas SetFieldOrigins assigns
        // the origin even when it is empty.
        if (!d.Description.empty()) field.SetDisplayLabel(std::string(d.Description.View()));
    }
}

void TVellumDataSet::SetFieldOrigins()
{
    if (!cursor_) return;
    for (int i = 0; i < Fields().Count(); ++i) {
        TField& field = Fields()[i];
        if (field.FieldNo() < 1) continue;
        TFieldDescriptor d;
        cursor_->GetFieldDescriptor(field.FieldNo(), d);
        field.SetOrigin(std::string(d.OriginName.View()));
    }
}

}  // namespace vellum
