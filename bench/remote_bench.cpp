// The remote client's exchange over loopback: round trips of a small request, compressed
// and plain, the receipt of a 1 MB reply, the inflation of a payload of unknown size, and a
// remote cursor's GetNextRecord over 100,000 records with read-ahead 1 and 50. A server
// thread in this process answers each request code with one canned reply.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/session/DataDirectory.h"
#include "engine/storage/tables/BlobFile.h"
#include "engine/storage/tables/DataFile.h"
#include "engine/storage/tables/IndexFile.h"
#include "engine/storage/values/FieldTypes.h"
#include "engine/core/remote/PayloadCompression.h"
#include "engine/core/remote/RemoteProtocol.h"
#include "engine/core/session/DataSession.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the lowest byte first: 0x01020304 becomes 04 03 02 01.
void Put32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The header is 10 bytes: the total length with the header counted in, two zero bytes where a
// request carries its code, and the payload length. A payload of 8 bytes gives a total of 18.
Bytes Frame(const Bytes& payload)
{
    Bytes b;
    Put32(b, static_cast<std::uint32_t>(payload.size() + 10));
    b.push_back(0);
    b.push_back(0);
    Put32(b, static_cast<std::uint32_t>(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// Each item is its length and then its bytes, with no count or tag, so the reader depends on the
// order. An empty item is just four zero bytes.
Bytes Items(const std::vector<Bytes>& items)
{
    Bytes b;
    for (const Bytes& item : items) {
        Put32(b, static_cast<std::uint32_t>(item.size()));
        b.insert(b.end(), item.begin(), item.end());
    }
    return b;
}

// recv may hand over less than asked, so it is repeated until n bytes are in. A closed connection
// and an error both give false; n = 0 succeeds without touching the socket.
bool ReadAll(int fd, std::uint8_t* p, std::size_t n)
{
    for (std::size_t got = 0; got < n;) {
        const ssize_t r = ::recv(fd, p + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// Answers the connect parameters, then every request with the canned reply.
class CannedServer {
public:
    // The socket already listens when the constructor returns, so a client may connect at once,
    // even before the thread reaches accept. Port 0 lets the system pick a free one, read back
    // with getsockname. reply answers every code that byCode does not list.
    explicit CannedServer(Bytes reply, std::map<std::uint16_t, Bytes> byCode = {})
        : reply_(std::move(reply)), byCode_(std::move(byCode))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 1);
        socklen_t n = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    // The join waits for Serve, which blocks in accept and recv. A session must therefore have
    // connected and disconnected first, or this does not return.
    ~CannedServer()
    {
        thread_.join();
        ::close(listener_);
    }
    std::uint32_t Port() const { return port_; }

private:
    // Serves a single connection, until the client closes it or a transfer fails.
    void Serve()
    {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        const Bytes connected = Frame(Items({{77, 0, 0, 0}, {0xE8, 0x80, 0, 0, 0, 0, 0, 0}}));
        Bytes message;
        for (;;) {
            std::uint8_t header[10];
            if (!ReadAll(fd, header, sizeof header)) break;
            // The top byte is widened before the shift, because shifting it as an int could run
            // into the sign bit.
            const std::uint32_t total = header[0] | (header[1] << 8) | (header[2] << 16) | (std::uint32_t(header[3]) << 24);
            // The length includes the header already read. The body is read only to bring the
            // stream to the next header; its content plays no part in the answer.
            message.resize(total - 10);
            if (!ReadAll(fd, message.data(), message.size())) break;
            const std::uint16_t code = static_cast<std::uint16_t>(header[4] | (header[5] << 8));
            const auto canned = byCode_.find(code);
            // The connect parameters win over the map, and the map over the default. Binding a
            // reference avoids copying a megabyte reply per request.
            const Bytes& answer = code == vellum::remote::REQUEST_CONNECTPARAMS ? connected
                                  : canned != byCode_.end()                     ? canned->second
                                                                                : reply_;
            // MSG_NOSIGNAL turns a send to a closed connection into an error; otherwise SIGPIPE
            // could end the whole benchmark process.
            if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size())) break;
        }
        ::close(fd);
    }

    Bytes reply_;
    std::map<std::uint16_t, Bytes> byCode_;
    int listener_ = -1;
    std::uint32_t port_ = 0;
    std::thread thread_;
};

Bytes ReplyPayload(const Bytes& items, bool compressed)
{
    if (!compressed) return items;
    std::vector<std::uint8_t> packed;
    vellum::remote::CompressPayload(items.data(), items.size(), packed);
    return packed;
}

// The reply is packed and framed once, before the loop, so the server's compression is not
// measured. The session's setting has to match the form of that reply.
void RunCalls(benchmark::State& state, const Bytes& replyItems, bool compressed)
{
    CannedServer server(Frame(ReplyPayload(replyItems, compressed)));
    vellum::TDataSession session;
    session.SetRemote(true);
    session.RemotePort = server.Port();
    session.SetUncompressed(!compressed);
    session.Connect();
    const std::uint8_t handle[4] = {1, 0, 0, 0};
    for (auto _ : state) {
        // The request is built anew each round, in this order: code, begin, items, end, call.
        session.SetRequestCode(vellum::remote::REQUEST_GETNEXTRECORD);
        session.BeginRequest();
        session.AddRequestItem(handle, sizeof handle);
        session.AddRequestItem(handle, sizeof handle);
        session.EndRequest();
        session.RemoteCall();
        benchmark::DoNotOptimize(session.GetReplyCode());
    }
    // Closing the connection ends the server's recv loop, which lets its destructor join the
    // thread.
    session.Disconnect();
    // Counts the items before compression, so the compressed and plain rates can be compared.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(replyItems.size()));
}

void BM_RoundTrip(benchmark::State& state)
{
    // With the three length prefixes the items come to 220 bytes.
    RunCalls(state, Items({Bytes(4, 1), Bytes(4, 2), Bytes(200, 3)}), state.range(0) != 0);
}
BENCHMARK(BM_RoundTrip)->ArgName("compressed")->Arg(0)->Arg(1);

void BM_MegabyteReply(benchmark::State& state)
{
    Bytes record(1 << 20);
    // Repeats every 256 bytes and moves up by one every 512, so the data compresses without being
    // constant: bytes 0, 1 and 512 are 0, 7 and 1.
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
    RunCalls(state, Items({record}), state.range(0) != 0);
}
BENCHMARK(BM_MegabyteReply)->ArgName("compressed")->Arg(0)->Arg(1);

void BM_InflateUnknownSize(benchmark::State& state)
{
    Bytes plain(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>((i % 251) ^ (i >> 11));
    std::vector<std::uint8_t> packed;
    vellum::remote::CompressPayload(plain.data(), plain.size(), packed);
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        // The plain size is not passed, only an upper limit, so the output size has to be found
        // while inflating.
        vellum::remote::InflatePayload(packed.data(), packed.size(), vellum::remote::DefaultMaxMessageSize, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_InflateUnknownSize)->Arg(4096)->Arg(1 << 20);

// ---- a remote cursor over scripted records ----

constexpr std::uint16_t RecordBytes = 64;

// Gives the n lowest bytes, lowest first: Le(5, 4) is 05 00 00 00. n must not exceed 8, the width
// of v.
Bytes Le(std::uint64_t v, int n)
{
    Bytes b;
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return b;
}

// Position items of record n of a table of count records, key size 8.
std::vector<Bytes> PositionItems(std::int32_t n, std::int32_t count, bool bof)
{
    // These ten items are told apart by order and length alone. The item of eight ones must stay
    // as long as the KeySize set in OpenReply.
    return {Le(n, 4), Le(n, 4), Le(count, 4), Le(count, 4), Le(0, 4), Le(0, 8), Le(count, 4), Bytes(8, 1),
            Bytes{static_cast<std::uint8_t>(bof)}, Bytes{0}};
}

// The open reply of a one-field table: its state, the position before the first record, slot 0.
Bytes OpenReply(std::int32_t count)
{
    vellum::TDataHeader data;
    data.FieldCount = 1;
    // Must equal the length of the record items in ReadAheadReply and of the buffer the benchmark
    // reads into.
    data.RecordSize = RecordBytes;
    Bytes dataImage(vellum::DataHeaderSize);
    data.Encode(dataImage.data());
    vellum::TFieldDescriptor field;
    field.FieldNumber = 1;
    field.FieldName = "Name";
    field.FieldType = vellum::fldString;
    field.Size = 40;
    // Works from the type and size, so both have to be set before it.
    vellum::SetFieldPhysicalSize(field);
    Bytes fieldImage(vellum::FieldDescriptorSize);
    field.Encode(fieldImage.data());
    vellum::TIndexHeader index;
    index.Descriptors[0].KeySize = 8;
    index.Descriptors[0].Unique = true;
    Bytes indexImage(vellum::IndexHeaderSize);
    index.EncodeTo(indexImage.data());
    Bytes blobImage(vellum::BlobHeaderSize);
    vellum::TBlobHeader().Encode(blobImage.data());
    // The engine's own encoders wrote these images, so they follow the layout it uses. With the
    // ten position items and the closing slot the reply has 17 items.
    std::vector<Bytes> items = {{0}, {0}, dataImage, fieldImage, indexImage, blobImage};
    for (Bytes& b : PositionItems(0, count, true)) items.push_back(b);
    items.push_back({0});
    return Frame(Items(items));
}

// A read-ahead reply of n records (each the code, the position items and the record).
Bytes ReadAheadReply(int n, std::int32_t count)
{
    // Twelve items per record, so 50 records make 600. The numbers run from 1 to n in every reply,
    // far below count, so the cursor is not told of an end however often the reply is repeated.
    std::vector<Bytes> items;
    for (int i = 0; i < n; ++i) {
        items.push_back(Le(0, 2));
        for (Bytes& b : PositionItems(i + 1, count, false)) items.push_back(b);
        items.push_back(Bytes(RecordBytes, static_cast<std::uint8_t>(i)));
    }
    return Frame(Items(items));
}

void BM_GetNextRecord(benchmark::State& state)
{
    constexpr std::int32_t records = 100000;
    const int readAhead = static_cast<int>(state.range(0));
    // Codes not listed here get a frame with an empty payload.
    CannedServer server(Frame({}), {{vellum::remote::REQUEST_CREATECURSOR, Frame(Items({Le(5, 4)}))},
                                    {vellum::remote::REQUEST_OPENCURSOR, OpenReply(records)},
                                    {vellum::remote::REQUEST_GETNEXTRECORD, ReadAheadReply(readAhead, records)}});
    vellum::TDataSession session;
    session.SetRemote(true);
    session.RemotePort = server.Port();
    session.Connect();
    vellum::TDataDirectory* directory = session.OpenDataDirectory("Bench", "", true);
    {
        // The inner block destroys the cursor while the session is still connected and the server
        // can still answer.
        vellum::TDataCursor cursor(directory);
        cursor.SetTableName("Records");
        cursor.Open();
        // Must match the number of records scripted into the reply. At 50, the 100,000 calls need
        // about 2,000 exchanges instead of one each.
        cursor.SetReadAheadCount(readAhead);
        std::vector<std::uint8_t> buffer(RecordBytes);
        for (auto _ : state) {
            for (std::int32_t n = 0; n < records; ++n) benchmark::DoNotOptimize(cursor.GetNextRecord(buffer.data()));
        }
        state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * records);
    }
    session.Disconnect();
}
BENCHMARK(BM_GetNextRecord)->ArgName("readahead")->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Measures packing alone, without a socket, on the same item sizes that RunCalls sends: 16 bytes
// with prefixes.
void BM_CompressSmallRequest(benchmark::State& state)
{
    const Bytes items = Items({Bytes(4, 1), Bytes(4, 2)});
    std::vector<std::uint8_t> packed;
    for (auto _ : state) {
        vellum::remote::CompressPayload(items.data(), items.size(), packed);
        benchmark::DoNotOptimize(packed.data());
    }
}
BENCHMARK(BM_CompressSmallRequest);

}  // namespace
