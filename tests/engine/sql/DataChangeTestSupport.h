#pragma once
// Running SQL texts for the tests of data changes, definitions and transactions: the rows
// a text reports, the error it raises, and a table's records as text.

#include <string>
#include <vector>

#include "engine/core/table/DataTable.h"
#include "engine/storage/base/LittleEndian.h"
#include "tests/engine/sql/SqlTestSupport.h"

namespace sqltest {

// Prepares and executes the text on the directory; the rows it reports.
inline std::int32_t RunSql(TDataDirectory* directory, const std::string& text)
{
    TQueryStatement statement(directory);
    statement.Prepare(text);
    TDataCursor* result = nullptr;
    statement.Execute(result, 0, false, nullptr, nullptr);
    return statement.RowsAffected;
}

// The error the text raises when prepared and executed (code 0 when none).
inline TParseError SqlError(TDataDirectory* directory, const std::string& text)
{
    TParseError error;
    try {
        RunSql(directory, text);
    } catch (const EVellumEngineError& e) {
        error.Code = e.ErrorCode;
        error.Text = e.ErrorContext[CtxText].Str();
    }
    return error;
}

// One field of a record as text: NULL, integers, strings; other types by their bytes' hex.
inline std::string FieldText(TDataCursor& cursor, int n, const std::uint8_t* record)
{
    const TFieldDescriptor* d = cursor.CursorField(n);
    bool blank = false;
    std::vector<std::uint8_t> value(std::max<std::size_t>(d->PhysicalSize, 8) + 1);
    if (d->FieldType == fldBlob) {
        std::vector<std::uint8_t> copy(record, record + cursor.GetRecordBufferSize());
        std::uint32_t size = 0;
        if (copy[d->Offset] == 0) return "NULL";
        if (cursor.OpenBlob(n, copy.data(), false, false, size, false, 1) != 0) return "?blob";
        std::string text(size, '\0');
        std::uint32_t read = 0;
        cursor.ReadBlob(n, copy.data(), false, read, size, reinterpret_cast<std::uint8_t*>(text.data()), 0);
        cursor.CloseBlob(n, copy.data(), false, false);
        return text;
    }
    cursor.GetFieldValue(n, record, blank, value.data());
    if (blank) return "NULL";
    switch (d->FieldType) {
    case fldString:
        return reinterpret_cast<const char*>(value.data());
    case fldInteger:
    case fldDate:
    case fldTime:
        return std::to_string(GetI32(value.data()));
    case fldSmallInt:
        return std::to_string(static_cast<std::int16_t>(GetU16(value.data())));
    case fldBoolean:
        return GetU16(value.data()) != 0 ? "True" : "False";
    default: {
        std::string hex;
        for (std::size_t i = 0; i < d->PhysicalSize; ++i) hex += "0123456789abcdef"[value[i] >> 4], hex += "0123456789abcdef"[value[i] & 15];
        return hex;
    }
    }
}

// Every record of the table in record-number order, fields joined by "|".
inline std::vector<std::string> TableRows(TDataDirectory* directory, const std::string& name)
{
    TDataCursor cursor(directory);
    cursor.SetTableName(name);
    cursor.Open();
    cursor.SelectIndex(RecordNumberOrder);
    std::vector<std::uint8_t> record(cursor.GetRecordBufferSize());
    std::vector<std::string> rows;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
        std::string row;
        for (int n = 1; n <= cursor.GetCursorFieldCount(); ++n) row += (n > 1 ? "|" : "") + FieldText(cursor, n, record.data());
        rows.push_back(row);
    }
    cursor.Close(false);
    return rows;
}

}  // namespace sqltest
