#pragma once
// The table the repair checks are tried on: a small sound table on disk (data, index and
// BLOB file), a cursor that records the log lines, a file surgeon that damages the stored
// files through the storage layer's own layouts, bypassing every check, and a random damager.
//
// The table CUSTOMER: ID (auto-increment), Name (string 20), Count (integer), Notes (memo);
// primary index on ID, unique "ByName" on Name, non-unique "ByCount" on Count, the text
// index on Notes; BLOB block size 64 (46 data bytes a block). Five records: 1 and 5 plain,
// 2 with a 3-block memo, 3 deleted, 4 with a 1-block memo.

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <utility>
#include <string>
#include <vector>

#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/tables/BlobBuffer.h"
#include "engine/storage/tables/BlobFile.h"
#include "engine/storage/tables/DataFile.h"
#include "engine/storage/tables/IndexFile.h"
#include "engine/storage/tables/RepairMessages.h"
#include "engine/storage/values/FieldTypes.h"
#include "tests/engine/storage/tables/DataFileTestSupport.h"

namespace vellum::repairtest {

using test::ReadFileBytes;
using test::WriteFileBytes;

// A cursor whose log lines are kept; the repair runs exclusively, so no cache is dropped.
class TRecordingCursor : public TCursorServices {
public:
    std::vector<std::string> Lines;

    bool LockReadDetectChanges() override { return false; }
    std::uint32_t CountSequentialRecords(std::uint32_t, TReadDirection) override { return 1; }
    int GetIndexSlot() const override { return 0; }
    void LogRepairMessage(std::string_view text) override { Lines.emplace_back(text); }
};

using Lines = std::vector<std::string>;

constexpr std::uint32_t FixtureBlockSize = 64;
constexpr std::size_t FixtureDataBytes = FixtureBlockSize - BlobBlockHeaderSize;
// Record, memo size (0 = none) and BLOB identifier of the fixture's records.
struct TFixtureRecord {
    std::uint32_t Number;
    std::size_t MemoSize;
    std::int32_t BlobId;
    bool Deleted;
};
constexpr TFixtureRecord FixtureRecords[] = {
    {1, 0, 0, false},
    {2, 2 * FixtureDataBytes + 28, 101, false},
    {3, 0, 0, true},
    {4, 30, 102, false},
    {5, 0, 0, false},
};
constexpr std::uint16_t NotesPosition = 4;

inline std::vector<TFieldDescriptor> FixtureFields()
{
    std::vector<TFieldDescriptor> fields{
        test::MakeField(1, "ID", fldInteger, 0, fldstAutoInc),
        test::MakeField(2, "Name", fldString, 20),
        test::MakeField(3, "Count", fldInteger),
        test::MakeField(NotesPosition, "Notes", fldBlob, 0, fldstMemo),
    };
    test::LayOutFields(fields);
    return fields;
}

inline std::uint8_t MemoByte(std::size_t i, std::int32_t id) { return static_cast<std::uint8_t>(i * 7 + id); }

// The three files of one table and the table object they share.
class TRepairTable {
public:
    explicit TRepairTable(const test::TTempFolder& folder)
        : dataPath_(folder.File("CUSTOMER.DAT")), indexPath_(folder.File("CUSTOMER.IDX")),
          blobPath_(folder.File("CUSTOMER.BLB"))
    {
    }

    test::TTestTable Table;
    std::unique_ptr<TDataFile> Data;
    std::unique_ptr<TIndexFile> Index;
    std::unique_ptr<TBlobFile> Blob;
    // Where each memo starts (record number -> first block).
    std::vector<std::int32_t> FirstBlocks = std::vector<std::int32_t>(6, 0);

    const std::string& DataPath() const { return dataPath_; }
    const std::string& IndexPath() const { return indexPath_; }
    const std::string& BlobPath() const { return blobPath_; }

    // Builds the sound table and closes it.
    void Create()
    {
        MakeFiles();
        std::vector<TFieldDescriptor> fields = FixtureFields();
        Data->CreateHeader(0, 0, 1, 0, false, {}, ShortString("Customers"), FixtureBlockSize,
                           static_cast<std::uint16_t>(fields.size()), fields.data());
        Blob->SetBlockSize(Data->GetBlobBlockSize());
        Blob->CreateFile();
        TRecordingCursor cursor;
        for (const TFixtureRecord& r : FixtureRecords) {
            TRecord* record = nullptr;
            Data->AllocRecord(&cursor, record);
            std::vector<std::uint8_t> image(Data->GetRecordSize(), 0);
            const TFieldDescriptor& name = *Data->GetFieldDescriptor(2);
            const TFieldDescriptor& count = *Data->GetFieldDescriptor(3);
            const TFieldDescriptor& notes = *Data->GetFieldDescriptor(NotesPosition);
            const std::string text = "Customer " + std::to_string(r.Number);
            image[name.Offset] = 1;
            std::copy(text.begin(), text.end(), image.begin() + name.Offset + 1);
            image[count.Offset] = 1;
            PutU32(image.data() + count.Offset + 1, r.Number % 2);
            if (r.MemoSize > 0) {
                TBlobBuffer memo(&cursor, Blob.get(), NotesPosition, static_cast<std::int32_t>(r.Number), 0, 0);
                memo.SetSize(r.MemoSize);
                for (std::size_t i = 0; i < r.MemoSize; ++i) memo.GetData()[i] = MemoByte(i, r.BlobId);
                memo.SetBlobId(r.BlobId);
                memo.Store();
                FirstBlocks[r.Number] = memo.GetFirstBlock();
                image[notes.Offset] = 1;
                PutI32(image.data() + notes.Offset + 1, memo.GetFirstBlock());
                PutI32(image.data() + notes.Offset + 5, r.BlobId);
            }
            record->SetAutoIncValue(Data->NextAutoIncValue());
            record->AssignFields(image.data());
            Data->UnpinRecord(record);
        }
        // Deleted once all are placed, so that no insert takes the place again.
        for (const TFixtureRecord& r : FixtureRecords) {
            if (!r.Deleted) continue;
            TRecord* record = nullptr;
            Data->GetRecord(&cursor, r.Number, record, TReadDirection::Forward, false, false);
            Data->FreeRecord(record);
            Data->UnpinRecord(record);
        }

        Index->CreateFile();
        Index->DefinePrimaryIndex(Key("", 5, true, {1}));
        Index->AddSecondaryIndex(Key("ByName", 22, true, {2}));
        Index->AddSecondaryIndex(Key("ByCount", 5 + RecordIdSuffixSize, false, {3}));
        TIndexDescriptor text = Index->GetIndexDescriptor(SysTextSlot);
        text.FieldCount = 1;
        text.FieldNumbers[0] = NotesPosition;
        Index->SetIndexDescriptor(SysTextSlot, text);
        Index->SetRecordCount(4);
        Close();
    }

    void Open()
    {
        MakeFiles();
        Data->Open();
        Index->Open();
        Blob->SetBlockSize(Data->GetBlobBlockSize());
        Blob->Open();
    }

    // Writes what the table's close writes (dirty records, blocks, headers, descriptors).
    void Close()
    {
        Data->FlushRecords();
        Data->WriteHeader(false);
        Data->WriteFieldDescriptors();
        Index->FlushPages(false);
        Index->WriteHeader(false);
        Blob->FlushBlocks();
        Blob->WriteHeader(false);
        Blob->Close();
        Index->Close();
        Data->Close();
    }

    // The bytes of the three files.
    std::vector<std::vector<std::uint8_t>> Snapshot() const
    {
        return {ReadFileBytes(dataPath_), ReadFileBytes(indexPath_), ReadFileBytes(blobPath_)};
    }

private:
    static TIndexDescriptor Key(const char* name, int keySize, bool unique, std::initializer_list<std::uint16_t> fields)
    {
        TIndexDescriptor d;
        d.Name = name;
        d.KeySize = static_cast<std::uint16_t>(keySize);
        d.Unique = unique;
        int i = 0;
        for (std::uint16_t f : fields) d.FieldNumbers[i++] = f;
        d.FieldCount = static_cast<std::uint8_t>(i);
        return d;
    }

    void MakeFiles()
    {
        Data = std::make_unique<TDataFile>(&Table);
        Table.File = Data.get();
        Table.Exclusive = true;
        Data->SetFileName(ShortString(dataPath_));
        Data->SetExclusive(true);
        Index = std::make_unique<TIndexFile>(&Table);
        Index->SetFileName(ShortString(indexPath_));
        Index->SetExclusive(true);
        Blob = std::make_unique<TBlobFile>(&Table);
        Blob->SetFileName(ShortString(blobPath_));
        Blob->SetExclusive(true);
    }

    std::string dataPath_;
    std::string indexPath_;
    std::string blobPath_;
};

// Edits of stored table files through the layouts of their owners, with no check.
namespace surgeon {

inline void EditBytes(const std::string& path, const std::function<void(std::vector<std::uint8_t>&)>& edit)
{
    std::vector<std::uint8_t> bytes = ReadFileBytes(path);
    edit(bytes);
    WriteFileBytes(path, bytes);
}

inline void EditDataHeader(const std::string& path, const std::function<void(TDataHeader&)>& edit)
{
    EditBytes(path, [&](std::vector<std::uint8_t>& bytes) {
        TDataHeader header;
        header.Decode(bytes.data());
        edit(header);
        header.Encode(bytes.data());
    });
}

inline std::size_t FieldAt(std::uint16_t position)
{
    return DataHeaderSize + FieldDescriptorSize * (position - 1u);
}

inline void EditField(const std::string& path, std::uint16_t position,
                      const std::function<void(TFieldDescriptor&)>& edit)
{
    EditBytes(path, [&](std::vector<std::uint8_t>& bytes) {
        TFieldDescriptor field;
        field.Decode(bytes.data() + FieldAt(position));
        edit(field);
        field.Encode(bytes.data() + FieldAt(position));
    });
}

// One byte of a field descriptor (for what the descriptor record cannot express).
inline void PutFieldByte(const std::string& path, std::uint16_t position, std::size_t offset, std::uint8_t value)
{
    EditBytes(path, [&](std::vector<std::uint8_t>& bytes) { bytes.at(FieldAt(position) + offset) = value; });
}

inline void EditIndexHeader(const std::string& path, const std::function<void(TIndexHeader&)>& edit)
{
    EditBytes(path, [&](std::vector<std::uint8_t>& bytes) {
        TIndexHeader header = TIndexHeader::DecodeFrom(bytes.data());
        edit(header);
        header.EncodeTo(bytes.data());
    });
}

inline void EditBlobHeader(const std::string& path, const std::function<void(TBlobHeader&)>& edit)
{
    EditBytes(path, [&](std::vector<std::uint8_t>& bytes) {
        TBlobHeader header;
        header.Decode(bytes.data());
        edit(header);
        header.Encode(bytes.data());
    });
}

inline std::size_t BlockAt(std::int32_t n, std::size_t blockSize)
{
    return BlobHeaderSize + static_cast<std::size_t>(n - 1) * blockSize;
}

// The header values of stored block n (data bytes untouched).
inline void EditBlock(const std::string& path, std::int32_t n, const std::function<void(TBlock&)>& edit,
                      std::size_t blockSize = FixtureBlockSize)
{
    EditBytes(path, [&](std::vector<std::uint8_t>& bytes) {
        TBlock block(nullptr, blockSize);
        block.LoadFromBuffer(bytes.data() + BlockAt(n, blockSize));
        edit(block);
        block.SaveToBuffer(bytes.data() + BlockAt(n, blockSize));
    });
}

// A used-bytes count of stored block n that no block can hold (TBlock refuses it).
inline void PutUsedBytes(const std::string& path, std::int32_t n, std::uint16_t used,
                         std::size_t blockSize = FixtureBlockSize)
{
    EditBytes(path, [&](std::vector<std::uint8_t>& bytes) {
        PutU16(bytes.data() + BlockAt(n, blockSize) + BlockUsedBytesOffset, used);
    });
}

// Reads stored block n.
inline TBlock ReadBlock(const std::string& path, std::int32_t n, std::size_t blockSize = FixtureBlockSize)
{
    std::vector<std::uint8_t> bytes = ReadFileBytes(path);
    TBlock block(nullptr, blockSize);
    block.LoadFromBuffer(bytes.data() + BlockAt(n, blockSize));
    return block;
}

inline void Append(const std::string& path, std::size_t count)
{
    EditBytes(path, [&](std::vector<std::uint8_t>& bytes) { bytes.resize(bytes.size() + count, 0xA5); });
}

inline void Cut(const std::string& path, std::size_t count)
{
    EditBytes(path, [&](std::vector<std::uint8_t>& bytes) { bytes.resize(bytes.size() - count); });
}

}  // namespace surgeon

// The first blocks of the memos as the record pass hands them over (record -> block).
using TMemoRefs = std::vector<std::pair<std::uint32_t, std::int32_t>>;

// The three header checks in the table's order (data, index, BLOB), then the chain check of
// every memo; indexSound receives the index header result. With tolerant set, an engine
// error in a chain check counts as a finding, as the record pass takes it.
inline bool RunChecks(TRepairTable& t, TRecordingCursor& cursor, bool verifyOnly, bool reassign, TMemoRefs& memos,
                      bool* indexSound = nullptr, bool tolerant = false)
{
    bool sound = t.Data->RepairHeader(cursor, verifyOnly);
    const bool index = t.Index->RepairHeader(cursor, verifyOnly);
    if (indexSound != nullptr) *indexSound = index;
    sound = t.Blob->RepairHeader(cursor, verifyOnly) && index && sound;
    for (auto& [record, first] : memos) {
        const TFixtureRecord& r = FixtureRecords[record - 1];
        try {
            sound = t.Blob->RepairRecordBlobs(cursor, verifyOnly, reassign, record, r.BlobId, first) && sound;
        } catch (const EVellumEngineError&) {
            if (!tolerant) throw;
            sound = false;
        }
    }
    return sound;
}

inline TMemoRefs FixtureMemos(const TRepairTable& t)
{
    TMemoRefs memos;
    for (const TFixtureRecord& r : FixtureRecords)
        if (r.MemoSize > 0) memos.emplace_back(r.Number, t.FirstBlocks[r.Number]);
    return memos;
}

// Random damage with a fixed seed: bytes of the headers and descriptors of the data and index
// files, bytes anywhere in the BLOB file, and bytes appended to or cut from any of them.
struct TDamager {
    std::mt19937 Random{20261216};

    std::size_t Below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(Random); }

    void Damage(TRepairTable& t)
    {
        const std::string* paths[] = {&t.DataPath(), &t.IndexPath(), &t.BlobPath()};
        const std::size_t headers[] = {DataHeaderSize + FixtureFields().size() * FieldDescriptorSize,
                                       static_cast<std::size_t>(IndexHeaderSize), 0};
        const std::size_t damages = 1 + Below(3);
        for (std::size_t i = 0; i < damages; ++i) {
            const std::size_t file = Below(3);
            const std::string& path = *paths[file];
            switch (Below(5)) {
            case 0:
                surgeon::Append(path, 1 + Below(FixtureBlockSize * 2));
                break;
            case 1: {
                const std::size_t size = ReadFileBytes(path).size();
                const std::size_t keep = file == 2 ? BlobHeaderSize : headers[file];
                if (size > keep) surgeon::Cut(path, 1 + Below(size - keep));
                break;
            }
            default:
                surgeon::EditBytes(path, [&](std::vector<std::uint8_t>& bytes) {
                    const std::size_t limit = headers[file] != 0 ? headers[file] : bytes.size();
                    bytes.at(Below(limit)) = static_cast<std::uint8_t>(Below(256));
                });
            }
        }
    }
};

// What one round of the random campaign found.
struct TDamageRound {
    bool Opened = false;        // the damaged files opened (else the table cannot be repaired)
    bool VerifyWrote = false;   // verification changed a byte of the files
    bool Repaired = false;      // the repair and a second repair ran to their end
    std::size_t Findings = 0;   // lines of the repair
    Lines Unconverged;          // lines of the second repair that are not "cannot be fixed"
};

// Restores the sound files, damages them, verifies, repairs (emptying the index file when
// its header was unsound, as the rebuild does) and repairs again. Engine errors end the
// round as they end the repair run; anything else passes to the caller.
inline TDamageRound RunDamageRound(TRepairTable& t, const std::vector<std::vector<std::uint8_t>>& sound,
                                   const TMemoRefs& soundMemos, TDamager& damager)
{
    TDamageRound round;
    WriteFileBytes(t.DataPath(), sound[0]);
    WriteFileBytes(t.IndexPath(), sound[1]);
    WriteFileBytes(t.BlobPath(), sound[2]);
    damager.Damage(t);
    const auto damaged = t.Snapshot();
    TMemoRefs memos = soundMemos;
    try {
        t.Open();
    } catch (const EVellumEngineError&) {
        return round;
    }
    round.Opened = true;
    bool indexSound = true;
    try {
        TRecordingCursor verify;
        TMemoRefs verifyMemos = memos;
        RunChecks(t, verify, true, false, verifyMemos, &indexSound, true);
        t.Close();
        round.VerifyWrote = damaged != t.Snapshot();

        t.Open();
        TRecordingCursor repair;
        RunChecks(t, repair, false, false, memos, &indexSound, true);
        round.Findings = repair.Lines.size();
        if (!indexSound) t.Index->Empty();
        t.Close();

        t.Open();
        TRecordingCursor again;
        RunChecks(t, again, false, false, memos, &indexSound, true);
        const std::string_view cannot = RepairCannotBeFixed;
        for (const std::string& line : again.Lines)
            if (line.size() < cannot.size() || line.compare(line.size() - cannot.size(), cannot.size(), cannot) != 0)
                round.Unconverged.push_back(line);
        t.Close();
        round.Repaired = true;
    } catch (const EVellumEngineError&) {
        t.Close();
    }
    return round;
}

}  // namespace vellum::repairtest
