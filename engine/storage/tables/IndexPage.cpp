/*
 * Holds one index page in memory and converts it to and from its 4096-byte stored image. Loading
 * unscrambles the image and unpacks its entries into slots of equal size; edits and searches work
 * on those slots by positions counted from 1, and saving packs and scrambles them again. An edit
 * drops the image stamp and leaves the packed length out of date, so the CompressAfter calls or
 * CalcCompression must follow before IsOverflowing is asked; saving recomputes it if needed. Bytes
 * behind the last entry stay zero throughout, and the edits rely on that. Bad positions and
 * impossible images raise the index-corrupt error.
 */
#include "engine/storage/tables/IndexPage.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstring>

#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/tables/IndexDescriptor.h"
#include "engine/storage/tables/KeyComparer.h"
#include "engine/storage/values/KeyEncoding.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/base/RecordsBitmap.h"
#include "engine/storage/base/Scrambler.h"
#include "engine/storage/base/ShortCopy.h"

namespace vellum {

namespace {

// The entry buffer grows in whole steps of this size, so that single inserts seldom reallocate.
constexpr std::size_t EntryBufferStep = 4096;
// A lead or trail count is stored in one byte; loading refuses a count above this limit.
constexpr int MaxLeadTrail = 254;

// Names given to page images, unique within the process.
std::atomic<std::uint64_t> lastImageStamp{0};

// In-memory entry fields are host order; only the stored image is little-endian.
std::int32_t LoadInt(const std::uint8_t* p)
{
    std::int32_t v;
    // Copied bytewise because an entry is the key plus 10 bytes, so its integers fall on unaligned
    // addresses.
    std::memcpy(&v, p, 4);
    return v;
}

void StoreInt(std::uint8_t* p, std::int32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

// The context is held by pointer, not copied, so it must outlive the page or be replaced through
// SetOwner.
TPage::TPage(TIndexFile* owner, const TPageContext* context) : owner_(owner), context_(context) {}

// Two pages with the same stamp hold the same content. The stamp is given only when asked for, and
// the methods that change the page set it back to 0, which stands for none; a new method that
// changes content must do the same, or Assign will skip a copy it needs.
std::uint64_t TPage::ImageStamp() const
{
    // Adding 1 keeps the first stamp off 0. Relaxed order is enough, since only the uniqueness of
    // the number matters.
    if (imageStamp_ == 0) imageStamp_ = lastImageStamp.fetch_add(1, std::memory_order_relaxed) + 1;
    return imageStamp_;
}

void TPage::SetOwner(TIndexFile* owner, const TPageContext* context)
{
    imageStamp_ = 0;
    owner_ = owner;
    context_ = context;
}

// A page without a context still raises the same error, only with empty database and table names.
void TPage::RaiseCorrupt() const
{
    if (context_ != nullptr)
        RaiseTableError(VELLUM_INDEXCORRUPT, context_->DatabaseName.View(), context_->TableName.View());
    RaiseTableError(VELLUM_INDEXCORRUPT, "", "");
}

void TPage::SetIndexParams(const TPageIndexParams& params)
{
    imageStamp_ = 0;
    // Compression of a non-unique key splits off its record-number suffix, so such a key must be
    // at least as long as the suffix.
    if (params.KeySize < 1 || params.KeySize > MaxStoredKeySize || params.Compression > kcBoth ||
        (!params.Unique && params.Compression != kcNone && params.KeySize < RecordIdSuffixSize))
        RaiseCorrupt();
    // The size of an entry follows from the key size, so old entries would be read at wrong
    // offsets. They are cleared while params_ still holds the old size, which EntrySize needs
    // here.
    if (params.KeySize != params_.KeySize && count_ > 0) {
        // Entries of another key size cannot be kept; past them the buffer is zero already.
        const std::size_t held = std::min(static_cast<std::size_t>(count_) * EntrySize(), entries_.size());
        std::fill(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(held), 0);
        count_ = 0;
    }
    params_ = params;
}

void TPage::SetPageType(std::uint8_t type)
{
    imageStamp_ = 0;
    // Only a leaf is packed with leads and trails, so another type makes the packed length
    // invalid. Setting the same type again leaves the page clean.
    if (type_ != type) {
        type_ = type;
        compressionCurrent_ = false;
        dirty_ = true;
    }
}

void TPage::SetPrevPage(std::int32_t n)
{
    imageStamp_ = 0;
    if (prev_ != n) {
        prev_ = n;
        dirty_ = true;
    }
}

void TPage::SetNextPage(std::int32_t n)
{
    imageStamp_ = 0;
    if (next_ != n) {
        next_ = n;
        dirty_ = true;
    }
}

// The number of entries that fit the stored body. With a 10-byte key an interior entry takes 18
// bytes (key, pointer, count), or 14 without counts, and a plain leaf entry takes 14. A compressed
// leaf has no fixed number, so the limit is left to the packed length.
int TPage::GetCapacity() const
{
    const int k = params_.KeySize;
    if (k <= 0) return 0;
    if (type_ == ptRootInterior || type_ == ptInterior)
        return IndexPageBodySize / (k + (params_.NoCounts ? 4 : 8));
    if (params_.Compression != kcNone) return INT_MAX;
    return IndexPageBodySize / (k + 4);
}

// For a compressed page the answer is only as fresh as packedLength_: after an edit, bring the
// compression up to date first.
bool TPage::IsOverflowing() const
{
    if (IsCompressed()) return packedLength_ > IndexPageBodySize;
    return count_ > GetCapacity();
}

// Grows the buffer and never shrinks it; the new bytes are zero, as the rule for unused entries
// demands. With 20-byte entries, 300 of them need 6000 bytes and get 8192. Growing may move the
// buffer, so entry pointers taken before the call are invalid after it.
void TPage::SetEntryCapacity(int entries)
{
    std::size_t needed = static_cast<std::size_t>(std::max(entries, 0)) * EntrySize();
    if (entries_.size() < needed) {
        std::size_t size = (needed + EntryBufferStep - 1) / EntryBufferStep * EntryBufferStep;
        entries_.resize(size, 0);
    }
}

// Entries gained by a larger count are zero until the caller fills them, and entries lost by a
// smaller one are cleared. A negative count is taken as 0.
void TPage::SetKeyCount(int count)
{
    imageStamp_ = 0;
    if (count < 0) count = 0;
    SetEntryCapacity(count);
    // The entries past the count are zero on every page: only those the page held past the
    // new count are cleared, not the whole buffer.
    const std::size_t used = static_cast<std::size_t>(count) * EntrySize();
    // count_ can run ahead of the buffer, because LoadFromBuffer sets it before UnpackEntries
    // makes room; the minimum keeps the clearing inside the buffer.
    const std::size_t held = std::min(static_cast<std::size_t>(count_) * EntrySize(), entries_.size());
    if (held > used)
        std::fill(entries_.begin() + static_cast<std::ptrdiff_t>(used),
                  entries_.begin() + static_cast<std::ptrdiff_t>(held), 0);
    count_ = count;
    // An empty page has nothing to pack and counts as current; with entries the leads and trails
    // must be worked out again.
    compressionCurrent_ = count == 0;
    if (count == 0) packedLength_ = 0;
}

// Leaves an empty, unlinked leaf that is dirty, so it will be written. Owner, page number and
// index parameters stay as they were.
void TPage::Reset()
{
    imageStamp_ = 0;
    storedCount_ = 0;
    type_ = ptLeaf;
    prev_ = 0;
    next_ = 0;
    packedLength_ = 0;
    freed_ = false;
    raw_.clear();
    SetKeyCount(0);
    dirty_ = true;
}

// Makes this page a clean copy of the other, sharing its stamp, so that a second copy of the
// unchanged page costs only a comparison. Pins and cache links are not taken over.
void TPage::Assign(const TPage& other)
{
    if (&other == this) return;
    // A copy of the same image (a cursor's leaf against its cached page) has nothing to take.
    const std::uint64_t stamp = other.ImageStamp();
    dirty_ = false;
    if (stamp == imageStamp_) return;
    // The entries past the count are zero on every page: only those in use are copied, and
    // what this page held past them is cleared.
    const std::size_t held = static_cast<std::size_t>(count_) * EntrySize();
    // The old extent was measured above with the old key size; it must stay ahead of the new
    // parameters, or the clearing below would cover the wrong bytes.
    owner_ = other.owner_;
    context_ = other.context_;
    params_ = other.params_;
    number_ = other.number_;
    type_ = other.type_;
    count_ = other.count_;
    prev_ = other.prev_;
    next_ = other.next_;
    packedLength_ = other.packedLength_;
    storedCount_ = other.storedCount_;
    compressionCurrent_ = other.compressionCurrent_;
    freed_ = other.freed_;
    const std::size_t used = static_cast<std::size_t>(count_) * EntrySize();
    SetEntryCapacity(count_);
    if (used > 0) std::memcpy(entries_.data(), other.entries_.data(), used);
    if (held > used) std::memset(entries_.data() + used, 0, std::min(held, entries_.size()) - used);
    raw_ = other.raw_;
    imageStamp_ = stamp;
}

// Turns the page into a raw data page: no entries, and a zeroed buffer of a whole page, of which
// saving stores only the body part.
void TPage::AllocRawData()
{
    imageStamp_ = 0;
    raw_.assign(IndexPageSize, 0);
    type_ = ptRawData;
    SetKeyCount(0);
    packedLength_ = 0;
    dirty_ = true;
}

// ---- storage --------------------------------------------------------------------------

void TPage::LoadFromBuffer(const std::uint8_t* image, bool asFree)
{
    // Reads a stored image into the page, which must already have the index parameters of its
    // slot. With asFree only the type, the links and the stored count are taken, and the entries
    // stay empty.
    imageStamp_ = 0;
    std::uint8_t plain[IndexPageSize];
    const std::uint8_t* source = image;
    if (context_ != nullptr && context_->Encrypted) {
        // Unscrambling works in place, so it runs on a copy and leaves the caller's image alone.
        std::memcpy(plain, image, IndexPageSize);
        UnscrambleBuffer(plain, IndexPageSize, context_->SeedLow, context_->SeedHigh);
        source = plain;
    }
    std::uint8_t type = source[0];
    if (type > ptRawData) RaiseCorrupt();
    // The type is set before the entries are looked at, because leaf or interior decides how they
    // are stored.
    type_ = type;
    prev_ = GetI32(source + 3);
    next_ = GetI32(source + 7);
    storedCount_ = GetU16(source + 1);
    freed_ = false;
    raw_.clear();
    if (!asFree && type_ != ptRawData && !IsCompressed()) {
        // Every byte of the new entries is written: only the old ones past them are cleared.
        UnpackPlainEntries(source + IndexPageHeaderSize, storedCount_);
        dirty_ = false;
        return;
    }
    SetKeyCount(0);
    // Read only after SetKeyCount(0), which sets packedLength_ to 0.
    packedLength_ = GetU16(source + 11);
    if (!asFree) {
        if (type_ == ptRawData) {
            raw_.assign(IndexPageSize, 0);
            std::memcpy(raw_.data(), source + IndexPageHeaderSize, IndexPageBodySize);
            packedLength_ = 0;
        } else {
            // UnpackEntries takes the expected number from count_ and checks it against the packed
            // length before it makes room for the entries.
            count_ = storedCount_;
            UnpackEntries(source + IndexPageHeaderSize);
        }
    } else {
        packedLength_ = 0;
    }
    dirty_ = false;
}

// Widens the stored entries into the in-memory slots. With a 10-byte key a leaf entry of 14 stored
// bytes becomes 20: key, pointer, a record count of 1, and zero lead and trail.
void TPage::UnpackPlainEntries(const std::uint8_t* body, int count)
{
    imageStamp_ = 0;
    const int k = params_.KeySize;
    if (k <= 0 || count > GetCapacity()) {
        // The old entries go before the error is raised, so the page does not keep them under its
        // new type and links.
        SetKeyCount(0);
        RaiseCorrupt();
    }
    const bool interior = !IsLeaf();
    const bool counts = interior && !params_.NoCounts;
    const std::size_t stored = static_cast<std::size_t>(k) + (counts ? 8 : 4);
    SetKeyCount(count);
    std::uint8_t* e = entries_.data();
    const std::size_t size = static_cast<std::size_t>(EntrySize());
    for (int i = 0; i < count; ++i, e += size, body += stored) {
        if constexpr (std::endian::native == std::endian::little) {
            // Key, pointer and count are stored as the entry holds them.
            CopyShort(e, body, stored);
        } else {
            std::memcpy(e, body, static_cast<std::size_t>(k));
            StoreInt(e + k, GetI32(body + k));
            if (counts) StoreInt(e + k + 4, GetI32(body + k + 4));
        }
        // Where no count is stored, a leaf entry stands for one record and an interior entry holds
        // 0.
        if (!counts) StoreInt(e + k + 4, interior ? 0 : 1);
        e[k + 8] = 0;
        e[k + 9] = 0;
    }
    packedLength_ = 0;
    compressionCurrent_ = true;
}

// Writes a full page image into the caller's buffer, which must hold IndexPageSize bytes, and
// marks the page clean. An overfull page raises an error in the packing and stays dirty.
void TPage::SaveToBuffer(std::uint8_t* image)
{
    // The packing clears the body itself.
    const bool packed = !freed_ && type_ != ptRawData;
    std::memset(image, 0, packed ? IndexPageHeaderSize : IndexPageSize);
    if (!freed_ && type_ == ptRawData) {
        image[0] = type_;
        if (!raw_.empty()) std::memcpy(image + IndexPageHeaderSize, raw_.data(), IndexPageBodySize);
    } else if (!freed_) {
        // Packing comes before the header fields because it may recompute packedLength_, which is
        // stored below.
        PackEntries(image + IndexPageHeaderSize);
        image[0] = type_;
        PutU16(image + 1, static_cast<std::uint16_t>(count_));
        PutU16(image + 11, static_cast<std::uint16_t>(IsCompressed() ? packedLength_ : 0));
    } else {
        // A freed page keeps only its type and links; its entry count and body are stored as zero.
        image[0] = type_;
    }
    PutI32(image + 3, prev_);
    PutI32(image + 7, next_);
    if (context_ != nullptr && context_->Encrypted)
        ScrambleBuffer(image, IndexPageSize, context_->SeedLow, context_->SeedHigh);
    dirty_ = false;
}

void TPage::UnpackEntries(const std::uint8_t* body)
{
    imageStamp_ = 0;
    const int k = params_.KeySize;
    if (k <= 0) RaiseCorrupt();
    const int count = count_;
    if (!IsCompressed()) {
        UnpackPlainEntries(body, count);
        return;
    }

    // Compressed leaf: walk the stored entries, never past the packed length.
    const int packed = packedLength_;
    // Every stored entry takes at least 5 bytes (a lead or trail byte and the record
    // number): a larger count cannot be in the packed length.
    constexpr int MinStoredEntrySize = 5;
    // A packed length of 100 bytes can hold at most 20 entries, so a count of 21 is refused before
    // any buffer is sized by it.
    if (packed > IndexPageBodySize || count > packed / MinStoredEntrySize) RaiseCorrupt();
    const int mode = params_.Compression;
    const bool unique = params_.Unique;
    const int maxLead = std::min(k, MaxLeadTrail);
    // Room for all entries is made before the loop, so the pointer to the previous entry stays
    // valid while the next one is built from it.
    SetKeyCount(count);
    int offset = 0;
    auto need = [&](int n) {
        if (n < 0 || offset + n > packed) RaiseCorrupt();
    };
    for (int i = 1; i <= count; ++i) {
        std::uint8_t* e = Entry(i);
        const std::uint8_t* prev = i > 1 ? Entry(i - 1) : nullptr;
        int lead = 0;
        int trail = 0;
        if (mode == kcLeading || mode == kcBoth) {
            need(1);
            lead = body[offset++];
            // The first entry has no predecessor to take bytes from, so its lead must be 0.
            if (lead > maxLead || (i == 1 && lead != 0)) RaiseCorrupt();
        }
        if (mode == kcTrailing || mode == kcBoth) {
            need(1);
            trail = body[offset++];
        }
        if (lead > 0) std::memcpy(e, prev, lead);
        if (mode == kcLeading) {
            need(k - lead + 4);
            std::memcpy(e + lead, body + offset, k - lead);
            offset += k - lead;
        } else {
            // Trailing zeros are counted over the key (unique) or the key without its
            // suffix (non-unique), after the lead in mode 3.
            const bool withSuffix = !unique && k - lead >= 5;
            if (!unique && !withSuffix && trail != 0) RaiseCorrupt();
            // The trail may cover only what lies between the lead and the suffix. For a non-unique
            // 12-byte key in mode 3 with lead 3 and trail 2, the area is 12 - 4 - 3 = 5 bytes and
            // 3 of them are stored. With two count bytes, the 4-byte suffix and the pointer the
            // entry takes 13 bytes.
            const int zeroArea = unique ? k - lead : (withSuffix ? k - RecordIdSuffixSize - lead : 0);
            if (trail > std::min(zeroArea, MaxLeadTrail)) RaiseCorrupt();
            const int keyBytes = zeroArea - trail;
            if (!unique && !withSuffix) {
                // Mode 3, non-unique, lead within the last 4 bytes: the rest is stored whole.
                need(k - lead + 4);
                std::memcpy(e + lead, body + offset, k - lead);
                offset += k - lead;
            } else {
                need(keyBytes + (withSuffix ? RecordIdSuffixSize : 0) + 4);
                std::memcpy(e + lead, body + offset, keyBytes);
                offset += keyBytes;
                std::memset(e + lead + keyBytes, 0, trail);
                if (withSuffix) {
                    std::memcpy(e + k - RecordIdSuffixSize, body + offset, RecordIdSuffixSize);
                    offset += RecordIdSuffixSize;
                }
            }
        }
        // The need() call of the branch taken has already included these 4 bytes.
        StoreInt(e + k, GetI32(body + offset));
        offset += 4;
        StoreInt(e + k + 4, 1);
        // Lead and trail stay with the entry, so saving and size sums need not compare keys again.
        e[k + 8] = static_cast<std::uint8_t>(lead);
        e[k + 9] = static_cast<std::uint8_t>(trail);
    }
    // The leads and trails as read are a valid encoding of the entries: a page that is
    // not changed is written back as it was read.
    packedLength_ = offset;
    compressionCurrent_ = true;
}

// The bytes entry i takes in the stored body, by its present lead and trail. The added 5 is the
// pointer and one count byte, the added 6 the pointer and two. The caller of CompressAfterDelete
// needs this size from before the removal.
int TPage::StoredEntrySize(int i) const
{
    const int k = params_.KeySize;
    if (!IsLeaf()) return k + (params_.NoCounts ? 4 : 8);
    const int lead = GetEntryLead(i);
    const int trail = GetEntryTrail(i);
    switch (params_.Compression) {
    case kcLeading: return k - lead + 5;
    case kcTrailing: return k - trail + 5;
    case kcBoth: return k - lead - trail + 6;
    default: return k + 4;
    }
}

int TPage::CalcPackedLength() const
{
    int total = 0;
    for (int i = 1; i <= count_; ++i) total += StoredEntrySize(i);
    return total;
}

// Works out lead and trail of one entry from its own key and the key before it. So a changed key
// affects only its own entry and the next one. Unique example in mode 3: after 41 42 00 00 00 00,
// the key 41 42 43 00 00 00 gets lead 2 and trail 3 and stores the single byte 43.
void TPage::CompressEntry(int i)
{
    imageStamp_ = 0;
    const int k = params_.KeySize;
    const int mode = params_.Compression;
    const bool unique = params_.Unique;
    std::uint8_t* e = Entry(i);
    int lead = 0;
    int trail = 0;
    if ((mode == kcLeading || mode == kcBoth) && i > 1)
        lead = static_cast<int>(CommonPrefixLength(Entry(i - 1), e, static_cast<std::size_t>(k)));
    if (mode == kcTrailing) {
        if (unique)
            trail = static_cast<int>(TrailingZeroCount(e + k - 1, static_cast<std::size_t>(k)));
        else if (k > RecordIdSuffixSize)
            trail = static_cast<int>(
                TrailingZeroCount(e + k - RecordIdSuffixSize - 1, static_cast<std::size_t>(k - RecordIdSuffixSize)));
    } else if (mode == kcBoth) {
        // Only the bytes behind the lead are searched for zeros; otherwise lead and trail could
        // overlap and the stored length would come out too small.
        if (unique)
            trail = static_cast<int>(TrailingZeroCount(e + k - 1, static_cast<std::size_t>(k - lead)));
        else if (k - lead >= 5)
            trail = static_cast<int>(TrailingZeroCount(e + k - RecordIdSuffixSize - 1,
                                                       static_cast<std::size_t>(k - RecordIdSuffixSize - lead)));
    }
    // Both are written even when 0, replacing what an earlier compression left in the entry.
    e[k + 8] = static_cast<std::uint8_t>(lead);
    e[k + 9] = static_cast<std::uint8_t>(trail);
}

// The full computation over all entries, correct after any edit; the two methods below save most
// of it after a single insert or delete.
void TPage::CalcCompression()
{
    imageStamp_ = 0;
    if (!IsCompressed()) {
        packedLength_ = 0;
        compressionCurrent_ = true;
        return;
    }
    for (int i = 1; i <= count_; ++i) CompressEntry(i);
    packedLength_ = CalcPackedLength();
    compressionCurrent_ = true;
}

// Call it after InsertEntry with the position that call handed back, once the key is final. If the
// packed length was not current before the insert, adjusting it would carry the error on, so all
// entries are done anew.
void TPage::CompressAfterInsert(int position)
{
    imageStamp_ = 0;
    if (!IsCompressed() || !currentBeforeEdit_) {
        CalcCompression();
        return;
    }
    if (position < 1 || position > count_) RaiseCorrupt();
    int total = packedLength_;
    if (position < count_) {
        // The entry behind the new one still has its old lead and trail, so its old size comes off
        // before it is compressed against its new predecessor. With 40 bytes before, an old size
        // of 9, a new entry of 11 and a new size of 7, the total is 40 - 9 + 11 + 7 = 49.
        total -= StoredEntrySize(position + 1);
    }
    CompressEntry(position);
    total += StoredEntrySize(position);
    if (position < count_) {
        CompressEntry(position + 1);
        total += StoredEntrySize(position + 1);
    }
    packedLength_ = total;
    compressionCurrent_ = true;
}

// Call it after a single entry was removed: position is where its successor now stands, and
// removedSize is what StoredEntrySize gave before the removal. The successor has lost the key its
// lead was counted against, so it is compressed again; past the end there is none.
void TPage::CompressAfterDelete(int position, int removedSize)
{
    imageStamp_ = 0;
    if (!IsCompressed() || !currentBeforeEdit_) {
        CalcCompression();
        return;
    }
    int total = packedLength_ - removedSize;
    if (position >= 1 && position <= count_) {
        total -= StoredEntrySize(position);
        CompressEntry(position);
        total += StoredEntrySize(position);
    }
    packedLength_ = count_ > 0 ? total : 0;
    compressionCurrent_ = true;
}

// Writes the entries in the form UnpackEntries reads; the order of the fields and the branch
// conditions must match there. Entries that do not fit the body raise an error, so a page must be
// split before it is saved.
void TPage::PackEntries(std::uint8_t* body)
{
    imageStamp_ = 0;
    const int k = params_.KeySize;
    // The entries fill the body from its start; only the bytes past them are cleared.
    if (!IsCompressed()) {
        if (count_ > GetCapacity()) RaiseCorrupt();
        const bool interior = !IsLeaf();
        const int stored = k + ((interior && !params_.NoCounts) ? 8 : 4);
        const std::size_t used = static_cast<std::size_t>(count_) * static_cast<std::size_t>(stored);
        if (used > IndexPageBodySize) RaiseCorrupt();
        std::memset(body + used, 0, IndexPageBodySize - used);
        for (int i = 1; i <= count_; ++i) {
            std::uint8_t* p = body + static_cast<std::size_t>(i - 1) * stored;
            const std::uint8_t* e = Entry(i);
            CopyShort(p, e, static_cast<std::size_t>(k));
            PutI32(p + k, LoadInt(e + k));
            if (interior && !params_.NoCounts) PutI32(p + k + 4, LoadInt(e + k + 4));
        }
        return;
    }
    if (!compressionCurrent_) CalcCompression();
    if (packedLength_ > IndexPageBodySize) RaiseCorrupt();
    const int mode = params_.Compression;
    const bool unique = params_.Unique;
    int offset = 0;
    for (int i = 1; i <= count_; ++i) {
        const std::uint8_t* e = Entry(i);
        const int lead = e[k + 8];
        const int trail = e[k + 9];
        if (mode == kcLeading || mode == kcBoth) body[offset++] = static_cast<std::uint8_t>(lead);
        if (mode == kcTrailing || mode == kcBoth) body[offset++] = static_cast<std::uint8_t>(trail);
        // Mode 1 stores no trail. A non-unique key whose lead leaves fewer than 5 bytes has
        // nothing but suffix bytes left, so these are stored whole.
        if (mode == kcLeading || (!unique && k - lead < 5)) {
            std::memcpy(body + offset, e + lead, k - lead);
            offset += k - lead;
        } else if (unique) {
            std::memcpy(body + offset, e + lead, k - lead - trail);
            offset += k - lead - trail;
        } else {
            const int keyBytes = k - RecordIdSuffixSize - lead - trail;
            std::memcpy(body + offset, e + lead, keyBytes);
            offset += keyBytes;
            std::memcpy(body + offset, e + k - RecordIdSuffixSize, RecordIdSuffixSize);
            offset += RecordIdSuffixSize;
        }
        PutI32(body + offset, LoadInt(e + k));
        offset += 4;
    }
    if (offset < IndexPageBodySize) std::memset(body + offset, 0, static_cast<std::size_t>(IndexPageBodySize - offset));
}

// ---- entries --------------------------------------------------------------------------

void TPage::SetKey(int i, const std::uint8_t* key)
{
    // Replaces a key in place without checking the order, which is the caller's duty. The move
    // allows a key that lies in this page. The next entry's lead may change too, so the whole
    // compression is marked out of date.
    imageStamp_ = 0;
    if (i < 1 || i > count_) RaiseCorrupt();
    std::memmove(Entry(i), key, params_.KeySize);
    if (IsCompressed()) compressionCurrent_ = false;
    dirty_ = true;
}

std::int32_t TPage::GetEntryPointer(int i) const
{
    if (i < 1 || i > count_) RaiseCorrupt();
    return LoadInt(Entry(i) + params_.KeySize);
}

// The pointer takes 4 bytes in every storage form, so the compression stays valid.
void TPage::SetEntryPointer(int i, std::int32_t pointer)
{
    imageStamp_ = 0;
    if (i < 1 || i > count_) RaiseCorrupt();
    StoreInt(Entry(i) + params_.KeySize, pointer);
    dirty_ = true;
}

std::int32_t TPage::GetEntryRecordCount(int i) const
{
    if (i < 1 || i > count_) RaiseCorrupt();
    if (IsLeaf()) return 1;
    return LoadInt(Entry(i) + params_.KeySize + 4);
}

// Does nothing on leaves, where an entry is one record, and in indexes without counts.
void TPage::SetEntryRecordCount(int i, std::int32_t count)
{
    imageStamp_ = 0;
    if (i < 1 || i > count_) RaiseCorrupt();
    if (IsLeaf() || params_.NoCounts) return;
    StoreInt(Entry(i) + params_.KeySize + 4, count);
    dirty_ = true;
}

// The records below this page. Without stored counts an interior page can answer only its number
// of entries.
std::int64_t TPage::GetRecordCount() const
{
    if (IsLeaf() || params_.NoCounts) return count_;
    std::int64_t total = 0;
    for (int i = 1; i <= count_; ++i) total += LoadInt(Entry(i) + params_.KeySize + 4);
    return total;
}

// The records in front of entry i, which is how the seeks build a record position. With counts 5,
// 7 and 3, entry 3 has 12 before it; anything past the end is taken as count_ + 1 and gives all
// 15.
std::int64_t TPage::CountRecordsBefore(int i) const
{
    if (i < 1) return 0;
    i = std::min(i, count_ + 1);
    if (IsLeaf() || params_.NoCounts) return i - 1;
    std::int64_t total = 0;
    for (int j = 1; j < i; ++j) total += LoadInt(Entry(j) + params_.KeySize + 4);
    return total;
}

// Inserts n entries of another page behind entry number position; 0 puts them in front. The source
// cannot be this page, since making room may move the buffer and the shift would overwrite what is
// copied. The compression is left for CalcCompression or the next save.
void TPage::CopyEntries(const TPage& source, int first, int n, int position)
{
    imageStamp_ = 0;
    if (n <= 0) return;
    if (source.params_.KeySize != params_.KeySize || first < 1 || first + n - 1 > source.count_ ||
        position < 0 || position > count_ || &source == this)
        RaiseCorrupt();
    const std::size_t size = EntrySize();
    SetEntryCapacity(count_ + n);
    std::uint8_t* at = entries_.data() + static_cast<std::size_t>(position) * size;
    std::memmove(at + n * size, at, static_cast<std::size_t>(count_ - position) * size);
    std::memcpy(at, source.Entry(first), n * size);
    count_ += n;
    compressionCurrent_ = false;
    dirty_ = true;
}

// Closes the gap and zeroes the slots that fall free. Removing 3 entries from position 4 of 10
// moves entries 7 to 10 down to 4 to 7 and clears 8 to 10.
void TPage::RemoveEntries(int first, int n)
{
    imageStamp_ = 0;
    if (n <= 0) return;
    if (first < 1 || first + n - 1 > count_) RaiseCorrupt();
    const std::size_t size = EntrySize();
    std::uint8_t* at = Entry(first);
    std::memmove(at, at + n * size, static_cast<std::size_t>(count_ - (first - 1) - n) * size);
    count_ -= n;
    // Remembers whether packedLength_ was right before this edit, which tells CompressAfterDelete
    // if it may adjust it.
    currentBeforeEdit_ = compressionCurrent_;
    compressionCurrent_ = false;
    std::memset(entries_.data() + static_cast<std::size_t>(count_) * size, 0, n * size);
    dirty_ = true;
}

// The positions must be ascending and distinct; they are all checked before anything moves. With 8
// entries and positions 2 and 5, entries 3 and 4 go to 2 and 3, then 6 to 8 go to 4 to 6.
void TPage::RemoveEntriesAt(const int* positions, int n)
{
    imageStamp_ = 0;
    if (n <= 0) return;
    for (int i = 0; i < n; ++i)
        if (positions[i] < 1 || positions[i] > count_ || (i > 0 && positions[i] <= positions[i - 1])) RaiseCorrupt();
    const std::size_t size = EntrySize();
    std::uint8_t* base = entries_.data();
    // Each stretch between two removed entries moves down once, behind the ones kept before it.
    std::size_t to = static_cast<std::size_t>(positions[0] - 1);
    for (int i = 0; i < n; ++i) {
        const auto from = static_cast<std::size_t>(positions[i]);
        const auto end = static_cast<std::size_t>(i + 1 < n ? positions[i + 1] - 1 : count_);
        if (end > from) std::memmove(base + to * size, base + from * size, (end - from) * size);
        to += end - from;
    }
    count_ -= n;
    currentBeforeEdit_ = compressionCurrent_;
    compressionCurrent_ = false;
    std::memset(base + static_cast<std::size_t>(count_) * size, 0, static_cast<std::size_t>(n) * size);
    dirty_ = true;
}

// Adds entries from a caller's array in which each element starts with key and pointer; bytes up
// to the stride are ignored. The caller supplies them in key order. The compression is brought up
// to date at once, so IsOverflowing can be asked right after.
void TPage::AppendEntries(const std::uint8_t* images, int n, std::size_t stride)
{
    imageStamp_ = 0;
    if (n <= 0) return;
    // The stored entry count has 16 bits, so a page cannot hold more than 65535 entries.
    if (n > UINT16_MAX - count_ || stride < static_cast<std::size_t>(params_.KeySize) + 4) RaiseCorrupt();
    const std::size_t size = EntrySize();
    const std::size_t keyAndPointer = static_cast<std::size_t>(params_.KeySize) + 4;
    SetEntryCapacity(count_ + n);
    std::uint8_t* at = entries_.data() + static_cast<std::size_t>(count_) * size;
    for (int i = 0; i < n; ++i, at += size, images += stride) {
        CopyShort(at, images, keyAndPointer);
        // The record count, lead and trail bytes.
        std::memset(at + keyAndPointer, 0, 6);
    }
    count_ += n;
    currentBeforeEdit_ = compressionCurrent_;
    compressionCurrent_ = false;
    dirty_ = true;
    CalcCompression();
}

// Inserts behind entry number position, the value FindInsertPosition gives, and hands back the
// position of the new entry. Its pointer and count are 0 until set. The key must not lie in this
// page: the buffer may move and the entries shift before it is read. The page may overflow, which
// the caller checks after compressing.
void TPage::InsertEntry(const std::uint8_t* key, int& position)
{
    imageStamp_ = 0;
    if (position < 0 || position > count_ || count_ >= UINT16_MAX) RaiseCorrupt();
    const std::size_t size = EntrySize();
    SetEntryCapacity(count_ + 1);
    std::uint8_t* at = entries_.data() + static_cast<std::size_t>(position) * size;
    std::memmove(at + size, at, static_cast<std::size_t>(count_ - position) * size);
    std::memset(at, 0, size);
    std::memcpy(at, key, params_.KeySize);
    ++count_;
    ++position;
    currentBeforeEdit_ = compressionCurrent_;
    compressionCurrent_ = false;
    dirty_ = true;
}

// After the last entry was deleted the position steps back to the new last one, or to 0 when the
// page is empty.
void TPage::DeleteEntry(int& position)
{
    if (position < 1 || position > count_) RaiseCorrupt();
    RemoveEntries(position, 1);
    if (position > count_) position = count_;
}

// A neighbour of 0 means none, but a child must be a real page and not this page itself, which
// would send a descent in circles. Leaf pointers are record numbers and are not checked here.
void TPage::CheckLinks(std::int32_t pageCount) const
{
    if (prev_ < 0 || prev_ > pageCount || next_ < 0 || next_ > pageCount) RaiseCorrupt();
    if (type_ == ptRootInterior || type_ == ptInterior) {
        for (int i = 1; i <= count_; ++i) {
            std::int32_t child = LoadInt(Entry(i) + params_.KeySize);
            if (child < 1 || child > pageCount || child == number_) RaiseCorrupt();
        }
    }
}

// ---- searches -------------------------------------------------------------------------

void TPage::CheckNotEmpty() const
{
    if (count_ <= 0 || params_.KeySize <= 0) RaiseCorrupt();
}

// Finds the entry equal to the key, or else the last one below it, 0 when all are above. With keys
// 10, 20, 30 a search for 25 gives 2, and one for 5 gives 0.
int TPage::BinarySearch(TKeyComparer& cmp, const std::uint8_t* key, bool& equal)
{
    CheckNotEmpty();
    const int k = params_.KeySize;
    int low = 1;
    int high = count_;
    int lastBelow = 0;
    equal = false;
    while (low <= high) {
        int mid = low + (high - low) / 2;
        int c = cmp.CompareKeys(Entry(mid), key, k);
        if (c < 0) {
            lastBelow = mid;
            low = mid + 1;
        } else if (c > 0) {
            high = mid - 1;
        } else {
            equal = true;
            return mid;
        }
    }
    return lastBelow;
}

// A key above the last entry is settled by one comparison, which is the usual case when keys
// arrive in ascending order.
int TPage::SearchLastFirst(TKeyComparer& cmp, const std::uint8_t* key, bool& equal)
{
    CheckNotEmpty();
    if (cmp.CompareKeys(Entry(count_), key, params_.KeySize) < 0) {
        equal = false;
        return count_;
    }
    return BinarySearch(cmp, key, equal);
}

// On an interior page the position is the child to go down to: the last entry not above the key,
// or the first if all are above. The answer is true only on a leaf, so an equal interior key does
// not end the search.
bool TPage::FindKey(TKeyComparer& cmp, const std::uint8_t* key, int& position)
{
    bool equal;
    int found = SearchLastFirst(cmp, key, equal);
    position = found > 0 ? found : 1;
    return equal && IsLeaf();
}

// The position may be 0 here, for a key below all entries, as InsertEntry expects. True means that
// the key is already on the page.
bool TPage::FindInsertPosition(TKeyComparer& cmp, const std::uint8_t* key, int& position)
{
    bool equal;
    position = SearchLastFirst(cmp, key, equal);
    return equal;
}

// Does not say whether the key was found: without an equal entry the position is that of a
// neighbour, so the caller must know that the key is there or compare it.
void TPage::FindDeletePosition(TKeyComparer& cmp, const std::uint8_t* key, int& position)
{
    bool equal;
    int found = BinarySearch(cmp, key, equal);
    position = found > 0 ? found : 1;
}

// One step of a descent: each level adds the records before its chosen entry to recordPosition. If
// an interior page adds 12 and the leaf position is 4, the sum grows by 15. With nearestFollowing
// a leaf gives the entry after the last one below the key; when all are below, the last entry is
// given, which is still below the key.
bool TPage::SeekKey(TKeyComparer& cmp, const std::uint8_t* key, bool nearestFollowing, int& position,
                    std::int64_t& recordPosition)
{
    bool equal;
    int found = BinarySearch(cmp, key, equal);
    if (equal || !IsLeaf() || !nearestFollowing)
        position = found > 0 ? found : 1;
    else
        position = std::min(found + 1, count_);
    recordPosition += CountRecordsBefore(position);
    return equal;
}

bool TPage::ScanKey(TKeyComparer& cmp, const std::uint8_t* key, const std::uint8_t* highKey, bool exact,
                    int& position, std::int64_t& recordPosition)
{
    CheckNotEmpty();
    const int k = params_.KeySize;
    // Walks the entries in turn and counts the records passed. For leaf keys 10, 20, 30 and the
    // key 25, exact gives position 3 and adds 2; otherwise it steps back to position 2 and adds 1.
    for (int i = 1; i <= count_; ++i) {
        const std::uint8_t* e = Entry(i);
        // An entry beyond the high key ends the walk as one above the key does, but it is not
        // accepted as an exact stop.
        bool aboveHigh = highKey != nullptr && cmp.CompareKeys(e, highKey, k) > 0;
        int c = aboveHigh ? 1 : cmp.CompareKeys(e, key, k);
        if (c == 0) {
            position = i;
            return IsLeaf();
        }
        if (c > 0) {
            if (!aboveHigh && IsLeaf() && exact) {
                position = i;
                return false;
            }
            if (i > 1) {
                // Step back onto the last entry passed and take its count off again.
                position = i - 1;
                recordPosition -= GetEntryRecordCount(i - 1);
            } else {
                position = 1;
            }
            return false;
        }
        // The last entry becomes the result itself, so its records are not added: recordPosition
        // counts only what lies before.
        if (i == count_) {
            position = i;
            return false;
        }
        recordPosition += GetEntryRecordCount(i);
    }
    position = count_;
    return false;
}

void TPage::SeekFirst(int& position, std::int64_t& recordPosition)
{
    CheckNotEmpty();
    position = 1;
    // Set, not added to: the first entry on each level leads to record 1 of the index.
    recordPosition = 1;
}

void TPage::SeekLast(int& position, std::int64_t& recordPosition)
{
    CheckNotEmpty();
    position = count_;
    recordPosition += CountRecordsBefore(position);
}

// On a leaf this gives the first entry not below the key, on an interior page the child that may
// hold it. If the whole leaf lies below the key the position is the last entry, so the caller must
// still compare it with the range.
void TPage::SeekRangeStart(TKeyComparer& cmp, const std::uint8_t* key, int& position,
                           std::int64_t& recordPosition)
{
    bool equal;
    int found = BinarySearch(cmp, key, equal);
    if (equal)
        position = found;
    else if (IsLeaf())
        position = std::min(found + 1, count_);
    else
        position = found > 0 ? found : 1;
    recordPosition += CountRecordsBefore(position);
}

void TPage::SeekLowKey(TKeyComparer& cmp, const std::uint8_t* key, int& position, std::int64_t& recordPosition)
{
    SeekRangeStart(cmp, key, position, recordPosition);
}

// Gives the last entry not above the key. When all entries are above, position 1 is given although
// it lies outside the range.
void TPage::SeekRangeEnd(TKeyComparer& cmp, const std::uint8_t* key, int& position,
                         std::int64_t& recordPosition)
{
    bool equal;
    int found = BinarySearch(cmp, key, equal);
    position = found > 0 ? found : 1;
    recordPosition += CountRecordsBefore(position);
}

void TPage::SeekHighKey(TKeyComparer& cmp, const std::uint8_t* key, int& position,
                        std::int64_t& recordPosition)
{
    SeekRangeEnd(cmp, key, position, recordPosition);
}

// The length of the run of consecutive record numbers starting at entry n, itself included, and at
// most limit. For records 7, 8, 9, 15 it is 3 going forward from entry 1 and also 3 going back
// from entry 3. A page that is not a leaf or an n off the page gives 0.
int TPage::CountSequentialRecords(int n, int limit, int direction) const
{
    if (!IsLeaf() || n < 1 || n > count_ || limit < 1) return 0;
    const int step = direction >= 0 ? 1 : -1;
    int counted = 1;
    std::int64_t last = LoadInt(Entry(n) + params_.KeySize);
    for (int i = n + step; i >= 1 && i <= count_ && counted < limit; i += step) {
        std::int64_t record = LoadInt(Entry(i) + params_.KeySize);
        if (record != last + step) break;
        last = record;
        ++counted;
    }
    return counted;
}

// False means that the range ended on this page, true that the page ran out and the caller should
// go on with the next one. An entry equal to the high key still belongs to the range.
bool TPage::AddRangeToBitmap(TKeyComparer& cmp, const std::uint8_t* highKey, int position,
                             TRecordsBitmap& bitmap)
{
    const int k = params_.KeySize;
    for (int i = std::max(position, 1); i <= count_; ++i) {
        const std::uint8_t* e = Entry(i);
        if (cmp.CompareKeys(e, highKey, k) > 0) return false;
        std::int32_t record = LoadInt(e + k);
        // Checked before the bit is set, since a damaged record number would fall outside the
        // bitmap.
        if (record < 1 || record > bitmap.RecordCount()) RaiseCorrupt();
        bitmap.SetBit(record);
    }
    return true;
}

// The same walk and answer as AddRangeToBitmap, but the records are appended in index order. If a
// bad record number raises an error, those found before it stay in the list.
bool TPage::AddRangeToList(TKeyComparer& cmp, const std::uint8_t* highKey, int position, std::int32_t recordCount,
                           std::vector<std::int32_t>& records)
{
    const int k = params_.KeySize;
    // Where the comparer is a plain byte order, the bytes are compared here, not through it
    // for each entry.
    const TKeyByteOrder order = k > 0 ? cmp.GetByteOrder() : TKeyByteOrder::None;
    const auto n = static_cast<std::size_t>(std::max(k, 0));
    auto above = [&](const std::uint8_t* e) {
        switch (order) {
        case TKeyByteOrder::Ascending:
            return std::memcmp(e, highKey, n) > 0;
        case TKeyByteOrder::Descending:
            // Descending keys are stored in reverse byte order, so an entry past the end of the
            // range is the smaller one in bytes.
            return std::memcmp(e, highKey, n) < 0;
        default:
            return cmp.CompareKeys(e, highKey, k) > 0;
        }
    };
    for (int i = std::max(position, 1); i <= count_; ++i) {
        const std::uint8_t* e = Entry(i);
        if (above(e)) return false;
        const std::int32_t record = LoadInt(e + k);
        if (record < 1 || record > recordCount) RaiseCorrupt();
        records.push_back(record);
    }
    return true;
}

// ---- pool -----------------------------------------------------------------------------

std::unique_ptr<TPage> TPageStack::Pop()
{
    // A reused page still has its former content and parameters, so it must be reset, loaded or
    // assigned before use.
    if (pages_.empty()) return std::make_unique<TPage>();
    std::unique_ptr<TPage> page = std::move(pages_.back());
    pages_.pop_back();
    return page;
}

void TPageStack::Push(std::unique_ptr<TPage> page)
{
    if (!page) return;
    // Pages beyond the capacity are destroyed on return. A kept page loses its pins and its links,
    // which would otherwise point at neighbours in the cache it came from.
    if (pages_.size() < Capacity) {
        page->ClearPins();
        page->newer_ = nullptr;
        page->older_ = nullptr;
        pages_.push_back(std::move(page));
    }
}

}  // namespace vellum
