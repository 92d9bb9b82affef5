/*
 * Serves a dataset's record, bookmark, edit and BLOB calls from rows kept as flat byte records.
 * Opening fixes the field offsets. After that GetRecord copies a row into a buffer and adds the
 * trailer by which the row is found again, field access goes to the buffer StateBuffer picks, and
 * InternalPost copies the active buffer back into the rows. BLOB values live apart in blobs_, and
 * a record carries only an index into it. The cursor place_ is shared by reading, positioning,
 * posting and deleting.
 */
#include "platform/db/memory/MemTable.h"

#include <algorithm>
#include <cstring>

#include "platform/db/base/DbErrors.h"
#include "platform/db/base/ErrorDisplay.h"
#include "platform/db/base/FormatMessage.h"
#include "platform/db/fields/FieldClasses.h"
#include "platform/db/fields/StoredBytes.h"

namespace platform::db {

namespace {

// A memory stream over one BLOB value; it stores what was written when destroyed.
class TMemTableBlobStream : public TMemoryStream {
public:
    TMemTableBlobStream(TMemTable& table, TField& field, TBlobStreamMode mode)
        : table_(table), field_(field), mode_(mode)
    {
    }
    // Hands the bytes to the table only if Write or SetSize was called, so a stream opened for
    // writing but left untouched changes nothing. The table and field are held by reference and
    // must outlive the stream. The record must still be in edit or insert state here, as
    // SetFieldData throws otherwise; GuardedCall stands around the call because an exception must
    // not leave a destructor.
    ~TMemTableBlobStream() override
    {
        if (mode_ == bmRead || !written_) return;
        GuardedCall([this] {
            table_.StoreBlobValue(field_, std::string(Bytes().begin(), Bytes().end()));
        });
    }
    std::int64_t Write(const void* buffer, std::int64_t count) override
    {
        if (mode_ == bmRead) return 0;
        written_ = true;
        return TMemoryStream::Write(buffer, count);
    }
    void SetSize(std::int64_t size) override
    {
        if (mode_ == bmRead) TStream::SetSize(size);
        written_ = true;
        TMemoryStream::SetSize(size);
    }

private:
    TMemTable& table_;
    TField& field_;
    TBlobStreamMode mode_;
    bool written_ = false;
};

}  // namespace

TMemTable::TMemTable(TComponent* owner) : TDataSet(owner) {}

TMemTable::~TMemTable()
{
    // Closing has to happen here: once the base destructor runs, virtual calls no longer reach
    // this class's InternalClose.
    GuardedCall([this] { Close(); });
}

void TMemTable::InternalOpen()
{
    if (FieldDefs().Count() == 0) throw platform::EDatabaseError(SNoFieldsDefined);
    CreateFields();
    offsets_.clear();
    recordSize_ = 0;
    // Each field takes its has-value byte plus its stored size. A 4-byte field followed by a BLOB
    // field gets offsets 0 and 5 and a recordSize_ of 10, so the trailer starts at byte 10.
    for (int i = 0; i < Fields().Count(); ++i) {
        offsets_.push_back(recordSize_);
        recordSize_ += 1 + StoredSize(Fields()[i]);
    }
    rows_.clear();
    // Index 0 is taken by an empty entry, so the first value stored gets index 1 and 0 stays free
    // to mean NULL.
    blobs_.assign(1, std::string());
    place_ = -1;
    SetBookmarkSize(4);
    open_ = true;
}

void TMemTable::InternalClose()
{
    open_ = false;
    rows_.clear();
    blobs_.clear();
    oldValues_.clear();
    offsets_.clear();
    place_ = -1;
    DestroyFields();
}

int TMemTable::FieldOffset(const TField& field) const
{
    return offsets_.at(static_cast<std::size_t>(field.Index()));
}

std::uint32_t TMemTable::BufferSerial(const std::uint8_t* buffer) const
{
    return LoadStored<std::uint32_t>(buffer + recordSize_ + 1);
}

int TMemTable::FindPlace(std::uint32_t serial, int hint) const
{
    // The hint is right as long as no row before this one was inserted or deleted. The serial is
    // compared in any case, so a stale hint costs a scan of the rows but cannot give the wrong
    // row.
    if (hint >= 0 && hint < static_cast<int>(rows_.size()) && rows_[static_cast<std::size_t>(hint)].serial == serial)
        return hint;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].serial == serial) return static_cast<int>(i);
    return -1;
}

TGetResult TMemTable::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck)
{
    const int count = static_cast<int>(rows_.size());
    switch (mode) {
    case gmNext:
        // With 3 rows, a step from place 2 ends at place 3, after the last row, and repeated calls
        // stay there. gmPrior then steps back to place 2.
        if (place_ >= count - 1) {
            place_ = count;
            return grEOF;
        }
        ++place_;
        break;
    case gmPrior:
        if (place_ <= 0) {
            place_ = -1;
            return grBOF;
        }
        --place_;
        break;
    case gmCurrent:
        if (place_ < 0 || place_ >= count) {
            if (doCheck) throw platform::EDatabaseError(SRecordNotFound);
            return grError;
        }
        break;
    }
    const Row& row = rows_[static_cast<std::size_t>(place_)];
    std::memcpy(buffer, row.data.data(), static_cast<std::size_t>(recordSize_));
    buffer[recordSize_] = bfCurrent;
    StoreStored(buffer + recordSize_ + 1, row.serial);
    StoreStored(buffer + recordSize_ + 5, static_cast<std::int32_t>(place_));
    return grOK;
}

void TMemTable::InternalSetToRecord(TRecordBuffer buffer)
{
    // If the row has been deleted meanwhile, the cursor stays where it is; InternalGotoBookmark
    // throws in that case.
    const int place = FindPlace(BufferSerial(buffer), LoadStored<std::int32_t>(buffer + recordSize_ + 5));
    if (place >= 0) place_ = place;
}

void TMemTable::InternalGotoBookmark(const TBookmark& bookmark)
{
    const int place = bookmark.size() == 4 ? FindPlace(LoadStored<std::uint32_t>(bookmark.data()), -1) : -1;
    if (place < 0) throw platform::EDatabaseError(SRecordNotFound);
    place_ = place;
}

bool TMemTable::BookmarkValid(const TBookmark& bookmark)
{
    return open_ && bookmark.size() == 4 && FindPlace(LoadStored<std::uint32_t>(bookmark.data()), -1) >= 0;
}

int TMemTable::CompareBookmarks(const TBookmark& a, const TBookmark& b)
{
    // Empty bookmarks sort before all others and equal each other. The rest compare by the current
    // places of their rows, not by serial, since a row inserted in the middle has a higher serial
    // than those after it. A vanished row counts as place -1.
    if (a.empty() || b.empty()) return a.empty() && b.empty() ? 0 : (a.empty() ? -1 : 1);
    const int pa = a.size() == 4 ? FindPlace(LoadStored<std::uint32_t>(a.data()), -1) : -1;
    const int pb = b.size() == 4 ? FindPlace(LoadStored<std::uint32_t>(b.data()), -1) : -1;
    return pa < pb ? -1 : (pa > pb ? 1 : 0);
}

TBookmarkFlag TMemTable::GetBookmarkFlag(TRecordBuffer buffer)
{
    const std::uint8_t flag = buffer[recordSize_];
    return flag <= bfInserted ? static_cast<TBookmarkFlag>(flag) : bfCurrent;
}

void TMemTable::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) { buffer[recordSize_] = flag; }

void TMemTable::GetBookmarkData(TRecordBuffer buffer, std::uint8_t* data)
{
    std::memcpy(data, buffer + recordSize_ + 1, 4);
}

void TMemTable::SetBookmarkData(TRecordBuffer buffer, const std::uint8_t* data)
{
    std::memcpy(buffer + recordSize_ + 1, data, 4);
}

void TMemTable::InternalEdit()
{
    // The post writes to this remembered place rather than to place_. The copy of the record
    // leaves out the trailer and serves field reads in dsOldValue state.
    editPlace_ = place_;
    const std::uint8_t* active = ActiveBuffer();
    oldValues_.assign(active, active + recordSize_);
}

void TMemTable::InternalInsert()
{
    const int count = static_cast<int>(rows_.size());
    // The flag of the active buffer decides, since an append and an insert before the first row
    // have no row to stand on. The clamp keeps the place within 0 and the row count, both valid
    // for rows_.insert.
    switch (GetBookmarkFlag(ActiveBuffer())) {
    case bfEOF: insertPlace_ = count; break;
    case bfBOF: insertPlace_ = 0; break;
    default: insertPlace_ = std::clamp(place_, 0, count); break;
    }
    oldValues_.clear();
}

void TMemTable::InternalPost()
{
    const std::uint8_t* active = ActiveBuffer();
    if (State() == dsInsert) {
        // A new serial is drawn for each inserted row and the counter is not reset on close, so a
        // bookmark from before a reopen does not match a new row unless the 32-bit counter has
        // wrapped.
        Row row{std::vector<std::uint8_t>(active, active + recordSize_), nextSerial_++};
        rows_.insert(static_cast<std::size_t>(insertPlace_), std::move(row));
        place_ = insertPlace_;
    } else {
        if (editPlace_ < 0 || editPlace_ >= static_cast<int>(rows_.size())) throw platform::EDatabaseError(SRecordNotFound);
        // Only the field part is copied; the row keeps its serial, and bookmarks to it stay valid.
        std::memcpy(rows_[static_cast<std::size_t>(editPlace_)].data.data(), active, static_cast<std::size_t>(recordSize_));
        place_ = editPlace_;
    }
    oldValues_.clear();
}

void TMemTable::InternalDelete()
{
    if (place_ < 0 || place_ >= static_cast<int>(rows_.size())) throw platform::EDatabaseError(SRecordNotFound);
    // place_ is left alone and so names the row that followed. Deleting place 1 of 3 leaves the
    // cursor on the former place 2; deleting the last row leaves it at the row count, where
    // gmCurrent gives grError.
    rows_.erase(static_cast<std::size_t>(place_));
}

int TMemTable::GetRecNo()
{
    const std::uint8_t* active = ActiveBuffer();
    if (!active || GetBookmarkFlag(const_cast<std::uint8_t*>(active)) != bfCurrent) return -1;
    const int place = FindPlace(BufferSerial(active), LoadStored<std::int32_t>(active + recordSize_ + 5));
    return place < 0 ? -1 : place + 1;
}

void TMemTable::SetRecNoValue(int recNo)
{
    CheckBrowseMode();
    // Numbers outside 1 to the row count, and the number already current, are ignored without
    // scroll events.
    if (recNo < 1 || recNo > static_cast<int>(rows_.size()) || recNo == GetRecNo()) return;
    DoBeforeScroll();
    place_ = recNo - 1;
    Resync(true, true);
    DoAfterScroll();
}

std::uint8_t* TMemTable::StateBuffer()
{
    // A null result makes GetFieldData report NULL and SetFieldData throw. For an inserted record
    // oldValues_ is empty, so its old values read as NULL.
    switch (State()) {
    case dsBrowse:
    case dsEdit:
    case dsInsert:
    case dsNewValue:
    case dsBlockRead: return ActiveBuffer();
    case dsOldValue:
        if (State() == dsOldValue && !oldValues_.empty()) return oldValues_.data();
        return nullptr;
    default: return nullptr;
    }
}

bool TMemTable::GetFieldData(const TField& field, void* buffer)
{
    const std::uint8_t* record = StateBuffer();
    if (!record) return false;
    const int offset = FieldOffset(field);
    if (record[offset] == 0) return false;
    // A null buffer only asks whether there is a value. For a BLOB field the four bytes copied are
    // the index, not the content.
    if (buffer) std::memcpy(buffer, record + offset + 1, static_cast<std::size_t>(StoredSize(field)));
    return true;
}

void TMemTable::SetFieldData(TField& field, const void* buffer)
{
    if (State() != dsEdit && State() != dsInsert && State() != dsNewValue) throw platform::EDatabaseError(SNotEditing);
    if (field.ReadOnly()) throw platform::EDatabaseError(FormatMessage("Field '%s' cannot be modified", {field.FieldName()}));
    std::uint8_t* record = StateBuffer();
    if (!record) throw platform::EDatabaseError(SNotEditing);
    const int offset = FieldOffset(field);
    const auto size = static_cast<std::size_t>(StoredSize(field));
    std::uint32_t blobIndex = 0;
    if (field.IsBlob() && buffer) {
        std::memcpy(&blobIndex, buffer, 4);
        if (blobIndex >= blobs_.size()) blobIndex = 0;  // an index the store does not hold is NULL
    }
    const bool hasValue = field.IsBlob() ? blobIndex != 0 : buffer != nullptr;
    record[offset] = hasValue ? 1 : 0;
    // The stored bytes of a NULL are zeroed, so a BLOB field's index also becomes 0.
    if (!hasValue)
        std::memset(record + offset + 1, 0, size);
    else if (field.IsBlob())
        std::memcpy(record + offset + 1, &blobIndex, 4);
    else
        std::memcpy(record + offset + 1, buffer, size);
    DataEvent(deFieldChange, &field);
}

std::int64_t TMemTable::GetBlobFieldData(int fieldNo, std::vector<std::uint8_t>& bytes)
{
    TField* field = Fields().FieldByNumber(fieldNo);
    std::uint8_t raw[4] = {};
    // For NULL and for a field that is no BLOB the result is 0 and bytes keeps its former content.
    if (!field || !field->IsBlob() || !GetFieldData(*field, raw)) return 0;
    const auto index = LoadStored<std::uint32_t>(raw);
    if (index == 0 || index >= blobs_.size()) return 0;
    const std::string& value = blobs_[index];
    bytes.assign(value.begin(), value.end());
    return static_cast<std::int64_t>(value.size());
}

std::unique_ptr<TStream> TMemTable::CreateBlobStream(TField& field, TBlobStreamMode mode)
{
    if (!field.IsBlob()) return TDataSet::CreateBlobStream(field, mode);
    if (mode != bmRead && State() != dsEdit && State() != dsInsert) throw platform::EDatabaseError(SNotEditing);
    auto stream = std::make_unique<TMemTableBlobStream>(*this, field, mode);
    if (mode != bmWrite) {
        std::vector<std::uint8_t> bytes;
        GetBlobFieldData(field.FieldNo(), bytes);
        // The base class Write is named explicitly so that written_ stays false; through the
        // override, loading the value would count as a change and be stored again on destruction.
        stream->TMemoryStream::Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        stream->SetPosition(0);
    }
    return stream;
}

void TMemTable::StoreBlobValue(TField& field, std::string value)
{
    if (auto* blob = dynamic_cast<TBlobField*>(&field)) blob->SetModified(true);
    if (value.empty()) {
        SetFieldData(field, nullptr);
        return;
    }
    // Values are appended and never overwritten while the table is open. The row and oldValues_
    // may still hold the earlier index, so a cancelled edit and an old-value read still find the
    // earlier content.
    blobs_.push_back(std::move(value));
    const auto index = static_cast<std::uint32_t>(blobs_.size() - 1);
    std::uint8_t raw[8] = {};
    std::memcpy(raw, &index, 4);
    SetFieldData(field, raw);
}

}  // namespace platform::db
