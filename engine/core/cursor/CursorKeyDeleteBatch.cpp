// Batched key deletes: the keys a run of record deletes takes out of the primary and
// secondary indexes are gathered and removed in key order, the keys of one leaf in one
// change of it, instead of one descent and one leaf change per key.

#include <algorithm>
#include <numeric>

#include "engine/core/cursor/CurrentIndexScope.h"
#include "engine/core/cursor/DataCursor.h"
#include "engine/core/table/DataTable.h"

namespace vellum {

namespace {

// Key bytes of all indexes a batch gathers before its caller applies it.
constexpr std::size_t MaxBatchedKeyBytes = 8u << 20;

}  // namespace

void TDataCursor::BeginKeyDeleteBatch()
{
    EndKeyDeleteBatch();
    keyDeleteBatching_ = !remote_ && table_ != nullptr;
}

void TDataCursor::EndKeyDeleteBatch() noexcept
{
    keyDeleteBatching_ = false;
    keyDeleteBatches_.clear();
}

bool TDataCursor::BatchKeyDelete(const std::uint8_t* key)
{
    // Keys left in the trees are seen by nothing only while the changes go back as one.
    if (!keyDeleteBatching_ || !table_->GetIndexFile().TakenBackAsOne()) return false;
    const int k = index_.KeySize;
    if (k <= 0 || k > KeyBufferSize) return false;
    auto found = std::find_if(keyDeleteBatches_.begin(), keyDeleteBatches_.end(),
                              [this](const TKeyDeleteBatch& b) { return b.Slot == index_.Slot; });
    if (found == keyDeleteBatches_.end()) {
        keyDeleteBatches_.push_back({index_.Slot, k, 0, {}});
        found = keyDeleteBatches_.end() - 1;
    } else if (found->KeySize != k) {
        return false;
    }
    found->Keys.insert(found->Keys.end(), key, key + k);
    ++found->Count;
    return true;
}

bool TDataCursor::KeyDeleteBatchFull() const
{
    std::size_t bytes = 0;
    for (const TKeyDeleteBatch& batch : keyDeleteBatches_) bytes += batch.Keys.size();
    return bytes >= MaxBatchedKeyBytes;
}

int TDataCursor::FollowingKeysInLeaf(TPage& leaf, int position, const TKeyDeleteRun& run)
{
    followingPositions_.clear();
    const int count = leaf.GetKeyCount();
    // The leaf keeps its first key for the delete that follows; a plain leaf left under half
    // full merges or balances, which only that delete may do.
    int spare = count - 1;
    if (!leaf.IsRoot() && !leaf.IsCompressed()) spare = std::min(spare, count - leaf.GetCapacity() / 2);
    if (spare <= 0) return 0;
    const int k = index_.KeySize;
    const std::uint8_t* lastKey = leaf.GetKey(count);
    int last = position;
    for (std::size_t i = run.Done + 1; i < run.Count && static_cast<int>(followingPositions_.size()) < spare; ++i) {
        const std::uint8_t* key = run.Keys + i * static_cast<std::size_t>(k);
        if (comparer_.CompareKeys(lastKey, key, k) < 0) break;
        // The sorted keys lie past the last one found: the first entry not below the key is
        // searched from there in growing steps, then halved.
        int low = last + 1;
        int high = low;
        for (int step = 1; high <= count && comparer_.CompareKeys(leaf.GetKey(high), key, k) < 0; step *= 2) {
            low = high + 1;
            high = std::min(high + step, count + 1);
        }
        while (low < high) {
            const int mid = low + (high - low) / 2;
            if (comparer_.CompareKeys(leaf.GetKey(mid), key, k) < 0)
                low = mid + 1;
            else
                high = mid;
        }
        // A key the leaf does not hold is left to its own descent, which reports it.
        if (low > count || comparer_.CompareKeys(leaf.GetKey(low), key, k) != 0) break;
        followingPositions_.push_back(low);
        last = low;
    }
    return static_cast<int>(followingPositions_.size());
}

void TDataCursor::ApplyBatchedKeyDeletes()
{
    if (keyDeleteBatches_.empty()) return;
    std::vector<TKeyDeleteBatch> batches;
    batches.swap(keyDeleteBatches_);
    LockTableWrite();
    try {
        {
            TCurrentIndexScope scope(index_, bitmapMode_);
            std::vector<std::uint32_t> order;
            std::vector<std::uint8_t> sorted;
            for (const TKeyDeleteBatch& batch : batches) {
                if (batch.Count == 0) continue;
                SetCurrentIndex(batch.Slot);
                const int k = index_.KeySize;
                if (k != batch.KeySize) RaiseIndexCorrupt();
                const auto size = static_cast<std::size_t>(k);
                const std::uint8_t* keys = batch.Keys.data();
                auto before = [&](std::uint32_t a, std::uint32_t b) {
                    return comparer_.CompareKeys(keys + a * size, keys + b * size, k) < 0;
                };
                order.resize(batch.Count);
                std::iota(order.begin(), order.end(), 0u);
                // Deletes in record order often come in key order already.
                if (!std::is_sorted(order.begin(), order.end(), before)) {
                    std::sort(order.begin(), order.end(), before);
                    sorted.resize(batch.Keys.size());
                    for (std::size_t i = 0; i < order.size(); ++i)
                        std::copy_n(keys + order[i] * size, size, sorted.data() + i * size);
                    keys = sorted.data();
                }
                TKeyDeleteRun run{keys, batch.Count, 0};
                while (run.Done < run.Count) {
                    const std::uint8_t* key = keys + run.Done * size;
                    // The descent changes nothing until its leaf holds the key: a restart starts it over.
                    RunWithRestart([&] { return ChangeKeyOnce(key, 0, false, nullptr, &run); });
                }
            }
        }
        FlushBuffers({.Force = false, .Trim = false, .BlobChanged = false, .IndexChanged = true, .DataChanged = false});
    } catch (...) {
        UnlockTableWrite();
        throw;
    }
    UnlockTableWrite();
}

}  // namespace vellum
