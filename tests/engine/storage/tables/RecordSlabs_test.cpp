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
