// The table files read their remote headers and counters through the session's reply.
#include <gtest/gtest.h>

#include "engine/core/remote/RemoteProtocol.h"
#include "engine/core/session/DataDirectory.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/tables/DataFile.h"
#include "engine/storage/values/FieldTypes.h"
#include "tests/engine/core/remote/RemoteTestSupport.h"
#include "tests/support/MakeField.h"

namespace {

using namespace remotetest;
using namespace vellum;

// Fields of string 10, one after the other.
Bytes HeaderImage(std::uint16_t fieldCount)
{
    TDataHeader header;
    header.FieldCount = fieldCount;
    // A string field of 10 takes 12 bytes: the has-value byte, 10 characters and the closing zero.
    // Two fields give FirstFieldOffset + 24.
    header.RecordSize = static_cast<std::uint16_t>(FirstFieldOffset + 12 * fieldCount);
    Bytes image(DataHeaderSize);
    header.Encode(image.data());
    return image;
}

Bytes DescriptorImage(std::uint16_t number, const char* name)
{
    Bytes image(FieldDescriptorSize);
    TFieldDescriptor d = testsupport::MakeField(number, name, fldString, 10);
    // Field numbers start at 1, so field 1 lies at FirstFieldOffset and field 2 lies 12 bytes
    // further, in step with the record size in HeaderImage.
    d.Offset = static_cast<std::uint16_t>(FirstFieldOffset + 12 * (number - 1));
    d.Encode(image.data());
    return image;
}

// The call fetches one reply, and the table's file then reads it piece by piece from the session,
// so the reads have to follow the order of the items.
TEST(RemoteTableHeaders, DataHeaderAndCountersComeFromTheReply)
{
    RemoteFixture f;
    f.Connect();
    // Opened without a request, so nothing has to be scripted for it and its close.
    TDataDirectory* directory = f.session->OpenDataDirectory("Sales", "", true);
    TDataTable table(directory, "Orders", false, false, false);

    // The header's field count says how many descriptors follow; after those two, the reply stands
    // at the three counters that ReadRemoteCounters takes.
    f.server.Reply(remote::REQUEST_GETDATAHEADER, 0,
                   {HeaderImage(2), DescriptorImage(1, "Name"), DescriptorImage(2, "City"), I32(41), I32(17), I64(0)});
    f.Call(remote::REQUEST_GETDATAHEADER);
    table.GetDataFile().ReadRemoteHeader();
    EXPECT_EQ(table.GetDataFile().GetFieldCount(), 2);
    table.GetDataFile().ReadRemoteCounters();

    struct Case {
        const char* what;
        std::vector<Bytes> items;
    } cases[] = {
        {"a header image of 100 bytes", {Bytes(100, 0)}},
        {"a header image of 200 bytes", {Bytes(200, 0)}},
        {"a descriptor of 767 bytes", {HeaderImage(1), Bytes(767, 0)}},
        {"fewer descriptors than fields", {HeaderImage(2), DescriptorImage(1, "Name")}},
    };
    // An item of the wrong size and a missing item end alike, in VELLUM_UNCOMPRESS. Each row makes
    // a fresh call, so that no read starts in what the previous one left.
    for (const Case& c : cases) {
        f.server.Reply(remote::REQUEST_GETDATAHEADER, 0, c.items);
        f.Call(remote::REQUEST_GETDATAHEADER);
        EXPECT_EQ(CodeOf([&] { table.GetDataFile().ReadRemoteHeader(); }), VELLUM_UNCOMPRESS) << c.what;
    }
    // This reply begins with the counters, as no header is read first. The second has 2 bytes
    // where 4 are expected and is refused, not widened.
    f.server.Reply(remote::REQUEST_GETDATAHEADER, 0, {I32(41), U16(17), I64(0)});
    f.Call(remote::REQUEST_GETDATAHEADER);
    EXPECT_EQ(CodeOf([&] { table.GetDataFile().ReadRemoteCounters(); }), VELLUM_UNCOMPRESS) << "a 2-byte counter";
    f.session->CloseDataDirectory(directory, true);
}

// A table of a session that never went remote has no reply to read, so the header read raises
// VELLUM_REMOTENOLOGIN.
TEST(RemoteTableHeaders, ALocalTableHasNoReply)
{
    TDataSession session;
    TDataDirectory* directory = session.OpenDataDirectory("Sales", "");
    TDataTable table(directory, "Orders", false, false, false);
    EXPECT_EQ(CodeOf([&] { table.GetDataFile().ReadRemoteHeader(); }), VELLUM_REMOTENOLOGIN);
    session.CloseDataDirectory(directory);
}

}  // namespace
