// An open that fails at any point gives back what it took and leaves the dataset inactive;
// a failing Post keeps the state and the buffer.

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/db/base/DbErrors.h"
#include "tests/platform/db/support/DbTestSupport.h"

namespace {

using namespace platform::db;

// Each value but Nothing names the hook of TFailingTable that throws.
enum class FailAt { Nothing, OpenCursor, InternalOpen, FirstGetRecord, InternalPost };

// Counts what its opens take (a use flag) and fails where told.
class TFailingTable : public TMemTable {
public:
    TFailingTable(TComponent* owner, FailAt failAt) : TMemTable(owner), failAt_(failAt) {}
    // OpenCursor raises it and CloseCursor lowers it, so 0 after an open and a close means that
    // they were paired.
    int taken = 0;

protected:
    void OpenCursor(bool infoQuery) override
    {
        // Counted before the throw, so an OpenCursor that fails halfway still has something to
        // give back, and the open must call CloseCursor for it.
        ++taken;
        if (failAt_ == FailAt::OpenCursor) throw platform::EDatabaseError("open cursor failed");
        TMemTable::OpenCursor(infoQuery);
    }
    void CloseCursor() override
    {
        if (taken > 0) --taken;
        TMemTable::CloseCursor();
    }
    void InternalOpen() override
    {
        // The base class runs first, so the failure comes when its work is already done and has to
        // be undone.
        TMemTable::InternalOpen();
        if (failAt_ == FailAt::InternalOpen) throw platform::EDatabaseError("internal open failed");
    }
    TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override
    {
        // A plain runtime_error, not a database error: the cleanup must not depend on the type of
        // the exception.
        if (failAt_ == FailAt::FirstGetRecord) throw std::runtime_error("read failed");
        return TMemTable::GetRecord(buffer, mode, doCheck);
    }
    void InternalPost() override
    {
        // Thrown before the base class stores anything, so no row may appear in the table.
        if (failAt_ == FailAt::InternalPost) throw platform::EDatabaseError("post failed");
        TMemTable::InternalPost();
    }

private:
    FailAt failAt_;
};

TEST(FailedOpen, GivesBackEverythingAndStaysInactive)
{
    struct Case {
        FailAt failAt;
        const char* message;
    };
    const Case cases[] = {{FailAt::OpenCursor, "open cursor failed"},
                          {FailAt::InternalOpen, "internal open failed"},
                          {FailAt::FirstGetRecord, "read failed"}};
    for (const Case& c : cases) {
        TFailingTable table(nullptr, c.failAt);
        table.FieldDefs().Add("Id", ftInteger);
        int afterOpen = 0;
        table.AfterOpen = [&](TDataSet&) { ++afterOpen; };
        try {
            table.Open();
            // Records the failure without leaving the loop, so the checks below and the other
            // cases still run.
            ADD_FAILURE() << c.message;
        } catch (const std::exception& e) {
            // The message shows that the first error reaches the caller and is not replaced by one
            // from the cleanup.
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(table.taken, 0) << c.message;
        EXPECT_FALSE(table.Active()) << c.message;
        EXPECT_EQ(table.State(), dsInactive) << c.message;
        EXPECT_EQ(table.Fields().Count(), 0) << c.message;
        EXPECT_EQ(afterOpen, 0) << c.message;
    }
}

TEST(FailedOpen, NoFieldsDefined)
{
    TMemTable table(nullptr);
    try {
        table.Open();
        FAIL();
    } catch (const platform::EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "No fields defined");
    }
    EXPECT_FALSE(table.Active());
}

TEST(FailedPost, KeepsTheStateAndTheBuffer)
{
    TFailingTable table(nullptr, FailAt::InternalPost);
    table.FieldDefs().Add("Id", ftInteger);
    table.Open();
    EXPECT_EQ(table.taken, 1);
    // The open succeeded because only InternalPost fails here; the insert now holds a value that
    // the failed post must not lose.
    table.Insert();
    table.FieldByName("Id").SetAsInteger(7);
    EXPECT_THROW(table.Post(), platform::EDatabaseError);
    EXPECT_EQ(table.State(), dsInsert);
    EXPECT_EQ(table.FieldByName("Id").AsInteger(), 7);
    EXPECT_TRUE(table.Modified());
    // Leaving the insert is still possible after the failed post, and the table is empty because
    // the row was never stored.
    table.Cancel();
    EXPECT_TRUE(table.IsEmpty());
    table.Close();
    EXPECT_EQ(table.taken, 0);
}

TEST(Closed, OperationsRaiseTheFrameworkMessages)
{
    TMemTable table(nullptr);
    table.FieldDefs().Add("Id", ftInteger);
    try {
        table.Next();
        FAIL();
    } catch (const platform::EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Cannot perform this operation on a closed dataset");
    }
    table.Open();
    try {
        // The table is open but has no rows, which is a different refusal from the closed one
        // above.
        table.Delete();
        FAIL();
    } catch (const platform::EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Cannot perform this operation on an empty dataset");
    }
    try {
        // An open table with no edit begun is in browse state, so there is no record to update.
        table.UpdateRecord();
        FAIL();
    } catch (const platform::EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Dataset not in edit or insert mode");
    }
}

}  // namespace
