/*
 * Tests a bitmap with one bit per record, numbered from 1, and the pool that recycles such
 * bitmaps. Small cases state exact numbers; the larger ones apply the same random operations to
 * the bitmap and to a simple model, then compare the two. Model works record by record with linear
 * scans, while a later test models the raw 32-bit words, including bits past the last record. The
 * generators have fixed seeds, so a failing step can be reproduced.
 */
#include "engine/storage/base/RecordsBitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace vellum;

namespace {

// A plain model: bit i of the vector is record i + 1.
struct Model {
    std::vector<bool> bits;

    // Counts strictly below n, so n itself is excluded and the total needs n one past the last
    // record. Larger values of n stop at the end of the vector.
    int CountSetBefore(int n) const
    {
        int c = 0;
        for (int r = 1; r < n && r <= static_cast<int>(bits.size()); ++r) c += bits[r - 1];
        return c;
    }
    // Moves to the k-th set record after position. When too few remain it returns false but keeps
    // the progress made: with 3, 5 and 40 set, asking for 5 from position 3 ends at 40 with
    // sequence up by 2 and found at 2. If nothing is found, position stays as it was.
    bool SkipForward(int& position, int k, int& sequence, int& found) const
    {
        found = 0;
        if (k <= 0) return true;
        for (int r = std::max(position, 0) + 1; r <= static_cast<int>(bits.size()); ++r) {
            if (!bits[r - 1]) continue;
            position = r;
            ++sequence;
            if (++found == k) return true;
        }
        return false;
    }
    // The mirror of SkipForward: sequence counts down, and a start past the end is pulled back so
    // that the last record is the first one looked at.
    bool SkipBackward(int& position, int k, int& sequence) const
    {
        if (k <= 0) return true;
        int found = 0;
        for (int r = std::min(position - 1, static_cast<int>(bits.size())); r >= 1; --r) {
            if (!bits[r - 1]) continue;
            position = r;
            --sequence;
            if (++found == k) return true;
        }
        return false;
    }
};

void Fill(TRecordsBitmap& b, Model& m, int n, double density, std::mt19937& rng)
{
    b.SetSize(n);
    // Both sides must start all clear, because only the picked records are written below.
    b.ClearAll();
    m.bits.assign(static_cast<std::size_t>(n), false);
    std::bernoulli_distribution pick(density);
    for (int r = 1; r <= n; ++r)
        if (pick(rng)) {
            b.SetBit(r);
            m.bits[r - 1] = true;
        }
}

// Compares every record first, then probes counts and skips at random places. The ASSERT macros
// leave only this function, so a caller that must stop on failure has to check for it.
void ExpectSame(const TRecordsBitmap& b, const Model& m, std::mt19937& rng)
{
    const int n = static_cast<int>(m.bits.size());
    ASSERT_EQ(b.RecordCount(), n);
    for (int r = 1; r <= n; ++r) ASSERT_EQ(b.GetBit(r), m.bits[r - 1]) << "record " << r;
    EXPECT_EQ(b.CountSet(), m.CountSetBefore(n + 1));
    // From -1 to n + 2, so starts outside the records are probed too.
    std::uniform_int_distribution<int> pos(-1, n + 2);
    // Includes 0, which must succeed without moving, and often more records than a sparse bitmap
    // has left.
    std::uniform_int_distribution<int> count(0, 80);
    for (int t = 0; t < 60; ++t) {
        const int p = pos(rng);
        const int k = count(rng);
        EXPECT_EQ(b.CountSetBefore(p), m.CountSetBefore(p));

        // Both sides start from the same place and sequence, so the comparisons also cover how far
        // a failed skip got.
        int bp = p, mp = p, bs = 7, ms = 7, bf = 0, mf = 0;
        EXPECT_EQ(b.SkipForward(bp, k, bs, &bf), m.SkipForward(mp, k, ms, mf));
        EXPECT_EQ(bp, mp);
        EXPECT_EQ(bs, ms);
        EXPECT_EQ(bf, mf);

        bp = mp = p;
        bs = ms = 7;
        EXPECT_EQ(b.SkipBackward(bp, k, bs), m.SkipBackward(mp, k, ms));
        EXPECT_EQ(bp, mp);
        EXPECT_EQ(bs, ms);
    }
}

}  // namespace

TEST(RecordsBitmap, SizesWordsAndFreesBuffer)
{
    TRecordsBitmap b;
    b.SetSize(33);
    EXPECT_EQ(b.BitCount(), 64);
    EXPECT_EQ(b.WordCount(), 2);
    // Two words take 8 bytes, yet the buffer is 256: capacity is in bytes and rounded up.
    EXPECT_EQ(b.Capacity(), 256);
    b.SetSize(64);
    EXPECT_EQ(b.BitCount(), 64);
    EXPECT_EQ(b.WordCount(), 2);
    b.SetSize(2049);
    // 2049 records need 65 words, or 260 bytes, which no longer fit in 256.
    EXPECT_EQ(b.Capacity(), 512);
    b.SetSize(0);
    EXPECT_EQ(b.Capacity(), 0);
    EXPECT_EQ(b.Words(), nullptr);
    EXPECT_EQ(b.CountSet(), 0);
}

// A bitmap grown a batch of records at a time: its buffer doubles rather than growing by a
// step each time, and the records it grows to are clear, those kept set.
TEST(RecordsBitmap, GrowsByDoublingWithNewRecordsClear)
{
    TRecordsBitmap b;
    int grows = 0;
    std::int64_t capacity = 0;
    for (int n = 256; n <= 300000; n += 256) {
        b.SetSize(n);
        if (b.Capacity() != capacity) ++grows;
        capacity = b.Capacity();
        // The bytes needed for n records in whole words: 256 records take 8 words, or 32 bytes.
        ASSERT_GE(capacity, (n + 31) / 32 * 4);
        for (int r = n - 255; r <= n; ++r) ASSERT_FALSE(b.GetBit(r)) << r;
        b.SetRange(n - 255, n);
        // Leaves 255 of the 256 records in each batch set, which the total after the loop relies
        // on.
        b.ClearBit(n - 7);
    }
    // The last size is 299776 records, or 37472 bytes. Doubling from 256 reaches 65536 in nine
    // allocations; steps of 256 would take 147.
    EXPECT_LE(grows, 10);
    // Integer division comes first: 1171 full batches of 255 set records.
    EXPECT_EQ(b.CountSet(), 300000 / 256 * 255);
    EXPECT_TRUE(b.GetBit(300032 - 256));
    EXPECT_FALSE(b.GetBit(256 - 7));
}

TEST(RecordsBitmap, KeepsBitsAcrossShrinkAndGrow)
{
    TRecordsBitmap b;
    b.SetSize(100);
    b.ClearAll();
    b.SetBit(90);
    // Shrinking hides record 90 without erasing it, so growing back within the same buffer shows
    // it again.
    b.SetSize(50);
    EXPECT_FALSE(b.GetBit(90));
    b.SetSize(100);
    EXPECT_TRUE(b.GetBit(90));
}

TEST(RecordsBitmap, DesignExamples)
{
    TRecordsBitmap b;
    b.SetSize(40);
    b.ClearAll();
    for (int r : {3, 5, 40}) b.SetBit(r);
    EXPECT_EQ(b.CountSet(), 3);
    // Record 40 is itself set but not counted, and it lies in the second word.
    EXPECT_EQ(b.CountSetBefore(40), 2);

    int pos = 5, seq = 10;
    EXPECT_TRUE(b.SkipForward(pos, 1, seq));
    EXPECT_EQ(pos, 40);
    EXPECT_EQ(seq, 11);

    pos = 40;
    seq = 10;
    // Only 5 and 3 lie before 40, so the skip fails after two moves and sequence drops from 10 to
    // 8.
    EXPECT_FALSE(b.SkipBackward(pos, 5, seq));
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(seq, 8);

    TRecordsBitmap full;
    full.SetSize(100);
    full.SetAll();
    pos = 100;
    seq = 100;
    // Record 100 has 99 set records before it, which takes sequence from 100 to 1.
    EXPECT_FALSE(full.SkipBackward(pos, 1000, seq));
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(seq, 1);
}

TEST(RecordsBitmap, TailBitsAfterInvertAndSetAllAreNotCounted)
{
    TRecordsBitmap b;
    b.SetSize(40);
    b.ClearAll();
    // 40 records occupy two words, so inverting whole words also sets the 24 bits behind record
    // 40. Reads, counts and skips must leave those out.
    b.Invert();
    EXPECT_EQ(b.CountSet(), 40);
    EXPECT_FALSE(b.GetBit(41));

    b.SetAll();
    EXPECT_EQ(b.CountSet(), 40);
    EXPECT_EQ(b.CountSetBefore(1000), 40);
    int pos = 0, seq = 0, found = 0;
    EXPECT_FALSE(b.SkipForward(pos, 100, seq, &found));
    EXPECT_EQ(pos, 40);
    EXPECT_EQ(found, 40);
    pos = 1000;
    seq = 0;
    // Starting far past the end must land on record 40, not on a set tail bit.
    EXPECT_TRUE(b.SkipBackward(pos, 1, seq));
    EXPECT_EQ(pos, 40);
}

TEST(RecordsBitmap, NumbersOutsideTheRecordsAreIgnored)
{
    TRecordsBitmap b;
    b.SetSize(33);
    b.ClearAll();
    // 34 and 64 fall inside the second allocated word, 65 just after it, and the extremes strain
    // the index arithmetic.
    for (int r : {-5, 0, 34, 64, 65, 1 << 30, INT32_MAX, INT32_MIN}) {
        b.SetBit(r);
        EXPECT_FALSE(b.GetBit(r));
    }
    EXPECT_EQ(b.CountSet(), 0);
    // Looks at the raw word, since GetBit alone would not reveal a stray bit written past record
    // 33.
    EXPECT_EQ(b.Words()[1], 0u);
    b.SetAll();
    b.ClearBit(0);
    b.ClearBit(40);
    EXPECT_EQ(b.CountSet(), 33);

    TRecordsBitmap empty;
    empty.SetBit(1);
    EXPECT_FALSE(empty.GetBit(1));
    int pos = 0, seq = 0;
    EXPECT_FALSE(empty.SkipForward(pos, 1, seq));
    EXPECT_FALSE(empty.SkipBackward(pos, 1, seq));
    EXPECT_EQ(pos, 0);
}

TEST(RecordsBitmap, MatchesPlainModelOnRandomFills)
{
    std::mt19937 rng(20261216);
    std::uniform_int_distribution<int> size(1, 700);
    // The ends give wholly clear and wholly set bitmaps; those between are sparse, mixed and
    // nearly full.
    for (double density : {0.0, 0.02, 0.5, 0.97, 1.0}) {
        for (int round = 0; round < 12; ++round) {
            TRecordsBitmap b;
            Model m;
            Fill(b, m, size(rng), density, rng);
            ExpectSame(b, m, rng);

            // Invert leaves set tail bits behind; the model must still agree.
            b.Invert();
            m.bits.flip();
            ExpectSame(b, m, rng);

            // SetAll fills the whole buffer; clearing some records again must show through.
            b.SetAll();
            m.bits.assign(m.bits.size(), true);
            for (std::size_t r = 1; r <= m.bits.size(); r += 1 + rng() % 40) {
                b.ClearBit(static_cast<int>(r));
                m.bits[r - 1] = false;
            }
            ExpectSame(b, m, rng);
        }
    }
}

TEST(RecordsBitmap, AndOrAssignAgainstModel)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        TRecordsBitmap a, b;
        Model ma, mb;
        Fill(a, ma, 1 + static_cast<int>(rng() % 500), 0.4, rng);
        Fill(b, mb, 1 + static_cast<int>(rng() % 500), 0.6, rng);
        // Combining covers the words both bitmaps have, not just their shared records. With 100
        // records in a and 40 in b this is 64: records 41 to 64 meet zero bits of b, and 65 to 100
        // keep their old values.
        const int common = std::min(a.WordCount(), b.WordCount()) * 32;

        TRecordsBitmap anded;
        anded.Assign(a);
        ASSERT_EQ(anded.RecordCount(), a.RecordCount());
        anded.AndWith(b);
        TRecordsBitmap ored;
        ored.Assign(a);
        ored.OrWith(b);
        for (int r = 1; r <= a.RecordCount(); ++r) {
            const bool x = ma.bits[r - 1];
            const bool y = r <= b.RecordCount() && mb.bits[r - 1];
            if (r <= common) {
                ASSERT_EQ(anded.GetBit(r), x && y) << r;
                ASSERT_EQ(ored.GetBit(r), x || y) << r;
            } else {
                ASSERT_EQ(anded.GetBit(r), x) << r;
                ASSERT_EQ(ored.GetBit(r), x) << r;
            }
        }
    }
}

TEST(RecordsBitmap, PoolHandsOutClearedBitmapsAndKeeps64)
{
    TRecordsBitmapStack pool;
    auto first = pool.Alloc();
    first->SetSize(300);
    first->SetAll();
    const std::uint32_t* buffer = first->Words();
    pool.Release(first);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(pool.SpareCount(), 1u);

    auto again = pool.Alloc();
    // The same buffer comes back with its size intact but its bits cleared, so a caller need not
    // clear it but must still set the size it wants.
    EXPECT_EQ(again->Words(), buffer);
    EXPECT_EQ(again->RecordCount(), 300);
    EXPECT_EQ(again->CountSet(), 0);
    pool.Release(again);

    std::vector<std::unique_ptr<TRecordsBitmap>> taken;
    // The first request takes the one spare and the other 64 create new bitmaps.
    for (int i = 0; i < 65; ++i) taken.push_back(pool.Alloc());
    EXPECT_EQ(pool.SpareCount(), 0u);
    for (auto& b : taken) pool.Release(b);
    // The 65th release finds the pool full, yet its pointer is still reset.
    EXPECT_EQ(pool.SpareCount(), 64u);
    for (auto& b : taken) EXPECT_EQ(b, nullptr);

    std::unique_ptr<TRecordsBitmap> none;
    pool.Release(none);
    EXPECT_EQ(pool.SpareCount(), 64u);
}

TEST(RecordsBitmap, ProcessPoolFollowsTheGlobals)
{
    // Allocating and releasing must also work before the process pool is created.
    auto loose = AllocRecordsBitmap();
    ASSERT_NE(loose, nullptr);
    ReleaseRecordsBitmap(loose);
    EXPECT_EQ(loose, nullptr);

    CreateRecordsBitmapPool();
    ASSERT_NE(RecordsBitmapPool(), nullptr);
    auto b = AllocRecordsBitmap();
    ReleaseRecordsBitmap(b);
    EXPECT_EQ(RecordsBitmapPool()->SpareCount(), 1u);
    // The pool is global, so it is removed here rather than left for other tests.
    FreeRecordsBitmapPool();
    EXPECT_EQ(RecordsBitmapPool(), nullptr);
}

// Mixed operations on sparse, clustered and full bitmaps against a word-by-word model of the
// whole buffer: the span of words kept for sparse bitmaps never changes a bit or a count.
TEST(RecordsBitmap, SparseAndFullBitmapsMatchAWordModel)
{
    // Sized by capacity rather than record count, so bits outside the current records are tracked
    // as well.
    struct TWords {
        std::vector<std::uint32_t> words;  // the whole buffer
        int records = 0;
        // Call it after the bitmap's own SetSize, as it reads the new capacity. Size 0 frees the
        // bitmap's buffer, so the old words are dropped here too; otherwise they are kept and any
        // added ones are zero.
        void Size(int n, const TRecordsBitmap& b)
        {
            records = n;
            if (n == 0) words.clear();
            words.resize(static_cast<std::size_t>(b.Capacity() / 4), 0);
        }
        // Cuts the words down to the current records, which is the form ExpectSame takes.
        Model Bits() const
        {
            Model m;
            for (int r = 1; r <= records; ++r) m.bits.push_back((words[(r - 1) / 32] >> ((r - 1) % 32)) & 1u);
            return m;
        }
    };
    std::mt19937 rng(11);
    TRecordsBitmap b[3];
    TWords w[3];
    for (int i = 0; i < 3; ++i) {
        b[i].SetSize(1000);
        w[i].Size(1000, b[i]);
    }
    std::uniform_int_distribution<int> which(0, 2);
    for (int step = 0; step < 500; ++step) {
        const int i = which(rng);
        const int j = which(rng);
        TRecordsBitmap& x = b[i];
        TWords& m = w[i];
        const int n = x.RecordCount();
        switch (rng() % 11) {
        case 0: {  // a few bits in a cluster
            // Avoids a modulo by zero on an empty bitmap; the loop below then does nothing.
            const int at = n > 0 ? 1 + static_cast<int>(rng() % static_cast<unsigned>(n)) : 1;
            for (int r = at; r < at + 5 && r <= n; ++r) {
                x.SetBit(r);
                m.words[(r - 1) / 32] |= 1u << ((r - 1) % 32);
            }
            break;
        }
        case 1:
            if (n > 0) {
                const int r = 1 + static_cast<int>(rng() % static_cast<unsigned>(n));
                x.ClearBit(r);
                m.words[(r - 1) / 32] &= ~(1u << ((r - 1) % 32));
            }
            break;
        case 2:
            x.ClearAll();
            std::fill(m.words.begin(), m.words.end(), 0u);
            break;
        case 3:
            if (rng() % 4 == 0) {
                x.SetAll();
                std::fill(m.words.begin(), m.words.end(), 0xFFFFFFFFu);
            }
            break;
        case 4:
            x.Invert();
            // Inverting reaches only the words in use, while ClearAll and SetAll are modelled over
            // the whole buffer.
            for (int k = 0; k < x.WordCount(); ++k) m.words[static_cast<std::size_t>(k)] = ~m.words[static_cast<std::size_t>(k)];
            break;
        case 5:
        case 6: {
            if (i == j) break;
            // Words of x past the shorter bitmap stay as they are, for AND as well as for OR.
            const int common = std::min(x.WordCount(), b[j].WordCount());
            x.AndWith(b[j]);
            for (int k = 0; k < common; ++k) m.words[static_cast<std::size_t>(k)] &= w[j].words[static_cast<std::size_t>(k)];
            break;
        }
        case 7: {
            if (i == j) break;
            const int common = std::min(x.WordCount(), b[j].WordCount());
            x.OrWith(b[j]);
            for (int k = 0; k < common; ++k) m.words[static_cast<std::size_t>(k)] |= w[j].words[static_cast<std::size_t>(k)];
            break;
        }
        case 8: {
            if (i == j) break;
            x.Assign(b[j]);
            m.records = w[j].records;
            // Must come before the copy, which needs room for all of the source's words. Target
            // words past the source's buffer keep what they held.
            m.words.resize(static_cast<std::size_t>(x.Capacity() / 4), 0);
            std::copy(w[j].words.begin(), w[j].words.end(), m.words.begin());
            break;
        }
        case 9: {  // shrink or grow; the buffer keeps its bits
            const int size = static_cast<int>(rng() % 1500);
            x.SetSize(size);
            if (size != n) m.Size(size, x);
            break;
        }
        case 10: {  // a run of records set or cleared, its ends now and then outside 1..N
            const int first = static_cast<int>(rng() % static_cast<unsigned>(n + 80)) - 40;
            // Lies between 20 below first and 179 above it, so some runs end before they start and
            // must change nothing.
            const int last = first + static_cast<int>(rng() % 200) - 20;
            const bool set = rng() % 2 == 0;
            if (set) x.SetRange(first, last);
            else x.ClearRange(first, last);
            for (int r = std::max(first, 1); r <= std::min(last, n); ++r) {
                if (set) m.words[static_cast<std::size_t>((r - 1) / 32)] |= 1u << ((r - 1) % 32);
                else m.words[static_cast<std::size_t>((r - 1) / 32)] &= ~(1u << ((r - 1) % 32));
            }
            break;
        }
        default:
            break;
        }
        // Takes the entire buffer, spare words included, so a stray write shows at the step that
        // made it. At size 0 the range is empty.
        const std::vector<std::uint32_t> actual(x.Words(), x.Words() + x.Capacity() / 4);
        ASSERT_EQ(actual, m.words) << "step " << step;
        ASSERT_NO_FATAL_FAILURE(ExpectSame(x, m.Bits(), rng)) << "step " << step;
    }
}

// A walk as a deleting cursor makes it: each count asked near the last one, with bits set
// and cleared before, at and after the place counted between the asks, and now and then an
// operation on whole words or a new size.
TEST(RecordsBitmap, CountsNearTheLastOneFollowEveryChange)
{
    std::mt19937 rng(49);
    TRecordsBitmap b;
    Model m;
    Fill(b, m, 5000, 0.7, rng);
    TRecordsBitmap other;
    Model mo;
    Fill(other, mo, 5000, 0.5, rng);
    int at = 1;
    for (int step = 0; step < 4000; ++step) {
        const int n = b.RecordCount();
        // Moves by -2 to +6, drifting forward by about 2 a step, so 4000 steps can cross all the
        // records. The upper limit n + 1 asks for the full count.
        at = std::clamp(at + static_cast<int>(rng() % 9) - 2, 1, n + 1);
        // Within 20 records of the place counted, on either side, so a change may or may not
        // affect the count.
        const int r = std::clamp(at + static_cast<int>(rng() % 41) - 20, 1, n);
        switch (rng() % 16) {
        case 0:
            // The other bitmap keeps its 5000 records and b only shrinks, so the AND covers every
            // record of b.
            b.AndWith(other);
            for (int k = 0; k < n; ++k) m.bits[static_cast<std::size_t>(k)] = m.bits[static_cast<std::size_t>(k)] && mo.bits[static_cast<std::size_t>(k)];
            break;
        case 1:
            b.Invert();
            m.bits.flip();
            break;
        case 2:
            // At most 800 steps pass this test and each drops 3 records, so at least 2600 remain
            // and the clamps above stay valid.
            if (step % 5 == 0) {
                b.SetSize(n - 3);
                m.bits.resize(static_cast<std::size_t>(n - 3));
            }
            break;
        case 3: {
            const int last = std::min(r + static_cast<int>(rng() % 70), n);
            const bool set = rng() % 2 == 0;
            if (set) b.SetRange(r, last);
            else b.ClearRange(r, last);
            for (int k = r; k <= last; ++k) m.bits[static_cast<std::size_t>(k - 1)] = set;
            break;
        }
        // Twelve of the sixteen draws land here, making single-bit changes the usual case.
        default:
            if (rng() % 2 == 0) {
                b.ClearBit(r);
                m.bits[static_cast<std::size_t>(r - 1)] = false;
            } else {
                b.SetBit(r);
                m.bits[static_cast<std::size_t>(r - 1)] = true;
            }
            break;
        }
        // Asked after each change, so a count carried over from the last ask without following
        // that change would differ from the model's fresh scan.
        ASSERT_EQ(b.CountSetBefore(at), m.CountSetBefore(at)) << "step " << step << " at " << at;
    }
}
