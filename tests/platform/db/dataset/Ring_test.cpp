// The buffer ring against a model: after every step of every script, over tables of 0, 1, 7
// and 1,000 rows and 1, 5 and 30 buffers, the window's rows, the active row, Bof, Eof and RecNo
// equal the model's.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/db/base/DbErrors.h"
#include "platform/db/links/DataLink.h"
#include "platform/db/links/DataSource.h"
#include "tests/platform/db/support/DbTestSupport.h"

namespace {

using namespace platform::db;
using dbtest::TWindowTable;

// What the window must hold. Outside an insert the window is rows first .. first + min(B, n) - 1.
struct Model {
    // The ids in table order, 1 to n at the start; an index here is the record number less one.
    std::vector<int> rows;
    int buffers = 1;
    // A buffer count asked for during an insert, kept until the post or cancel; 0 means none is
    // waiting.
    int pendingBuffers = 0;
    int first = 0;
    int active = -1;  // the active row, -1 when empty
    bool bof = true;
    bool eof = true;
    bool inserting = false;
    std::vector<int> insertWindow;  // the window while inserting
    int insertSlot = 0;
    // Index in rows where the new id lands when it is posted.
    int insertPlace = 0;
    // Starts far above the 1,000 ids of the largest table, so a new id never equals an existing
    // one.
    int nextId = 100000;

    int Count() const { return static_cast<int>(rows.size()); }
    int ActiveSlot() const { return inserting ? insertSlot : active - first; }

    std::vector<int> Window() const
    {
        if (inserting) return insertWindow;
        const int c = std::min(buffers, Count());
        // With 7 rows, 5 buffers and first 2, this gives ids 3 to 7.
        return std::vector<int>(rows.begin() + first, rows.begin() + first + c);
    }
    int RecNo() const { return inserting || rows.empty() ? -1 : active + 1; }

    // The window rebuilt around row p, which stood in slot s.
    void Resync(int slot, int p)
    {
        if (rows.empty()) {
            first = 0;
            active = -1;
            bof = eof = true;
            return;
        }
        const int before = std::min(slot, buffers - 1);
        // Keeps the row in its slot where it can, then shifts the window so that it stays full.
        // With 7 rows, 5 buffers, slot 1 and p 5, the wish is 4 but the highest start is 2, so the
        // row ends in slot 3.
        first = std::clamp(p - before, 0, std::max(0, Count() - buffers));
        active = p;
        // A rebuild clears both flags even when the row is the first or the last; only a move that
        // runs into an end sets them again.
        bof = eof = false;
    }
    void First()
    {
        first = 0;
        active = rows.empty() ? -1 : 0;
        bof = true;
        eof = rows.empty();
    }
    void Last()
    {
        // Gives -1 on an empty table, which is the mark for no active row.
        active = Count() - 1;
        first = std::max(0, Count() - buffers);
        eof = true;
        bof = rows.empty();
    }
    // Returns the distance really moved, which can be shorter than the one asked for.
    int MoveBy(int d)
    {
        // On an empty table both flags are set, so a move in either direction stops here.
        if (!((d > 0 && !eof) || (d < 0 && !bof))) return 0;
        bof = eof = false;
        const int from = active;
        if (d > 0) {
            // Eof needs a move past the last row, not one that lands on it. With 7 rows and active
            // 4, a move by 2 reaches 6 with eof false; a move by 3 also stops at 6, returns 2 and
            // sets eof.
            if (d > Count() - 1 - active) {
                active = Count() - 1;
                eof = true;
            } else {
                active += d;
            }
            // The window follows only as far as needed, leaving the active row in the last slot:
            // active 6 with 5 buffers gives first 2.
            if (active > first + buffers - 1) first = active - buffers + 1;
        } else {
            if (-d > active) {
                active = 0;
                bof = true;
            } else {
                active += d;
            }
            if (active < first) first = active;
        }
        return active - from;
    }
    void Insert(int id)
    {
        insertWindow = Window();
        insertSlot = rows.empty() ? 0 : active - first;
        // The new record takes the active row's slot and pushes that row down. With rows 1 to 5 in
        // 5 buffers and slot 4 active, the window becomes 1, 2, 3, 4, new, and row 5 drops out
        // below. Bof and eof stay as they were.
        insertWindow.insert(insertWindow.begin() + insertSlot, id);
        if (static_cast<int>(insertWindow.size()) > buffers) insertWindow.pop_back();
        insertPlace = rows.empty() ? 0 : active;
        inserting = true;
    }
    void Append(int id)
    {
        // One buffer is kept for the new record: 7 rows in 5 buffers show ids 4 to 7 and then the
        // new one in slot 4.
        const int before = std::min(buffers - 1, Count());
        insertWindow.assign(rows.end() - before, rows.end());
        insertWindow.push_back(id);
        insertSlot = before;
        insertPlace = Count();
        if (!rows.empty()) active = Count() - 1;  // where a cancel returns to
        bof = false;
        eof = true;
        inserting = true;
    }
    void ApplyPending()
    {
        if (pendingBuffers > 0) buffers = pendingBuffers;
        pendingBuffers = 0;
    }
    void PostInsert()
    {
        rows.insert(rows.begin() + insertPlace, insertWindow[static_cast<std::size_t>(insertSlot)]);
        inserting = false;
        // The waiting count must be in force before Resync, which works out the window from it.
        ApplyPending();
        Resync(insertSlot, insertPlace);
    }
    void CancelInsert()
    {
        inserting = false;
        ApplyPending();
        // Insert left active alone and Append moved it to the last row, so this is the row to come
        // back to.
        Resync(insertSlot, active);
    }
    void Delete()
    {
        const int slot = active - first;
        rows.erase(rows.begin() + active);
        // The row after the deleted one becomes active; after deleting the last row it is the new
        // last one. When no rows remain the index is -1 and Resync sets the empty state.
        Resync(slot, std::min(active, Count() - 1));
    }
    void SetRecNo(int recNo)
    {
        // A number out of range or that of the current row changes nothing, not even bof and eof.
        if (recNo < 1 || recNo > Count() || recNo == active + 1) return;
        active = recNo - 1;
        // Puts the row in the middle of the window: record 500 of 1,000 with 5 buffers gives
        // active 499, first 497 and slot 2. Near the ends the clamp keeps the window full instead.
        first = std::clamp(active - (buffers - 1) / 2, 0, std::max(0, Count() - buffers));
        bof = eof = false;
    }
    void SetBuffers(int count)
    {
        if (inserting) {
            // Asking for the count already in use drops a request made earlier in the same insert.
            pendingBuffers = count == buffers ? 0 : count;
            return;
        }
        if (count == buffers) return;
        const int slot = rows.empty() ? 0 : active - first;
        buffers = count;
        // Shrinking from 5 buffers to 2 with the active row in slot 4 leaves it in slot 1, the
        // last one there is.
        Resync(slot, active);
    }
};

enum class Op { First, Last, Next, Prior, MoveBy, MovePage, SetRecNo, Insert, Append, Post, Cancel, Edit, Delete, Buffers };

struct Step {
    Op op;
    // Rows for MoveBy, pages for MovePage, a record number for SetRecNo and a change of the
    // starting count for Buffers; the other operations ignore it.
    int arg = 0;
};

struct Script {
    const char* name;
    std::vector<Step> steps;
};

const std::vector<Script>& Scripts()
{
    static const std::vector<Script> scripts = {
        {"walk", {{Op::First}, {Op::Last}, {Op::Next}, {Op::Next}, {Op::First}, {Op::Prior}, {Op::Prior},
                  {Op::MoveBy, 1}, {Op::MovePage, 1}, {Op::MovePage, 1}, {Op::MovePage, -1}, {Op::MoveBy, 1000},
                  {Op::MoveBy, -1000}, {Op::MoveBy, 3}, {Op::MoveBy, -1}, {Op::SetRecNo, -1}, {Op::SetRecNo, 1},
                  {Op::SetRecNo, -2}, {Op::Last}, {Op::MoveBy, -4}, {Op::MoveBy, 2}}},
        {"insert", {{Op::First}, {Op::Insert}, {Op::Post}, {Op::MoveBy, -1}, {Op::SetRecNo, -1}, {Op::Insert},
                    {Op::Post}, {Op::Last}, {Op::Insert}, {Op::Post}, {Op::Append}, {Op::Post}, {Op::MoveBy, -2},
                    {Op::Insert}, {Op::Post}, {Op::Next}}},
        {"edit", {{Op::MoveBy, 3}, {Op::Edit}, {Op::Post}, {Op::Edit}, {Op::Cancel}, {Op::Last}, {Op::Edit},
                  {Op::Post}, {Op::Next}}},
        {"cancel", {{Op::MoveBy, 2}, {Op::Insert}, {Op::Cancel}, {Op::Append}, {Op::Cancel}, {Op::First},
                    {Op::Append}, {Op::Cancel}, {Op::Prior}}},
        {"delete", {{Op::First}, {Op::Delete}, {Op::SetRecNo, -1}, {Op::Delete}, {Op::Last}, {Op::Delete},
                    {Op::Delete}, {Op::First}, {Op::MoveBy, 1}}},
        {"buffers", {{Op::MoveBy, 4}, {Op::Buffers, 3}, {Op::MoveBy, 2}, {Op::Buffers, -3}, {Op::Buffers, 1},
                     {Op::Last}, {Op::Buffers, 8}, {Op::Insert}, {Op::Buffers, 2}, {Op::Post}, {Op::MoveBy, -3},
                     {Op::Insert}, {Op::Buffers, 12}, {Op::Cancel}, {Op::Append}, {Op::Buffers, 1}, {Op::Post}}},
    };
    return scripts;
}

// A failed ASSERT leaves only this function, so RunScript has to ask for fatal failures after
// calling it.
void ExpectSame(TWindowTable& table, TDataLink& link, const Model& m, const std::string& where)
{
    ASSERT_EQ(table.WindowIds(), m.Window()) << where;
    ASSERT_EQ(table.ActiveRecord(), m.rows.empty() && !m.inserting ? 0 : m.ActiveSlot()) << where;
    ASSERT_EQ(table.Bof(), m.bof) << where;
    ASSERT_EQ(table.Eof(), m.eof) << where;
    ASSERT_EQ(table.RecNo(), m.RecNo()) << where;
    ASSERT_EQ(table.RecordCount(), m.Count()) << where;
    // While a record is being inserted the link's own count is not compared.
    if (!m.inserting) {
        ASSERT_EQ(link.RecordCount(), static_cast<int>(m.Window().size())) << where;
    }
}

void RunScript(const Script& script, int rowCount, int buffers)
{
    TWindowTable table;
    TDataSource source(nullptr);
    source.SetDataSet(&table);
    TDataLink link;
    // Set before the link is attached and the table opened, so the first window already has this
    // size.
    link.SetBufferCount(buffers);
    link.SetDataSource(&source);
    dbtest::OpenWithRows(table, rowCount);

    Model m;
    for (int i = 1; i <= rowCount; ++i) m.rows.push_back(i);
    m.buffers = buffers;
    // An opened table stands on its first row with bof set, as after a First.
    m.First();
    const std::string base = std::string(script.name) + " rows " + std::to_string(rowCount) + " buffers " +
                             std::to_string(buffers);
    ExpectSame(table, link, m, base + " at open");

    int stepNo = 0;
    for (const Step& step : script.steps) {
        const std::string where = base + " step " + std::to_string(stepNo++);
        switch (step.op) {
        case Op::First: table.First(); m.First(); break;
        case Op::Last: table.Last(); m.Last(); break;
        case Op::Next: table.Next(); m.MoveBy(1); break;
        case Op::Prior: table.Prior(); m.MoveBy(-1); break;
        case Op::MoveBy: ASSERT_EQ(table.MoveBy(step.arg), m.MoveBy(step.arg)) << where; break;
        case Op::MovePage: {
            // A page is the current number of buffers, which an earlier Buffers step may have
            // changed.
            const int d = step.arg * m.buffers;
            ASSERT_EQ(table.MoveBy(d), m.MoveBy(d)) << where;
            break;
        }
        case Op::SetRecNo: {
            // Negative: a place counted from the middle.
            const int recNo = step.arg > 0 ? step.arg : m.Count() / 2 - step.arg;
            // With 7 rows, -2 becomes 3 + 2 = record 5. On an empty table -1 becomes record 1,
            // which does not exist, and both sides must ignore it.
            table.SetRecNo(recNo);
            m.SetRecNo(recNo);
            break;
        }
        case Op::Insert:
        case Op::Append: {
            const int id = m.nextId++;
            if (step.op == Op::Insert) {
                table.Insert();
                m.Insert(id);
            } else {
                table.Append();
                m.Append(id);
            }
            // The table learns the model's id only here; without it the two windows could not be
            // compared.
            table.FieldByName("Id").SetAsInteger(id);
            break;
        }
        case Op::Edit:
            // Continue goes on to the next step, so a skipped operation touches neither the table
            // nor the model.
            if (m.rows.empty()) continue;
            table.Edit();
            table.FieldByName("Name").SetAsString("edited");
            break;
        case Op::Post:
            if (table.State() == dsBrowse) continue;  // an edit skipped on an empty table
            table.Post();
            if (m.inserting) {
                m.PostInsert();
            } else {
                m.ApplyPending();
                // Posting an edit rebuilds the window around the same row and so clears eof; the
                // Next after Last, Edit and Post runs into the end again.
                m.Resync(m.active - m.first, m.active);
            }
            break;
        case Op::Cancel:
            if (table.State() == dsBrowse) continue;
            table.Cancel();
            if (m.inserting) {
                m.CancelInsert();
            } else {
                m.ApplyPending();
                m.Resync(m.active - m.first, m.active);
            }
            break;
        case Op::Delete:
            if (m.rows.empty()) {
                EXPECT_THROW(table.Delete(), platform::EDatabaseError) << where;
                continue;
            }
            table.Delete();
            m.Delete();
            break;
        case Op::Buffers: {
            // Counted from the script's starting size, not the current one, and never below 1: a
            // start of 5 with -3 gives 2, a start of 1 stays 1.
            const int count = step.arg > 0 ? buffers + step.arg : std::max(1, buffers + step.arg);
            link.SetBufferCount(count);
            m.SetBuffers(count);
            break;
        }
        }
        ExpectSame(table, link, m, where);
        // After one mismatch the table and the model have parted, so later steps would only repeat
        // the failure.
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(Ring, EveryScriptMatchesTheModel)
{
    // Six scripts, four row counts and three buffer counts make 72 runs, each with a new table and
    // model.
    for (const Script& script : Scripts())
        for (int rows : {0, 1, 7, 1000})
            for (int buffers : {1, 5, 30}) {
                RunScript(script, rows, buffers);
                if (HasFatalFailure()) return;
            }
}

}  // namespace
