/*
 * Stands in for the table and cursor that the data file code calls back into, and builds small
 * table files for tests to open, damage and compare. TTableUnderTest ties one TTestTable to one
 * TDataFile, with a pointer each way, and a test sets the table's public members to steer the
 * answers the data file gets. CreateTableFile runs the whole path once, from the header through
 * allocated, filled and unpinned records to the last flush and the close. The byte helpers work on
 * the file from outside the engine, as a vector with little-endian numbers at fixed offsets.
 */
#pragma once
// Shared pieces of the data file and record cache tests: a small table and cursor behind
// the services interface, temporary folders, field layouts and raw file access.

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/storage/tables/DataFile.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/tables/EngineGlobals.h"
#include "engine/storage/values/FieldTypes.h"
#include "tests/support/EngineGlobalsScope.h"
#include "tests/support/MakeField.h"
#include "tests/support/TempFolder.h"

namespace vellum::test {

class TTestTable : public TTableServices {
public:
    ShortString TableName{"CUSTOMER"};
    ShortString DatabaseName{"Sales"};
    bool Remote = false;
    bool ForceBufferFlush = false;
    bool StrictChangeDetection = false;
    std::uint32_t DataCacheBytes = 16384;
    std::uint32_t DataCacheRecordLimit = 8192;
    bool Exclusive = false;
    bool Transaction = false;
    bool TransactionLock = false;
    bool Modified = false;
    bool InternalPrimaryIndex = false;
    std::int32_t ActiveRecordCount = 0;
    // Not owned; it stays null until the data file has been built, and IsEncrypted answers false
    // during that time.
    TDataFile* File = nullptr;
    // Each string is one reply item, handed out front first, so a test queues them in the order
    // the data file reads them.
    std::deque<std::string> ReplyItems;

    ShortString GetTableName() const override { return TableName; }
    ShortString GetDatabaseName() const override { return DatabaseName; }
    bool IsRemoteSession() const override { return Remote; }
    bool GetForceBufferFlush() const override { return ForceBufferFlush; }
    bool GetStrictChangeDetection() const override { return StrictChangeDetection; }
    std::uint8_t GetLockRetryCount() const override { return 15; }
    std::uint16_t GetLockWaitTime() const override { return 100; }
    std::uint32_t GetDataCacheBytes() const override { return DataCacheBytes; }
    std::uint32_t GetDataCacheRecordLimit() const override { return DataCacheRecordLimit; }
    std::uint32_t GetIndexCacheBytes() const override { return 16384; }
    std::uint32_t GetBlobCacheBytes() const override { return 32768; }
    std::uint32_t GetBlobCacheBlockLimit() const override { return 8192; }
    ShortString GetPrivateDir() const override { return ShortString("/tmp/"); }
    bool IsExclusive() const override { return Exclusive; }
    bool IsInMemory() const override { return false; }
    bool IsTemporary() const override { return false; }
    bool InTransaction() const override { return Transaction; }
    bool HoldsTransactionLock() const override { return TransactionLock; }
    bool IsModified() const override { return Modified; }
    void SetModified() override { Modified = true; }
    bool IsEncrypted() const override { return File != nullptr && File->IsEncrypted(); }
    bool UsesInternalPrimaryIndex() const override { return InternalPrimaryIndex; }
    void SetActiveRecordCount(std::int32_t count) override { ActiveRecordCount = count; }
    TDataFile& GetDataFile() override { return *File; }
    std::size_t ReadReplyItem(void* destination, std::size_t capacity) override
    {
        // An empty queue raises the same code as an item that is too long. The item leaves the
        // queue before its size is checked, so a refused one is gone for the next read. A short
        // item is copied and its real size returned, which lets the caller notice a wrong length.
        if (ReplyItems.empty()) RaiseEngineError(VELLUM_UNCOMPRESS);
        std::string item = std::move(ReplyItems.front());
        ReplyItems.pop_front();
        if (item.size() > capacity) RaiseEngineError(VELLUM_UNCOMPRESS);
        std::copy(item.begin(), item.end(), static_cast<char*>(destination));
        return item.size();
    }
};

// A cursor whose read lock runs the data file's change detection, as the shared table does.
class TTestCursor : public TCursorServices {
public:
    explicit TTestCursor(TDataFile& file) : file_(file) {}

    int LockCalls = 0;
    std::uint32_t Sequential = 1;

    bool LockReadDetectChanges() override
    {
        ++LockCalls;
        // HeaderChanged takes over the newer header, so asking again returns false; the cached
        // records have to be dropped in this same call, or stale ones would stay in use.
        if (!file_.HeaderChanged()) return false;
        file_.DropCachedRecords();
        return true;
    }
    std::uint32_t CountSequentialRecords(std::uint32_t limit, TReadDirection) override
    {
        // A test raises Sequential to allow longer runs; the result stays within the limit passed
        // in, so 10 with a limit of 4 gives 4.
        return std::min(Sequential, limit);
    }
    int GetIndexSlot() const override { return 0; }

private:
    TDataFile& file_;
};

// The engine's process-wide objects for the life of a test.
using TEngineGlobalsScope = testsupport::EngineGlobalsScope;

using TTempFolder = testsupport::TempFolder;

using testsupport::MakeField;

// Gives every field its record offset: 5 for the auto-increment field, else running from 9.
inline void LayOutFields(std::vector<TFieldDescriptor>& fields)
{
    std::uint16_t offset = FirstFieldOffset;
    for (TFieldDescriptor& d : fields) {
        if (d.IsAutoInc()) {
            d.Offset = AutoIncFieldOffset;
            continue;
        }
        d.Offset = offset;
        // The added 1 is the has-value byte in front of the data: Name takes 1 + 21 bytes from 9,
        // so Amount starts at 31 and Count, after another 1 + 8, at 40.
        offset = static_cast<std::uint16_t>(offset + d.PhysicalSize + 1);
    }
}

// ID (auto-increment), Name (string 20), Amount (float), Count (integer): record size 45.
inline std::vector<TFieldDescriptor> CustomerFields()
{
    std::vector<TFieldDescriptor> fields{
        MakeField(1, "ID", fldInteger, 0, fldstAutoInc),
        MakeField(2, "Name", fldString, 20),
        MakeField(3, "Amount", fldFloat),
        MakeField(4, "Count", fldInteger),
    };
    LayOutFields(fields);
    return fields;
}

inline std::vector<std::uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::uint64_t ReadLE(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t width)
{
    std::uint64_t v = 0;
    // Goes from the highest byte down, so the bytes 2D 00 give 45; at() throws on an offset past
    // the end instead of reading beyond the vector.
    for (std::size_t i = width; i-- > 0;) v = (v << 8) | bytes.at(offset + i);
    return v;
}

inline void WriteLE(std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t width, std::uint64_t value)
{
    for (std::size_t i = 0; i < width; ++i) bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

// Other exception types pass through to the test framework, and an action that raises nothing
// gives VELLUM_NONE, so both outcomes can be compared with one EXPECT_EQ.
inline EngineCode CodeOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const EVellumEngineError& e) {
        return e.ErrorCode;
    }
    return VELLUM_NONE;
}

// A table object with its data file.
struct TTableUnderTest {
    // Declared before File so that it is destroyed after it, because the data file was given this
    // object's address.
    TTestTable Table;
    std::unique_ptr<TDataFile> File;

    explicit TTableUnderTest(const std::string& path, bool exclusive = false)
    {
        File = std::make_unique<TDataFile>(&Table);
        Table.File = File.get();
        Table.Exclusive = exclusive;
        File->SetFileName(ShortString(path));
        File->SetExclusive(exclusive);
    }
};

// Writes the header and descriptors of an open data file and its dirty records.
inline void FlushAll(TDataFile& file)
{
    file.FlushRecords();
    file.WriteHeader(false);
    file.WriteFieldDescriptors();
}

// Creates a table with the fields and count records (Count = record number, Name "Row n").
inline void CreateTableFile(const std::string& path, const std::vector<TFieldDescriptor>& fields, std::uint32_t count,
                            bool encrypted = false)
{
    TTableUnderTest t(path, true);
    t.File->CreateHeader(0, 0, 0, 0, encrypted, encrypted ? ShortString("Secret") : ShortString(),
                         ShortString("Test table"), 0, static_cast<std::uint16_t>(fields.size()), fields.data());
    TTestCursor cursor(*t.File);
    const TFieldDescriptor* countField = nullptr;
    for (const TFieldDescriptor& d : fields)
        if (d.FieldName == ShortString("Count")) countField = &d;
    for (std::uint32_t n = 1; n <= count; ++n) {
        TRecord* record = nullptr;
        t.File->AllocRecord(&cursor, record);
        // The zeroed image leaves the has-value bytes at 0, so Count is the one field filled here:
        // in the customer layout n = 3 sets byte 40 to 1 and bytes 41 to 44 to 03 00 00 00.
        std::vector<std::uint8_t> image(t.File->GetRecordSize(), 0);
        if (countField != nullptr) {
            image[countField->Offset] = 1;
            WriteLE(image, countField->Offset + 1u, 4, n);
        }
        record->SetAutoIncValue(t.File->NextAutoIncValue());
        record->AssignFields(image.data());
        // The record is released before the flush below, which runs after every 512th record so
        // that unsaved ones do not pile up in a long table.
        t.File->UnpinRecord(record);
        if (n % 512 == 0) t.File->FlushRecords();
    }
    FlushAll(*t.File);
    t.File->Close();
}

// Value of the Count field of the customer layout (has-value byte at 40).
inline std::int32_t CountOf(const TRecord& record)
{
    const std::uint8_t* p = record.GetBuffer() + 41;
    // The top byte is made unsigned first, because shifting a promoted int by 24 would overflow
    // for bytes from 128 up; FF FF FF FF reads back as -1.
    return static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
}

}  // namespace vellum::test
