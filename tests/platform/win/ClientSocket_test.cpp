// The client socket against a listener on 127.0.0.1 in the test process.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/ClientSocket.h"
#include "platform/win/LastError.h"

namespace {

using namespace platform::win;

// A listening socket on the loopback address. It owns both the listening descriptor and the
// accepted one, so tests use the accepted descriptor but do not close it themselves.
class Listener {
public:
    Listener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, so the system picks a free one, which is read back below. Test runs
        // therefore don't compete for a fixed port.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // The queue lets a connect complete before Accept is called, so one thread can do both in
        // turn.
        EXPECT_EQ(::listen(fd_, 2), 0);
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
    }
    ~Listener()
    {
        if (peer_ >= 0) ::close(peer_);
        ::close(fd_);
    }
    std::uint32_t Port() const { return port_; }
    // The accepted descriptor is kept for the destructor as well as returned. A second call would
    // overwrite the first one.
    int Accept() { return peer_ = ::accept(fd_, nullptr, nullptr); }
    void ClosePeer()
    {
        ::close(peer_);
        // Marks the descriptor as closed so that the destructor does not close it again.
        peer_ = -1;
    }

private:
    int fd_ = -1;
    int peer_ = -1;
    std::uint32_t port_ = 0;
};

TEST(ClientSocket, ConnectsByAddressOrHostAndMovesBytesBothWays)
{
    // With an empty host, the address leads to the listener; the second pass gives a host name as
    // well.
    for (const char* host : {"", "localhost"}) {
        Listener listener;
        TClientSocket socket;
        TConnectTarget target;
        target.Host = host;
        target.Address = "127.0.0.1";
        target.Port = listener.Port();
        ASSERT_TRUE(socket.Open(target)) << host;
        EXPECT_TRUE(socket.Connected());
        const int peer = listener.Accept();
        ASSERT_GE(peer, 0);

        EXPECT_EQ(socket.WaitForData(20), TWaitResult::Timeout) << "nothing sent yet";
        EXPECT_EQ(socket.Write("ping", 4), 4);
        char got[8] = {};
        ASSERT_EQ(::recv(peer, got, sizeof got, 0), 4);
        EXPECT_EQ(std::string(got, 4), "ping");

        ASSERT_EQ(::send(peer, "pong!", 5, 0), 5);
        EXPECT_EQ(socket.WaitForData(1000), TWaitResult::Data);
        // Five bytes are waiting and the buffer takes three, so the first read gives 3 and the
        // second the remaining 2.
        char back[3] = {};
        EXPECT_EQ(socket.Read(back, sizeof back), 3) << "never more than asked";
        EXPECT_EQ(socket.Read(back, sizeof back), 2);

        // The peer goes: data is announced, the read gives 0 and the socket is closed.
        listener.ClosePeer();
        EXPECT_EQ(socket.WaitForData(1000), TWaitResult::Data);
        EXPECT_EQ(socket.Read(back, sizeof back), 0);
        EXPECT_FALSE(socket.Connected());
        // Once the read of 0 has closed the socket, waiting reports Closed and writing gives -1,
        // not a timeout or 0.
        EXPECT_EQ(socket.WaitForData(10), TWaitResult::Closed);
        EXPECT_EQ(socket.Write("x", 1), -1);
    }
}

TEST(ClientSocket, FailedConnectsLeaveItUnconnected)
{
    std::uint32_t freePort;
    {
        // The listener lives only in this block. Its port was free a moment ago and nobody listens
        // there now, so a connect is refused.
        Listener gone;
        freePort = gone.Port();
    }
    struct Case {
        const char* what;
        TConnectTarget target;
    } cases[] = {
        {"refused", {"", "127.0.0.1", freePort, ""}},
        {"unknown host", {"no-such-host.invalid", "", 80, ""}},
        {"unknown service", {"", "127.0.0.1", 0, "no-such-service-name"}},
        {"address that is not one", {"", "300.1.1.1", 80, ""}},
    };
    for (const Case& c : cases) {
        TClientSocket socket;
        // Cleared first, so a value other than 0 afterwards comes from this attempt.
        SetSocketLastError(0);
        EXPECT_FALSE(socket.Open(c.target)) << c.what;
        EXPECT_FALSE(socket.Connected()) << c.what;
        EXPECT_NE(GetSocketLastError(), 0) << c.what;
        // An unconnected socket answers -1 even to a read of no bytes.
        EXPECT_EQ(socket.Read(nullptr, 0), -1) << c.what;
    }
}

TEST(ClientSocket, WritesTakeWhatFitsAndWaitsForRoomEndAtTheTimeout)
{
    Listener listener;
    TClientSocket socket;
    TConnectTarget target;
    target.Address = "127.0.0.1";
    target.Port = listener.Port();
    ASSERT_TRUE(socket.Open(target));
    ASSERT_GE(listener.Accept(), 0);
    // The peer reads nothing: the socket takes bytes until its buffers are full, then none.
    const std::vector<char> piece(65536, 'x');
    std::size_t taken = 0;
    std::ptrdiff_t n = 0;
    // The count limits the loop: 4096 pieces of 65536 bytes are 256 MiB, so a socket that never
    // fills fails the test and does not hang it. A short write is normal, so the bytes actually
    // taken are added up.
    for (int i = 0; i < 4096 && (n = socket.Write(piece.data(), piece.size())) > 0; ++i) taken += static_cast<std::size_t>(n);
    // 0 means no room at present, unlike -1 for a socket that is closed, so the connection must
    // still stand.
    EXPECT_EQ(n, 0) << "a full socket takes nothing and does not block";
    EXPECT_GT(taken, 0u);
    EXPECT_TRUE(socket.Connected());
    EXPECT_EQ(socket.WaitForRoom(50), TWaitResult::Timeout);
}

TEST(ClientSocket, ConnectEndsAtItsTimeout)
{
    // A listener that never accepts, its queue filled: a further connect gets no answer.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The smallest queue, so that few connects are needed to fill it.
    ASSERT_EQ(::listen(fd, 0), 0);
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    // Keeps the earlier sockets open; closing them could free their places in the queue.
    std::vector<std::unique_ptr<TClientSocket>> fillers;
    TConnectTarget target;
    target.Address = "127.0.0.1";
    target.Port = ntohs(a.sin_port);
    // Limits each connect to 200 ms. The check against 2 seconds leaves slack for a busy machine.
    target.TimeoutMs = 200;
    bool refused = false;
    double seconds = 0;
    // How many connects the queue takes is up to the system, so up to eight are tried until one
    // fails.
    for (int i = 0; i < 8 && !refused; ++i) {
        fillers.push_back(std::make_unique<TClientSocket>());
        const auto start = std::chrono::steady_clock::now();
        refused = !fillers.back()->Open(target);
        // Overwritten on each pass, so it ends up as the time of the failed connect alone.
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    EXPECT_TRUE(refused) << "the queue never filled";
    EXPECT_LT(seconds, 2.0);
    EXPECT_FALSE(fillers.back()->Connected());
    EXPECT_NE(GetSocketLastError(), 0);
    fillers.clear();
    ::close(fd);
}

TEST(ClientSocket, TheFactoryMakesClientSockets)
{
    Listener listener;
    // Used through the transport interface only, as a caller of the factory would.
    std::unique_ptr<TClientTransport> transport = MakeClientSocket();
    TConnectTarget target;
    target.Address = "127.0.0.1";
    target.Port = listener.Port();
    ASSERT_TRUE(transport->Open(target));
    transport->Close();
    EXPECT_FALSE(transport->Connected());
    // Closing a second time must do no harm.
    transport->Close();
}

}  // namespace
