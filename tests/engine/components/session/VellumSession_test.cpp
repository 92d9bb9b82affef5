/*
 * Checks the session component against the engine session it creates on activation. Activating a
 * named session also activates the default session, which starts the engine; stopping the default
 * session stops the others and the engine with it. Settings made on the component are handed to
 * the engine session at activation, and some can still be changed afterwards. The remaining tests
 * cover unique and automatic names, the temporary database behind GetTableNames, passwords, and
 * the lock that lets one thread at a time into the engine. The default session outlives a single
 * case, so tests that change it set it back.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/session/DataSetSessionNames.h"
#include "engine/components/session/TablePasswordDialog.h"
#include "engine/storage/base/OSHelpers.h"
#include "platform/db/base/StringList.h"
#include "tests/engine/components/ComponentTestSupport.h"

using namespace componenttest;

namespace {

class SessionTest : public ComponentTest {
protected:
    // With an empty name the session stays unnamed, as the tests of missing and automatic names
    // need. Without an owner it belongs to the fixture's root.
    TVellumSession* NewSession(const std::string& name, TComponent* owner = nullptr)
    {
        auto* session = CreateComponent<TVellumSession>(owner != nullptr ? owner : root.get());
        if (!name.empty()) session->SetSessionName(name);
        return session;
    }
};

TEST_F(SessionTest, InitialValues)
{
    TVellumSession* s = NewSession("");
    EXPECT_EQ(s->EngineVersion(), "3.30");
    // The setter accepts a value and ignores it, so the version stays what the engine reports.
    s->SetEngineVersion("9.99");
    EXPECT_EQ(s->EngineVersion(), "3.30");
    EXPECT_FALSE(s->Active());
    EXPECT_FALSE(s->AutoSessionName());
    EXPECT_FALSE(s->ForceBufferFlush());
    EXPECT_TRUE(s->KeepConnections());
    EXPECT_EQ(s->LockRetryCount(), 15);
    EXPECT_EQ(s->LockWaitTime(), 100);
    EXPECT_EQ(s->LockProtocol(), lpPessimistic);
    EXPECT_EQ(s->PrivateDir(), "");
    EXPECT_EQ(s->ProgressSteps(), 20);
    EXPECT_EQ(s->SessionName(), "");
    EXPECT_FALSE(s->StrictChangeDetection());
    EXPECT_EQ(s->SessionType(), stLocal);
    EXPECT_EQ(s->RemoteType(), rtLAN);
    EXPECT_EQ(s->RemoteAddress(), "127.0.0.1");
    EXPECT_EQ(s->RemotePort(), 12005);
    EXPECT_FALSE(s->RemoteTrace());
    EXPECT_FALSE(s->IsDefault());
    EXPECT_EQ(s->AutoSessionNumber(), -1);

    ASSERT_NE(DefaultSession(), nullptr);
    EXPECT_EQ(DefaultSession()->SessionName(), "Default");
    EXPECT_TRUE(DefaultSession()->IsDefault());
    EXPECT_FALSE(DefaultSession()->Active());
    // An empty name stands for the default session, and the lookup ignores case.
    EXPECT_EQ(Sessions()->FindSession(""), DefaultSession());
    EXPECT_EQ(Sessions()->FindSession("DEFAULT"), DefaultSession());
    EXPECT_EQ(ErrorOf([] { Sessions()->GetSession("Nowhere"); }), "Session name Nowhere is not valid.");
}

// Follows two named sessions and the default session through start, stop and restart, and compares
// the component's settings with those of the engine session.
TEST_F(SessionTest, ActivationStartsDefaultFirstAndDefaultStopsLast)
{
    TVellumSession* sales = NewSession("Sales");
    TVellumSession* orders = NewSession("Orders");
    std::vector<std::string> started;
    DefaultSession()->OnStartup = [&](TVellumSession& s) { started.push_back(s.SessionName()); };
    sales->OnStartup = [&](TVellumSession& s) { started.push_back(s.SessionName()); };
    sales->SetLockRetryCount(3);
    sales->SetLockWaitTime(7);
    sales->SetLockProtocol(lpOptimistic);
    sales->SetForceBufferFlush(true);
    sales->SetStrictChangeDetection(true);
    sales->SetProgressSteps(4);

    sales->SetActive(true);
    // The handler of Sales has already run when activation goes on to the default session, hence
    // this order.
    EXPECT_EQ(started, (std::vector<std::string>{"Sales", "Default"}));
    ASSERT_TRUE(DefaultSession()->Active());
    EXPECT_TRUE(IsEngineStarted());
    // Although Sales was the one activated, the default session's engine session is the current
    // one.
    EXPECT_EQ(DefaultSession()->EngineSession(), GetCurrentDataSession());
    TDataSession* engine = sales->EngineSession();
    ASSERT_NE(engine, nullptr);
    EXPECT_NE(engine, DefaultSession()->EngineSession());
    EXPECT_EQ(engine->GetLockRetryCount(), 3);
    EXPECT_EQ(engine->GetLockWaitTime(), 7);
    EXPECT_EQ(engine->GetLockProtocol(), lpOptimistic);
    EXPECT_TRUE(engine->GetForceBufferFlush());
    EXPECT_TRUE(engine->GetStrictChangeDetection());
    EXPECT_EQ(engine->GetProgressSteps(), 4);
    // The cache sizes are not set in this test, so these are the values a session starts with.
    EXPECT_EQ(engine->DataCacheBytes, 16384u);
    EXPECT_EQ(engine->DataCacheRecordLimit, 8192u);
    EXPECT_EQ(engine->IndexCacheBytes, 16384u);
    EXPECT_EQ(engine->BlobCacheBytes, 32768u);
    EXPECT_EQ(engine->BlobCacheBlockLimit, 8192u);
    // An empty PrivateDir keeps the engine session's own private folder.
    EXPECT_EQ(engine->GetPrivateDir(), engine->GetOwnPrivateDir());

    orders->SetActive(true);
    // Neither named session is stopped by hand: stopping the default one takes both down, and the
    // engine after them.
    DefaultSession()->SetActive(false);
    EXPECT_FALSE(orders->Active());
    EXPECT_FALSE(sales->Active());
    EXPECT_FALSE(IsEngineStarted());

    sales->SetActive(true);  // starts the engine again
    EXPECT_TRUE(IsEngineStarted());
    sales->SetActive(false);
    // The default session was started along with Sales and stays active when Sales stops.
    EXPECT_EQ(GetCurrentDataSession(), DefaultSession()->EngineSession());
}

// A failure part way through activation must be undone: no engine session remains, and the engine
// runs on only if the default session had started properly.
TEST_F(SessionTest, FailedActivationLeavesTheSessionInactive)
{
    const std::string longDir = folder.Path() + "/" + std::string(300, 'p');
    const std::string expected = "Name or path longer than 255 characters: " + longDir;
    struct Case {
        // Chooses between the default session and a new one named Other; remote then chooses a
        // refused connection over a path that is too long.
        bool useDefault;
        bool remote;
        std::string message;
    };
    // No server listens on port 1: the connection is refused at once.
    const std::string refused = "Vellum Engine Error # 11280 ";
    const Case cases[] = {
        {true, false, expected},
        {false, false, expected},
        {false, true, refused},
        {true, true, refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.useDefault ? "default" : "other") + (c.remote ? " remote" : " private dir"));
        TVellumSession* s = c.useDefault ? DefaultSession() : NewSession("Other");
        if (c.remote) {
            s->SetSessionType(stRemote);
            s->SetRemotePort(1);
            s->SetRemoteUser("agent");
            s->SetRemotePassword("s3cret-pw");
        } else {
            s->SetPrivateDir(longDir);
        }
        const std::string message = ErrorOf([s] { s->SetActive(true); });
        // Only the start of the remote message is compared, through rfind at position 0; the local
        // message must match in full.
        if (c.remote) EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        else EXPECT_EQ(message, c.message);
        // The password is set before the failure, so this proves that it does not slip into the
        // error text.
        EXPECT_EQ(message.find("s3cret-pw"), std::string::npos);
        EXPECT_FALSE(s->Active());
        EXPECT_EQ(s->EngineSession(), nullptr);
        if (c.useDefault) {
            EXPECT_FALSE(IsEngineStarted());
        } else {
            // The default session stays active and current.
            EXPECT_TRUE(DefaultSession()->Active());
            EXPECT_EQ(GetCurrentDataSession(), DefaultSession()->EngineSession());
        }
        // The default session is used by two of the cases, so a port or folder left behind would
        // spoil the later one.
        if (c.remote) {
            s->SetSessionType(stLocal);
            s->SetRemotePort(TVellumSession::DefaultRemotePort);
        } else s->SetPrivateDir("");
        // The next case may create a session named Other again, and names must be unique.
        if (!c.useDefault) delete s;
        // An attempt with Other leaves the default session running. Without this stop, the last
        // case would find the engine already started.
        DefaultSession()->SetActive(false);
    }
}

// Settings fall into two groups: those that reach the engine session at once while active, and
// those that are refused until the session is inactive again.
TEST_F(SessionTest, SettersWhileInactiveAndActive)
{
    TVellumSession* s = NewSession("Sales");
    // 150 is out of range and is ignored without an error, so the 20 from the start remains; 100
    // is still accepted.
    s->SetProgressSteps(150);
    EXPECT_EQ(s->ProgressSteps(), 20);
    s->SetProgressSteps(100);
    EXPECT_EQ(s->ProgressSteps(), 100);
    s->SetRemotePort(12006);
    EXPECT_EQ(s->RemotePort(), 12006);

    s->SetActive(true);
    TDataSession* engine = s->EngineSession();
    EXPECT_EQ(engine->GetProgressSteps(), 100);
    // The same range check holds while active, and neither the component nor the engine session
    // takes the value.
    s->SetProgressSteps(150);
    EXPECT_EQ(s->ProgressSteps(), 100);
    EXPECT_EQ(engine->GetProgressSteps(), 100);
    s->SetProgressSteps(10);
    EXPECT_EQ(engine->GetProgressSteps(), 10);
    s->SetLockWaitTime(250);
    EXPECT_EQ(engine->GetLockWaitTime(), 250);
    s->SetLockRetryCount(2);
    EXPECT_EQ(engine->GetLockRetryCount(), 2);
    s->SetPrivateDir(folder.Path());
    // The component keeps the folder as it was given, while the engine session holds it in the
    // form that Dir returns.
    EXPECT_EQ(engine->GetPrivateDir().Str(), folder.Dir());
    const std::string longDir(300, 'q');
    EXPECT_EQ(ErrorOf([&] { s->SetPrivateDir(longDir); }), "Name or path longer than 255 characters: " + longDir);
    // The path is refused before anything is stored, so component and engine session still agree
    // on the former folder.
    EXPECT_EQ(s->PrivateDir(), folder.Path());
    EXPECT_EQ(engine->GetPrivateDir().Str(), folder.Dir());
    s->SetPrivateDir("");
    EXPECT_EQ(engine->GetPrivateDir(), engine->GetOwnPrivateDir());

    const std::string active = "Cannot perform this operation on an active session.";
    // These settings decide how the session connects and under which name it is found, so changing
    // them under a live engine session is an error.
    const std::vector<std::function<void()>> refused = {
        [s] { s->SetRemotePort(1); },           [s] { s->SetSessionType(stRemote); },
        [s] { s->SetRemoteType(rtInternet); },  [s] { s->SetRemoteHost("h"); },
        [s] { s->SetRemoteAddress("10.0.0.1"); }, [s] { s->SetRemoteService("svc"); },
        [s] { s->SetRemoteUser("u"); },         [s] { s->SetRemotePassword("p"); },
        [s] { s->SetSessionName("Other"); },    [s] { s->SetAutoSessionName(true); },
    };
    for (const auto& call : refused) EXPECT_EQ(ErrorOf(call), active);
    // Port and name stand for the whole list here: a refused call must not store its value first.
    EXPECT_EQ(s->RemotePort(), 12006);
    EXPECT_EQ(s->SessionName(), "Sales");
    s->SetRemoteTrace(true);  // stored while active
    EXPECT_TRUE(s->RemoteTrace());
}

// Names are unique without regard to case, the default session's included, and a name is free
// again once its session is renamed or deleted.
TEST_F(SessionTest, SessionNames)
{
    TVellumSession* sales = NewSession("Sales");
    TVellumSession* other = NewSession("");
    EXPECT_EQ(ErrorOf([other] { other->SetSessionName("sales"); }), "Session name sales already exists.");
    EXPECT_EQ(other->SessionName(), "");
    EXPECT_EQ(ErrorOf([other] { other->SetSessionName("DEFAULT"); }), "Session name DEFAULT already exists.");
    // A session may exist without a name, but it cannot be activated.
    EXPECT_EQ(ErrorOf([other] { other->SetActive(true); }), "Session name is missing.");
    EXPECT_FALSE(other->Active());
    EXPECT_EQ(Sessions()->FindSession("SALES"), sales);
    sales->SetSessionName("Sales2");  // its own rename
    EXPECT_EQ(Sessions()->FindSession("sales"), nullptr);
    delete sales;
    EXPECT_EQ(Sessions()->FindSession("Sales2"), nullptr);
    // Works just because deleting the former holder took the name out of the list.
    other->SetSessionName("Sales2");
    EXPECT_EQ(Sessions()->FindSession("sales2"), other);
}

// Filled by RecordDataSetName with entries of the form component=session. It outlives a test, so
// the test that uses it clears it first.
std::vector<std::string> givenDataSetNames;

void RecordDataSetName(TComponent& component, const std::string& name)
{
    givenDataSetNames.push_back(component.Name() + "=" + name);
}

// An automatic name is the component's name, an underscore and a number, for example Session1_1.
// The session hands it to databases and data sets of the same owner, whether they were placed
// before or after it.
TEST_F(SessionTest, AutomaticSessionNames)
{
    givenDataSetNames.clear();
    // The hook is shared, so the former one is put back at the end of the test.
    const TDataSetSessionNameHook oldHook = SetDataSetSessionNameHook(RecordDataSetName);
    auto form1 = std::make_unique<TComponent>(nullptr);
    auto form2 = std::make_unique<TComponent>(nullptr);
    auto form3 = std::make_unique<TComponent>(nullptr);

    auto* database = CreateComponent<TVellumDatabase>(form1.get());
    auto* dataSet = CreateComponent<TComponent>(form1.get());
    dataSet->SetName("Table1");
    TVellumSession* s1 = NewSession("", form1.get());
    s1->SetName("Session1");
    s1->SetAutoSessionName(true);
    EXPECT_EQ(s1->SessionName(), "Session1_1");
    EXPECT_EQ(database->SessionName(), "Session1_1");
    EXPECT_EQ(database->Session(), s1);
    // A plain component stands in for a data set: the hook is called for it, and the recorder
    // shows which name it was given.
    EXPECT_EQ(givenDataSetNames, (std::vector<std::string>{"Table1=Session1_1"}));
    EXPECT_EQ(ErrorOf([s1] { s1->SetSessionName("Mine"); }),
              "Cannot perform this operation on the active auto-session.");
    EXPECT_EQ(ErrorOf([&] { NewSession("", form1.get()); }), "This auto-session already exists.");
    // Database, data set and s1 make three, so the refused session has not stayed behind in the
    // owner.
    EXPECT_EQ(form1->ComponentCount(), 3);

    // Components placed later follow the auto-session.
    auto* later = CreateComponent<TVellumDatabase>(form1.get());
    EXPECT_EQ(later->SessionName(), "Session1_1");
    auto* laterSet = CreateComponent<TComponent>(form1.get());
    laterSet->SetName("");
    EXPECT_EQ(givenDataSetNames.back(), "=Session1_1");

    // A rename of the component makes the name again, with the same number.
    s1->SetName("Orders");
    EXPECT_EQ(s1->SessionName(), "Orders_1");
    EXPECT_EQ(database->SessionName(), "Orders_1");
    s1->SetName("Session1");

    TVellumSession* s2 = NewSession("", form2.get());
    s2->SetName("Session1");
    s2->SetAutoSessionName(true);
    // The component names are equal again, but number 1 is still held by s1, so s2 gets 2.
    EXPECT_EQ(s2->SessionName(), "Session1_2");

    // A second session on an owner refuses to become an auto-session.
    TVellumSession* plain = NewSession("", form3.get());
    TVellumSession* plain2 = NewSession("", form3.get());
    plain->SetName("Session1");
    // form3 holds two sessions, and an auto-session must be alone with its owner. Once plain2 is
    // deleted, the same call succeeds.
    EXPECT_EQ(ErrorOf([plain] { plain->SetAutoSessionName(true); }),
              "The active auto-session can be the only active session.");
    delete plain2;

    form1.reset();  // releases number 1
    plain->SetAutoSessionName(true);
    // Destroying form1 destroyed s1 as well, so 1 is free and is taken before any number above the
    // 2 that s2 holds.
    EXPECT_EQ(plain->SessionName(), "Session1_1");
    plain->SetAutoSessionName(false);
    EXPECT_EQ(plain->AutoSessionNumber(), -1);
    EXPECT_EQ(plain->SessionName(), "Session1_1");  // the name stays, the number is free
    // Gives up the name as well as the number; otherwise Session1_1 would still be taken when s4
    // asks for it.
    plain->SetSessionName("Plain");
    TVellumSession* s4 = NewSession("");
    s4->SetName("Session1");
    s4->SetAutoSessionName(true);
    EXPECT_EQ(s4->SessionName(), "Session1_1");
    SetDataSetSessionNameHook(oldHook);
}

// GetTableNames activates the session if needed, opens a temporary database on the folder and,
// while KeepConnections is set, leaves it open for the next call.
TEST_F(SessionTest, GetTableNamesReusesOneTemporaryDatabase)
{
    CreateTables({"CUSTOMER", "ORDERS"});
    TVellumSession* s = NewSession("Sales");
    platform::db::TStringList list;
    list.Add("stale");
    int changes = 0;
    list.OnChange = [&changes] { ++changes; };
    s->GetTableNames(folder.Path(), list);
    list.SetSorted(true);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[0], "CUSTOMER");
    EXPECT_EQ(list[1], "ORDERS");
    // Clearing the stale entry and adding two names count as one change, because the list is
    // filled inside an update.
    EXPECT_EQ(changes, 2);  // the update, then the sort
    ASSERT_EQ(s->Databases().size(), 1u);
    TVellumDatabase* database = s->Databases()[0];
    EXPECT_TRUE(database->Temporary());
    EXPECT_TRUE(database->Connected());
    // Nobody uses the database any more, yet it stays connected; that is what the second call
    // relies on.
    EXPECT_EQ(database->UseCount(), 0);
    EXPECT_EQ(database->Directory(), folder.Path());

    platform::db::TStringList again;
    s->GetTableNames(folder.Path(), again);
    EXPECT_EQ(again.Count(), 2);
    ASSERT_EQ(s->Databases().size(), 1u);
    EXPECT_EQ(s->Databases()[0], database);
    EXPECT_EQ(s->EngineSession()->DirectoryCount(), 1u);

    // Without KeepConnections the temporary database goes at once.
    s->SetKeepConnections(false);
    // Deactivating makes the next call start afresh: it activates the session again and leaves no
    // database or open folder behind.
    s->SetActive(false);
    s->GetTableNames(folder.Path(), again);
    EXPECT_EQ(again.Count(), 2);
    EXPECT_TRUE(s->Databases().empty());
    EXPECT_EQ(s->EngineSession()->DirectoryCount(), 0u);
}

TEST_F(SessionTest, GetTableNamesRefusesALongFolder)
{
    TVellumSession* s = NewSession("Sales");
    const std::string longFolder = folder.Path() + "/" + std::string(300, 'f');
    platform::db::TStringList list;
    list.Add("stale");
    EXPECT_EQ(ErrorOf([&] { s->GetTableNames(longFolder, list); }),
              "Name or path longer than 255 characters: " + longFolder);
    // The list is emptied although the call fails, so a caller must not count on its old entries
    // after an error.
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(s->Databases().empty());
    EXPECT_EQ(s->EngineSession()->DirectoryCount(), 0u);
}

// PasswordBridge asks OnPassword if it is assigned and the installed dialog otherwise, and returns
// the answer.
TEST_F(SessionTest, PasswordsAndTheBridge)
{
    TVellumSession* s = NewSession("Sales");
    s->AddPassword("Secret");  // activates the session
    ASSERT_TRUE(s->Active());
    EXPECT_TRUE(s->EngineSession()->HasPassword("Secret"));
    s->AddPassword("Other");
    s->RemovePassword("secret");
    // Passwords are compared with regard to case, so removing secret leaves both in place.
    EXPECT_EQ(s->EngineSession()->PasswordCount(), 2u);
    s->RemovePassword("Secret");
    EXPECT_FALSE(s->EngineSession()->HasPassword("Secret"));
    s->RemoveAllPasswords();
    EXPECT_EQ(s->EngineSession()->PasswordCount(), 0u);

    // Without OnPassword: the dialog, which answers Cancel until it is installed.
    EXPECT_FALSE(s->PasswordBridge());
    // Static, so that the lambda can set it without a capture.
    static TVellumSession* asked = nullptr;
    const TTablePasswordDialog old = SetTablePasswordDialog([](TVellumSession& session) {
        asked = &session;
        session.AddPassword("FromDialog");
        return true;
    });
    EXPECT_TRUE(s->PasswordBridge());
    EXPECT_EQ(asked, s);
    EXPECT_TRUE(s->EngineSession()->HasPassword("FromDialog"));
    SetTablePasswordDialog(old);

    for (bool answer : {false, true}) {
        // Starts as true, the opposite of what the handler must receive, so the check below also
        // fails if the handler is not called.
        bool initial = true;
        s->OnPassword = [&](TVellumSession&, bool& continueOpen) {
            initial = continueOpen;
            continueOpen = answer;
        };
        EXPECT_EQ(s->PasswordBridge(), answer);
        EXPECT_FALSE(initial);
    }
}

// All sessions share one lock, which a thread may take again while it holds it. The outermost
// session entered becomes the current one until the last leave.
TEST_F(SessionTest, ThreadsEnterOneAtATime)
{
    TVellumSession* a = NewSession("A");
    TVellumSession* b = NewSession("B");
    a->SetActive(true);
    b->SetActive(true);
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> wrongCurrent{0};
    auto work = [&](TVellumSession* first, TVellumSession* second) {
        for (int i = 0; i < 300; ++i) {
            first->EnterSession();
            // fetch_add returns the count before the addition, so anything but 0 means that
            // another thread is inside as well.
            if (inside.fetch_add(1) != 0) ++overlaps;
            if (GetCurrentDataSession() != first->EngineSession()) ++wrongCurrent;
            second->EnterSession();  // nested: only counted, the first stays current
            first->EnterSession();
            if (GetCurrentDataSession() != first->EngineSession()) ++wrongCurrent;
            std::this_thread::yield();
            first->LeaveSession();
            second->LeaveSession();
            // Counted down before the outermost leave. After it, another thread could enter at
            // once and find a count that is still 1, a false overlap.
            inside.fetch_sub(1);
            first->LeaveSession();
        }
    };
    // t1 and t2 nest the two sessions in opposite order, which would deadlock if each session had
    // a lock of its own.
    std::thread t1(work, a, b);
    std::thread t2(work, b, a);
    std::thread t3(work, a, a);  // the same session from a second thread still waits
    t1.join();
    t2.join();
    t3.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(wrongCurrent.load(), 0);
}

}  // namespace
