/*
 * Damages copies of a sound table in repeatable ways and reports how verification and repair cope
 * with them. TCampaignTable builds the table once and keeps its file bytes, its records and the
 * owner of each BLOB block, while TCampaignDamager supplies the random draws. RunCampaignRound
 * mixes several damages, and RunCatalogueCopy makes one of a chosen kind through ApplyDamage. Both
 * restore the sound files first, note which records and memos the damage touches, then verify,
 * repair and verify again, and LostSoundRecords uses those notes to compare the rest with the
 * model. Outcomes come back as data, so the caller decides what counts as a failure.
 */
#pragma once
// The random damage campaign of the verify-and-repair run, free of the test framework so
// that a benchmark runs it longer: a table of a few thousand records, a model of what it
// held, and rounds that damage record bytes, index pages, BLOB blocks and file ends with a
// fixed seed (and header values an ordinary open refuses), verify, repair and verify again.

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/tables/RepairMessages.h"
#include "tests/engine/core/maintenance/VerifyRepairFixture.h"

namespace verifytest {

// Fields added to the customer's for the wide campaign table (numbers after Notes).
constexpr std::uint16_t CityField = 5;

// Must run before the table is created. The field numbers 5 to 14 are fixed here, so the
// definition has to hold exactly four fields beforehand; otherwise number and position in Fields
// drift apart, and FillMore looks fields up by number minus one.
inline void WidenDefinition(TVerifyTable& t)
{
    TDefinition& d = t.Definition;
    d.Fields.push_back(MakeField(CityField, "City", fldString, 24));
    d.Fields.push_back(MakeField(6, "Born", fldDate));
    d.Fields.push_back(MakeField(7, "Amount", fldFloat));
    d.Fields.push_back(MakeField(8, "Paid", fldBoolean));
    d.Fields.push_back(MakeField(9, "Visits", fldSmallInt));
    d.Fields.push_back(MakeField(10, "Seen", fldTimestamp));
    d.Fields.push_back(MakeField(11, "Big", fldLargeInt));
    d.Fields.push_back(MakeField(12, "Code", fldBytes, 6));
    d.Fields.push_back(MakeField(13, "Opened", fldTime));
    d.Fields.push_back(MakeField(14, "Small", fldWord));
    d.AddSecondary("ByCity", {CityField});
    // AddSecondary increments SecondaryCount before it fills the slot, so SecondaryCount is the
    // slot of the index just added. The same holds for ByBorn below.
    d.Indexes[static_cast<std::size_t>(d.SecondaryCount)].CaseInsensitive = true;
    d.Indexes[static_cast<std::size_t>(d.SecondaryCount)].Descending = true;
    d.AddSecondary("ByBorn", {6, 7});
    d.Indexes[static_cast<std::size_t>(d.SecondaryCount)].FieldDescending[0] = 1;
    // The function is stored in the table it refers to and captures it by reference, so the table
    // must stay at its address. Offsets are read from t.Fields when a record is filled, not now,
    // when they are not yet worked out.
    t.FillMore = [&t](std::uint8_t* b, std::int32_t n) {
        // Sets the flag byte in front of a field to 1, marking it as holding a value, and returns
        // the address of the value itself, one byte after the field's offset.
        auto at = [&](std::uint16_t field) {
            const TFieldDescriptor& f = t.Fields[field - 1u];
            b[f.Offset] = 1;
            return b + f.Offset + 1;
        };
        // Three spellings of one city differ only in case, so the case-insensitive index gets many
        // equal keys. For example, records 7, 8 and 9 get "Boston", "boston" and "BOSTON".
        static const char* const cities[] = {"Boston", "boston", "BOSTON", "Denver", "Austin", "Zurich", "Ägypten"};
        const std::string city = cities[n % 7];
        std::memcpy(at(CityField), city.data(), city.size());
        // The date repeats every 400 records, so ByBorn needs its second field to tell them apart:
        // records 1 and 401 share 730001 but have the amounts 1.25 and 501.25.
        PutI32(at(6), 730000 + n % 400);
        const double amount = n * 1.25;
        std::memcpy(at(7), &amount, sizeof amount);
        PutU16(at(8), static_cast<std::uint16_t>(n % 2));
        PutU16(at(9), static_cast<std::uint16_t>(n % 300));
        const double seen = 730000.0 * 86400000.0 + n * 1000.0;
        std::memcpy(at(10), &seen, sizeof seen);
        // Widened before the multiplication, because the product leaves the 32-bit range from n =
        // 3 on (3000000021).
        const std::int64_t big = static_cast<std::int64_t>(n) * 1000000007LL;
        std::memcpy(at(11), &big, sizeof big);
        for (int i = 0; i < 6; ++i) at(12)[i] = static_cast<std::uint8_t>(n + i);
        // The remainder keeps the value below 86400000: n = 86660 gives 86400020, which becomes
        // 20.
        PutI32(at(13), (n * 997) % 86400000);
        PutU16(at(14), static_cast<std::uint16_t>(n * 3));
    };
}

// The sound table and what a round compares the repaired one with.
struct TCampaignTable {
    TVerifyTable Table;
    // The bytes of the data, index and BLOB files, in that order; the restoring code relies on the
    // positions 0, 1 and 2.
    std::vector<std::vector<std::uint8_t>> Sound;
    // Record n, counted from 1 in physical order, is at position n - 1.
    std::vector<TRecordView> Model;
    // Owner record of each BLOB block of the sound table (0 = none).
    std::vector<std::int32_t> BlockOwner;
    std::size_t RecordSize = 0;
    // Offset of the first record in the data file, behind the header and the field descriptors.
    // Record n starts at RecordsStart + (n - 1) * RecordSize.
    std::size_t RecordsStart = 0;

    // wide: the customer's fields and more of every kind of value, with a case-insensitive
    // descending index and a descending two-field index besides the customer's.
    explicit TCampaignTable(std::int32_t records, bool wide = false)
    {
        // Has to come before CreateMany, which builds the table from the definition.
        if (wide) WidenDefinition(Table);
        // The first function gives the memo length: record 10 gets (130 % 150) + 1 = 131, record
        // 150 gets 1, and record 55 gets 0 because it is also a multiple of 11. The second
        // function picks the multiples of 11.
        Table.CreateMany(records, [](std::int32_t n) -> std::size_t { return n % 5 == 0 && n % 11 != 0 ? (n * 13) % 150 + 1 : 0; },
                         [](std::int32_t n) { return n % 11 == 0; });
        Sound = Table.Snapshot();
        Model = Table.Records();
        // Sizes are taken from the stored header rather than from the definition, so the offsets
        // used for damage match the bytes on disk.
        TDataHeader header;
        header.Decode(Sound[0].data());
        RecordSize = header.RecordSize;
        RecordsStart = DataHeaderSize + FieldDescriptorSize * static_cast<std::size_t>(header.FieldCount);
        const std::size_t blocks = (Sound[2].size() - BlobHeaderSize) / FixtureBlockSize;
        // Block numbers start at 1, so one extra entry is needed and entry 0 stays unused.
        BlockOwner.assign(blocks + 1, 0);
        for (const auto& [record, memo] : Table.Memos) {
            std::int32_t n = memo.first;
            // Follows the memo's chain from its first block until a link is 0 or outside the file.
            // The guard allows at most as many steps as there are blocks, so a chain that loops
            // would still end.
            for (std::size_t guard = 0; n > 0 && static_cast<std::size_t>(n) <= blocks && guard < blocks; ++guard) {
                BlockOwner[static_cast<std::size_t>(n)] = record;
                TBlock block(nullptr, FixtureBlockSize);
                // The link is read from the snapshot in memory, so the walk does not touch the
                // files.
                block.LoadFromBuffer(Sound[2].data() + surgeon::BlockAt(n, FixtureBlockSize));
                n = block.GetNextBlock();
            }
        }
    }
};

// What one round found.
struct TCampaignRound {
    // True when any byte of the three files differs after the first verification, whether or not
    // that verification raised an error.
    bool VerifyWrote = false;
    bool Repaired = false;      // the repair ran to its end
    bool SecondClean = false;   // the verification after it found the table sound
    // Stays empty when the repair raised an error, because the comparison is then skipped. Check
    // Repaired before reading an empty list as success.
    std::vector<std::string> Lost;  // records whose bytes were sound but did not survive
};

// Both generators start from fixed seeds and carry their state from round to round, so a given
// round repeats only if the same rounds ran before it. Adding, removing or reordering a draw
// changes every later damage from that generator. The distributions are left to the standard
// library, so another library may produce another sequence.
struct TCampaignDamager {
    std::mt19937 Random{20261216};
    // The header damages draw apart, so that the other damages stay as they were.
    std::mt19937 HeaderRandom{20261217};

    // Returns a value from 0 to n - 1. For n = 0 it returns 0 without drawing, since n - 1 would
    // wrap around to the largest size.
    std::size_t Below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(Random); }
    std::size_t HeaderBelow(std::size_t n)
    {
        return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(HeaderRandom);
    }
};

// In about half the rounds one header value that an ordinary open refuses: a version, the
// record size, the secondary index count, a key compression or the index page count. The
// record size only while the data file's end is whole (a partial record leaves the layout
// in doubt).
inline void DamageHeader(TVerifyTable& t, TCampaignDamager& d, bool dataEndChanged)
{
    // Of the 14 equally likely values, 7 to 13 fall to the default and change nothing, which gives
    // the half of the rounds without header damage.
    switch (d.HeaderBelow(14)) {
    case 0: surgeon::EditDataHeader(t.DataPath(), [](TDataHeader& h) { h.Version = 4; }); break;
    case 1: surgeon::EditIndexHeader(t.IndexPath(), [](TIndexHeader& h) { h.Version = 4; }); break;
    case 2: surgeon::EditBlobHeader(t.BlobPath(), [](TBlobHeader& h) { h.Version = 4; }); break;
    case 3:
        if (!dataEndChanged) surgeon::EditDataHeader(t.DataPath(), [](TDataHeader& h) { h.RecordSize = 0; });
        break;
    case 4: surgeon::EditIndexHeader(t.IndexPath(), [](TIndexHeader& h) { h.SecondaryCount = 200; }); break;
    case 5: {
        // Gives slot 1 or 2, the places of the first two secondary indexes, as AddSecondary fills
        // slots from 1 on.
        const std::size_t slot = 1 + d.HeaderBelow(2);
        surgeon::EditIndexHeader(t.IndexPath(), [&](TIndexHeader& h) { h.Descriptors[slot].Compression = 9; });
        break;
    }
    case 6: surgeon::EditIndexHeader(t.IndexPath(), [](TIndexHeader& h) { h.NextPage = 0; }); break;
    default: break;
    }
}

// Declared ahead because RunCampaignRound calls it and its definition follows further down.
inline std::vector<std::string> LostSoundRecords(TCampaignTable& c, const TRunLog& repair,
                                                 const std::set<std::int32_t>& damagedRecords,
                                                 const std::set<std::int32_t>& damagedMemos, std::int32_t keptRecords);

// Restores the sound files, makes 4..15 damages, verifies, repairs, verifies again, and
// compares every record whose bytes (and memo blocks) were not damaged with the model.
// Engine errors end a run as they end the operation; anything else passes to the caller.
inline TCampaignRound RunCampaignRound(TCampaignTable& c, TCampaignDamager& d)
{
    TVerifyTable& t = c.Table;
    // Each round starts from the sound bytes. Without this, the previous round's damage and
    // repairs would remain, and Model and BlockOwner would no longer describe the files.
    vellum::test::WriteFileBytes(t.DataPath(), c.Sound[0]);
    vellum::test::WriteFileBytes(t.IndexPath(), c.Sound[1]);
    vellum::test::WriteFileBytes(t.BlobPath(), c.Sound[2]);
    const std::int32_t records = static_cast<std::int32_t>(c.Model.size());
    std::set<std::int32_t> damagedRecords;
    std::set<std::int32_t> damagedMemos;
    // Number of records that survived all cuts so far; records beyond it are left out of the
    // comparison.
    std::int32_t keptRecords = records;
    bool dataEndChanged = false;

    const std::size_t damages = 4 + d.Below(12);
    for (std::size_t i = 0; i < damages; ++i) {
        // Values 0 and 1 share a branch, so a record byte is hit twice as often as each other kind
        // of damage.
        switch (d.Below(7)) {
        case 0:
        case 1: {  // a byte of a record
            const auto n = static_cast<std::int32_t>(1 + d.Below(static_cast<std::size_t>(records)));
            // Start of record n plus a random position inside it. With records of 100 bytes,
            // record 3 covers the offsets 200 to 299 after RecordsStart.
            const std::size_t at = c.RecordsStart + static_cast<std::size_t>(n - 1) * c.RecordSize + d.Below(c.RecordSize);
            surgeon::EditBytes(t.DataPath(), [&](auto& b) { b.at(at) = static_cast<std::uint8_t>(d.Below(256)); });
            // The drawn byte may equal the old one. The record is excused all the same, which
            // leaves it uncompared but cannot cause a false report.
            damagedRecords.insert(n);
            break;
        }
        case 2: {  // an identifier copied from another record
            const auto from = static_cast<std::int32_t>(1 + d.Below(static_cast<std::size_t>(records)));
            const auto to = static_cast<std::int32_t>(1 + d.Below(static_cast<std::size_t>(records)));
            surgeon::EditBytes(t.DataPath(), [&](auto& b) {
                std::copy_n(&b.at(c.RecordsStart + static_cast<std::size_t>(from - 1) * c.RecordSize + RecordIdOffset), 4,
                            &b.at(c.RecordsStart + static_cast<std::size_t>(to - 1) * c.RecordSize + RecordIdOffset));
            });
            // Copying a record's identifier onto itself changes nothing, so it stays in the
            // comparison. The source record is not marked either: its bytes are intact, and if the
            // repair gives it a new identifier, the repair log tells LostSoundRecords.
            if (from != to) damagedRecords.insert(to);
            break;
        }
        case 3: {  // a byte of an index page
            surgeon::EditBytes(t.IndexPath(), [&](auto& b) {
                // C++17 evaluates the right side of an assignment first, so the byte value is
                // drawn before the position. Splitting the statement the other way round would
                // change the sequence. Nothing is marked, because index damage must not cost any
                // record.
                if (b.size() > IndexHeaderSize)
                    b.at(IndexHeaderSize + d.Below(b.size() - IndexHeaderSize)) = static_cast<std::uint8_t>(d.Below(256));
            });
            break;
        }
        case 4: {  // a byte of a BLOB block
            surgeon::EditBytes(t.BlobPath(), [&](auto& b) {
                if (b.size() <= BlobHeaderSize) return;
                const std::size_t at = BlobHeaderSize + d.Below(b.size() - BlobHeaderSize);
                b.at(at) = static_cast<std::uint8_t>(d.Below(256));
                // Turns the offset into a block number counted from 1: the first byte after the
                // header belongs to block 1, and one FixtureBlockSize later block 2 begins. A
                // block without an owner marks nothing.
                const std::size_t block = (at - BlobHeaderSize) / FixtureBlockSize + 1;
                if (block < c.BlockOwner.size() && c.BlockOwner[block] != 0) damagedMemos.insert(c.BlockOwner[block]);
            });
            break;
        }
        case 5: {  // the end of the data file cut, or half a record appended
            // Remembered for DamageHeader, which then leaves the record size alone.
            dataEndChanged = true;
            if (d.Below(2) == 0) {
                const std::size_t cut = 1 + d.Below(3 * c.RecordSize);
                surgeon::EditBytes(t.DataPath(), [&](auto& b) {
                    // The cut stops at RecordsStart, so the header and field descriptors stay
                    // whole. The size test keeps the subtraction from wrapping when the cut is
                    // longer than the file.
                    const std::size_t keep = std::max(c.RecordsStart, b.size() > cut ? b.size() - cut : 0);
                    b.resize(keep);
                    // Counts the whole records left: 850 bytes of records at 100 bytes each keep
                    // 8. The minimum matters after a cut followed by an append and another cut,
                    // when the file length alone could count appended bytes as a kept record.
                    keptRecords = std::min<std::int32_t>(
                        keptRecords, static_cast<std::int32_t>((keep - c.RecordsStart) / c.RecordSize));
                });
            } else {
                // Adds from 1 to RecordSize - 1 bytes, so a single append does not form a whole
                // record.
                surgeon::Append(t.DataPath(), 1 + d.Below(c.RecordSize - 1));
            }
            break;
        }
        default: {  // the end of the index or BLOB file cut
            const bool index = d.Below(2) == 0;
            surgeon::EditBytes(index ? t.IndexPath() : t.BlobPath(), [&](auto& b) {
                const std::size_t head = index ? IndexHeaderSize : BlobHeaderSize;
                if (b.size() <= head) return;
                const std::size_t keep = head + d.Below(b.size() - head);
                // Marks every owned block from the one containing the cut. A cut in the middle of
                // block 2 starts at block 2, and a cut exactly behind block 2 starts at block 3.
                if (!index)
                    for (std::size_t block = (keep - head) / FixtureBlockSize + 1; block < c.BlockOwner.size(); ++block)
                        if (c.BlockOwner[block] != 0) damagedMemos.insert(c.BlockOwner[block]);
                b.resize(keep);
            });
        }
        }
    }

    // Follows the loop because it needs the final value of dataEndChanged.
    DamageHeader(t, d, dataEndChanged);

    TCampaignRound round;
    // Taken after the last damage and before the verification, so that any difference afterwards
    // was written by the verification.
    const auto damaged = t.Snapshot();
    try {
        // The argument true makes the run a verification and false a repair. An engine error here
        // does not end the round, since the repair still has to deal with the table.
        t.Run(true);
    } catch (const EVellumEngineError&) {
    }
    round.VerifyWrote = t.Snapshot() != damaged;

    TRunLog repair;
    try {
        repair = t.Run(false);
        round.Repaired = true;
    } catch (const EVellumEngineError&) {
        // Leaves with Repaired and SecondClean false and Lost empty: there is no finished repair
        // to compare.
        return round;
    }
    try {
        const TRunLog again = t.Run(true);
        // A sound table yields exactly two log lines. Further lines count as findings even if the
        // run reports success.
        round.SecondClean = again.Result && again.Log.size() == 2;
    } catch (const EVellumEngineError&) {
    }

    round.Lost = LostSoundRecords(c, repair, damagedRecords, damagedMemos, keptRecords);
    return round;
}

// The records whose bytes (and memo blocks) no damage touched that do not read back as they
// were: the identifiers and duplicates the repair names are allowed for.
inline std::vector<std::string> LostSoundRecords(TCampaignTable& c, const TRunLog& repair,
                                                 const std::set<std::int32_t>& damagedRecords,
                                                 const std::set<std::int32_t>& damagedMemos, std::int32_t keptRecords)
{
    TVerifyTable& t = c.Table;
    std::vector<std::string> lost;
    // Records the repair itself names: a new identifier, or deleted as a later duplicate.
    std::set<std::int32_t> newIds;
    std::set<std::int32_t> dropped;
    // The repair log is the only source for which records were renumbered or dropped, so this
    // parsing depends on the wording of the messages.
    for (const std::string& line : repair.Log) {
        const auto hash = line.find("physical record # ");
        if (hash == std::string::npos) continue;
        // 18 is the length of "physical record # ", so atoi starts at the number: "physical record
        // # 42" gives 42. Without digits it gives 0, which matches no record. The search text and
        // the 18 must change together.
        const std::int32_t n = std::atoi(line.c_str() + hash + 18);
        if (line.starts_with("Logical record ID")) newIds.insert(n);
        if (line.starts_with("Error rebuilding index keys")) dropped.insert(n);
    }
    // Read after the repair and compared by position, which relies on record n still being in
    // place n - 1.
    const std::vector<TRecordView> after = t.Records();
    for (std::int32_t n = 1; n <= keptRecords; ++n) {
        if (damagedRecords.contains(n) || dropped.contains(n)) continue;
        const TRecordView& want = c.Model[static_cast<std::size_t>(n - 1)];
        // A file shorter than the kept records is reported record by record instead of being read
        // past its end.
        if (static_cast<std::size_t>(n) > after.size()) {
            lost.push_back("record " + std::to_string(n) + " missing");
            continue;
        }
        // A copy, so that permitted differences can be overwritten with the expected values and
        // everything else is still compared.
        TRecordView got = after[static_cast<std::size_t>(n - 1)];
        if (newIds.contains(n)) got.Id = want.Id;
        // Only the memo reference is excused when the memo's blocks were damaged or the record was
        // not active in the model. All other values must still match.
        if (damagedMemos.contains(n) || want.State != RecordActive) {
            got.NotesBlank = want.NotesBlank;
            got.FirstBlock = want.FirstBlock;
            got.BlobId = want.BlobId;
        }
        if (!(got == want)) lost.push_back("record " + std::to_string(n) + " changed");
    }
    return lost;
}

// ---- the damage catalogue, one kind of damage per copy -------------------------------

enum class EDamageKind {
    // The order must match the names in DamageKindName, and Count has to stay last because
    // DamageKindCount is taken from it.
    RecordByte,
    Identifier,
    StateByte,
    IndexPageByte,
    BlobBlockByte,
    BlobChain,
    // Leaves a partial record at the end of the file, while DataCutWholeRecords ends on a record
    // boundary.
    DataCutInRecord,
    DataCutWholeRecords,
    DataHalfRecordAppended,
    IndexCutInPage,
    IndexCutWholePages,
    IndexCutInHeader,
    BlobCutInBlock,
    BlobCutWholeBlocks,
    BlobCutInHeader,
    DataPageZeroed,
    IndexPageZeroed,
    BlobBlockZeroed,
    DataHeaderValue,
    IndexHeaderValue,
    BlobHeaderValue,
    FieldDescriptorValue,
    IndexDescriptorValue,
    BlobReference,
    FreeChain,
    UniqueDuplicate,
    Count
};
constexpr std::size_t DamageKindCount = static_cast<std::size_t>(EDamageKind::Count);

inline const char* DamageKindName(EDamageKind kind)
{
    // Looked up by the enumerator's value. A name too many does not compile, but a missing one
    // leaves a null pointer at the end. EDamageKind::Count itself has no name and must not be
    // passed.
    static const char* const names[DamageKindCount] = {
        "record byte",          "identifier",           "state byte",         "index page byte",
        "BLOB block byte",      "BLOB chain link/size", "data cut in record", "data cut by records",
        "half record appended", "index cut in page",    "index cut by pages", "index cut in header",
        "BLOB cut in block",    "BLOB cut by blocks",   "BLOB cut in header", "data page zeroed",
        "index page zeroed",    "BLOB block zeroed",    "data header value",  "index header value",
        "BLOB header value",    "field descriptor",     "index descriptor",   "BLOB reference",
        "free chain",           "unique duplicate"};
    return names[static_cast<std::size_t>(kind)];
}

// What one damaged copy came to.
struct TCatalogueCopy {
    // Also set when the second verification raises an error. Only an error from the repair ends
    // the copy early.
    bool Raised = false;         // an engine error left the verification or the repair
    bool VerifyWrote = false;
    bool CannotBeFixed = false;  // the repair named a finding it cannot fix
    std::string CannotBeFixedLine;  // the first such line
    bool SecondClean = false;    // the verification after one repair found the table sound
    // Empty when every read succeeded, but also when the reads were skipped because the repair
    // raised an error or named something it cannot fix.
    std::string Unreadable;      // the first read that failed after the repair
    // Filled only after all reads succeeded, so an empty list means something only when Raised and
    // CannotBeFixed are false and Unreadable is empty.
    std::vector<std::string> Lost;
    Lines Again;                 // the log of the verification after the repair
    std::vector<std::vector<std::uint8_t>> Damaged;  // the three files as the damage left them
};

// What a damage touched: the records and memos whose bytes it changed, and the records the
// data file still holds whole.
struct TDamageMarks {
    std::set<std::int32_t> Records;
    std::set<std::int32_t> Memos;
    // The caller sets this to the full record count before ApplyDamage, which only lowers it. Left
    // at 0, it would make LostSoundRecords compare nothing.
    std::int32_t KeptRecords = 0;
};

// Marks the memos with a block in [first, last] (block numbers, 1-based).
inline void MarkBlocks(const TCampaignTable& c, TDamageMarks& m, std::size_t first, std::size_t last)
{
    // Tolerates a range that begins at 0 or runs past the last block, and skips blocks without an
    // owner. Several blocks of one memo collapse into one entry of the set.
    for (std::size_t b = std::max<std::size_t>(first, 1); b <= last && b < c.BlockOwner.size(); ++b)
        if (c.BlockOwner[b] != 0) m.Memos.insert(c.BlockOwner[b]);
}

// Makes one damage of the given kind and notes in m what the comparison must excuse. It expects
// freshly restored files, because offsets and block counts come from the sound table. Some draws
// change nothing, for instance when source and target are the same record.
inline void ApplyDamage(TCampaignTable& c, TCampaignDamager& d, EDamageKind kind, TDamageMarks& m)
{
    TVerifyTable& t = c.Table;
    const auto records = static_cast<std::int32_t>(c.Model.size());
    const std::size_t rs = c.RecordSize;
    const std::size_t blocks = c.BlockOwner.size() - 1;
    auto anyRecord = [&] { return static_cast<std::int32_t>(1 + d.Below(static_cast<std::size_t>(records))); };
    auto recordAt = [&](std::int32_t n) { return c.RecordsStart + static_cast<std::size_t>(n - 1) * rs; };
    auto keepData = [&](std::size_t keep) {
        m.KeptRecords = std::min<std::int32_t>(m.KeptRecords, static_cast<std::int32_t>((keep - c.RecordsStart) / rs));
    };
    // Marks the memos before shortening the file. If the cut reaches into the header, every block
    // is lost and all memos are marked; otherwise marking starts at the block containing the cut.
    auto cutBlob = [&](std::size_t keep) {
        MarkBlocks(c, m, keep <= BlobHeaderSize ? 1 : (keep - BlobHeaderSize) / FixtureBlockSize + 1, blocks);
        surgeon::EditBytes(t.BlobPath(), [&](auto& b) { b.resize(keep); });
    };
    switch (kind) {
    case EDamageKind::RecordByte: {
        const std::int32_t n = anyRecord();
        const std::size_t at = recordAt(n) + d.Below(rs);
        surgeon::EditBytes(t.DataPath(), [&](auto& b) { b.at(at) = static_cast<std::uint8_t>(d.Below(256)); });
        m.Records.insert(n);
        break;
    }
    case EDamageKind::Identifier: {
        const std::int32_t to = anyRecord();
        // Half of the time from is 0 and the identifier is cleared; otherwise it is copied from a
        // record, possibly the same one. Record numbers start at 1, so clearing always marks the
        // target.
        const std::int32_t from = d.Below(2) == 0 ? 0 : anyRecord();
        surgeon::EditBytes(t.DataPath(), [&](auto& b) {
            const std::int32_t value = from == 0 ? 0 : GetI32(&b.at(recordAt(from) + RecordIdOffset));
            PutI32(&b.at(recordAt(to) + RecordIdOffset), value);
        });
        if (from != to) m.Records.insert(to);
        break;
    }
    case EDamageKind::StateByte: {
        const std::int32_t n = anyRecord();
        surgeon::EditBytes(t.DataPath(), [&](auto& b) {
            std::uint8_t& state = b.at(recordAt(n) + RecordStateOffset);
            // Any state other than active turns into active, and active turns into deleted.
            state = state == RecordActive ? RecordDeleted : RecordActive;
        });
        m.Records.insert(n);
        break;
    }
    case EDamageKind::IndexPageByte:
        surgeon::EditBytes(t.IndexPath(), [&](auto& b) {
            b.at(IndexHeaderSize + d.Below(b.size() - IndexHeaderSize)) = static_cast<std::uint8_t>(d.Below(256));
        });
        break;
    case EDamageKind::BlobBlockByte: {
        const std::size_t at = BlobHeaderSize + d.Below(blocks * FixtureBlockSize);
        surgeon::EditBytes(t.BlobPath(), [&](auto& b) { b.at(at) = static_cast<std::uint8_t>(d.Below(256)); });
        const std::size_t block = (at - BlobHeaderSize) / FixtureBlockSize + 1;
        MarkBlocks(c, m, block, block);
        break;
    }
    case EDamageKind::BlobChain: {
        auto memo = t.Memos.begin();
        // Memos is walked step by step to a random entry, so the table must hold at least one
        // memo.
        std::advance(memo, static_cast<std::ptrdiff_t>(d.Below(t.Memos.size())));
        const std::int32_t first = memo->second.first;
        const std::int32_t owner = memo->first;
        // The five cases are a link far beyond the file, a block linking to itself, a changed
        // owner, a size 10 larger than before, and a used-byte count of 65535. Each hits the
        // memo's first block, so just that memo is marked.
        switch (d.Below(5)) {
        case 0: surgeon::EditBlock(t.BlobPath(), first, [](TBlock& b) { b.SetNextBlock(99999); }); break;
        case 1: surgeon::EditBlock(t.BlobPath(), first, [&](TBlock& b) { b.SetNextBlock(first); }); break;
        case 2: surgeon::EditBlock(t.BlobPath(), first, [](TBlock& b) { b.SetOwner(b.GetOwner() + 77777); }); break;
        case 3: surgeon::EditBlock(t.BlobPath(), first, [](TBlock& b) { b.SetBlobSize(b.GetBlobSize() + 10); }); break;
        default: surgeon::PutUsedBytes(t.BlobPath(), first, 65535); break;
        }
        m.Memos.insert(owner);
        break;
    }
    case EDamageKind::DataCutInRecord:
    case EDamageKind::DataCutWholeRecords: {
        const std::size_t whole = 1 + d.Below(3);
        // A cut inside a record is not a multiple of the record size: with rs = 100 and whole = 2
        // it removes 101 to 199 bytes, where the other kind removes exactly 200.
        const std::size_t cut = kind == EDamageKind::DataCutWholeRecords ? whole * rs : (whole - 1) * rs + 1 + d.Below(rs - 1);
        surgeon::EditBytes(t.DataPath(), [&](auto& b) {
            const std::size_t keep = std::max(c.RecordsStart, b.size() - std::min(cut, b.size()));
            b.resize(keep);
            keepData(keep);
        });
        break;
    }
    case EDamageKind::DataHalfRecordAppended: surgeon::Append(t.DataPath(), 1 + d.Below(rs - 1)); break;
    case EDamageKind::IndexCutInPage:
    case EDamageKind::IndexCutWholePages: {
        const std::size_t pages = 1 + d.Below(3);
        // The same arithmetic as for the data file, with pages in place of records. No record is
        // marked, because the index can be rebuilt from the data.
        const std::size_t cut = kind == EDamageKind::IndexCutWholePages ? pages * IndexPageSize
                                                                         : (pages - 1) * IndexPageSize + 1 + d.Below(IndexPageSize - 1);
        surgeon::EditBytes(t.IndexPath(), [&](auto& b) { b.resize(std::max<std::size_t>(IndexHeaderSize, b.size() - std::min(cut, b.size()))); });
        break;
    }
    case EDamageKind::IndexCutInHeader:
        // Keeps 0 to IndexHeaderSize - 1 bytes, so the file may end up empty.
        surgeon::EditBytes(t.IndexPath(), [&](auto& b) { b.resize(d.Below(IndexHeaderSize)); });
        break;
    case EDamageKind::BlobCutInBlock: {
        const std::size_t size = BlobHeaderSize + blocks * FixtureBlockSize;
        // Removes up to two whole blocks plus 1 to FixtureBlockSize - 1 bytes, so the cut falls
        // inside a block.
        const std::size_t cut = d.Below(3) * FixtureBlockSize + 1 + d.Below(FixtureBlockSize - 1);
        cutBlob(std::max(BlobHeaderSize, size - std::min(cut, size)));
        break;
    }
    case EDamageKind::BlobCutWholeBlocks: {
        const std::size_t size = BlobHeaderSize + blocks * FixtureBlockSize;
        cutBlob(std::max(BlobHeaderSize, size - std::min((1 + d.Below(5)) * FixtureBlockSize, size)));
        break;
    }
    case EDamageKind::BlobCutInHeader: cutBlob(d.Below(BlobHeaderSize)); break;
    case EDamageKind::DataPageZeroed: {
        const std::size_t size = c.Sound[0].size();
        // The data file is divided into pieces of IndexPageSize, rounded up so that a shorter last
        // piece can be chosen too. Piece 0 covers the data header.
        const std::size_t page = d.Below((size + IndexPageSize - 1) / IndexPageSize);
        const std::size_t from = page * IndexPageSize;
        const std::size_t to = std::min(size, from + IndexPageSize);
        surgeon::EditBytes(t.DataPath(), [&](auto& b) { std::fill(b.begin() + from, b.begin() + to, 0); });
        // Marks each record that overlaps the zeroed range, including one that merely begins or
        // ends in it. A record that starts exactly at its end is not marked.
        for (std::int32_t n = 1; n <= records; ++n)
            if (recordAt(n) < to && recordAt(n) + rs > from) m.Records.insert(n);
        break;
    }
    case EDamageKind::IndexPageZeroed:
        surgeon::EditBytes(t.IndexPath(), [&](auto& b) {
            // Pages are counted from the start of the file, so page 0 takes header bytes with it.
            // Rounding down keeps the fill inside the file.
            const std::size_t page = d.Below(b.size() / IndexPageSize);
            std::fill_n(b.begin() + page * IndexPageSize, IndexPageSize, 0);
        });
        break;
    case EDamageKind::BlobBlockZeroed: {
        // Block 0 stands for the BLOB header here; losing it excuses all memos.
        const std::size_t block = d.Below(blocks + 1);
        const std::size_t from = block == 0 ? 0 : surgeon::BlockAt(static_cast<std::int32_t>(block), FixtureBlockSize);
        const std::size_t length = block == 0 ? BlobHeaderSize : FixtureBlockSize;
        surgeon::EditBytes(t.BlobPath(), [&](auto& b) { std::fill_n(b.begin() + from, length, 0); });
        if (block == 0) MarkBlocks(c, m, 1, blocks);
        else MarkBlocks(c, m, block, block);
        break;
    }
    case EDamageKind::DataHeaderValue:
        // No record is marked, since only header values change and every record must still read
        // back. The record size may be cleared without DamageHeader's condition, because this kind
        // leaves the end of the data file whole.
        surgeon::EditDataHeader(t.DataPath(), [&](TDataHeader& h) {
            switch (d.Below(8)) {
            case 0: h.NextRecordNumber = static_cast<std::int32_t>(d.Below(3u * static_cast<std::size_t>(records))); break;
            case 1: h.FirstFreeRecord = static_cast<std::int32_t>(d.Below(100000)) - 50000; break;
            case 2: h.LastAutoIncValue = 0; break;
            case 3: h.BlobFieldCount = 0; break;
            case 4: h.NextBlobId = 0; break;
            case 5: h.Version = 4; break;
            case 6: h.LocaleId = 0x1234; break;
            default: h.RecordSize = 0; break;
            }
        });
        break;
    case EDamageKind::IndexHeaderValue: {
        const int slot = static_cast<int>(1 + d.Below(2));
        // Drawn before either edit, because case 0 overwrites a raw byte of the descriptor while
        // the others go through the decoded header.
        const std::size_t which = d.Below(8);
        if (which == 0) {
            surgeon::EditBytes(t.IndexPath(), [&](auto& b) {
                b.at(IndexHeaderDescriptorsOffset + static_cast<std::size_t>(IndexDescriptorSize * slot)) =
                    static_cast<std::uint8_t>(31 + d.Below(200));
            });
            break;
        }
        surgeon::EditIndexHeader(t.IndexPath(), [&](TIndexHeader& h) {
            switch (which) {
            case 1: h.SecondaryCount = static_cast<std::uint8_t>(31 + d.Below(200)); break;
            case 2: h.Descriptors[slot].Compression = 9; break;
            case 3: h.Descriptors[slot].KeySize = static_cast<std::uint16_t>(h.Descriptors[slot].KeySize + 1); break;
            case 4: h.Descriptors[slot].RootPage = 999999; break;
            case 5: h.NextPage = 0; break;
            case 6: h.RecordCount += 5; break;
            default: h.Descriptors[PrimaryIndexSlot].FieldNumbers[2] = CountField; break;
            }
        });
        break;
    }
    case EDamageKind::BlobHeaderValue:
        // The blocks themselves stay as they were, so no memo is excused.
        surgeon::EditBlobHeader(t.BlobPath(), [&](TBlobHeader& h) {
            switch (d.Below(3)) {
            case 0: h.Version = 4; break;
            case 1: h.NextBlock = 0; break;
            default: h.FirstFreeBlock = 999999; break;
            }
        });
        break;
    case EDamageKind::FieldDescriptorValue: {
        // Field 1 is the auto-increment field; the others have places of their own.
        const auto position = static_cast<std::uint16_t>(2 + d.Below(t.Fields.size() - 1));
        // A name's length byte beyond the name area, which the descriptor record cannot hold.
        if (d.Below(11) == 10) {
            surgeon::PutFieldByte(t.DataPath(), position, field_descriptor_offset::Name,
                                  static_cast<std::uint8_t>(31 + d.Below(225)));
            break;
        }
        // These edits change the description of a field but not the record bytes, so nothing is
        // marked and all records must come back as the model has them.
        surgeon::EditField(t.DataPath(), position, [&](TFieldDescriptor& f) {
            switch (d.Below(10)) {
            case 0: f.FieldName = ""; break;
            case 1: f.FieldName = "1" + std::string(f.FieldName.View().substr(1)); break;
            // Gives the field a name in capitals. NameField gets a different one, so that it is
            // not simply handed NAME.
            case 2: f.FieldName = position == NameField ? "COUNT" : "NAME"; break;
            case 3: f.FieldType = 0; break;
            case 4:
                if (f.FieldType == fldString) f.Size = static_cast<std::uint8_t>(251 + d.Below(5));
                else f.Size = 7;
                break;
            case 5: f.DefaultValue = "abc"; break;
            case 6: f.Decimals = 2; break;
            case 7: f.Offset = static_cast<std::uint16_t>(f.Offset + 1 + d.Below(3)); break;
            case 8: f.FieldNumber = static_cast<std::uint16_t>(40 + d.Below(50)); break;
            default: f.MinValue = "zz"; break;
            }
        });
        break;
    }
    case EDamageKind::IndexDescriptorValue:
        surgeon::EditIndexHeader(t.IndexPath(), [&](TIndexHeader& h) {
            switch (d.Below(11)) {
            // Draws a slot from 1 to SecondaryCount, the range AddSecondary fills.
            case 0: h.Descriptors[1 + d.Below(h.SecondaryCount)].Name = "9Index"; break;
            case 1: h.Descriptors[2].Name = "byname"; break;
            case 2: h.Descriptors[PrimaryIndexSlot].Name = "Primary"; break;
            case 3: h.Descriptors[PrimaryIndexSlot].Unique = false; break;
            case 4: {  // entries with a gap, or a field the table does not have
                TIndexDescriptor& x = h.Descriptors[1 + d.Below(h.SecondaryCount)];
                // An index with one field ends up with the entries {field, 0, CountField or 99},
                // while its FieldCount still says 1.
                x.FieldNumbers[x.FieldCount] = 0;
                x.FieldNumbers[x.FieldCount + 1u] = d.Below(2) == 0 ? CountField : 99;
                break;
            }
            case 5: h.InternalPrimaryIndex = true; break;
            case 6: h.Descriptors[PrimaryIndexSlot].FieldNumbers[0] = 0; break;
            // Raises the count without adding an entry for it, the reverse of case 4.
            case 7: h.Descriptors[1 + d.Below(h.SecondaryCount)].FieldCount += 1; break;
            case 8: h.Descriptors[SysTextSlot].RootPage = 999999; break;
            case 9: h.Descriptors[1 + d.Below(h.SecondaryCount)].KeySize = 0; break;
            default: h.Descriptors[SysDeletedSlot].KeySize = 9; break;
            }
        });
        break;
    case EDamageKind::BlobReference: {
        auto memo = t.Memos.begin();
        std::advance(memo, static_cast<std::ptrdiff_t>(d.Below(t.Memos.size())));
        const std::int32_t owner = memo->first;
        const std::int32_t first = memo->second.first;
        const std::size_t notes = t.Fields[NotesField - 1u].Offset;
        // Cases 1 and 2 change the BLOB file and mark the memo; cases 0, 3 and 4 change the
        // reference inside a record and mark that record.
        const std::size_t which = d.Below(5);
        if (which == 1) {
            surgeon::EditBlock(t.BlobPath(), first, [](TBlock& b) { b.SetBlobSize(0); });
            m.Memos.insert(owner);
            break;
        }
        if (which == 2) {  // the chain runs on into another value's blocks
            auto other = t.Memos.begin();
            std::advance(other, static_cast<std::ptrdiff_t>(d.Below(t.Memos.size())));
            // Linking a memo to itself is not this damage, so the files stay sound in that case.
            if (other->first == owner) break;
            const std::int32_t into = other->second.first;
            // Only the memo whose link changes is marked. The other one keeps its own blocks and
            // must survive.
            surgeon::EditBlock(t.BlobPath(), first, [&](TBlock& b) { b.SetNextBlock(into); });
            m.Memos.insert(owner);
            break;
        }
        // A deleted record's reference goes to a value's first block.
        std::int32_t n = owner;
        // Without a deleted record, n stays the owner and its own reference is written back.
        if (which == 4) {
            std::vector<std::int32_t> deleted;
            for (std::int32_t r = 1; r <= records; ++r)
                if (c.Model[static_cast<std::size_t>(r - 1)].State != RecordActive) deleted.push_back(r);
            if (!deleted.empty()) n = deleted[d.Below(deleted.size())];
        }
        surgeon::EditBytes(t.DataPath(), [&](auto& b) {
            std::uint8_t* field = &b.at(recordAt(n) + notes);
            switch (which) {
            // Points to block -5 or to one of the 100 numbers after the last block.
            case 0: PutI32(field + 1, d.Below(2) == 0 ? -5 : static_cast<std::int32_t>(blocks + 1 + d.Below(100))); break;
            // Clears just the flag byte, so the reference bytes remain and the memo's blocks lose
            // the record that used them.
            case 3: field[0] = 0; break;
            default:
                field[0] = 1;
                // The first block number follows the flag byte, and the memo's second stored
                // number comes four bytes later.
                PutI32(field + 1, first);
                PutI32(field + 5, memo->second.second);
                break;
            }
        });
        m.Records.insert(n);
        break;
    }
    case EDamageKind::FreeChain: {
        std::vector<std::int32_t> deleted;
        for (std::int32_t r = 1; r <= records; ++r)
            if (c.Model[static_cast<std::size_t>(r - 1)].State != RecordActive) deleted.push_back(r);
        if (deleted.empty()) break;
        const std::int32_t n = deleted[d.Below(deleted.size())];
        std::int32_t link = 0;
        // The link leads to the record itself, past the last record, to a negative number, or to
        // any record, which may be an active one.
        switch (d.Below(4)) {
        case 0: link = n; break;
        case 1: link = records + 1 + static_cast<std::int32_t>(d.Below(1000)); break;
        case 2: link = -1 - static_cast<std::int32_t>(d.Below(1000)); break;
        default: link = anyRecord(); break;
        }
        surgeon::EditBytes(t.DataPath(), [&](auto& b) { PutI32(&b.at(recordAt(n) + RecordNumberOffset), link); });
        // Half of the time the record also becomes the head of the free chain, so that the bad
        // link is the first one met. No record is marked, so even the changed one must match the
        // model.
        if (d.Below(2) == 0)
            surgeon::EditDataHeader(t.DataPath(), [&](TDataHeader& h) { h.FirstFreeRecord = n; });
        break;
    }
    case EDamageKind::UniqueDuplicate: {
        // Another record's Name bytes into an active record: the later of the two goes.
        const std::int32_t from = anyRecord();
        const std::int32_t to = anyRecord();
        if (from == to) break;
        const TFieldDescriptor& name = t.Fields[NameField - 1u];
        surgeon::EditBytes(t.DataPath(), [&](auto& b) {
            // Copies the flag byte together with the value, hence PhysicalSize + 1.
            std::copy_n(&b.at(recordAt(from) + name.Offset), name.PhysicalSize + 1u, &b.at(recordAt(to) + name.Offset));
        });
        // If the repair drops the source instead because it comes later, its log names that record
        // and LostSoundRecords skips it.
        m.Records.insert(to);
        break;
    }
    case EDamageKind::Count: break;
    }
}

// Restores the sound files, makes one damage of the kind, verifies, repairs, verifies again,
// reads every record in every order and every memo, and compares the sound records.
inline TCatalogueCopy RunCatalogueCopy(TCampaignTable& c, TCampaignDamager& d, EDamageKind kind)
{
    TVerifyTable& t = c.Table;
    vellum::test::WriteFileBytes(t.DataPath(), c.Sound[0]);
    vellum::test::WriteFileBytes(t.IndexPath(), c.Sound[1]);
    vellum::test::WriteFileBytes(t.BlobPath(), c.Sound[2]);
    TDamageMarks marks;
    // Must precede ApplyDamage, whose cuts lower this value to the number of whole records left.
    marks.KeptRecords = static_cast<std::int32_t>(c.Model.size());
    ApplyDamage(c, d, kind, marks);

    TCatalogueCopy copy;
    copy.Damaged = t.Snapshot();
    try {
        t.Run(true);
    } catch (const EVellumEngineError&) {
        copy.Raised = true;
    }
    // A file shorter than its header is taken as missing, also by a verification.
    copy.VerifyWrote = kind != EDamageKind::IndexCutInHeader && t.Snapshot() != copy.Damaged;
    TRunLog repair;
    try {
        repair = t.Run(false);
    } catch (const EVellumEngineError&) {
        copy.Raised = true;
        // Without a finished repair, only Raised, VerifyWrote and Damaged carry a result.
        return copy;
    }
    for (const std::string& line : repair.Log)
        if (line.ends_with(vellum::RepairCannotBeFixed) && !copy.CannotBeFixed) {
            copy.CannotBeFixed = true;
            copy.CannotBeFixedLine = line;
        }
    try {
        const TRunLog again = t.Run(true);
        copy.SecondClean = again.Result && again.Log.size() == 2;
        copy.Again = again.Log;
    } catch (const EVellumEngineError&) {
        copy.Raised = true;
    }
    // A finding the repair cannot fix may leave the table unreadable, so reading and comparing are
    // skipped. The second verification has already been recorded.
    if (copy.CannotBeFixed) return copy;
    copy.Unreadable = t.ReadEverything();
    // The comparison reads the records itself, so it runs only once every read has succeeded.
    if (copy.Unreadable.empty()) copy.Lost = LostSoundRecords(c, repair, marks.Records, marks.Memos, marks.KeptRecords);
    return copy;
}

}  // namespace verifytest
