#pragma once
// Real tables for the qmrepair tests and benchmarks, made through the default session of the
// components: the customer shape with or without secondary indexes and a memo, deleted
// records, and readers of what a table holds afterwards. Include it before any Qt header.

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/components/session/SessionList.h"
#include "engine/components/session/VellumSession.h"
#include "engine/core/cursor/DataCursor.h"
#include "engine/core/session/DataDirectory.h"
#include "engine/storage/tables/BlobBuffer.h"
#include "tests/engine/core/maintenance/MaintenanceTestSupport.h"

namespace qmrepairtest {

// What a record holds as the tests compare it.
struct TRecordValues {
    std::int32_t Id = 0;
    std::string Name;
    std::int32_t Count = 0;
    std::string Notes;
    bool operator==(const TRecordValues&) const = default;
};


// Tables of the customer shape: ID (auto-increment, the primary index), Name (string 20),
// Count (integer), and for the indexed kind Notes (memo) with the secondary indexes "ByName"
// (unique) and "ByCount". Record n is "Customer n" with Count n mod 3; its memo n*37 bytes.
enum class TTableKind { PrimaryOnly, TwoIndexes };

constexpr std::uint16_t NameField = 2;
constexpr std::uint16_t CountField = 3;
constexpr std::uint16_t NotesField = 4;

inline std::string MemoText(std::int32_t n) { return std::string(static_cast<std::size_t>(n) * 37, static_cast<char>('a' + n % 26)); }

class TTableMaker {
public:
    // The default session of the components (activated when it is not).
    explicit TTableMaker(const std::string& folder)
    {
        vellum::DefaultSession()->SetActive(true);
        session_ = vellum::DefaultSession()->EngineSession();
        directory_ = session_->OpenDataDirectory("", folder);
    }
    ~TTableMaker() { session_->CloseDataDirectory(directory_); }
    TTableMaker(const TTableMaker&) = delete;
    TTableMaker& operator=(const TTableMaker&) = delete;

    vellum::TDataDirectory& Directory() { return *directory_; }

    // The memo text of record n (MemoText unless a caller wants text of its own).
    std::function<std::string(std::int32_t)> MemoOf = MemoText;

    void Make(const std::string& name, TTableKind kind, std::int32_t count, const std::set<std::int32_t>& deleted)
    {
        using namespace maintenancetest;
        TDefinition d;
        d.Fields = {MakeField(1, "ID", vellum::fldInteger, 0, vellum::fldstAutoInc),
                    MakeField(NameField, "Name", vellum::fldString, 20), MakeField(CountField, "Count", vellum::fldInteger)};
        d.Indexes[vellum::PrimaryIndexSlot].FieldNumbers[0] = 1;
        if (kind == TTableKind::TwoIndexes) {
            d.Fields.push_back(MakeField(NotesField, "Notes", vellum::fldBlob, 0, vellum::fldstMemo));
            d.AddSecondary("ByName", {NameField}, true);
            d.AddSecondary("ByCount", {CountField});
        }
        {
            vellum::TDataCursor creator(directory_);
            creator.SetTableName(name);
            creator.SetExclusive(true);
            CreateWith(creator, d);
        }
        vellum::TDataCursor cursor(directory_);
        cursor.SetTableName(name);
        cursor.SetExclusive(true);
        cursor.Open();
        std::vector<vellum::TFieldDescriptor> fields;
        for (std::uint16_t i = 1; i <= cursor.GetTable()->GetFieldCount(); ++i)
            fields.push_back(*cursor.GetTable()->GetFieldDescriptor(i));
        {
            std::unique_ptr<vellum::TDataCursor> writer = WriterCursor(cursor);
            for (std::int32_t n = 1; n <= count; ++n) Append(*writer, fields, n, kind == TTableKind::TwoIndexes);
        }
        for (std::int32_t n : deleted) DeleteRecord(cursor, n);
        cursor.Close(false);
    }

    // Every active record in physical order.
    std::vector<TRecordValues> Records(const std::string& name)
    {
        vellum::TDataCursor cursor(directory_);
        cursor.SetTableName(name);
        cursor.Open();
        std::vector<TRecordValues> out;
        vellum::TDataTable& table = *cursor.GetTable();
        const vellum::TFieldDescriptor& nameField = *table.GetFieldDescriptor(NameField);
        const vellum::TFieldDescriptor& countField = *table.GetFieldDescriptor(CountField);
        for (std::int32_t n = 1; n <= cursor.GetPhysicalRecordCount(); ++n) {
            vellum::TRecord* record = nullptr;
            while (!cursor.FetchRecord(n, record)) {
            }
            const std::uint8_t* b = record->GetBuffer();
            if (b[vellum::RecordStateOffset] == vellum::RecordActive) {
                TRecordValues v;
                v.Id = vellum::GetI32(b + vellum::RecordIdOffset);
                v.Name = cursortest::StringField(b, nameField);
                v.Count = cursortest::IntegerField(b, countField);
                if (table.GetFieldCount() >= NotesField) v.Notes = Memo(cursor, b, table.GetRecordSize());
                out.push_back(v);
            }
            cursor.UnpinRecord(record);
        }
        cursor.Close(false);
        return out;
    }

    // The memo of a stored record, read through the cursor's BLOB calls.
    static std::string Memo(vellum::TDataCursor& cursor, const std::uint8_t* record, std::size_t recordSize)
    {
        std::vector<std::uint8_t> buffer(cursor.GetRecordBufferSize(), 0);
        std::memcpy(buffer.data(), record, recordSize);
        std::uint32_t size = 0;
        if (cursor.OpenBlob(NotesField, buffer.data(), true, false, size, true, 1) != 0) return "(unreadable)";
        std::string text(size, '\0');
        std::uint32_t read = 0;
        const auto code = cursor.ReadBlob(NotesField, buffer.data(), true, read, size,
                                          reinterpret_cast<std::uint8_t*>(text.data()), 0);
        cursor.CloseBlob(NotesField, buffer.data(), true, false);
        if (code != 0 || read != size) return "(unreadable)";
        return text;
    }

    // True when a verification finds the table sound.
    bool Verify(const std::string& name)
    {
        vellum::TDataCursor cursor(directory_);
        cursor.SetTableName(name);
        cursor.SetExclusive(true);
        return cursor.VerifyRepairTable(true, false, false, false, false);
    }

private:
    void Append(vellum::TDataCursor& writer, const std::vector<vellum::TFieldDescriptor>& fields, std::int32_t n, bool memo)
    {
        vellum::TDataTable& table = *writer.GetTable();
        cursortest::TRecordImage image(fields, table.GetRecordSize());
        image.SetString(NameField, "Customer " + std::to_string(n));
        image.SetInteger(CountField, n % 3);
        std::vector<std::uint8_t> buffer(writer.GetRecordBufferSize(), 0);
        std::memcpy(buffer.data(), image.Data(), table.GetRecordSize());
        if (memo) {
            const std::string text = MemoOf(n);
            vellum::TBlobBuffer blob(&writer, &table.GetBlobFile(), NotesField, n, 0, 0);
            blob.SetSize(text.size());
            std::memcpy(blob.GetData(), text.data(), text.size());
            const std::int32_t blobId = writer.NextBlobId();
            blob.SetBlobId(blobId);
            blob.Store();
            const vellum::TFieldDescriptor& notes = fields[NotesField - 1];
            buffer[notes.Offset] = 1;
            vellum::PutI32(&buffer[notes.Offset + 1u], blob.GetFirstBlock());
            vellum::PutI32(&buffer[notes.Offset + 5u], blobId);
            table.FlushBuffers(false, false, false, false, false);
        }
        writer.AppendRecord(buffer.data(), false);
    }

    vellum::TDataSession* session_ = nullptr;
    vellum::TDataDirectory* directory_ = nullptr;
};

}  // namespace qmrepairtest
