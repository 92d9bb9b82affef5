// Index pages: the stored layout of the four leaf compression modes, capacities, the
// searches, record positions and the page pool.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <random>
#include <vector>

#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/tables/IndexDescriptor.h"
#include "engine/storage/tables/IndexPage.h"
#include "engine/storage/tables/KeyComparer.h"
#include "engine/storage/base/RecordsBitmap.h"
#include "engine/storage/values/KeyEncoding.h"

namespace vellum {
namespace {

using Key = std::vector<std::uint8_t>;

// Runs the action and returns the code of the engine error it raises, or 0 when it raises nothing,
// so a test can expect success with 0. Exceptions of other types pass through and fail the test.
EngineCode CodeOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const EVellumEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

// Builds the page parameters used throughout the tests. The slot is fixed at 1; noCounts selects
// interior entries that store a child pointer without a record count.
TPageIndexParams Params(int keySize, bool unique, std::uint8_t compression, bool noCounts = false)
{
    TPageIndexParams p;
    p.Slot = 1;
    p.KeySize = keySize;
    p.Unique = unique;
    p.Compression = compression;
    p.NoCounts = noCounts;
    return p;
}

// A page of the given type holding the keys in order, entry i pointing to records[i].
void Fill(TPage& page, std::uint8_t type, const std::vector<Key>& keys, const std::vector<std::int32_t>& pointers,
          const std::vector<std::int32_t>& counts = {})
{
    page.Reset();
    page.SetPageType(type);
    // InsertEntry places the key behind position at and moves at to the new entry. Starting from 0
    // therefore appends, and afterwards at is the 1-based number that the two setters need.
    int at = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        page.InsertEntry(keys[i].data(), at);
        page.SetEntryPointer(at, pointers[i]);
        if (!counts.empty()) page.SetEntryRecordCount(at, counts[i]);
    }
    // Compression depends on the neighbouring key, so it is worked out once, after all keys are in
    // place.
    page.CalcCompression();
}

Key Bytes(std::initializer_list<int> values)
{
    Key k;
    for (int v : values) k.push_back(static_cast<std::uint8_t>(v));
    return k;
}

// Builds the expected stored page by hand: type in byte 0, entry count in bytes 1 and 2, packed
// length in bytes 11 and 12, low byte first. Bytes 3 to 10 hold the previous and next page and
// stay 0; tests that need links patch them.
std::vector<std::uint8_t> Image(std::uint8_t type, int count, int packed, const std::vector<int>& body)
{
    // The tests compare complete pages, so the space behind the body must be zero here as it is in
    // a saved page.
    std::vector<std::uint8_t> image(IndexPageSize, 0);
    image[0] = type;
    image[1] = static_cast<std::uint8_t>(count);
    image[2] = static_cast<std::uint8_t>(count >> 8);
    image[11] = static_cast<std::uint8_t>(packed);
    image[12] = static_cast<std::uint8_t>(packed >> 8);
    for (std::size_t i = 0; i < body.size(); ++i) image[IndexPageHeaderSize + i] = static_cast<std::uint8_t>(body[i]);
    return image;
}

// ---- golden pages, written byte by byte from the stored layout --------------------------

struct GoldenCase {
    // Becomes part of the generated test name, so it has to be unique and limited to letters,
    // digits and underscores.
    const char* name;
    int keySize;
    bool unique;
    std::uint8_t mode;
    std::vector<Key> keys;
    std::vector<std::int32_t> records;
    // Length of the body in bytes for a compressed page, and 0 for an uncompressed one, whose
    // entries have a fixed size.
    int packed;
    std::vector<int> body;
};

class GoldenPageTest : public ::testing::TestWithParam<GoldenCase> {};

// Checks both directions against the hand-written page. Saving must give exactly these bytes, and
// loading the expected bytes, not the saved ones, must restore the full keys; a matching mistake
// in packing and unpacking cannot hide.
TEST_P(GoldenPageTest, SavesAndLoadsTheStoredLayout)
{
    const GoldenCase& c = GetParam();
    TPage page;
    page.SetIndexParams(Params(c.keySize, c.unique, c.mode));
    Fill(page, ptRootLeaf, c.keys, c.records);
    std::vector<std::uint8_t> expected = Image(ptRootLeaf, static_cast<int>(c.keys.size()), c.packed, c.body);

    // A write buffer holds the pages written before: every byte of the image is the page's.
    std::vector<std::uint8_t> image(IndexPageSize, 0xA5);
    page.SaveToBuffer(image.data());
    EXPECT_EQ(expected, image);
    // Saving counts as writing the page back, so it clears the dirty flag.
    EXPECT_FALSE(page.IsDirty());

    TPage loaded;
    loaded.SetIndexParams(Params(c.keySize, c.unique, c.mode));
    loaded.LoadFromBuffer(expected.data(), false);
    // Fatal on a mismatch, because the loop below reads as many entries as the case has keys.
    ASSERT_EQ(static_cast<int>(c.keys.size()), loaded.GetKeyCount());
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
        EXPECT_EQ(c.keys[i], Key(loaded.GetKey(int(i) + 1), loaded.GetKey(int(i) + 1) + c.keySize)) << i;
        EXPECT_EQ(c.records[i], loaded.GetEntryPointer(int(i) + 1));
    }
    EXPECT_EQ(c.packed, loaded.GetPackedLength());
}

// Key 2 shares 2 leading bytes with key 1, and key 3 shares 3 with key 2. The keys end in 3, 3 and
// 2 zero bytes, which gives every mode something to leave out.
const std::vector<Key> kUniqueKeys{Bytes({1, 2, 3, 0, 0, 0}), Bytes({1, 2, 4, 0, 0, 0}), Bytes({1, 2, 4, 5, 0, 0})};
// The last four bytes of a non-unique key are the record number, high byte first, matching the
// pointers 7 and 9. Zeros within that suffix are stored; the two zeros in front of it can be
// dropped.
const std::vector<Key> kNonUniqueKeys{Bytes({1, 2, 0, 0, 0, 0, 0, 7}), Bytes({1, 2, 0, 0, 0, 0, 0, 9})};

// A compressed entry is its count bytes, the key bytes kept, and a four-byte pointer with the low
// byte first. In "both", entry 2 is 2, 3, 4, 2, 0, 0, 0: lead 2, trail 3, the single byte 4,
// pointer 2. The three entries take 9 + 7 + 7 = 23 bytes.
INSTANTIATE_TEST_SUITE_P(
    Modes, GoldenPageTest,
    ::testing::Values(
        GoldenCase{"none", 6, true, kcNone, kUniqueKeys, {1, 2, 3}, 0,
                   {1, 2, 3, 0, 0, 0, 1, 0, 0, 0, 1, 2, 4, 0, 0, 0, 2, 0, 0, 0, 1, 2, 4, 5, 0, 0, 3, 0, 0, 0}},
        GoldenCase{"leading", 6, true, kcLeading, kUniqueKeys, {1, 2, 3}, 28,
                   {0, 1, 2, 3, 0, 0, 0, 1, 0, 0, 0, 2, 4, 0, 0, 0, 2, 0, 0, 0, 3, 5, 0, 0, 3, 0, 0, 0}},
        GoldenCase{"trailing", 6, true, kcTrailing, kUniqueKeys, {1, 2, 3}, 25,
                   {3, 1, 2, 3, 1, 0, 0, 0, 3, 1, 2, 4, 2, 0, 0, 0, 2, 1, 2, 4, 5, 3, 0, 0, 0}},
        GoldenCase{"both", 6, true, kcBoth, kUniqueKeys, {1, 2, 3}, 23,
                   {0, 3, 1, 2, 3, 1, 0, 0, 0, 2, 3, 4, 2, 0, 0, 0, 3, 2, 5, 3, 0, 0, 0}},
        GoldenCase{"leading_nonunique", 8, false, kcLeading, kNonUniqueKeys, {7, 9}, 19,
                   {0, 1, 2, 0, 0, 0, 0, 0, 7, 7, 0, 0, 0, 7, 9, 9, 0, 0, 0}},
        GoldenCase{"trailing_nonunique", 8, false, kcTrailing, kNonUniqueKeys, {7, 9}, 22,
                   {2, 1, 2, 0, 0, 0, 7, 7, 0, 0, 0, 2, 1, 2, 0, 0, 0, 9, 9, 0, 0, 0}},
        GoldenCase{"both_nonunique", 8, false, kcBoth, kNonUniqueKeys, {7, 9}, 19,
                   {0, 2, 1, 2, 0, 0, 0, 7, 7, 0, 0, 0, 7, 0, 9, 9, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

TEST(IndexPage, InteriorPagesStoreChildAndCountOrChildOnly)
{
    TPage page;
    page.SetIndexParams(Params(2, true, kcBoth));
    Fill(page, ptRootInterior, {Bytes({0, 5}), Bytes({0, 9})}, {4, 6}, {10, 12});
    std::vector<std::uint8_t> image(IndexPageSize);
    page.SaveToBuffer(image.data());
    // Interior pages are never compressed.
    EXPECT_EQ(Image(ptRootInterior, 2, 0, {0, 5, 4, 0, 0, 0, 10, 0, 0, 0, 0, 9, 6, 0, 0, 0, 12, 0, 0, 0}), image);

    TPage bare;
    // Without counts an entry is 2 key bytes and a 4-byte child, 6 bytes instead of 10. The counts
    // passed to Fill do not reach the image.
    bare.SetIndexParams(Params(2, true, kcNone, true));
    Fill(bare, ptInterior, {Bytes({0, 5}), Bytes({0, 9})}, {4, 6}, {10, 12});
    bare.SetPrevPage(3);
    // Four different byte values show the byte order of the link: it is stored as 4, 3, 2, 1 in
    // bytes 7 to 10.
    bare.SetNextPage(0x01020304);
    bare.SaveToBuffer(image.data());
    std::vector<std::uint8_t> expected = Image(ptInterior, 2, 0, {0, 5, 4, 0, 0, 0, 0, 9, 6, 0, 0, 0});
    expected[3] = 3;
    expected[7] = 4;
    expected[8] = 3;
    expected[9] = 2;
    expected[10] = 1;
    EXPECT_EQ(expected, image);
    // With stored counts the page sums them, 10 + 12 = 22. Without them each entry counts as one
    // record, which gives 2.
    EXPECT_EQ(10 + 12, page.GetRecordCount());
    EXPECT_EQ(2, bare.GetRecordCount());
}

TEST(IndexPage, FreedPageKeepsItsHeaderWithCountZeroAndAZeroBody)
{
    TPage page;
    page.SetIndexParams(Params(6, true, kcNone));
    Fill(page, ptLeaf, kUniqueKeys, {1, 2, 3});
    page.SetPrevPage(7);
    page.SetNextPage(9);
    page.SetFreed(true);
    std::vector<std::uint8_t> image(IndexPageSize);
    page.SaveToBuffer(image.data());
    // The page still holds three entries when it is saved. The freed flag makes the count and body
    // zero, while the type and both links are written as set.
    std::vector<std::uint8_t> expected = Image(ptLeaf, 0, 0, {});
    expected[3] = 7;
    expected[7] = 9;
    EXPECT_EQ(expected, image);
}

// ---- pack and unpack ----------------------------------------------------------------

// Leading bytes equal to the previous key (at most k and 254), trailing zero bytes as the
// mode counts them: the stored entry sizes of the layout.
int ExpectedPackedLength(const std::vector<Key>& keys, int k, bool unique, int mode)
{
    // Works the length out from the keys alone, without asking the page, so it can serve as an
    // independent check of CalcCompression.
    int total = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        int lead = 0;
        // The first entry has no predecessor and therefore always has a lead of 0.
        if (i > 0)
            while (lead < std::min(k, 254) && keys[i][lead] == keys[i - 1][lead]) ++lead;
        // Counts zero bytes backwards from the given end, stopping after n bytes or at 254. The
        // count has to fit the single byte that stores it.
        auto zerosBefore = [&](int end, int n) {
            int t = 0;
            while (t < std::min(n, 254) && keys[i][end - 1 - t] == 0) ++t;
            return t;
        };
        switch (mode) {
        // The 5 is one count byte and the four-byte pointer. For a 6-byte key with lead 2 the
        // entry takes 6 - 2 + 5 = 9 bytes.
        case kcLeading: total += k - lead + 5; break;
        // A non-unique key is examined from k - 4 backwards, so its record number suffix is stored
        // whole.
        case kcTrailing: total += k - (unique ? zerosBefore(k, k) : zerosBefore(k - 4, k - 4)) + 5; break;
        case kcBoth: {
            // The trail may cover only bytes that the lead does not. With fewer than 5 bytes left
            // unshared, a non-unique key has nothing in front of its suffix to drop: for k = 8 and
            // lead 7 one byte remains, and the trail is 0.
            int trail = unique ? zerosBefore(k, k - lead) : (k - lead >= 5 ? zerosBefore(k - 4, k - 4 - lead) : 0);
            // Two count bytes and the pointer make the 6.
            total += k - lead - trail + 6;
            break;
        }
        default: total += k + 4;
        }
    }
    return total;
}

// Builds a sorted set of distinct keys that press on the limits of the compression. The key size
// must be at least 5, because positions k - 5 and k - 4 are written.
std::vector<Key> AwkwardKeys(int k, bool unique)
{
    std::vector<Key> keys;
    keys.push_back(Key(k, 0));  // all zeros
    Key shared(k, 0);
    // The values run from 1 to 200 and are never 0, so a short key gets no trailing zeros here.
    // For k = 300 the first 280 bytes are set and 20 zeros follow.
    for (int i = 0; i < 280 && i < k; ++i) shared[i] = static_cast<std::uint8_t>(1 + i % 200);
    keys.push_back(shared);  // a long prefix, then zeros
    Key longer = shared;
    longer[k - 5] = 1;  // shares more than 254 leading bytes with its predecessor
    keys.push_back(longer);
    Key full(k, 0xEE);
    keys.push_back(full);
    Key tail(k, 0xEE);
    for (int i = k / 2; i < k; ++i) tail[i] = 0;  // trailing zeros
    // A different first byte sorts this key behind the previous one and leaves the two with no
    // common lead, so its trailing zeros are tested by themselves.
    tail[0] = 0xEF;
    keys.push_back(tail);
    // Non-unique keys get an entry number in their last four bytes, high byte first, in the place
    // of a record number. It also keeps keys apart that would otherwise be equal.
    if (!unique) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            keys[i][k - 4] = 0;
            keys[i][k - 3] = 0;
            keys[i][k - 2] = static_cast<std::uint8_t>(i >> 8);
            keys[i][k - 1] = static_cast<std::uint8_t>(i);
        }
    }
    std::sort(keys.begin(), keys.end());
    // For k = 5 without a suffix the longer key equals the shared one, since position k - 5 is
    // byte 0 and already holds 1. The duplicate has to go because the page is to be unique.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

TEST(IndexPage, PackThenUnpackIsTheIdentityForEveryMode)
{
    // Size 5 leaves a non-unique key a single byte before its suffix, 9 is an ordinary short key,
    // and 300 is longer than a one-byte count can describe.
    for (int k : {5, 9, 300}) {
        for (bool unique : {true, false}) {
            for (int mode = 0; mode <= 3; ++mode) {
                SCOPED_TRACE("k=" + std::to_string(k) + " unique=" + std::to_string(unique) +
                             " mode=" + std::to_string(mode));
                std::vector<Key> keys = AwkwardKeys(k, unique);
                std::vector<std::int32_t> records;
                for (std::size_t i = 0; i < keys.size(); ++i) records.push_back(int(1000 + i));
                TPage page;
                page.SetIndexParams(Params(k, unique, static_cast<std::uint8_t>(mode)));
                Fill(page, ptLeaf, keys, records);
                EXPECT_EQ(mode == 0 ? 0 : ExpectedPackedLength(keys, k, unique, mode), page.GetPackedLength());
                // After sorting, entry 3 is the key that differs from entry 2 first at byte 295.
                // It shares 295 leading bytes, but the lead stops at 254.
                if (k == 300 && (mode == kcLeading || mode == kcBoth)) {
                    EXPECT_EQ(254, page.GetEntryLead(3));
                }

                std::vector<std::uint8_t> image(IndexPageSize);
                page.SaveToBuffer(image.data());
                TPage loaded;
                loaded.SetIndexParams(Params(k, unique, static_cast<std::uint8_t>(mode)));
                loaded.LoadFromBuffer(image.data(), false);
                ASSERT_EQ(page.GetKeyCount(), loaded.GetKeyCount());
                for (int i = 1; i <= page.GetKeyCount(); ++i) {
                    EXPECT_EQ(0, std::memcmp(page.GetKey(i), loaded.GetKey(i), k)) << i;
                    EXPECT_EQ(page.GetEntryPointer(i), loaded.GetEntryPointer(i));
                }
                // Saving the loaded page again must give the same bytes, which shows that loading
                // restores the leads and trails along with the keys.
                std::vector<std::uint8_t> again(IndexPageSize);
                loaded.SaveToBuffer(again.data());
                EXPECT_EQ(image, again);
            }
        }
    }
}

// Removing a set of entries in one pass leaves the page, packed, as removing them one by one
// does, in every compression mode; positions out of order or out of range raise.
TEST(IndexPage, EntriesRemovedInOnePassAreTheEntriesRemovedOneByOne)
{
    constexpr int k = 9;
    std::vector<Key> keys;
    for (int i = 0; i < 40; ++i) {
        Key key(k, 0);
        // The first three bytes give leads of different lengths, the zeros up to the last byte
        // give trails in the non-unique form, and the last byte keeps all 40 keys distinct.
        key[0] = static_cast<std::uint8_t>(1 + i / 8);
        key[1] = static_cast<std::uint8_t>(i % 8 < 4 ? 7 : 7 + i % 3);
        key[2] = static_cast<std::uint8_t>(i * 5);
        key[k - 1] = static_cast<std::uint8_t>(i);
        keys.push_back(key);
    }
    // The second byte does not rise steadily with i, so the keys are not yet in page order.
    std::sort(keys.begin(), keys.end());
    std::vector<std::int32_t> records;
    for (std::size_t i = 0; i < keys.size(); ++i) records.push_back(static_cast<std::int32_t>(500 + i));
    // Positions are 1-based and ascending. The sets cover both ends, a run of neighbours, every
    // third entry and a mixed set; the list built below leaves entry 17 alone.
    const std::vector<std::vector<int>> removals = {
        {1}, {40}, {1, 40}, {2, 3, 4, 5}, {1, 4, 7, 10, 13, 16, 19, 22, 25, 28, 31, 34, 37, 40}, {20, 21, 39}};
    std::vector<int> allButOne;
    for (int i = 1; i <= 40; ++i)
        if (i != 17) allButOne.push_back(i);
    std::vector<std::vector<int>> cases = removals;
    cases.push_back(allButOne);
    for (int mode = 0; mode <= 3; ++mode) {
        for (const bool unique : {true, false}) {
            for (const std::vector<int>& positions : cases) {
                SCOPED_TRACE("mode=" + std::to_string(mode) + " unique=" + std::to_string(unique) +
                             " first=" + std::to_string(positions.front()) + " n=" + std::to_string(positions.size()));
                TPage once;
                once.SetIndexParams(Params(k, unique, static_cast<std::uint8_t>(mode)));
                Fill(once, ptLeaf, keys, records);
                TPage each;
                each.SetIndexParams(Params(k, unique, static_cast<std::uint8_t>(mode)));
                Fill(each, ptLeaf, keys, records);
                once.RemoveEntriesAt(positions.data(), static_cast<int>(positions.size()));
                once.CalcCompression();
                // Going from the last position to the first keeps the remaining positions valid,
                // since a removal shifts just the entries behind it.
                for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
                    int at = *it;
                    // The stored size has to be read before DeleteEntry, because afterwards the
                    // entry is gone and CompressAfterDelete still needs to know how many bytes it
                    // took.
                    const int removedSize = each.IsCompressed() ? each.StoredEntrySize(at) : 0;
                    each.DeleteEntry(at);
                    // DeleteEntry may have moved at back to the new last entry, so the adjusted
                    // position is the one passed on.
                    each.CompressAfterDelete(at, removedSize);
                }
                ASSERT_EQ(once.GetKeyCount(), static_cast<int>(keys.size() - positions.size()));
                EXPECT_TRUE(once.IsDirty());
                EXPECT_EQ(once.GetPackedLength(), each.GetPackedLength());
                std::vector<std::uint8_t> a(IndexPageSize), b(IndexPageSize);
                once.SaveToBuffer(a.data());
                each.SaveToBuffer(b.data());
                EXPECT_EQ(a, b);
            }
        }
    }
    TPage page;
    page.SetIndexParams(Params(k, true, kcNone));
    Fill(page, ptLeaf, keys, records);
    // Position 0 and 41 lie outside the 40 entries, 3 and 3 repeat a position, and 5 and 2 run
    // downwards. The count stays at 40 after each, so the same page can serve the next list.
    for (const std::vector<int>& bad : std::vector<std::vector<int>>{{0}, {41}, {3, 3}, {5, 2}}) {
        EXPECT_EQ(VELLUM_INDEXCORRUPT, CodeOf([&] { page.RemoveEntriesAt(bad.data(), static_cast<int>(bad.size())); }));
        EXPECT_EQ(page.GetKeyCount(), 40);
    }
}

TEST(IndexPage, UnchangedPageIsWrittenBackAsReadAndEditsAreRecompressed)
{
    // Entry 2 could share 2 leading bytes but was stored whole: a valid, shorter-lead form.
    std::vector<std::uint8_t> stored =
        Image(ptLeaf, 2, 22, {0, 1, 2, 3, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 4, 0, 0, 0, 2, 0, 0, 0});
    TPage page;
    page.SetIndexParams(Params(6, true, kcLeading));
    page.LoadFromBuffer(stored.data(), false);
    EXPECT_EQ(22, page.GetPackedLength());
    std::vector<std::uint8_t> image(IndexPageSize);
    page.SaveToBuffer(image.data());
    EXPECT_EQ(stored, image);

    Key key = Bytes({1, 2, 4, 5, 0, 0});
    int at = 2;
    page.InsertEntry(key.data(), at);
    page.SetEntryPointer(at, 3);
    page.CompressAfterInsert(at);
    // The new key shares 3 bytes with entry 2, so it takes 1 + 3 + 4 = 8 bytes.
    // CompressAfterInsert leaves entry 2 in its stored form with lead 0.
    EXPECT_EQ(22 + 8, page.GetPackedLength());
    page.SaveToBuffer(image.data());
    EXPECT_EQ(Image(ptLeaf, 3, 30, {0, 1, 2, 3, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 4, 0, 0, 0, 2, 0, 0, 0, 3, 5, 0, 0,
                                    3, 0, 0, 0}),
              image);

    Key replaced = Bytes({1, 2, 3, 9, 0, 0});
    // Replacing a key makes the leads of this entry and the next out of date. At the next save
    // entry 2 gets lead 3 and entry 3 gets lead 2, so the page takes 11 + 8 + 9 = 28 bytes.
    page.SetKey(2, replaced.data());
    page.SaveToBuffer(image.data());  // recompressed canonically before packing
    EXPECT_EQ(Image(ptLeaf, 3, 28, {0, 1, 2, 3, 0, 0, 0, 1, 0, 0, 0, 3, 9, 0, 0, 2, 0, 0, 0, 2, 4, 5, 0, 0, 3, 0,
                                    0, 0}),
              image);
}

TEST(IndexPage, AllZeroKeyInTrailingModeStoresOnlyTheTrail)
{
    TPage page;
    page.SetIndexParams(Params(300, true, kcTrailing));
    Fill(page, ptLeaf, {Key(300, 0)}, {5});
    // The trail stops at 254 although all 300 bytes are zero. The other 46 are stored as they are,
    // followed by the pointer, which with the count byte gives 51.
    EXPECT_EQ(254, page.GetEntryTrail(1));
    EXPECT_EQ(300 - 254 + 5, page.GetPackedLength());
    TPage small;
    small.SetIndexParams(Params(6, true, kcTrailing));
    Fill(small, ptLeaf, {Key(6, 0)}, {5});
    EXPECT_EQ(6, small.GetEntryTrail(1));
    // All 6 key bytes fall under the trail, so just the count byte and the pointer are left.
    EXPECT_EQ(5, small.GetPackedLength());
}

TEST(IndexPage, EncryptedPagesPassThroughTheScrambler)
{
    TPageContext context;
    context.Encrypted = true;
    context.SeedLow = 0xA7;
    context.SeedHigh = 0x3C;
    TPage page(nullptr, &context);
    page.SetIndexParams(Params(6, true, kcBoth));
    Fill(page, ptLeaf, kUniqueKeys, {1, 2, 3});
    std::vector<std::uint8_t> image(IndexPageSize);
    page.SaveToBuffer(image.data());
    TPage plainPage;
    plainPage.SetIndexParams(Params(6, true, kcBoth));
    Fill(plainPage, ptLeaf, kUniqueKeys, {1, 2, 3});
    std::vector<std::uint8_t> plain(IndexPageSize);
    plainPage.SaveToBuffer(plain.data());
    for (int i = 0; i < IndexPageSize; ++i) {
        // The mask depends on the position of the byte, and the cast reduces it to 8 bits: byte 0
        // gets 0xA7 ^ 0x3C = 0x9B, byte 1 gets 0xA8 ^ 0x3B = 0x93. The loop covers the page from
        // its first byte, so the header is masked too.
        std::uint8_t mask = static_cast<std::uint8_t>((0xA7 + i) ^ (0x3C - i));
        ASSERT_EQ(static_cast<std::uint8_t>(plain[i] ^ mask), image[i]) << i;
    }
    TPage loaded(nullptr, &context);
    loaded.SetIndexParams(Params(6, true, kcBoth));
    // Loading with the same seeds applies the same mask again, which cancels it before the entries
    // are unpacked.
    loaded.LoadFromBuffer(image.data(), false);
    ASSERT_EQ(3, loaded.GetKeyCount());
    EXPECT_EQ(kUniqueKeys[2], Key(loaded.GetKey(3), loaded.GetKey(3) + 6));
}

// ---- capacities and damage ----------------------------------------------------------

TEST(IndexPage, Capacities)
{
    TPage page;
    page.SetIndexParams(Params(5, true, kcNone));
    page.SetPageType(ptInterior);
    // An interior entry takes 5 + 4 + 4 = 13 bytes of the 4083 available, and 4083 / 13 = 314.
    EXPECT_EQ(314, page.GetCapacity());
    page.SetPageType(ptLeaf);
    // A leaf entry has no record count and takes 9 bytes, which gives 453. Interior pages without
    // counts reach the same number below.
    EXPECT_EQ(453, page.GetCapacity());
    page.SetIndexParams(Params(5, true, kcNone, true));
    page.SetPageType(ptRootInterior);
    EXPECT_EQ(453, page.GetCapacity());
    page.SetIndexParams(Params(526, false, kcNone));
    // The page keeps its interior type when the parameters change, so an entry is the key of 526
    // bytes plus 8 for child and count.
    EXPECT_EQ(4083 / 534, page.GetCapacity());
}

TEST(IndexPage, CompressedPageBeyond4083BytesCannotBePacked)
{
    TPage page;
    page.SetIndexParams(Params(100, true, kcBoth));
    page.Reset();
    // The fixed seed makes the keys the same in every run.
    std::mt19937 random(7);
    int at = 0;
    for (int i = 0; i < 60; ++i) {
        Key key(100);
        // Values from 1 to 250 leave no zeros to drop at the end, and the first byte set below
        // differs between neighbours, so there is no lead either. Each entry takes 106 bytes, 60
        // of them 6360, well beyond 4083.
        for (auto& b : key) b = static_cast<std::uint8_t>(1 + random() % 250);
        key[0] = static_cast<std::uint8_t>(i);
        page.InsertEntry(key.data(), at);
    }
    page.CalcCompression();
    // Entries can be inserted beyond what a stored page holds. The overflow is reported by
    // IsOverflowing and becomes an error when the page is saved.
    EXPECT_TRUE(page.IsOverflowing());
    std::vector<std::uint8_t> image(IndexPageSize);
    EXPECT_EQ(VELLUM_INDEXCORRUPT, CodeOf([&] { page.SaveToBuffer(image.data()); }));
}

TEST(IndexPage, DamagedImagesRaiseIndexCorrupt)
{
    struct Case {
        const char* name;
        TPageIndexParams params;
        std::vector<std::uint8_t> image;
    };
    std::vector<Case> cases;
    cases.push_back({"type above 4", Params(6, true, kcNone), Image(5, 0, 0, {})});
    // An entry takes 10 bytes, so 408 fit and 409 is the first count that does not.
    cases.push_back({"count above capacity", Params(6, true, kcNone), Image(ptLeaf, 409, 0, {})});
    cases.push_back({"packed length above 4083", Params(6, true, kcLeading), Image(ptLeaf, 1, 4084, {0})});
    // The first entry takes all 11 bytes, 1 + 6 + 4, so the second would begin where the packed
    // data ends.
    cases.push_back({"entries beyond the packed length", Params(6, true, kcLeading), Image(ptLeaf, 2, 11, {0})});
    // A length of 9 is just right for an entry with lead 2. The lead itself is the damage, as
    // there is no key before it to share with.
    cases.push_back({"lead on the first entry", Params(6, true, kcLeading), Image(ptLeaf, 1, 9, {2})});
    cases.push_back({"lead beyond the key", Params(6, true, kcLeading),
                     Image(ptLeaf, 2, 20, {0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 7})});
    cases.push_back({"trail beyond the key", Params(6, true, kcTrailing), Image(ptLeaf, 1, 5, {7})});
    // An 8-byte non-unique key has 4 bytes before its suffix, so a trail of 5 would reach into the
    // record number.
    cases.push_back({"trail into the suffix", Params(8, false, kcTrailing), Image(ptLeaf, 1, 9, {5})});
    for (const Case& c : cases) {
        TPage page;
        page.SetIndexParams(c.params);
        EXPECT_EQ(VELLUM_INDEXCORRUPT, CodeOf([&] { page.LoadFromBuffer(c.image.data(), false); })) << c.name;
    }
    TPage page;
    // Bad parameters are refused when they are set, before any image is read: a key size of 0 and
    // a compression value above 3.
    EXPECT_EQ(VELLUM_INDEXCORRUPT, CodeOf([&] { page.SetIndexParams(Params(0, true, kcNone)); }));
    EXPECT_EQ(VELLUM_INDEXCORRUPT, CodeOf([&] { page.SetIndexParams(Params(6, true, 4)); }));
    page.SetIndexParams(Params(6, true, kcNone));
    Fill(page, ptInterior, {Bytes({0, 0, 0, 0, 0, 1})}, {9}, {1});
    // The entry points to page 9. The argument is the highest valid page number, so 8 raises and 9
    // passes.
    EXPECT_EQ(VELLUM_INDEXCORRUPT, CodeOf([&] { page.CheckLinks(8); }));
    EXPECT_EQ(0, CodeOf([&] { page.CheckLinks(9); }));
}

// ---- searches -----------------------------------------------------------------------

class PageSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        leaf.SetIndexParams(Params(2, true, kcNone));
        // The records are consecutive up to 7 and then skip to 9, which the tests of sequential
        // records need.
        Fill(leaf, ptLeaf, {Bytes({0, 10}), Bytes({0, 20}), Bytes({0, 30}), Bytes({0, 40})}, {5, 6, 7, 9});
        interior.SetIndexParams(Params(2, true, kcNone));
        // The same keys with child counts 3, 4, 5 and 6, so the number of records before an entry
        // differs from its position.
        Fill(interior, ptInterior, {Bytes({0, 10}), Bytes({0, 20}), Bytes({0, 30}), Bytes({0, 40})}, {2, 3, 4, 5},
             {3, 4, 5, 6});
    }
    TByteOrderKeyComparer cmp;
    TPage leaf;
    TPage interior;
};

TEST_F(PageSearchTest, EverySearchAgainstProbesBelowBetweenEqualAndAbove)
{
    struct Row {
        int probe;
        // leaf results
        int findPos;
        bool findFound;
        // The entry to insert behind. Unlike the other positions it may be 0, for a key that
        // belongs in front of all entries.
        int insertPos;
        // The first entry at or above the probe, held at the last one: 15 gives 2, and 45 gives 4.
        int seekNearestPos;
        int rangeStartPos;
        // The last entry at or below the probe, held at 1 for a probe below them all.
        int rangeEndPos;
        // interior results
        int interiorFindPos;
        // The sum of the counts in front of the entry found: 3 + 4 = 7 for entry 3, and 3 + 4 + 5
        // = 12 for entry 4.
        std::int64_t interiorBefore;  // records before the interior SeekKey result
    };
    const Row rows[] = {
        {5, 1, false, 0, 1, 1, 1, 1, 0},     //
        {10, 1, true, 1, 1, 1, 1, 1, 0},     //
        {15, 1, false, 1, 2, 2, 1, 1, 0},    //
        {30, 3, true, 3, 3, 3, 3, 3, 7},     //
        {35, 3, false, 3, 4, 4, 3, 3, 7},    //
        {40, 4, true, 4, 4, 4, 4, 4, 12},    //
        {45, 4, false, 4, 4, 4, 4, 4, 12},   //
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("probe " + std::to_string(r.probe));
        Key key = Bytes({0, r.probe});
        int pos = -1;
        EXPECT_EQ(r.findFound, leaf.FindKey(cmp, key.data(), pos));
        EXPECT_EQ(r.findPos, pos);
        leaf.FindInsertPosition(cmp, key.data(), pos);
        EXPECT_EQ(r.insertPos, pos);
        leaf.FindDeletePosition(cmp, key.data(), pos);
        EXPECT_EQ(r.findPos, pos);

        // The seek adds the records before the entry to what rp holds. Starting from 1, a leaf
        // gives the 1-based number of the record, which equals the position.
        std::int64_t rp = 1;
        EXPECT_EQ(r.findFound, leaf.SeekKey(cmp, key.data(), true, pos, rp));
        EXPECT_EQ(r.seekNearestPos, pos);
        EXPECT_EQ(1 + r.seekNearestPos - 1, rp);
        rp = 1;
        // Without the nearest flag a miss ends on the same entry as FindKey, the last one below
        // the probe.
        leaf.SeekKey(cmp, key.data(), false, pos, rp);
        EXPECT_EQ(r.findPos, pos);
        rp = 1;
        leaf.SeekRangeStart(cmp, key.data(), pos, rp);
        EXPECT_EQ(r.rangeStartPos, pos);
        EXPECT_EQ(r.rangeStartPos, rp);
        leaf.SeekLowKey(cmp, key.data(), pos, rp);
        EXPECT_EQ(r.rangeStartPos, pos);
        rp = 1;
        leaf.SeekRangeEnd(cmp, key.data(), pos, rp);
        EXPECT_EQ(r.rangeEndPos, pos);
        EXPECT_EQ(r.rangeEndPos, rp);
        leaf.SeekHighKey(cmp, key.data(), pos, rp);
        EXPECT_EQ(r.rangeEndPos, pos);

        EXPECT_FALSE(interior.FindKey(cmp, key.data(), pos));  // never true above the leaves
        EXPECT_EQ(r.interiorFindPos, pos);
        // Starting from 0 here leaves the bare number of records in front of the entry, so it can
        // be compared with the table.
        rp = 0;
        interior.SeekKey(cmp, key.data(), true, pos, rp);
        EXPECT_EQ(r.interiorFindPos, pos);
        EXPECT_EQ(r.interiorBefore, rp);
        rp = 0;
        interior.SeekRangeStart(cmp, key.data(), pos, rp);
        EXPECT_EQ(r.interiorFindPos, pos);
        EXPECT_EQ(r.interiorBefore, rp);
    }
}

TEST_F(PageSearchTest, ScanKeyIsTheLinearSeek)
{
    struct Row {
        int probe;
        // Upper limit of the walk. With probe 50 and limit 25 the walk meets 30, which is above
        // the limit, and steps back to entry 2.
        int high;
        bool exact;
        int pos;
        bool found;
        // Records in front of the final position; in a leaf this is the position minus 1.
        std::int64_t added;
    };
    const Row rows[] = {
        {5, 255, false, 1, false, 0},   // above the key at entry 1
        {20, 255, false, 2, true, 1},   // equal
        {25, 255, false, 2, false, 1},  // stepped back onto entry 2
        {25, 255, true, 3, false, 2},   // exact: stops on the entry above
        {50, 255, false, 4, false, 3},  // the last entry
        {50, 25, false, 2, false, 1},   // the high key stops the walk
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("probe " + std::to_string(r.probe) + " high " + std::to_string(r.high));
        Key key = Bytes({0, r.probe});
        Key high = Bytes({0, r.high});
        int pos = 0;
        std::int64_t rp = 0;
        EXPECT_EQ(r.found, leaf.ScanKey(cmp, key.data(), high.data(), r.exact, pos, rp));
        EXPECT_EQ(r.pos, pos);
        EXPECT_EQ(r.added, rp);
    }
    int pos = 0;
    std::int64_t rp = 0;
    Key key = Bytes({0, 35});
    Key high = Bytes({0, 255});
    EXPECT_FALSE(interior.ScanKey(cmp, key.data(), high.data(), false, pos, rp));
    EXPECT_EQ(3, pos);
    // The walk ends on entry 3, and on an interior page it adds the child counts of the entries
    // passed, not one for each.
    EXPECT_EQ(3 + 4, rp);
}

TEST_F(PageSearchTest, FirstLastCountsAndRecordPositions)
{
    int pos = 0;
    // Any value other than 1 would do: SeekFirst overwrites the position it is given and does not
    // add to it.
    std::int64_t rp = 99;
    interior.SeekFirst(pos, rp);
    EXPECT_EQ(1, pos);
    EXPECT_EQ(1, rp);
    rp = 0;
    interior.SeekLast(pos, rp);
    EXPECT_EQ(4, pos);
    EXPECT_EQ(12, rp);
    EXPECT_EQ(18, interior.GetRecordCount());
    EXPECT_EQ(7, interior.CountRecordsBefore(3));
    EXPECT_EQ(4, leaf.GetRecordCount());
    EXPECT_EQ(2, leaf.CountRecordsBefore(3));
    EXPECT_EQ(1, leaf.GetEntryRecordCount(2));
    leaf.SetEntryRecordCount(2, 77);  // ignored in a leaf
    EXPECT_EQ(1, leaf.GetEntryRecordCount(2));
}

TEST_F(PageSearchTest, SequentialRecordsAndRangeBitmap)
{
    // Records 5, 6, 7, 9.
    EXPECT_EQ(3, leaf.CountSequentialRecords(1, 10, 1));
    // The second argument caps the run, here after records 5 and 6.
    EXPECT_EQ(2, leaf.CountSequentialRecords(1, 2, 1));
    EXPECT_EQ(1, leaf.CountSequentialRecords(4, 10, 1));
    // With step -1 the run goes back through the entries as 7, 6, 5. The next call starts behind
    // the last entry and counts nothing.
    EXPECT_EQ(3, leaf.CountSequentialRecords(3, 10, -1));
    EXPECT_EQ(0, leaf.CountSequentialRecords(5, 10, 1));

    TRecordsBitmap bitmap;
    bitmap.SetSize(20);
    bitmap.ClearAll();
    Key high = Bytes({0, 30});
    // False means that an entry above the high key ended the range within this page, so later
    // pages need not be read.
    EXPECT_FALSE(leaf.AddRangeToBitmap(cmp, high.data(), 2, bitmap));
    EXPECT_EQ(2, bitmap.CountSet());
    EXPECT_TRUE(bitmap.GetBit(6));
    EXPECT_TRUE(bitmap.GetBit(7));
    high = Bytes({0, 90});
    // True means that the page ran out before the high key was passed, so the range may go on in
    // the next page.
    EXPECT_TRUE(leaf.AddRangeToBitmap(cmp, high.data(), 1, bitmap));
    // Bits from the first call stay set; 6 and 7 are set again, and 5 and 9 are new.
    EXPECT_EQ(4, bitmap.CountSet());
    TRecordsBitmap small;
    small.SetSize(8);
    EXPECT_EQ(VELLUM_INDEXCORRUPT, CodeOf([&] { leaf.AddRangeToBitmap(cmp, high.data(), 1, small); }));
}

// A comparer without a byte order of its own: the page asks it about each entry.
class TAskedKeyComparer : public TKeyComparer {
public:
    int CompareKeys(const std::uint8_t* a, const std::uint8_t* b, int n) override
    {
        // The order is the same as that of cmp, so the rows for both comparers can expect the same
        // records.
        return CompareBytes(a, b, static_cast<std::size_t>(n));
    }
};

// A range list takes the entries from the start position up to the last at or below the high
// key, the same under a plain byte order, a descending one and a comparer that is asked.
TEST_F(PageSearchTest, RangeListStopsAboveTheHighKeyUnderEveryComparer)
{
    TAskedKeyComparer asked;
    TByteOrderKeyComparer descending(true);
    TPage down;
    down.SetIndexParams(Params(2, true, kcNone));
    // The leaf in reverse, each key with its own record. Under the descending order a high key of
    // 20 therefore takes 40, 30 and 20, and one of 45 takes nothing.
    Fill(down, ptLeaf, {Bytes({0, 40}), Bytes({0, 30}), Bytes({0, 20}), Bytes({0, 10})}, {9, 7, 6, 5});
    struct Row {
        TKeyComparer* comparer;
        TPage* page;
        std::uint8_t high;
        int from;
        bool more;
        std::vector<std::int32_t> records;
    };
    const Row rows[] = {
        {&cmp, &leaf, 30, 2, false, {6, 7}},        {&asked, &leaf, 30, 2, false, {6, 7}},
        {&cmp, &leaf, 29, 1, false, {5, 6}},        {&asked, &leaf, 29, 1, false, {5, 6}},
        {&cmp, &leaf, 90, 1, true, {5, 6, 7, 9}},   {&asked, &leaf, 90, 3, true, {7, 9}},
        {&cmp, &leaf, 5, 1, false, {}},             {&asked, &leaf, 5, 1, false, {}},
        {&descending, &down, 20, 1, false, {9, 7, 6}}, {&descending, &down, 20, 2, false, {7, 6}},
        {&descending, &down, 45, 1, false, {}},     {&descending, &down, 5, 1, true, {9, 7, 6, 5}},
    };
    for (const Row& row : rows) {
        // The list starts with one record already in it, to show that AddRangeToList appends. That
        // record is taken out again before the comparison.
        std::vector<std::int32_t> records{1};
        const Key high = Bytes({0, row.high});
        EXPECT_EQ(row.more, row.page->AddRangeToList(*row.comparer, high.data(), row.from, 20, records))
            << int{row.high} << " from " << row.from;
        records.erase(records.begin());
        EXPECT_EQ(row.records, records) << int{row.high} << " from " << row.from;
    }
    // A record number beyond the table is a damaged page.
    std::vector<std::int32_t> records;
    const Key high = Bytes({0, 90});
    // The limit is 8, and the last entry points to record 9.
    EXPECT_EQ(VELLUM_INDEXCORRUPT, CodeOf([&] { leaf.AddRangeToList(cmp, high.data(), 1, 8, records); }));
}

TEST(IndexPage, SearchOfAnEmptyPageRaises)
{
    TPage page;
    page.SetIndexParams(Params(2, true, kcNone));
    // Reset leaves a page without entries, so there is no position a search could return. It
    // raises instead of reporting a miss.
    page.Reset();
    TByteOrderKeyComparer cmp;
    Key key = Bytes({0, 1});
    int pos = 0;
    std::int64_t rp = 0;
    EXPECT_EQ(VELLUM_INDEXCORRUPT, CodeOf([&] { page.FindKey(cmp, key.data(), pos); }));
    EXPECT_EQ(VELLUM_INDEXCORRUPT, CodeOf([&] { page.SeekFirst(pos, rp); }));
    EXPECT_EQ(VELLUM_INDEXCORRUPT, CodeOf([&] { page.ScanKey(cmp, key.data(), key.data(), false, pos, rp); }));
}

TEST(IndexPage, EntryEditingAndDirtyFlags)
{
    TPage page;
    page.SetIndexParams(Params(2, true, kcNone));
    page.Reset();
    page.SetDirty(false);
    page.SetPrevPage(0);
    EXPECT_FALSE(page.IsDirty());  // unchanged link
    page.SetPrevPage(4);
    EXPECT_TRUE(page.IsDirty());
    Key a = Bytes({0, 1});
    Key b = Bytes({0, 2});
    int at = 0;
    page.InsertEntry(b.data(), at);
    EXPECT_EQ(1, at);
    at = 0;
    // Inserting at 0 again puts the smaller key in front and moves the first one to entry 2.
    page.InsertEntry(a.data(), at);
    EXPECT_EQ(1, at);
    EXPECT_EQ(a, Key(page.GetKey(1), page.GetKey(1) + 2));
    int pos = 2;
    page.DeleteEntry(pos);
    EXPECT_EQ(1, pos);  // clamped to the new count
    EXPECT_EQ(1, page.GetKeyCount());
    page.Pin();
    page.Unpin();
    // One Unpin more than there were Pins leaves the count at 0 and does not take it below.
    page.Unpin();
    EXPECT_EQ(0, page.GetPinCount());
}

// An image assigned over a page that held more entries, of another key size too, is that
// page: the same stored image, and entries inserted after it land as on the original.
TEST(IndexPage, AssignedImageIsThePageWhateverTheTargetHeldBefore)
{
    struct TCase {
        int targetKeySize;
        int targetEntries;
        int sourceEntries;
        std::uint8_t compression;
    };
    // Makes n ascending keys of the given size, which must be at least 3. The number is spread
    // over the last two bytes, high byte first, so the order holds beyond 255 entries.
    auto keys = [](int n, int size) {
        std::vector<Key> list;
        std::vector<std::int32_t> pointers;
        for (int i = 0; i < n; ++i) {
            Key k(static_cast<std::size_t>(size), 0);
            k[0] = 1;
            k[static_cast<std::size_t>(size) - 2] = static_cast<std::uint8_t>(i >> 8);
            k[static_cast<std::size_t>(size) - 1] = static_cast<std::uint8_t>(i);
            list.push_back(k);
            pointers.push_back(i + 1);
        }
        return std::make_pair(list, pointers);
    };
    // The cases shrink, grow, change the key size and start from an empty page. In the compressed
    // case 900 entries of 7 bytes would not fit a stored page, but the target is replaced before
    // it is ever saved.
    for (const TCase& c : {TCase{5, 400, 20, kcNone}, TCase{5, 20, 400, kcNone}, TCase{12, 300, 10, kcNone},
                           TCase{5, 900, 30, kcBoth}, TCase{5, 0, 0, kcNone}}) {
        SCOPED_TRACE(std::to_string(c.targetEntries) + " over " + std::to_string(c.sourceEntries));
        TPage target;
        target.SetIndexParams(Params(c.targetKeySize, true, c.compression));
        auto [oldKeys, oldPointers] = keys(c.targetEntries, c.targetKeySize);
        Fill(target, ptLeaf, oldKeys, oldPointers);
        TPage source;
        // The source has a key size of 5 in all cases, so for the 12-byte target Assign must bring
        // the parameters along with the entries.
        source.SetIndexParams(Params(5, true, c.compression));
        auto [newKeys, newPointers] = keys(c.sourceEntries, 5);
        Fill(source, ptLeaf, newKeys, newPointers);
        target.Assign(source);
        std::array<std::uint8_t, IndexPageSize> a{};
        std::array<std::uint8_t, IndexPageSize> b{};
        source.SaveToBuffer(a.data());
        target.SaveToBuffer(b.data());
        EXPECT_EQ(a, b);
        // Grown past the assigned count, the entries behind it start out zero.
        const Key last = Bytes({1, 0, 0, 0xFF, 0xFF});
        for (TPage* page : {&source, &target}) {
            int at = page->GetKeyCount();
            // The pointers of the new entries are not set. Anything left from the longer old
            // content of the target would show up in its saved image.
            for (int i = 0; i < 5; ++i) page->InsertEntry(last.data(), at);
            page->CalcCompression();
        }
        source.SaveToBuffer(a.data());
        target.SaveToBuffer(b.data());
        EXPECT_EQ(a, b);
    }
}

// A copy assigned again after any change of its page, or of itself, is the page as it is
// then: a change never leaves the copy's image looking current.
TEST(IndexPage, CopyAssignedAgainAfterAChangeIsTheChangedPage)
{
    const Key spare = Bytes({1, 0, 0, 0x7F, 0x7F});
    // A stored page with one entry, for the change that loads a buffer. It is written with the
    // same key size and compression as the page that will read it.
    std::vector<std::uint8_t> other(IndexPageSize, 0);
    {
        TPage page;
        page.SetIndexParams(Params(5, true, kcNone));
        Fill(page, ptLeaf, {Bytes({1, 0, 0, 0, 9})}, {77});
        page.SaveToBuffer(other.data());
    }
    struct TCase {
        const char* Name;
        std::uint8_t Compression;
        // Applied either to the original or to its copy, so it must not depend on which of them it
        // gets.
        std::function<void(TPage&)> Change;
    };
    const std::vector<TCase> cases{
        {"SetKey", kcNone, [&](TPage& p) { p.SetKey(2, spare.data()); }},
        {"SetEntryPointer", kcNone, [](TPage& p) { p.SetEntryPointer(3, 999); }},
        {"InsertEntry", kcNone, [&](TPage& p) { int at = 3; p.InsertEntry(spare.data(), at); }},
        {"DeleteEntry", kcNone, [](TPage& p) { int at = 2; p.DeleteEntry(at); }},
        {"RemoveEntries", kcNone, [](TPage& p) { p.RemoveEntries(1, 2); }},
        {"RemoveEntriesAt", kcNone,
         [](TPage& p) {
             const int at[] = {1, 3};
             p.RemoveEntriesAt(at, 2);
         }},
        {"SetKeyCount", kcNone, [](TPage& p) { p.SetKeyCount(1); }},
        {"SetPrevPage", kcNone, [](TPage& p) { p.SetPrevPage(12); }},
        {"SetNextPage", kcNone, [](TPage& p) { p.SetNextPage(13); }},
        {"SetPageType", kcNone, [](TPage& p) { p.SetPageType(ptRootLeaf); }},
        {"SetPageNumber", kcNone, [](TPage& p) { p.SetPageNumber(41); }},
        {"SetFreed", kcNone, [](TPage& p) { p.SetFreed(true); }},
        {"Reset", kcNone, [](TPage& p) { p.Reset(); }},
        {"LoadFromBuffer", kcNone, [&](TPage& p) { p.LoadFromBuffer(other.data(), false); }},
        {"SetIndexParams", kcNone, [](TPage& p) { p.SetIndexParams(Params(5, true, kcLeading)); }},
        {"AllocRawData", kcNone, [](TPage& p) { p.AllocRawData(); }},
        {"CopyEntries", kcNone,
         [](TPage& p) {
             TPage source;
             // The source takes the parameters of the page, so the entries on both sides have the
             // same size.
             source.SetIndexParams(p.GetIndexParams());
             Fill(source, ptLeaf, {Bytes({1, 0, 0, 0, 1})}, {5});
             p.CopyEntries(source, 1, 1, 0);
         }},
        {"CalcCompression", kcBoth,
         [&](TPage& p) {
             int at = 0;
             p.InsertEntry(spare.data(), at);
             // Clearing the flag after the insert leaves CalcCompression as the last change, and
             // the dirty state from the insert cannot be what reveals it.
             p.SetDirty(false);
             p.CalcCompression();
         }},
    };
    // Gathers what has to agree after an assignment. The page number and parameters are not part
    // of the stored image, so they are appended along with the freed flag.
    auto state = [](TPage& page) {
        std::vector<std::uint8_t> image(IndexPageSize, 0);
        page.SaveToBuffer(image.data());
        image.push_back(static_cast<std::uint8_t>(page.GetPageNumber()));
        image.push_back(page.IsFreed() ? 1 : 0);
        image.push_back(static_cast<std::uint8_t>(page.GetIndexParams().Compression));
        return image;
    };
    for (const TCase& c : cases) {
        // If the original is changed, the second Assign must bring the change over. If the copy is
        // changed, it must undo the change and restore the original content.
        for (const bool changeCopy : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (changeCopy ? " of the copy" : " of the page"));
            TPage page;
            page.SetIndexParams(Params(5, true, c.Compression));
            Fill(page, ptLeaf, {Bytes({1, 0, 0, 0, 1}), Bytes({1, 0, 0, 0, 2}), Bytes({1, 0, 0, 0, 3})}, {1, 2, 3});
            page.SetPageNumber(7);
            TPage copy;
            // The first Assign makes the two pages equal. It has to come before the change, since
            // the test is about assigning to a copy that was current once.
            copy.Assign(page);
            c.Change(changeCopy ? copy : page);
            copy.Assign(page);
            EXPECT_EQ(state(copy), state(page));
        }
    }
}

TEST(IndexPage, PoolKeepsFourPages)
{
    TPageStack pool;
    std::vector<TPage*> seen;
    // The pool takes ownership of the pages. It keeps four, and the fifth is not added to the
    // count.
    for (int i = 0; i < 5; ++i) pool.Push(std::make_unique<TPage>());
    EXPECT_EQ(4u, pool.Count());
    std::unique_ptr<TPage> page = pool.Pop();
    EXPECT_TRUE(page);
    EXPECT_EQ(3u, pool.Count());
    pool.Clear();
    // Pop on an empty pool still returns a page, so a caller need not test for null.
    EXPECT_TRUE(pool.Pop());
}

}  // namespace
}  // namespace vellum
