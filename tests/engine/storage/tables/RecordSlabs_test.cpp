// The slabs of the record cache: records found by number after any mix of additions,
// removals and compaction; the chain of uses; the data file and bytes of each record.

#include "engine/storage/tables/RecordSlabs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "tests/engine/storage/tables/DataFileTestSupport.h"

using namespace vellum;
using namespace vellum::test;

namespace {

// Every record of the model is found under its number, carries its bytes and its data
// file, and the chain holds exactly the cached records, newest first as the model says.
void ExpectMatches(const TRecordSlabs& slabs, const std::map<std::uint32_t, std::uint8_t>& model,
                   const std::vector<std::uint32_t>& uses, TDataFile* file, std::size_t recordSize)
{
    ASSERT_EQ(slabs.size(), model.size());
    for (const auto& [n, fill] : model) {
        TRecord* record = slabs.Find(n);
        ASSERT_NE(record, nullptr) << n;
        EXPECT_EQ(record->GetRecordNumber(), n);
        EXPECT_EQ(record->GetDataFile(), file);
        EXPECT_EQ(record->GetRecordSize(), recordSize);
        EXPECT_TRUE(record->IsCached());
        const std::uint8_t* bytes = record->GetBuffer();
        for (std::size_t i = 0; i < recordSize; ++i) ASSERT_EQ(bytes[i], fill) << n << " byte " << i;
    }
    std::vector<std::uint32_t> chain;
    for (TRecord* r = slabs.Newest(); r != nullptr; r = slabs.Older(r)) chain.push_back(r->GetRecordNumber());
    std::vector<std::uint32_t> expected;
    for (auto it = uses.rbegin(); it != uses.rend(); ++it)
        if (model.count(*it) != 0 && std::find(expected.begin(), expected.end(), *it) == expected.end())
            expected.push_back(*it);
    EXPECT_EQ(chain, expected);
    std::size_t forwards = 0;
    for (TRecord* r = slabs.Oldest(); r != nullptr; r = slabs.Newer(r)) ++forwards;
    EXPECT_EQ(forwards, model.size());
}

}  // namespace

TEST(RecordSlabs, RandomChangesKeepEveryRecordFoundAndTheChainInOrder)
{
    TEngineGlobalsScope globals;
    TTestTable table;
    TDataFile file(&table);
    struct Layout {
        std::uint16_t RecordSize;
        std::uint32_t Numbers;  // records are drawn from 1..Numbers
    };
    for (Layout layout : {Layout{9, 300}, Layout{61, 5000}, Layout{4001, 200}, Layout{65535, 40}}) {
        SCOPED_TRACE(layout.RecordSize);
        TRecordSlabs slabs;
        slabs.SetLayout(&file, layout.RecordSize);
        std::map<std::uint32_t, std::uint8_t> model;
        std::vector<std::uint32_t> uses;
        std::mt19937 random(layout.RecordSize);
        std::uniform_int_distribution<std::uint32_t> pick(1, layout.Numbers);
        for (int step = 0; step < 4000; ++step) {
            const std::uint32_t n = pick(random);
            const int action = static_cast<int>(random() % 10);
            if (action < 5) {
                TRecord* record = slabs.Add(n);
                if (model.count(n) != 0) {
                    EXPECT_EQ(record, nullptr) << n;
                    continue;
                }
                ASSERT_NE(record, nullptr) << n;
                for (std::size_t i = 0; i < layout.RecordSize; ++i) ASSERT_EQ(record->GetBuffer()[i], 0);
                const auto fill = static_cast<std::uint8_t>(random());
                std::memset(record->GetBuffer(), fill, layout.RecordSize);
                model[n] = fill;
                uses.push_back(n);
            } else if (action < 8) {
                TRecord* record = slabs.Find(n);
                EXPECT_EQ(record != nullptr, model.count(n) != 0) << n;
                if (record != nullptr) {
                    EXPECT_TRUE(slabs.Remove(record));
                }
                model.erase(n);
            } else if (action < 9) {
                if (TRecord* record = slabs.Find(n)) {
                    slabs.MoveToNewest(record);
                    uses.push_back(n);
                }
            } else {
                slabs.Compact();
            }
            if (step % 500 == 0) ExpectMatches(slabs, model, uses, &file, layout.RecordSize);
        }
        ExpectMatches(slabs, model, uses, &file, layout.RecordSize);
        // Everything removed and compacted leaves an empty cache that fills again.
        while (TRecord* oldest = slabs.Oldest()) ASSERT_TRUE(slabs.Remove(oldest));
        slabs.Compact();
        EXPECT_TRUE(slabs.empty());
        EXPECT_EQ(slabs.Find(1), nullptr);
        ASSERT_NE(slabs.Add(7), nullptr);
        EXPECT_EQ(slabs.Find(7)->GetRecordNumber(), 7u);
    }
}

TEST(RecordSlabs, RecordsOfTheirOwnAreNeverTakenForCachedOnes)
{
    TEngineGlobalsScope globals;
    TTestTable table;
    TDataFile file(&table);
    TRecordSlabs slabs;
    slabs.SetLayout(&file, 45);
    TRecord own(&file);
    own.SetRecordNumber(3);
    EXPECT_FALSE(own.IsCached());
    EXPECT_FALSE(slabs.Remove(&own));
    TRecord* cached = slabs.Add(3);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->GetSortKey(), nullptr);
    EXPECT_EQ(cached->GetSortKeySize(), 0u);
    own.SetSortKeySize(12);
    EXPECT_GE(own.GetSortKeySize(), 12u);
    EXPECT_EQ(slabs.Find(3), cached);
}

// The held run stays at the oldest end through additions, moves, removals and holds; the
// search for a victim starts behind it until it is released.
TEST(RecordSlabs, HeldRecordsWaitAtTheOldestEndUntilReleased)
{
    TEngineGlobalsScope globals;
    TTestTable table;
    TDataFile file(&table);
    TRecordSlabs slabs;
    slabs.SetLayout(&file, 61);
    std::vector<std::uint32_t> chain;  // oldest first
    std::size_t held = 0;              // the first `held` of the chain
    auto erase = [&](std::uint32_t n) {
        const auto at = std::find(chain.begin(), chain.end(), n);
        if (static_cast<std::size_t>(at - chain.begin()) < held) --held;
        chain.erase(at);
    };
    std::mt19937 random(49);
    std::uniform_int_distribution<std::uint32_t> pick(1, 400);
    for (int step = 0; step < 6000; ++step) {
        const std::uint32_t n = pick(random);
        TRecord* record = slabs.Find(n);
        const int action = static_cast<int>(random() % 20);
        if (record == nullptr) {
            ASSERT_NE(slabs.Add(n), nullptr);
            chain.push_back(n);
        } else if (action < 6) {
            slabs.Hold(record);
            erase(n);
            chain.insert(chain.begin() + static_cast<std::ptrdiff_t>(held), n);
            ++held;
        } else if (action < 11) {
            slabs.MoveToNewest(record);
            if (chain.back() != n) {
                erase(n);
                chain.push_back(n);
            }
        } else if (action < 19) {
            ASSERT_TRUE(slabs.Remove(record));
            erase(n);
        } else {
            slabs.ReleaseHeld();
            held = 0;
        }
        std::vector<std::uint32_t> walked;
        for (TRecord* r = slabs.Oldest(); r != nullptr; r = slabs.Newer(r)) walked.push_back(r->GetRecordNumber());
        ASSERT_EQ(walked, chain) << "step " << step;
        TRecord* unheld = slabs.OldestUnheld();
        if (held < chain.size()) {
            ASSERT_NE(unheld, nullptr);
            EXPECT_EQ(unheld->GetRecordNumber(), chain[held]);
        } else {
            EXPECT_EQ(unheld, nullptr);
        }
    }
    slabs.Clear();
    EXPECT_EQ(slabs.OldestUnheld(), nullptr);
    ASSERT_NE(slabs.Add(5), nullptr);
    EXPECT_EQ(slabs.OldestUnheld(), slabs.Find(5));
}
