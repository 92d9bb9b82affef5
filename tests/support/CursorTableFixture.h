#pragma once
// Tables for the cursor tests: a session with a directory on a temporary folder, table
// creation through the directory, and record appends and deletes through a second cursor's
// record operations.

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/session/DataDirectory.h"
#include "engine/core/session/DataSession.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/values/FieldTypes.h"
#include "tests/engine/storage/tables/DataFileTestSupport.h"
#include "tests/support/EngineGlobalsScope.h"
#include "tests/support/TempFolder.h"

namespace cursortest {

using namespace vellum;

using test::CodeOf;
using test::LayOutFields;
using test::MakeField;

// ID (auto-increment), Name (string of nameSize), Number (integer), Code (string 10).
inline std::vector<TFieldDescriptor> PolicyFields(std::uint8_t nameSize = 40)
{
    std::vector<TFieldDescriptor> fields{
        MakeField(1, "ID", fldInteger, 0, fldstAutoInc),
        MakeField(2, "Name", fldString, nameSize),
        MakeField(3, "Number", fldInteger),
        MakeField(4, "Code", fldString, 10),
    };
    LayOutFields(fields);
    return fields;
}

struct TIndexField {
    std::uint16_t Number;
    bool Descending = false;
};

// An index over the fields with its key size (non-unique keys carry the identifier).
inline TIndexDescriptor MakeIndex(const std::vector<TFieldDescriptor>& fields, const char* name,
                                  std::vector<TIndexField> keyFields, bool unique, bool descending = false,
                                  bool caseInsensitive = false, std::uint8_t compression = kcNone)
{
    TIndexDescriptor d;
    d.Name = name;
    d.Unique = unique;
    d.Descending = descending;
    d.CaseInsensitive = caseInsensitive;
    d.Compression = compression;
    int size = 0;
    for (std::size_t i = 0; i < keyFields.size(); ++i) {
        d.FieldNumbers[i] = keyFields[i].Number;
        d.FieldDescending[i] = keyFields[i].Descending ? 1 : 0;
        for (const TFieldDescriptor& f : fields)
            if (f.FieldNumber == keyFields[i].Number) size += FieldKeySize(f) + 1;
    }
    d.FieldCount = static_cast<std::uint8_t>(keyFields.size());
    d.KeySize = static_cast<std::uint16_t>(size + (unique ? 0 : RecordIdSuffixSize));
    return d;
}

// A record image of the table's record size.
class TRecordImage {
public:
    TRecordImage(const std::vector<TFieldDescriptor>& fields, std::size_t size) : fields_(fields), bytes_(size, 0) {}

    TRecordImage& SetString(std::uint16_t field, const std::string& text)
    {
        const TFieldDescriptor& d = Field(field);
        std::memset(&bytes_[d.Offset], 0, d.PhysicalSize + 1u);
        if (!text.empty()) {
            bytes_[d.Offset] = 1;
            std::memcpy(&bytes_[d.Offset + 1u], text.data(), std::min<std::size_t>(text.size(), d.PhysicalSize - 1u));
        }
        return *this;
    }
    TRecordImage& SetInteger(std::uint16_t field, std::int32_t value)
    {
        const TFieldDescriptor& d = Field(field);
        bytes_[d.Offset] = 1;
        PutI32(&bytes_[d.Offset + 1u], value);
        return *this;
    }
    TRecordImage& SetNull(std::uint16_t field)
    {
        const TFieldDescriptor& d = Field(field);
        std::memset(&bytes_[d.Offset], 0, d.PhysicalSize + 1u);
        return *this;
    }
    const std::uint8_t* Data() const { return bytes_.data(); }

private:
    const TFieldDescriptor& Field(std::uint16_t number) const
    {
        for (const TFieldDescriptor& d : fields_)
            if (d.FieldNumber == number) return d;
        throw std::runtime_error("no such field");
    }
    const std::vector<TFieldDescriptor>& fields_;
    std::vector<std::uint8_t> bytes_;
};

inline std::string StringField(const std::uint8_t* record, const TFieldDescriptor& d)
{
    if (record[d.Offset] == 0) return {};
    const char* p = reinterpret_cast<const char*>(record + d.Offset + 1);
    return std::string(p, strnlen(p, d.PhysicalSize));
}

inline std::int32_t IntegerField(const std::uint8_t* record, const TFieldDescriptor& d)
{
    return GetI32(record + d.Offset + 1);
}

inline std::int32_t RecordId(const std::uint8_t* record) { return GetI32(record + RecordIdOffset); }

// The key slots of the cursor's table: the primary index (unless internal), the secondary
// indexes and "Sys Deleted".
inline std::vector<std::uint8_t> KeySlots(TDataCursor& cursor)
{
    std::vector<std::uint8_t> slots;
    if (!cursor.GetInternalPrimaryIndex()) slots.push_back(PrimaryIndexSlot);
    for (int s = 1; s <= cursor.GetSecondaryIndexCount(); ++s) slots.push_back(static_cast<std::uint8_t>(s));
    slots.push_back(SysDeletedSlot);
    return slots;
}

class TWriteLock {
public:
    explicit TWriteLock(TDataTable& table) : table_(table) { table_.LockWrite(); }
    ~TWriteLock()
    {
        try {
            table_.FlushBuffers(false, false, false, false, false);
        } catch (...) {
        }
        table_.UnlockWrite();
    }
    TWriteLock(const TWriteLock&) = delete;
    TWriteLock& operator=(const TWriteLock&) = delete;

private:
    TDataTable& table_;
};

// A second cursor on the cursor's table, in record-number order: the fixture's changes
// reach the caller's cursor as another cursor's changes do.
inline std::unique_ptr<TDataCursor> WriterCursor(TDataCursor& cursor)
{
    std::unique_ptr<TDataCursor> writer = cursor.Clone();
    writer->SelectIndex(RecordNumberOrder);
    return writer;
}

// Appends one record through a cursor's record operation; answers its record number.
inline std::int32_t AppendRecord(TDataCursor& cursor, const TRecordImage& image)
{
    std::unique_ptr<TDataCursor> writer = WriterCursor(cursor);
    std::vector<std::uint8_t> buffer(writer->GetRecordBufferSize(), 0);
    std::memcpy(buffer.data(), image.Data(), cursor.GetTable()->GetRecordSize());
    writer->AppendRecord(buffer.data(), false);
    return static_cast<std::int32_t>(writer->CurrentRecord()->GetRecordNumber());
}

// Deletes record n through a cursor's record operation: its keys go, its "Sys Deleted" key
// turns deleted, its place is freed.
inline void DeleteRecord(TDataCursor& cursor, std::int32_t n)
{
    std::unique_ptr<TDataCursor> writer = WriterCursor(cursor);
    std::uint8_t bookmark[KeyBufferSize] = {};
    PutI32(bookmark, n);
    if (!writer->SetToBookmark(bookmark, false, false)) throw std::runtime_error("no such record");
    writer->DeleteRecord(nullptr, false);
}

// Levels of the slot's tree (0 for an empty index).
inline int TreeDepth(TDataCursor& cursor, std::uint8_t slot)
{
    const std::uint8_t previous = cursor.GetCurrentIndex();
    cursor.SetCurrentIndex(slot);
    std::int32_t n = cursor.GetTable()->GetIndexDescriptor(slot).RootPage;
    int depth = 0;
    while (n != 0) {
        TPage* page = nullptr;
        if (!cursor.GetPage(n, page)) throw std::runtime_error("restart");
        ++depth;
        n = page->IsLeaf() ? 0 : page->GetEntryPointer(1);
        cursor.UnpinPage(page);
    }
    cursor.SetCurrentIndex(previous);
    return depth;
}

// A session on a temporary folder with one directory.
struct TCursorEnv {
    testsupport::EngineGlobalsScope Globals;
    testsupport::TempFolder Folder;
    std::unique_ptr<TDataSession> Session = std::make_unique<TDataSession>();
    TDataDirectory* Directory = Session->OpenDataDirectory("Agency", Folder.Dir());

    // Creates the table with the fields, the primary index (none: internal) and the
    // secondary indexes, under the language.
    void CreateTable(const std::string& name, const std::vector<TFieldDescriptor>& fields,
                     const TIndexDescriptor* primary, const std::vector<TIndexDescriptor>& secondaries,
                     std::uint16_t localeId = 0, bool encrypted = false, const char* password = "")
    {
        std::vector<TIndexDescriptor> indexes(IndexSlotCount);
        if (primary != nullptr) indexes[PrimaryIndexSlot] = *primary;
        for (std::size_t i = 0; i < secondaries.size(); ++i) indexes[i + 1] = secondaries[i];
        if (Directory->CreateTable(name, false, false, localeId, 0, fields.data(),
                                   static_cast<std::uint16_t>(fields.size()), 0, ShortString("Policies"),
                                   ShortString(password), encrypted, 1, 0, indexes.data(),
                                   static_cast<int>(secondaries.size())) != 0)
            throw std::runtime_error("create failed");
        TDataTable* table = Directory->FindTable(name, false);
        table->FlushBuffers(false, true, true, false, false);
        Directory->CloseTable(table, false, false, false);
    }

    std::unique_ptr<TDataCursor> OpenCursor(const std::string& name, bool exclusive = false)
    {
        auto cursor = std::make_unique<TDataCursor>(Directory);
        cursor->SetTableName(name);
        cursor->SetExclusive(exclusive);
        cursor->Open();
        return cursor;
    }
};

}  // namespace cursortest
