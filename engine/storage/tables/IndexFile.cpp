/*
 * Keeps the header, the page caches and the free chains of an index file, and beside it a private
 * file for the pages of temporary indexes. A page is fetched by GetPage into the cache of its
 * slot, comes back pinned, and reaches the disk in FlushPages as part of a sorted run. Header
 * changes gather in header_ until WriteHeader stores them, and the change counter at its start
 * tells other processes about them. Descriptors and caches share the slot number, so both are
 * moved in step. Between BeginChange and EndChange the earlier page images and header are kept,
 * and TakeBackChange puts them back.
 */
#include "engine/storage/tables/IndexFile.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>

#include "engine/storage/base/CharSet.h"
#include "engine/storage/values/Collation.h"
#include "engine/storage/tables/DataFile.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/values/FieldDescriptor.h"
#include "engine/storage/values/FieldTypes.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/tables/ReaderWriterLocks.h"
#include "engine/storage/base/Scrambler.h"
#include "engine/storage/files/StorageFiles.h"
#include "engine/storage/base/StringHelpers.h"

namespace vellum {

namespace {

// 33 descriptors of 120 bytes take 3960 bytes, so a table that starts at 14, right behind the
// secondary count at 13, ends here: 14 + 3960 = 3974. The count fills 3974 to 3977, and the two
// flag bytes follow.
constexpr int RecordCountOffset = 3974;
// Page images kept for reuse by the take-backs of later changes.
constexpr std::size_t MaxSpareImages = 32;
constexpr int InternalPrimaryOffset = 3978;
constexpr int ChangedFlagOffset = 3979;
// The subtype CheckHeader asks of a blob field in the text index; a string field passes without
// it.
constexpr std::uint16_t TextBlobSubType = 22;
// Dirty pages at most this many clean ones apart share one write, the pages between as the
// file holds them (a write call costs more than a few pages copied again).
constexpr std::int32_t MaxRunGapPages = 3;
// Longest single write of a run of pages (1 MB): longer runs go in pieces through the one
// reused write buffer.
constexpr std::int32_t MaxRunPages = 256;

// The change counter wraps instead of overflowing.
std::int32_t NextChangeCount(std::int32_t value)
{
    // The addition is done unsigned because signed overflow is undefined: 2147483647 becomes
    // -2147483648. HeaderChanged looks only for a difference, so the jump still counts as a
    // change.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + 1u);
}

// Page n starts at n * IndexPageSize and ends one page size later; both the number and that end
// have to stay within their limits. The 64-bit parameter keeps the product from overflowing.
bool PageLimitsAllow(std::int64_t pageNumber)
{
    return pageNumber <= MaxIndexPages && pageNumber * IndexPageSize + IndexPageSize <= MaxIndexFileBytes;
}

// A slot holding nothing encodes as zeros.
bool IsClearSlot(const TIndexDescriptor& d)
{
    // One block of zeros serves both comparisons below: the field numbers take 16 x 2 = 32 bytes,
    // the descending flags 16.
    static constexpr std::uint8_t zeros[sizeof(d.FieldNumbers)] = {};
    static_assert(sizeof(d.FieldDescending) <= sizeof(zeros));
    // Each member that the descriptor's EncodeTo writes is tested here. A new member has to join
    // the test, or a slot holding nothing else would be stored as zeros.
    return d.Name.empty() && d.KeySize == 0 && d.FieldCount == 0 && d.RootPage == 0 && d.FreePage == 0 &&
           d.DataRootPage == 0 && d.Compression == 0 && !d.Descending && !d.CaseInsensitive && !d.Unique &&
           !d.NoCounts && !d.Temporary &&
           std::memcmp(d.FieldDescending.data(), zeros, sizeof(d.FieldDescending)) == 0 &&
           std::memcmp(d.FieldNumbers.data(), zeros, sizeof(d.FieldNumbers)) == 0;
}

}  // namespace

// ---- header image ---------------------------------------------------------------------

void TIndexHeader::EncodeTo(std::uint8_t* out) const
{
    // Bytes not written below, such as 4 to 7 behind the change counter, are stored as zeros.
    // DecodeFrom does not read them, so a value found there in a file does not survive the next
    // header write.
    std::memset(out, 0, IndexHeaderSize);
    PutI32(out, ChangeCount);
    out[8] = Version;
    PutI32(out + 9, NextPage);
    out[13] = SecondaryCount;
    // The image is cleared: the unused slots, most of them, are left as they are.
    for (int s = 0; s < IndexSlotCount; ++s)
        if (!IsClearSlot(Descriptors[s]))
            Descriptors[s].EncodeTo(out + IndexHeaderDescriptorsOffset + IndexDescriptorSize * s);
    PutI32(out + RecordCountOffset, RecordCount);
    out[InternalPrimaryOffset] = InternalPrimaryIndex ? 1 : 0;
    out[ChangedFlagOffset] = Changed ? 1 : 0;
}

// Takes the values as stored, without range checks. OpenFile tests the version and the index
// count, CheckHeader the rest, and functions that walk the indexes, such as StoredHeader, clamp
// the count to 30 themselves.
TIndexHeader TIndexHeader::DecodeFrom(const std::uint8_t* in)
{
    TIndexHeader h;
    h.ChangeCount = GetI32(in);
    h.Version = in[8];
    h.NextPage = GetI32(in + 9);
    h.SecondaryCount = in[13];
    for (int s = 0; s < IndexSlotCount; ++s)
        h.Descriptors[s] = TIndexDescriptor::DecodeFrom(in + IndexHeaderDescriptorsOffset + IndexDescriptorSize * s);
    h.RecordCount = GetI32(in + RecordCountOffset);
    h.InternalPrimaryIndex = in[InternalPrimaryOffset] != 0;
    h.Changed = in[ChangedFlagOffset] != 0;
    return h;
}

// ---- construction ---------------------------------------------------------------------

TIndexFile::TIndexFile(TTableServices* table) : table_(table)
{
    std::size_t limit = CacheLimit();
    for (auto& cache : caches_) cache.Capacity = limit;
}

TIndexFile::~TIndexFile()
{
    try {
        Close();
    } catch (...) {
        // A destructor never raises; the close of a damaged file is abandoned.
    }
}

// Relies on RaiseTableError not returning; otherwise the case with a table would run on into the
// second call. Without a table the file name takes the place of the table name.
void TIndexFile::RaiseError(EngineCode code) const
{
    if (table_ != nullptr) RaiseTableError(code, table_->GetDatabaseName().View(), table_->GetTableName().View());
    RaiseTableError(code, "", fileName_.View());
}

void TIndexFile::RaiseIndexError(EngineCode code, const ShortString& index) const
{
    if (table_ != nullptr)
        vellum::RaiseIndexError(code, table_->GetDatabaseName().View(), table_->GetTableName().View(), index.View());
    vellum::RaiseIndexError(code, "", fileName_.View(), index.View());
}

// Run before a slot number is used to index the descriptors or caches. A number outside 0..32 is
// reported as a corrupt index.
void TIndexFile::CheckSlot(int slot) const
{
    if (slot < 0 || slot >= IndexSlotCount) RaiseError(VELLUM_INDEXCORRUPT);
}

// Slots 0, 31 and 32 answer false whatever their flag says. The answer selects the file, the page
// counter and the flush group of a slot's pages, so a descriptor must not move without its cache.
bool TIndexFile::IsTemporarySlot(int slot) const
{
    return slot >= 1 && slot <= MaxSecondaryIndexes && header_.Descriptors[slot].Temporary;
}

TPageIndexParams TIndexFile::ParamsForSlot(int slot) const
{
    const TIndexDescriptor& d = header_.Descriptors[slot];
    TPageIndexParams p;
    p.Slot = slot;
    p.KeySize = d.KeySize;
    p.Unique = d.Unique;
    // The text slot works without record counts even when its descriptor leaves the flag clear, as
    // CreateFile does.
    p.NoCounts = d.NoCounts || slot == SysTextSlot;
    p.Compression = d.Compression;
    return p;
}

// Pages are given a pointer to context_, so it is updated in place. The header reads call this
// first because the encryption flag and the seeds used to unscramble come from here. Without a
// table the names and the flag stay as they were.
void TIndexFile::RefreshContext()
{
    if (table_ != nullptr) {
        context_.TableName = table_->GetTableName();
        context_.DatabaseName = table_->GetDatabaseName();
        context_.Encrypted = table_->IsEncrypted();
    }
    context_.SeedLow = TableFileSeed.Low;
    context_.SeedHigh = TableFileSeed.High;
}

std::size_t TIndexFile::CacheLimit() const
{
    // The division rounds down, so a small byte budget can give 0 pages. TakePageObject then finds
    // no page to evict and raises the capacity itself.
    std::uint32_t bytes = table_ != nullptr ? table_->GetIndexCacheBytes() : 16384;
    return bytes / IndexCacheBytesPerPage;
}

// ---- header ---------------------------------------------------------------------------

void TIndexFile::ReadHeader()
{
    std::uint8_t image[IndexHeaderSize];
    ReadAt(0, image, IndexHeaderSize);
    RefreshContext();
    if (context_.Encrypted) UnscrambleBuffer(image, IndexHeaderSize, context_.SeedLow, context_.SeedHigh);
    // The unscrambled bytes are kept beside the decoded header because decoding cuts a name length
    // above 30, and CheckHeader has to see the length as stored.
    std::memcpy(rawHeader_.data(), image, IndexHeaderSize);
    TIndexHeader fresh = TIndexHeader::DecodeFrom(image);
    KeepTemporaryDescriptors(fresh, header_);
    header_ = fresh;
    header_.Changed = false;
    headerUnwritten_ = false;
}

// Answers whether the stored change counter differs from the one in memory, and if so takes over
// the stored header. The cached pages of persistent indexes are left alone here. A counter raised
// in memory but not yet stored also reads as a difference, and the stored header then replaces the
// pending one, so a pending header has to be written before this is called.
bool TIndexFile::HeaderChanged()
{
    std::uint8_t image[IndexHeaderSize];
    if (!context_.Encrypted) {
        // The change counter leads the header: an unchanged one needs no more of it.
        ReadAt(0, image, 4);
        if (GetI32(image) == header_.ChangeCount) return false;
    }
    ReadAt(0, image, IndexHeaderSize);
    if (context_.Encrypted) UnscrambleBuffer(image, IndexHeaderSize, context_.SeedLow, context_.SeedHigh);
    if (GetI32(image) == header_.ChangeCount) return false;
    std::memcpy(rawHeader_.data(), image, IndexHeaderSize);
    TIndexHeader fresh = TIndexHeader::DecodeFrom(image);
    KeepTemporaryDescriptors(fresh, header_);
    header_ = fresh;
    // The image now equals the stored one: nothing is left to write.
    header_.Changed = false;
    headerUnwritten_ = false;
    return true;
}

// The persistent indexes in their stored slots (1..p without gaps), followed by the slots
// behind the ones in use, which keep the free chains parked for the next index.
TIndexHeader TIndexFile::StoredHeader() const
{
    TIndexHeader stored = header_;
    const int count = std::min<int>(header_.SecondaryCount, MaxSecondaryIndexes);
    // With A in slot 1, a temporary index in 2, B in 3 and a count of 3, this gathers A, B and the
    // 27 parked slots 4 to 30. Those 29 go to slots 1 to 29, slot 30 is cleared, and the stored
    // count is 2.
    std::vector<TIndexDescriptor> slots;
    int persistent = 0;
    for (int s = 1; s <= count; ++s) {
        if (!header_.Descriptors[s].Temporary) {
            slots.push_back(header_.Descriptors[s]);
            ++persistent;
        }
    }
    for (int s = count + 1; s <= MaxSecondaryIndexes; ++s) slots.push_back(header_.Descriptors[s]);
    for (int s = 1; s <= MaxSecondaryIndexes; ++s) {
        std::size_t i = static_cast<std::size_t>(s - 1);
        if (i < slots.size() && !slots[i].Temporary)
            stored.Descriptors[s] = slots[i];
        else
            stored.Descriptors[s].Clear();
    }
    stored.SecondaryCount = static_cast<std::uint8_t>(persistent);
    return stored;
}

// A header read from the file holds the persistent indexes only; this process's temporary
// indexes go back into the places they had among them (or behind them when the persistent
// set changed), with their page caches.
void TIndexFile::KeepTemporaryDescriptors(TIndexHeader& fresh, const TIndexHeader& old)
{
    const int oldCount = std::min<int>(old.SecondaryCount, MaxSecondaryIndexes);
    std::vector<int> temporarySlots;
    int oldPersistent = 0;
    for (int s = 1; s <= oldCount; ++s) {
        if (old.Descriptors[s].Temporary)
            temporarySlots.push_back(s);
        else
            ++oldPersistent;
    }
    if (temporarySlots.empty()) return;
    const int freshCount = std::min<int>(fresh.SecondaryCount, MaxSecondaryIndexes);
    if (freshCount + static_cast<int>(temporarySlots.size()) > MaxSecondaryIndexes) {
        // No room: the stored set wins, the temporary indexes are gone.
        for (int s : temporarySlots) {
            for (auto& entry : caches_[s].Pages) pool_.Push(std::move(entry.second));
            caches_[s].Pages.clear();
            // The list ends are plain pointers to pages that now belong to the pool, so they have
            // to be reset together with the map.
            caches_[s].Newest = caches_[s].Oldest = nullptr;
        }
        return;
    }

    // Target layout: the fresh persistent descriptors in order, each temporary one at its
    // old slot when the persistent set kept its size, else behind them.
    std::vector<TIndexDescriptor> persistent(fresh.Descriptors.begin() + 1,
                                             fresh.Descriptors.begin() + 1 + freshCount);
    std::vector<TIndexDescriptor> behind(fresh.Descriptors.begin() + 1 + freshCount,
                                         fresh.Descriptors.begin() + 1 + MaxSecondaryIndexes);
    std::vector<int> placement(temporarySlots.size());
    std::vector<TIndexDescriptor> layout;
    std::size_t p = 0;
    std::size_t t = 0;
    // Example: the old slots are A, T, B with T temporary. If the stored header still has two
    // indexes, T returns to slot 2 between them. If it now has A, B, C, the places no longer match
    // and T goes behind them into slot 4.
    const bool samePlaces = freshCount == oldPersistent;
    for (int s = 1; s <= freshCount + static_cast<int>(temporarySlots.size()); ++s) {
        if (t < temporarySlots.size() && (samePlaces ? temporarySlots[t] == s : p >= persistent.size())) {
            layout.push_back(old.Descriptors[temporarySlots[t]]);
            placement[t] = s;
            ++t;
        } else {
            layout.push_back(persistent[p++]);
        }
    }
    for (const auto& d : behind) layout.push_back(d);
    // The layout holds one entry more than there are slots for each temporary index. The copy
    // stops at slot 30, so as many parked descriptors at the end are left out.
    for (int s = 1; s <= MaxSecondaryIndexes; ++s) fresh.Descriptors[s] = layout[static_cast<std::size_t>(s - 1)];
    fresh.SecondaryCount = static_cast<std::uint8_t>(freshCount + temporarySlots.size());

    // Move the temporary page caches with their descriptors (the persistent caches are
    // dropped by the change detection that read this header).
    std::array<TPageCache, IndexSlotCount> moved;
    // All temporary caches leave their old slots before one is placed, because the target of one
    // can be the source of another: when A, T1, T2 become A, B, T1, T2, T1 moves into slot 3 while
    // T2 still stands there.
    for (std::size_t i = 0; i < temporarySlots.size(); ++i) moved[placement[i]] = std::move(caches_[temporarySlots[i]]);
    for (std::size_t i = 0; i < temporarySlots.size(); ++i) {
        caches_[temporarySlots[i]] = TPageCache();
        caches_[temporarySlots[i]].Capacity = CacheLimit();
    }
    for (std::size_t i = 0; i < temporarySlots.size(); ++i) {
        int s = placement[i];
        // A persistent cache still at the target slot goes to the pool.
        for (auto& entry : caches_[s].Pages) pool_.Push(std::move(entry.second));
        caches_[s] = std::move(moved[s]);
        for (auto& [number, page] : caches_[s].Pages) {
            TPageIndexParams params = page->GetIndexParams();
            params.Slot = s;
            page->SetIndexParams(params);
        }
    }
}

// Answers false without touching the file when nothing is pending. A changed or forced header gets
// a new counter value, while one already counted by DeferHeaderWrite keeps its number. With the
// counter at 7, a change and DeferHeaderWrite make it 8, and the later write stores 8; a further
// change in between would make it 9.
bool TIndexFile::WriteHeader(bool force)
{
    // A header counted by DeferHeaderWrite is stored as it was then, its changed flag set.
    const bool asCounted = !force && !header_.Changed;
    if (asCounted && !headerUnwritten_) return false;
    if (!asCounted) header_.ChangeCount = NextChangeCount(header_.ChangeCount);
    std::uint8_t image[IndexHeaderSize];
    if (asCounted) header_.Changed = true;
    EncodeStoredHeader(image);
    if (asCounted) header_.Changed = false;
    if (context_.Encrypted) ScrambleBuffer(image, IndexHeaderSize, context_.SeedLow, context_.SeedHigh);
    WriteAt(0, image, IndexHeaderSize);
    if (!asCounted && table_ != nullptr) table_->SetModified();
    // Cleared only after the write has returned. If the write throws, the header is still pending
    // and the next call tries again.
    header_.Changed = false;
    headerUnwritten_ = false;
    return true;
}

// Counts the change at once and leaves the file write to a later WriteHeader. Changed is false
// afterwards although the file is behind, and headerUnwritten_ is what remembers that.
void TIndexFile::DeferHeaderWrite()
{
    if (!header_.Changed) return;
    header_.ChangeCount = NextChangeCount(header_.ChangeCount);
    if (table_ != nullptr) table_->SetModified();
    header_.Changed = false;
    headerUnwritten_ = true;
}

// Changed stays set, so the next WriteHeader raises the counter once more. HeaderChanged looks for
// a difference, so a step of two serves as well as a step of one.
void TIndexFile::MarkHeaderChanged()
{
    header_.ChangeCount = NextChangeCount(header_.ChangeCount);
    header_.Changed = true;
    if (table_ != nullptr) table_->SetModified();
}

void TIndexFile::EncodeStoredHeader(std::uint8_t* image) const
{
    // Without temporary indexes the stored header is the header itself.
    const auto temporary = [](const TIndexDescriptor& d) { return d.Temporary; };
    if (std::none_of(header_.Descriptors.begin() + 1, header_.Descriptors.begin() + 1 + MaxSecondaryIndexes, temporary))
        header_.EncodeTo(image);
    else
        StoredHeader().EncodeTo(image);
}

void TIndexFile::GetHeader(std::uint8_t* image) const { EncodeStoredHeader(image); }

void TIndexFile::SetRecordCount(std::int32_t count)
{
    // Setting the value already held leaves Changed alone and so causes no header write.
    if (header_.RecordCount != count) {
        header_.RecordCount = count;
        header_.Changed = true;
    }
}

// At INT32_MAX the count stays where it is instead of overflowing.
void TIndexFile::IncRecordCount() { SetRecordCount(header_.RecordCount + (header_.RecordCount < INT32_MAX ? 1 : 0)); }

// A count of 0 stays 0, and a negative one from a damaged header is brought to 0.
void TIndexFile::DecRecordCount() { SetRecordCount(header_.RecordCount > 0 ? header_.RecordCount - 1 : 0); }

void TIndexFile::SetSecondaryIndexCount(int count)
{
    count = std::clamp(count, 0, MaxSecondaryIndexes);
    if (header_.SecondaryCount != count) {
        header_.SecondaryCount = static_cast<std::uint8_t>(count);
        header_.Changed = true;
    }
}

void TIndexFile::SetInternalPrimaryIndex(bool value)
{
    if (header_.InternalPrimaryIndex != value) {
        header_.InternalPrimaryIndex = value;
        header_.Changed = true;
    }
    // CheckHeader allows an internal primary index no name, and DefinePrimaryIndex takes a key
    // size in slot 0 as an existing index. Wiping the slot also forgets the root page and the free
    // chain of a former primary index. On a slot already clear it changes nothing.
    if (value) ClearIndexDescriptor(PrimaryIndexSlot);
}

std::int32_t TIndexFile::GetRootPageNumber(int slot) const
{
    CheckSlot(slot);
    return header_.Descriptors[slot].RootPage;
}

void TIndexFile::SetRootPageNumber(int slot, std::int32_t page)
{
    CheckSlot(slot);
    TIndexDescriptor& d = header_.Descriptors[slot];
    if (d.RootPage != page) {
        d.RootPage = page;
        // Temporary indexes are not part of the stored header, so a new root of one gives no
        // reason to write it. The other setters follow the same rule.
        if (!d.Temporary) header_.Changed = true;
    }
}

std::int32_t TIndexFile::GetDataRootPageNumber(int slot) const
{
    CheckSlot(slot);
    return header_.Descriptors[slot].DataRootPage;
}

void TIndexFile::SetDataRootPageNumber(int slot, std::int32_t page)
{
    CheckSlot(slot);
    TIndexDescriptor& d = header_.Descriptors[slot];
    if (d.DataRootPage != page) {
        d.DataRootPage = page;
        if (!d.Temporary) header_.Changed = true;
    }
}

// Answers the page the next AllocPage for this slot would take: the head of its free chain or,
// when that is empty, the page that would be appended.
std::int32_t TIndexFile::GetFreePageNumber(int slot) const
{
    CheckSlot(slot);
    std::int32_t head = header_.Descriptors[slot].FreePage;
    return head != 0 ? head : GetNextPageNumber(slot);
}

void TIndexFile::SetFreePageNumber(int slot, std::int32_t page)
{
    CheckSlot(slot);
    TIndexDescriptor& d = header_.Descriptors[slot];
    if (d.FreePage != page) {
        d.FreePage = page;
        if (!d.Temporary) header_.Changed = true;
    }
}

// The index file and the private file number their pages separately, each from 1, so a page number
// means something only together with its slot. The take-back lists therefore hold pages of the
// private file under negative numbers.
std::int32_t TIndexFile::GetNextPageNumber(int slot) const
{
    return IsTemporarySlot(slot) ? privateNextPage_ : header_.NextPage;
}

void TIndexFile::SetNextPageNumber(int slot, std::int32_t page)
{
    if (IsTemporarySlot(slot)) {
        privateNextPage_ = page;
    } else if (header_.NextPage != page) {
        header_.NextPage = page;
        header_.Changed = true;
    }
}

// Pages count from 1 and NextPage is the number the next appended page gets: 1 means no pages, 8
// means pages 1 to 7. Pages of the private file are not included.
std::int32_t TIndexFile::GetPageCount() const { return header_.NextPage > 0 ? header_.NextPage - 1 : 0; }

// 0 passes because it stands for no page, such as the root of an empty tree.
bool TIndexFile::IsValidPageNumber(std::int32_t page) const
{
    if (page == 0) return true;
    return page >= 1 && page <= GetPageCount();
}

const TIndexDescriptor& TIndexFile::GetIndexDescriptor(int slot) const
{
    CheckSlot(slot);
    return header_.Descriptors[slot];
}

void TIndexFile::SetIndexDescriptor(int slot, const TIndexDescriptor& descriptor)
{
    CheckSlot(slot);
    std::uint8_t a[IndexDescriptorSize];
    std::uint8_t b[IndexDescriptorSize];
    // The comparison uses the stored form, so only a difference the file could show counts: two
    // names alike in their first 30 characters are equal here, and the old descriptor stays.
    header_.Descriptors[slot].EncodeTo(a);
    descriptor.EncodeTo(b);
    if (std::memcmp(a, b, IndexDescriptorSize) != 0) {
        header_.Descriptors[slot] = descriptor;
        if (!descriptor.Temporary) header_.Changed = true;
    }
}

void TIndexFile::SetIndexNameAndFields(int slot, const ShortString& name, int fieldCount,
                                       const std::uint16_t* fieldNumbers)
{
    CheckSlot(slot);
    TIndexDescriptor d = header_.Descriptors[slot];
    d.Name = ShortString(name.View().substr(0, MaxIndexNameLength));
    d.FieldCount = static_cast<std::uint8_t>(std::clamp(fieldCount, 0, MaxIndexFields));
    // Numbers of a longer earlier list must not stay behind the new count. Without this, setting
    // the single field 4 over 3, 5, 7 would store 4, 5, 7.
    d.FieldNumbers.fill(0);
    for (int i = 0; i < d.FieldCount; ++i) d.FieldNumbers[i] = fieldNumbers[i];
    SetIndexDescriptor(slot, d);
}

// Writes all 16 entries whatever the field count, so the caller's array needs room for
// MaxIndexFields numbers. The answer tells how many of them count.
int TIndexFile::GetIndexFieldNumbers(int slot, std::uint16_t* fieldNumbers) const
{
    CheckSlot(slot);
    const TIndexDescriptor& d = header_.Descriptors[slot];
    for (int i = 0; i < MaxIndexFields; ++i) fieldNumbers[i] = d.FieldNumbers[i];
    return std::min<int>(d.FieldCount, MaxIndexFields);
}

void TIndexFile::ClearIndexDescriptor(int slot)
{
    CheckSlot(slot);
    SetIndexDescriptor(slot, TIndexDescriptor());
}

// Slots behind SecondaryCount are not searched. The descriptor of a deleted index is parked there
// with its old name, which may be used again.
bool TIndexFile::IndexNameExists(const ShortString& name) const
{
    const int count = std::min<int>(header_.SecondaryCount, MaxSecondaryIndexes);
    for (int s = 0; s <= count; ++s)
        if (SameNameNoCase(header_.Descriptors[s].Name.View(), name.View())) return true;
    return false;
}

// ---- index definitions ----------------------------------------------------------------

bool TIndexFile::ValidNameStart(const ShortString& name) const
{
    std::string_view trimmed = TrimBlanks(name.View());
    if (trimmed.empty()) return false;
    return IsIdentStartChar(UpperCaseLocaleChar(0, 0, trimmed.front()));
}

void TIndexFile::CheckKeyFields(const TIndexDescriptor& definition, const ShortString& indexName) const
{
    if (table_ == nullptr) return;
    TDataFile& data = table_->GetDataFile();
    for (int i = 0; i < std::min<int>(definition.FieldCount, MaxIndexFields); ++i) {
        TFieldDescriptor field;
        // Only a field that is found and is a blob raises an error here. A number the table does
        // not know passes; CheckHeader refuses it later.
        if (data.FindFieldDescriptorByNumber(definition.FieldNumbers[i], field) && field.FieldType == fldBlob)
            vellum::RaiseEngineError(VELLUM_SEARCHCOLREQD, "", "", table_->GetDatabaseName().View(),
                                     table_->GetTableName().View(), field.FieldName.View(), indexName.View(), "");
    }
}

void TIndexFile::DefinePrimaryIndex(const TIndexDescriptor& definition)
{
    const ShortString primary("Primary");
    TIndexDescriptor& slot0 = header_.Descriptors[PrimaryIndexSlot];
    // A key size other than 0 marks the slot as taken. DeleteIndex on slot 0 clears it and so
    // makes room for a new definition.
    if (slot0.KeySize != 0) RaiseIndexError(VELLUM_PRIMARYKEYREDEFINE, primary);
    if (definition.FieldCount > MaxIndexFields) RaiseIndexError(VELLUM_INDEXLIMIT, primary);
    if (definition.FieldCount == 0) {
        SetInternalPrimaryIndex(true);
        return;
    }
    SetInternalPrimaryIndex(false);
    CheckKeyFields(definition, primary);
    // Starts from the slot's own descriptor, so members not set below, such as the page numbers,
    // are kept. The empty name and the forced Unique flag are what CheckHeader demands of slot 0.
    TIndexDescriptor d = slot0;
    d.Name.Clear();
    d.KeySize = definition.KeySize;
    d.Descending = definition.Descending;
    d.CaseInsensitive = definition.CaseInsensitive;
    d.Unique = true;
    d.Compression = definition.Compression;
    d.NoCounts = definition.NoCounts;
    d.FieldCount = definition.FieldCount;
    d.FieldDescending = definition.FieldDescending;
    d.FieldNumbers = definition.FieldNumbers;
    d.Temporary = false;
    SetIndexDescriptor(PrimaryIndexSlot, d);
}

void TIndexFile::AddSecondaryIndex(const TIndexDescriptor& definition)
{
    const int count = std::min<int>(header_.SecondaryCount, MaxSecondaryIndexes);
    if (count >= MaxSecondaryIndexes || definition.FieldCount > MaxIndexFields)
        RaiseIndexError(VELLUM_INDEXLIMIT, definition.Name);
    std::string_view name = TrimBlanks(definition.Name.View());
    if (name.empty()) RaiseIndexError(VELLUM_INDEXNAMEREQUIRED, definition.Name);
    if (!IsIdentStartChar(name.front())) RaiseIndexError(VELLUM_INVALIDINDEXNAME, definition.Name);
    for (int s = 1; s <= count; ++s)
        if (SameNameNoCase(header_.Descriptors[s].Name.View(), name)) RaiseIndexError(VELLUM_INDEXEXISTS, definition.Name);
    CheckKeyFields(definition, definition.Name);

    // With three indexes in use the new one takes slot 4. A persistent index takes over what is
    // parked there. For a temporary one, slots 4 to 29 move to 5 to 30, and what came round from
    // slot 30 is cleared out of slot 4.
    const int slot = count + 1;
    if (definition.Temporary) {
        // The slot's parked free chain stays for the next persistent index: move the slots
        // behind the ones in use up by one place.
        RotateSlots(slot, MaxSecondaryIndexes, false);
        // Pages still cached under the slot are pages of the ".IDX": written out and
        // dropped, they never stand for pages of the private file.
        if (!caches_[slot].Pages.empty()) {
            FlushPages(false);
            for (auto& entry : caches_[slot].Pages) pool_.Push(std::move(entry.second));
            caches_[slot].Pages.clear();
            caches_[slot].Newest = caches_[slot].Oldest = nullptr;
        }
        header_.Descriptors[slot].Clear();
        EnsurePrivateFile();
    }
    // Working on a copy of the parked descriptor is what hands its FreePage to a persistent index,
    // so pages freed by a deleted index are used again. The root is reset because the new tree
    // starts empty.
    TIndexDescriptor d = header_.Descriptors[slot];
    d.Name = ShortString(definition.Name.View().substr(0, MaxIndexNameLength));
    d.KeySize = definition.KeySize;
    d.Descending = definition.Descending;
    d.CaseInsensitive = definition.CaseInsensitive;
    d.Unique = definition.Unique;
    d.Compression = definition.Compression;
    d.NoCounts = definition.NoCounts;
    d.FieldCount = definition.FieldCount;
    d.FieldDescending = definition.FieldDescending;
    d.FieldNumbers = definition.FieldNumbers;
    d.Temporary = definition.Temporary;
    d.RootPage = 0;
    if (d.Temporary) {
        d.FreePage = 0;
        d.DataRootPage = 0;
    }
    header_.Descriptors[slot] = d;
    header_.SecondaryCount = static_cast<std::uint8_t>(slot);
    if (!d.Temporary) header_.Changed = true;
}

// Deleting slot 2 of A, B, C, D leaves A, C, D with a count of 3 and B parked in slot 4, where the
// next index is added. Without removeDescriptor, or with a slot behind the count, only the changed
// flag is set. For slot 0 the table goes back to the internal primary index.
void TIndexFile::DeleteIndex(int slot, bool removeDescriptor)
{
    CheckSlot(slot);
    const int count = std::min<int>(header_.SecondaryCount, MaxSecondaryIndexes);
    if (slot == PrimaryIndexSlot) {
        SetInternalPrimaryIndex(true);
    } else if (removeDescriptor && slot <= count) {
        const bool temporary = header_.Descriptors[slot].Temporary;
        if (temporary) {
            // Its pages lived in the private file: nothing is parked.
            for (auto& entry : caches_[slot].Pages) pool_.Push(std::move(entry.second));
            caches_[slot].Pages.clear();
            caches_[slot].Newest = caches_[slot].Oldest = nullptr;
            // Rotated to the very end instead of just behind the last index, so the parked
            // descriptors move down and stay directly behind the ones in use.
            RotateSlots(slot, MaxSecondaryIndexes, true);
            header_.Descriptors[MaxSecondaryIndexes].Clear();
        } else {
            // The removed descriptor goes just behind the new last one, so that its free
            // chain passes to the next index added.
            RotateSlots(slot, count, true);
        }
        header_.SecondaryCount = static_cast<std::uint8_t>(count - 1);
    }
    header_.Changed = true;
}

void TIndexFile::DropTemporaryIndexes()
{
    int count = std::min<int>(header_.SecondaryCount, MaxSecondaryIndexes);
    // Walks downwards because removing a slot pulls the later ones down by one place, and those
    // have already been looked at. Walking upwards would skip the slot that slides into s.
    for (int s = count; s >= 1; --s) {
        if (!header_.Descriptors[s].Temporary) continue;
        for (auto& entry : caches_[s].Pages) pool_.Push(std::move(entry.second));
        caches_[s].Pages.clear();
        caches_[s].Newest = caches_[s].Oldest = nullptr;
        RotateSlots(s, MaxSecondaryIndexes, true);
        header_.Descriptors[MaxSecondaryIndexes].Clear();
        --count;
    }
    // The changed flag is left alone, since the stored header never held these indexes.
    header_.SecondaryCount = static_cast<std::uint8_t>(count);
    DropPrivateFile();
}

// Moves slots first..last one place down (first goes to last) or up (last goes to first),
// with their page caches.
void TIndexFile::RotateSlots(int first, int last, bool down)
{
    if (first >= last) return;
    auto d0 = header_.Descriptors.begin();
    auto c0 = caches_.begin();
    // The second argument of std::rotate names the element that becomes the first. For slots 2 to
    // 5 holding B, C, D, E, down gives C, D, E, B and up gives E, B, C, D.
    if (down) {
        std::rotate(d0 + first, d0 + first + 1, d0 + last + 1);
        std::rotate(c0 + first, c0 + first + 1, c0 + last + 1);
    } else {
        std::rotate(d0 + first, d0 + last, d0 + last + 1);
        std::rotate(c0 + first, c0 + last, c0 + last + 1);
    }
    for (int s = first; s <= last; ++s) RelabelSlot(s);
}

// Gives the pages cached under a slot that slot's number.
void TIndexFile::RelabelSlot(int slot)
{
    // FreePage and TakeBackChange take the slot from the page itself. A page left with its old
    // number would end up on the free chain or in the cache of another index.
    for (auto& [number, page] : caches_[slot].Pages) {
        TPageIndexParams params = page->GetIndexParams();
        params.Slot = slot;
        page->SetIndexParams(params);
    }
}

// ---- private file of temporary indexes ------------------------------------------------

void TIndexFile::EnsurePrivateFile()
{
    if (privateFile_) return;
    ShortString directory = table_ != nullptr ? table_->GetPrivateDir() : ShortString();
    auto file = std::make_unique<TFileHandler>();
    file->SetFileName(MakeUniqueFileName(directory.View(), ".IDX", false));
    file->SetTemporary(true);
    file->CreateFile();
    // The member is set only once the file exists, so a failed CreateFile leaves no private file
    // behind and the next call starts afresh. Page numbers begin at 1 because 0 stands for no
    // page.
    privateFile_ = std::move(file);
    privateNextPage_ = 1;
}

void TIndexFile::DropPrivateFile()
{
    if (privateFile_) {
        // Taken out of the member first, so privateFile_ is empty whatever Close or DeleteFile
        // throws. Pages of temporary indexes have to be out of the caches by now, as
        // DropTemporaryIndexes sees to.
        std::unique_ptr<TFileHandler> file = std::move(privateFile_);
        try {
            file->Close();
            file->DeleteFile();
        } catch (...) {
            // A leftover temporary file is harmless.
        }
    }
    privateNextPage_ = 1;
}

// ---- page cache -----------------------------------------------------------------------

TPage* TIndexFile::FindCached(TPageCache& cache, std::int32_t pageNumber)
{
    // A descent and the count raise after it fetch the pages of one path again and again:
    // the newest few are tried before the search.
    TPage* probe = cache.Newest;
    for (int i = 0; i < 4 && probe != nullptr; ++i, probe = probe->older_)
        if (probe->GetPageNumber() == pageNumber) return probe;
    // Neither way of finding a page moves it in the list; GetPage does that for the page it hands
    // out.
    const auto it = cache.Pages.find(pageNumber);
    return it != cache.Pages.end() ? it->second.get() : nullptr;
}

void TIndexFile::MruUnlink(TPageCache& cache, TPage* page)
{
    if (page->newer_ != nullptr) page->newer_->older_ = page->older_;
    if (page->older_ != nullptr) page->older_->newer_ = page->newer_;
    // A page that is not in the list yet must come with both links null; then nothing here
    // changes. MruMoveToNewest calls this for a page InsertCached has just added.
    if (cache.Newest == page) cache.Newest = page->older_;
    if (cache.Oldest == page) cache.Oldest = page->newer_;
    page->newer_ = nullptr;
    page->older_ = nullptr;
}

void TIndexFile::MruMoveToNewest(TPageCache& cache, TPage* page)
{
    if (cache.Newest == page) return;
    MruUnlink(cache, page);
    page->older_ = cache.Newest;
    if (cache.Newest != nullptr) cache.Newest->newer_ = page;
    cache.Newest = page;
    // There is no oldest page only when the list was empty, and then the page becomes both ends.
    if (cache.Oldest == nullptr) cache.Oldest = page;
}

TPage* TIndexFile::InsertCached(int slot, std::unique_ptr<TPage> page)
{
    TPageCache& cache = caches_[slot];
    TPage* raw = page.get();
    // The page must have its number by now, since that is the map's key. A number already cached
    // is refused, because two objects for one page would let the changes in one overwrite those in
    // the other.
    if (!cache.Pages.try_emplace(raw->GetPageNumber(), std::move(page)).second) RaiseError(VELLUM_INDEXCORRUPT);
    MruMoveToNewest(cache, raw);
    return raw;
}

// Hands ownership to the caller, who reuses the object or returns it to the pool. Nothing is
// written here, so the callers pass only clean, unpinned pages. The pointer comparison makes sure
// the cached object is the very one meant.
std::unique_ptr<TPage> TIndexFile::RemoveCached(int slot, TPage* page)
{
    TPageCache& cache = caches_[slot];
    const auto it = cache.Pages.find(page->GetPageNumber());
    if (it == cache.Pages.end() || it->second.get() != page) RaiseError(VELLUM_INDEXCORRUPT);
    MruUnlink(cache, page);
    std::unique_ptr<TPage> owned = std::move(it->second);
    cache.Pages.erase(it);
    return owned;
}

// Answers an object that is in no cache and still lacks a page number: the caller sets the number,
// fills the page and then runs InsertCached. It tries in turn a pool object while there is room, a
// clean unpinned page of this cache, the same again after a flush, and last a larger cache.
std::unique_ptr<TPage> TIndexFile::TakePageObject(int slot)
{
    TPageCache& cache = caches_[slot];
    std::unique_ptr<TPage> page;
    if (cache.Pages.size() < cache.Capacity) {
        page = pool_.Pop();
    } else {
        // A dirty or pinned page the search passes goes to the newest end, so the searches of a
        // long transaction do not walk its changed pages again and again. The root, where every
        // descent starts, goes last: a descent deeper than the cache would evict it otherwise.
        const std::int32_t root = header_.Descriptors[slot].RootPage;
        auto findVictim = [&]() -> TPage* {
            TPage* spareRoot = nullptr;
            TPage* p = cache.Oldest;
            // The count is what ends the walk. A page passed over goes to the newest end, so with
            // three dirty pages the first one would come up again behind the third.
            for (std::size_t left = cache.Pages.size(); p != nullptr && left > 0; --left) {
                const bool free = !p->IsDirty() && p->GetPinCount() == 0;
                if (free && p->GetPageNumber() != root) return p;
                if (free) spareRoot = p;
                // Read before the move, which rewrites the links of the page.
                TPage* next = p->newer_;
                MruMoveToNewest(cache, p);
                p = next;
            }
            return spareRoot;
        };
        TPage* victim = findVictim();
        // While the table holds its transaction lock no page is written to make room; the changed
        // pages stay in memory and the cache grows instead.
        if (victim == nullptr && (table_ == nullptr || !table_->HoldsTransactionLock())) {
            FlushPages(IsTemporarySlot(slot));
            victim = findVictim();
        }
        if (victim != nullptr) {
            page = RemoveCached(slot, victim);
        } else {
            // Growing by an eighth spares a long transaction a search of its full cache on every take.
            cache.Capacity += std::max(TPageStack::Capacity, cache.Pages.size() / 8);
            page = pool_.Pop();
        }
    }
    page->SetOwner(this, &context_);
    page->SetIndexParams(ParamsForSlot(slot));
    // 0 means not kept in a change. A reused object must not carry the serial under which its
    // former page was kept, or KeepForTakeBack would skip the new one.
    page->keptIn_ = 0;
    page->ClearPins();
    page->SetFreed(false);
    return page;
}

// A page number is given out before its page is written, so the file can end short of it. The
// missing bytes may count as zeros only while the table is modified and the page is in the private
// file, the file is held exclusively, or the transaction lock is held. Without a table a short
// read is an error.
bool TIndexFile::ShortReadAccepted(bool temporary) const
{
    if (table_ == nullptr || !table_->IsModified()) return false;
    return temporary || Exclusive() || table_->HoldsTransactionLock();
}

void TIndexFile::ReadPageImage(bool temporary, std::int32_t pageNumber, std::uint8_t* image)
{
    TFileHandler& file = temporary ? static_cast<TFileHandler&>(*privateFile_) : *this;
    std::int32_t got = 0;
    got = file.ReadAt(static_cast<std::int64_t>(pageNumber) * IndexPageSize, image, IndexPageSize, true);
    if (got != IndexPageSize) {
        if (got < 0 || !ShortReadAccepted(temporary)) RaiseError(VELLUM_READERR);
        // The caller's image is not initialised, so the part the file did not supply is zeroed
        // before the page is loaded from it.
        std::memset(image + got, 0, static_cast<std::size_t>(IndexPageSize - got));
    }
}

// Answers the page pinned, and the caller has to release it with UnpinPage. Asking for the next
// page number appends a new page instead of reading one. False means the cursor detected a change
// before the read: no page was fetched, and the descent has to begin again from the header.
bool TIndexFile::GetPage(TCursorServices& cursor, std::int32_t pageNumber, TPage*& page, bool asFree)
{
    page = nullptr;
    const int slot = cursor.GetIndexSlot();
    CheckSlot(slot);
    const bool temporary = IsTemporarySlot(slot);
    if (temporary && !privateFile_) RaiseError(VELLUM_INDEXCORRUPT);
    const std::int32_t next = GetNextPageNumber(slot);
    if (pageNumber <= 0 || pageNumber > next) RaiseError(VELLUM_INDEXCORRUPT);
    TPageCache& cache = caches_[slot];

    if (pageNumber == next) {
        if (!PageLimitsAllow(pageNumber)) RaiseError(VELLUM_TABLEFULL);
        std::unique_ptr<TPage> fresh = TakePageObject(slot);
        fresh->SetPageNumber(pageNumber);
        fresh->Reset();
        page = InsertCached(slot, std::move(fresh));
        // The counter moves only when the new page stands in the cache, so an exception on the way
        // leaves the number to be given out again.
        SetNextPageNumber(slot, pageNumber + 1);
        // The sign tells the files apart: 12 is page 12 of the index file, -12 page 12 of the
        // private file.
        if (KeepingChange()) addedPages_.emplace_back(temporary ? -pageNumber : pageNumber, slot);
        page->Pin();
        return true;
    }

    TPage* cached = FindCached(cache, pageNumber);
    if (cached == nullptr) {
        if (table_ != nullptr && !table_->GetStrictChangeDetection() && cursor.LockReadDetectChanges())
            return false;
        std::uint8_t image[IndexPageSize];
        // The read comes before TakePageObject, which may evict a page, so a failed read costs the
        // cache nothing. The load and the link check run before InsertCached, so a page on which
        // either raises does not enter the cache.
        ReadPageImage(temporary, pageNumber, image);
        std::unique_ptr<TPage> fresh = TakePageObject(slot);
        fresh->SetPageNumber(pageNumber);
        fresh->LoadFromBuffer(image, asFree);
        fresh->CheckLinks(next - 1);
        cached = InsertCached(slot, std::move(fresh));
    } else {
        MruMoveToNewest(cache, cached);
    }
    if (cached->GetPageNumber() != pageNumber) RaiseError(VELLUM_INDEXCORRUPT);
    // The copy is made before the caller gets the page, while it still holds its state from before
    // the caller's edits.
    if (KeepingChange()) KeepForTakeBack(*cached, temporary);
    cached->Pin();
    page = cached;
    return true;
}

// Answers null while a change is being kept, because a page handed out here does not pass through
// KeepForTakeBack. The page is not pinned, so a later fetch may evict it and the pointer must not
// be held across one.
const TPage* TIndexFile::NewestCachedPage(int slot) const
{
    if (slot < 0 || slot >= IndexSlotCount || KeepingChange()) return nullptr;
    if (IsTemporarySlot(slot) && !privateFile_) return nullptr;
    return caches_[slot].Newest;
}

// ---- take-back of a change ----

void TIndexFile::BeginChange()
{
    // Nested calls only deepen the count; the header and images kept belong to the outermost
    // change. The new serial makes the marks on cached pages out of date at once, without a visit
    // to each page.
    if (changeDepth_++ > 0 || takenBackAsOne_) return;
    ++changeSerial_;
    keptHeader_ = header_;
    keptPrivateNextPage_ = privateNextPage_;
    SpareKeptImages();
    addedPages_.clear();
}

void TIndexFile::EndChange()
{
    // A call without a matching BeginChange does nothing, and an inner one only lowers the count.
    // Once the outermost change ends there is nothing left to take back, so TakeBackChange has to
    // come first.
    if (changeDepth_ == 0 || --changeDepth_ > 0) return;
    SpareKeptImages();
    addedPages_.clear();
}

void TIndexFile::SpareKeptImages()
{
    // Images beyond the 32 spare ones are freed by the clear below. An empty entry is one whose
    // image TakeBackChange has already given to the pool.
    for (auto& kept : keptPages_)
        if (spareImages_.size() < MaxSpareImages && kept.second) spareImages_.push_back(std::move(kept.second));
    keptPages_.clear();
}

void TIndexFile::KeepForTakeBack(TPage& page, bool temporary)
{
    // The first fetch in a change makes the copy; later fetches of the same object may already
    // show edits and must not replace it.
    if (page.keptIn_ == changeSerial_) return;
    const std::int32_t n = page.GetPageNumber();
    // A page added since the change began has no earlier state to return to: if the next page
    // number was 8 at the start, pages from 8 on are skipped. TakeBackChange handles them through
    // addedPages_.
    if (n >= (temporary ? keptPrivateNextPage_ : keptHeader_.NextPage)) return;
    const std::int32_t at = temporary ? -n : n;
    page.keptIn_ = changeSerial_;
    std::unique_ptr<TPage> image;
    if (!spareImages_.empty()) {
        image = std::move(spareImages_.back());
        spareImages_.pop_back();
    } else {
        image = PopPageObject();
    }
    image->Assign(page);
    image->SetDirty(page.IsDirty());
    keptPages_.emplace_back(at, std::move(image));
}

TPage* TIndexFile::CachedForTakeBack(int slot, std::int32_t pageNumber)
{
    if (TPage* page = FindCached(caches_[slot], pageNumber)) return page;
    // A page of the cache may not be written now: the caches grow instead.
    TPageCache& cache = caches_[slot];
    // With the capacity above the present size, TakePageObject takes a pool object straight away
    // and neither evicts nor flushes.
    cache.Capacity = std::max(cache.Capacity, cache.Pages.size() + 1);
    std::unique_ptr<TPage> fresh = TakePageObject(slot);
    fresh->SetPageNumber(pageNumber);
    // The file is not read, because both uses in TakeBackChange overwrite the page completely.
    fresh->Reset();
    return InsertCached(slot, std::move(fresh));
}

// Restores in a fixed order: first the kept page images, then the header, then the pages added
// since. The last step needs the restored header, because it builds on the free chains as they
// were. The restored pages are only marked dirty here; writing them is left to a later flush.
void TIndexFile::TakeBackChange()
{
    if (!KeepingChange()) return;
    std::unordered_set<std::int32_t> restored;
    for (auto& [at, image] : keptPages_) {
        // A page evicted and fetched again within one change is kept twice, as its new object
        // carries no mark. The first image is the one from before the change, so later ones are
        // passed over.
        if (!restored.insert(at).second) continue;
        const int slot = image->GetIndexSlot();
        if (slot < 0 || slot >= IndexSlotCount) continue;
        TPage* page = CachedForTakeBack(slot, at < 0 ? -at : at);
        page->Assign(*image);
        page->SetDirty(true);
        pool_.Push(std::move(image));
    }
    keptPages_.clear();
    // The descriptors and counters as they were; the pages the change added stay in the
    // file, on the free chain of the index that took them.
    const std::int32_t changeCount = header_.ChangeCount;
    // The page counters and the change counter do not go back. With a next page of 8 at the start
    // and 10 now, pages 8 and 9 stay part of the file. A lowered change counter could repeat a
    // number already stored for another state of the file.
    const std::int32_t nextPage = std::max(header_.NextPage, keptHeader_.NextPage);
    const std::int32_t privateNext = std::max(privateNextPage_, keptPrivateNextPage_);
    header_ = keptHeader_;
    header_.ChangeCount = changeCount;
    header_.NextPage = nextPage;
    privateNextPage_ = privateNext;
    // Each added page goes to the front of its index's chain: with page 5 as the head and 8 and 9
    // added, the chain becomes 9, 8, 5.
    for (const auto& [at, slot] : addedPages_) {
        TPage* page = CachedForTakeBack(slot, at < 0 ? -at : at);
        page->Reset();
        page->SetIndexParams(ParamsForSlot(slot));
        page->SetNextPage(header_.Descriptors[slot].FreePage);
        page->SetFreed(true);
        page->SetDirty(true);
        header_.Descriptors[slot].FreePage = page->GetPageNumber();
    }
    addedPages_.clear();
    header_.Changed = true;
}

void TIndexFile::UnpinPage(TPage* page)
{
    if (page != nullptr) page->Unpin();
}

// Takes the head of the slot's free chain or, when the chain is empty, appends a page. The page
// comes back pinned and reset. A change detected during the fetch is raised as an error here,
// since there is no restart to report.
TPage* TIndexFile::AllocPage(TCursorServices& cursor)
{
    const int slot = cursor.GetIndexSlot();
    CheckSlot(slot);
    const std::int32_t head = header_.Descriptors[slot].FreePage;
    const std::int32_t next = GetNextPageNumber(slot);
    // A head equal to the next page number must not get through: GetPage would append a new page
    // instead of reading a freed one.
    if (head < 0 || head >= next) RaiseError(VELLUM_INDEXCORRUPT);
    TPage* page = nullptr;
    if (!GetPage(cursor, head != 0 ? head : next, page, true) || page == nullptr) RaiseError(VELLUM_INDEXCORRUPT);
    if (head != 0) {
        // A free-chain head must be a freed page, never one of a live tree. A live page
        // loaded as free holds no entries: it leaves the cache again.
        if (!page->IsFreed() && (page->GetKeyCount() > 0 || page->GetStoredCount() > 0)) {
            page->Unpin();
            if (page->GetPinCount() == 0 && !page->IsDirty() && page->GetKeyCount() == 0)
                pool_.Push(RemoveCached(slot, page));
            RaiseError(VELLUM_INDEXCORRUPT);
        }
        std::int32_t following = page->GetNextPage();
        // The link is checked before it becomes the new head. A page that names itself would be
        // handed out again and again while already in use.
        if (following < 0 || following >= next || following == head) {
            page->Unpin();
            RaiseError(VELLUM_INDEXCORRUPT);
        }
        SetFreePageNumber(slot, following);
    }
    // Set again because a page cached since an earlier use of the slot may still carry the key
    // size and flags of the index defined there before.
    page->SetIndexParams(ParamsForSlot(slot));
    page->Reset();
    return page;
}

// Puts the page at the front of its index's chain: with page 5 as the head, freeing page 9 links 9
// to 5 and makes 9 the head. The slot comes from the page, and the cursor's is used only when that
// one is out of range. The page stays cached, and its pins are left to the caller.
void TIndexFile::FreePage(TCursorServices& cursor, TPage* page)
{
    if (page == nullptr) return;
    int slot = page->GetIndexSlot();
    if (slot < 0 || slot >= IndexSlotCount) slot = cursor.GetIndexSlot();
    CheckSlot(slot);
    page->SetNextPage(header_.Descriptors[slot].FreePage);
    page->SetKeyCount(0);
    page->SetFreed(true);
    page->SetDirty(true);
    SetFreePageNumber(slot, page->GetPageNumber());
}

// A null answer has two meanings: with restart false the tree is empty, with restart true a change
// was detected and the caller has to begin again.
TPage* TIndexFile::GetRootPage(TCursorServices& cursor, bool& restart)
{
    restart = false;
    const int slot = cursor.GetIndexSlot();
    CheckSlot(slot);
    const std::int32_t root = header_.Descriptors[slot].RootPage;
    if (root == 0) return nullptr;
    // A root is a page of the file; fetching the next page number would append one.
    if (root < 0 || root >= GetNextPageNumber(slot)) RaiseError(VELLUM_INDEXCORRUPT);
    TPage* page = nullptr;
    if (!GetPage(cursor, root, page)) {
        restart = true;
        return nullptr;
    }
    return page;
}

TPage* TIndexFile::GetDataRootPage(TCursorServices& cursor)
{
    const int slot = cursor.GetIndexSlot();
    CheckSlot(slot);
    // Where GetRootPage reports a restart, this tries again itself. The root is read anew in each
    // round because a detected change can have replaced the header.
    for (;;) {
        const std::int32_t root = header_.Descriptors[slot].DataRootPage;
        if (root == 0) return nullptr;
        if (root < 0 || root >= GetNextPageNumber(slot)) RaiseError(VELLUM_INDEXCORRUPT);
        TPage* page = nullptr;
        if (GetPage(cursor, root, page)) return page;
    }
}

void TIndexFile::WriteRun(bool temporary, const std::vector<TPage*>& run, std::size_t first, std::size_t count)
{
    const std::int64_t low = run[first]->GetPageNumber();
    // Needs the run sorted by page number. Pages 4, 5 and 8 give a span of 5 with a count of 3, so
    // pages 6 and 7 have to be read in and are written back as they were.
    const auto span = static_cast<std::size_t>(run[first + count - 1]->GetPageNumber() - low) + 1;
    const std::size_t bytes = span * IndexPageSize;
    // The buffer grows in steps of 4096 bytes, 5000 becoming 8192, and never shrinks here, so
    // later runs mostly reuse it.
    if (writeBuffer_.size() < bytes) writeBuffer_.resize((bytes + 4095) / 4096 * 4096);
    TFileHandler& file = temporary ? static_cast<TFileHandler&>(*privateFile_) : *this;
    const std::int64_t offset = low * IndexPageSize;
    bool readWhole = false;
    if (span != count) {
        // The pages between as the file holds them; past its end, the zeros a write beyond
        // the end leaves there anyway.
        const std::int32_t got = file.ReadAt(offset, writeBuffer_.data(), static_cast<std::int32_t>(bytes), true);
        if (got < 0) RaiseError(VELLUM_READERR);
        std::fill(writeBuffer_.begin() + got, writeBuffer_.begin() + static_cast<std::ptrdiff_t>(bytes), 0);
        // Read whole, the run holds the previous images of its changed pages: each stretch of
        // them is kept, the pages between go back as read.
        readWhole = static_cast<std::size_t>(got) == bytes;
        if (readWhole)
            file.KeepChangedImages(offset, writeBuffer_.data(), IndexPageSize, count, [&](std::size_t i) {
                return static_cast<std::size_t>(run[first + i]->GetPageNumber() - low);
            });
    }
    for (std::size_t i = 0; i < count; ++i) {
        TPage* page = run[first + i];
        page->SaveToBuffer(writeBuffer_.data() + static_cast<std::size_t>(page->GetPageNumber() - low) * IndexPageSize);
    }
    try {
        if (readWhole)
            file.WriteReadRegion(offset, writeBuffer_.data(), static_cast<std::int32_t>(bytes));
        else
            file.WriteAt(offset, writeBuffer_.data(), static_cast<std::int32_t>(bytes));
    } catch (...) {
        // Not written: the pages keep their changes for the next flush.
        for (std::size_t i = 0; i < count; ++i) run[first + i]->SetDirty(true);
        // Passed on so that FlushPages stops at this run. Runs written before it stay written, and
        // those behind it have not been touched and are still dirty.
        throw;
    }
}

// Writes the dirty pages of either the index file or the private file; the two cannot be mixed
// because their page numbers overlap. A pinned page is passed over and stays dirty for a later
// flush. The answer tells whether something was written. The header is not part of this:
// WriteHeader stores it separately.
bool TIndexFile::FlushPages(bool temporary)
{
    if (header_.SecondaryCount > 32) return false;
    if (temporary && !privateFile_) return false;
    std::vector<TPage*> dirty;
    for (int s = 0; s < IndexSlotCount; ++s) {
        const bool slotTemporary = IsTemporarySlot(s);
        // Slots 31 and 32 are never temporary, so they take part only in a flush of the index
        // file.
        if (s > MaxSecondaryIndexes ? temporary : slotTemporary != temporary) continue;
        for (auto& [number, page] : caches_[s].Pages)
            if (page->IsDirty() && page->GetPinCount() == 0) dirty.push_back(page.get());
    }
    if (dirty.empty()) return false;
    std::sort(dirty.begin(), dirty.end(),
              [](const TPage* a, const TPage* b) { return a->GetPageNumber() < b->GetPageNumber(); });
    // Pages of different slots never share a number; a repeat is damage.
    for (std::size_t i = 1; i < dirty.size(); ++i)
        if (dirty[i]->GetPageNumber() == dirty[i - 1]->GetPageNumber()) RaiseError(VELLUM_INDEXCORRUPT);
    std::size_t start = 0;
    for (std::size_t i = 1; i <= dirty.size(); ++i) {
        // Closes the run before page i. Dirty pages 10 and 14 have three pages between them and
        // share a write (4 is not above 4), while 10 and 15 are parted. A run that starts at 10
        // ends at 265 at the latest, since 266 - 10 reaches 256. The extra round with i at the end
        // closes the last run.
        if (i == dirty.size() || dirty[i]->GetPageNumber() - dirty[i - 1]->GetPageNumber() > MaxRunGapPages + 1 ||
            dirty[i]->GetPageNumber() - dirty[start]->GetPageNumber() >= MaxRunPages) {
            WriteRun(temporary, dirty, start, i - start);
            start = i;
        }
    }
    if (table_ != nullptr) table_->SetModified();
    return true;
}

// Nothing is written and neither the dirty flag nor the pins are looked at: unsaved changes are
// gone, and no caller may still hold a page of these slots.
void TIndexFile::DropCachedPages(bool temporary)
{
    for (int s = 0; s < IndexSlotCount; ++s) {
        const bool slotTemporary = IsTemporarySlot(s);
        if (s > MaxSecondaryIndexes ? temporary : slotTemporary != temporary) continue;
        TPageCache& cache = caches_[s];
        // An empty map's clear still wipes its buckets: most slots hold no page.
        if (!cache.Pages.empty()) {
            for (auto& entry : cache.Pages) pool_.Push(std::move(entry.second));
            cache.Pages.clear();
        }
        cache.Newest = cache.Oldest = nullptr;
    }
}

// Brings caches that grew back towards the limit by evicting their oldest clean, unpinned pages.
// When none is left the slot's file is flushed once, and if that frees none either, the loop gives
// up on the slot. The transaction lock is not consulted before the flush, unlike in
// TakePageObject, so the caller has to choose a moment when changed pages may be written.
void TIndexFile::TrimPageCaches()
{
    const std::size_t limit = CacheLimit();
    for (int s = 0; s < IndexSlotCount; ++s) {
        TPageCache& cache = caches_[s];
        bool flushed = false;
        while (cache.Pages.size() > limit) {
            TPage* victim = nullptr;
            for (TPage* p = cache.Oldest; p != nullptr; p = p->newer_)
                if (!p->IsDirty() && p->GetPinCount() == 0) {
                    victim = p;
                    break;
                }
            if (victim == nullptr) {
                if (flushed) break;
                FlushPages(IsTemporarySlot(s));
                flushed = true;
                continue;
            }
            pool_.Push(RemoveCached(s, victim));
        }
        // Takes back the growth from TakePageObject and WidenPageCache, but not below the pages
        // that could not be evicted.
        cache.Capacity = std::max(cache.Pages.size(), limit);
    }
}

// Only raises the capacity, and only until the next TrimPageCaches; a smaller number changes
// nothing.
void TIndexFile::WidenPageCache(int slot, std::size_t pages)
{
    CheckSlot(slot);
    caches_[slot].Capacity = std::max(caches_[slot].Capacity, pages);
}

std::unique_ptr<TPage> TIndexFile::PopPageObject()
{
    std::unique_ptr<TPage> page = pool_.Pop();
    page->SetOwner(this, &context_);
    return page;
}

void TIndexFile::PushPageObject(std::unique_ptr<TPage> page) { pool_.Push(std::move(page)); }

std::size_t TIndexFile::GetCachedPageCount(int slot) const
{
    CheckSlot(slot);
    return caches_[slot].Pages.size();
}

std::size_t TIndexFile::GetPageCacheCapacity(int slot) const
{
    CheckSlot(slot);
    return caches_[slot].Capacity;
}

// Tells whether one more page of the slot can be fetched while pageNumber stays cached and the
// cache does not grow. That page is therefore not counted as one to evict. False is an estimate: a
// clean page behind the eight oldest is not seen.
bool TIndexFile::CanTakePageBeside(int slot, std::int32_t pageNumber) const
{
    CheckSlot(slot);
    const TPageCache& cache = caches_[slot];
    if (cache.Pages.size() < cache.Capacity) return true;
    // A look at the oldest few, where a fetch finds its victim: a cache of dirty or pinned
    // pages would widen instead.
    constexpr int Looked = 8;
    const TPage* p = cache.Oldest;
    for (int i = 0; p != nullptr && i < Looked; ++i, p = p->newer_)
        if (p->GetPageNumber() != pageNumber && !p->IsDirty() && p->GetPinCount() == 0) return true;
    return false;
}

// ---- life cycle -----------------------------------------------------------------------

void TIndexFile::CreateFile()
{
    // Beyond this call the new header exists only in memory. Changed is set below, so the next
    // WriteHeader stores it.
    TFileHandler::CreateFile();
    RefreshContext();
    // Has to come before header_ is replaced, because the temporary flags of the old descriptors
    // decide which caches belong to the index file.
    DropCachedPages(false);
    rawHeader_.fill(0);
    header_ = TIndexHeader();
    headerUnwritten_ = false;
    header_.Version = IndexFileVersion;
    header_.NextPage = 1;
    // No primary index yet: slot 0 stays empty, as the internal primary index has it.
    header_.InternalPrimaryIndex = true;
    TIndexDescriptor& deleted = header_.Descriptors[SysDeletedSlot];
    deleted.Name = "Sys Deleted";
    deleted.KeySize = 5;
    deleted.Compression = kcNone;
    TIndexDescriptor& text = header_.Descriptors[SysTextSlot];
    text.Name = "Sys Text";
    text.KeySize = 68;
    text.Compression = kcBoth;
    header_.RecordCount = 0;
    header_.Changed = true;
    const std::size_t limit = CacheLimit();
    for (auto& cache : caches_) cache.Capacity = limit;
}

void TIndexFile::Open() { OpenFile(false); }

void TIndexFile::OpenForRepair() { OpenFile(true); }

void TIndexFile::OpenFile(bool forRepair)
{
    if (IsOpen()) return;
    TFileHandler::Open();
    try {
        // Emptied before the read so that KeepTemporaryDescriptors finds no temporary indexes from
        // an earlier use of the object to carry over.
        header_ = TIndexHeader();
        headerShort_ = GetFileSize() < IndexHeaderSize;
        ReadHeader();
        if (header_.Version != IndexFileVersion && !forRepair) RaiseError(VELLUM_OLDVERSION);
        // A count beyond the 33 slots cannot be read at all; 31 and 32 open (every use
        // stops at slot 30) and are refused by CheckHeader, so that a repair can reach them.
        // The repair holds a larger count at 32 in memory and clamps it.
        if (header_.SecondaryCount > SysTextSlot) {
            if (!forRepair) RaiseError(VELLUM_HEADERCORRUPT);
            header_.SecondaryCount = SysTextSlot;
        }
    } catch (...) {
        // A file whose header is refused must not stay open, or the next Open would return at once
        // and take it as accepted.
        TFileHandler::Close();
        throw;
    }
    const std::size_t limit = CacheLimit();
    for (auto& cache : caches_) cache.Capacity = limit;
}

void TIndexFile::CloseKeepingCache(const platform::win::FileStamp& stamp, bool opened)
{
    takenBackAsOne_ = false;
    DropTemporaryIndexes();
    DropCachedPages(true);
    // The header and the cached pages of the index file stay in memory. This mark lets
    // ReopenKeepingCache trust them without reading the header, so it is set only when the caller
    // passes opened and no header change is pending.
    keptHeaderStored_ = opened && !IsHeaderChanged();
    CloseKeepingDescriptor(stamp);
}

bool TIndexFile::ReopenKeepingCache()
{
    // The mark holds for one reopening only. A true answer means the kept pages still match the
    // file. On false HeaderChanged has already taken over the stored header, and the kept pages of
    // the index file are out of date.
    const bool stored = std::exchange(keptHeaderStored_, false);
    TFileHandler::Open();
    return stored || !HeaderChanged();
}

// Stores neither the header nor dirty pages: the caches go to the pool as they are. A caller that
// wants its changes in the file runs FlushPages and WriteHeader first.
void TIndexFile::Close()
{
    keptHeaderStored_ = false;
    takenBackAsOne_ = false;
    DropTemporaryIndexes();
    DropCachedPages(true);
    DropCachedPages(false);
    TFileHandler::Close();
}

void TIndexFile::Empty()
{
    WriteAt(IndexHeaderSize, nullptr, 0);
    if (table_ != nullptr && table_->GetForceBufferFlush()) Flush();
    header_.Version = IndexFileVersion;
    header_.NextPage = 1;
    header_.RecordCount = 0;
    // The definitions stay and only the page numbers go, in the parked slots too, since a free
    // chain left there would lead to pages that are numbered anew from 1. The page caches are not
    // touched here.
    for (int s = 0; s < IndexSlotCount; ++s) {
        header_.Descriptors[s].RootPage = 0;
        header_.Descriptors[s].FreePage = 0;
        header_.Descriptors[s].DataRootPage = 0;
    }
    header_.Changed = true;
}

// Raises at the first contradiction it meets. The key fields are looked up in the data file, so
// without a table a header that has key fields is refused. The name lengths come from rawHeader_,
// so the check applies to a header read before.
void TIndexFile::CheckHeader()
{
    if (header_.Version != IndexFileVersion) RaiseError(VELLUM_OLDVERSION);
    if (header_.SecondaryCount > MaxSecondaryIndexes || header_.NextPage < 1) RaiseError(VELLUM_HEADERCORRUPT);
    TDataFile* data = table_ != nullptr ? &table_->GetDataFile() : nullptr;
    const int count = header_.SecondaryCount;

    auto fieldOf = [&](std::uint16_t number, TFieldDescriptor& field) {
        return data != nullptr && data->FindFieldDescriptorByNumber(number, field);
    };
    auto checkPages = [&](const TIndexDescriptor& d) {
        // Page numbers of a temporary index refer to the private file, and IsValidPageNumber knows
        // only the range of the index file.
        if (d.Temporary) return;
        if (!IsValidPageNumber(d.RootPage) || !IsValidPageNumber(d.FreePage) || !IsValidPageNumber(d.DataRootPage))
            RaiseError(VELLUM_HEADERCORRUPT);
    };
    auto checkFieldList = [&](const TIndexDescriptor& d, int slot) {
        // The name length is taken from the raw bytes: a stored 45 has become 30 in the decoded
        // name and would look correct there.
        if (d.FieldCount > MaxIndexFields || rawHeader_[IndexHeaderDescriptorsOffset + IndexDescriptorSize * slot] > MaxIndexNameLength)
            RaiseError(VELLUM_HEADERCORRUPT);
        // The list ends at its first 0; a nonzero number right behind that 0 is a gap.
        for (int i = 0; i < MaxIndexFields; ++i) {
            if (d.FieldNumbers[i] != 0) continue;
            if (i + 1 < MaxIndexFields && d.FieldNumbers[i + 1] != 0) RaiseError(VELLUM_HEADERCORRUPT);
            break;
        }
    };

    for (int s = 0; s <= count; ++s) {
        const TIndexDescriptor& d = header_.Descriptors[s];
        if (d.Temporary) continue;
        const bool internalPrimary = s == PrimaryIndexSlot && header_.InternalPrimaryIndex;
        if (s == PrimaryIndexSlot) {
            if (!d.Name.empty()) RaiseError(VELLUM_HEADERCORRUPT);
            if (!internalPrimary && !d.Unique) RaiseError(VELLUM_HEADERCORRUPT);
        } else {
            if (!ValidNameStart(d.Name)) RaiseError(VELLUM_HEADERCORRUPT);
            for (int other = 1; other <= count; ++other)
                if (other != s && SameNameNoCase(header_.Descriptors[other].Name.View(), d.Name.View()))
                    RaiseError(VELLUM_HEADERCORRUPT);
        }
        checkFieldList(d, s);
        if (d.Compression > kcBoth) RaiseError(VELLUM_HEADERCORRUPT);
        int keySum = 0;
        for (int i = 0; i < d.FieldCount; ++i) {
            TFieldDescriptor field;
            if (d.FieldNumbers[i] == 0 || !fieldOf(d.FieldNumbers[i], field) || field.FieldType == fldBlob)
                RaiseError(VELLUM_HEADERCORRUPT);
            // Each field adds its key size and one byte more. Fields with key sizes 4 and 20 give
            // 5 + 21 = 26, so a unique index must have 26 stored as its key size and a non-unique
            // one 30.
            keySum += FieldKeySize(field) + 1;
        }
        if (keySum > MaxKeySize || (keySum == 0 && !internalPrimary)) RaiseError(VELLUM_HEADERCORRUPT);
        // The stored key size is the fields' sum, plus the record identifier suffix of a
        // non-unique index.
        if (!internalPrimary && d.KeySize != keySum + (d.Unique ? 0 : RecordIdSuffixSize))
            RaiseError(VELLUM_HEADERCORRUPT);
        checkPages(d);
    }

    // The text slot lies outside the loop above. Its key size is not derived from its fields, so
    // only the field list, the field types and the page numbers are checked.
    const TIndexDescriptor& text = header_.Descriptors[SysTextSlot];
    checkFieldList(text, SysTextSlot);
    for (int i = 0; i < text.FieldCount; ++i) {
        TFieldDescriptor field;
        if (!fieldOf(text.FieldNumbers[i], field) ||
            !(field.FieldType == fldString || (field.FieldType == fldBlob && field.SubType == TextBlobSubType)))
            RaiseError(VELLUM_HEADERCORRUPT);
    }
    checkPages(text);
}

// Takes the header from a reply instead of the file. The image is used as it arrives, without
// unscrambling, and temporary indexes held before are not carried over. An item of another length
// raises an error before header_ is touched.
void TIndexFile::ReadRemoteHeader()
{
    std::uint8_t image[IndexHeaderSize] = {};
    if (table_ == nullptr || table_->ReadReplyItem(image, IndexHeaderSize) != IndexHeaderSize)
        RaiseError(VELLUM_UNCOMPRESS);
    RefreshContext();
    std::memcpy(rawHeader_.data(), image, IndexHeaderSize);
    header_ = TIndexHeader::DecodeFrom(image);
    header_.Changed = false;
    headerUnwritten_ = false;
}

void TIndexFile::ReadRemoteRecordCount()
{
    std::uint8_t item[4] = {};
    if (table_ == nullptr || table_->ReadReplyItem(item, sizeof item) != sizeof item) RaiseError(VELLUM_UNCOMPRESS);
    // Set directly and not through SetRecordCount: a count that was received is no change of this
    // process and must not cause a header write.
    header_.RecordCount = GetI32(item);
}

void TIndexFile::ReadRemoteRecordCountFromCursor() { ReadRemoteRecordCount(); }

// ---- locks ----------------------------------------------------------------------------

bool TIndexFile::LockRead(std::int32_t& slot) { return LockReadSlot(*this, slot); }
// Takes the slot that LockRead filled in. It is not remembered here, so the caller has to keep it
// between the two calls.
bool TIndexFile::UnlockRead(std::int32_t slot) { return UnlockReadSlot(*this, slot); }
bool TIndexFile::LockWrite() { return LockWriteRange(*this); }
bool TIndexFile::UnlockWrite() { return UnlockWriteRange(*this); }

}  // namespace vellum
