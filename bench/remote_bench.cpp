// The remote client's exchange over loopback: round trips of a small request, compressed
// and plain, the receipt of a 1 MB reply, and the inflation of a payload of unknown size.
// A server thread in this process answers every request with one canned reply.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/core/remote/PayloadCompression.h"
#include "engine/core/remote/RemoteProtocol.h"
#include "engine/core/session/DataSession.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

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

Bytes Items(const std::vector<Bytes>& items)
{
    Bytes b;
    for (const Bytes& item : items) {
        Put32(b, static_cast<std::uint32_t>(item.size()));
        b.insert(b.end(), item.begin(), item.end());
    }
    return b;
}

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
    explicit CannedServer(Bytes reply) : reply_(std::move(reply))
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
    ~CannedServer()
    {
        thread_.join();
        ::close(listener_);
    }
    std::uint32_t Port() const { return port_; }

private:
    void Serve()
    {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        const Bytes connected = Frame(Items({{77, 0, 0, 0}, {0xE8, 0x80, 0, 0, 0, 0, 0, 0}}));
        Bytes message;
        for (;;) {
            std::uint8_t header[10];
            if (!ReadAll(fd, header, sizeof header)) break;
            const std::uint32_t total = header[0] | (header[1] << 8) | (header[2] << 16) | (std::uint32_t(header[3]) << 24);
            message.resize(total - 10);
            if (!ReadAll(fd, message.data(), message.size())) break;
            const Bytes& answer = header[4] == vellum::remote::REQUEST_CONNECTPARAMS ? connected : reply_;
            if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size())) break;
        }
        ::close(fd);
    }

    Bytes reply_;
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
        session.SetRequestCode(vellum::remote::REQUEST_GETNEXTRECORD);
        session.BeginRequest();
        session.AddRequestItem(handle, sizeof handle);
        session.AddRequestItem(handle, sizeof handle);
        session.EndRequest();
        session.RemoteCall();
        benchmark::DoNotOptimize(session.GetReplyCode());
    }
    session.Disconnect();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(replyItems.size()));
}

void BM_RoundTrip(benchmark::State& state)
{
    RunCalls(state, Items({Bytes(4, 1), Bytes(4, 2), Bytes(200, 3)}), state.range(0) != 0);
}
BENCHMARK(BM_RoundTrip)->ArgName("compressed")->Arg(0)->Arg(1);

void BM_MegabyteReply(benchmark::State& state)
{
    Bytes record(1 << 20);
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
        vellum::remote::InflatePayload(packed.data(), packed.size(), vellum::remote::DefaultMaxMessageSize, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_InflateUnknownSize)->Arg(4096)->Arg(1 << 20);

}  // namespace

namespace {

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
