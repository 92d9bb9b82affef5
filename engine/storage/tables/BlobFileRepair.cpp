// The check and repair of the BLOB header and of the block chain of one BLOB value.
//
// Nothing read from a block steers the walk unchecked: a chain ends where its total size is
// reached, a link must lie within the blocks the file holds, a visited-block set finds a
// loop back to any earlier block, and read-ahead never goes past the end of the file.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/storage/tables/BlobFile.h"
#include "engine/storage/tables/DataFile.h"
#include "engine/storage/tables/RepairMessages.h"

namespace vellum {

namespace {

// Smallest block size a table is created with; below it the BLOB checks are skipped.
constexpr std::size_t MinRepairBlockSize = 64;

// The blocks a chain walk holds pinned: the first one (it keeps the total size), the one
// before the current and the current one. Given back on every way out; after a restart the
// caches are gone with the pins and Forget drops them without unpinning.
class TWalkPins {
public:
    explicit TWalkPins(TBlobFile& file) : file_(file) {}
    ~TWalkPins() { Release(); }
    TWalkPins(const TWalkPins&) = delete;
    TWalkPins& operator=(const TWalkPins&) = delete;

    TBlock* First = nullptr;
    TBlock* Previous = nullptr;
    TBlock* Current = nullptr;

    // The successor becomes the current block; the one before the previous is given back.
    void Advance(TBlock* successor)
    {
        if (Previous != nullptr && Previous != First) file_.UnpinBlock(Previous);
        Previous = Current;
        Current = successor;
    }
    void Release()
    {
        if (Current != First && Current != Previous) file_.UnpinBlock(Current);
        if (Previous != First) file_.UnpinBlock(Previous);
        file_.UnpinBlock(First);
        Forget();
    }
    void Forget() { First = Previous = Current = nullptr; }

private:
    TBlobFile& file_;
};

}  // namespace

bool TBlobFile::RepairHeader(TCursorServices& cursor, bool verifyOnly)
{
    if (blockSize_ < MinRepairBlockSize) {
        LogRepairFinding(cursor, verifyOnly, "Invalid BLOB block size in table header", RepairCannotBeFixed);
        return false;
    }
    TRepairFindings found(cursor, verifyOnly);

    const auto blockSize = static_cast<std::int64_t>(blockSize_);
    const std::int64_t body = GetFileSize() - static_cast<std::int64_t>(BlobHeaderSize);
    const std::int64_t blocks = body > 0 ? std::min<std::int64_t>(body / blockSize, MaxBlobBlocks) : 0;

    // When the header's block count and the file size agree on another legal block size,
    // the data header's block size is the damage: the blocks are not cut or counted on it,
    // and the chains are not checked.
    if (headerShort_) found.Log("Physical BLOB block count not correct");
    const std::int64_t stated = header_.NextBlock - 1;
    blockSizeInDoubt_ = body > 0 && stated > 0 && body % stated == 0 && body / stated != blockSize &&
                        body / stated >= static_cast<std::int64_t>(MinRepairBlockSize) &&
                        body / stated <= static_cast<std::int64_t>(MaxBlobBlockSize);
    if (blockSizeInDoubt_) {
        if (body % blockSize != 0)
            found.Log("BLOB blocks not aligned on even block size boundaries", RepairCannotBeFixed);
        if (header_.NextBlock != blocks + 1) found.Log("Physical BLOB block count not correct", RepairCannotBeFixed);
        if (header_.FirstFreeBlock < 0 || header_.FirstFreeBlock > stated) {
            found.Log("Invalid free BLOB block pointer in header");
            if (!verifyOnly) header_.FirstFreeBlock = 0;
        }
    }

    if (!blockSizeInDoubt_ && body > 0 && body % blockSize != 0) {
        // Cut before the line is logged: a failed truncation raises with nothing reported fixed.
        if (!verifyOnly) {
            WriteAt(static_cast<std::int64_t>(BlobHeaderSize) + (body / blockSize) * blockSize, nullptr, 0);
            if (table_ != nullptr && table_->GetForceBufferFlush()) Flush();
        }
        found.Log("BLOB blocks not aligned on even block size boundaries");
    }
    if (!blockSizeInDoubt_ && header_.NextBlock != blocks + 1) {
        found.Log("Physical BLOB block count not correct");
        if (!verifyOnly) header_.NextBlock = static_cast<std::int32_t>(blocks + 1);
    }
    if (!blockSizeInDoubt_ && (header_.FirstFreeBlock < 0 || header_.FirstFreeBlock > blocks)) {
        found.Log("Invalid free BLOB block pointer in header");
        if (!verifyOnly) header_.FirstFreeBlock = 0;
    }
    // Only a repair open takes another version; an ordinary open refuses the table.
    if (header_.Version != BlobFileVersion) found.Log("Invalid BLOB version in header");
    if (!verifyOnly) {
        header_.Version = BlobFileVersion;
        MarkHeaderChanged();
    }
    return found.Sound();
}

bool TBlobFile::RepairRecordBlobs(TCursorServices& cursor, bool verifyOnly, bool reassignOwners,
                                  std::uint32_t recordNumber, std::int32_t blobId, std::int32_t& firstBlock)
{
    if (!IsOpen() || blockSize_ < MinRepairBlockSize || blockSizeInDoubt_ || firstBlock == 0) return true;
    if (table_ != nullptr && !table_->GetDataFile().HasBlobDescriptors()) return true;

    // The blocks the walk may reach: those of the header that the file really holds.
    const std::int64_t body = GetFileSize() - static_cast<std::int64_t>(BlobHeaderSize);
    const auto blocks = static_cast<std::int32_t>(std::min<std::int64_t>(
        std::max<std::int64_t>(GetBlockCount(), 0), body > 0 ? body / static_cast<std::int64_t>(blockSize_) : 0));
    const auto dataSize = static_cast<std::int64_t>(GetBlockDataSize());

    // Findings are logged once the walk is complete, so that a restart repeats none.
    std::vector<std::string> findings;
    auto finding = [&](std::string_view text) { findings.push_back(RecordFinding(text, recordNumber)); };
    auto report = [&] {
        for (const std::string& text : findings) LogRepairFinding(cursor, verifyOnly, text);
        return findings.empty();
    };

    if (firstBlock < 0 || firstBlock > blocks) {
        finding("Invalid BLOB offset into BLOB file");
        if (!verifyOnly) firstBlock = 0;
        return report();
    }

    for (;;) {
        findings.clear();
        TWalkPins pins(*this);
        if (!GetBlock(&cursor, firstBlock, 1, true, pins.First)) {
            pins.Forget();
            continue;
        }
        TBlock* first = pins.First;
        pins.Current = first;
        // A reassigned owner is a fix like any other: reported, and the answer False.
        if (first->GetOwner() != blobId) {
            finding("Invalid BLOB offset in BLOB file");
            if (!reassignOwners) {
                if (!verifyOnly) firstBlock = 0;
                return report();
            }
            if (!verifyOnly) first->SetOwner(blobId);
        }
        if (!verifyOnly) first->SetPrevBlock(0);
        const std::int64_t total = first->GetBlobSize();
        if (total <= 0) {
            finding("BLOB size mismatch in BLOB file");
            if (!verifyOnly) firstBlock = 0;
            return report();
        }

        std::unordered_set<std::int32_t> visited{firstBlock};
        std::int64_t sum = 0;
        bool restarted = false;
        bool lost = false;
        // Cutting the chain after a block: in repair its next link becomes 0.
        auto cutAfter = [&](TBlock* block) {
            if (!verifyOnly) block->SetNextBlock(0);
        };
        TBlock* current = first;
        for (;;) {
            const std::int64_t remaining = total - sum;
            const std::int64_t used = current->GetBytesUsed();
            // A count the block cannot hold: the chain ends before this block.
            if (used == 0 || used > dataSize) {
                finding("Invalid block size in BLOB file");
                if (pins.Previous == nullptr)
                    lost = true;
                else
                    cutAfter(pins.Previous);
                break;
            }
            const std::int32_t next = current->GetNextBlock();
            if (next == 0) {
                sum += used;
                break;
            }
            sum += used;
            if (used != std::min(dataSize, remaining)) {
                finding("Invalid block size in BLOB file");
                cutAfter(current);
                break;
            }
            // Past the end of the value a link could only append stale bytes.
            if (used == remaining || next < 0 || next > blocks) {
                finding("Invalid intra-block pointer in BLOB file");
                cutAfter(current);
                break;
            }
            if (visited.count(next) != 0) {
                finding("Recursive intra-block pointer in BLOB file");
                cutAfter(current);
                break;
            }
            const std::int32_t wish = std::min(BlocksNeeded(total - sum), blocks - next + 1);
            TBlock* successor = nullptr;
            if (!GetBlock(&cursor, next, wish, true, successor)) {
                pins.Forget();
                restarted = true;
                break;
            }
            if (successor->GetOwner() != blobId) {
                finding("Invalid intra-block pointer in BLOB file");
                if (!reassignOwners) {
                    UnpinBlock(successor);
                    cutAfter(current);
                    break;
                }
                if (!verifyOnly) successor->SetOwner(blobId);
            }
            if (!verifyOnly) successor->SetPrevBlock(current->GetBlockNumber());
            visited.insert(next);
            pins.Advance(successor);
            current = successor;
        }
        if (restarted) continue;
        if (lost) {
            if (!verifyOnly) firstBlock = 0;
            return report();
        }
        if (sum != total) {
            finding("BLOB size mismatch in BLOB file");
            if (!verifyOnly)
                first->SetBlobSize(
                    static_cast<std::int32_t>(std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max())));
        }
        return report();
    }
}

}  // namespace vellum
