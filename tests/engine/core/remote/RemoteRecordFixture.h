#pragma once
// An open remote cursor on a table of a string field and a BLOB field, against a server of a
// given version, with the reply items the record and BLOB tests script.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/remote/RemoteProtocol.h"
#include "engine/storage/base/LittleEndian.h"
#include "tests/engine/core/remote/RemoteTestSupport.h"
#include "tests/support/MakeField.h"

namespace remotetest {

// Record: prefix (9), Name (has-value + 9 characters + zero) at 9, Notes (has-value + reference + identifier) at 20,
// 29 bytes in all.
constexpr std::uint16_t RecordBytes = 29;
constexpr std::uint16_t NameOffset = 9;
constexpr std::uint16_t NotesOffset = 20;
constexpr int NotesField = 2;
constexpr int KeySize = 8;
constexpr std::int32_t CursorHandle = 500;

inline std::vector<vellum::TFieldDescriptor> NameAndNotes()
{
    vellum::TFieldDescriptor name = testsupport::MakeField(1, "Name", vellum::fldString, 9);
    name.Offset = NameOffset;
    vellum::TFieldDescriptor notes = testsupport::MakeField(2, "Notes", vellum::fldBlob, 0, 22);
    notes.Offset = NotesOffset;
    return {name, notes};
}

inline constexpr PositionItems Position{KeySize};

// The table: Name, Notes (one BLOB field), records of 29 bytes, keys of 8 bytes, 12 records.
inline TableShape NameAndNotesTable() { return {NameAndNotes(), RecordBytes, KeySize, {}, 12, 1}; }

// A record of the table: its number, the name's first letter, the Notes field's reference.
inline Bytes RecordOf(std::int32_t number, char name, std::int32_t notes = 0, std::int32_t notesId = 0)
{
    Bytes r(RecordBytes, 0);
    vellum::PutI32(r.data() + 1, number);
    r[NameOffset] = 1;
    r[NameOffset + 1] = static_cast<std::uint8_t>(name);
    r[NotesOffset] = notes != 0 ? 1 : 0;
    vellum::PutI32(r.data() + NotesOffset + 1, notes);
    vellum::PutI32(r.data() + NotesOffset + 5, notesId);
    return r;
}

inline std::int32_t NotesReference(const std::uint8_t* record)
{
    return vellum::GetI32(record + NotesOffset + 1);
}

// The items of the position part of a request: the key, BOF, EOF.
inline std::vector<Bytes> At(std::uint8_t keyByte, bool bof = false, bool eof = false)
{
    return {Bytes(KeySize, keyByte), U8(bof), U8(eof)};
}

struct RecordCursor : LoggedIn {
    explicit RecordCursor(std::int64_t version = 33000) : LoggedIn(version), version_(version)
    {
        vellum::TDataDirectory* sales = OpenSales();
        server.Reply(vellum::remote::REQUEST_CREATECURSOR, 0, {I32(CursorHandle)});
        cursor = std::make_unique<vellum::TDataCursor>(sales);
        cursor->SetTableName("Orders");
        server.Reply(vellum::remote::REQUEST_OPENCURSOR, 0,
                     Join(Join(TableState(NameAndNotesTable(), version), Position(3, 103, 12, 3)), {U8(0)}));
        cursor->Open();
    }
    ~RecordCursor()
    {
        if (!cursor) return;
        server.Reply(vellum::remote::REQUEST_CLOSECURSOR, 0);
        // Older servers are told to free the cursor's BLOBs after the close.
        if (version_ != 0 && version_ < 31100) server.Reply(vellum::remote::REQUEST_FREEALLBLOBS, 0);
        server.Reply(vellum::remote::REQUEST_FREECURSOR, 0);
        cursor.reset();
    }
    // The frame n as the client sent it must be the request of code with exactly these items.
    void ExpectRequest(int n, std::uint16_t code, const std::vector<Bytes>& items, const char* what = "")
    {
        EXPECT_EQ(server.FrameBytes(n), Frame(code, Items(items))) << what << " (version " << version_ << ")";
    }
    std::int64_t Version() const { return version_; }

    std::unique_ptr<vellum::TDataCursor> cursor;

private:
    std::int64_t version_;
};

}  // namespace remotetest
