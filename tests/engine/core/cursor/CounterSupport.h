#pragma once
// Shared counters for the several-users tests: a COUNTERS table of a few records whose
// Number fields are incremented by read-modify-write edits under the session's lock
// protocol, by cursors of this process and by helper processes.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/CursorTableFixture.h"

namespace cursortest {

constexpr int CounterRecords = 4;

inline void CreateCounters(TCursorEnv& env)
{
    const std::vector<TFieldDescriptor> fields = PolicyFields(20);
    const TIndexDescriptor primary = MakeIndex(fields, "", {{2}}, true);
    env.CreateTable("COUNTERS", fields, &primary, {MakeIndex(fields, "ByNumber", {{3}}, false)});
    auto cursor = env.OpenCursor("COUNTERS");
    for (int k = 0; k < CounterRecords; ++k) {
        TRecordImage image(fields, cursor->GetRecordBufferSize());
        image.SetString(2, "C" + std::to_string(k)).SetInteger(3, 0);
        std::vector<std::uint8_t> buffer(image.Data(), image.Data() + cursor->GetRecordBufferSize());
        cursor->AppendRecord(buffer.data(), false);
    }
}

// One increment of the k-th counter (1-based, in name order). A record changed since it was
// read (8708) or locked by another user past the retries (10258) is read again and tried
// again. Answers the number of retries.
inline int IncrementCounter(TDataCursor& cursor, int k)
{
    const std::uint16_t numberOffset = cursor.CursorField(3)->Offset;
    std::vector<std::uint8_t> buffer(cursor.GetRecordBufferSize());
    for (int retries = 0;; ++retries) {
        try {
            cursor.SetIndexName(ShortString(""));
            cursor.SetToRecordNumber(k);
            if (cursor.GetCurrentRecord(buffer.data(), false) != 0) throw std::runtime_error("counter gone");
            if (cursor.GetCurrentRecord(buffer.data(), true) != 0) throw std::runtime_error("counter gone");
            PutI32(buffer.data() + numberOffset + 1, GetI32(buffer.data() + numberOffset + 1) + 1);
            cursor.ModifyRecord(buffer.data(), true, false);
            return retries;
        } catch (const EVellumEngineError& e) {
            if (e.ErrorCode != VELLUM_KEYORRECDELETED && e.ErrorCode != VELLUM_RECLOCKFAILED) throw;
            cursor.CancelRecord();
        }
    }
}

// The counters' sum, read through the secondary index.
inline std::int64_t CounterSum(TDataCursor& cursor, int& records)
{
    cursor.SetIndexName(ShortString("ByNumber"));
    std::vector<std::uint8_t> buffer(cursor.GetRecordBufferSize());
    std::int64_t sum = 0;
    records = 0;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) {
        sum += GetI32(buffer.data() + cursor.CursorField(3)->Offset + 1);
        ++records;
    }
    return sum;
}

}  // namespace cursortest
