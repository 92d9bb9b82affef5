/*
 * Checks how a database component takes a name, binds to a session, connects to an engine
 * directory and lets go of it again. Two counts run through the tests: a database's own UseCount
 * rises with each open through the session, while the directory's UseCount rises with each
 * connected database, however many datasets that one serves. Datasets reach a database through the
 * session and hang on it by a link, over which a disconnect closes them. The tests share
 * DefaultSession and one temporary folder, so databases placed side by side end up on the same
 * engine directory.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "tests/engine/components/ComponentTestSupport.h"

using namespace componenttest;

namespace {

class DatabaseTest : public ComponentTest {
protected:
    // The sharing flag is set before the name, because the name setter is what refuses a name
    // already taken. When it throws, the half-made component still belongs to its owner, which
    // frees it.
    TVellumDatabase* NewDatabase(const std::string& name, bool handleShared = false, TComponent* owner = nullptr)
    {
        auto* database = CreateComponent<TVellumDatabase>(owner != nullptr ? owner : root.get());
        database->SetHandleShared(handleShared);
        database->SetDatabaseName(name);
        database->SetDirectory(folder.Path());
        return database;
    }
    // Only stores the name; the database is looked up when the test calls Open. SessionName stays
    // empty, which leads to DefaultSession.
    TTestDataSet* NewDataSet(const std::string& databaseName, TComponent* owner = nullptr)
    {
        auto* dataSet = CreateComponent<TTestDataSet>(owner != nullptr ? owner : root.get());
        dataSet->DatabaseName = databaseName;
        return dataSet;
    }
};

TEST_F(DatabaseTest, InitialValuesAndSetters)
{
    TVellumDatabase* d = CreateComponent<TVellumDatabase>(root.get());
    EXPECT_EQ(d->EngineVersion(), "3.30");
    EXPECT_FALSE(d->Connected());
    EXPECT_TRUE(d->KeepConnection());
    EXPECT_FALSE(d->HandleShared());
    EXPECT_EQ(d->SessionName(), "Default");
    EXPECT_EQ(d->Session(), DefaultSession());
    // A new database is listed in DefaultSession as soon as it exists, before it has a name or a
    // connection.
    EXPECT_EQ(DefaultSession()->Databases(), (std::vector<TVellumDatabase*>{d}));

    d->SetDirectory("c:\\qms\\data");
    EXPECT_EQ(d->Directory(), "c:/qms/data");
    // Blanks and the separators at both ends go and backslashes turn into slashes, so what remains
    // is server/db.
    d->SetRemoteDatabase("  \\\\server\\db\\ ");
    EXPECT_EQ(d->RemoteDatabase(), "server/db");
    // The message shows a/b because the separators are converted before the name is checked. Paths
    // are refused here, although a temporary database opened by folder does carry its path as its
    // name.
    EXPECT_EQ(ErrorOf([d] { d->SetDatabaseName("a\\b"); }), "Database name a/b is not valid.");
    EXPECT_EQ(ErrorOf([d] { d->SetDatabaseName("c:data"); }), "Database name c:data is not valid.");
    EXPECT_EQ(ErrorOf([d] { d->Connect(); }), "Database name is missing.");

    d->SetDatabaseName("Sales");
    d->SetDirectory(folder.Path());
    d->Connect();
    // Connecting the database activated its session; nothing above did so explicitly.
    EXPECT_TRUE(DefaultSession()->Active());
    const std::string open = "Cannot perform this operation on an open database.";
    EXPECT_EQ(ErrorOf([d] { d->SetDatabaseName("Other"); }), open);
    EXPECT_EQ(ErrorOf([d] { d->SetDirectory("/elsewhere"); }), open);
    EXPECT_EQ(ErrorOf([d] { d->SetRemoteDatabase("x"); }), open);
    EXPECT_EQ(ErrorOf([d] { d->SetSessionName("Other"); }), open);
    d->SetDatabaseName("Sales");  // unchanged values pass
    d->SetDirectory(folder.Path());
    EXPECT_EQ(d->Handle()->GetPath().Str(), folder.Dir());
    EXPECT_EQ(d->Handle()->DatabaseName().Str(), "Sales");

    // KeepConnection False on a connected database that nobody uses disconnects it.
    d->SetKeepConnection(false);
    EXPECT_FALSE(d->Connected());
    // The engine has let go of the directory too, so more than the component's own state was
    // reset.
    EXPECT_EQ(DefaultSession()->EngineSession()->DirectoryCount(), 0u);
}

TEST_F(DatabaseTest, DuplicateNames)
{
    TVellumDatabase* first = NewDatabase("Sales");
    TVellumDatabase* second = NewDatabase("Other");
    first->Connect();
    // Names are compared without regard to case, so SALES collides with Sales. The refused call
    // leaves the old name in place.
    EXPECT_EQ(ErrorOf([second] { second->SetDatabaseName("SALES"); }), "Database name SALES already exists.");
    EXPECT_EQ(second->DatabaseName(), "Other");

    // Named alike in two sessions, then moved into one: the connect fails and forgets the name.
    TVellumSession* elsewhere = CreateComponent<TVellumSession>(root.get());
    elsewhere->SetSessionName("Elsewhere");
    // Owned by a session component, the database starts out in that session, which is why it may
    // be called Sales while DefaultSession already has one.
    TVellumDatabase* third = CreateComponent<TVellumDatabase>(elsewhere);
    third->SetDirectory(folder.Path());
    third->SetDatabaseName("Sales");
    // The move itself is accepted; the clash comes up only at Connect.
    third->SetSessionName("Default");
    EXPECT_EQ(third->Session(), DefaultSession());
    EXPECT_EQ(ErrorOf([third] { third->Connect(); }), "Database name Sales already exists.");
    EXPECT_FALSE(third->Connected());
    EXPECT_EQ(third->DatabaseName(), "");

    // A temporary database of that name that nobody uses gives way.
    TVellumSession* session = DefaultSession();
    TVellumDatabase* temporary = session->OpenDatabase("Orders", nullptr);
    EXPECT_TRUE(temporary->Temporary());
    // The use count drops to 0, but the session keeps connections by default, so the temporary
    // database stays listed and can still be found.
    session->CloseDatabase(temporary);
    ASSERT_EQ(session->FindDatabase("Orders", nullptr), temporary);
    TVellumDatabase* placed = NewDatabase("Orders");
    // Naming the placed database pushed the temporary one out, so that pointer is not used past
    // this point.
    EXPECT_EQ(session->FindDatabase("Orders", nullptr), placed);
    placed->Connect();
    EXPECT_TRUE(placed->Connected());

    // One in use does not.
    TVellumDatabase* used = session->OpenDatabase("Invoices", nullptr);
    EXPECT_EQ(ErrorOf([&] { NewDatabase("Invoices"); }), "Database name Invoices already exists.");
    session->CloseDatabase(used);

    // Two HandleShared databases may carry one name.
    TVellumDatabase* a = NewDatabase("Shared", true);
    TVellumDatabase* b = NewDatabase("Shared", true);
    a->Connect();
    b->Connect();
    EXPECT_EQ(a->Handle(), b->Handle());
}

TEST_F(DatabaseTest, HandleSharedPairSurvivesEitherDisconnectingFirst)
{
    CreateTables({"CUSTOMER"}, 5);
    // Both orders matter: the database that connected first opened the directory and the second
    // joined it, yet either must be able to leave without taking the directory from the other.
    for (bool firstGoesFirst : {true, false}) {
        SCOPED_TRACE(firstGoesFirst ? "first disconnects first" : "second disconnects first");
        // Two forms, each with its own database component of one name and a dataset.
        auto form1 = std::make_unique<TComponent>(nullptr);
        auto form2 = std::make_unique<TComponent>(nullptr);
        // Each form owns its database and dataset, so both go at the end of the pass and the name
        // is free for the next one.
        TVellumDatabase* first = NewDatabase("Shared", true, form1.get());
        TVellumDatabase* second = NewDatabase("Shared", true, form2.get());
        TTestDataSet* reader1 = NewDataSet("Shared", form1.get());
        TTestDataSet* reader2 = NewDataSet("Shared", form2.get());
        first->Connect();
        reader1->Open();
        // Opening the dataset also connects second, which was not connected by hand. Both
        // databases answer to one name; the dataset passes its owner along, and the session picks
        // the database of the same form.
        reader2->Open();
        ASSERT_EQ(reader1->Database(), first);
        ASSERT_EQ(reader2->Database(), second);
        // IsShared tells which side joined the other's handle. Equal handles alone would not,
        // since unshared databases on one folder get the same directory as well.
        EXPECT_FALSE(first->IsShared());
        EXPECT_TRUE(second->IsShared());
        EXPECT_EQ(second->Handle(), first->Handle());
        // Two databases hold the directory; the two open datasets do not add to this count.
        EXPECT_EQ(first->Handle()->UseCount(), 2);

        TVellumDatabase* goesFirst = firstGoesFirst ? first : second;
        TVellumDatabase* stays = firstGoesFirst ? second : first;
        TTestDataSet* closed = firstGoesFirst ? reader1 : reader2;
        TTestDataSet* survivor = firstGoesFirst ? reader2 : reader1;
        goesFirst->Disconnect();
        EXPECT_FALSE(closed->IsOpen());
        ASSERT_TRUE(stays->Connected());
        ASSERT_TRUE(survivor->IsOpen());
        EXPECT_EQ(stays->Handle()->UseCount(), 1);
        // Reading after the other side has left shows that the table is still open underneath.
        // Record 5 is the last of the five made.
        EXPECT_EQ(survivor->ReadCount(3), 3);
        EXPECT_EQ(survivor->ReadCount(5), 5);

        stays->Disconnect();
        EXPECT_FALSE(survivor->IsOpen());
        EXPECT_EQ(DefaultSession()->EngineSession()->DirectoryCount(), 0u);
    }
}

TEST_F(DatabaseTest, Transactions)
{
    CreateTables({"CUSTOMER"});
    TVellumDatabase* d = NewDatabase("Sales");
    const std::string closed = "Cannot perform this operation on a closed database.";
    const std::string none = "Database Sales has no active transaction.";
    // One row of the table: connect and start set up the state, call is the step under test, and
    // an empty message means it must succeed.
    struct Case {
        const char* what;
        bool connect;
        bool start;
        std::function<void(TVellumDatabase&)> call;
        std::string message;
    };
    const Case cases[] = {
        {"start when closed", false, false, [](TVellumDatabase& x) { x.StartTransaction(); }, closed},
        {"commit when closed", false, false, [](TVellumDatabase& x) { x.Commit(false); }, closed},
        {"rollback when closed", false, false, [](TVellumDatabase& x) { x.Rollback(); }, closed},
        {"commit without", true, false, [](TVellumDatabase& x) { x.Commit(true); }, none},
        {"rollback without", true, false, [](TVellumDatabase& x) { x.Rollback(); }, none},
        {"start twice", true, true, [](TVellumDatabase& x) { x.StartTransaction(); },
         "Database Sales already has an active transaction."},
        {"commit", true, true, [](TVellumDatabase& x) { x.Commit(false); }, ""},
        {"rollback", true, true, [](TVellumDatabase& x) { x.Rollback(); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.connect) d->Connect();
        if (c.start) d->StartTransaction();
        // On a closed database this answers false instead of raising, which the first three rows
        // rely on.
        EXPECT_EQ(d->InTransaction(), c.start);
        EXPECT_EQ(ErrorOf([&] { c.call(*d); }), c.message);
        if (c.message.empty()) {
            EXPECT_FALSE(d->InTransaction());
        }
        // After "start twice" the first transaction is still active, because the refused second
        // start does not end it. It is rolled back here so that the next row begins closed and
        // without one.
        if (d->InTransaction()) d->Rollback();
        d->Disconnect();
    }
}

TEST_F(DatabaseTest, FolderAndEmptyNamesOpenTemporaryDatabases)
{
    TVellumSession* session = DefaultSession();
    std::string windowsForm = folder.Path();
    std::replace(windowsForm.begin(), windowsForm.end(), '/', '\\');
    TVellumDatabase* byPath = session->OpenDatabase(windowsForm, nullptr);
    EXPECT_TRUE(byPath->Temporary());
    EXPECT_EQ(byPath->Owner(), session);
    EXPECT_EQ(byPath->DatabaseName(), folder.Path());
    EXPECT_EQ(byPath->Directory(), folder.Path());
    EXPECT_EQ(byPath->Handle()->GetPath().Str(), folder.Dir());
    // The engine's directory gets no name, as the component's name is only the folder path.
    EXPECT_EQ(byPath->Handle()->DatabaseName().Str(), "");
    EXPECT_EQ(byPath->UseCount(), 1);
    // The same folder spelled with slashes finds the database opened with backslashes, and its use
    // count goes from 1 to 2.
    EXPECT_EQ(session->OpenDatabase(folder.Path(), nullptr), byPath);
    EXPECT_EQ(byPath->UseCount(), 2);

    // An empty name: a temporary database on the session's working folder.
    TVellumDatabase* placed = CreateComponent<TVellumDatabase>(root.get());  // empty name, not temporary
    TVellumDatabase* working = session->OpenDatabase("", nullptr);
    // The placed database also has an empty name, but an empty request must not pick it up.
    EXPECT_NE(working, placed);
    EXPECT_TRUE(working->Temporary());
    EXPECT_EQ(working->Handle()->GetPath(), session->EngineSession()->GetWorkingDir());
    EXPECT_EQ(session->OpenDatabase("", nullptr), working);

    // The in-memory database.
    TVellumDatabase* memory = session->OpenDatabase("memory", nullptr);
    EXPECT_EQ(memory->Directory(), "");
    EXPECT_EQ(memory->Handle()->GetPath().Str(), "");

    // A path the engine would have to cut is refused, and nothing is left behind.
    const std::size_t before = session->Databases().size();
    // 300 characters after the folder exceed the limit of 255 wherever the temporary folder lies.
    const std::string longPath = folder.Path() + "/" + std::string(300, 'x');
    EXPECT_EQ(ErrorOf([&] { session->OpenDatabase(longPath, nullptr); }),
              "Name or path longer than 255 characters: " + longPath);
    EXPECT_EQ(session->Databases().size(), before);
    TVellumDatabase* longName = CreateComponent<TVellumDatabase>(root.get());
    // One character over the limit. The setter accepts it; the length is checked at Connect.
    longName->SetDatabaseName(std::string(256, 'n'));
    EXPECT_EQ(ErrorOf([&] { longName->Connect(); }),
              "Name or path longer than 255 characters: " + std::string(256, 'n'));
    EXPECT_FALSE(longName->Connected());
}

TEST_F(DatabaseTest, KeepConnectionFalseReleasesTheDirectoryOnce)
{
    CreateTables({"CUSTOMER"});
    TVellumDatabase* other = NewDatabase("Other");
    other->Connect();  // a second use of the folder's directory
    TVellumDatabase* d = NewDatabase("Sales");
    d->SetKeepConnection(false);
    TTestDataSet* one = NewDataSet("Sales");
    TTestDataSet* two = NewDataSet("Sales");
    one->Open();
    two->Open();
    EXPECT_EQ(d->UseCount(), 2);
    EXPECT_EQ(d->DataSetCount(), 2);
    TDataDirectory* directory = d->Handle();
    ASSERT_EQ(directory, other->Handle());
    EXPECT_EQ(directory->UseCount(), 2);

    // Closing the datasets brings the use count from 2 to 0, and with KeepConnection off the last
    // close disconnects by itself, inside this very call. The directory must still be released
    // just once: its count goes from 2 to 1, and a second release would take it from the other
    // database.
    d->Disconnect();
    EXPECT_FALSE(d->Connected());
    EXPECT_FALSE(one->IsOpen());
    EXPECT_FALSE(two->IsOpen());
    EXPECT_EQ(one->CloseCount + two->CloseCount, 2);
    EXPECT_EQ(d->UseCount(), 0);
    EXPECT_EQ(d->DataSetCount(), 0);
    ASSERT_TRUE(other->Connected());
    EXPECT_EQ(other->Handle()->UseCount(), 1);

    // Closed one by one, the last close disconnects.
    one->Open();
    two->Open();
    one->Close();
    EXPECT_TRUE(d->Connected());
    two->Close();
    EXPECT_FALSE(d->Connected());
    EXPECT_EQ(other->Handle()->UseCount(), 1);

    // A temporary database without KeepConnection is freed by its last close.
    DefaultSession()->SetKeepConnections(false);
    TTestDataSet* byFolder = NewDataSet(folder.Path());
    byFolder->Open();
    TVellumDatabase* temporary = byFolder->Database();
    EXPECT_TRUE(temporary->Temporary());
    EXPECT_FALSE(temporary->KeepConnection());
    byFolder->Close();
    // The temporary database is looked up by name, because the pointer to it is no longer valid
    // after the close.
    EXPECT_EQ(DefaultSession()->FindDatabase(folder.Path(), nullptr), nullptr);
    EXPECT_EQ(other->Handle()->UseCount(), 1);
}

TEST_F(DatabaseTest, DestroyedSessionLeavesItsDatabasesUnbound)
{
    CreateTables({"CUSTOMER"});
    TVellumSession* sales = CreateComponent<TVellumSession>(root.get());
    sales->SetSessionName("Sales");
    TVellumDatabase* d = NewDatabase("Orders");
    EXPECT_EQ(d->Session(), DefaultSession());
    d->SetSessionName("Sales");
    EXPECT_EQ(d->Session(), sales);
    d->Connect();
    EXPECT_TRUE(sales->Active());
    TTestDataSet* reader = NewDataSet("Orders");
    reader->SessionName = "Sales";
    reader->Open();
    TVellumDatabase* temporary = sales->OpenDatabase(folder.Path(), nullptr);
    EXPECT_EQ(temporary->Owner(), sales);

    // Root owns d, so d outlives the session, disconnected and bound to none. The temporary
    // database belongs to the session and goes with it.
    delete sales;
    EXPECT_FALSE(d->Connected());
    EXPECT_FALSE(reader->IsOpen());
    EXPECT_EQ(d->SessionName(), "");
    EXPECT_EQ(d->Session(), nullptr);
    // The next connect binds it to DefaultSession.
    d->Connect();
    EXPECT_EQ(d->Session(), DefaultSession());

    // A name that names no session.
    TVellumDatabase* lost = NewDatabase("Lost");
    lost->SetSessionName("Nowhere");
    // An unknown session name is accepted and the database stays with DefaultSession for now.
    // Connect then reports it and clears the database name, as it does for a duplicate name.
    EXPECT_EQ(lost->Session(), DefaultSession());
    EXPECT_EQ(ErrorOf([lost] { lost->Connect(); }), "Session name Nowhere is not valid.");
    EXPECT_EQ(lost->DatabaseName(), "");
}

// A link that only records what the database asks of it.
class TRecordingLink : public TDatabaseDataSetLink {
public:
    // Does not call RemoveDataSet, unlike a real dataset, so the link is still registered when the
    // disconnect goes on.
    void CloseDataSet() override { ++closes; }
    int closes = 0;
};

TEST_F(DatabaseTest, DataSetLinksAreKeptOnBothSides)
{
    TVellumDatabase* d = NewDatabase("Sales");
    d->Connect();
    auto stays = std::make_unique<TRecordingLink>();
    {
        TRecordingLink goes;
        d->AddDataSet(&goes);
        d->AddDataSet(stays.get());
        d->AddDataSet(stays.get());  // once only
        EXPECT_EQ(d->DataSetCount(), 2);
        EXPECT_EQ(goes.Database(), d);
    }
    // The link that went out of scope took itself off the list, so the database holds no pointer
    // to it.
    EXPECT_EQ(d->DataSetCount(), 1);
    // A dataset that does not let go when asked still leaves a disconnected database.
    d->Disconnect();
    EXPECT_EQ(stays->closes, 1);
    EXPECT_FALSE(d->Connected());
    EXPECT_EQ(DefaultSession()->EngineSession()->DirectoryCount(), 0u);
    delete d;
    // The dying database clears the link's pointer; otherwise the link, destroyed later, would
    // refer to a freed database.
    EXPECT_EQ(stays->Database(), nullptr);
}

TEST_F(DatabaseTest, BeforeConnectRunsFirst)
{
    TVellumDatabase* d = CreateComponent<TVellumDatabase>(root.get());
    // The database has no name yet, and connecting without one raises an error, so the handler
    // must run before that check. The database must also not count as open yet, or both setters
    // would refuse.
    d->BeforeConnect = [this](TVellumDatabase& db) {
        db.SetDatabaseName("Late");
        db.SetDirectory(folder.Path());
    };
    d->SetConnected(true);
    EXPECT_TRUE(d->Connected());
    EXPECT_EQ(d->Handle()->DatabaseName().Str(), "Late");
    d->SetConnected(false);
    EXPECT_FALSE(d->Connected());
}

}  // namespace
