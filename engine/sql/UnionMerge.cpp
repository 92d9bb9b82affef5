// UNION chains: each query followed by a union takes the rows of the next one's result (the
// chain merges from its end), dropping duplicates unless the union is UNION ALL.

#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/sql/DataQuery.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/values/FieldTypes.h"
#include "platform/win/Clock.h"

namespace vellum {

namespace {

// Copies field n of the source record into the row; a BLOB's content whole.
void CopyUnionField(TDataCursor& source, std::uint8_t* record, TDataCursor& target, std::uint8_t* row, int n)
{
    const TFieldDescriptor* from = source.CursorField(n);
    const TFieldDescriptor* to = target.CursorField(n);
    if (from == nullptr || to == nullptr) return;
    if (from->FieldType == fldBlob && to->FieldType == fldBlob) {
        // A zero byte at the field's offset marks a NULL. The target BLOB then stays as
        // ClearRecordBuffer left it, and no BLOB is opened on either side.
        if (record[from->Offset] == 0) return;
        std::uint32_t size = 0;
        EngineCode code = source.OpenBlob(n, record, false, false, size, false, 1);
        if (code != 0) RaiseFieldError(code, source.GetDatabaseName().View(), source.GetTableName().View(), from->FieldName.View());
        std::vector<std::uint8_t> bytes(size);
        std::uint32_t read = 0;
        if (size > 0) code = source.ReadBlob(n, record, false, read, size, bytes.data(), 0);
        source.CloseBlob(n, record, false, false);
        // A short read counts as corruption. The test stands after CloseBlob so that the source
        // BLOB is closed even when reading it failed.
        if (code == 0 && read != size) code = VELLUM_MEMOCORRUPT;
        std::uint32_t written = 0;
        if (code == 0) code = target.OpenBlob(n, row, false, false, written, true, 2);
        if (code == 0 && size > 0) code = target.WriteBlob(n, row, false, size, bytes.data(), 0);
        if (code != 0) RaiseFieldError(code, target.GetDatabaseName().View(), target.GetTableName().View(), to->FieldName.View());
        return;
    }
    // The buffer must hold the value in either field's size: sizes 4 and 20 give 34 + 8 = 42
    // bytes, sizes 100 and 20 give 108.
    std::vector<std::uint8_t> value(std::max<std::size_t>(std::max(from->PhysicalSize, to->PhysicalSize), 34) + 8, 0);
    bool blank = true;
    source.GetFieldValue(n, record, blank, value.data());
    target.PutFieldValue(n, row, false, true, blank ? nullptr : value.data());
}

}  // namespace

void TDataQuery::MergeUnion()
{
    if (!HasUnion || NextUnionQuery == nullptr || ResultCursor == nullptr) return;
    const std::uint32_t start = platform::win::GetTickCount();
    // The rest of the chain is merged first, so for A UNION B UNION C, B takes C's rows and then A
    // takes B's merged result. The recursion ends at the query without a following union.
    NextUnionQuery->MergeUnion();
    TDataCursor& source = *NextUnionQuery->ResultCursor;
    TDataCursor& target = *ResultCursor;
    std::vector<std::uint8_t> record(source.GetRecordBufferSize(), 0);
    std::vector<std::uint8_t> row(target.GetRecordBufferSize(), 0);
    const int columns = static_cast<int>(ResultFields.size());
    source.SetToBegin();
    while (source.GetNextRecord(record.data()) == 0) {
        target.ClearRecordBuffer(row.data());
        for (int n = 1; n <= columns; ++n) CopyUnionField(source, record.data(), target, row.data(), n);
        target.AppendRecord(row.data(), false);
    }
    source.SetToBegin();
    if (!UnionAll) RemoveUnionDuplicates();
    target.Refresh();
    target.SetToBegin();
    // Counted only after duplicates are gone and the cursor is refreshed, so the figure is that of
    // the merged result.
    RowsAffected = target.GetRecordCount();
    const std::uint32_t end = platform::win::GetTickCount();
    // The span includes the merges further down the chain. Ticks 1500 to 2250 add 0.75 seconds;
    // when the tick counter wraps in between, end is below start and nothing is added.
    if (end > start) ExecutionTime += (end - start) / 1000.0;
}

void TDataQuery::RemoveUnionDuplicates()
{
    std::vector<TResultSortKey> keys;
    // BLOB columns are left out, so rows that differ only in a BLOB have equal keys.
    for (const auto& f : ResultFields)
        if (f->ResultType != fldBlob) keys.push_back({f->ResultNumber, false});
    SortResult(keys, -1, true, false, false);
}

}  // namespace vellum
