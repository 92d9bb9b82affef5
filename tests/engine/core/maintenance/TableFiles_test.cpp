// Create, delete, rename, back up and empty a table through a cursor on a real folder, and
// the data header a closed cursor reads.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/base/Scrambler.h"
#include "engine/storage/tables/DataFile.h"
#include "engine/storage/values/WordSplitter.h"
#include "platform/win/FileFaults.h"
#include "platform/win/LastError.h"
#include "tests/engine/core/maintenance/MaintenanceTestSupport.h"

namespace {

using namespace maintenancetest;
namespace fs = std::filesystem;
namespace off = data_header_offset;

// Reads a whole file as raw bytes. Binary mode keeps Windows from translating line ends, so
// offsets match the stored ones. A file that cannot be opened gives an empty vector rather than an
// error, so a caller must check the size before indexing into the result.
std::vector<std::uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The owner pointer is whatever was handed to SetPasswordCallback; here it must be a
// zero-terminated password. The password goes to the cursor's session, not to the cursor itself.
bool PasswordKnown(void* owner, TDataCursor* cursor)
{
    cursor->GetSession()->AddPassword(static_cast<const char*>(owner));
    return true;
}

// GoogleTest builds a new fixture object for each test, so tables made in one test are not seen by
// the next and names such as POLICY can be reused.
class TableFiles : public ::testing::Test {
protected:
    // The creating cursor dies when the helper returns, so it cannot count as a holder of the
    // table afterwards. With overwrite left false, an existing table of that name raises
    // VELLUM_TABLEEXISTS.
    void Create(const std::string& name, TDefinition d = PolicyDefinition(), bool overwrite = false)
    {
        auto cursor = MaintenanceCursor(env_, name);
        CreateWith(*cursor, d, overwrite);
    }
    bool Exists(const std::string& file) const { return fs::exists(env_.Folder.File(file)); }
    // Appends through an exclusive cursor that is released on return, so no other cursor may hold
    // the table during the call. Record n gets "Name" plus n in field 2 and n in field 3; field 1
    // is left unset, and the auto-increment counter still reaches 3 after three records.
    void Fill(const std::string& name, int count)
    {
        auto cursor = env_.OpenCursor(name, true);
        const auto fields = PolicyFieldsOf(*cursor);
        for (int n = 1; n <= count; ++n) {
            TRecordImage image(fields, cursor->GetTable()->GetRecordSize());
            image.SetString(2, "Name" + std::to_string(n)).SetInteger(3, n);
            AppendRecord(*cursor, image);
        }
    }
    // Copies the descriptors by value in field order. Positions start at 1, not 0, and the cursor
    // must be open to have them.
    static std::vector<TFieldDescriptor> PolicyFieldsOf(TDataCursor& cursor)
    {
        std::vector<TFieldDescriptor> fields;
        for (int p = 1; p <= cursor.GetCursorFieldCount(); ++p) fields.push_back(*cursor.CursorField(p));
        return fields;
    }
    // As a fixture member it outlives every cursor local to a test body, which matters because
    // those cursors work on its directory.
    TCursorEnv env_;
};

// Checks the result twice: first the raw header bytes against the definition, then what a newly
// opened cursor reports from the same file.
TEST_F(TableFiles, CreatedTableReopensWithTheHeaderItWasGiven)
{
    TDefinition d = PolicyDefinition();
    CreateWith(*MaintenanceCursor(env_, "POLICY"), d);
    for (const char* file : {"POLICY.DAT", "POLICY.IDX", "POLICY.BLB"}) EXPECT_TRUE(Exists(file)) << file;

    const std::vector<std::uint8_t> header = FileBytes(env_.Folder.File("POLICY.DAT"));
    // A fatal assertion, because the lines below index straight into the header and would run past
    // the end of an empty or short vector.
    ASSERT_GE(header.size(), DataHeaderSize);
    EXPECT_EQ(header[off::Version], TableFileVersion);
    EXPECT_EQ(GetU16(&header[off::FieldCount]), d.Fields.size());
    EXPECT_EQ(GetU16(&header[off::BlobFieldCount]), 1);
    EXPECT_EQ(GetU32(&header[off::BlobBlockSize]), DefaultBlobBlockSize);
    EXPECT_EQ(GetU16(&header[off::UserMajorVersion]), 3);
    EXPECT_EQ(GetU16(&header[off::UserMinorVersion]), 7);
    EXPECT_EQ(GetI32(&header[off::NextRecordNumber]), 1);
    EXPECT_EQ(header[off::Encrypted], 0);
    const TFieldDescriptor& amount = d.Field("Amount");
    // A field takes one flag byte at its offset and then its value, so the record ends at Amount's
    // offset plus its size plus 1. With offset 40 and size 8, for instance, the record size would
    // be 49.
    EXPECT_EQ(GetU16(&header[off::RecordSize]), amount.Offset + amount.PhysicalSize + 1);

    auto cursor = env_.OpenCursor("POLICY");
    EXPECT_EQ(cursor->GetCursorFieldCount(), 5);
    EXPECT_EQ(cursor->CursorField(2)->Offset, FirstFieldOffset);
    EXPECT_EQ(cursor->GetTable()->GetIndexDescriptor(1).KeySize, 9);
    EXPECT_EQ(cursor->GetTable()->GetIndexDescriptor(SysTextSlot).FieldCount, 2);
    EXPECT_EQ(cursor->GetRecordCount(), 0);
    // No list and empty sets: the default full-text parameters.
    TLanguageStringList words;
    // The expected values come from the engine's own defaults instead of literals, so a change of
    // the defaults does not break this test. Stop words are compared by count only, the two
    // character sets in full.
    TCharSet space, include;
    GetDefaultTextIndexParams(words, space, include);
    EXPECT_EQ(cursor->GetTextIndexStopWords().Count(), words.Count());
    EXPECT_TRUE(cursor->GetTextIndexSpaceChars() == space);
    EXPECT_TRUE(cursor->GetTextIndexIncludeChars() == include);
}

// Mixes given and omitted parameters: the word list and space characters must be stored as passed,
// while the empty include set must come back as the default one.
TEST_F(TableFiles, CreateTakesTheGivenFullTextParameters)
{
    TDefinition d = PolicyDefinition();
    TLanguageStringList words;
    words.Add("policy");
    words.Add("agent");
    const TCharSet space = StringToCharSet(" ;");
    auto cursor = MaintenanceCursor(env_, "POLICY");
    CreateWith(*cursor, d, false, &words, space, TCharSet());
    // Creating a table does not open it; a caller that wants to work on it has to call Open
    // itself.
    EXPECT_FALSE(cursor->IsOpen());

    auto reopened = env_.OpenCursor("POLICY");
    EXPECT_EQ(reopened->GetTextIndexStopWords().Count(), 2);
    EXPECT_TRUE(reopened->GetTextIndexSpaceChars() == space);
    EXPECT_TRUE(reopened->GetTextIndexIncludeChars() == DefaultIncludeChars());
}

TEST_F(TableFiles, CreateRefusesBeforeAnyFileIsTouched)
{
    Create("POLICY");
    Fill("POLICY", 3);
    // Kept as bytes rather than a record count, so that even a rewritten header in the refused
    // create would show.
    const auto before = FileBytes(env_.Folder.File("POLICY.DAT"));

    auto cursor = MaintenanceCursor(env_, "POLICY");
    TDefinition d = PolicyDefinition();
    EXPECT_EQ(CodeOf([&] { CreateWith(*cursor, d); }), VELLUM_TABLEEXISTS);
    EXPECT_EQ(FileBytes(env_.Folder.File("POLICY.DAT")), before);

    auto other = MaintenanceCursor(env_, "OTHER");
    TDefinition bad = PolicyDefinition();
    // A string field of size zero makes the definition invalid; the check has to come before the
    // first file is made, hence the look for OTHER.DAT below.
    bad.Field("Name").Size = 0;
    EXPECT_EQ(CodeOf([&] { CreateWith(*other, bad); }), VELLUM_INVALIDFLDTYPE);
    EXPECT_FALSE(Exists("OTHER.DAT"));

    // The definition is valid from here on and OTHER does not exist, so the cursor's mode is the
    // only reason left for a refusal: first shared, then read-only, each with its own code.
    auto shared = MaintenanceCursor(env_, "OTHER");
    shared->SetExclusive(false);
    EXPECT_EQ(CodeOf([&] { CreateWith(*shared, d); }), VELLUM_NEEDEXCLACCESS);
    auto readOnly = MaintenanceCursor(env_, "OTHER");
    readOnly->SetReadOnly(true);
    EXPECT_EQ(CodeOf([&] { CreateWith(*readOnly, d); }), VELLUM_OSEACCES);
    EXPECT_FALSE(Exists("OTHER.DAT"));
}

TEST_F(TableFiles, OverwriteRecreatesTheTableEmptyUnlessACursorHoldsIt)
{
    Create("POLICY");
    Fill("POLICY", 3);
    {
        // The block limits the holder's life: while it exists the overwrite must fail, and once it
        // is gone the same call further down must succeed.
        auto holder = env_.OpenCursor("POLICY");
        auto cursor = MaintenanceCursor(env_, "POLICY");
        TDefinition d = PolicyDefinition();
        // Caught by hand instead of through CodeOf because the table and database named in the
        // error are checked too. ADD_FAILURE covers the case where nothing is thrown, which would
        // otherwise pass unnoticed.
        try {
            CreateWith(*cursor, d, true);
            ADD_FAILURE() << "created over a table in use";
        } catch (const EVellumEngineError& e) {
            EXPECT_EQ(e.ErrorCode, VELLUM_OSEACCES);
            EXPECT_EQ(ContextOf(e, CtxTable), "POLICY");
            EXPECT_EQ(ContextOf(e, CtxDatabase), env_.Folder.Dir());
        }
        // The refused overwrite must not disturb the holder, which still counts the three records.
        EXPECT_EQ(holder->GetRecordCount(), 3);
    }
    // An open exclusive cursor of its own is closed first.
    auto cursor = MaintenanceCursor(env_, "POLICY");
    cursor->Open();
    TDefinition d = PolicyDefinition();
    CreateWith(*cursor, d, true);
    EXPECT_FALSE(cursor->IsOpen());
    EXPECT_EQ(env_.OpenCursor("POLICY")->GetRecordCount(), 0);
}

TEST_F(TableFiles, EncryptedTableStoresItsTrimmedPasswordScrambled)
{
    TDefinition d = PolicyDefinition();
    d.Encrypted = true;
    // The surrounding blanks are deliberate: the stored form must unscramble to "Secret" without
    // them.
    d.Password = "  Secret ";
    Create("VAULT", d);
    const auto header = FileBytes(env_.Folder.File("VAULT.DAT"));
    EXPECT_EQ(header[off::Encrypted], 1);
    // The password field is a length byte followed by the characters. The text is taken by that
    // length, so scrambled bytes that happen to be zero do not cut it short.
    ShortString stored(std::string_view(reinterpret_cast<const char*>(&header[off::Password + 1]),
                                        header[off::Password]));
    EXPECT_NE(stored, ShortString("Secret"));
    // Works in place and keeps the length, so the same variable can be compared before and after.
    UnscrambleBuffer(stored.data(), static_cast<std::uint32_t>(stored.size()), HeaderTextSeed.Low,
                     HeaderTextSeed.High);
    EXPECT_EQ(stored, ShortString("Secret"));

    // Without the password the header stays closed; the callback gives it.
    auto cursor = MaintenanceCursor(env_, "VAULT");
    try {
        cursor->GetLocaleId();
        ADD_FAILURE() << "read without the password";
    } catch (const EVellumEngineError& e) {
        EXPECT_EQ(e.ErrorCode, VELLUM_NOTSUFFTABLERIGHTS);
        EXPECT_EQ(ContextOf(e, CtxTable), "VAULT");
        // Walks the context items from CtxServer to CtxText to make sure that none carries the
        // password text. The loop relies on these enumerators being consecutive; an item added
        // after CtxText would not be covered.
        for (int item = CtxServer; item <= CtxText; ++item)
            EXPECT_EQ(ContextOf(e, static_cast<ErrorContextItem>(item)).find("Secret"), std::string::npos);
    }
    // Deleting needs the password as well. No callback is set yet, so the refusal must leave the
    // file in place.
    EXPECT_EQ(CodeOf([&] { cursor->DeleteTable(); }), VELLUM_NOTSUFFTABLERIGHTS);
    EXPECT_TRUE(Exists("VAULT.DAT"));
    // The cast only fits the untyped owner parameter; PasswordKnown reads the string and does not
    // write to it. The literal lives for the whole program, so the pointer cannot dangle.
    cursor->SetPasswordCallback(const_cast<char*>("Secret"), PasswordKnown);
    std::uint8_t image[DataHeaderSize];
    cursor->GetDataHeader(image);
    // The cursor returns the header exactly as it lies in the file, so the password inside the
    // image is still scrambled even after access was granted.
    EXPECT_EQ(std::vector<std::uint8_t>(image, image + DataHeaderSize),
              std::vector<std::uint8_t>(header.begin(), header.begin() + DataHeaderSize));
    cursor->DeleteTable();
    EXPECT_FALSE(Exists("VAULT.DAT"));
}

TEST_F(TableFiles, DeleteRemovesEveryFileButNotATableInUse)
{
    Create("POLICY");
    {
        auto holder = env_.OpenCursor("POLICY");
        auto cursor = MaintenanceCursor(env_, "POLICY");
        EXPECT_EQ(CodeOf([&] { cursor->DeleteTable(); }), VELLUM_OSEACCES);
        // The code tells the two cases apart: VELLUM_OSEACCES when another cursor holds the table,
        // VELLUM_TABLEOPEN when the calling cursor itself has it open.
        EXPECT_EQ(CodeOf([&] { holder->DeleteTable(); }), VELLUM_TABLEOPEN);
    }
    EXPECT_TRUE(Exists("POLICY.DAT"));
    auto cursor = MaintenanceCursor(env_, "POLICY");
    cursor->DeleteTable();
    for (const char* file : {"POLICY.DAT", "POLICY.IDX", "POLICY.BLB"}) EXPECT_FALSE(Exists(file)) << file;
    EXPECT_EQ(CodeOf([&] { cursor->DeleteTable(); }), VELLUM_OSENOENT);
}

// A missing index file is a normal state: the files that are there go. A file that cannot be
// deleted raises and leaves the table whole (its index file may go: the next open makes it).
TEST_F(TableFiles, DeleteTakesTheFilesThereAndLeavesNothingHalfDeleted)
{
    Create("POLICY");
    Fill("POLICY", 3);
    fs::remove(env_.Folder.File("POLICY.IDX"));
    auto cursor = MaintenanceCursor(env_, "POLICY");
    EXPECT_EQ(CodeOf([&] { cursor->DeleteTable(); }), 0);
    for (const char* file : {"POLICY.DAT", "POLICY.IDX", "POLICY.BLB"}) EXPECT_FALSE(Exists(file)) << file;
    // A directory iterator equal to the default-constructed one is at its end, so the folder is
    // empty. This also catches temporary files under other names, which the checks by name would
    // miss.
    EXPECT_EQ(fs::directory_iterator(env_.Folder.Dir()) == fs::directory_iterator(), true);

    Create("POLICY");
    Fill("POLICY", 3);
    // The index file, then the BLOB file refuses: the data file comes back.
    for (int nth = 1; nth <= 2; ++nth) {
        SCOPED_TRACE(nth);
        {
            platform::win::FileFaultScope faults;
            // Makes the nth delete operation fail. Files go in the order index, BLOB, data, so 1
            // hits the index file and 2 the BLOB file. The scope ends before the checks, so they
            // run without the armed fault.
            platform::win::FileFaults::Arm(platform::win::TFileOperation::Delete, nth,
                                           platform::win::ERROR_ACCESS_DENIED);
            EXPECT_NE(CodeOf([&] { cursor->DeleteTable(); }), 0);
        }
        EXPECT_TRUE(Exists("POLICY.DAT"));
        EXPECT_TRUE(Exists("POLICY.BLB"));
        // In the second round the index file was already deleted when the BLOB file refused, so
        // this open has to build it again. The reader is released at the end of the round;
        // otherwise the next delete would find the table in use.
        auto reader = env_.OpenCursor("POLICY");
        EXPECT_EQ(reader->GetRecordCount(), 3);
    }
    EXPECT_EQ(CodeOf([&] { cursor->DeleteTable(); }), 0);
    EXPECT_EQ(fs::directory_iterator(env_.Folder.Dir()) == fs::directory_iterator(), true);

    // The data file itself refuses, last: the table is gone and the error is told; the next
    // delete under that name clears what was left.
    Create("POLICY");
    {
        platform::win::FileFaultScope faults;
        // The third delete is the data file's, after the index and BLOB files have already gone.
        platform::win::FileFaults::Arm(platform::win::TFileOperation::Delete, 3, platform::win::ERROR_ACCESS_DENIED);
        EXPECT_NE(CodeOf([&] { cursor->DeleteTable(); }), 0);
    }
    EXPECT_FALSE(env_.Directory->TableExists("POLICY", false));
    // Created without overwrite, so whatever the failed delete left behind must not count as an
    // existing table.
    Create("POLICY");
    EXPECT_EQ(CodeOf([&] { cursor->DeleteTable(); }), 0);
    EXPECT_EQ(fs::directory_iterator(env_.Folder.Dir()) == fs::directory_iterator(), true);
}

TEST_F(TableFiles, RenameMovesTheFilesAndKeepsTheCursorsName)
{
    Create("POLICY");
    Fill("POLICY", 2);
    // The target folder is made beforehand; the rename below moves files into it.
    fs::create_directory(env_.Folder.File("archive"));
    auto cursor = MaintenanceCursor(env_, "POLICY");
    cursor->RenameTable(ShortString("CURRENT"));
    // The cursor still names the old table, which no longer exists, so further work on the renamed
    // table needs a cursor set to CURRENT.
    EXPECT_EQ(cursor->GetTableName(), ShortString("POLICY"));
    for (const char* file : {"CURRENT.DAT", "CURRENT.IDX", "CURRENT.BLB"}) EXPECT_TRUE(Exists(file)) << file;
    EXPECT_FALSE(Exists("POLICY.DAT"));
    EXPECT_EQ(env_.OpenCursor("CURRENT")->GetRecordCount(), 2);

    // Into a folder, as optimize and restructure move their new tables.
    auto current = MaintenanceCursor(env_, "CURRENT");
    current->RenameTable(ShortString(env_.Folder.File("archive/OLD")));
    EXPECT_TRUE(Exists("archive/OLD.DAT"));
    EXPECT_TRUE(Exists("archive/OLD.BLB"));
    EXPECT_FALSE(Exists("CURRENT.IDX"));
}

TEST_F(TableFiles, RenameRefusesATableInUseAndAnExistingName)
{
    Create("POLICY");
    Create("OTHER");
    const auto other = FileBytes(env_.Folder.File("OTHER.DAT"));
    auto cursor = MaintenanceCursor(env_, "POLICY");
    {
        auto holder = env_.OpenCursor("POLICY");
        EXPECT_EQ(CodeOf([&] { cursor->RenameTable(ShortString("MOVED")); }), VELLUM_OSEACCES);
    }
    // Any error code will do here; what counts is that the target keeps its bytes and that all
    // three source files stay, with none moved before the refusal.
    EXPECT_NE(CodeOf([&] { cursor->RenameTable(ShortString("OTHER")); }), VELLUM_NONE);
    EXPECT_EQ(FileBytes(env_.Folder.File("OTHER.DAT")), other);
    for (const char* file : {"POLICY.DAT", "POLICY.IDX", "POLICY.BLB"}) EXPECT_TRUE(Exists(file)) << file;
}

TEST_F(TableFiles, RenameToBackupReplacesOlderBackups)
{
    Create("POLICY");
    Fill("POLICY", 1);
    auto cursor = MaintenanceCursor(env_, "POLICY");
    cursor->RenameToBackup();
    for (const char* file : {"POLICY.DBK", "POLICY.IBK", "POLICY.BBK"}) EXPECT_TRUE(Exists(file)) << file;
    EXPECT_FALSE(Exists("POLICY.DAT"));

    Create("POLICY");
    Fill("POLICY", 4);
    // Four records against one in the first backup, so the comparison below cannot pass with the
    // older backup still in place.
    const auto newer = FileBytes(env_.Folder.File("POLICY.DAT"));
    cursor->RenameToBackup();
    EXPECT_EQ(FileBytes(env_.Folder.File("POLICY.DBK")), newer);
    EXPECT_FALSE(Exists("POLICY.IDX"));
}

TEST_F(TableFiles, EmptyDropsTheRecordsAndKeepsTheFullTextParameters)
{
    TDefinition d = PolicyDefinition();
    TLanguageStringList words;
    words.Add("insured");
    const TCharSet space = StringToCharSet(" -");
    {
        auto creator = MaintenanceCursor(env_, "POLICY");
        CreateWith(*creator, d, false, &words, space, TCharSet());
    }
    Fill("POLICY", 5);

    auto shared = env_.OpenCursor("POLICY");
    EXPECT_EQ(CodeOf([&] { shared->EmptyTable(); }), VELLUM_NEEDEXCLACCESS);
    // The shared cursor has to go first, or the exclusive open further down would be refused
    // because of it.
    shared.reset();
    // A read-only cursor is refused before it opens the table.
    auto readOnly = MaintenanceCursor(env_, "POLICY");
    readOnly->SetReadOnly(true);
    EXPECT_EQ(CodeOf([&] { readOnly->EmptyTable(); }), VELLUM_OSEACCES);
    EXPECT_FALSE(readOnly->IsOpen());
    // No table is open in the directory, which shows that the refusal came before the open and not
    // after an open and close.
    EXPECT_EQ(env_.Directory->TableCount(), 0u);
    readOnly.reset();

    // A closed exclusive cursor is opened for it and left open at the beginning.
    auto cursor = MaintenanceCursor(env_, "POLICY");
    cursor->EmptyTable();
    EXPECT_TRUE(cursor->IsOpen());
    EXPECT_EQ(cursor->GetRecordCount(), 0);
    EXPECT_TRUE(cursor->AtBof());
    std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize());
    EXPECT_EQ(cursor->GetNextRecord(buffer.data()), VELLUM_EOF);
    cursor->Close(false);

    auto reopened = env_.OpenCursor("POLICY");
    EXPECT_EQ(reopened->GetRecordCount(), 0);
    // The physical count includes deleted records, so zero here means that the records were
    // dropped and not merely marked as deleted.
    EXPECT_EQ(reopened->GetPhysicalRecordCount(), 0);
    ASSERT_EQ(reopened->GetTextIndexStopWords().Count(), 1);
    EXPECT_EQ(reopened->GetTextIndexStopWords().Strings(0), "insured");
    EXPECT_TRUE(reopened->GetTextIndexSpaceChars() == space);
}

TEST_F(TableFiles, ClosedCursorReadsTheHeaderValuesTheOpenOneAnswers)
{
    TDefinition d = PolicyDefinition();
    // Set explicitly so that the value read back must come from the file. The usable part of a
    // block is then 1024 less the block header.
    d.BlobBlockSize = 1024;
    Create("POLICY", d);
    Fill("POLICY", 3);
    auto closed = MaintenanceCursor(env_, "POLICY");
    EXPECT_EQ(closed->GetLastAutoIncValue(), 3);
    EXPECT_EQ(closed->GetBlobBlockSize(), 1024u);
    EXPECT_EQ(closed->GetBlobBlockDataSize(), 1024u - BlobBlockHeaderSize);
    EXPECT_EQ(closed->GetUserMajorVersion(), 3);
    EXPECT_EQ(closed->GetUserMinorVersion(), 7);
    EXPECT_EQ(closed->GetLocaleId(), 0);

    auto open = env_.OpenCursor("POLICY");
    EXPECT_EQ(open->GetLastAutoIncValue(), closed->GetLastAutoIncValue());
    EXPECT_EQ(open->GetBlobBlockSize(), closed->GetBlobBlockSize());
    EXPECT_EQ(open->GetUserMajorVersion(), closed->GetUserMajorVersion());
    std::uint8_t a[DataHeaderSize];
    std::uint8_t b[DataHeaderSize];
    open->GetDataHeader(a);
    closed->GetDataHeader(b);
    // Only the auto-increment value is compared between the two images, so the other header bytes
    // may differ without failing the test.
    EXPECT_EQ(GetI32(a + off::LastAutoIncValue), GetI32(b + off::LastAutoIncValue));
}

TEST_F(TableFiles, HeaderOfAnotherVersionReadsAsZeros)
{
    TDefinition d = PolicyDefinition();
    d.UserMajorVersion = 9;
    Create("POLICY", d);
    {
        // Opening for both input and output keeps the content, where output alone would truncate
        // it. Only the version byte changes, so a major version of 9 is still in the file and the
        // zeros read below come from the version check.
        std::fstream file(env_.Folder.File("POLICY.DAT"), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(off::Version);
        file.put(4);
    }
    auto cursor = MaintenanceCursor(env_, "POLICY");
    EXPECT_EQ(cursor->GetLocaleId(), 0);
    EXPECT_EQ(cursor->GetUserMajorVersion(), 0);
    EXPECT_EQ(cursor->GetBlobBlockSize(), 0u);
    std::uint8_t header[DataHeaderSize];
    cursor->GetDataHeader(header);
    // The version byte is the exception to the zeros: it is returned as found, so a caller can
    // still tell which version the file has.
    EXPECT_EQ(header[off::Version], 4);
    EXPECT_EQ(GetU16(header + off::FieldCount), 0);
}

TEST_F(TableFiles, HeaderOfAMissingOrShortFileRaisesTheFileError)
{
    auto cursor = MaintenanceCursor(env_, "NOWHERE");
    std::uint8_t header[DataHeaderSize];
    EXPECT_EQ(CodeOf([&] { cursor->GetDataHeader(header); }), VELLUM_OSENOENT);
    {
        // Five bytes are fewer than a header needs, so the error changes from file not found to a
        // read error. The block closes the stream, which writes the bytes out before the cursor
        // reads.
        std::ofstream out(env_.Folder.File("NOWHERE.DAT"), std::ios::binary);
        out << "short";
    }
    EXPECT_EQ(CodeOf([&] { cursor->GetDataHeader(header); }), VELLUM_READERR);
}

}  // namespace

namespace {

using namespace maintenancetest;

TEST(InMemoryTables, CreateReadDeleteInTheMemoryNameSpace)
{
    TCursorEnv env;
    auto cursor = MaintenanceCursor(env, "SCRATCH");
    cursor->SetInMemory(true);
    TDefinition d = PolicyDefinition();
    d.UserMajorVersion = 5;
    CreateWith(*cursor, d);
    // The second argument of TableExists picks the name space: the table must be found in memory
    // while no file of that name appears on disk.
    EXPECT_FALSE(std::filesystem::exists(env.Folder.File("SCRATCH.DAT")));
    EXPECT_TRUE(env.Directory->TableExists("SCRATCH", true));
    EXPECT_EQ(cursor->GetUserMajorVersion(), 5);
    EXPECT_EQ(CodeOf([&] { CreateWith(*cursor, d); }), VELLUM_TABLEEXISTS);
    cursor->DeleteTable();
    EXPECT_FALSE(env.Directory->TableExists("SCRATCH", true));
}

// The in-memory table SCRATCH opened exclusively by a new cursor.
std::unique_ptr<TDataCursor> OpenScratchInMemory(TCursorEnv& env)
{
    // Name, name space and mode are set before Open, which acts on them. The open is exclusive, so
    // the caller must close its other cursor on SCRATCH first, and env must outlive the returned
    // cursor.
    auto reader = std::make_unique<TDataCursor>(env.Directory);
    reader->SetTableName("SCRATCH");
    reader->SetInMemory(true);
    reader->SetExclusive(true);
    reader->Open();
    return reader;
}

TEST(InMemoryTables, EmptyKeepsTheFullTextParameters)
{
    TCursorEnv env;
    TLanguageStringList words;
    words.Add("insured");
    const TCharSet space = StringToCharSet(" -");
    TDefinition d = PolicyDefinition();
    auto cursor = MaintenanceCursor(env, "SCRATCH");
    cursor->SetInMemory(true);
    CreateWith(*cursor, d, false, &words, space, TCharSet());
    cursor->Open();
    // Called on the spot to fill a const list. It needs the open cursor, hence the Open just
    // before it, as CreateWith leaves the cursor closed.
    const auto fields = [&] {
        std::vector<TFieldDescriptor> list;
        for (int p = 1; p <= cursor->GetCursorFieldCount(); ++p) list.push_back(*cursor->CursorField(p));
        return list;
    }();
    for (int n = 1; n <= 3; ++n) {
        TRecordImage image(fields, cursor->GetTable()->GetRecordSize());
        image.SetString(2, "Name" + std::to_string(n)).SetInteger(3, n);
        AppendRecord(*cursor, image);
    }
    // Emptied twice: the second emptying finds the stream the first one wrote.
    for (int round = 0; round < 2; ++round) {
        cursor->EmptyTable();
        EXPECT_EQ(cursor->GetRecordCount(), 0);
    }
    cursor->Close(false);

    auto reader = OpenScratchInMemory(env);
    EXPECT_EQ(reader->GetRecordCount(), 0);
    ASSERT_EQ(reader->GetTextIndexStopWords().Count(), 1);
    EXPECT_EQ(reader->GetTextIndexStopWords().Strings(0), "insured");
    EXPECT_TRUE(reader->GetTextIndexSpaceChars() == space);
}

// The emptied headers of an exclusive in-memory table wait for the next flush; the close
// writes them also when no change came after the emptying.
TEST(InMemoryTables, EmptiedHeadersReachTheFilesAtTheClose)
{
    // With 0 the emptying is the last change before the close; with 2 later appends also touch the
    // headers. Both paths must leave the same kind of consistent table.
    for (int appended : {0, 2}) {
        SCOPED_TRACE(appended);
        // Made anew in each round, so SCRATCH does not exist yet and the create without overwrite
        // succeeds.
        TCursorEnv env;
        TDefinition d = PolicyDefinition();
        auto cursor = MaintenanceCursor(env, "SCRATCH");
        cursor->SetInMemory(true);
        CreateWith(*cursor, d);
        cursor->Open();
        const auto fields = [&] {
            std::vector<TFieldDescriptor> list;
            for (int p = 1; p <= cursor->GetCursorFieldCount(); ++p) list.push_back(*cursor->CursorField(p));
            return list;
        }();
        const auto append = [&](int n) {
            TRecordImage image(fields, cursor->GetTable()->GetRecordSize());
            image.SetString(2, "Name" + std::to_string(n)).SetInteger(3, n);
            AppendRecord(*cursor, image);
        };
        for (int n = 1; n <= 3; ++n) append(n);
        cursor->EmptyTable();
        for (int n = 1; n <= appended; ++n) append(10 + n);
        EXPECT_EQ(cursor->GetRecordCount(), appended);
        // Taken after the last change and before the close, because the cursor's table cannot be
        // asked once it is closed.
        const std::int32_t dataCount = cursor->GetTable()->GetDataChangeCount();
        const std::int32_t indexCount = cursor->GetTable()->GetIndexChangeCount();
        cursor->Close(false);

        auto reader = OpenScratchInMemory(env);
        EXPECT_EQ(reader->GetRecordCount(), appended);
        // With 2 appended the physical count must be 2 and not 5: the three records from before
        // the emptying leave no trace.
        EXPECT_EQ(reader->GetPhysicalRecordCount(), appended);
        std::vector<std::uint8_t> buffer(reader->GetRecordBufferSize());
        int read = 0;
        reader->SetToBegin();
        while (reader->GetNextRecord(buffer.data()) == 0) ++read;
        // Counts by reading as well, since the header's record count alone could be right while
        // the records or the index disagree with it.
        EXPECT_EQ(read, appended);
        // Nothing changed after the emptying: the close writes the headers as counted then.
        if (appended == 0) {
            EXPECT_EQ(reader->GetTable()->GetDataChangeCount(), dataCount);
            EXPECT_EQ(reader->GetTable()->GetIndexChangeCount(), indexCount);
        }
    }
}

TEST(TablesInUse, AnExclusiveHolderKeepsDeleteAndRenameAway)
{
    TCursorEnv env;
    TDefinition d = PolicyDefinition();
    CreateWith(*MaintenanceCursor(env, "POLICY"), d);
    // Exclusive here, where the fixture's tests use a shared holder; all three operations must
    // give the same access error for it.
    auto holder = env.OpenCursor("POLICY", true);
    auto cursor = MaintenanceCursor(env, "POLICY");
    EXPECT_EQ(CodeOf([&] { cursor->DeleteTable(); }), VELLUM_OSEACCES);
    EXPECT_EQ(CodeOf([&] { cursor->RenameTable(ShortString("MOVED")); }), VELLUM_OSEACCES);
    EXPECT_EQ(CodeOf([&] { cursor->RenameToBackup(); }), VELLUM_OSEACCES);
    // Released before the files are looked at, so the checks show the state that remains after the
    // holder's own close.
    holder.reset();
    EXPECT_TRUE(std::filesystem::exists(env.Folder.File("POLICY.DAT")));
    EXPECT_FALSE(std::filesystem::exists(env.Folder.File("MOVED.DAT")));
}

}  // namespace
