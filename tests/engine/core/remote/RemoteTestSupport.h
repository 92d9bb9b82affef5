#pragma once
// A remote session against the scripted server, with its trace lines collected, and the reply
// items the cursor tests script.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/session/DataDirectory.h"
#include "engine/core/session/DataSession.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/tables/BlobFile.h"
#include "engine/storage/tables/DataFile.h"
#include "engine/storage/tables/IndexFile.h"
#include "engine/storage/values/FieldDescriptor.h"
#include "tests/support/ScriptedServer.h"

namespace remotetest {

using namespace testsupport;

struct RemoteFixture {
    explicit RemoteFixture(bool uncompressed = true)
    {
        session = std::make_unique<vellum::TDataSession>();
        session->SetRemote(true);
        session->RemotePort = server.Port();
        session->SetUncompressed(uncompressed);
        session->SetTransportFactory(ShortWaits());
        session->RemoteTrace = true;
        session->SetTraceHandler(this, &Collect);
    }
    static void Collect(void* owner, std::string_view line) { static_cast<RemoteFixture*>(owner)->trace.emplace_back(line); }

    // Connects against a server that accepts (session id 77, the given version).
    void Connect(std::int64_t version = 33000)
    {
        server.AcceptConnect(77, version);
        session->Connect();
    }
    // One request with the given items through the session's call.
    void Call(std::uint16_t code, const std::vector<Bytes>& items = {})
    {
        session->SetRequestCode(code);
        session->BeginRequest();
        for (const Bytes& item : items) session->AddRequestItem(item.data(), static_cast<std::uint32_t>(item.size()));
        session->EndRequest();
        session->RemoteCall();
    }

    ScriptedServer server;
    std::unique_ptr<vellum::TDataSession> session;
    std::vector<std::string> trace;
};

// A session logged in (as "anna") against the scripted server.
struct LoggedIn : RemoteFixture {
    explicit LoggedIn(std::int64_t version = 33000)
    {
        session->RemoteUser = "anna";
        session->RemotePassword = "pw";
        Connect(version);
        server.Reply(1, 0);  // REQUEST_LOGIN
        session->Login();
    }
    // Opens the database "Sales" as server handle 41.
    vellum::TDataDirectory* OpenSales()
    {
        server.Reply(5, 0, {I32(41)});  // REQUEST_OPENDATADIR
        return session->OpenDataDirectory("Sales", "");
    }
    std::vector<std::uint16_t> Codes(int atLeast = 0) { return server.FrameCodes(atLeast); }
};

// The engine code a call raises (0 when it raises none).
template <class F>
vellum::EngineCode CodeOf(F f)
{
    try {
        f();
    } catch (const vellum::EVellumEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

// Item lists put together: to with items after it, head with tail after it.
inline void Append(std::vector<Bytes>& to, const std::vector<Bytes>& items)
{
    to.insert(to.end(), items.begin(), items.end());
}

inline std::vector<Bytes> Join(std::vector<Bytes> head, const std::vector<Bytes>& tail)
{
    Append(head, tail);
    return head;
}

// A table as an open reply states it: its fields, record size and BLOB field count, a unique
// primary index of the given key size (on the given fields, when any are named) and the record
// count of the index header.
struct TableShape {
    std::vector<vellum::TFieldDescriptor> fields;
    std::uint16_t recordSize = 0;
    std::uint16_t keySize = 0;
    std::vector<std::uint16_t> keyFields;
    std::int32_t recordCount = 0;
    std::uint16_t blobFields = 0;
};

// The shape's index header: its primary index and record count.
inline vellum::TIndexHeader IndexHeaderOf(const TableShape& t)
{
    vellum::TIndexHeader index;
    vellum::TIndexDescriptor& primary = index.Descriptors[0];
    primary.KeySize = t.keySize;
    primary.Unique = true;
    if (!t.keyFields.empty()) {
        primary.FieldCount = static_cast<std::uint8_t>(t.keyFields.size());
        for (std::size_t i = 0; i < t.keyFields.size(); ++i) primary.FieldNumbers[i] = t.keyFields[i];
    }
    index.RecordCount = t.recordCount;
    return index;
}

// The table state of an open reply: the read-only items (two from server version 30800, one
// before), the data header, the field descriptors, the index and BLOB headers.
inline std::vector<Bytes> TableState(const TableShape& t, const vellum::TIndexHeader& index,
                                     std::int64_t version = 33000)
{
    std::vector<Bytes> items = {U8(0)};
    if (version >= 30800) items.push_back(U8(0));
    vellum::TDataHeader data;
    data.FieldCount = static_cast<std::uint16_t>(t.fields.size());
    data.RecordSize = t.recordSize;
    data.BlobFieldCount = t.blobFields;
    Bytes dataImage(vellum::DataHeaderSize);
    data.Encode(dataImage.data());
    items.push_back(dataImage);
    for (const vellum::TFieldDescriptor& d : t.fields) {
        Bytes field(vellum::FieldDescriptorSize);
        d.Encode(field.data());
        items.push_back(field);
    }
    Bytes indexImage(vellum::IndexHeaderSize);
    index.EncodeTo(indexImage.data());
    items.push_back(indexImage);
    Bytes blobImage(vellum::BlobHeaderSize);
    vellum::TBlobHeader().Encode(blobImage.data());
    items.push_back(blobImage);
    return items;
}

inline std::vector<Bytes> TableState(const TableShape& t, std::int64_t version = 33000)
{
    return TableState(t, IndexHeaderOf(t), version);
}

// Position items with keys of one size: number, physical number, count, the four counters, key,
// BOF, EOF.
struct PositionItems {
    std::size_t keySize;
    std::vector<Bytes> operator()(std::int32_t number, std::int32_t physical, std::int32_t count,
                                  std::uint8_t keyByte, bool bof = false, bool eof = false) const
    {
        return {I32(number), I32(physical), I32(count), I32(count), I32(0), I64(0), I32(count),
                Bytes(keySize, keyByte), U8(bof), U8(eof)};
    }
};

}  // namespace remotetest
