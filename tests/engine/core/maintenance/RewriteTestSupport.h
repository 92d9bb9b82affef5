#pragma once
// Tables for the optimize, restructure and index tests: every field type, NULLs in fields
// with defaults, two BLOB fields, deleted records, a text index and three secondary indexes;
// and a snapshot of a table (every value by identifier, every index order) to compare.

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/tables/BlobBuffer.h"
#include "engine/storage/values/ValueConversion.h"
#include "tests/engine/core/maintenance/MaintenanceTestSupport.h"

namespace rewritetest {

using namespace maintenancetest;

// Fields numbered 1..17; primary on Code; "ByName" (Name), "ByCount" (Count descending, Code),
// "ByStamp" (Stamp); text index on Name and Notes.
inline TDefinition AllTypesDefinition()
{
    TDefinition d;
    d.Fields = {
        MakeField(1, "ID", fldInteger, 0, fldstAutoInc),
        MakeField(2, "Code", fldString, 10),
        MakeField(3, "Name", fldString, 20),
        MakeField(4, "Born", fldDate),
        MakeField(5, "Notes", fldBlob, 0, fldstMemo),
        MakeField(6, "Flag", fldBoolean),
        MakeField(7, "Small", fldSmallInt),
        MakeField(8, "Count", fldInteger),
        MakeField(9, "Ratio", fldFloat),
        MakeField(10, "Amount", fldBcd),
        MakeField(11, "Raw", fldBytes, 6),
        MakeField(12, "At", fldTime),
        MakeField(13, "Stamp", fldTimestamp),
        MakeField(14, "W", fldWord),
        MakeField(15, "Big", fldLargeInt),
        MakeField(16, "Photo", fldBlob),
        MakeField(17, "Var", fldVarBytes, 8),
    };
    d.Fields[9].Decimals = 2;
    d.Fields[2].DefaultValue = "nobody";
    d.Fields[7].DefaultValue = "7";
    d.Indexes[PrimaryIndexSlot].FieldNumbers[0] = 2;
    d.AddSecondary("ByName", {3});
    d.AddSecondary("ByCount", {8, 2});
    d.Secondary(2).FieldDescending[0] = 1;
    d.AddSecondary("ByStamp", {13});
    d.Indexes[SysTextSlot].FieldNumbers[0] = 3;
    d.Indexes[SysTextSlot].FieldNumbers[1] = 5;
    return d;
}

// The table's own descriptor of the field at a position.
inline const TFieldDescriptor& FieldAt(TDataCursor& cursor, int position)
{
    return *cursor.GetTable()->GetFieldDescriptor(static_cast<std::uint16_t>(position));
}

// Writes a BLOB value into the record through the cursor's BLOB calls; the buffer stays open
// until the record is posted and its BLOBs closed (CloseRecordBlobs).
inline void PutBlob(TDataCursor& cursor, std::uint8_t* record, const TFieldDescriptor& field, const std::string& bytes)
{
    std::uint32_t size = 0;
    const int n = field.FieldNumber;
    EngineCode code = cursor.OpenBlob(n, record, true, false, size, false, 2);
    if (code == 0) code = cursor.WriteBlob(n, record, true, static_cast<std::uint32_t>(bytes.size()),
                                           reinterpret_cast<const std::uint8_t*>(bytes.data()), 0);
    if (code != 0) throw EVellumEngineError(code);
}

inline std::string GetBlob(TDataCursor& cursor, const std::uint8_t* record, const TFieldDescriptor& field)
{
    TBlobBuffer blob(&cursor, &cursor.GetTable()->GetBlobFile(), field.FieldNumber, 0,
                     GetI32(record + field.Offset + 5), GetI32(record + field.Offset + 1));
    blob.Load();
    return std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
}

// A value of a field from its text form (dates yyyy-mm-dd, "." decimals).
inline void PutText(TDataCursor&, std::uint8_t* record, const TFieldDescriptor& field, const std::string& text)
{
    std::uint8_t value[ValueBufferSize] = {};
    std::memcpy(value, text.data(), std::min(text.size(), ValueBufferSize - 1));
    if (field.FieldType == fldBytes || field.FieldType == fldVarBytes) {
        std::memset(value, 0, sizeof value);
        std::memcpy(value, text.data(), std::min<std::size_t>(text.size(), field.PhysicalSize));
    } else if (field.FieldType != fldString &&
               !ConvertFieldValue(fldString, static_cast<int>(text.size()) + 1, value, field.PhysicalScale,
                                  field.PhysicalSize, static_cast<FieldType>(field.FieldType))) {
        throw std::runtime_error("bad value text " + text);
    }
    record[field.Offset] = 1;
    std::memcpy(record + field.Offset + 1, value, field.PhysicalSize);
}

// An exclusive open cursor on the table, in the disk or in-memory name space.
inline std::unique_ptr<TDataCursor> OpenTable(TCursorEnv& env, const std::string& name, bool inMemory)
{
    auto cursor = std::make_unique<TDataCursor>(env.Directory);
    cursor->SetTableName(name);
    cursor->SetExclusive(true);
    cursor->SetInMemory(inMemory);
    cursor->Open();
    return cursor;
}

// Appends `count` records of the all-types table; records whose number is a multiple of 3
// leave Name NULL, multiples of 4 leave Count NULL; then deletes every fifth record.
inline void FillAllTypes(TCursorEnv& env, const std::string& name, int count, bool inMemory = false)
{
    auto cursor = OpenTable(env, name, inMemory);
    cursor->SelectIndex(RecordNumberOrder);
    std::vector<std::uint8_t> record(cursor->GetRecordBufferSize(), 0);
    for (int i = 1; i <= count; ++i) {
        cursor->ClearRecordBuffer(record.data());
        const int k = (i * 37) % 101;
        PutText(*cursor, record.data(), FieldAt(*cursor, 2), "C" + std::to_string(1000 + k));
        if (i % 3 != 0) PutText(*cursor, record.data(), FieldAt(*cursor, 3), "Name " + std::to_string(k % 17));
        PutText(*cursor, record.data(), FieldAt(*cursor, 4), "19" + std::to_string(50 + k % 40) + "-0" +
                                                             std::to_string(1 + k % 9) + "-1" + std::to_string(k % 9));
        if (i % 2 == 0) PutBlob(*cursor, record.data(), FieldAt(*cursor, 5), "notes of " + std::to_string(i) +
                                                                              std::string(static_cast<std::size_t>(k * 13), 'n'));
        PutText(*cursor, record.data(), FieldAt(*cursor, 6), k % 2 ? "True" : "False");
        PutText(*cursor, record.data(), FieldAt(*cursor, 7), std::to_string(k - 50));
        if (i % 4 != 0) PutText(*cursor, record.data(), FieldAt(*cursor, 8), std::to_string(k % 11));
        PutText(*cursor, record.data(), FieldAt(*cursor, 9), std::to_string(k) + ".25");
        PutText(*cursor, record.data(), FieldAt(*cursor, 10), std::to_string(k * 3) + ".17");
        PutText(*cursor, record.data(), FieldAt(*cursor, 11), std::string("r\0w", 3) + std::to_string(k));
        PutText(*cursor, record.data(), FieldAt(*cursor, 12), "1" + std::to_string(k % 10) + ":3" + std::to_string(k % 10));
        PutText(*cursor, record.data(), FieldAt(*cursor, 13), "2020-0" + std::to_string(1 + k % 9) + "-1" +
                                                              std::to_string(k % 10) + " 10:0" + std::to_string(k % 10));
        PutText(*cursor, record.data(), FieldAt(*cursor, 14), std::to_string(k * 600));
        PutText(*cursor, record.data(), FieldAt(*cursor, 15), std::to_string(k * 100000000000LL));
        if (i % 5 == 1) PutBlob(*cursor, record.data(), FieldAt(*cursor, 16), std::string(1200 + k, static_cast<char>(k)));
        PutText(*cursor, record.data(), FieldAt(*cursor, 17), "v" + std::to_string(k));
        cursor->AppendRecord(record.data(), false);
        cursor->CloseRecordBlobs(record.data());
    }
    for (int n = 5; n <= count; n += 5) DeleteRecord(*cursor, n);
}

// A table without BLOB fields whose records are wide (about 1 KB), so that a rewrite copies
// a few thousand of them in several runs: ID (auto-increment), Code (primary), Name ("ByName"
// and the text index), Count ("ByCount", descending) and four wide texts.
inline TDefinition WideDefinition()
{
    TDefinition d;
    d.Fields = {
        MakeField(1, "ID", fldInteger, 0, fldstAutoInc), MakeField(2, "Code", fldString, 10),
        MakeField(3, "Name", fldString, 20),           MakeField(4, "Count", fldInteger),
        MakeField(5, "WideA", fldString, 250),         MakeField(6, "WideB", fldString, 250),
        MakeField(7, "WideC", fldString, 250),         MakeField(8, "WideD", fldString, 250),
    };
    d.Indexes[PrimaryIndexSlot].FieldNumbers[0] = 2;
    d.AddSecondary("ByName", {3});
    d.AddSecondary("ByCount", {4});
    d.Secondary(2).FieldDescending[0] = 1;
    d.Indexes[SysTextSlot].FieldNumbers[0] = 3;
    return d;
}

// Appends `count` records of the wide table in an order unlike any index's (Name NULL on
// every seventh, the wide texts differing per record), then deletes every fifth record.
inline void FillWide(TCursorEnv& env, const std::string& name, int count)
{
    auto cursor = OpenTable(env, name, false);
    cursor->SelectIndex(RecordNumberOrder);
    std::vector<std::uint8_t> record(cursor->GetRecordBufferSize(), 0);
    for (int i = 1; i <= count; ++i) {
        cursor->ClearRecordBuffer(record.data());
        const int k = (i * 7919) % 100003;
        PutText(*cursor, record.data(), FieldAt(*cursor, 2), "K" + std::to_string(k));
        if (i % 7 != 0) PutText(*cursor, record.data(), FieldAt(*cursor, 3), "word" + std::to_string(k % 97) + " more");
        PutText(*cursor, record.data(), FieldAt(*cursor, 4), std::to_string(k % 1013));
        for (int p = 5; p <= 8; ++p)
            PutText(*cursor, record.data(), FieldAt(*cursor, p),
                    std::string(static_cast<std::size_t>(100 + (k + p) % 140), static_cast<char>('a' + (k + p) % 26)));
        cursor->AppendRecord(record.data(), false);
    }
    for (int n = 5; n <= count; n += 5) DeleteRecord(*cursor, n);
}

// Every value of a table by record identifier (each field's stored bytes, BLOBs as their
// content) and the identifiers in the order of every index and of the physical records.
struct TSnapshot {
    std::map<std::int32_t, std::vector<std::string>> Values;
    std::map<int, std::vector<std::int32_t>> IndexOrders;
    std::vector<std::int32_t> PhysicalOrder;
    std::int32_t LastAutoInc = 0;
    std::int32_t PhysicalCount = 0;
};

inline std::vector<std::int32_t> IdsInOrder(TDataCursor& cursor, std::uint8_t slot)
{
    cursor.SelectIndex(slot);
    std::vector<std::uint8_t> record(cursor.GetRecordBufferSize(), 0);
    std::vector<std::int32_t> ids;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) ids.push_back(RecordId(record.data()));
    return ids;
}

// Values by field name, so that a restructure's reordered fields compare too.
inline TSnapshot Snapshot(TCursorEnv& env, const std::string& name, bool inMemory = false)
{
    TSnapshot s;
    auto cursor = OpenTable(env, name, inMemory);
    const int fields = cursor->GetTable()->GetFieldCount();
    std::vector<std::uint8_t> record(cursor->GetRecordBufferSize(), 0);
    cursor->SelectIndex(RecordNumberOrder);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
        std::vector<std::string> values;
        for (int p = 1; p <= fields; ++p) {
            const TFieldDescriptor& f = FieldAt(*cursor, p);
            std::string v = f.FieldName.Str() + "=";
            if (!f.HasRecordPlace())
                v += std::to_string(RecordId(record.data()));
            else if (record[f.Offset] == 0)
                v += "NULL";
            else if (f.FieldType == fldBlob)
                v += "blob:" + GetBlob(*cursor, record.data(), f);
            else
                v += std::string(reinterpret_cast<const char*>(&record[f.Offset + 1u]), f.PhysicalSize);
            values.push_back(v);
        }
        s.PhysicalOrder.push_back(RecordId(record.data()));
        s.Values[RecordId(record.data())] = values;
    }
    if (!cursor->GetInternalPrimaryIndex()) s.IndexOrders[0] = IdsInOrder(*cursor, PrimaryIndexSlot);
    for (int slot = 1; slot <= cursor->GetSecondaryIndexCount(); ++slot)
        s.IndexOrders[slot] = IdsInOrder(*cursor, static_cast<std::uint8_t>(slot));
    s.LastAutoInc = cursor->GetLastAutoIncValue();
    s.PhysicalCount = cursor->GetPhysicalRecordCount();
    return s;
}

// A percent-progress callback that keeps what it hears.
inline void KeepPercent(void* owner, TDataCursor*, int percent)
{
    static_cast<std::vector<int>*>(owner)->push_back(percent);
}

}  // namespace rewritetest
