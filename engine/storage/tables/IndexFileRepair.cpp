// The check and repair of the index header and its descriptors, against the fields of the
// table. A unique index is never made stricter: one that would lose a key field is removed
// instead, and the record-number primary index never turns into a keyed one.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "engine/storage/base/StringHelpers.h"
#include "engine/storage/tables/DataFile.h"
#include "engine/storage/tables/IndexFile.h"
#include "engine/storage/tables/RepairMessages.h"
#include "engine/storage/tables/RepairNames.h"
#include "engine/storage/values/FieldTypes.h"

namespace vellum {

namespace {

constexpr std::uint16_t SysDeletedKeySize = 5;
constexpr std::uint16_t SysTextKeySize = 68;

bool IsEmptyDescriptor(const TIndexDescriptor& d)
{
    std::uint8_t image[IndexDescriptorSize];
    d.EncodeTo(image);
    for (std::uint8_t b : image)
        if (b != 0) return false;
    return true;
}

std::string IndexFinding(std::string_view text, const ShortString& name)
{
    std::string line(text);
    line += name.View();
    return line;
}

}  // namespace

bool TIndexFile::RepairHeader(TCursorServices& cursor, bool verifyOnly)
{
    TRepairFindings findings(cursor, verifyOnly);

    TDataFile* data = table_ != nullptr ? &table_->GetDataFile() : nullptr;
    // A key field names a field by its position (the data header check makes every field
    // number its position); BLOB fields cannot be keyed, and the text index takes only
    // strings and memos.
    auto keyField = [&](int slot, std::uint16_t number) -> const TFieldDescriptor* {
        const TFieldDescriptor* field = data != nullptr ? data->GetFieldDescriptor(number) : nullptr;
        if (field == nullptr) return nullptr;
        if (slot == SysTextSlot)
            return field->FieldType == fldString || (field->FieldType == fldBlob && field->SubType == fldstMemo)
                       ? field
                       : nullptr;
        return field->FieldType == fldBlob ? nullptr : field;
    };

    TIndexHeader work = header_;
    int count = work.SecondaryCount;
    if (count > MaxSecondaryIndexes) {
        findings.Log("Invalid secondary index count in header");
        // The slots behind the last one that holds anything were never used.
        count = MaxSecondaryIndexes;
        while (count > 0 && IsEmptyDescriptor(work.Descriptors[count])) --count;
        work.SecondaryCount = static_cast<std::uint8_t>(count);
    }

    // No page count, a file that is not whole pages (a crash while it grew) or a count of
    // pages the file does not hold: the rebuild that the finding forces makes the pages anew.
    const std::int64_t fileSize = GetFileSize();
    const std::int64_t filePages = std::max<std::int64_t>(fileSize - IndexHeaderSize, 0) / IndexPageSize;
    if (work.NextPage < 1 || fileSize % IndexPageSize != 0 || work.NextPage - 1 > filePages) {
        findings.Log("Invalid next page number in header");
        if (!verifyOnly) {
            work.NextPage = static_cast<std::int32_t>(std::min<std::int64_t>(filePages, MaxIndexPages) + 1);
        }
    }

    std::array<ShortString, IndexSlotCount> original;
    for (int s = 1; s <= count; ++s) original[s] = work.Descriptors[s].Name;
    auto duplicate = [&](int s) {
        for (int other = 1; other <= count; ++other)
            if (other != s && SameNameNoCase(original[other].View(), original[s].View())) return true;
        return false;
    };
    auto rename = [&](int s, std::string_view base, bool alwaysSuffix) {
        work.Descriptors[s].Name =
            UniqueRepairName(base, static_cast<std::size_t>(s), alwaysSuffix, [&](std::string_view name) {
                for (int other = 1; other <= count; ++other)
                    if (other != s && SameNameNoCase(work.Descriptors[other].Name.View(), name)) return true;
                return false;
            });
    };

    // Walks the field entries of a slot: answers the key size of the valid entries and
    // their number, or false when the slot is to be removed.
    auto checkFields = [&](int s, bool unique, int& keySize, int& valid) {
        TIndexDescriptor& d = work.Descriptors[s];
        keySize = 0;
        valid = 0;
        int i = 0;
        while (i < MaxIndexFields) {
            const std::uint16_t number = d.FieldNumbers[i];
            const TFieldDescriptor* field = nullptr;
            if (number == 0) {
                if (i + 1 == MaxIndexFields || d.FieldNumbers[i + 1] == 0) break;
            } else {
                field = keyField(s, number);
            }
            if (field != nullptr) {
                keySize += FieldKeySize(*field) + 1;
                ++valid;
                ++i;
                continue;
            }
            const std::string finding =
                IndexFinding("Invalid field number " + std::to_string(number) + " in index ", d.Name);
            // Dropping a named field would narrow a unique key: the index goes instead.
            if (number != 0 && unique) {
                findings.Log(finding, RepairIndexRemoved);
                return false;
            }
            findings.Log(finding, RepairFieldRemoved);
            if (verifyOnly) {
                ++i;
                continue;
            }
            for (int k = i; k + 1 < MaxIndexFields; ++k) {
                d.FieldNumbers[k] = d.FieldNumbers[k + 1];
                d.FieldDescending[k] = d.FieldDescending[k + 1];
            }
            d.FieldNumbers[MaxIndexFields - 1] = 0;
            d.FieldDescending[MaxIndexFields - 1] = 0;
        }
        return true;
    };
    auto checkCountAndPages = [&](int s, int valid) {
        TIndexDescriptor& d = work.Descriptors[s];
        if (d.FieldCount != valid) {
            findings.Log(IndexFinding("Invalid key field count of " + std::to_string(d.FieldCount) + " for index ", d.Name));
            if (!verifyOnly) d.FieldCount = static_cast<std::uint8_t>(valid);
        }
        // Pointers are only reported: the index rebuild that follows replaces the pages.
        if (!IsValidPageNumber(d.RootPage)) findings.Log(IndexFinding("Invalid root page pointer for index ", d.Name));
        if (!IsValidPageNumber(d.FreePage)) findings.Log(IndexFinding("Invalid free page pointer for index ", d.Name));
        if (!IsValidPageNumber(d.DataRootPage)) findings.Log(IndexFinding("Invalid data root page pointer for index ", d.Name));
    };

    // A stored name longer than its place: the image holds it cut to 30 characters, which
    // the repair writes back.
    auto nameTooLong = [&](int s) {
        return rawHeader_[IndexHeaderDescriptorsOffset + static_cast<std::size_t>(IndexDescriptorSize) * s] >
               MaxIndexNameLength;
    };

    std::array<bool, IndexSlotCount> removal{};
    for (int s = 0; s <= count; ++s) {
        TIndexDescriptor& d = work.Descriptors[s];
        const bool internalPrimary = s == PrimaryIndexSlot && work.InternalPrimaryIndex;
        if (s == PrimaryIndexSlot) {
            // The primary index has no name, and a keyed one is unique.
            if (!d.Name.empty() || nameTooLong(s)) {
                findings.Log(IndexFinding("Invalid index name for index ", d.Name));
                if (!verifyOnly) d.Name.Clear();
            }
            if (!internalPrimary && !d.Unique) {
                findings.Log("Invalid unique flag for primary index");
                if (!verifyOnly) d.Unique = true;
            }
        } else if (nameTooLong(s)) {
            findings.Log(IndexFinding("Invalid index name for index ", d.Name));
            if (!verifyOnly) rename(s, d.Name.View(), false);
        } else {
            // A stored header never holds a temporary index: the flag is damage.
            if (!verifyOnly) d.Temporary = false;
            if (!StartsAsIdentifier(TrimBlanks(d.Name.View()))) {
                findings.Log(IndexFinding("Invalid index name for index ", d.Name));
                if (!verifyOnly) rename(s, "_" + d.Name.Str(), false);
            } else if (duplicate(s)) {
                findings.Log(IndexFinding("Duplicate index name for index ", d.Name));
                if (!verifyOnly) rename(s, d.Name.View(), true);
            }
        }

        // The pages are built anew in the index's compression by the rebuild that follows.
        if (d.Compression > kcBoth) {
            findings.Log(IndexFinding("Invalid key compression for index ", d.Name));
            if (!verifyOnly) d.Compression = kcNone;
        }

        if (internalPrimary) {
            // The record-number primary index stays; a field in slot 0 is the damage.
            if (keyField(s, d.FieldNumbers[0]) != nullptr) {
                findings.Log("Invalid internal primary index flag in header");
                if (!verifyOnly) d.Clear();
                continue;
            }
            // The entries stay empty: the first one that is not names the gap or the lost field.
            const auto entry = std::find_if(d.FieldNumbers.begin(), d.FieldNumbers.end(),
                                            [](std::uint16_t number) { return number != 0; });
            if (entry != d.FieldNumbers.end()) {
                findings.Log(IndexFinding("Invalid field number " + std::to_string(d.FieldNumbers[0]) + " in index ", d.Name),
                             RepairFieldRemoved);
                if (!verifyOnly) {
                    d.FieldNumbers.fill(0);
                    d.FieldDescending.fill(0);
                }
            }
            checkCountAndPages(s, 0);
            if (d.KeySize != 0) {
                findings.Log(IndexFinding("Invalid key size of " + std::to_string(d.KeySize) + " for index ", d.Name));
                if (!verifyOnly) d.KeySize = 0;
            }
            continue;
        }

        const bool unique = s == PrimaryIndexSlot || d.Unique;
        int keySize = 0;
        int valid = 0;
        if (!checkFields(s, unique, keySize, valid)) {
            removal[s] = true;
            continue;
        }
        if (s == PrimaryIndexSlot && valid == 0) {
            findings.Log("Invalid internal primary index flag in header");
            if (!verifyOnly) {
                work.InternalPrimaryIndex = true;
                d.Clear();
            }
            continue;
        }
        if (keySize > MaxKeySize || keySize == 0) {
            findings.Log(IndexFinding("Invalid key size of " + std::to_string(keySize) + " for index ", d.Name),
                RepairIndexRemoved);
            removal[s] = true;
            continue;
        }
        const int stored = keySize + (unique ? 0 : RecordIdSuffixSize);
        if (d.KeySize != stored) {
            findings.Log(IndexFinding("Invalid key size of " + std::to_string(d.KeySize) + " for index ", d.Name));
            if (!verifyOnly) d.KeySize = static_cast<std::uint16_t>(stored);
        }
        checkCountAndPages(s, valid);
    }

    {
        if (nameTooLong(SysTextSlot))
            findings.Log(IndexFinding("Invalid index name for index ", work.Descriptors[SysTextSlot].Name));
        int keySize = 0;
        int valid = 0;
        checkFields(SysTextSlot, false, keySize, valid);
        checkCountAndPages(SysTextSlot, valid);
    }

    // Only a repair open takes another version; an ordinary open refuses the table.
    if (work.Version != IndexFileVersion) findings.Log("Invalid index version in header");

    if (!verifyOnly) {
        header_ = work;
        for (int s = count; s >= 0; --s)
            if (removal[s]) DeleteIndex(s, true);
        TIndexDescriptor& deleted = header_.Descriptors[SysDeletedSlot];
        deleted.Name = "Sys Deleted";
        deleted.KeySize = SysDeletedKeySize;
        deleted.Compression = kcNone;
        deleted.FieldCount = 0;
        deleted.FieldNumbers.fill(0);
        deleted.FieldDescending.fill(0);
        TIndexDescriptor& text = header_.Descriptors[SysTextSlot];
        text.Name = "Sys Text";
        text.KeySize = SysTextKeySize;
        text.Compression = kcBoth;
        header_.Version = IndexFileVersion;
        MarkHeaderChanged();
    }
    return findings.Sound();
}

}  // namespace vellum
