/*
 * Turns short texts into typed table columns and rows, and a statement's result back into text, so
 * that a test can state both as plain strings. Rows go into a table field by field through an open
 * cursor, and a result cursor is read back field by field, with the conversion chosen by field
 * type in both directions. Writing and reading must therefore agree on the form of each type. The
 * environment keeps the row count and live flag of its last statement, while progress percentages
 * pile up over its runs.
 */
#pragma once
// Shared pieces of the execution tests: tables of typed columns filled with rows written as
// text, a statement run to its result, and the result's rows as text ("NULL" for a NULL,
// columns joined by "|").

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/base/LittleEndian.h"
#include "platform/db/values/Bcd.h"
#include "tests/engine/sql/SqlTestSupport.h"

namespace sqltest {

using TTextRows = std::vector<std::vector<std::string>>;

// A column written "name:type": i integer, s smallint, w word, l largeint, f float, b boolean,
// n BCD with 2 decimals, d date, m memo, B binary BLOB, cN string of N characters.
inline TFieldDescriptor ColumnField(const std::string& text)
{
    const std::size_t colon = text.find(':');
    const std::string name = text.substr(0, colon);
    const std::string type = text.substr(colon + 1);
    switch (type[0]) {
    case 'i': return testsupport::MakeField(0, name.c_str(), fldInteger);
    case 's': return testsupport::MakeField(0, name.c_str(), fldSmallInt);
    case 'w': return testsupport::MakeField(0, name.c_str(), fldWord);
    case 'l': return testsupport::MakeField(0, name.c_str(), fldLargeInt);
    case 'f': return testsupport::MakeField(0, name.c_str(), fldFloat);
    case 'b': return testsupport::MakeField(0, name.c_str(), fldBoolean);
    case 'n': {
        TFieldDescriptor d = testsupport::MakeField(0, name.c_str(), fldBcd);
        // Set before SetFieldPhysicalSize, so that the size is worked out from a descriptor that
        // already has its decimals.
        d.Decimals = 2;
        SetFieldPhysicalSize(d);
        return d;
    }
    case 'd': return testsupport::MakeField(0, name.c_str(), fldDate);
    case 'm': return testsupport::MakeField(0, name.c_str(), fldBlob, 0, fldstMemo);
    case 'B': return testsupport::MakeField(0, name.c_str(), fldBlob, 0, 0);
    default:
        // The digits after the letter are the length: c20 gives a string field of 20. The length
        // is narrowed to one byte, so N has to stay within 255.
        return testsupport::MakeField(0, name.c_str(), fldString,
                                      static_cast<std::uint8_t>(std::stoi(type.substr(1))));
    }
}

// The value of a field as text, read from a record of the cursor.
inline std::string FieldText(TDataCursor& cursor, int n, std::uint8_t* record)
{
    const TFieldDescriptor& d = *cursor.CursorField(n);
    if (d.FieldType == fldBlob) {
        std::uint32_t size = 0;
        // The byte at the field's offset is its null marker, tested before OpenBlob so that a NULL
        // is not opened at all. An open BLOB of size zero skips the read, is closed and gives an
        // empty text.
        if (record[d.Offset] == 0) return "NULL";
        if (cursor.OpenBlob(n, record, false, false, size, false, 1) != 0) return "?blob";
        std::string bytes(size, '\0');
        std::uint32_t read = 0;
        if (size > 0) cursor.ReadBlob(n, record, false, read, size, reinterpret_cast<std::uint8_t*>(bytes.data()), 0);
        cursor.CloseBlob(n, record, false, false);
        return bytes;
    }
    // At least 42 bytes and 8 more than the field takes: 42 for a 4-byte integer, 108 for a field
    // of 100. The zero fill also ends a string that uses its whole length.
    std::vector<std::uint8_t> value(std::max<std::size_t>(d.PhysicalSize, 34) + 8, 0);
    bool blank = true;
    cursor.GetFieldValue(n, record, blank, value.data());
    if (blank) return "NULL";
    char text[64];
    switch (d.FieldType) {
    case fldString: return std::string(reinterpret_cast<const char*>(value.data()));
    case fldSmallInt: return std::to_string(GetI16(value.data()));
    case fldWord: return std::to_string(GetU16(value.data()));
    case fldBoolean: return GetU16(value.data()) ? "true" : "false";
    case fldLargeInt: return std::to_string(GetI64(value.data()));
    case fldFloat:
        std::snprintf(text, sizeof text, "%.10g", GetF64(value.data()));
        return text;
    case fldBcd: {
        const Currency c = BcdToCurrency(LoadBcd(value.data()));
        const TBcd bcd = LoadBcd(value.data());
        // Currency counts ten-thousandths. The sign is written apart because the division drops it
        // for small values: -0.5 is -5000, and -5000 / 10000 is 0.
        std::snprintf(text, sizeof text, "%s%lld.%04lld", c < 0 ? "-" : "", static_cast<long long>((c < 0 ? -c : c) / 10000),
                      static_cast<long long>((c < 0 ? -c : c) % 10000));
        std::string out = text;
        // As many decimals as the value was stored with.
        const std::size_t dot = out.find('.');
        // For -1.25 stored with 2 places the text is "-1.2500" and the dot at 2, so 2 + 1 + 2 = 5
        // characters stay. Zero places cut the dot as well; more than 4 are capped, as the text
        // has no more digits.
        return out.substr(0, bcd.Places() == 0 ? dot : dot + 1 + std::min(bcd.Places(), 4));
    }
    // Integers and dates both end here, so a date column shows its stored number and not a
    // calendar date. PutFieldText expects the same form.
    default: return std::to_string(GetI32(value.data()));
    }
}

// Writes the text as the field's value ("NULL" or absent: none).
inline void PutFieldText(TDataCursor& cursor, int n, std::uint8_t* record, const std::string& text)
{
    const TFieldDescriptor& d = *cursor.CursorField(n);
    // The record stays untouched, so in Append the field keeps its state from InitRecordBuffer.
    // The word NULL itself can therefore not be stored in a string or memo.
    if (text == "NULL") return;
    std::vector<std::uint8_t> value(std::max<std::size_t>(d.PhysicalSize, 34) + 8, 0);
    switch (d.FieldType) {
    case fldBlob: {
        std::uint32_t size = 0;
        // The BLOB is left open here: Append passes the record on to AppendRecord in that state.
        cursor.OpenBlob(n, record, false, false, size, true, 2);
        cursor.WriteBlob(n, record, false, static_cast<std::uint32_t>(text.size()),
                         reinterpret_cast<const std::uint8_t*>(text.data()), 0);
        return;
    }
    // The limit is the scratch buffer, not the column's length; it keeps one zero byte behind the
    // text as its end.
    case fldString: std::memcpy(value.data(), text.data(), std::min(text.size(), value.size() - 1)); break;
    case fldSmallInt: PutI16(value.data(), static_cast<std::int16_t>(std::stoi(text))); break;
    case fldWord: PutU16(value.data(), static_cast<std::uint16_t>(std::stoi(text))); break;
    case fldBoolean: PutU16(value.data(), text == "true" ? 1 : 0); break;
    case fldLargeInt: PutI64(value.data(), std::stoll(text)); break;
    case fldFloat: PutF64(value.data(), std::stod(text)); break;
    case fldBcd: {
        Currency c = 0;
        TryFloatToCurrency(std::stod(text), c);
        StoreBcd(CurrencyToBcd(d.PhysicalScale, c), value.data());
        break;
    }
    default: PutI32(value.data(), std::stoi(text)); break;
    }
    cursor.PutFieldValue(n, record, false, true, value.data());
}

// Every record of the cursor from its first, the visible fields as text.
inline std::vector<std::string> CursorRows(TDataCursor& cursor)
{
    std::vector<std::string> rows;
    std::vector<std::uint8_t> record(cursor.GetRecordBufferSize(), 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
        std::string row;
        // A flag and not row.empty(), because the first field may be an empty string and still
        // needs the "|" after it.
        bool firstField = true;
        for (int n = 1; n <= cursor.GetCursorFieldCount(); ++n) {
            if (cursor.CursorField(n)->Hidden) continue;
            row += (firstField ? "" : "|") + FieldText(cursor, n, record.data());
            firstField = false;
        }
        rows.push_back(row);
        // The same record buffer takes the next row, so the BLOB state of this one is put back and
        // released first.
        cursor.RestoreBlobReferences(record.data(), false);
        cursor.FreeBlobBuffers(true, false);
    }
    cursor.SetToBegin();
    return rows;
}

inline std::vector<std::string> Sorted(std::vector<std::string> rows)
{
    // Order is by text, so "10" comes before "9"; expected rows must be sorted the same way.
    std::sort(rows.begin(), rows.end());
    return rows;
}

struct TSelectEnv : TSqlEnv {
    // A table of those columns and rows; secondary indexes by field positions (1-based).
    void Table(const std::string& name, const std::vector<std::string>& columns, const TTextRows& rows,
               const std::vector<std::vector<std::uint16_t>>& indexes = {})
    {
        std::vector<TFieldDescriptor> fields;
        for (const std::string& c : columns) fields.push_back(ColumnField(c));
        std::vector<TIndexDescriptor> secondary;
        for (std::size_t i = 0; i < indexes.size(); ++i) {
            TIndexDescriptor index;
            index.Name = ShortString("ix" + std::to_string(i + 1));
            index.FieldCount = static_cast<std::uint8_t>(indexes[i].size());
            for (std::size_t k = 0; k < indexes[i].size(); ++k) index.FieldNumbers[k] = indexes[i][k];
            secondary.push_back(index);
        }
        CreateSqlTable(Directory, name, fields, secondary);
        Append(name, rows);
    }
    void Append(const std::string& name, const TTextRows& rows)
    {
        TDataCursor cursor(Directory);
        cursor.SetTableName(name);
        cursor.Open();
        for (const auto& row : rows) {
            // A fresh buffer for each row. A row with fewer texts than columns leaves the
            // remaining fields as InitRecordBuffer set them.
            std::vector<std::uint8_t> buffer(cursor.GetRecordBufferSize(), 0);
            cursor.InitRecordBuffer(buffer.data());
            for (std::size_t i = 0; i < row.size(); ++i)
                PutFieldText(cursor, static_cast<int>(i + 1), buffer.data(), row[i]);
            cursor.AppendRecord(buffer.data(), false);
        }
        cursor.Close(false);
    }
    // The rows of the statement's result in result order; none when it returns no cursor.
    std::vector<std::string> Run(const std::string& text, bool live = false, std::int32_t maxRows = -1)
    {
        TQueryStatement statement(Directory);
        statement.RequestLive = live;
        statement.SetMaxRowCount(maxRows);
        if (Progress) statement.SetProgressCallback(this, &TSelectEnv::OnProgress);
        statement.Prepare(text);
        TDataCursor* result = nullptr;
        statement.Execute(result, 0, false, nullptr, nullptr);
        LastRows = statement.RowsAffected;
        LastLive = statement.Live;
        // The statement is local to Run, so the rows are copied out as text before it goes away.
        return result != nullptr ? CursorRows(*result) : std::vector<std::string>{};
    }
    static void OnProgress(void* owner, TQueryStatement*, int percent, bool& abort)
    {
        // The callback is static, so the environment comes back through the owner pointer that Run
        // registered.
        auto* env = static_cast<TSelectEnv*>(owner);
        env->Percents.push_back(percent);
        if (env->Progress) env->Progress(percent, abort);
    }
    // Has to be set before Run, which registers the callback only when this is filled; abort is
    // passed by reference, so the function can ask for a stop.
    std::function<void(int, bool&)> Progress;
    // Not cleared by Run: a test with several runs sees the percentages of all of them.
    std::vector<int> Percents;
    std::int32_t LastRows = 0;
    bool LastLive = false;
};

}  // namespace sqltest
