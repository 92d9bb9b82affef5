#pragma once
// Table definitions for the maintenance tests and their creation through a cursor.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/tables/BlobFile.h"
#include "tests/support/CursorTableFixture.h"

namespace maintenancetest {

using namespace cursortest;

// A whole table definition as CreateTable takes it.
struct TDefinition {
    std::uint16_t LocaleId = 0;
    std::uint16_t SortOrderId = 0;
    std::uint16_t UserMajorVersion = 3;
    std::uint16_t UserMinorVersion = 7;
    bool Encrypted = false;
    ShortString Password;
    ShortString Description{"Agency policies"};
    std::uint16_t BlobBlockSize = static_cast<std::uint16_t>(DefaultBlobBlockSize);
    std::vector<TFieldDescriptor> Fields;
    std::vector<TIndexDescriptor> Indexes = std::vector<TIndexDescriptor>(IndexSlotCount);
    int SecondaryCount = 0;
    bool AllowInternalPrimaryIndex = false;
    bool AllowComputedFields = false;

    int FieldCount() const { return static_cast<int>(Fields.size()); }
    TFieldDescriptor& Field(const char* name)
    {
        for (TFieldDescriptor& f : Fields)
            if (f.FieldName == ShortString(name)) return f;
        throw std::runtime_error("no such field");
    }
    TIndexDescriptor& Secondary(int n) { return Indexes[static_cast<std::size_t>(n)]; }
    void AddSecondary(const char* name, std::vector<std::uint16_t> numbers, bool unique = false)
    {
        TIndexDescriptor& d = Indexes[static_cast<std::size_t>(++SecondaryCount)];
        d.Name = name;
        d.Unique = unique;
        for (std::size_t i = 0; i < numbers.size(); ++i) d.FieldNumbers[i] = numbers[i];
    }
};

// ID (auto-increment), Name (string 20), Number (integer), Notes (memo), Amount (BCD, 2
// decimals); primary on Name, "ByNumber" on Number, the text index on Name and Notes.
// Sizes, offsets and key sizes are left for the checks to fill.
inline TDefinition PolicyDefinition()
{
    TDefinition d;
    d.Fields = {
        MakeField(1, "ID", fldInteger, 0, fldstAutoInc),
        MakeField(2, "Name", fldString, 20),
        MakeField(3, "Number", fldInteger),
        MakeField(4, "Notes", fldBlob, 0, fldstMemo),
        MakeField(5, "Amount", fldBcd),
    };
    d.Fields[4].Decimals = 2;
    d.Indexes[PrimaryIndexSlot].FieldNumbers[0] = 2;
    d.AddSecondary("ByNumber", {3});
    d.Indexes[SysTextSlot].FieldNumbers[0] = 2;
    d.Indexes[SysTextSlot].FieldNumbers[1] = 4;
    return d;
}

// Creates the cursor's table from the definition (normalised in place).
inline void CreateWith(TDataCursor& cursor, TDefinition& d, bool overwrite = false,
                       const TLanguageStringList* stopWords = nullptr, const TCharSet& spaceChars = TCharSet(),
                       const TCharSet& includeChars = TCharSet())
{
    cursor.CreateTable(d.LocaleId, d.SortOrderId, d.UserMajorVersion, d.UserMinorVersion, d.Encrypted, d.Password,
                       d.Description, d.BlobBlockSize, d.FieldCount(), d.Fields.data(), d.SecondaryCount,
                       d.Indexes.data(), d.AllowInternalPrimaryIndex, stopWords, spaceChars, includeChars, overwrite);
}

// A closed exclusive cursor on the table name.
inline std::unique_ptr<TDataCursor> MaintenanceCursor(TCursorEnv& env, const std::string& name)
{
    auto cursor = std::make_unique<TDataCursor>(env.Directory);
    cursor->SetTableName(name);
    cursor->SetExclusive(true);
    return cursor;
}

// The context item of an engine error.
inline std::string ContextOf(const EVellumEngineError& e, ErrorContextItem item)
{
    return e.ErrorContext[item].Str();
}

}  // namespace maintenancetest
