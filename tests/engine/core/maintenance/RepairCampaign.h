#pragma once
// The random damage campaign of the verify-and-repair run, free of the test framework so
// that a benchmark runs it longer: a table of a few thousand records, a model of what it
// held, and rounds that damage record bytes, index pages, BLOB blocks and file ends with a
// fixed seed (and header values an ordinary open refuses), verify, repair and verify again.

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/engine/core/maintenance/VerifyRepairFixture.h"

namespace verifytest {

// The sound table and what a round compares the repaired one with.
struct TCampaignTable {
    TVerifyTable Table;
    std::vector<std::vector<std::uint8_t>> Sound;
    std::vector<TRecordView> Model;
    // Owner record of each BLOB block of the sound table (0 = none).
    std::vector<std::int32_t> BlockOwner;
    std::size_t RecordSize = 0;
    std::size_t RecordsStart = 0;

    explicit TCampaignTable(std::int32_t records)
    {
        Table.CreateMany(records, [](std::int32_t n) -> std::size_t { return n % 5 == 0 && n % 11 != 0 ? (n * 13) % 150 + 1 : 0; },
                         [](std::int32_t n) { return n % 11 == 0; });
        Sound = Table.Snapshot();
        Model = Table.Records();
        TDataHeader header;
        header.Decode(Sound[0].data());
        RecordSize = header.RecordSize;
        RecordsStart = DataHeaderSize + FieldDescriptorSize * static_cast<std::size_t>(header.FieldCount);
        const std::size_t blocks = (Sound[2].size() - BlobHeaderSize) / FixtureBlockSize;
        BlockOwner.assign(blocks + 1, 0);
        for (const auto& [record, memo] : Table.Memos) {
            std::int32_t n = memo.first;
            for (std::size_t guard = 0; n > 0 && static_cast<std::size_t>(n) <= blocks && guard < blocks; ++guard) {
                BlockOwner[static_cast<std::size_t>(n)] = record;
                TBlock block(nullptr, FixtureBlockSize);
                block.LoadFromBuffer(Sound[2].data() + surgeon::BlockAt(n, FixtureBlockSize));
                n = block.GetNextBlock();
            }
        }
    }
};

// What one round found.
struct TCampaignRound {
    bool VerifyWrote = false;
    bool Repaired = false;      // the repair ran to its end
    bool SecondClean = false;   // the verification after it found the table sound
    std::vector<std::string> Lost;  // records whose bytes were sound but did not survive
};

struct TCampaignDamager {
    std::mt19937 Random{20261216};
    // The header damages draw apart, so that the other damages stay as they were.
    std::mt19937 HeaderRandom{20261217};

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
    switch (d.HeaderBelow(14)) {
    case 0: surgeon::EditDataHeader(t.DataPath(), [](TDataHeader& h) { h.Version = 4; }); break;
    case 1: surgeon::EditIndexHeader(t.IndexPath(), [](TIndexHeader& h) { h.Version = 4; }); break;
    case 2: surgeon::EditBlobHeader(t.BlobPath(), [](TBlobHeader& h) { h.Version = 4; }); break;
    case 3:
        if (!dataEndChanged) surgeon::EditDataHeader(t.DataPath(), [](TDataHeader& h) { h.RecordSize = 0; });
        break;
    case 4: surgeon::EditIndexHeader(t.IndexPath(), [](TIndexHeader& h) { h.SecondaryCount = 200; }); break;
    case 5: {
        const std::size_t slot = 1 + d.HeaderBelow(2);
        surgeon::EditIndexHeader(t.IndexPath(), [&](TIndexHeader& h) { h.Descriptors[slot].Compression = 9; });
        break;
    }
    case 6: surgeon::EditIndexHeader(t.IndexPath(), [](TIndexHeader& h) { h.NextPage = 0; }); break;
    default: break;
    }
}

// Restores the sound files, makes 4..15 damages, verifies, repairs, verifies again, and
// compares every record whose bytes (and memo blocks) were not damaged with the model.
// Engine errors end a run as they end the operation; anything else passes to the caller.
inline TCampaignRound RunCampaignRound(TCampaignTable& c, TCampaignDamager& d)
{
    TVerifyTable& t = c.Table;
    vellum::test::WriteFileBytes(t.DataPath(), c.Sound[0]);
    vellum::test::WriteFileBytes(t.IndexPath(), c.Sound[1]);
    vellum::test::WriteFileBytes(t.BlobPath(), c.Sound[2]);
    const std::int32_t records = static_cast<std::int32_t>(c.Model.size());
    std::set<std::int32_t> damagedRecords;
    std::set<std::int32_t> damagedMemos;
    std::int32_t keptRecords = records;
    bool dataEndChanged = false;

    const std::size_t damages = 4 + d.Below(12);
    for (std::size_t i = 0; i < damages; ++i) {
        switch (d.Below(7)) {
        case 0:
        case 1: {  // a byte of a record
            const auto n = static_cast<std::int32_t>(1 + d.Below(static_cast<std::size_t>(records)));
            const std::size_t at = c.RecordsStart + static_cast<std::size_t>(n - 1) * c.RecordSize + d.Below(c.RecordSize);
            surgeon::EditBytes(t.DataPath(), [&](auto& b) { b.at(at) = static_cast<std::uint8_t>(d.Below(256)); });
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
            if (from != to) damagedRecords.insert(to);
            break;
        }
        case 3: {  // a byte of an index page
            surgeon::EditBytes(t.IndexPath(), [&](auto& b) {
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
                const std::size_t block = (at - BlobHeaderSize) / FixtureBlockSize + 1;
                if (block < c.BlockOwner.size() && c.BlockOwner[block] != 0) damagedMemos.insert(c.BlockOwner[block]);
            });
            break;
        }
        case 5: {  // the end of the data file cut, or half a record appended
            dataEndChanged = true;
            if (d.Below(2) == 0) {
                const std::size_t cut = 1 + d.Below(3 * c.RecordSize);
                surgeon::EditBytes(t.DataPath(), [&](auto& b) {
                    const std::size_t keep = std::max(c.RecordsStart, b.size() > cut ? b.size() - cut : 0);
                    b.resize(keep);
                    keptRecords = std::min<std::int32_t>(
                        keptRecords, static_cast<std::int32_t>((keep - c.RecordsStart) / c.RecordSize));
                });
            } else {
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
                if (!index)
                    for (std::size_t block = (keep - head) / FixtureBlockSize + 1; block < c.BlockOwner.size(); ++block)
                        if (c.BlockOwner[block] != 0) damagedMemos.insert(c.BlockOwner[block]);
                b.resize(keep);
            });
        }
        }
    }

    DamageHeader(t, d, dataEndChanged);

    TCampaignRound round;
    const auto damaged = t.Snapshot();
    try {
        t.Run(true);
    } catch (const EVellumEngineError&) {
    }
    round.VerifyWrote = t.Snapshot() != damaged;

    TRunLog repair;
    try {
        repair = t.Run(false);
        round.Repaired = true;
    } catch (const EVellumEngineError&) {
        return round;
    }
    try {
        const TRunLog again = t.Run(true);
        round.SecondClean = again.Result && again.Log.size() == 2;
    } catch (const EVellumEngineError&) {
    }

    // Records the repair itself names: a new identifier, or deleted as a later duplicate.
    std::set<std::int32_t> newIds;
    std::set<std::int32_t> dropped;
    for (const std::string& line : repair.Log) {
        const auto hash = line.find("physical record # ");
        if (hash == std::string::npos) continue;
        const std::int32_t n = std::atoi(line.c_str() + hash + 18);
        if (line.starts_with("Logical record ID")) newIds.insert(n);
        if (line.starts_with("Error rebuilding index keys")) dropped.insert(n);
    }
    const std::vector<TRecordView> after = t.Records();
    for (std::int32_t n = 1; n <= keptRecords; ++n) {
        if (damagedRecords.contains(n) || dropped.contains(n)) continue;
        const TRecordView& want = c.Model[static_cast<std::size_t>(n - 1)];
        if (static_cast<std::size_t>(n) > after.size()) {
            round.Lost.push_back("record " + std::to_string(n) + " missing");
            continue;
        }
        TRecordView got = after[static_cast<std::size_t>(n - 1)];
        if (newIds.contains(n)) got.Id = want.Id;
        if (damagedMemos.contains(n) || want.State != RecordActive) {
            got.NotesBlank = want.NotesBlank;
            got.FirstBlock = want.FirstBlock;
            got.BlobId = want.BlobId;
        }
        if (!(got == want)) round.Lost.push_back("record " + std::to_string(n) + " changed");
    }
    return round;
}

}  // namespace verifytest
