// The database directory and the session's directories.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "engine/storage/base/PathHelpers.h"
#include "platform/win/Process.h"
#include "tests/engine/core/table/TableFixture.h"

namespace tabletest {
namespace {

// Opens, closes, creates, renames and deletes tables through TDataDirectory and checks the
// answers, the counts and the files left on disk. Expected refusals come back as a negated engine
// code with 0 for success, while a failure of the file layer is raised. DataDirectoryTest starts a
// test with a three-record CUSTOMER table, and TempTables adds the naming of temporary tables. The
// plain session tests build their own TDataSession, because what they watch is how directories are
// shared and what its destructor cleans up.
class DataDirectoryTest : public TableTest {
protected:
    // The base class sets up first, since the table is created through the inherited directory.
    void SetUp() override
    {
        TableTest::SetUp();
        CreateCustomerTable(*directory, "CUSTOMER", 3);
    }

public:
    // The flags stand in another order than in OpenTable, which takes exclusive last, behind
    // inMemory and shareExclusive. The table is a reference the directory fills in, and the cases
    // expect it to be null after a refusal.
    int OpenCode(const std::string& name, TDataTable*& table, bool exclusive, bool shareExclusive = false,
                 bool inMemory = false)
    {
        return directory->OpenTable(name, table, false, false, false, inMemory, shareExclusive, exclusive);
    }
};

// A case gets the fixture for OpenCode and the directory for the rest. It has to close what it
// opens, because the cases run one after another on the same directory and the same CUSTOMER
// files.
struct TDirectoryCase {
    const char* Name;
    std::function<void(DataDirectoryTest&, TDataDirectory&)> Run;
};

TEST_F(DataDirectoryTest, Cases)
{
    const std::vector<TDirectoryCase> cases{
        {"shared + shared: one object, open count 2",
         [](DataDirectoryTest& t, TDataDirectory& d) {
             TDataTable *a = nullptr, *b = nullptr;
             EXPECT_EQ(t.OpenCode("CUSTOMER", a, false), 0);
             EXPECT_EQ(t.OpenCode("CUSTOMER", b, false), 0);
             EXPECT_EQ(a, b);
             EXPECT_EQ(a->GetOpenCount(), 2);
             EXPECT_EQ(d.TableCount(), 1u);
             // Both pointers name one object with two openings. The first close takes the count
             // from 2 to 1 and the table stays listed; the second takes it off the list.
             EXPECT_EQ(d.CloseTable(a, false, false, false), 0);
             EXPECT_EQ(d.TableCount(), 1u);
             EXPECT_EQ(d.CloseTable(b, false, false, false), 0);
             EXPECT_EQ(d.TableCount(), 0u);
         }},
        {"shared then exclusive: -11013, share exclusive gets it",
         [](DataDirectoryTest& t, TDataDirectory& d) {
             TDataTable *a = nullptr, *b = nullptr, *c = nullptr;
             EXPECT_EQ(t.OpenCode("CUSTOMER", a, false), 0);
             // The shared opening stands in the way. The refused call must leave no trace: no
             // table handed out, and the open count of the first still 1.
             EXPECT_EQ(t.OpenCode("CUSTOMER", b, true), -VELLUM_OSEACCES);
             EXPECT_EQ(b, nullptr);
             EXPECT_EQ(a->GetOpenCount(), 1);
             // With shareExclusive set as well, the same request joins the object that is already
             // open, so that two closes are needed afterwards.
             EXPECT_EQ(t.OpenCode("CUSTOMER", c, true, true), 0);
             EXPECT_EQ(c, a);
             d.CloseTable(c, false, false, false);
             d.CloseTable(a, false, false, false);
         }},
        {"exclusive then shared: -11013",
         [](DataDirectoryTest& t, TDataDirectory& d) {
             TDataTable *a = nullptr, *b = nullptr;
             EXPECT_EQ(t.OpenCode("CUSTOMER", a, true), 0);
             EXPECT_TRUE(a->IsExclusive());
             EXPECT_EQ(t.OpenCode("CUSTOMER", b, false), -VELLUM_OSEACCES);
             d.CloseTable(a, false, false, false);
             // Once closed, the table opens shared again.
             EXPECT_EQ(t.OpenCode("CUSTOMER", b, false), 0);
             // The mode goes with the opening: the earlier exclusive use must not stick to the
             // table when it is opened again.
             EXPECT_FALSE(b->IsExclusive());
             d.CloseTable(b, false, false, false);
         }},
        {"name case and .DAT spellings give one object",
         [](DataDirectoryTest& t, TDataDirectory& d) {
             // The set counts distinct objects and the vector counts openings. Five spellings,
             // with blanks around them and the extension in mixed case, give one object opened
             // five times, so five closes are due.
             std::set<TDataTable*> objects;
             std::vector<TDataTable*> opened;
             for (const char* name : {"CUSTOMER", "customer ", "  Customer.dat", "CUSTOMER.DAT", "customer.Dat "}) {
                 TDataTable* x = nullptr;
                 EXPECT_EQ(t.OpenCode(name, x, false), 0) << name;
                 objects.insert(x);
                 opened.push_back(x);
             }
             EXPECT_EQ(objects.size(), 1u);
             EXPECT_EQ((*objects.begin())->TableName(), ShortString("CUSTOMER"));
             EXPECT_EQ(d.TableCount(), 1u);
             for (TDataTable* x : opened) d.CloseTable(x, false, false, false);
             EXPECT_EQ(d.TableCount(), 0u);
         }},
        {"memory against disk gives two",
         [](DataDirectoryTest& t, TDataDirectory& d) {
             const std::vector<TFieldDescriptor> fields = CustomerFields(false);
             std::vector<TIndexDescriptor> indexes(IndexSlotCount);
             ASSERT_EQ(d.CreateTable("CUSTOMER", true, false, 0, 0, fields.data(),
                                     static_cast<std::uint16_t>(fields.size()), 0, ShortString(), ShortString(), false,
                                     0, 0, indexes.data(), 0),
                       0);
             // Creating the memory table leaves it listed, and this close gives that opening back.
             // The table itself remains, as the open by name further down succeeds.
             TDataTable* memory = d.FindTable("CUSTOMER", true);
             ASSERT_NE(memory, nullptr);
             d.CloseTable(memory, false, false, false);
             TDataTable *disk = nullptr, *mem = nullptr;
             EXPECT_EQ(t.OpenCode("CUSTOMER", disk, false), 0);
             EXPECT_EQ(t.OpenCode("CUSTOMER", mem, false, false, true), 0);
             // The memory flag is part of what identifies a table, so one name can stand for two
             // objects at once.
             EXPECT_NE(disk, mem);
             EXPECT_FALSE(disk->IsInMemory());
             EXPECT_TRUE(mem->IsInMemory());
             EXPECT_EQ(d.TableCount(), 2u);
             d.CloseTable(mem, false, false, false);
             d.CloseTable(disk, false, false, false);
         }},
        {"unknown table: -11010",
         [](DataDirectoryTest& t, TDataDirectory& d) {
             TDataTable* x = nullptr;
             EXPECT_EQ(t.OpenCode("CUSTOMER", x, false), 0);
             // This object has the name of a table that is open, yet the directory did not hand it
             // out. The close must be refused, which shows that tables are matched by identity and
             // not by name.
             TDataTable stranger(&d, "CUSTOMER", false, false, false);
             EXPECT_EQ(d.CloseTable(&stranger, false, false, false), -VELLUM_OSENOENT);
             EXPECT_EQ(d.CloseTable(nullptr, false, false, false), -VELLUM_OSENOENT);
             d.CloseTable(x, false, false, false);
             // The last opening went with the line before, so the table is no longer listed and a
             // second close gets the same answer as a stranger.
             EXPECT_EQ(d.CloseTable(x, false, false, false), -VELLUM_OSENOENT);
             // Opening a table without files passes the file layer's 11010 on.
             EXPECT_EQ(RaisedCode([&] { t.OpenCode("NOSUCH", x, false); }), VELLUM_OSENOENT);
             EXPECT_EQ(d.TableCount(), 0u);
         }},
        {"last cursor closed inside a transaction keeps the files until the commit",
         [](DataDirectoryTest& t, TDataDirectory& d) {
             TDataTable* x = nullptr;
             EXPECT_EQ(t.OpenCode("CUSTOMER", x, false), 0);
             // The transaction starts while the table is open, which makes the table part of it.
             d.StartTransaction(false);
             // This was the only opening. Outside a transaction it would take the table off the
             // list; here the object and its open data file stay until the commit.
             d.CloseTable(x, false, false, false);
             EXPECT_EQ(d.FindTable("CUSTOMER", false), x);
             EXPECT_TRUE(x->GetDataFile().IsOpen());
             // Opened again within the transaction, it is the same object, still in it.
             TDataTable* again = nullptr;
             EXPECT_EQ(t.OpenCode("CUSTOMER", again, false), 0);
             EXPECT_EQ(again, x);
             EXPECT_TRUE(again->InTransaction());
             d.CloseTable(again, false, false, false);
             // The commit lets go of a table that has no opening left, so the lookup below finds
             // nothing.
             d.CommitTransaction(true, false, false);
             EXPECT_EQ(d.FindTable("CUSTOMER", false), nullptr);
         }},
        {"exclusive open of a table a transaction keeps shared: -11013",
         [](DataDirectoryTest& t, TDataDirectory& d) {
             TDataTable *x = nullptr, *y = nullptr, *z = nullptr;
             EXPECT_EQ(t.OpenCode("CUSTOMER", x, false), 0);
             d.StartTransaction(false);
             d.CloseTable(x, false, false, false);
             // No cursor has the table open any more, but the transaction still holds it in shared
             // mode. The refusal must not switch the kept object to exclusive on the way.
             EXPECT_EQ(t.OpenCode("CUSTOMER", y, true), -VELLUM_OSEACCES);
             EXPECT_EQ(y, nullptr);
             EXPECT_FALSE(x->IsExclusive());
             // A shared open still joins it.
             EXPECT_EQ(t.OpenCode("CUSTOMER", z, false), 0);
             EXPECT_EQ(z, x);
             d.CloseTable(z, false, false, false);
             // Once the commit has released the kept table, the same exclusive request goes
             // through.
             d.CommitTransaction(true, false, false);
             EXPECT_EQ(t.OpenCode("CUSTOMER", y, true), 0);
             EXPECT_TRUE(y->IsExclusive());
             d.CloseTable(y, false, false, false);
         }},
        {"exclusive table kept by a transaction opens exclusive again",
         [](DataDirectoryTest& t, TDataDirectory& d) {
             TDataTable *x = nullptr, *y = nullptr;
             EXPECT_EQ(t.OpenCode("CUSTOMER", x, true), 0);
             d.StartTransaction(false);
             d.CloseTable(x, false, false, false);
             // The kept object is exclusive already, so the request fits it and gets the same
             // object back instead of a refusal.
             EXPECT_EQ(t.OpenCode("CUSTOMER", y, true), 0);
             EXPECT_EQ(y, x);
             d.CloseTable(y, false, false, false);
             // A rollback releases the kept table just as a commit does; the count of 0 checked
             // after the case depends on it.
             d.RollbackTransaction(false);
         }},
        {"user count follows equal open-mode flags",
         [](DataDirectoryTest&, TDataDirectory& d) {
             TDataTable *a = nullptr, *b = nullptr;
             EXPECT_EQ(d.OpenTable("CUSTOMER", a, false, false, false, false, false, false), 0);
             // The third argument differs from the first open. The object is shared and its open
             // count rises to 2, but the user count stays at 1 because the flags are not equal.
             EXPECT_EQ(d.OpenTable("CUSTOMER", b, true, false, false, false, false, false), 0);
             EXPECT_EQ(a->GetUserCount(), 1);
             EXPECT_EQ(a->GetOpenCount(), 2);
             // The flag given to this close differs from the first open too, so the user count is
             // left at 1.
             d.CloseTable(b, false, true, false);
             EXPECT_EQ(a->GetUserCount(), 1);
             // The first call takes the count from 1 to 0 and the second finds nothing to take.
             a->DecUserCount();
             a->DecUserCount();
             EXPECT_EQ(a->GetUserCount(), 0);  // never below 0
             d.CloseTable(a, false, false, false);
         }},
    };
    // The trace names the case in a failure message. The count after it catches a table left open,
    // which would otherwise disturb the next case.
    for (const TDirectoryCase& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Run(*this, *directory);
        EXPECT_EQ(directory->TableCount(), 0u);
    }
}

// A table's last close keeps its caches for the next open with its files closed (no share
// lock left), for at most four tables, and not past a delete, a rename or a repair open.
TEST_F(DataDirectoryTest, KeptCachesAreBoundedAndGoWithTheirName)
{
    // Six tables, two more than the directory keeps.
    for (int i = 1; i <= 6; ++i) CreateCustomerTable(*directory, "T" + std::to_string(i), 3);
    // The files' last change lies behind the clock that stamps them.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // A table is closed before the next is opened, so the caches are kept in the order T1 to T6.
    // The steps below count on T4, T5 and T6 being among the four that remain.
    for (int i = 1; i <= 6; ++i) Close(Open("T" + std::to_string(i)));
    EXPECT_EQ(directory->KeptTableCount(), 4u);
    // A kept table is not an open one: the two counts are separate.
    EXPECT_EQ(directory->TableCount(), 0u);
    for (int i = 1; i <= 6; ++i) {
        for (const char* ext : {".DAT", ".IDX"}) {
            // Both files are probed at the share sentinel byte. A lock left there would show that
            // a kept table still holds its files.
            const std::string file = File("T" + std::to_string(i) + ext);
            EXPECT_FALSE(RangeLocked(file, platform::win::SHARE_SENTINEL_OFFSET, 1)) << file;
        }
    }
    TDataTable* again = Open("T6");
    // Opening T6 takes its caches out of the kept set, 4 to 3, and closing it puts them back.
    EXPECT_EQ(directory->KeptTableCount(), 3u);
    EXPECT_EQ(again->GetRecordCount(), 3);
    Close(again);
    EXPECT_EQ(directory->KeptTableCount(), 4u);
    // The kept entry goes with the files, 4 to 3. Caches left behind could be handed to a later
    // table of the same name.
    EXPECT_EQ(directory->DeleteTable("T6", false), 0);
    EXPECT_EQ(directory->KeptTableCount(), 3u);
    // The entry for T5 is dropped, 3 to 2, and not carried over to T7, which is read from its
    // files when opened next.
    EXPECT_EQ(directory->RenameTable("T5", "T7", false, false), 0);
    EXPECT_EQ(directory->KeptTableCount(), 2u);
    TDataTable* renamed = Open("T7");
    EXPECT_EQ(renamed->GetRecordCount(), 3);
    Close(renamed);
    // A repair's exclusive open reads the files anew and keeps nothing.
    const std::size_t kept = directory->KeptTableCount();
    TDataTable* repair = nullptr;
    // The eighth argument asks for exclusive use and the ninth marks the repair. T4 is among the
    // kept tables, so its entry goes.
    ASSERT_EQ(directory->OpenTable("T4", repair, false, false, false, false, false, true, true), 0);
    EXPECT_EQ(directory->KeptTableCount(), kept - 1);
    EXPECT_EQ(repair->GetRecordCount(), 3);
    Close(repair);
    // The count has not risen again: closing after a repair open adds nothing to the kept set,
    // unlike the plain close of T6 above.
    EXPECT_EQ(directory->KeptTableCount(), kept - 1);
}

TEST_F(DataDirectoryTest, CreateDeleteRenameAnswers)
{
    TDataTable* table = nullptr;
    // While this opening lasts, create, delete and rename are refused for the table. The same
    // rename succeeds after the close.
    ASSERT_EQ(OpenCode("CUSTOMER", table, false), 0);
    const std::vector<TFieldDescriptor> fields = CustomerFields(false);
    std::vector<TIndexDescriptor> indexes(IndexSlotCount);
    EXPECT_EQ(directory->CreateTable("CUSTOMER", false, false, 0, 0, fields.data(), 3, 0, ShortString(), ShortString(),
                                     false, 0, 0, indexes.data(), 0),
              -VELLUM_OSEACCES);
    // The name is matched without regard to case or extension here too; otherwise the open table
    // would go unnoticed.
    EXPECT_EQ(directory->DeleteTable("customer.dat", false), -VELLUM_OSEACCES);
    EXPECT_EQ(directory->RenameTable("CUSTOMER", "OTHER", false, false), -VELLUM_OSEACCES);
    Close(table);
    // A rename has to move the data and the index file together, which is why both are looked for
    // below.
    EXPECT_EQ(directory->RenameTable("CUSTOMER", "OTHER", false, false), 0);
    EXPECT_TRUE(std::filesystem::exists(File("OTHER.DAT")));
    EXPECT_TRUE(std::filesystem::exists(File("OTHER.IDX")));
    EXPECT_FALSE(std::filesystem::exists(File("CUSTOMER.DAT")));
    EXPECT_TRUE(directory->TableExists("OTHER", false));
    EXPECT_FALSE(directory->TableExists("CUSTOMER", false));
    EXPECT_EQ(directory->DeleteTable("OTHER.DAT", false), 0);
    EXPECT_FALSE(std::filesystem::exists(File("OTHER.DAT")));
    EXPECT_FALSE(std::filesystem::exists(File("OTHER.IDX")));
    EXPECT_EQ(directory->TableCount(), 0u);
}

TEST_F(DataDirectoryTest, TableNamesAndExistence)
{
    CreateCustomerTable(*directory, "ORDERS", 1);
    // One byte is no table, yet "lower" is listed: the listing goes by the extension, in either
    // case, and not by the contents. NOTES.TXT is left out for the same reason.
    filetest::WriteBytes(File("lower.dat"), "x");
    filetest::WriteBytes(File("NOTES.TXT"), "x");
    std::vector<std::string> names;
    directory->GetTableNames(names);
    // The directory order is not relied on. Sorting by byte value puts capitals first, hence
    // "lower" at the end.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"CUSTOMER", "ORDERS", "lower"}));
    EXPECT_TRUE(directory->TableExists("CUSTOMER", false));
    EXPECT_TRUE(directory->TableExists("CUSTOMER.DAT", false));
    EXPECT_TRUE(directory->TableExists("customer", false));
    // The second argument asks about memory tables, and a table on disk does not answer for one.
    EXPECT_FALSE(directory->TableExists("CUSTOMER", true));
    EXPECT_FALSE(directory->TableExists("NOTES", false));

    TDataDirectory* memory = session->OpenDataDirectory("memory", "");
    EXPECT_TRUE(memory->GetPath().empty());
    // An entry from the earlier call is still in the list, so the empty result shows that the list
    // is cleared even where there is no folder to read.
    names.push_back("stale");
    memory->GetTableNames(names);
    EXPECT_TRUE(names.empty());
    session->CloseDataDirectory(memory);
}

TEST_F(DataDirectoryTest, TempTableNames)
{
    // The expected prefix is the absolute value of the thread id, cut to five digits. An id of
    // 1234567 gives 12345, and with the numbers 0 and 1 taken on disk the next name is 123452.DAT.
    const auto id = static_cast<std::int32_t>(platform::win::GetCurrentThreadId());
    std::string prefix = std::to_string(std::llabs(static_cast<long long>(id)));
    if (prefix.size() > 5) prefix.resize(5);
    filetest::WriteBytes(File(prefix + "0.DAT"), "x");
    filetest::WriteBytes(File(prefix + "1.DAT"), "x");
    EXPECT_EQ(MakeTempTableName(*directory, false), ShortString(prefix + "2.DAT"));
    // For a memory table the files on disk do not count as taken, so the number starts at 0 again.
    EXPECT_EQ(MakeTempTableName(*directory, true), ShortString(prefix + "0.DAT"));
    ShortString other;
    // The name depends on the calling thread, so it is made on a second one. The join comes before
    // the result is read.
    std::thread([&] { other = MakeTempTableName(*directory, false); }).join();
    EXPECT_NE(other.View().substr(0, prefix.size()), prefix);
}

TEST(DataSessionDirectories, SharedByPathAndUseCounted)
{
    // Declared first, so it is destroyed last, after the session and the folder.
    testsupport::EngineGlobalsScope globals;
    testsupport::TempFolder folder;
    TDataSession session(false);
    TDataDirectory* a = session.OpenDataDirectory("Sales", folder.Path());
    // Another name, blanks around the path and a trailing slash still lead to the same directory:
    // sharing goes by the cleaned path.
    TDataDirectory* b = session.OpenDataDirectory("Other", "  " + folder.Path() + "/  ");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->UseCount(), 2);
    EXPECT_EQ(a->GetPath(), AddTrailingBackslash(folder.Path()));
    // With a path given, the database name is that path and not the "Sales" of the call.
    EXPECT_EQ(a->GetDatabaseName(), a->GetPath());
    session.CloseDataDirectory(a);
    // One of the two uses is given back and the directory stays; the second close removes it.
    EXPECT_EQ(session.DirectoryCount(), 1u);
    session.CloseDataDirectory(a);
    EXPECT_EQ(session.DirectoryCount(), 0u);
    // An empty path means the working folder, except for the name "memory" in either case, which
    // gives a directory without a path.
    TDataDirectory* work = session.OpenDataDirectory("Work", "");
    EXPECT_EQ(work->GetPath(), session.GetWorkingDir());
    TDataDirectory* memory = session.OpenDataDirectory("MEMORY", "");
    EXPECT_NE(memory, work);
    EXPECT_TRUE(memory->GetPath().empty());
    // Built directly and so not entered in the session's list. Closing it must leave the two
    // listed directories alone.
    TDataDirectory stranger(&session, "x", "");
    session.CloseDataDirectory(&stranger);  // not in the list: nothing
    EXPECT_EQ(session.DirectoryCount(), 2u);
}

TEST(DataSessionDirectories, OwnPrivateFolderIsPrivateAndRemoved)
{
    std::string path;
    {
        TDataSession session(false);
        // The session states its folder with a trailing backslash, which has to go before the path
        // is given to stat.
        path = StripTrailingBackslashes(session.GetPrivateDir().View()).Str();
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // The mask keeps the permission bits: 0700 gives access to the owner and to nobody else.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, ::getuid());
        // A file left inside makes the session remove a folder that is not empty.
        filetest::WriteBytes(path + "/left.tmp", "x");
        TDataSession other(false);
        EXPECT_NE(other.GetPrivateDir(), session.GetPrivateDir());
    }
    // The block has ended and with it both sessions, so the folder and the leftover file must be
    // gone.
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace tabletest

namespace tabletest {
namespace {

// Works out the names the directory is expected to choose and creates temporary tables through it.
class TempTables : public TableTest {
protected:
    // Repeats the naming rule on its own: the absolute thread id, at most five digits. It has to
    // run on the thread that creates the tables, or the prefix would be another one.
    std::string Prefix() const
    {
        const auto id = static_cast<std::int32_t>(platform::win::GetCurrentThreadId());
        std::string prefix = std::to_string(std::llabs(static_cast<long long>(id)));
        if (prefix.size() > 5) prefix.resize(5);
        return prefix;
    }
    // The name is an output, filled in by the directory. By default the table has a BLOB field,
    // which brings in a third file and one more place for a name to clash.
    int CreateTemp(ShortString& name, bool inMemory = false, bool withBlob = true)
    {
        const std::vector<TFieldDescriptor> fields = CustomerFields(withBlob);
        std::vector<TIndexDescriptor> indexes(IndexSlotCount);
        return directory->CreateTempTable(inMemory, name, 0, 0, fields.data(), static_cast<std::uint16_t>(fields.size()),
                                          0, ShortString(), ShortString(), false, 0, 0, indexes.data(), 0);
    }
};

TEST_F(TempTables, FilesAreCreatedExclusivelyAndAClashTriesTheNextName)
{
    // The names 0, 1 and 2 are blocked in turn by an index file, a link in place of the BLOB file
    // and a link in place of the data file, so the table must end up as number 3.
    const std::string p = Prefix();
    // Another user planted an index file and a link under the first names.
    filetest::WriteBytes(File(p + "0.IDX"), "planted");
    const std::string target = File("victim");
    filetest::WriteBytes(target, "do not touch");
    // Opening the file through this link would overwrite the target; its text is compared
    // afterwards.
    std::filesystem::create_symlink(target, File(p + "1.BLB"));
    // The target does not exist, so a check that follows links would call the name free. Creating
    // the file exclusively still fails on the link itself.
    std::filesystem::create_symlink(File("missing"), File(p + "2.DAT"));

    ShortString name;
    ASSERT_EQ(CreateTemp(name), 0);
    EXPECT_EQ(name, ShortString(p + "3.DAT"));
    TDataTable* table = directory->FindTable(name.View(), false);
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->IsTemporary());
    EXPECT_TRUE(table->IsExclusive());
    EXPECT_EQ(filetest::ReadBytes(File(p + "0.IDX")), "planted");
    EXPECT_EQ(filetest::ReadBytes(target), "do not touch");
    // A clash may come up after the first files of a set were made. Those files of tries 0 and 1
    // must have been removed again, while the planted ones stay.
    EXPECT_FALSE(std::filesystem::exists(File(p + "0.DAT")));
    EXPECT_FALSE(std::filesystem::exists(File(p + "1.DAT")));
    EXPECT_FALSE(std::filesystem::exists(File(p + "1.IDX")));
    // symlink_status does not follow links, so this looks at the path "missing" itself and shows
    // that nothing was created through the link.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(File("missing"))));
    EXPECT_TRUE(std::filesystem::exists(File(p + "3.DAT")));
    EXPECT_EQ(directory->CloseTable(table, true, false, false), 0);
}

TEST_F(TempTables, InMemoryNamesSkipTheTakenOnes)
{
    ShortString first, second;
    // Created without a BLOB field. The table stays in the directory, so its number is taken when
    // the second name is chosen.
    ASSERT_EQ(CreateTemp(first, true, false), 0);
    ASSERT_EQ(CreateTemp(second, true, false), 0);
    EXPECT_EQ(first, ShortString(Prefix() + "0.DAT"));
    EXPECT_EQ(second, ShortString(Prefix() + "1.DAT"));
    // CreateTemp hands back just the names, so the tables are looked up again to be closed.
    for (const ShortString& n : {first, second}) directory->CloseTable(directory->FindTable(n.View(), true), true, false, false);
}

}  // namespace
}  // namespace tabletest

namespace tabletest {
namespace {

TEST(DataSessionDirectories, FreeingTheSessionRollsBackAndClosesEverything)
{
    testsupport::EngineGlobalsScope globals;
    testsupport::TempFolder folder;
    std::uint64_t before = 0;
    {
        // A session of its own creates the table and ends with this block, so the session under
        // test is the one that holds the files later. The hash records the file before the change.
        TDataSession setup(false);
        CreateCustomerTable(*setup.OpenDataDirectory("DB", folder.Path()), "CUSTOMER", 5);
        before = FileHash(folder.File("CUSTOMER.DAT"));
    }
    // The locks are probed from a second process, which outlives the session under test and can
    // ask again after it is gone.
    auto peer = std::make_unique<filetest::PeerProcess>(TablePeerProgram());
    {
        // Nothing is closed by hand in this block: the transaction, the record lock, the table and
        // the directory are left to the session's destructor.
        TDataSession session(false);
        TDataDirectory* directory = session.OpenDataDirectory("DB", folder.Path());
        TDataTable* table = nullptr;
        ASSERT_EQ(directory->OpenTable("CUSTOMER", table, false, false, false, false, false, false), 0);
        directory->StartTransaction(false);
        // Changes record 2 inside the transaction, which is not committed; the hash at the end
        // must not see it.
        WriteCount(*table, 2, 200);
        table->LockRecord(3);
        // Shows that a lock is really held at this point. Without it the "free" answers below
        // would prove nothing.
        EXPECT_EQ(peer->Ask(ProbeCommand(folder.File("CUSTOMER.DAT"), SemaphoreOffset, 1)), "locked");
    }
    // Six bytes, from five before RecordBase up to RecordBase itself, must be released in the data
    // file, and the range probed next in the index file.
    EXPECT_EQ(peer->Ask(ProbeCommand(folder.File("CUSTOMER.DAT"), RecordBase - 5, 6)), "free");
    EXPECT_EQ(peer->Ask(ProbeCommand(folder.File("CUSTOMER.IDX"), RangeOffset, RangeLength)), "free");
    // The same hash as before the session means that the rollback left the data file with its old
    // contents.
    EXPECT_EQ(FileHash(folder.File("CUSTOMER.DAT")), before);
}

}  // namespace
}  // namespace tabletest
