// The check and repair of the data header and the field descriptors.
//
// The record layout (field offsets and record size) is changed only where the stored data
// proves the new layout: the offsets computed from the descriptors must agree with the
// stored offsets except for single, isolated ones, and a new record size must divide the
// record area of the file while the stored one is not confirmed by it. Otherwise every
// layout finding "cannot be fixed" and the stored layout stays, records and all.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/base/StringHelpers.h"
#include "engine/storage/tables/DataFile.h"
#include "engine/storage/tables/RepairMessages.h"
#include "engine/storage/tables/RepairNames.h"
#include "engine/storage/values/FieldTypes.h"
#include "engine/storage/values/LanguageDrivers.h"
#include "engine/storage/values/ValueText.h"

namespace vellum {

namespace {

constexpr int RepairedMaxDeclaredSize = MaxDeclaredSize;

// What the descriptors say about one field, before anything is changed.
struct TFieldPlan {
    bool Unfixable = false;        // unknown type or a declared size of 0
    std::uint8_t PlannedSize = 0;  // the declared size after the size check
    std::uint8_t PhysicalSize = 0; // the physical size the layout is computed with
    bool Placed = false;           // has bytes of its own in the record
    std::uint32_t Offset = 0;      // offset in the computed layout
};

struct TLayoutPlan {
    std::vector<TFieldPlan> Fields;
    std::uint32_t RecordSize = FirstFieldOffset;
    // The computed layout may replace the stored one.
    bool Proven = false;
};

TLayoutPlan PlanLayout(const std::vector<TFieldDescriptor>& fields, std::uint16_t storedRecordSize,
                       std::int64_t body, std::uint32_t storedCount)
{
    TLayoutPlan plan;
    plan.Fields.resize(fields.size());
    std::vector<bool> mismatches;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const TFieldDescriptor& d = fields[i];
        TFieldPlan& f = plan.Fields[i];
        f.PlannedSize = d.Size;
        if (HasDeclaredSize(d.FieldType)) {
            if (d.Size > RepairedMaxDeclaredSize) f.PlannedSize = RepairedMaxDeclaredSize;
            f.Unfixable = d.Size == 0;
        } else {
            f.PlannedSize = 0;
        }
        if (d.FieldType == fldUnknown) f.Unfixable = true;
        // Without a known size the stored one is the best guess of the field's place.
        f.PhysicalSize = f.Unfixable ? d.PhysicalSize
                                     : static_cast<std::uint8_t>(FieldPhysicalSize(d.FieldType, f.PlannedSize));
        f.Placed = d.HasRecordPlace();
        if (d.IsAutoInc()) {
            f.Offset = AutoIncFieldOffset;
        } else if (f.Placed) {
            f.Offset = plan.RecordSize;
            plan.RecordSize += static_cast<std::uint32_t>(f.PhysicalSize) + 1;
            mismatches.push_back(d.Offset != f.Offset);
        }
    }
    const bool sizeMismatch = storedRecordSize != plan.RecordSize;
    mismatches.push_back(sizeMismatch);

    // Two neighbouring places that both disagree mean the fields moved: a size or a type
    // changed, not one damaged offset.
    plan.Proven = plan.RecordSize <= MaxRecordSize;
    for (std::size_t i = 1; i < mismatches.size(); ++i)
        if (mismatches[i] && mismatches[i - 1]) plan.Proven = false;
    if (sizeMismatch && body > 0) {
        if (body % plan.RecordSize != 0) plan.Proven = false;
        const bool storedConfirmed = storedRecordSize > 0 && body % storedRecordSize == 0 &&
                                     body / storedRecordSize == static_cast<std::int64_t>(storedCount);
        if (storedConfirmed) plan.Proven = false;
    }
    return plan;
}

std::string FieldFinding(std::string_view text, const ShortString& name)
{
    std::string line(text);
    line += name.View();
    line += " in table header";
    return line;
}

// Equal stored forms, and texts of equal length (the stored form cuts an overlong text).
bool SameDescriptor(const TFieldDescriptor& a, const TFieldDescriptor& b)
{
    std::uint8_t x[FieldDescriptorSize];
    std::uint8_t y[FieldDescriptorSize];
    a.Encode(x);
    b.Encode(y);
    return std::equal(x, x + FieldDescriptorSize, y) && a.FieldName.size() == b.FieldName.size() &&
           a.Description.size() == b.Description.size() && a.MinValue.size() == b.MinValue.size() &&
           a.MaxValue.size() == b.MaxValue.size() && a.DefaultValue.size() == b.DefaultValue.size();
}

}  // namespace

bool TDataFile::RepairHeader(TCursorServices& cursor, bool verifyOnly)
{
    TRepairFindings findings(cursor, verifyOnly);
    // A table has at least one field, and a torn header write leaves zeroed descriptors:
    // no layout can be derived from such a header without destroying the records.
    const auto zeroed = [](const TFieldDescriptor& d) {
        return d.FieldType == fldUnknown && d.FieldNumber == 0 && d.FieldName.empty() && d.Offset == 0;
    };
    layoutUntrusted_ = header_.FieldCount == 0 || descriptors_.size() != header_.FieldCount ||
                       std::any_of(descriptors_.begin(), descriptors_.end(), zeroed);
    if (layoutUntrusted_) {
        findings.Log("Invalid field count in table header", RepairCannotBeFixed);
        return false;
    }
    const std::uint16_t storedRecordSize = header_.RecordSize;

    std::vector<TFieldDescriptor> fields = descriptors_;
    const std::int64_t body = GetFileSize() - static_cast<std::int64_t>(RecordsStart());
    const TLayoutPlan plan = PlanLayout(fields, header_.RecordSize, body, GetPhysicalRecordCount());
    const std::string_view layoutSuffix = plan.Proven ? RepairFixed : RepairCannotBeFixed;

    // Duplicates are judged on the names as they stood at the start; new names are checked
    // against the names as they stand.
    std::vector<ShortString> original(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) original[i] = fields[i].FieldName;
    auto duplicate = [&](std::size_t i) {
        if (TrimBlanks(original[i].View()).empty()) return false;
        for (std::size_t j = 0; j < original.size(); ++j)
            if (j != i && SameNameNoCase(original[j].View(), original[i].View())) return true;
        return false;
    };
    auto rename = [&](std::size_t i, std::string_view base, bool alwaysSuffix) {
        fields[i].FieldName = UniqueRepairName(base, i + 1, alwaysSuffix, [&](std::string_view name) {
            for (std::size_t j = 0; j < fields.size(); ++j)
                if (j != i && SameNameNoCase(fields[j].FieldName.View(), name)) return true;
            return false;
        });
    };

    std::uint16_t blobFields = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        TFieldDescriptor& d = fields[i];
        const TFieldPlan& f = plan.Fields[i];
        const std::string position = std::to_string(i + 1);
        if (d.FieldType == BlobFieldType) ++blobFields;

        if (TrimBlanks(d.FieldName.View()).empty()) {
            findings.Log("Invalid field name (blank) for field # " + position + " in table header");
            if (!verifyOnly) rename(i, "Repaired_Fld" + position, false);
        } else if (!StartsAsIdentifier(d.FieldName.View())) {
            findings.Log(FieldFinding("Invalid field name (first character) for field ", d.FieldName));
            if (!verifyOnly) rename(i, "_" + d.FieldName.Str(), false);
        }
        if (d.FieldName.size() > MaxRepairNameLength) {
            findings.Log(FieldFinding("Invalid field name (too long) for field ", d.FieldName));
            if (!verifyOnly) rename(i, d.FieldName.View(), false);
        }
        if (duplicate(i)) {
            findings.Log(FieldFinding("Invalid field name (duplicate) for field ", d.FieldName));
            if (!verifyOnly) rename(i, d.FieldName.View(), true);
        }

        if (d.FieldType == fldUnknown)
            findings.Log(FieldFinding("Invalid field data type (Unknown) for field ", d.FieldName), RepairCannotBeFixed);

        if (HasDeclaredSize(d.FieldType)) {
            if (d.Size > RepairedMaxDeclaredSize || d.Size == 0) {
                const std::string_view suffix = d.Size == 0 ? RepairCannotBeFixed : layoutSuffix;
                findings.Log(FieldFinding("Invalid field length for field ", d.FieldName) + " (" + std::to_string(d.Size) + ")",
                    suffix);
                if (!verifyOnly && suffix == RepairFixed) d.Size = f.PlannedSize;
            }
        } else if (d.Size != 0) {
            findings.Log(FieldFinding("Invalid field length for field ", d.FieldName));
            if (!verifyOnly) d.Size = 0;
        }

        // A text longer than its place is as invalid as one the type cannot read.
        auto checkText = [&](ShortString& text, std::string_view what) {
            if (text.size() <= FieldValueTextCapacity && IsValidFieldText(text.View(), d.FieldType)) return;
            findings.Log(FieldFinding(std::string("Invalid ") + std::string(what) + " value for field ", d.FieldName));
            if (!verifyOnly) text.Clear();
        };
        checkText(d.DefaultValue, "default");
        checkText(d.MinValue, "minimum");
        checkText(d.MaxValue, "maximum");

        if (d.Decimals != 0 && d.FieldType != fldBcd) {
            findings.Log(FieldFinding("Invalid field decimals for field ", d.FieldName));
            if (!verifyOnly) d.Decimals = 0;
        }

        if ((d.IsAutoInc() || f.Placed) && d.Offset != f.Offset) {
            findings.Log(FieldFinding("Invalid field offset for field ", d.FieldName), layoutSuffix);
            if (!verifyOnly && plan.Proven) d.Offset = static_cast<std::uint16_t>(f.Offset);
        }

        if (d.FieldNumber != i + 1) {
            findings.Log(FieldFinding("Invalid field number for field ", d.FieldName));
            if (!verifyOnly) d.FieldNumber = static_cast<std::uint16_t>(i + 1);
        }

        if (!verifyOnly) {
            if (plan.Proven && !f.Unfixable) d.PhysicalSize = f.PhysicalSize;
            d.PhysicalScale = d.Decimals;
            if (d.Description.size() > FieldDescriptionCapacity) d.Description.SetLength(FieldDescriptionCapacity);
        }
    }

    if (header_.RecordSize != plan.RecordSize) {
        findings.Log("Invalid physical record length in table header", layoutSuffix);
        if (!verifyOnly && plan.Proven) header_.RecordSize = static_cast<std::uint16_t>(plan.RecordSize);
    }

    // The counts follow the layout that stays: the computed one when proven, else the stored.
    const std::int64_t recordSize = plan.Proven ? plan.RecordSize : header_.RecordSize;
    if (recordSize > 0) {
        const std::int64_t records = body > 0 ? body / recordSize : 0;
        if (body > 0 && body % recordSize != 0) {
            // Cut before the line is logged: a failed truncation raises with nothing reported fixed.
            if (!verifyOnly && plan.Proven) {
                WriteAt(static_cast<std::int64_t>(RecordsStart()) + records * recordSize, nullptr, 0);
                if (table_->GetForceBufferFlush()) Flush();
            }
            findings.Log("Physical records not aligned on even record size boundaries", layoutSuffix);
        }
        if (header_.NextRecordNumber != records + 1) {
            findings.Log("Physical record count not correct");
            if (!verifyOnly) header_.NextRecordNumber = static_cast<std::int32_t>(records + 1);
        }
        if (header_.FirstFreeRecord < 0 || header_.FirstFreeRecord > records) {
            findings.Log("Invalid next free record pointer");
            if (!verifyOnly) header_.FirstFreeRecord = 0;
        }
    }

    if (header_.BlobFieldCount != blobFields) {
        findings.Log("Invalid BLOB field count in table header");
        if (!verifyOnly) header_.BlobFieldCount = blobFields;
    }
    // Only a repair open takes another version; an ordinary open refuses the table.
    if (header_.Version != TableFileVersion) findings.Log("Invalid table version in table header");
    // No open takes a language driver it cannot load; language 0 orders every table.
    languageReset_ = false;
    if (header_.LocaleId != 0 && !IsLanguagePairUsable(header_.LocaleId, header_.SortOrderId)) {
        findings.Log("Invalid language driver in table header");
        if (!verifyOnly) {
            header_.LocaleId = 0;
            header_.SortOrderId = 0;
            languageReset_ = true;
        }
    }

    if (!verifyOnly) {
        // The records are read in the layout that stays.
        if (header_.RecordSize != storedRecordSize) {
            DropCachedRecords();
            SizeRecordCache();
        }
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (!SameDescriptor(fields[i], descriptors_[i])) descriptorsChanged_ = true;
        descriptors_ = std::move(fields);
        header_.Version = TableFileVersion;
        // The record pass puts every deleted record back on the chain.
        header_.FirstFreeRecord = 0;
        MarkHeaderChanged();
    }
    return findings.Sound();
}

}  // namespace vellum
