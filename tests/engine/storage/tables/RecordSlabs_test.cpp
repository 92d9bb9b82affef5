// The slabs of the record cache: records found by number after any mix of additions,
// removals and compaction; the chain of uses; the data file and bytes of each record.

#include "engine/storage/tables/RecordSlabs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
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

// Runs of neighbouring numbers far apart (the pattern of passes through several regions of a
// file) and removals from inside the runs: every record stays found as the table grows,
// shrinks and shifts its entries back, in a small table and in one past 64 Ki entries.
TEST(RecordSlabs, RunsOfNeighboursFarApartStayFoundThroughRemovals)
{
    TEngineGlobalsScope globals;
    TTestTable table;
    TDataFile file(&table);
    for (const std::uint32_t prefill : {0u, 50000u}) {
        SCOPED_TRACE(prefill);
        TRecordSlabs slabs;
        slabs.SetLayout(&file, 13);
        std::map<std::uint32_t, std::uint8_t> model;
        std::mt19937 random(77 + prefill);
        auto add = [&](std::uint32_t n) {
            TRecord* record = slabs.Add(n);
            if (model.count(n) != 0) {
                EXPECT_EQ(record, nullptr) << n;
                return;
            }
            ASSERT_NE(record, nullptr) << n;
            const auto fill = static_cast<std::uint8_t>(n * 7 + 1);
            std::memset(record->GetBuffer(), fill, 13);
            model[n] = fill;
        };
        // Runs of a few hundred records every 64 Ki numbers.
        for (std::uint32_t n = 1; model.size() < prefill; n += 65536)
            for (std::uint32_t k = 0; k < 300; ++k) add(n + k);
        const std::uint32_t bases[] = {1, 9, 65537, 65541, 1u << 20, (1u << 20) + 3, 0x7FFFFFF0u, 0xFFFFF000u};
        for (int round = 0; round < 40; ++round) {
            const std::uint32_t base = bases[random() % 8] + static_cast<std::uint32_t>(random() % 64) * 8;
            const std::uint32_t length = 1 + static_cast<std::uint32_t>(random() % 40);
            for (std::uint32_t n = base; n < base + length; ++n) add(n);
            // About a third of the records go.
            for (auto it = model.begin(); it != model.end();) {
                if (random() % 3 == 0) {
                    TRecord* record = slabs.Find(it->first);
                    ASSERT_NE(record, nullptr) << it->first;
                    ASSERT_TRUE(slabs.Remove(record));
                    it = model.erase(it);
                } else {
                    ++it;
                }
            }
            if (round % 10 == 9) slabs.Compact();
            ASSERT_EQ(slabs.size(), model.size());
            for (const auto& [n, fill] : model) {
                TRecord* record = slabs.Find(n);
                ASSERT_NE(record, nullptr) << n;
                ASSERT_EQ(record->GetRecordNumber(), n);
                ASSERT_EQ(record->GetBuffer()[12], fill) << n;
            }
            for (std::uint32_t n = base; n < base + length; ++n)
                EXPECT_EQ(slabs.Find(n) != nullptr, model.count(n) != 0) << n;
        }
        std::size_t chained = 0;
        for (TRecord* r = slabs.Newest(); r != nullptr; r = slabs.Older(r)) ++chained;
        EXPECT_EQ(chained, model.size());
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

// A visit of a range of numbers finds each cached record of the range once and no other, in a
// cache smaller than the range, in one of a few thousand records and in one past 64 Ki entries
// (neighbouring numbers grouped), scattered and clustered numbers, the last ones of the number
// space among them, after removals that shifted entries back.
TEST(RecordSlabs, RangeVisitsFindEveryCachedRecordOfTheRangeOnce)
{
    TEngineGlobalsScope globals;
    TTestTable table;
    TDataFile file(&table);
    for (const std::size_t size : {20u, 3000u, 45000u}) {
        SCOPED_TRACE(size);
        TRecordSlabs slabs;
        slabs.SetLayout(&file, 44);
        std::set<std::uint32_t> model;
        std::mt19937 random(static_cast<std::uint32_t>(size));
        const std::uint32_t span = static_cast<std::uint32_t>(size) * 4;
        auto add = [&](std::uint32_t n) {
            if (n == 0 || model.count(n) != 0) return;
            ASSERT_NE(slabs.Add(n), nullptr) << n;
            model.insert(n);
        };
        while (model.size() < size) {
            const std::uint32_t n = 1 + static_cast<std::uint32_t>(random() % span);
            // Clusters of neighbours beside single numbers, and the top of the number space.
            const std::uint32_t length = random() % 4 == 0 ? 1 + static_cast<std::uint32_t>(random() % 30) : 1;
            for (std::uint32_t k = 0; k < length && model.size() < size; ++k) add(n + k);
            if (random() % 50 == 0) add(0xFFFFFFFFu - static_cast<std::uint32_t>(random() % 40));
        }
        for (auto it = model.begin(); it != model.end();) {
            if (random() % 5 == 0) {
                ASSERT_TRUE(slabs.Remove(slabs.Find(*it)));
                it = model.erase(it);
            } else {
                ++it;
            }
        }
        ASSERT_EQ(slabs.size(), model.size());
        for (int round = 0; round < 300; ++round) {
            const std::uint32_t lengths[] = {1, 7, 8, 9, 190, 1000, 5000};
            const std::uint32_t count = lengths[random() % 7];
            const std::uint32_t first = round % 10 == 0 ? 0xFFFFFFFFu - count + 1
                                                        : 1 + static_cast<std::uint32_t>(random() % span);
            std::vector<std::uint32_t> visited;
            slabs.VisitRange(first, count, [&](const TRecord* r) {
                EXPECT_EQ(r->GetDataFile(), &file);
                visited.push_back(r->GetRecordNumber());
            });
            std::sort(visited.begin(), visited.end());
            std::vector<std::uint32_t> expected;
            for (auto it = model.lower_bound(first); it != model.end() && *it - first < count; ++it)
                expected.push_back(*it);
            ASSERT_EQ(visited, expected) << first << " + " << count;
        }
    }
}
