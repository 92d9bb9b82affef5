// The definition checks: every refusal with its code and context, the normalisations of an
// accepted definition, the state guards, the change detectors of a restructure and the
// renumbering after it.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/values/FieldTypes.h"
#include "tests/engine/core/maintenance/MaintenanceTestSupport.h"

namespace {

using namespace maintenancetest;

// Checks a table definition by changing one thing at a time in a fresh copy of the policy
// definition and comparing what comes back. The definition is handed over as raw arrays that the
// checks rewrite in place, so a test reads the normalised names, sizes and offsets from the same
// object it passed in. Refusals are judged by error code and context, accepted definitions by
// their rewritten fields. The later tests create a real table from such a definition and then
// compare descriptors against it, install a new field list or renumber its fields. In those the
// table must be created before the cursor is opened.
struct TRefusal {
    const char* What;
    std::function<void(TDefinition&)> Change;
    EngineCode Code;
    std::string Field;  // field item: a field's name, or a bad reference's number
    std::string Index;
};

// Numbers run from 1 and names from S1, so names and numbers are distinct and ascending, and just
// the count or the total size can be what a check objects to.
std::vector<TFieldDescriptor> ManyStrings(int count, std::uint8_t size)
{
    std::vector<TFieldDescriptor> fields;
    for (int i = 1; i <= count; ++i)
        fields.push_back(MakeField(static_cast<std::uint16_t>(i), ("S" + std::to_string(i)).c_str(), fldString, size));
    return fields;
}

// The list is built once, on the first call. A case holds a function rather than a finished
// definition, so it states just its difference from the policy definition.
const std::vector<TRefusal>& Refusals()
{
    static const std::vector<TRefusal> cases{
        // Table parameters.
        {"blank password of an encrypted table", [](TDefinition& d) {
             // The flag and the password are set together, as the case is about an encrypted
             // table: three blanks count as no password there.
             d.Encrypted = true;
             d.Password = "   ";
         },
         VELLUM_INVALIDPASSWORD, "", ""},
        {"password of 16 characters", [](TDefinition& d) {
             // Sixteen characters is one more than the longest accepted password, which the test
             // of the edges covers with fifteen.
             d.Encrypted = true;
             d.Password = "0123456789abcdef";
         },
         VELLUM_INVALIDPASSWORD, "", ""},
        {"unknown language", [](TDefinition& d) { d.LocaleId = 0x7FFF; }, VELLUM_CANNOTLOADLDDRV, "", ""},
        {"1025 fields", [](TDefinition& d) { d.Fields = ManyStrings(MaxFieldCount + 1, 1); }, VELLUM_FLDLIMIT, "", ""},
        {"31 secondary indexes",
         [](TDefinition& d) {
             // Adds X2 to X31, which is 30 indexes, and with ByNumber already in the definition
             // that makes 31. The names differ, so the count is refused and not a duplicate name.
             for (int i = 2; i <= MaxSecondaryIndexes + 1; ++i) d.AddSecondary(("X" + std::to_string(i)).c_str(), {3});
         },
         VELLUM_INDEXLIMIT, "", ""},
        {"BLOB block of 63 bytes", [](TDefinition& d) { d.BlobBlockSize = MinDefinedBlobBlockSize - 1; },
         VELLUM_BLOBLIMIT, "", ""},
        // Fields.
        {"name starting with a digit", [](TDefinition& d) { d.Field("Number").FieldName = " 1st "; },
         VELLUM_INVALIDFIELDNAME, "1st", ""},
        {"blank name", [](TDefinition& d) { d.Field("Number").FieldName = "  "; }, VELLUM_INVALIDFIELDNAME, "", ""},
        {"name of 31 characters",
         [](TDefinition& d) { d.Field("Number").FieldName = " " + std::string(FieldNameCapacity + 1, 'N') + " "; },
         VELLUM_INVALIDFIELDNAME, std::string(FieldNameCapacity + 1, 'N'), ""},
        {"name twice, the first of the pair named",
         [](TDefinition& d) { d.Field("Amount").FieldName = " nAME"; }, VELLUM_INVALIDFIELDNAME, "Name", ""},
        {"numbers 1, 2, 2: the second field named",
         [](TDefinition& d) { d.Field("Number").FieldNumber = 2; }, VELLUM_INVALIDFLDTYPE, "Name", ""},
        {"type 0", [](TDefinition& d) { d.Field("Amount").FieldType = fldUnknown; }, VELLUM_INVALIDFLDTYPE, "Amount",
         ""},
        {"second auto-increment field",
         [](TDefinition& d) { d.Field("Number").SubType = fldstAutoInc; }, VELLUM_INVALIDFLDTYPE, "Number", ""},
        {"string of 251", [](TDefinition& d) { d.Field("Name").Size = MaxDeclaredSize + 1; }, VELLUM_INVALIDFLDTYPE,
         "Name", ""},
        {"bytes of 0", [](TDefinition& d) { d.Fields.push_back(MakeField(6, "Raw", fldBytes, 0)); },
         VELLUM_INVALIDFLDTYPE, "Raw", ""},
        {"integer default that is no integer", [](TDefinition& d) { d.Field("Number").DefaultValue = "ten"; },
         VELLUM_INVALIDVCHKSTRUCT, "Number", ""},
        {"date minimum that is no date",
         [](TDefinition& d) {
             // Number 6 follows the five fields of the policy definition. The minimum has the form
             // of a date, but its month is 13, so the value itself has to be checked and not just
             // its shape.
             d.Fields.push_back(MakeField(6, "Since", fldDate));
             d.Fields.back().MinValue = "2020-13-01";
         },
         VELLUM_INVALIDVCHKSTRUCT, "Since", ""},
        {"default too long to be stored whole",
         [](TDefinition& d) { d.Field("Name").DefaultValue = std::string(FieldValueTextCapacity + 1, 'x'); },
         VELLUM_INVALIDVCHKSTRUCT, "Name", ""},
        {"computed field", [](TDefinition& d) { d.Field("Amount").Computed = true; }, VELLUM_INVALIDFLDTYPE, "Amount",
         ""},
        {"record of more than 65535 bytes",
         [](TDefinition& d) {
             // A string of 250 is reckoned at 252 bytes of the record. 65535 / 252 gives 260, and
             // one more makes 261 fields with 65772 bytes. That is still far below 1024 fields, so
             // the field limit cannot answer first.
             d.Fields = ManyStrings(static_cast<int>(MaxRecordSize / (MaxDeclaredSize + 2)) + 1, MaxDeclaredSize);
             // The old indexes were made for the replaced fields. Empty slots keep them from being
             // the cause of a refusal.
             d.Indexes = std::vector<TIndexDescriptor>(IndexSlotCount);
             d.SecondaryCount = 0;
             // The primary index still needs a field, because an empty one is a refusal of its own
             // with VELLUM_INVALIDKEY.
             d.Indexes[PrimaryIndexSlot].FieldNumbers[0] = 1;
         },
         VELLUM_RECTOOBIG, "", ""},
        {"129 BLOB fields",
         [](TDefinition& d) {
             // The loop includes its upper bound and so adds 129 BLOBs by itself. Their numbers
             // start at 10, clear of the numbers 1 to 5 in use; a gap in the numbers is accepted,
             // as the edge case with 128 BLOB fields shows.
             for (int i = 0; i <= MaxBlobFieldCount; ++i)
                 d.Fields.push_back(MakeField(static_cast<std::uint16_t>(10 + i), ("B" + std::to_string(i)).c_str(),
                                              fldBlob));
         },
         VELLUM_FLDLIMIT, "", ""},
        // Indexes.
        {"index name starting with a digit", [](TDefinition& d) { d.Secondary(1).Name = " 9ByNumber"; },
         VELLUM_INVALIDINDEXNAME, "", "9ByNumber"},
        {"blank index name", [](TDefinition& d) { d.Secondary(1).Name = " "; }, VELLUM_INVALIDINDEXNAME, "", ""},
        {"index name of 31 characters",
         [](TDefinition& d) { d.Secondary(1).Name = std::string(MaxIndexNameLength + 1, 'I'); },
         VELLUM_INVALIDINDEXNAME, "", std::string(MaxIndexNameLength + 1, 'I')},
        {"index name twice", [](TDefinition& d) { d.AddSecondary(" BYNUMBER ", {2}); }, VELLUM_INDEXEXISTS, "",
         "ByNumber"},
        {"0 before a field", [](TDefinition& d) { d.Secondary(1).FieldNumbers[2] = 2; }, VELLUM_INVALIDIDXDESC, "0",
         "ByNumber"},
        {"field that does not exist", [](TDefinition& d) { d.Secondary(1).FieldNumbers[1] = 99; },
         VELLUM_INVALIDIDXDESC, "99", "ByNumber"},
        {"field twice in one index", [](TDefinition& d) { d.Secondary(1).FieldNumbers[1] = 3; },
         VELLUM_INVALIDIDXDESC, "3", "ByNumber"},
        {"secondary index on a memo", [](TDefinition& d) { d.Secondary(1).FieldNumbers[1] = 4; },
         VELLUM_SEARCHCOLREQD, "Notes", "ByNumber"},
        {"primary index on a memo", [](TDefinition& d) { d.Indexes[PrimaryIndexSlot].FieldNumbers[0] = 4; },
         VELLUM_SEARCHCOLREQD, "Notes", "Primary"},
        {"key of more than 522 bytes",
         [](TDefinition& d) {
             // Three strings of 250 characters come to 750, well past the 522 bytes a key may
             // have, though each field is valid by itself.
             for (std::uint16_t n = 6; n <= 8; ++n)
                 d.Fields.push_back(MakeField(n, ("Long" + std::to_string(n)).c_str(), fldString, MaxDeclaredSize));
             // The index names its fields by field number, so the three fields have to be in the
             // list under 6, 7 and 8.
             d.AddSecondary("ByLong", {6, 7, 8});
         },
         VELLUM_INVALIDKEY, "", "ByLong"},
        {"secondary index without fields", [](TDefinition& d) { d.AddSecondary("Empty", {}); }, VELLUM_INVALIDKEY, "",
         "Empty"},
        {"primary index without fields", [](TDefinition& d) { d.Indexes[PrimaryIndexSlot].FieldNumbers[0] = 0; },
         VELLUM_INVALIDKEY, "", "Primary"},
        {"primary index on a field that does not exist",
         [](TDefinition& d) { d.Indexes[PrimaryIndexSlot].FieldNumbers[0] = 99; }, VELLUM_INVALIDIDXDESC, "99",
         "Primary"},
        {"text index on an integer", [](TDefinition& d) { d.Indexes[SysTextSlot].FieldNumbers[2] = 3; },
         VELLUM_SEARCHCOLREQD, "Number", "Sys Text"},
        {"text index with a 0 before a field", [](TDefinition& d) { d.Indexes[SysTextSlot].FieldNumbers[3] = 2; },
         VELLUM_INVALIDIDXDESC, "0", "Sys Text"},
        {"text index on a field that does not exist", [](TDefinition& d) { d.Indexes[SysTextSlot].FieldNumbers[0] = 77; },
         VELLUM_INVALIDIDXDESC, "77", "Sys Text"},
    };
    return cases;
}

// Holds one cursor for the table POLICY. Most tests call the checks on it without creating a
// table; those that need an open one create it themselves.
class DefinitionChecks : public ::testing::Test {
protected:
    // Passes pointers into the definition, so the checks write their normalised values straight
    // into d. After a refusal d may be partly rewritten, and a test that validates again starts
    // from a new definition.
    void Validate(TDefinition& d)
    {
        // The arrays travel as pointer and count, so the counts must match the vectors.
        // SecondaryCount leaves out the primary index: a definition with just a primary index has
        // 0.
        cursor_->ValidateTableDefinition(d.LocaleId, d.SortOrderId, d.AllowComputedFields, d.AllowInternalPrimaryIndex,
                                         d.Indexes.data(), d.SecondaryCount, d.Fields.data(), d.FieldCount(),
                                         d.BlobBlockSize, d.Password, d.Encrypted);
    }
    // Must stay declared before the cursor: the cursor's initialiser uses it, and members are
    // destroyed in reverse order, so the cursor goes before its environment.
    TCursorEnv env_;
    std::unique_ptr<TDataCursor> cursor_ = MaintenanceCursor(env_, "POLICY");
};

// Runs the whole list in one test. The checks inside use EXPECT, so a failing case is reported
// under its name and the cases after it still run.
TEST_F(DefinitionChecks, EveryRefusalHasItsCodeAndContext)
{
    for (const TRefusal& c : Refusals()) {
        SCOPED_TRACE(c.What);
        // A new definition for each case, since both the change and the validation write into it.
        TDefinition d = PolicyDefinition();
        c.Change(d);
        try {
            Validate(d);
            // Reached when nothing was thrown. Without it a definition that is wrongly accepted
            // would pass unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const EVellumEngineError& e) {
            EXPECT_EQ(e.ErrorCode, c.Code);
            EXPECT_EQ(ContextOf(e, CtxTable), "POLICY");
            EXPECT_EQ(ContextOf(e, CtxDatabase), env_.Folder.Dir());
            // Compared for an empty expectation too: a refusal that concerns no single field must
            // not name one. The same holds for the index below.
            EXPECT_EQ(ContextOf(e, CtxField), c.Field);
            EXPECT_EQ(ContextOf(e, CtxIndex), c.Index);
        }
    }
}

// The counterpart of the refusals: the largest or smallest value still allowed must pass, so that
// a limit shifted by one fails in one of the two tests.
TEST_F(DefinitionChecks, LimitsAreAcceptedUpToTheirEdge)
{
    const std::vector<std::pair<const char*, std::function<void(TDefinition&)>>> edges{
        {"password of 15 characters between blanks",
         [](TDefinition& d) {
             d.Encrypted = true;
             // Seventeen characters as written, fifteen without the outer blanks. It is accepted,
             // so the blanks around a password do not count towards its length.
             d.Password = " 0123456789abcde ";
         }},
        {"30 secondary indexes",
         [](TDefinition& d) {
             // Adds X2 to X30, which is 29 indexes, and ByNumber makes 30.
             for (int i = 2; i <= MaxSecondaryIndexes; ++i) d.AddSecondary(("X" + std::to_string(i)).c_str(), {3});
         }},
        {"BLOB block of 64 bytes", [](TDefinition& d) { d.BlobBlockSize = MinDefinedBlobBlockSize; }},
        {"1024 fields", [](TDefinition& d) {
             // The primary index and ByNumber stay as they are, because their field numbers 2 and
             // 3 exist in the new list as well.
             d.Fields = ManyStrings(MaxFieldCount, 1);
             // An empty text index is accepted, unlike an empty primary index.
             d.Indexes[SysTextSlot] = {};
         }},
        {"string of 250", [](TDefinition& d) { d.Field("Name").Size = MaxDeclaredSize; }},
        {"name of 30 characters", [](TDefinition& d) { d.Field("Number").FieldName = std::string(FieldNameCapacity, 'N'); }},
        {"index name of 30 characters",
         [](TDefinition& d) { d.Secondary(1).Name = std::string(MaxIndexNameLength, 'I'); }},
        {"128 BLOB fields",
         [](TDefinition& d) {
             // Starts at 1 and stops before the limit, so 127 BLOBs are added; the memo Notes
             // counts as the 128th.
             for (int i = 1; i < MaxBlobFieldCount; ++i)
                 d.Fields.push_back(MakeField(static_cast<std::uint16_t>(10 + i), ("B" + std::to_string(i)).c_str(),
                                              fldBlob));
         }},
        {"defaults of every kind",
         [](TDefinition& d) {
             // The smallest 32-bit integer, so the sign and the full range have to be read
             // correctly.
             d.Field("Number").DefaultValue = "-2147483648";
             d.Field("Amount").MaxValue = "12.5";
             d.Fields.push_back(MakeField(6, "Since", fldDate));
             // A word in place of a date: a default may name the current date, while a literal has
             // to be a real date.
             d.Fields.back().DefaultValue = "CURRENT_DATE";
             d.Fields.push_back(MakeField(7, "Active", fldBoolean));
             d.Fields.back().DefaultValue = "true";
         }},
        {"a computed field where they are allowed",
         [](TDefinition& d) {
             // The same computed field is refused with VELLUM_INVALIDFLDTYPE when this flag is not
             // set.
             d.AllowComputedFields = true;
             d.Field("Amount").Computed = true;
         }},
    };
    for (const auto& [what, change] : edges) {
        SCOPED_TRACE(what);
        TDefinition d = PolicyDefinition();
        change(d);
        // CodeOf turns a thrown engine error into its code, and VELLUM_NONE means that nothing was
        // thrown.
        EXPECT_EQ(CodeOf([&] { Validate(d); }), VELLUM_NONE);
    }
}

// Puts values into the descriptors that a caller has no business choosing, and expects the checks
// to replace them instead of refusing the definition.
TEST_F(DefinitionChecks, AcceptedFieldsAreNormalisedAndLaidOut)
{
    TDefinition d = PolicyDefinition();
    d.Field("Name").FieldName = "  Name ";
    // An integer has no declared size or decimals, so both are set back to 0, and the physical
    // size of 99 is worked out anew from the type.
    d.Field("Number").Size = 4;
    d.Field("Number").Decimals = 3;
    d.Field("Number").PhysicalSize = 99;
    d.Field("ID").Offset = 77;
    Validate(d);

    // Read by position, so that the result does not depend on finding the field by the very name
    // under test.
    EXPECT_EQ(d.Fields[1].FieldName, ShortString("Name"));
    EXPECT_EQ(d.Field("Number").Size, 0);
    EXPECT_EQ(d.Field("Number").Decimals, 0);
    EXPECT_EQ(d.Field("Amount").Decimals, 2);  // BCD keeps its decimals
    EXPECT_EQ(d.Field("Amount").PhysicalScale, 2);
    // Offsets: the auto-increment value lives in the record prefix, the others follow it
    // in field order, each with its has-value byte.
    EXPECT_EQ(d.Field("ID").Offset, AutoIncFieldOffset);
    // Follows the layout field by field. If Name had a physical size of 21, Number would have to
    // start 22 bytes after it.
    std::uint16_t offset = FirstFieldOffset;
    for (const char* name : {"Name", "Number", "Notes", "Amount"}) {
        TFieldDescriptor& f = d.Field(name);
        EXPECT_EQ(f.PhysicalSize, FieldPhysicalSize(f.FieldType, f.Size)) << name;
        EXPECT_EQ(f.Offset, offset) << name;
        offset = static_cast<std::uint16_t>(offset + f.PhysicalSize + 1);
    }
}

// The last argument decides whether offsets are assigned. The first half turns it off and expects
// every offset untouched; the second turns it on and expects a computed field to be passed over.
TEST_F(DefinitionChecks, FieldOffsetsStayWithoutAssignOffsetsAndComputedFieldsGetNone)
{
    TDefinition d = PolicyDefinition();
    for (TFieldDescriptor& f : d.Fields) f.Offset = 1234;
    d.Field("Amount").Computed = true;
    // The first argument permits computed fields; without it Amount would be refused before the
    // offsets could be compared.
    cursor_->ValidateFieldDescriptors(true, d.Fields.data(), d.FieldCount(), false);
    for (const TFieldDescriptor& f : d.Fields) EXPECT_EQ(f.Offset, 1234) << f.FieldName.Str();

    d = PolicyDefinition();
    d.Field("Amount").Computed = true;
    // Starts from 0, so a place in the record given to the computed field would show.
    d.Field("Amount").Offset = 0;
    cursor_->ValidateFieldDescriptors(true, d.Fields.data(), d.FieldCount(), true);
    EXPECT_EQ(d.Field("Amount").Offset, 0);
}

TEST_F(DefinitionChecks, AcceptedIndexesGetTheirKeySizesAndCleanDescriptors)
{
    TDefinition d = PolicyDefinition();
    // The primary index has no name of its own and is unique by nature, so the name, the flag and
    // the root page set here must all be overwritten.
    d.Indexes[PrimaryIndexSlot].Name = "Junk";
    d.Indexes[PrimaryIndexSlot].Unique = false;
    d.Indexes[PrimaryIndexSlot].RootPage = 12;
    d.Secondary(1).Name = "  ByNumber  ";
    // Slot 0 holds field 3 and slots 1 and 2 are both 0, so one field counts and the 2 in slot 3
    // is cleared. With a single zero, as in 3, 0, 2, the list would be refused.
    d.Secondary(1).FieldNumbers = {3, 0, 0, 2};  // the list ends at the first pair of zeros
    // The flags in slots 1 and 3 lie behind the end of the list and are cleared with it.
    d.Secondary(1).FieldDescending = {0, 1, 0, 1};
    // The count is derived from the field numbers, so this 9 becomes 1.
    d.Secondary(1).FieldCount = 9;
    d.Secondary(1).FreePage = 5;
    d.Secondary(1).DataRootPage = 6;
    d.AddSecondary("ByNameNumber", {2, 3}, true);
    Validate(d);

    const TIndexDescriptor& primary = d.Indexes[PrimaryIndexSlot];
    EXPECT_TRUE(primary.Name.empty());
    EXPECT_TRUE(primary.Unique);
    EXPECT_EQ(primary.FieldCount, 1);
    // The key size of the field plus one byte. A unique index needs no record identifier in its
    // key, so nothing more is added.
    EXPECT_EQ(primary.KeySize, FieldKeySize(d.Field("Name")) + 1);
    EXPECT_EQ(primary.RootPage, 0);

    // A non-unique index on one integer: 4 + 1 + 4 for the identifier.
    const TIndexDescriptor& byNumber = d.Secondary(1);
    EXPECT_EQ(byNumber.Name, ShortString("ByNumber"));
    EXPECT_EQ(byNumber.KeySize, 9);
    EXPECT_EQ(byNumber.FieldCount, 1);
    EXPECT_EQ(byNumber.FieldNumbers[3], 0);
    EXPECT_EQ(byNumber.FieldDescending[3], 0);
    EXPECT_EQ(byNumber.FieldDescending[1], 0);
    EXPECT_EQ(byNumber.FreePage, 0);
    EXPECT_EQ(byNumber.DataRootPage, 0);

    // Unique and on two fields: each adds its key size and one byte, and there is no identifier at
    // the end.
    EXPECT_EQ(d.Secondary(2).KeySize, FieldKeySize(d.Field("Name")) + 1 + FieldKeySize(d.Field("Number")) + 1);

    const TIndexDescriptor& text = d.Indexes[SysTextSlot];
    EXPECT_EQ(text.FieldCount, 2);
    // The key of the text index has a fixed size, however many fields it covers and whatever their
    // sizes.
    EXPECT_EQ(text.KeySize, TextKeySize);
}

// With the flag set, a primary index without fields passes with a key size of 0; without it the
// same definition is refused.
TEST_F(DefinitionChecks, InternalPrimaryIndexIsAcceptedOnlyWhereAllowed)
{
    TDefinition d = PolicyDefinition();
    d.Indexes[PrimaryIndexSlot] = {};
    d.AllowInternalPrimaryIndex = true;
    Validate(d);
    EXPECT_EQ(d.Indexes[PrimaryIndexSlot].KeySize, 0);
    EXPECT_EQ(d.Indexes[PrimaryIndexSlot].FieldCount, 0);

    // There a number that names no field ends the list.
    d = PolicyDefinition();
    d.AllowInternalPrimaryIndex = true;
    // The list reads Name, 99, 3. Field 99 does not exist and ends the list, so the valid 3 behind
    // it is dropped as well and the count is 1.
    d.Indexes[PrimaryIndexSlot].FieldNumbers[1] = 99;
    d.Indexes[PrimaryIndexSlot].FieldNumbers[2] = 3;
    Validate(d);
    EXPECT_EQ(d.Indexes[PrimaryIndexSlot].FieldCount, 1);
    EXPECT_EQ(d.Indexes[PrimaryIndexSlot].FieldNumbers[1], 0);

    d = PolicyDefinition();
    d.Indexes[PrimaryIndexSlot] = {};
    EXPECT_EQ(CodeOf([&] { Validate(d); }), VELLUM_INVALIDKEY);
}

// A refusal does not undo what was done before it. Fields are checked in order, so Name and Number
// are already normalised when Amount is refused, and a caller must not expect its arrays back
// unchanged.
TEST_F(DefinitionChecks, NamesNormalisedBeforeARefusalStaySo)
{
    TDefinition d = PolicyDefinition();
    d.Field("Name").FieldName = " Name ";
    d.Field("Number").Size = 4;
    d.Field("Amount").FieldType = fldUnknown;
    EXPECT_EQ(CodeOf([&] { Validate(d); }), VELLUM_INVALIDFLDTYPE);
    EXPECT_EQ(d.Fields[1].FieldName, ShortString("Name"));
    EXPECT_EQ(d.Field("Number").Size, 0);
}

// The guards for exclusive and writable access answer from the cursor's settings, before this test
// opens either cursor. RequireClosed needs a table that is really open, so one is created last.
TEST_F(DefinitionChecks, StateGuardsAnswerTheirCodes)
{
    auto plain = MaintenanceCursor(env_, "POLICY");
    // The helper hands out exclusive cursors, as the check on cursor_ below shows, so this has to
    // be turned off first.
    plain->SetExclusive(false);
    EXPECT_EQ(CodeOf([&] { plain->RequireExclusive(); }), VELLUM_NEEDEXCLACCESS);
    EXPECT_EQ(CodeOf([&] { plain->RequireWritable(); }), VELLUM_NONE);
    plain->SetReadOnly(true);
    EXPECT_EQ(CodeOf([&] { plain->RequireWritable(); }), VELLUM_OSEACCES);
    EXPECT_EQ(CodeOf([&] { cursor_->RequireExclusive(); }), VELLUM_NONE);

    TDefinition d = PolicyDefinition();
    CreateWith(*cursor_, d);
    cursor_->Open();
    EXPECT_EQ(CodeOf([&] { cursor_->RequireClosed(); }), VELLUM_TABLEOPEN);
}

TEST_F(DefinitionChecks, InstallingAFieldListChecksIt)
{
    TDefinition d = PolicyDefinition();
    CreateWith(*cursor_, d);
    cursor_->Open();
    std::vector<TFieldDescriptor> fields;
    // Cursor fields count from 1 and the vector from 0, so fields[2] is cursor field 3, Number.
    // The descriptors are copies, and changing them leaves the cursor alone.
    for (int p = 1; p <= cursor_->GetCursorFieldCount(); ++p) fields.push_back(*cursor_->CursorField(p));
    // Collides with Name, as field names are compared without regard to case. The refused list
    // must leave the cursor's own fields as they were.
    fields[2].FieldName = "name";
    EXPECT_EQ(CodeOf([&] { cursor_->SetFieldDescriptors(fields); }), VELLUM_INVALIDFIELDNAME);
    EXPECT_EQ(cursor_->CursorField(3)->FieldName, ShortString("Number"));

    fields[2].FieldName = " Number ";
    cursor_->SetFieldDescriptors(fields);
    EXPECT_EQ(cursor_->CursorField(3)->FieldName, ShortString("Number"));
}

// ---- change detection ----------------------------------------------------------------

TEST(FieldDescriptorChanges, OnlyWhatStoredDataDependsOnCounts)
{
    const TFieldDescriptor base = [] {
        TFieldDescriptor f = MakeField(3, "Number", fldInteger);
        // Not a valid default for an integer, but nothing validates it here. It needs letters so
        // that a change of case can be told from a change of value.
        f.DefaultValue = "abc";
        return f;
    }();
    // The last member is the expected answer: true where the change affects stored data or the
    // rules for it.
    const std::vector<std::tuple<const char*, std::function<void(TFieldDescriptor&)>, bool>> cases{
        {"nothing", [](TFieldDescriptor&) {}, false},
        {"name", [](TFieldDescriptor& f) { f.FieldName = "Other"; }, false},
        {"description", [](TFieldDescriptor& f) { f.Description = "Said so"; }, false},
        {"offset", [](TFieldDescriptor& f) { f.Offset = 40; }, false},
        {"default in other case", [](TFieldDescriptor& f) { f.DefaultValue = "ABC"; }, false},
        {"number", [](TFieldDescriptor& f) { f.FieldNumber = 4; }, true},
        {"type", [](TFieldDescriptor& f) { f.FieldType = fldSmallInt; }, true},
        {"subtype", [](TFieldDescriptor& f) { f.SubType = fldstAutoInc; }, true},
        {"physical size", [](TFieldDescriptor& f) { f.PhysicalSize = 8; }, true},
        {"physical scale", [](TFieldDescriptor& f) { f.PhysicalScale = 2; }, true},
        {"required", [](TFieldDescriptor& f) { f.Required = true; }, true},
        {"character case", [](TFieldDescriptor& f) { f.CharCase = 2; }, true},
        {"default", [](TFieldDescriptor& f) { f.DefaultValue = "abd"; }, true},
        {"minimum", [](TFieldDescriptor& f) { f.MinValue = "0"; }, true},
        {"maximum", [](TFieldDescriptor& f) { f.MaxValue = "9"; }, true},
    };
    for (const auto& [what, change, changed] : cases) {
        TFieldDescriptor f = base;
        change(f);
        EXPECT_EQ(TDataCursor::FieldDescriptorChanged(base, f), changed) << what;
    }
}

// Each test gets its own created and open table, and keeps the definition it was made from as the
// starting point for a new field list.
class OpenTableChanges : public ::testing::Test {
protected:
    void SetUp() override
    {
        definition_ = PolicyDefinition();
        CreateWith(*cursor_, definition_);
        cursor_->Open();
    }
    TCursorEnv env_;
    std::unique_ptr<TDataCursor> cursor_ = MaintenanceCursor(env_, "POLICY");
    TDefinition definition_;
};

TEST_F(OpenTableChanges, IndexChangesThatNeedARebuild)
{
    // Taken from the open table, so that its key size and field count are the stored ones and the
    // unchanged case compares equal.
    const TIndexDescriptor old = cursor_->GetTable()->GetIndexDescriptor(1);
    const std::vector<std::tuple<const char*, std::function<void(TDefinition&, TIndexDescriptor&)>, bool>> cases{
        {"nothing", [](TDefinition&, TIndexDescriptor&) {}, false},
        {"name", [](TDefinition&, TIndexDescriptor& i) { i.Name = "Renamed"; }, false},
        {"field renamed", [](TDefinition& d, TIndexDescriptor&) { d.Field("Number").FieldName = "Count"; }, false},
        {"key size", [](TDefinition&, TIndexDescriptor& i) { i.KeySize = 5; }, true},
        {"field count", [](TDefinition&, TIndexDescriptor& i) {
             // The count and the number go together, so that the longer list names a real second
             // field.
             i.FieldCount = 2;
             i.FieldNumbers[1] = 2;
         }, true},
        {"descending", [](TDefinition&, TIndexDescriptor& i) { i.Descending = true; }, true},
        {"case-insensitive", [](TDefinition&, TIndexDescriptor& i) { i.CaseInsensitive = true; }, true},
        {"unique", [](TDefinition&, TIndexDescriptor& i) { i.Unique = true; }, true},
        {"compression", [](TDefinition&, TIndexDescriptor& i) { i.Compression = kcBoth; }, true},
        {"another field of the same size",
         [](TDefinition& d, TIndexDescriptor& i) {
             // Another integer gives the same key size, so the field number alone must reveal the
             // change: the stored keys hold the values of a different field.
             d.Fields.push_back(MakeField(6, "Other", fldInteger));
             i.FieldNumbers[0] = 6;
         },
         true},
        {"field retyped", [](TDefinition& d, TIndexDescriptor&) { d.Field("Number").FieldType = fldDate; }, true},
        {"field's default", [](TDefinition& d, TIndexDescriptor&) { d.Field("Number").DefaultValue = "7"; }, true},
    };
    for (const auto& [what, change, changed] : cases) {
        SCOPED_TRACE(what);
        TDefinition d = definition_;
        TIndexDescriptor index = old;
        change(d, index);
        // Some cases change nothing but the field list and still expect true, so the new fields
        // are compared with those of the open table as well as index with index.
        EXPECT_EQ(cursor_->IndexDescriptorChanged(old, index, d.Fields.data(), d.FieldCount()), changed);
    }
}

TEST_F(OpenTableChanges, IndexFieldMissingFromTheNewListIsOutOfRange)
{
    const TIndexDescriptor old = cursor_->GetTable()->GetIndexDescriptor(1);
    TDefinition d = definition_;
    // Position 2 holds field 3. The index still refers to that number, which no longer occurs in
    // the list.
    d.Fields.erase(d.Fields.begin() + 2);  // Number
    try {
        // The same descriptor is passed twice, so the missing field is the one thing to find. It
        // is an error and not a plain true, and its context gives the number, as there is no name
        // left to give.
        cursor_->IndexDescriptorChanged(old, old, d.Fields.data(), d.FieldCount());
        ADD_FAILURE() << "accepted";
    } catch (const EVellumEngineError& e) {
        EXPECT_EQ(e.ErrorCode, VELLUM_OUTOFRANGE);
        EXPECT_EQ(ContextOf(e, CtxField), "3");
        EXPECT_EQ(ContextOf(e, CtxTable), "POLICY");
    }
}

TEST(Renumbering, FieldsTakeTheirPositionsAndIndexesFollow)
{
    TCursorEnv env;
    // A restructure's new table: each field carries the number of the old field it receives.
    TDefinition d = PolicyDefinition();
    // All different, out of order and none equal to its position, so a number left unchanged by
    // mistake shows up. After renumbering 50, 20, 40, 10, 30 become 1, 2, 3, 4, 5.
    const std::uint16_t numbers[] = {50, 20, 40, 10, 30};
    for (std::size_t i = 0; i < d.Fields.size(); ++i) d.Fields[i].FieldNumber = numbers[i];
    // The indexes must use the same numbers as the fields, or they would refer to fields the table
    // does not have.
    d.Indexes[PrimaryIndexSlot].FieldNumbers[0] = 20;  // Name
    d.Secondary(1).FieldNumbers[0] = 40;               // Number
    d.Secondary(1).FieldNumbers[1] = 20;
    d.Indexes[SysTextSlot].FieldNumbers[0] = 10;       // Notes
    d.Indexes[SysTextSlot].FieldNumbers[1] = 20;
    auto cursor = MaintenanceCursor(env, "NEWPOL");
    CreateWith(*cursor, d);
    // The header check of an ordinary open refuses numbers that are not positions.
    EXPECT_EQ(CodeOf([&] { env.OpenCursor("NEWPOL"); }), VELLUM_HEADERCORRUPT);

    // Has to come before Open, which would otherwise refuse the header like the ordinary cursor
    // above.
    cursor->SetRestructure(true);
    cursor->Open();
    cursor->RenumberFieldsAndIndexes();
    EXPECT_EQ(cursor->CursorField(4)->FieldNumber, 4);
    cursor->Close(false);

    // An ordinary open now succeeds, and it reads the table afresh, which shows that the new
    // numbers were stored and not just changed in the first cursor.
    auto reopened = env.OpenCursor("NEWPOL");
    for (int p = 1; p <= reopened->GetCursorFieldCount(); ++p) EXPECT_EQ(reopened->CursorField(p)->FieldNumber, p);
    TDataTable& table = *reopened->GetTable();
    EXPECT_EQ(table.GetIndexDescriptor(PrimaryIndexSlot).FieldNumbers[0], 2);
    // ByNumber held 40, 20 and now holds 3, 2; the text index held 10, 20 and now holds 4, 2. The
    // order of the fields within an index is kept, and just the numbers are translated.
    EXPECT_EQ(table.GetIndexDescriptor(1).FieldNumbers[0], 3);
    EXPECT_EQ(table.GetIndexDescriptor(1).FieldNumbers[1], 2);
    EXPECT_EQ(table.GetIndexDescriptor(SysTextSlot).FieldNumbers[0], 4);
    EXPECT_EQ(table.GetIndexDescriptor(SysTextSlot).FieldNumbers[1], 2);
}

}  // namespace
