#pragma once
// The write paths the fault sweep runs, each on a fresh copy of one table (a primary key,
// secondary indexes, a memo in the text index and a BLOB field), and what every run under a
// failure point must leave once the fault is gone: an engine error (never success), a cursor
// that closes, opens again and lets a second cursor open, every committed record and BLOB
// byte-identical, no trace of the failed change, and a sound table. Where a repair's own
// flush fails part-way, one repair may be needed: it must make the table sound with every
// record it kept. A failed commit leaves no trace (its files are written back as they were).
// Free of the test framework (bench/ runs it whole).

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/core/maintenance/RewriteTestSupport.h"
#include "tests/support/FaultSweep.h"

namespace faultsweep {

using namespace rewritetest;
using testsupport::TFailedRun;
using testsupport::TFailurePoint;
namespace fs = std::filesystem;

constexpr const char* TableName = "POLICY";
constexpr const char* OtherName = "RENAMED";
constexpr const char* FreshName = "FRESH";
constexpr int TemplateRecords = 12;

// One run's world: a session on its own folder with a copy of the template table.
struct TRunTable {
    TCursorEnv Env;
    testsupport::TempFolder Private;
    // The cursor the operation works through; the checks reuse the same object.
    std::unique_ptr<TDataCursor> Cursor;

    explicit TRunTable(const std::string& templateFolder)
    {
        Env.Session->SetPrivateDir(Private.Dir());
        for (const auto& entry : fs::directory_iterator(templateFolder))
            fs::copy_file(entry.path(), fs::path(Env.Folder.Dir()) / entry.path().filename());
        Cursor = std::make_unique<TDataCursor>(Env.Directory);
        Cursor->SetTableName(TableName);
    }
    TDataCursor& Exclusive()
    {
        Cursor->SetExclusive(true);
        return *Cursor;
    }
    TDataCursor& Open(bool exclusive = false)
    {
        Cursor->SetExclusive(exclusive);
        Cursor->Open();
        return *Cursor;
    }
};

// The table every run starts from, made once through the cursor.
class TTemplate {
public:
    TTemplate()
    {
        TCursorEnv env;
        TDefinition d = AllTypesDefinition();
        CreateWith(*MaintenanceCursor(env, TableName), d);
        FillAllTypes(env, TableName, TemplateRecords);
        env.Session.reset();
        for (const auto& entry : fs::directory_iterator(env.Folder.Dir()))
            fs::copy_file(entry.path(), fs::path(folder_.Dir()) / entry.path().filename());
    }
    std::string Folder() const { return folder_.Dir(); }

private:
    testsupport::TempFolder folder_;
};

// What a table holds, as one comparable text per record (values and BLOB contents) and the
// identifiers in the order of every index; absent tables hold nothing.
struct TTableState {
    bool Exists = false;
    std::map<std::int32_t, std::string> Records;
    std::map<int, std::vector<std::int32_t>> IndexOrders;
    std::int32_t LastAutoInc = 0;

    bool operator==(const TTableState&) const = default;
};

inline TTableState ReadState(TCursorEnv& env, const std::string& name)
{
    TTableState state;
    if (!env.Directory->TableExists(name, false)) return state;
    state.Exists = true;
    const TSnapshot s = Snapshot(env, name);
    for (const auto& [id, values] : s.Values) {
        std::string text;
        for (const std::string& v : values) text += v + '\x1f';
        state.Records[id] = text;
    }
    state.IndexOrders = s.IndexOrders;
    state.LastAutoInc = s.LastAutoInc;
    return state;
}

// The states of the names an operation may leave a table under: the table, its new name,
// the table a create makes.
struct TFolderState {
    TTableState Table;
    TTableState Renamed;
    TTableState Fresh;
    bool operator==(const TFolderState&) const = default;
};

inline TFolderState ReadFolder(TCursorEnv& env)
{
    return {ReadState(env, TableName), ReadState(env, OtherName), ReadState(env, FreshName)};
}

// Records of `before` that `after` lacks or holds otherwise.
inline int LostRecords(const TFolderState& before, const TFolderState& after)
{
    int lost = 0;
    const std::pair<const TTableState*, const TTableState*> pairs[] = {
        {&before.Table, &after.Table}, {&before.Renamed, &after.Renamed}, {&before.Fresh, &after.Fresh}};
    for (const auto& [b, a] : pairs) {
        for (const auto& [id, text] : b->Records) {
            auto it = a->Records.find(id);
            if (it == a->Records.end() || it->second != text) ++lost;
        }
    }
    return lost;
}

// One write path: what it does to the run's table (through the run's cursor).
struct TOperation {
    std::string Name;
    std::function<void(TRunTable&)> Prepare;  // fault-free set-up before the operation, may be empty
    std::function<void(TRunTable&)> Run;
    // A repair's own flush may fail part-way: one repair may be needed after it.
    bool RepairMayBeNeeded = false;
    // The operation finishes what its set-up began (the next open makes a missing index
    // file): failed or not, the table ends as a run without a fault leaves it.
    bool FailureEndsAsSuccess = false;
    // The operation writes, at once, what earlier calls left unwritten (the close of an
    // exclusive table): a failure may leave all of it written (after one repair where
    // allowed) or no trace, never a part.
    bool FailureMayEndAsSuccess = false;
};

inline std::vector<std::uint8_t> NewRecord(TDataCursor& cursor, int seed)
{
    std::vector<std::uint8_t> record(cursor.GetRecordBufferSize(), 0);
    cursor.ClearRecordBuffer(record.data());
    PutText(cursor, record.data(), FieldAt(cursor, 2), "N" + std::to_string(seed));
    PutText(cursor, record.data(), FieldAt(cursor, 3), "Added " + std::to_string(seed));
    PutText(cursor, record.data(), FieldAt(cursor, 8), std::to_string(seed % 7));
    PutBlob(cursor, record.data(), FieldAt(cursor, 5), "added notes " + std::string(700, 'a'));
    PutBlob(cursor, record.data(), FieldAt(cursor, 16), std::string(1300, static_cast<char>(seed)));
    return record;
}

// The Code value (the primary key) the template gives its i-th record.
inline std::string CodeOfRecord(int i) { return "C" + std::to_string(1000 + (i * 37) % 101); }

// Positions the cursor on the record with the Code value.
inline void FindCode(TDataCursor& cursor, const std::string& code)
{
    cursor.SelectIndex(PrimaryIndexSlot);
    std::vector<std::uint8_t> key(cursor.GetRecordBufferSize(), 0);
    cursor.ClearRecordBuffer(key.data());
    PutText(cursor, key.data(), FieldAt(cursor, 2), code);
    if (!cursor.FindKey(false, key.data(), nullptr, 0, false, 1)) throw std::runtime_error("no record " + code);
}

// The current record changed: a new name (secondary key), new notes (text index) and photo.
// A new value over the BLOB field of the current record.
inline void RewriteBlob(TDataCursor& cursor, std::uint8_t* record, const TFieldDescriptor& field, const std::string& bytes)
{
    std::uint32_t size = 0;
    const int n = field.FieldNumber;
    EngineCode code = cursor.OpenBlob(n, record, false, false, size, false, 2);
    if (code == 0) code = cursor.TruncateBlob(n, record, false, 0);
    if (code == 0)
        code = cursor.WriteBlob(n, record, false, static_cast<std::uint32_t>(bytes.size()),
                                reinterpret_cast<const std::uint8_t*>(bytes.data()), 0);
    if (code != 0) throw EVellumEngineError(code);
}

// The current record changed: a new name (secondary key), new notes (text index) and photo.
inline void ModifyCurrent(TDataCursor& cursor, int seed)
{
    // An edit locks the record as it was read: the buffer holds that record.
    std::vector<std::uint8_t> record(cursor.GetRecordBufferSize(), 0);
    if (cursor.GetCurrentRecord(record.data(), false) != 0 || cursor.GetCurrentRecord(record.data(), true) != 0)
        throw std::runtime_error("no current record");
    PutText(cursor, record.data(), FieldAt(cursor, 3), "Changed " + std::to_string(seed));
    PutText(cursor, record.data(), FieldAt(cursor, 8), std::to_string(seed % 5));
    RewriteBlob(cursor, record.data(), FieldAt(cursor, 5), "changed notes " + std::string(900, 'c'));
    RewriteBlob(cursor, record.data(), FieldAt(cursor, 16), std::string(2100, 'p'));
    try {
        cursor.ModifyRecord(record.data(), true, false);
    } catch (...) {
        cursor.CancelRecord();
        cursor.FreeBlobBuffers(true, true);
        throw;
    }
}

inline TDefinition DefinitionOf(TDataCursor& cursor)
{
    TDefinition d;
    TDataTable& table = *cursor.GetTable();
    for (int p = 1; p <= table.GetFieldCount(); ++p)
        d.Fields.push_back(*table.GetFieldDescriptor(static_cast<std::uint16_t>(p)));
    d.SecondaryCount = table.GetSecondaryIndexCount();
    for (int s = 0; s <= d.SecondaryCount; ++s) d.Indexes[static_cast<std::size_t>(s)] = table.GetIndexDescriptor(s);
    d.Indexes[SysTextSlot] = table.GetIndexDescriptor(SysTextSlot);
    d.Description = cursor.GetTableDescription();
    return d;
}

inline void Restructure(TRunTable& t, const std::function<void(TDefinition&)>& change)
{
    TDefinition d;
    {
        auto reader = t.Env.OpenCursor(TableName, true);
        d = DefinitionOf(*reader);
    }
    change(d);
    TDataCursor& c = t.Exclusive();
    c.RestructureTable(d.LocaleId, d.SortOrderId, d.UserMajorVersion, d.UserMinorVersion, d.Encrypted, d.Password,
                       d.Description, d.BlobBlockSize, d.FieldCount(), d.Fields.data(), d.SecondaryCount,
                       d.Indexes.data(), true, -1, nullptr, TCharSet(), TCharSet(), true, false, false);
}

inline std::vector<TOperation> Operations()
{
    std::vector<TOperation> ops;
    ops.push_back({"append", {}, [](TRunTable& t) {
                       TDataCursor& c = t.Open();
                       std::vector<std::uint8_t> record = NewRecord(c, 77);
                       c.AppendRecord(record.data(), false);
                       c.CloseRecordBlobs(record.data());
                   }});
    ops.push_back({"modify", {}, [](TRunTable& t) {
                       TDataCursor& c = t.Open();
                       FindCode(c, CodeOfRecord(2));
                       ModifyCurrent(c, 5);
                   }});
    ops.push_back({"delete", {}, [](TRunTable& t) {
                       TDataCursor& c = t.Open();
                       FindCode(c, CodeOfRecord(2));
                       c.DeleteRecord(nullptr, false);
                   }});
    ops.push_back({"commit",
                   {},
                   [](TRunTable& t) {
                       TDataCursor& c = t.Open();
                       t.Env.Directory->StartTransaction(false);
                       try {
                           std::vector<std::uint8_t> record = NewRecord(c, 78);
                           c.AppendRecord(record.data(), false);
                           c.CloseRecordBlobs(record.data());
                           FindCode(c, CodeOfRecord(4));
                           ModifyCurrent(c, 6);
                           FindCode(c, CodeOfRecord(6));
                           c.DeleteRecord(nullptr, false);
                           t.Env.Directory->CommitTransaction(true, false, false);
                       } catch (...) {
                           try {
                               t.Env.Directory->RollbackTransaction(false);
                           } catch (...) {
                           }
                           throw;
                       }
                   }});
    ops.push_back({"close exclusive",
                   [](TRunTable& t) {
                       TDataCursor& c = t.Open(true);
                       std::vector<std::uint8_t> record = NewRecord(c, 79);
                       c.AppendRecord(record.data(), false);
                       c.CloseRecordBlobs(record.data());
                   },
                   [](TRunTable& t) { t.Cursor->Close(false); }, true, false, true});
    ops.push_back({"open recreating the index file",
                   [](TRunTable& t) { fs::remove(fs::path(t.Env.Folder.Dir()) / "POLICY.IDX"); },
                   [](TRunTable& t) { t.Open(); }, false, true});
    ops.push_back({"create", [](TRunTable& t) { t.Cursor->SetTableName(FreshName); },
                   [](TRunTable& t) {
                       TDefinition d = AllTypesDefinition();
                       CreateWith(t.Exclusive(), d);
                   }});
    ops.push_back({"delete table", {}, [](TRunTable& t) { t.Cursor->DeleteTable(); }});
    ops.push_back({"rename table", {}, [](TRunTable& t) { t.Cursor->RenameTable(ShortString(OtherName)); }});
    ops.push_back({"empty table", {}, [](TRunTable& t) {
                       t.Exclusive().EmptyTable();
                       t.Cursor->Close(false);
                   }});
    ops.push_back({"optimize", {}, [](TRunTable& t) { t.Exclusive().OptimizeTable(ShortString(), true, false); }});
    ops.push_back({"optimize with backup", {},
                   [](TRunTable& t) { t.Exclusive().OptimizeTable(ShortString("ByName"), false, false); }});
    ops.push_back({"restructure data", {}, [](TRunTable& t) {
                       Restructure(t, [](TDefinition& d) {
                           d.Fields.erase(d.Fields.begin() + 10);  // "Raw"
                       });
                   }});
    ops.push_back({"restructure index", {}, [](TRunTable& t) {
                       Restructure(t, [](TDefinition& d) { d.Secondary(1).CaseInsensitive = true; });
                   }});
    ops.push_back({"add index", {}, [](TRunTable& t) {
                       TIndexDescriptor d;
                       d.Name = "ByRatio";
                       d.FieldNumbers[0] = 9;
                       d.FieldCount = 1;
                       t.Open(true).AddSecondaryIndex(d, false);
                       t.Cursor->Close(false);
                   }});
    // An exclusive table writes the freed pages and the new headers at its close: as for
    // the close above, all of it or nothing.
    ops.push_back({"delete index", {},
                   [](TRunTable& t) {
                       t.Open(true).DeleteIndex(ShortString("ByCount"), true);
                       t.Cursor->Close(false);
                   },
                   false, false, true});
    ops.push_back({"verify and repair with a rebuild", {},
                   [](TRunTable& t) { t.Exclusive().VerifyRepairTable(false, false, false, false, true); }, true});
    ops.push_back({"text parameters at close", {}, [](TRunTable& t) {
                       TDataCursor& c = t.Open();
                       TLanguageStringList words;
                       words.Add("policy");
                       c.SetTextIndexParams(&words, StringToCharSet(" -"), TCharSet());
                       c.Close(false);
                   }});
    return ops;
}

// A verification of the table under the name on a closed exclusive cursor of its own.
inline bool Sound(TCursorEnv& env, const std::string& name, bool repair = false, std::string* firstFinding = nullptr)
{
    auto cursor = MaintenanceCursor(env, name);
    std::vector<std::string> lines;
    cursor->Callbacks().Log = {[](void* owner, TDataCursor*, std::string_view text) {
                                   static_cast<std::vector<std::string>*>(owner)->emplace_back(text);
                               },
                               &lines};
    const bool sound = cursor->VerifyRepairTable(!repair, false, false, true, false);
    if (firstFinding != nullptr) {
        // The first line after the start line names what was found.
        *firstFinding = lines.size() > 1 ? lines[1] : lines.empty() ? std::string() : lines[0];
    }
    return sound;
}

struct TSweepTotals {
    int Operations = 0;
    int FailurePoints = 0;
    int Runs = 0;
    int Repaired = 0;
    int LostRecords = 0;
    std::vector<std::string> Findings;
};

// What one run must leave (see the top of the file); findings go to the totals.
inline void CheckRun(const TOperation& op, TRunTable& t, const TFailedRun& run, const TFolderState& before,
                     const TFolderState& after, TSweepTotals& totals)
{
    const std::string where = op.Name + " at " + run.Point.Text() + ": ";
    auto finding = [&](const std::string& text) { totals.Findings.push_back(where + text); };
    if (!run.Other.empty()) finding("not an engine error: " + run.Other);
    if (run.Fired && run.Code == 0 && run.Other.empty()) finding("the failure was reported as success");
    // The operation's cursor closes.
    try {
        t.Cursor->Close(false);
    } catch (const std::exception& e) {
        finding(std::string("close raised: ") + e.what());
        try {
            t.Cursor->Close(false);
        } catch (...) {
        }
    }
    if (t.Cursor->IsOpen()) finding("the cursor stays open after Close");
    const bool succeeded = run.Code == 0 && run.Other.empty();
    // The same cursor object opens the table again, and a second cursor opens it.
    auto reopen = [&] {
        std::string name = t.Cursor->GetTableName().Str();
        if (!t.Env.Directory->TableExists(name, false)) name = succeeded && after.Renamed.Exists ? OtherName : TableName;
        if (t.Env.Directory->TableExists(name, false)) {
            try {
                t.Cursor->SetTableName(name);
                t.Cursor->SetExclusive(false);
                t.Cursor->Open();
                auto second = t.Env.OpenCursor(name);
                second->Close(false);
                t.Cursor->Close(false);
            } catch (const std::exception& e) {
                finding(std::string("the table does not open again: ") + e.what());
                try {
                    t.Cursor->Close(false);
                } catch (...) {
                }
            }
        }
    };
    // An operation its set-up left for the next open to finish: that open comes first.
    if (op.FailureEndsAsSuccess) reopen();
    // Sound, or (where allowed) sound after one repair.
    bool sound = true;
    for (const char* table : {TableName, OtherName, FreshName}) {
        if (!t.Env.Directory->TableExists(table, false)) continue;
        try {
            std::string found;
            if (Sound(t.Env, table, false, &found)) continue;
            if (!op.RepairMayBeNeeded) {
                finding(std::string("table ") + table + " does not verify sound: " + found);
                sound = false;
                continue;
            }
            Sound(t.Env, table, true);
            ++totals.Repaired;
            if (!Sound(t.Env, table, false, &found)) {
                finding(std::string("table ") + table + " is not sound after one repair: " + found);
                sound = false;
            }
        } catch (const std::exception& e) {
            finding(std::string("verification of ") + table + " raised: " + e.what());
            sound = false;
        }
    }
    if (!op.FailureEndsAsSuccess) reopen();
    t.Cursor.reset();
    if (!sound) return;
    // Nothing committed lost, no trace of the failed change.
    TFolderState now;
    try {
        now = ReadFolder(t.Env);
    } catch (const std::exception& e) {
        finding(std::string("the table does not read back: ") + e.what());
        return;
    }
    const TFolderState& expected =
        succeeded || op.FailureEndsAsSuccess || (op.FailureMayEndAsSuccess && now == after) ? after : before;
    const int lost = LostRecords(expected, now);
    totals.LostRecords += lost;
    if (lost > 0) finding(std::to_string(lost) + " committed records lost or changed");
    else if (!(now == expected)) finding(succeeded ? "the table is not what the operation makes" : "the failed change left a trace");
}

// Runs one operation's sweep: counts its calls, then every failure point of both series
// (at most `limit` n per kind and series; 0: all) on a fresh copy of the template; `only`
// keeps the failure points of one kind of call.
inline void SweepOperation(const TTemplate& base, const TOperation& op, int limit, TSweepTotals& totals,
                           std::optional<testsupport::TFileOperation> only = std::nullopt)
{
    ++totals.Operations;
    ++totals.Runs;
    TFolderState before;
    TFolderState after;
    testsupport::TCallCounts counts{};
    {
        TRunTable t(base.Folder());
        before = ReadFolder(t.Env);
        if (op.Prepare) op.Prepare(t);
        try {
            counts = testsupport::CountCalls([&] { op.Run(t); });
        } catch (const std::exception& e) {
            totals.Findings.push_back(op.Name + " fails without a fault: " + e.what());
            return;
        }
        t.Cursor.reset();
        after = ReadFolder(t.Env);
    }
    for (const TFailurePoint& point : testsupport::SweepPoints(counts, limit)) {
        if (only && point.Call != *only) continue;
        ++totals.FailurePoints;
        ++totals.Runs;
        TRunTable t(base.Folder());
        if (op.Prepare) op.Prepare(t);
        const TFailedRun run = testsupport::RunAtFailurePoint(point, [&] { op.Run(t); });
        CheckRun(op, t, run, before, after, totals);
    }
}

}  // namespace faultsweep
