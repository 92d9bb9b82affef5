// The data header check of verification and repair: every kind of header and descriptor
// damage with its lines in both modes, the layout kept where the file does not prove a new
// one, and the truncation of a partial record.

#include <gtest/gtest.h>

#include "platform/win/FileFaults.h"
#include "tests/engine/storage/tables/RepairTestSupport.h"

namespace vellum::repairtest {
namespace {

namespace off = field_descriptor_offset;

// Positions in the lines and in Field count from 1, while this vector counts from 0, so Fields[2]
// is the layout of the field at position 3, Count. The two constants below are computed from it,
// and namespace-scope values are initialized in the order they are written, so it has to stay
// above them.
const std::vector<TFieldDescriptor> Fields = FixtureFields();
// The record ends one byte behind the last field, because a field takes one byte besides its
// physical size. The wide layout built further down adds the same byte after each field.
const std::size_t RecordSize = Fields.back().Offset + Fields.back().PhysicalSize + 1u;
// Records follow the header and one descriptor per field, so a data file with n whole records is
// RecordsStart + n * RecordSize bytes long. The file size checks rest on this sum.
const std::uint64_t RecordsStart = DataHeaderSize + Fields.size() * FieldDescriptorSize;

// Builds the line expected in repair mode for damage that is found but left as it is. Fixed is its
// counterpart for damage that gets mended.
std::string NotFixable(const std::string& line) { return line + ", error cannot be fixed"; }

const TFieldDescriptor& Field(TRepairTable& t, std::uint16_t position) { return *t.Data->GetFieldDescriptor(position); }

// Changes the name in the file on disk and not in an open table, so the new name is seen only by a
// table that reads its descriptors afterwards.
void Rename(TRepairTable& t, std::uint16_t position, const char* name)
{
    surgeon::EditField(t.DataPath(), position, [&](TFieldDescriptor& d) { d.FieldName = name; });
}

using DataHeaderRepairTest = TRepairTest;

// Each case gives the damage, the lines of the checking mode, the lines of the repairing mode and
// a look at the repaired table. Typed damage goes through EditField. PutFieldByte writes a single
// raw byte, which allows a length byte larger than the text's place can hold.
TEST_F(DataHeaderRepairTest, EveryDescriptorDamageIsReportedAndMendedInPlace)
{
    // A blank name cannot identify its field, so this line gives the position behind a # instead.
    // A name made only of blanks is expected to give the same line and the same replacement,
    // Repaired_Fld2.
    const std::string blank = "Invalid field name (blank) for field # 2 in table header";
    const std::string first = "Invalid field name (first character) for field 1Count in table header";
    // The lines quote each name in its own case, so these three texts differ although the names
    // count as equal. The constants follow that spelling.
    const std::string dupName = "Invalid field name (duplicate) for field Name in table header";
    const std::string dupNAME = "Invalid field name (duplicate) for field NAME in table header";
    const std::string dupname = "Invalid field name (duplicate) for field name in table header";
    const std::string length = "Invalid field length for field Count in table header";
    const std::string deflt = "Invalid default value for field Count in table header";
    const std::string minimum = "Invalid minimum value for field Count in table header";
    // This text belongs to Name and the two above it to Count. That is why it comes first in the
    // expected lines of its case: lines are listed by field position, not in the order the damage
    // was done.
    const std::string maximum = "Invalid maximum value for field Name in table header";
    const std::string decimals = "Invalid field decimals for field Count in table header";
    // Only Count's own offset is moved here, by 2. Notes still stands where the field widths put
    // it, so a single line is expected and no follow-up for the fields behind.
    const std::string offset = "Invalid field offset for field Count in table header";
    // The auto-increment field has its own place, AutoIncFieldOffset, outside the run of fields
    // that starts at FirstFieldOffset. The damage puts ID on the place of Name, and only ID may be
    // reported for it.
    const std::string autoInc = "Invalid field offset for field ID in table header";
    const std::string number = "Invalid field number for field Count in table header";

    const TRepairCase cases[] = {
        {"blank name", [](TRepairTable& t) { surgeon::PutFieldByte(t.DataPath(), 2, off::Name, 0); }, {blank},
         {Fixed(blank)},
         [](TRepairTable& t, const TMemoRefs&) { EXPECT_EQ("Repaired_Fld2", Field(t, 2).FieldName.Str()); }},
        {"name of blanks", [](TRepairTable& t) { Rename(t, 2, "   "); }, {blank}, {Fixed(blank)},
         [](TRepairTable& t, const TMemoRefs&) { EXPECT_EQ("Repaired_Fld2", Field(t, 2).FieldName.Str()); }},
        {"digit first", [](TRepairTable& t) { Rename(t, 3, "1Count"); }, {first}, {Fixed(first)},
         [](TRepairTable& t, const TMemoRefs&) { EXPECT_EQ("_1Count", Field(t, 3).FieldName.Str()); }},
        {"the mended name is taken",
         [](TRepairTable& t) {
             // Mending 1Count by a leading underscore gives _1Count, which the next line has
             // already given to field 4. The repair then has to add the position, giving
             // _1Count_3.
             Rename(t, 3, "1Count");
             Rename(t, 4, "_1Count");
         },
         {first}, {Fixed(first)},
         [](TRepairTable& t, const TMemoRefs&) {
             EXPECT_EQ("_1Count_3", Field(t, 3).FieldName.Str());
             // The field that held the name first keeps it. It is not reported either, since the
             // clash would arise only from the mending of field 3.
             EXPECT_EQ("_1Count", Field(t, 4).FieldName.Str());
         }},
        {"same name in other case", [](TRepairTable& t) { Rename(t, 3, "NAME"); }, {dupName, dupNAME},
         {Fixed(dupName), Fixed(dupNAME)},
         [](TRepairTable& t, const TMemoRefs&) {
             // Both fields of a clashing pair are renamed by their position, not just the later
             // one. NAME is still expected as a duplicate and becomes NAME_3, although Name_2
             // would no longer clash with it.
             EXPECT_EQ("Name_2", Field(t, 2).FieldName.Str());
             EXPECT_EQ("NAME_3", Field(t, 3).FieldName.Str());
         }},
        {"three equal names",
         [](TRepairTable& t) {
             Rename(t, 3, "NAME");
             Rename(t, 4, "name");
         },
         {dupName, dupNAME, dupname}, {Fixed(dupName), Fixed(dupNAME), Fixed(dupname)},
         [](TRepairTable& t, const TMemoRefs&) { EXPECT_EQ("name_4", Field(t, 4).FieldName.Str()); }},
        {"size on an integer",
         [](TRepairTable& t) { surgeon::EditField(t.DataPath(), 3, [](TFieldDescriptor& d) { d.Size = 7; }); },
         {length}, {Fixed(length)},
         [](TRepairTable& t, const TMemoRefs&) { EXPECT_EQ(0, Field(t, 3).Size); }},
        {"texts the type cannot read",
         [](TRepairTable& t) {
             // The first two texts are not integers, and 1.5x must not pass by its leading digits.
             // The maximum of 100 is good and is there to show that the repair clears only the
             // texts that fail.
             surgeon::EditField(t.DataPath(), 3, [](TFieldDescriptor& d) {
                 d.DefaultValue = "abc";
                 d.MinValue = "1.5x";
                 d.MaxValue = "100";
             });
             // A text longer than its place, on a string.
             surgeon::PutFieldByte(t.DataPath(), 2, off::MaxValue, FieldValueTextCapacity + 1);
         },
         {maximum, deflt, minimum}, {Fixed(maximum), Fixed(deflt), Fixed(minimum)},
         [](TRepairTable& t, const TMemoRefs&) {
             EXPECT_TRUE(Field(t, 3).DefaultValue.empty());
             EXPECT_TRUE(Field(t, 3).MinValue.empty());
             EXPECT_EQ("100", Field(t, 3).MaxValue.Str());
             // A value text that is too long is emptied, not shortened. Names and descriptions
             // differ: they are cut to their capacity, and for a description that happens without
             // a line.
             EXPECT_TRUE(Field(t, 2).MaxValue.empty());
         }},
        {"decimals on an integer",
         [](TRepairTable& t) { surgeon::EditField(t.DataPath(), 3, [](TFieldDescriptor& d) { d.Decimals = 2; }); },
         {decimals}, {Fixed(decimals)},
         [](TRepairTable& t, const TMemoRefs&) { EXPECT_EQ(0, Field(t, 3).Decimals); }},
        {"one offset wrong",
         [](TRepairTable& t) { surgeon::EditField(t.DataPath(), 3, [](TFieldDescriptor& d) { d.Offset += 2; }); },
         {offset}, {Fixed(offset)},
         [](TRepairTable& t, const TMemoRefs&) { EXPECT_EQ(Fields[2].Offset, Field(t, 3).Offset); }},
        {"auto-increment offset",
         [](TRepairTable& t) { surgeon::EditField(t.DataPath(), 1, [](TFieldDescriptor& d) { d.Offset = FirstFieldOffset; }); },
         {autoInc}, {Fixed(autoInc)},
         [](TRepairTable& t, const TMemoRefs&) { EXPECT_EQ(AutoIncFieldOffset, Field(t, 1).Offset); }},
        {"field number",
         [](TRepairTable& t) { surgeon::EditField(t.DataPath(), 3, [](TFieldDescriptor& d) { d.FieldNumber = 7; }); },
         {number}, {Fixed(number)},
         [](TRepairTable& t, const TMemoRefs&) { EXPECT_EQ(3, Field(t, 3).FieldNumber); }},
        {"long description",
         [](TRepairTable& t) { surgeon::PutFieldByte(t.DataPath(), 2, off::Description, 60); }, {}, {},
         [](TRepairTable& t, const TMemoRefs&) { EXPECT_EQ(FieldDescriptionCapacity, Field(t, 2).Description.size()); }},
    };
    for (const TRepairCase& c : cases) RunRepairCase(c);
}

// Shows that a line quotes the name current at the moment of its check, which differs between the
// modes. Checking alone leaves the name blank, so the type line has two spaces after "field". In
// repair the name is mended first, and the same line says Repaired_Fld3.
TEST_F(DataHeaderRepairTest, NamesInLinesAreTheNamesAsTheyStandAtThatStep)
{
    const TRepairCase blankAndUnknown{
        "blank name of an unknown type",
        [](TRepairTable& t) {
            surgeon::EditField(t.DataPath(), 3, [](TFieldDescriptor& d) {
                d.FieldName.Clear();
                d.FieldType = fldUnknown;
            });
        },
        {"Invalid field name (blank) for field # 3 in table header",
         "Invalid field data type (Unknown) for field  in table header"},
        {"Invalid field name (blank) for field # 3 in table header, error fixed",
         "Invalid field data type (Unknown) for field Repaired_Fld3 in table header, error cannot be fixed"},
        [](TRepairTable& t, const TMemoRefs&) {
            EXPECT_EQ("Repaired_Fld3", Field(t, 3).FieldName.Str());
            // An unknown type gives nothing to derive the right one from, so it stays while the
            // name beside it is still mended. One error that cannot be fixed does not stop the
            // other repairs of the descriptor.
            EXPECT_EQ(fldUnknown, Field(t, 3).FieldType);
        },
        false};
    RunRepairCase(blankAndUnknown);

    // A name 40 long takes the bytes behind the name area; the repair keeps 30 of them.
    auto tooLong = [](TRepairTable& t) { surgeon::PutFieldByte(t.DataPath(), 2, off::Name, 40); };
    std::string longName;
    {
        // The expected line contains bytes from behind the name area, so they are read from a
        // separate table damaged in the same way instead of being written out here. The table is
        // declared after its folder and is therefore destroyed before it.
        test::TTempFolder folder;
        TRepairTable probe(folder);
        probe.Create();
        tooLong(probe);
        const std::vector<std::uint8_t> bytes = ReadFileBytes(probe.DataPath());
        // The length byte stands at off::Name and the text starts one byte later, hence the + 1.
        const auto at = static_cast<std::ptrdiff_t>(surgeon::FieldAt(2) + off::Name + 1);
        // Copying by range keeps all 40 bytes, including any zero bytes among them. Building the
        // string from a character pointer would stop at the first zero and the expected line would
        // be too short.
        longName.assign(bytes.begin() + at, bytes.begin() + at + 40);
    }
    const std::string line = "Invalid field name (too long) for field " + longName + " in table header";
    RunRepairCase({"name too long", tooLong, {line}, {Fixed(line)}, [&](TRepairTable& t, const TMemoRefs&) {
                       EXPECT_EQ(longName.substr(0, FieldNameCapacity), Field(t, 2).FieldName.Str());
                   }});
}

// A size, type or record length is changed only when the rest of the stored layout agrees with the
// new value. Otherwise the damage is reported as not fixable and the records stay readable at
// their old offsets. Cases with such lines end with false.
TEST_F(DataHeaderRepairTest, LayoutChangesOnlyWhereTheFileProvesThem)
{
    const std::string size251 = "Invalid field length for field Name in table header (251)";
    const std::string size0 = "Invalid field length for field Name in table header (0)";
    const std::string countOffset = "Invalid field offset for field Count in table header";
    const std::string notesOffset = "Invalid field offset for field Notes in table header";
    const std::string recordLength = "Invalid physical record length in table header";
    // Notes is the last field, so its offset would shift if an earlier field had changed its
    // width. Together with the record size, the record count and the file length this shows that
    // no record was moved or cut.
    auto layoutKept = [](TRepairTable& t, const TMemoRefs&) {
        EXPECT_EQ(RecordSize, t.Data->GetRecordSize());
        EXPECT_EQ(Fields[3].Offset, Field(t, NotesPosition).Offset);
        EXPECT_EQ(5u, t.Data->GetPhysicalRecordCount());
        EXPECT_EQ(RecordsStart + 5 * RecordSize, ReadFileBytes(t.DataPath()).size());
    };

    const TRepairCase cases[] = {
        // The stored offsets and the record size say the field is 21 bytes: 250 would move
        // every field behind it.
        {"string size 251 against the layout",
         [](TRepairTable& t) { surgeon::EditField(t.DataPath(), 2, [](TFieldDescriptor& d) { d.Size = 251; }); },
         {size251, countOffset, notesOffset, recordLength},
         {NotFixable(size251), NotFixable(countOffset), NotFixable(notesOffset), NotFixable(recordLength)},
         layoutKept, false},
        {"string size 0",
         [](TRepairTable& t) { surgeon::EditField(t.DataPath(), 2, [](TFieldDescriptor& d) { d.Size = 0; }); },
         {size0}, {NotFixable(size0)}, layoutKept, false},
        {"type changed to a wider one",
         [](TRepairTable& t) {
             // The float is a valid type, so the type itself gets no line. The damage shows only
             // in what its width implies for the places behind Count: the offset of Notes and the
             // record length.
             surgeon::EditField(t.DataPath(), 3, [](TFieldDescriptor& d) { d.FieldType = fldFloat; });
         },
         {notesOffset, recordLength}, {NotFixable(notesOffset), NotFixable(recordLength)}, layoutKept, false},
        {"record size wrong",
         [](TRepairTable& t) { surgeon::EditDataHeader(t.DataPath(), [](TDataHeader& h) { h.RecordSize = 50; }); },
         {recordLength}, {Fixed(recordLength)}, layoutKept},
    };
    // The last case is the opposite of the others: only the header's record size is wrong while
    // the descriptors still agree, so it is fixed and layoutKept must find the fixture's size
    // again.
    for (const TRepairCase& c : cases) RunRepairCase(c);

    // A table whose string field really is 250 long (and has no records yet): the damaged
    // size fits the stored layout and is mended.
    auto wideName = [](TRepairTable& t) {
        // All five records go first, since they were written with the narrow layout and would not
        // fit the one built below.
        surgeon::Cut(t.DataPath(), 5 * RecordSize);
        surgeon::EditField(t.DataPath(), 2, [](TFieldDescriptor& d) {
            // Only the declared size is wrong. The physical size on the next line, the offsets and
            // the record size all belong to a field of MaxDeclaredSize, so bringing 255 down to
            // 250 moves nothing.
            d.Size = 255;
            d.PhysicalSize = static_cast<std::uint8_t>(FieldPhysicalSize(fldString, MaxDeclaredSize));
        });
        // The offsets are chained: each is the previous one plus the field's physical size plus
        // one byte. If one width changes, everything computed after it has to follow, or the case
        // would report offset lines of its own.
        const std::uint16_t count = FirstFieldOffset + FieldPhysicalSize(fldString, MaxDeclaredSize) + 1;
        const std::uint16_t notes = count + FieldPhysicalSize(fldInteger, 0) + 1;
        surgeon::EditField(t.DataPath(), 3, [&](TFieldDescriptor& d) { d.Offset = count; });
        surgeon::EditField(t.DataPath(), 4, [&](TFieldDescriptor& d) { d.Offset = notes; });
        surgeon::EditDataHeader(t.DataPath(), [&](TDataHeader& h) {
            h.RecordSize = static_cast<std::uint16_t>(notes + FieldPhysicalSize(fldBlob, 0) + 1);
            // The next record number is one more than the number of records, so an empty table has
            // 1 here. The free chain must be empty too, as no record is left for it to point to.
            h.NextRecordNumber = 1;
            h.FirstFreeRecord = 0;
        });
        // The key size is derived from the same string width, so it has to grow with the field.
        // Left at the narrow value, the index header would disagree with the table, and the case
        // expects only the size line.
        surgeon::EditIndexHeader(t.IndexPath(), [](TIndexHeader& h) { h.Descriptors[1].KeySize = FieldPhysicalSize(fldString, MaxDeclaredSize) + 1; });
    };
    const std::string size255 = "Invalid field length for field Name in table header (255)";
    RunRepairCase({"string size 255 that the layout proves", wideName, {size255}, {Fixed(size255)},
                   [](TRepairTable& t, const TMemoRefs&) { EXPECT_EQ(MaxDeclaredSize, Field(t, 2).Size); }});
}

// The file length decides how many records there are, and the header's numbers are brought in line
// with it. No whole record may be lost by that, whichever way the stored count is wrong.
TEST_F(DataHeaderRepairTest, CountsFollowTheFile)
{
    const std::string aligned = "Physical records not aligned on even record size boundaries";
    const std::string count = "Physical record count not correct";
    const std::string freeRecord = "Invalid next free record pointer";
    const std::string blobCount = "Invalid BLOB field count in table header";
    // The returned check runs after this call has ended, so n is captured by value. The edit in
    // the helper below is copied for the same reason.
    auto records = [](std::uint32_t n) {
        return [n](TRepairTable& t, const TMemoRefs&) {
            EXPECT_EQ(n, t.Data->GetPhysicalRecordCount());
            EXPECT_EQ(RecordsStart + n * RecordSize, ReadFileBytes(t.DataPath()).size());
        };
    };
    auto header = [](std::function<void(TDataHeader&)> edit) {
        return [edit](TRepairTable& t) { surgeon::EditDataHeader(t.DataPath(), edit); };
    };

    // RecordSize - 1 is the longest tail that is still no whole record, and it must be cut off
    // again. A next record number of 3 claims two records where the file holds five. Cutting one
    // record leaves four, so the free record 3 stays valid and only the count is reported. A free
    // record of 6 is the first number past the five records.
    const TRepairCase cases[] = {
        {"half a record at the end", [](TRepairTable& t) { surgeon::Append(t.DataPath(), RecordSize - 1); },
         {aligned}, {Fixed(aligned)}, records(5)},
        {"count too small", header([](TDataHeader& h) { h.NextRecordNumber = 3; }), {count}, {Fixed(count)},
         records(5)},
        {"file cut by a record", [](TRepairTable& t) { surgeon::Cut(t.DataPath(), RecordSize); }, {count},
         {Fixed(count)}, records(4)},
        {"count negative", header([](TDataHeader& h) { h.NextRecordNumber = -7; }), {count}, {Fixed(count)},
         records(5)},
        {"free record negative", header([](TDataHeader& h) { h.FirstFreeRecord = -1; }), {freeRecord},
         {Fixed(freeRecord)}, records(5)},
        {"free record beyond the file", header([](TDataHeader& h) { h.FirstFreeRecord = 6; }), {freeRecord},
         {Fixed(freeRecord)}, records(5)},
        {"BLOB field count", header([](TDataHeader& h) { h.BlobFieldCount = 2; }), {blobCount}, {Fixed(blobCount)},
         [](TRepairTable& t, const TMemoRefs&) { EXPECT_EQ(1, t.Data->GetBlobFieldCount()); }},
    };
    for (const TRepairCase& c : cases) RunRepairCase(c);
}

// Runs the repair on an undamaged table, where no line may appear, to show that the header is
// written all the same.
TEST_F(DataHeaderRepairTest, RepairAlwaysRewritesTheHeaderAndEmptiesTheFreeChain)
{
    test::TTempFolder folder;
    TRepairTable t(folder);
    t.Create();
    t.Open();
    // The fixture has to start with a filled free chain, otherwise the zero expected after the
    // repair would prove nothing.
    ASSERT_EQ(3, t.Data->Header().FirstFreeRecord);
    const std::int32_t changes = t.Data->GetChangeCount();
    TRecordingCursor cursor;
    EXPECT_TRUE(t.Data->RepairHeader(cursor, false));
    EXPECT_EQ(Lines{}, cursor.Lines);
    // The record pass puts the deleted records back on the chain.
    EXPECT_EQ(0, t.Data->Header().FirstFreeRecord);
    EXPECT_NE(changes, t.Data->GetChangeCount());
    // The table is closed before the file is read, so the checks below look at the stored header
    // and not at the copy in memory.
    t.Close();
    TDataHeader stored;
    stored.Decode(ReadFileBytes(t.DataPath()).data());
    EXPECT_EQ(0, stored.FirstFreeRecord);
    EXPECT_EQ(TableFileVersion, stored.Version);
}

// The truncation of a partial record or block goes through the file fault seam: when it
// fails, the check raises before it reports anything fixed and the file keeps its bytes.
TEST_F(DataHeaderRepairTest, AFailedTruncationReportsNothingFixed)
{
    // The Windows code ERROR_DISK_FULL, handed to the armed fault as the error of the truncation.
    constexpr std::int32_t DiskFull = 112;
    struct Case {
        const char* File;
        // Returns a reference, so the lambdas in the table spell out their return type. Without it
        // they would return a copy, and the reference would be left pointing to a destroyed
        // string.
        std::function<const std::string&(TRepairTable&)> Path;
        std::function<bool(TRepairTable&, TRecordingCursor&)> Check;
    };
    const Case cases[] = {
        {"CUSTOMER.DAT", [](TRepairTable& t) -> const std::string& { return t.DataPath(); },
         [](TRepairTable& t, TRecordingCursor& c) { return t.Data->RepairHeader(c, false); }},
        {"CUSTOMER.BLB", [](TRepairTable& t) -> const std::string& { return t.BlobPath(); },
         [](TRepairTable& t, TRecordingCursor& c) { return t.Blob->RepairHeader(c, false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        test::TTempFolder folder;
        TRepairTable t(folder);
        t.Create();
        surgeon::Append(c.Path(t), 5);
        // Taken after the five extra bytes were added, so the later comparison demands that they
        // are still there.
        const std::size_t size = ReadFileBytes(c.Path(t)).size();
        t.Open();
        {
            // The fault lives only in this block. It has ended by the time the file is read again
            // and the table is closed.
            platform::win::FileFaultScope faults;
            platform::win::FileFaults::Arm(platform::win::TFileOperation::Truncate, 1, DiskFull, c.File);
            TRecordingCursor cursor;
            EXPECT_THROW(c.Check(t, cursor), EVellumEngineError);
            EXPECT_EQ(Lines{}, cursor.Lines);
        }
        // Compared before Close, so nothing that closing might write can hide a change made by the
        // failed repair.
        EXPECT_EQ(size, ReadFileBytes(c.Path(t)).size());
        t.Close();
    }
}

}  // namespace
}  // namespace vellum::repairtest
