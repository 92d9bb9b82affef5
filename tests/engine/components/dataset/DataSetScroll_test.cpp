// Scrolling a dataset through the framework's buffer ring over a real table, against a model
// of the order: First, Last, Next, Prior, MoveBy, Bof and Eof with 1, 5 and 30 buffers, in
// primary, secondary and record-number order, and after another process changed the table.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "tests/engine/components/dataset/DataSetTestSupport.h"
#include "tests/support/PeerProcess.h"

namespace datasettest {
namespace {

// Each test runs on a POLICY table of 1000 rows and moves a dataset over it. The fixture's
// constructor appends the rows and notes their order in insertOrder_; Model sorts a copy of that
// list for the chosen index. RunScript sends the same random move to the dataset and to a
// TScrollModel, then compares the current Number, Bof and Eof. The refresh test has to keep
// insertOrder_ in step with what its peer process changes, because later models are built from it.
// The last test writes into the index file directly and uses no model.
constexpr int RecordCount = 1000;

// 367 shares no factor with 1000, so the numbers 1 to 1000 give 1000 different names, in an order
// unlike that of the numbers: 1 gives N0367, 2 gives N0734, 3 gives N0101. Equal names would leave
// the model's sort without a defined order.
std::string NameOf(int number)
{
    char text[16];
    std::snprintf(text, sizeof text, "N%04d", (number * 367) % RecordCount);
    return text;
}

// The order's model: the Number values in the dataset's order, the position and the flags.
struct TScrollModel {
    std::vector<int> Numbers;
    int Position = 0;
    bool Bof = true;
    bool Eof = false;

    int Last() const { return static_cast<int>(Numbers.size()) - 1; }
    void First() { Position = 0, Bof = true, Eof = false; }
    void GoLast() { Position = Last(), Bof = false, Eof = true; }
    // A flag is set when a move is cut short, not when it lands on the end row. With 1000 rows and
    // Position 998, MoveBy(1) gives 999 and Eof false, while MoveBy(5) also gives 999 but sets
    // Eof, because moved is 1 and 1 < 5.
    void MoveBy(int d)
    {
        // A blocked move and a move by 0 leave the flags as they are, so this test has to come
        // before they are cleared.
        if ((d > 0 && Eof) || (d < 0 && Bof) || d == 0) return;
        Bof = Eof = false;
        if (d > 0) {
            const int moved = std::min(d, Last() - Position);
            Position += moved;
            Eof = moved < d;
        } else {
            const int moved = std::min(-d, Position);
            Position -= moved;
            Bof = moved < -d;
        }
    }
};

class DataSetScroll : public DataSetTest {
protected:
    DataSetScroll()
    {
        fields_ = cursortest::PolicyFields();
        const TIndexDescriptor primary = MakeIndex(fields_, "", {{3}}, true);
        const TIndexDescriptor byName = MakeIndex(fields_, "ByName", {{2}}, false);
        CreateTable("POLICY", fields_, &primary, {byName});
        std::unique_ptr<TDataCursor> writer = OpenReader("POLICY");
        std::vector<std::uint8_t> buffer(writer->GetRecordBufferSize(), 0);
        for (int k = 0; k < RecordCount; ++k) {
            // 613 shares no factor with 1000, so each number from 1 to 1000 comes once, starting
            // 1, 614, 227. The rows are stored in neither Number nor name order, which keeps the
            // three orders distinct.
            const int number = (k * 613) % RecordCount + 1;
            insertOrder_.push_back(number);
            TRecordImage image(fields_, writer->GetRecordBufferSize());
            image.SetString(2, NameOf(number)).SetInteger(3, number).SetString(4, "P");
            std::memcpy(buffer.data(), image.Data(), buffer.size());
            writer->AppendRecord(buffer.data(), false);
        }
        writer->Close(false);
    }

    // The model of an order over the current rows.
    TScrollModel Model(std::uint8_t slot) const
    {
        TScrollModel model;
        model.Numbers = insertOrder_;
        if (slot == PrimaryIndexSlot) std::sort(model.Numbers.begin(), model.Numbers.end());
        if (slot == 1)
            std::sort(model.Numbers.begin(), model.Numbers.end(),
                      [this](int a, int b) { return Names(a) < Names(b); });
        return model;
    }
    // Rows added by the peer process have numbers above 1000 and names such as A1001, which sort
    // ahead of the fixture's names beginning with N.
    std::string Names(int number) const { return number > RecordCount ? "A" + std::to_string(number) : NameOf(number); }

    // Runs count random moves, comparing the dataset with the model after each.
    void RunScript(TTestDataSet& dataSet, TScrollModel& model, std::mt19937& random, int count,
                   const std::string& where)
    {
        for (int i = 0; i < count; ++i) {
            const int op = static_cast<int>(random() % 10);
            std::string name;
            if (op == 0) {
                dataSet.First(), model.First(), name = "First";
            } else if (op == 1) {
                dataSet.Last(), model.GoLast(), name = "Last";
            } else if (op <= 4) {
                dataSet.Next(), model.MoveBy(1), name = "Next";
            } else if (op <= 7) {
                dataSet.Prior(), model.MoveBy(-1), name = "Prior";
            } else {
                const int d = static_cast<int>(random() % 81) - 40;
                dataSet.MoveBy(d), model.MoveBy(d), name = "MoveBy " + std::to_string(d);
            }
            // Number is unique, so it identifies the row. A failed ASSERT returns from RunScript
            // only; the calling test goes on after it.
            ASSERT_EQ(model.Numbers[static_cast<std::size_t>(model.Position)],
                      dataSet.FieldByName("Number").AsInteger())
                << where << " step " << i << " " << name;
            ASSERT_EQ(model.Bof, dataSet.Bof()) << where << " step " << i << " " << name;
            ASSERT_EQ(model.Eof, dataSet.Eof()) << where << " step " << i << " " << name;
        }
    }

    std::vector<TFieldDescriptor> fields_;
    std::vector<int> insertOrder_;
};

TEST_F(DataSetScroll, ScrollScriptsFollowTheModelInEveryOrderAndBufferCount)
{
    struct Case {
        std::uint8_t Slot;
        int Buffers;
    };
    const Case cases[] = {
        {PrimaryIndexSlot, 1}, {PrimaryIndexSlot, 5}, {PrimaryIndexSlot, 30}, {1, 1},  {1, 5},
        {1, 30},          {RecordNumberOrder, 1}, {RecordNumberOrder, 5}, {RecordNumberOrder, 30},
    };
    for (const Case& c : cases) {
        const std::string where = "slot " + std::to_string(c.Slot) + ", " + std::to_string(c.Buffers) + " buffers";
        TTestDataSet* dataSet = MakeDataSet("POLICY", c.Slot);
        TGrid grid(root.get(), *dataSet, c.Buffers);
        dataSet->Open();
        EXPECT_EQ(RecordCount, dataSet->RecordCount()) << where;
        TScrollModel model = Model(c.Slot);
        std::mt19937 random(c.Slot * 100u + static_cast<unsigned>(c.Buffers));
        RunScript(*dataSet, model, random, 250, where);
        delete dataSet;
    }
}

TEST_F(DataSetScroll, RefreshAfterAnotherProcessInsertedAndDeletedShowsTheNewRows)
{
    int nextNumber = RecordCount + 1;
    // Record-number order first: later inserts take the places earlier deletes freed.
    for (const std::uint8_t slot : std::vector<std::uint8_t>{RecordNumberOrder, PrimaryIndexSlot, 1}) {
        const std::string where = "slot " + std::to_string(slot);
        TTestDataSet* dataSet = MakeDataSet("POLICY", slot);
        TGrid grid(root.get(), *dataSet, 5);
        dataSet->Open();
        TScrollModel model = Model(slot);
        std::mt19937 random(slot + 7u);
        RunScript(*dataSet, model, random, 60, where);

        // Another process adds three rows and takes away three that are not the current one.
        const int current = model.Numbers[static_cast<std::size_t>(model.Position)];
        std::vector<int> removed;
        // Tries 1, 98, 195 and so on, passing over numbers that an earlier round removed. Unless
        // one of them is current, the first round takes 1, 98 and 195, the second 292, 389 and
        // 486.
        for (int n = 1; removed.size() < 3; n += 97)
            if (n != current && std::find(insertOrder_.begin(), insertOrder_.end(), n) != insertOrder_.end())
                removed.push_back(n);
        {
            testsupport::PeerProcess peer(PeerProgram(), {folder.Path()});
            ASSERT_EQ("ok", peer.Ask("open POLICY"));
            // The inserts come before the deletes, so in the first round no freed place exists yet
            // and the new rows go to the end of the record-number order, where push_back puts them
            // in the model.
            for (int n = nextNumber; n < nextNumber + 3; ++n)
                ASSERT_EQ("ok", peer.Ask("insert " + std::to_string(n) + " A" + std::to_string(n)));
            for (int n : removed) ASSERT_EQ("ok", peer.Ask("delete " + std::to_string(n)));
            ASSERT_EQ("ok", peer.Ask("close"));
        }
        for (int n = nextNumber; n < nextNumber + 3; ++n) insertOrder_.push_back(n);
        nextNumber += 3;
        for (int n : removed) insertOrder_.erase(std::find(insertOrder_.begin(), insertOrder_.end(), n));

        dataSet->Refresh();
        model = Model(slot);
        // The row is the same but its index may differ. In name order the three new names
        // beginning with A move it three places down, and each removed row ahead of it moves it
        // one place up.
        model.Position = static_cast<int>(std::find(model.Numbers.begin(), model.Numbers.end(), current) -
                                          model.Numbers.begin());
        // The first script may have ended with a flag set. The model takes Refresh to clear both,
        // and a flag left set in the dataset would block the next move in its direction.
        model.Bof = model.Eof = false;
        EXPECT_EQ(current, dataSet->FieldByName("Number").AsInteger()) << where;
        EXPECT_EQ(RecordCount, dataSet->RecordCount()) << where;
        RunScript(*dataSet, model, random, 120, where + " after the change");
        delete dataSet;
    }
}

TEST_F(DataSetScroll, RecNoJumpsAndRecordNumbersFollowTheOrder)
{
    for (const std::uint8_t slot : std::vector<std::uint8_t>{PrimaryIndexSlot, RecordNumberOrder}) {
        TTestDataSet* dataSet = MakeDataSet("POLICY", slot);
        dataSet->Open();
        const TScrollModel model = Model(slot);
        EXPECT_EQ(1, dataSet->RecNo());
        for (int recNo : {500, 1, 1000, 37}) {
            dataSet->SetRecNo(recNo);
            EXPECT_EQ(recNo, dataSet->RecNo()) << int(slot);
            // RecNo counts from 1, Numbers from 0. RecNo 37 is Number 37 in primary order; in
            // record-number order it is the row appended with k = 36, so 36 * 613 % 1000 + 1 = 69.
            EXPECT_EQ(model.Numbers[static_cast<std::size_t>(recNo - 1)], dataSet->FieldByName("Number").AsInteger());
        }
        dataSet->Last();
        EXPECT_EQ(RecordCount, dataSet->RecNo());
        delete dataSet;
    }
}

TEST_F(DataSetScroll, ADamagedIndexPageRaisesTheEngineErrorOutOfNext)
{
    // The last leaf of the primary index, found by walking down its last children.
    std::int32_t leaf = 0;
    {
        std::unique_ptr<TDataCursor> reader = OpenReader("POLICY", PrimaryIndexSlot);
        std::int32_t n = reader->GetTable()->GetIndexDescriptor(PrimaryIndexSlot).RootPage;
        while (n != 0) {
            TPage* page = nullptr;
            ASSERT_TRUE(reader->GetPage(n, page));
            const bool isLeaf = page->IsLeaf();
            // In an inner page the entry pointer at index GetKeyCount() leads to the last child;
            // the 0 of a leaf ends the walk. It is read before UnpinPage, while the page is still
            // held.
            const std::int32_t child = isLeaf ? 0 : page->GetEntryPointer(page->GetKeyCount());
            reader->UnpinPage(page);
            if (isLeaf) leaf = n;
            n = child;
        }
        reader->Close(false);
    }
    ASSERT_GT(leaf, 1);
    {
        // An entry count beyond what a page can hold.
        std::fstream file(TablePath("POLICY", ".IDX"), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(leaf) * IndexPageSize + 1);
        const char count[2] = {'\xFF', '\x7F'};
        file.write(count, 2);
    }
    TTestDataSet* dataSet = MakeDataSet("POLICY");
    // Open is outside the try block, so it has to succeed in spite of the damage. Damaging the
    // last leaf leaves the error to the scan, which comes to that leaf after the others.
    dataSet->Open();
    EngineCode code = 0;
    try {
        while (!dataSet->Eof()) dataSet->Next();
    } catch (const EVellumEngineError& e) {
        code = e.ErrorCode;
    }
    EXPECT_EQ(VELLUM_INDEXCORRUPT, code);
}

}  // namespace
}  // namespace datasettest
