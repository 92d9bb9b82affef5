#pragma once
// Support of the date fix and ACORD log rebuild tests: tables of any shape made and filled
// through the table component, stored values written raw (so an unreadable day is written as
// it stands and the indexes agree with it), rows read back in index order, and a TSyncTable
// that can be told to fail a post or a Locate. Include it before any Qt header.

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "apps/qmrepair/SyncTable.h"
#include "engine/components/session/SessionList.h"
#include "engine/components/session/VellumSession.h"
#include "engine/components/table/VellumTable.h"
#include "engine/storage/base/LittleEndian.h"
#include "platform/db/fields/Field.h"

namespace qmrepairtest {

struct TColumn {
    std::string name;
    platform::db::TFieldType type;
    int size = 0;
    bool required = false;
};

struct TIndex {
    std::string name;  // "" for the primary index
    std::string fields;
    platform::db::TIndexOptions options;
};

// One stored value: NULL, a raw 32-bit value (integer, date day, time milliseconds), a raw
// timestamp, or a text (strings and memos).
using TCell = std::variant<std::monostate, std::int64_t, double, std::string>;
using TRow = std::vector<TCell>;

inline const TCell Null{};

inline void PrintTo(const TCell& cell, std::ostream* out)
{
    if (std::holds_alternative<std::monostate>(cell)) *out << "NULL";
    if (const auto* i = std::get_if<std::int64_t>(&cell)) *out << *i;
    if (const auto* d = std::get_if<double>(&cell)) *out << *d << "ts";
    if (const auto* s = std::get_if<std::string>(&cell)) *out << '"' << *s << '"';
}

inline void PrintTo(const TRow& row, std::ostream* out)
{
    *out << "{";
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i) *out << ", ";
        PrintTo(row[i], out);
    }
    *out << "}";
}

inline bool IsTextType(platform::db::TFieldType type)
{
    return type == platform::db::ftString || type == platform::db::ftMemo || type == platform::db::ftBlob;
}

inline std::unique_ptr<vellum::TVellumTable> TableOn(const std::string& folder, const std::string& name)
{
    vellum::DefaultSession()->SetActive(true);
    auto table = std::make_unique<vellum::TVellumTable>(nullptr);
    table->SetSessionName("Default");
    table->SetTableName(folder + name);
    return table;
}

inline void WriteCell(platform::db::TField& field, const TCell& cell)
{
    if (std::holds_alternative<std::monostate>(cell)) {
        field.Clear();
    } else if (const auto* text = std::get_if<std::string>(&cell)) {
        field.SetAsString(*text);
    } else if (const auto* stamp = std::get_if<double>(&cell)) {
        std::uint8_t stored[8];
        vellum::PutF64(stored, *stamp);
        field.SetData(stored);
    } else {
        std::uint8_t stored[4];
        vellum::PutI32(stored, static_cast<std::int32_t>(std::get<std::int64_t>(cell)));
        field.SetData(stored);
    }
}

inline TCell ReadCell(const platform::db::TField& field)
{
    if (field.IsNull()) return Null;
    if (IsTextType(field.DataType())) return field.AsString();
    std::vector<std::uint8_t> stored(static_cast<std::size_t>(field.DataSize()));
    field.GetData(stored.data());
    if (field.DataType() == platform::db::ftDateTime) return vellum::GetF64(stored.data());
    return std::int64_t{vellum::GetI32(stored.data())};
}

// Creates the table and appends the rows, every column of a row in order.
inline void MakeTable(const std::string& folder, const std::string& name, const std::vector<TColumn>& columns,
                      const std::vector<TIndex>& indexes, const std::vector<TRow>& rows)
{
    auto table = TableOn(folder, name);
    for (const TColumn& c : columns) table->FieldDefs().Add(c.name, c.type, c.size, c.required);
    for (const TIndex& i : indexes) table->IndexDefs().Add(i.name, i.fields, i.options);
    table->CreateTable();
    table->Open();
    for (const TRow& row : rows) {
        table->Append();
        for (std::size_t i = 0; i < row.size(); ++i) WriteCell(table->Fields()[static_cast<int>(i)], row[i]);
        table->Post();
    }
    table->Close();
}

// Every row in the order of the primary index.
inline std::vector<TRow> ReadTable(const std::string& folder, const std::string& name)
{
    auto table = TableOn(folder, name);
    table->Open();
    std::vector<TRow> rows;
    for (table->First(); !table->Eof(); table->Next()) {
        TRow row;
        for (int i = 0; i < table->Fields().Count(); ++i) row.push_back(ReadCell(table->Fields()[i]));
        rows.push_back(row);
    }
    table->Close();
    return rows;
}

// A TSyncTable whose posts and Locates can be made to fail, and whose opens are recorded.
class TSeamSyncTable : public qmrepair::TSyncTable {
public:
    struct TSeams {
        std::vector<std::string> opened;  // the table names, in order
        int posts = 0;
        int locates = 0;
        std::function<bool(int post)> failPost;      // true: the post raises
        std::function<bool(int locate)> failLocate;  // true: the Locate raises
    };

    TSeamSyncTable(platform::db::TComponent* owner, TSeams& seams) : TSyncTable(owner), seams_(seams) {}

    void Post() override
    {
        ++seams_.posts;
        if (seams_.failPost && seams_.failPost(seams_.posts))
            throw platform::EDatabaseError("post " + std::to_string(seams_.posts) + " refused");
        TSyncTable::Post();
    }
    bool Locate(const std::string& keyFields, const platform::db::Variant& keyValues,
                platform::db::TLocateOptions options) override
    {
        ++seams_.locates;
        if (seams_.failLocate && seams_.failLocate(seams_.locates))
            throw platform::EDatabaseError("locate " + std::to_string(seams_.locates) + " refused");
        return TSyncTable::Locate(keyFields, keyValues, options);
    }

protected:
    void DoBeforeOpen() override
    {
        seams_.opened.push_back(TableName());
        TSyncTable::DoBeforeOpen();
    }

private:
    TSeams& seams_;
};

}  // namespace qmrepairtest
