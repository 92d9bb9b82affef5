#pragma once
// The table the verify-and-repair run is tried on, built through a cursor on a temporary
// folder, a closed maintenance cursor that records the log lines and progress of a run, a
// fixed clock for the start and end lines, and readers of what a repaired table holds.
//
// CUSTOMER: ID (auto-increment), Name (string 20), Count (integer), Notes (memo); primary
// index on ID, unique "ByName" on Name, non-unique "ByCount" on Count, the text index on
// Notes; BLOB block size 64 (46 data bytes a block). Five records: 1 and 5 plain, 2 with a
// 3-block memo, 3 deleted, 4 with a 1-block memo. The files are edited with the storage
// tests' file surgeon.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/tables/BlobBuffer.h"
#include "platform/win/Clock.h"
#include "tests/engine/core/maintenance/MaintenanceTestSupport.h"
#include "tests/engine/storage/tables/RepairFixture.h"

namespace verifytest {

using namespace maintenancetest;
namespace surgeon = vellum::repairtest::surgeon;
using Lines = std::vector<std::string>;

constexpr std::uint16_t FixtureBlockSize = 64;
constexpr std::size_t FixtureDataBytes = FixtureBlockSize - BlobBlockHeaderSize;
constexpr std::uint16_t NameField = 2;
constexpr std::uint16_t CountField = 3;
constexpr std::uint16_t NotesField = 4;
constexpr const char* TableName = "CUSTOMER";
constexpr const char* StampText = "12/16/2026 6:30:00 PM";

// Memo size of each fixture record (0 = none) and whether it ends deleted.
struct TFixtureRecord {
    std::int32_t Number;
    std::size_t MemoSize;
    bool Deleted;
};
constexpr TFixtureRecord FixtureRecords[] = {
    {1, 0, false}, {2, 2 * FixtureDataBytes + 28, false}, {3, 0, true}, {4, 30, false}, {5, 0, false},
};

inline std::uint8_t MemoByte(std::size_t i, std::int32_t record) { return static_cast<std::uint8_t>(i * 7 + record); }

inline TDefinition CustomerDefinition()
{
    TDefinition d;
    d.BlobBlockSize = FixtureBlockSize;
    d.Fields = {
        MakeField(1, "ID", fldInteger, 0, fldstAutoInc),
        MakeField(NameField, "Name", fldString, 20),
        MakeField(CountField, "Count", fldInteger),
        MakeField(NotesField, "Notes", fldBlob, 0, fldstMemo),
    };
    d.Indexes[PrimaryIndexSlot].FieldNumbers[0] = 1;
    d.AddSecondary("ByName", {NameField}, true);
    d.AddSecondary("ByCount", {CountField});
    d.Indexes[SysTextSlot].FieldNumbers[0] = NotesField;
    return d;
}

// One run: its result, log lines and progress reports (step, percent).
struct TRunLog {
    bool Result = false;
    Lines Log;
    std::vector<std::pair<std::string, int>> Progress;

    // The steps in the order they were first reported.
    std::vector<std::string> Steps() const
    {
        std::vector<std::string> steps;
        for (const auto& [step, percent] : Progress)
            if (steps.empty() || steps.back() != step) steps.push_back(step);
        return steps;
    }
};

// What a record holds as the tests compare it.
struct TRecordView {
    std::uint8_t State = 0;
    std::int32_t Id = 0;
    std::string Name;
    std::int32_t Count = 0;
    bool NotesBlank = true;
    std::int32_t FirstBlock = 0;
    std::int32_t BlobId = 0;
    // The bytes of every other field.
    std::vector<std::uint8_t> Rest;
    bool operator==(const TRecordView&) const = default;
};

class TVerifyTable {
public:
    TCursorEnv Env;
    std::vector<TFieldDescriptor> Fields;
    // First block and BLOB identifier of each memo (record number -> value).
    std::map<std::int32_t, std::pair<std::int32_t, std::int32_t>> Memos;
    // The definition Create and CreateMany make the table with, and what fills the fields
    // it adds to the customer's (record buffer, record n).
    TDefinition Definition = CustomerDefinition();
    std::function<void(std::uint8_t*, std::int32_t)> FillMore;
    // The key bytes a run's index builds sort in memory before they write run files (0: the
    // engine's bound).
    std::size_t IndexBuildBytes = 0;

    TVerifyTable()
    {
        platform::win::SetLocalTimeFunction([] {
            platform::win::SYSTEMTIME t;
            t.wYear = 2026;
            t.wMonth = 12;
            t.wDay = 16;
            t.wHour = 18;
            t.wMinute = 30;
            return t;
        });
    }
    ~TVerifyTable() { platform::win::RestoreDefaultLocalTime(); }
    TVerifyTable(const TVerifyTable&) = delete;
    TVerifyTable& operator=(const TVerifyTable&) = delete;

    // The folder the table's files are in: the environment's, or the one MoveTo named.
    std::string Dir() const { return dir_.empty() ? Env.Folder.Dir() : dir_; }
    std::string DataPath() const { return Dir() + TableName + ".DAT"; }
    std::string IndexPath() const { return Dir() + TableName + ".IDX"; }
    std::string BlobPath() const { return Dir() + TableName + ".BLB"; }

    // From now on the table is the one in dir (with a trailing delimiter), opened through a
    // directory of its own in the same session: a copy's process works on files of its own.
    void MoveTo(const std::string& dir)
    {
        Env.Directory = Env.Session->OpenDataDirectory("Copy", dir);
        dir_ = dir;
    }

    void Create()
    {
        CreateTable();
        auto cursor = Env.OpenCursor(TableName, true);
        std::unique_ptr<TDataCursor> writer = WriterCursor(*cursor);
        for (const TFixtureRecord& r : FixtureRecords) AppendCustomer(*writer, r.Number, r.MemoSize);
        for (const TFixtureRecord& r : FixtureRecords)
            if (r.Deleted) DeleteRecord(*cursor, r.Number);
        writer.reset();
        cursor->Close(false);
    }

    // A larger table of the same definition: record n is "Customer n" with Count n mod 7, a
    // memo of memoSize(n) bytes (0 = none), deleted when deleted(n).
    template <class MemoSize, class Deleted>
    void CreateMany(std::int32_t count, MemoSize memoSize, Deleted deleted)
    {
        CreateTable();
        auto cursor = Env.OpenCursor(TableName, true);
        std::unique_ptr<TDataCursor> writer = WriterCursor(*cursor);
        for (std::int32_t n = 1; n <= count; ++n) AppendCustomer(*writer, n, memoSize(n), n % 7);
        for (std::int32_t n = 1; n <= count; ++n)
            if (deleted(n)) DeleteRecord(*cursor, n);
        writer.reset();
        cursor->Close(false);
    }

    // Verify (verifyOnly) or repair with a fresh maintenance cursor.
    TRunLog Run(bool verifyOnly, bool reassign = false, bool force = false)
    {
        TRunLog run;
        auto cursor = MaintenanceCursor(Env, TableName);
        cursor->SetLogCallback(&run, [](void* owner, TDataCursor*, std::string_view text) {
            static_cast<TRunLog*>(owner)->Log.emplace_back(text);
        });
        cursor->SetSteppedProgressCallback(&run, [](void* owner, TDataCursor*, std::string_view step, int percent) {
            static_cast<TRunLog*>(owner)->Progress.emplace_back(std::string(step), percent);
        });
        cursor->SetIndexBuildMemory(IndexBuildBytes);
        run.Result = cursor->VerifyRepairTable(verifyOnly, reassign, true, true, force);
        return run;
    }

    std::vector<std::vector<std::uint8_t>> Snapshot() const
    {
        return {vellum::test::ReadFileBytes(DataPath()), vellum::test::ReadFileBytes(IndexPath()),
                vellum::test::ReadFileBytes(BlobPath())};
    }

    // Every physical record as stored (read through an open cursor).
    std::vector<TRecordView> Records()
    {
        auto cursor = Env.OpenCursor(TableName, true);
        std::vector<TRecordView> views;
        TDataTable& table = *cursor->GetTable();
        const TFieldDescriptor& name = *table.GetFieldDescriptor(NameField);
        const TFieldDescriptor& count = *table.GetFieldDescriptor(CountField);
        const TFieldDescriptor& notes = *table.GetFieldDescriptor(NotesField);
        for (std::int32_t n = 1; n <= cursor->GetPhysicalRecordCount(); ++n) {
            TRecord* record = nullptr;
            while (!cursor->FetchRecord(n, record)) {
            }
            const std::uint8_t* b = record->GetBuffer();
            TRecordView v;
            v.State = b[RecordStateOffset];
            v.Id = GetI32(b + RecordIdOffset);
            v.Name = StringField(b, name);
            v.Count = IntegerField(b, count);
            v.NotesBlank = b[notes.Offset] == 0;
            v.FirstBlock = GetI32(b + notes.Offset + 1);
            v.BlobId = GetI32(b + notes.Offset + 5);
            v.Rest.assign(b + RecordFieldsOffset, b + table.GetRecordSize());
            std::fill_n(v.Rest.begin() + (notes.Offset - RecordFieldsOffset), notes.PhysicalSize + 1u, 0);
            std::fill_n(v.Rest.begin() + (name.Offset - RecordFieldsOffset), name.PhysicalSize + 1u, 0);
            cursor->UnpinRecord(record);
            views.push_back(v);
        }
        cursor->Close(false);
        return views;
    }

    // The memo of record n as a plain open reads it from its chain ("" when it is NULL).
    std::string Memo(std::int32_t n)
    {
        auto cursor = Env.OpenCursor(TableName, true);
        TRecord* record = nullptr;
        while (!cursor->FetchRecord(n, record)) {
        }
        const std::uint8_t* field = record->GetBuffer() + cursor->GetTable()->GetFieldDescriptor(NotesField)->Offset;
        std::string memo;
        if (field[0] != 0) {
            vellum::TBlobBuffer blob(cursor.get(), &cursor->GetTable()->GetBlobFile(), NotesField, 0, GetI32(field + 5),
                                     GetI32(field + 1));
            blob.Load();
            memo.assign(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
        }
        cursor->UnpinRecord(record);
        cursor->Close(false);
        return memo;
    }

    // The memo record n was created with.
    static std::string FixtureMemo(std::int32_t n)
    {
        std::string memo;
        for (const TFixtureRecord& r : FixtureRecords)
            if (r.Number == n)
                for (std::size_t i = 0; i < r.MemoSize; ++i) memo.push_back(static_cast<char>(MemoByte(i, n)));
        return memo;
    }

    // The active records in the order of an index (by name), read through navigation.
    std::vector<std::string> NamesInIndexOrder(const char* index)
    {
        auto cursor = Env.OpenCursor(TableName, true);
        cursor->SetIndexName(ShortString(index));
        cursor->SetToBegin();
        std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize());
        std::vector<std::string> names;
        const TFieldDescriptor& name = *cursor->GetTable()->GetFieldDescriptor(NameField);
        while (cursor->GetNextRecord(buffer.data()) == 0) names.push_back(StringField(buffer.data(), name));
        cursor->Close(false);
        return names;
    }

    // What an ordinary open reads after a repair: every active record in record-number
    // order and in the order of every index, and every memo. Answers the first engine error
    // as "error C in <where>", or "" when everything reads.
    std::string ReadEverything()
    {
        std::unique_ptr<TDataCursor> cursor;
        try {
            cursor = Env.OpenCursor(TableName, true);
        } catch (const EVellumEngineError& e) {
            return "error " + std::to_string(e.ErrorCode) + " in the open";
        }
        std::string failure;
        std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize());
        std::vector<std::uint8_t> slots{RecordNumberOrder};
        if (!cursor->GetInternalPrimaryIndex()) slots.push_back(PrimaryIndexSlot);
        for (int s = 1; s <= cursor->GetTable()->GetSecondaryIndexCount(); ++s) slots.push_back(static_cast<std::uint8_t>(s));
        std::size_t firstCount = 0;
        for (std::uint8_t slot : slots) {
            try {
                cursor->SelectIndex(slot);
                cursor->SetToBegin();
                std::size_t count = 0;
                while (cursor->GetNextRecord(buffer.data()) == 0) {
                    ++count;
                    std::uint32_t size = 0;
                    EngineCode code = cursor->OpenBlob(NotesField, buffer.data(), true, false, size, false, 1);
                    if (code == 0) {
                        std::vector<std::uint8_t> memo(std::max<std::uint32_t>(size, 1));
                        std::uint32_t read = 0;
                        if (size > 0) code = cursor->ReadBlob(NotesField, buffer.data(), true, read, size, memo.data(), 0);
                        const EngineCode closed = cursor->CloseBlob(NotesField, buffer.data(), true, false);
                        if (code == 0) code = closed;
                    }
                    if (code != 0) throw EVellumEngineError(code);
                }
                if (slot == RecordNumberOrder) firstCount = count;
                else if (count != firstCount) failure = "index " + std::to_string(slot) + " has " + std::to_string(count) +
                                                        " records of " + std::to_string(firstCount);
            } catch (const EVellumEngineError& e) {
                failure = "error " + std::to_string(e.ErrorCode) + " in order " + std::to_string(slot);
            }
            if (!failure.empty()) break;
        }
        cursor->Close(false);
        return failure;
    }

    // The header line of a run of either mode.
    static std::string Start(bool verifyOnly)
    {
        return std::string(verifyOnly ? "Verification" : "Repair") + " of table CUSTOMER started at " + StampText;
    }
    static std::string End(bool verifyOnly)
    {
        return std::string(verifyOnly ? "Verification" : "Repair") + " of table CUSTOMER completed at " + StampText;
    }

private:
    std::string dir_;

    void CreateTable()
    {
        TDefinition d = Definition;
        auto creator = MaintenanceCursor(Env, TableName);
        CreateWith(*creator, d);
        auto cursor = Env.OpenCursor(TableName, true);
        Fields.clear();
        for (std::uint16_t i = 1; i <= cursor->GetTable()->GetFieldCount(); ++i)
            Fields.push_back(*cursor->GetTable()->GetFieldDescriptor(i));
        cursor->Close(false);
    }

    // Appends record n through the writer; its memo is written through the writer's BLOB
    // calls, so the text index holds its words.
    void AppendCustomer(TDataCursor& writer, std::int32_t n, std::size_t memoSize, std::int32_t count = -1)
    {
        TDataTable& table = *writer.GetTable();
        TRecordImage image(Fields, table.GetRecordSize());
        image.SetString(NameField, "Customer " + std::to_string(n));
        image.SetInteger(CountField, count >= 0 ? count : n % 2);
        std::vector<std::uint8_t> buffer(writer.GetRecordBufferSize(), 0);
        std::memcpy(buffer.data(), image.Data(), table.GetRecordSize());
        if (FillMore) FillMore(buffer.data(), n);
        if (memoSize > 0) {
            std::vector<std::uint8_t> memo(memoSize);
            for (std::size_t i = 0; i < memoSize; ++i) memo[i] = MemoByte(i, n);
            std::uint32_t size = 0;
            EngineCode code = writer.OpenBlob(NotesField, buffer.data(), true, false, size, false, 2);
            if (code == 0)
                code = writer.WriteBlob(NotesField, buffer.data(), true, static_cast<std::uint32_t>(memoSize),
                                        memo.data(), 0);
            if (code != 0) throw EVellumEngineError(code);
        }
        writer.AppendRecord(buffer.data(), false);
        if (memoSize > 0) {
            writer.CloseRecordBlobs(buffer.data());
            const TFieldDescriptor& notes = Fields[NotesField - 1];
            const std::uint8_t* stored = writer.CurrentRecord()->GetBuffer();
            Memos[n] = {GetI32(stored + notes.Offset + 1), GetI32(stored + notes.Offset + 5)};
        }
    }
};

// The stored index header of the table.
inline TIndexHeader IndexHeaderOf(const TVerifyTable& t)
{
    return TIndexHeader::DecodeFrom(vellum::test::ReadFileBytes(t.IndexPath()).data());
}

}  // namespace verifytest
