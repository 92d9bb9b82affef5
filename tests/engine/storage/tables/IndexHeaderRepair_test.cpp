// The index header check of verification and repair: names, field entries, key sizes and
// counts, the primary index flag, page pointers, the system slots and the secondary count,
// with the lines of both modes; unique indexes are removed rather than narrowed.

#include <gtest/gtest.h>

#include "tests/engine/storage/tables/RepairTestSupport.h"

namespace vellum::repairtest {
namespace {

// Slots of the fixture's two secondary indexes, after the primary in slot 0. They hold while no
// index has been removed: once ByName is gone, ByCount is read from slot 1.
constexpr int ByName = 1;
constexpr int ByCount = 2;


// Turns an edit of one descriptor into the damage step of a repair case. The edit is captured by
// value because the returned function runs later, inside RunRepairCase, when the argument no
// longer exists. It is applied to the header in the index file, addressed by path.
std::function<void(TRepairTable&)> Slot(int slot, std::function<void(TIndexDescriptor&)> edit)
{
    return [slot, edit](TRepairTable& t) {
        surgeon::EditIndexHeader(t.IndexPath(), [&](TIndexHeader& h) { edit(h.Descriptors[slot]); });
    };
}

// The same for damage that Slot cannot express: fields of the header itself, or several
// descriptors changed together.
std::function<void(TRepairTable&)> Header(std::function<void(TIndexHeader&)> edit)
{
    return [edit](TRepairTable& t) { surgeon::EditIndexHeader(t.IndexPath(), edit); };
}

// Reads the descriptor through the table's index object, so the check functions see what the
// engine has loaded and not the raw bytes of the file.
const TIndexDescriptor& Index(TRepairTable& t, int slot) { return t.Index->GetIndexDescriptor(slot); }

// Replaces the whole field list: entries after the given ones become 0. FieldCount and KeySize
// keep their stored values, so a case that changes the number of fields either sets them too or
// expects findings about them. The list must not be longer than FieldNumbers.
void SetFields(TIndexDescriptor& d, std::initializer_list<std::uint16_t> fields)
{
    d.FieldNumbers.fill(0);
    int i = 0;
    for (std::uint16_t f : fields) d.FieldNumbers[i++] = f;
}

// The index rebuild that a finding forces starts by emptying the index file.
void Rebuild(TRepairTable& t) { t.Index->Empty(); }

using IndexHeaderRepairTest = TRepairTest;

TEST_F(IndexHeaderRepairTest, NamesBecomeValidAndUnique)
{
    // The finding texts are shared by both modes: verification reports them as they stand, and
    // repair reports them wrapped by Fixed.
    const std::string digit = "Invalid index name for index 9Name";
    // Names are compared without regard to case, so ByName, BYNAME and byname form one group. Each
    // member is reported under its own spelling.
    const std::string dup1 = "Duplicate index name for index ByName";
    const std::string dup2 = "Duplicate index name for index BYNAME";
    const std::string dup3 = "Duplicate index name for index byname";
    const TRepairCase cases[] = {
        {"digit first", Slot(ByName, [](TIndexDescriptor& d) { d.Name = "9Name"; }), {digit}, {Fixed(digit)},
         [](TRepairTable& t, const TMemoRefs&) { EXPECT_EQ("_9Name", Index(t, ByName).Name.Str()); }},
        {"two equal names", Slot(ByCount, [](TIndexDescriptor& d) { d.Name = "BYNAME"; }), {dup1, dup2},
         {Fixed(dup1), Fixed(dup2)},
         [](TRepairTable& t, const TMemoRefs&) {
             // Neither index of the pair keeps the plain name: ByName becomes ByName_1 and BYNAME
             // becomes BYNAME_2, with the spelling of the stem untouched.
             EXPECT_EQ("ByName_1", Index(t, ByName).Name.Str());
             EXPECT_EQ("BYNAME_2", Index(t, ByCount).Name.Str());
         }},
        {"three equal names",
         Header([](TIndexHeader& h) {
             h.Descriptors[ByCount].Name = "BYNAME";
             // Slot 3 starts as a full copy of ByName, so its fields, sizes and flags are valid
             // and the name is all that can be reported.
             h.Descriptors[3] = h.Descriptors[ByName];
             h.Descriptors[3].Name = "byname";
             // Without the higher count slot 3 would lie behind the secondary indexes in use, and
             // the third name would not take part in the comparison.
             h.SecondaryCount = 3;
         }),
         {dup1, dup2, dup3}, {Fixed(dup1), Fixed(dup2), Fixed(dup3)},
         [](TRepairTable& t, const TMemoRefs&) { EXPECT_EQ("byname_3", Index(t, 3).Name.Str()); }},
        // The open refuses both, so both are findings.
        {"primary with a name and not unique",
         Slot(PrimaryIndexSlot,
              [](TIndexDescriptor& d) {
                  // A primary index must have an empty name and be unique. Breaking both at once
                  // shows that one run reports and mends the two independently.
                  d.Name = "P";
                  d.Unique = false;
              }),
         {"Invalid index name for index P", "Invalid unique flag for primary index"},
         {Fixed("Invalid index name for index P"), Fixed("Invalid unique flag for primary index")},
         [](TRepairTable& t, const TMemoRefs&) {
             EXPECT_TRUE(Index(t, PrimaryIndexSlot).Name.empty());
             EXPECT_TRUE(Index(t, PrimaryIndexSlot).Unique);
         }},
    };
    for (const TRepairCase& c : cases) RunRepairCase(c);
}

TEST_F(IndexHeaderRepairTest, FieldEntriesKeySizesAndCounts)
{
    const std::string gap = "Invalid field number 0 in index ByCount";
    const std::string unknown = "Invalid field number 99 in index ByCount";
    const std::string uniqueLoses = "Invalid field number 99 in index ByName";
    const std::string blob = "Invalid field number 4 in index ByCount";
    const std::string keyOf9 = "Invalid key size of 9 for index ByCount";
    // This 0 is not the stored size, which SetFields leaves alone; it appears when no usable field
    // remains. An ordinary secondary index is then removed, because there is nothing left to build
    // a key from.
    const std::string keyOf0 = "Invalid key size of 0 for index ByCount";
    const std::string keyOf30 = "Invalid key size of 30 for index ByName";
    const std::string count2 = "Invalid key field count of 2 for index ByCount";
    const std::string count3 = "Invalid key field count of 3 for index ByName";
    // Lines of a removal replace the Fixed form: repair appends one of these two endings to the
    // text that verification reports.
    const std::string removed = ", error fixed and field removed from index";
    const std::string indexRemoved = ", error fixed and index removed";
    // The text index may end up without fields. Its integer entry is dropped and the count goes
    // from 1 to 0, but the index stays, where an ordinary secondary index would be removed.
    const std::string textEntry = "Invalid field number 3 in index Sys Text";
    const std::string textCount = "Invalid key field count of 1 for index Sys Text";
    // Removing ByName moves ByCount down from slot 2, so the check reads slot 1 by number instead
    // of using the constant.
    auto onlyByCountLeft = [](TRepairTable& t, const TMemoRefs&) {
        EXPECT_EQ(1, t.Index->GetSecondaryIndexCount());
        EXPECT_EQ("ByCount", Index(t, 1).Name.Str());
    };
    auto onlyByNameLeft = [](TRepairTable& t, const TMemoRefs&) {
        EXPECT_EQ(1, t.Index->GetSecondaryIndexCount());
        EXPECT_EQ("ByName", Index(t, 1).Name.Str());
    };

    const TRepairCase cases[] = {
        // Entries 3, 0, 1: the gap goes, the fields stay (a wider key for a non-unique index).
        {"gap in the entries",
         Slot(ByCount,
              [](TIndexDescriptor& d) {
                  // The count of 2 matches the two entries that are not 0, so there is no count
                  // finding. The stored size of 9 covers one integer field and is reported because
                  // fields 3 and 1 both stay.
                  SetFields(d, {3, 0, 1});
                  d.FieldCount = 2;
              }),
         {gap, keyOf9}, {gap + removed, Fixed(keyOf9)},
         [](TRepairTable& t, const TMemoRefs&) {
             // The entries close up in their old order: 3, 0, 1 becomes 3, 1, 0.
             EXPECT_EQ(3, Index(t, ByCount).FieldNumbers[0]);
             EXPECT_EQ(1, Index(t, ByCount).FieldNumbers[1]);
             EXPECT_EQ(0, Index(t, ByCount).FieldNumbers[2]);
             // Each integer field takes one byte more than its physical size, and the record id
             // suffix is added once for the whole key, since ByCount is not unique.
             EXPECT_EQ(2 * (FieldPhysicalSize(fldInteger, 0) + 1) + RecordIdSuffixSize, Index(t, ByCount).KeySize);
         }},
        {"no such field",
         Slot(ByCount,
              [](TIndexDescriptor& d) {
                  // Dropping 99 leaves field 3 alone. The stored size of 9 is right for that
                  // single field, so the count of 2 is the one follow-up finding.
                  SetFields(d, {3, 99});
                  d.FieldCount = 2;
              }),
         {unknown, count2}, {unknown + removed, Fixed(count2)},
         [](TRepairTable& t, const TMemoRefs&) { EXPECT_EQ(1, Index(t, ByCount).FieldCount); }},
        {"a unique index that would lose a field",
         Slot(ByName,
              [](TIndexDescriptor& d) {
                  // Without field 99 the key would have to be unique on field 2 alone, a stricter
                  // rule than the one stored. The index goes as a whole, and its count and size
                  // are no longer examined.
                  SetFields(d, {2, 99});
                  d.FieldCount = 2;
              }),
         {uniqueLoses}, {uniqueLoses + indexRemoved}, onlyByCountLeft},
        {"a BLOB field in a key", Slot(ByCount, [](TIndexDescriptor& d) { SetFields(d, {4}); }), {blob, keyOf0},
         {blob + removed, keyOf0 + indexRemoved}, onlyByNameLeft},
        {"no fields at all", Slot(ByCount, [](TIndexDescriptor& d) { SetFields(d, {}); }), {keyOf0},
         {keyOf0 + indexRemoved}, onlyByNameLeft},
        {"stored key size", Slot(ByName, [](TIndexDescriptor& d) { d.KeySize = 30; }), {keyOf30}, {Fixed(keyOf30)},
         [](TRepairTable& t, const TMemoRefs&) {
             // A unique key carries no record id suffix, so the size is that of the string field
             // plus one byte.
             EXPECT_EQ(FieldPhysicalSize(fldString, 20) + 1, Index(t, ByName).KeySize);
         }},
        {"stored field count", Slot(ByName, [](TIndexDescriptor& d) { d.FieldCount = 3; }), {count3},
         {Fixed(count3)}, [](TRepairTable& t, const TMemoRefs&) { EXPECT_EQ(1, Index(t, ByName).FieldCount); }},
        {"an integer in the text index", Slot(SysTextSlot, [](TIndexDescriptor& d) { SetFields(d, {3}); }),
         {textEntry, textCount}, {textEntry + removed, Fixed(textCount)},
         [](TRepairTable& t, const TMemoRefs&) { EXPECT_EQ(0, Index(t, SysTextSlot).FieldCount); }},
    };
    for (const TRepairCase& c : cases) RunRepairCase(c);
}

TEST_F(IndexHeaderRepairTest, TheRecordNumberPrimaryIndexStays)
{
    // One text serves both ways in which the flag and slot 0 can disagree: flag set with a field
    // present, and flag clear with no field. Either way the repaired table has a record-number
    // primary index.
    const std::string flag = "Invalid internal primary index flag in header";
    const TRepairCase cases[] = {
        // The flag is believed: the record-number index never turns into an enforced key.
        {"flag set while slot 0 names a field", Header([](TIndexHeader& h) { h.InternalPrimaryIndex = true; }),
         {flag}, {Fixed(flag)},
         [](TRepairTable& t, const TMemoRefs&) {
             // The damage itself already set this flag. The emptied field entry on the next line
             // is what shows that slot 0 was brought in line with it.
             EXPECT_TRUE(t.Index->GetInternalPrimaryIndex());
             EXPECT_EQ(0, Index(t, PrimaryIndexSlot).FieldNumbers[0]);
         }},
        {"slot 0 without a field and the flag clear",
         Slot(PrimaryIndexSlot, [](TIndexDescriptor& d) { SetFields(d, {}); }), {flag}, {Fixed(flag)},
         [](TRepairTable& t, const TMemoRefs&) { EXPECT_TRUE(t.Index->GetInternalPrimaryIndex()); }},
    };
    for (const TRepairCase& c : cases) RunRepairCase(c);
}

TEST_F(IndexHeaderRepairTest, PagePointersForceTheRebuildAndTheSystemSlotsAreReset)
{
    // The fixture's indexes hold no pages, so 5 and 2 lie beyond the end of the file, while -1 is
    // out of range for any file. All three cases pass Rebuild because repairing the pointer alone
    // would not give a usable tree.
    const std::string root = "Invalid root page pointer for index ByName";
    const std::string free = "Invalid free page pointer for index Sys Text";
    const std::string data = "Invalid data root page pointer for index ByCount";
    // The repaired count is 2 and not the limit of 30, so it comes down to the indexes that really
    // exist.
    const std::string count = "Invalid secondary index count in header";
    const TRepairCase cases[] = {
        {"root beyond the pages", Slot(ByName, [](TIndexDescriptor& d) { d.RootPage = 5; }), {root}, {Fixed(root)},
         {}, true, Rebuild},
        {"text free head negative", Slot(SysTextSlot, [](TIndexDescriptor& d) { d.FreePage = -1; }), {free},
         {Fixed(free)}, {}, true, Rebuild},
        {"data root beyond the pages", Slot(ByCount, [](TIndexDescriptor& d) { d.DataRootPage = 2; }), {data},
         {Fixed(data)}, {}, true, Rebuild},
        {"system slots (silent)",
         Header([](TIndexHeader& h) {
             // Both line lists of this case are empty. The check function alone shows that the
             // four spoiled values were put back.
             h.Descriptors[SysDeletedSlot].Name = "Junk";
             h.Descriptors[SysDeletedSlot].KeySize = 40;
             h.Descriptors[SysTextSlot].Compression = kcNone;
             h.Descriptors[SysTextSlot].KeySize = 3;
         }),
         {}, {},
         [](TRepairTable& t, const TMemoRefs&) {
             EXPECT_EQ("Sys Deleted", Index(t, SysDeletedSlot).Name.Str());
             EXPECT_EQ(5, Index(t, SysDeletedSlot).KeySize);
             EXPECT_EQ(kcBoth, Index(t, SysTextSlot).Compression);
             EXPECT_EQ(68, Index(t, SysTextSlot).KeySize);
         }},
        {"a stored temporary flag (silent)", Slot(ByCount, [](TIndexDescriptor& d) { d.Temporary = true; }), {}, {},
         [](TRepairTable& t, const TMemoRefs&) {
             // The flag is cleared in place. A stored temporary index is not dropped, so both
             // secondary indexes remain.
             EXPECT_EQ(2, t.Index->GetSecondaryIndexCount());
             EXPECT_FALSE(Index(t, ByCount).Temporary);
         }},
        // Counts above 30 open (the two system slots) and are clamped before any slot is walked.
        {"secondary count 32", Header([](TIndexHeader& h) { h.SecondaryCount = 32; }), {count}, {Fixed(count)},
         [](TRepairTable& t, const TMemoRefs&) { EXPECT_EQ(2, t.Index->GetSecondaryIndexCount()); }},
    };
    for (const TRepairCase& c : cases) RunRepairCase(c);
}

// Values an index open takes but its own check refuses: the repaired file passes it.
TEST_F(IndexHeaderRepairTest, CompressionAndPageCountPassTheCheckAfterRepair)
{
    // An unknown compression value falls back to kcNone, under which the descriptor passes the
    // check again.
    const std::string compression = "Invalid key compression for index ByCount";
    const std::string pages = "Invalid next page number in header";
    const TRepairCase cases[] = {
        {"compression 9", Slot(ByCount, [](TIndexDescriptor& d) { d.Compression = 9; }), {compression},
         {Fixed(compression)},
         [](TRepairTable& t, const TMemoRefs&) { EXPECT_EQ(kcNone, Index(t, ByCount).Compression); }},
        // The fixture's indexes hold no pages: no pointer is wrong, only the count.
        {"next page 0", Header([](TIndexHeader& h) { h.NextPage = 0; }), {pages}, {Fixed(pages)},
         [](TRepairTable& t, const TMemoRefs&) {
             // Pages are numbered from 1 after the header, so the next page is the number of whole
             // pages in the file plus 1. For a file that holds just the header this gives 0 /
             // IndexPageSize + 1 = 1.
             EXPECT_EQ((ReadFileBytes(t.IndexPath()).size() - IndexHeaderSize) / IndexPageSize + 1,
                       static_cast<std::size_t>(t.Index->Header().NextPage));
         }},
    };
    for (const TRepairCase& c : cases) RunRepairCase(c);
}

}  // namespace
}  // namespace vellum::repairtest
