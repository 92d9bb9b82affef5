#pragma once
// Support of the shared-table tests: a session with a directory on a temporary folder, a
// small customer table (optionally with a BLOB field), record reads and writes through the
// table's forwarders, raw OFD lock probes, file hashes, and the peer program.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/session/DataDirectory.h"
#include "engine/core/session/DataSession.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/values/FieldTypes.h"
#include "tests/support/MakeField.h"

namespace tabletest {

using namespace vellum;

// A cursor as the table files see it: its read lock is the table's operation read lock.
class TTableCursor : public TCursorServices {
public:
    explicit TTableCursor(TDataTable& table) : table_(table) {}
    bool LockReadDetectChanges() override { return table_.LockRead(); }
    std::uint32_t CountSequentialRecords(std::uint32_t, TReadDirection) override { return 1; }
    int GetIndexSlot() const override { return 0; }

private:
    TDataTable& table_;
};

using testsupport::MakeField;

// ID (auto-increment), Name (string 20), Count (integer) and, when asked, Notes (memo).
inline std::vector<TFieldDescriptor> CustomerFields(bool withBlob)
{
    std::vector<TFieldDescriptor> fields{
        MakeField(1, "ID", fldInteger, 0, fldstAutoInc),
        MakeField(2, "Name", fldString, 20),
        MakeField(3, "Count", fldInteger),
    };
    if (withBlob) fields.push_back(MakeField(4, "Notes", fldBlob, 0, fldstMemo));
    std::uint16_t offset = FirstFieldOffset;
    for (TFieldDescriptor& d : fields) {
        if (d.IsAutoInc()) {
            d.Offset = AutoIncFieldOffset;
            continue;
        }
        d.Offset = offset;
        offset = static_cast<std::uint16_t>(offset + d.PhysicalSize + 1);
    }
    return fields;
}

inline const TFieldDescriptor& CountField(TDataTable& table)
{
    return *table.GetFieldDescriptor(table.FieldIndexByName("Count"));
}

// Value of the Count field of record n (read through the table's record cache).
// Ends an operation as a cursor does: a read lock the operation took is given back.
class TOperationScope {
public:
    explicit TOperationScope(TDataTable& table) : table_(table), held_(table.OperationReadLock().Held) {}
    ~TOperationScope()
    {
        if (!held_ && table_.OperationReadLock().Held) table_.UnlockRead();
    }

private:
    TDataTable& table_;
    bool held_;
};

inline std::int32_t ReadCount(TDataTable& table, std::uint32_t n)
{
    TOperationScope operation(table);
    TTableCursor cursor(table);
    TRecord* record = nullptr;
    while (!table.GetRecord(&cursor, n, record, TReadDirection::Forward, false, false)) {
    }
    const std::uint16_t offset = CountField(table).Offset;
    const std::int32_t value = static_cast<std::int32_t>(GetU32(record->GetBuffer() + offset + 1));
    table.UnpinRecord(record);
    return value;
}

// Sets the Count field of record n in the cache (the caller holds what it needs).
inline void SetCount(TDataTable& table, std::uint32_t n, std::int32_t value, bool markIndex = true)
{
    TOperationScope operation(table);
    TTableCursor cursor(table);
    TRecord* record = nullptr;
    while (!table.GetRecord(&cursor, n, record, TReadDirection::Forward, false, false)) {
    }
    std::vector<std::uint8_t> image(record->GetBuffer(), record->GetBuffer() + table.GetRecordSize());
    const std::uint16_t offset = CountField(table).Offset;
    image[offset] = 1;
    PutU32(image.data() + offset + 1, static_cast<std::uint32_t>(value));
    record->AssignFields(image.data());
    table.MarkHeadersChanged(true, markIndex, false);
    table.UnpinRecord(record);
}

// A modification as a cursor makes it: write lock, change, flush, release.
inline void WriteCount(TDataTable& table, std::uint32_t n, std::int32_t value)
{
    table.LockWrite();
    try {
        SetCount(table, n, value);
        table.FlushBuffers(false, false, false, false, false);
    } catch (...) {
        table.UnlockWrite();
        throw;
    }
    table.UnlockWrite();
}

// Appends count records (Count = record number) to an open table.
inline void AppendRecords(TDataTable& table, std::uint32_t count)
{
    TOperationScope operation(table);
    TTableCursor cursor(table);
    const std::uint16_t offset = CountField(table).Offset;
    for (std::uint32_t i = 0; i < count; ++i) {
        TRecord* record = nullptr;
        while (!table.AllocRecord(&cursor, record)) {
        }
        std::vector<std::uint8_t> image(table.GetRecordSize(), 0);
        image[offset] = 1;
        PutU32(image.data() + offset + 1, record->GetRecordNumber());
        record->SetAutoIncValue(table.NextAutoIncValue());
        record->AssignFields(image.data());
        record->SetRecordState(RecordActive);
        table.UnpinRecord(record);
        table.IncRecordCount();
    }
    table.MarkHeadersChanged(true, true, false);
}

// Creates NAME in the directory with count records and closes it again.
inline void CreateCustomerTable(TDataDirectory& directory, const std::string& name, std::uint32_t count,
                                bool withBlob = false)
{
    const std::vector<TFieldDescriptor> fields = CustomerFields(withBlob);
    std::vector<TIndexDescriptor> indexes(IndexSlotCount);
    if (directory.CreateTable(name, false, false, 0, 0, fields.data(), static_cast<std::uint16_t>(fields.size()), 0,
                              ShortString("Customers"), ShortString(), false, 1, 0, indexes.data(), 0) != 0)
        throw std::runtime_error("create failed");
    TDataTable* table = directory.FindTable(name, false);
    AppendRecords(*table, count);
    directory.CloseTable(table, false, false, false);
}

inline std::vector<std::uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// FNV-1a of the file's bytes (0 for a missing file).
inline std::uint64_t FileHash(const std::string& path)
{
    std::uint64_t h = 1469598103934665603ULL;
    for (std::uint8_t b : FileBytes(path)) h = (h ^ b) * 1099511628211ULL;
    return h;
}

// Raw OFD query from this process: true when another open description holds a lock on
// the range that a write lock would conflict with.
inline bool RangeLocked(const std::string& path, std::int64_t offset, std::int64_t length)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    const bool locked = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    ::close(fd);
    return locked;
}

template <typename F>
int RaisedCode(F&& call)
{
    try {
        call();
    } catch (const EVellumEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

#ifdef QM_TEST_BIN_DIR
inline std::string TablePeerProgram() { return std::string(QM_TEST_BIN_DIR) + "/core_TablePeer_helper"; }
#endif

}  // namespace tabletest
