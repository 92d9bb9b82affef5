#pragma once
// The byte stream a remote session talks over, and the factory that makes one. The engine
// reaches the network only through this interface; the blocking client socket below is the
// real one, a test may hand the session a factory of its own.
//
// A transport is used by one thread at a time and owned by whoever the factory gave it to.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::win {

// Where to connect: a host name or, when it is empty, an address; a service name or, when
// it is empty, a port number.
struct TConnectTarget {
    std::string Host;
    std::string Address;
    std::uint32_t Port = 0;
    std::string Service;
    // The longest the connection may take to open.
    std::uint32_t TimeoutMs = 0xFFFFFFFFu;
};

enum class TWaitResult { Data, Timeout, Closed };

class TClientTransport {
public:
    virtual ~TClientTransport() = default;
    // Opens the connection; false (and the socket last-error value set) when it fails.
    virtual bool Open(const TConnectTarget& target) = 0;
    virtual bool Connected() const = 0;
    // Waits at most the given milliseconds until bytes can be read. Closed when the peer
    // has gone or the connection failed (Connected is then false).
    virtual TWaitResult WaitForData(std::uint32_t milliseconds) = 0;
    // Waits at most the given milliseconds until the connection takes more bytes. Closed
    // when it failed (Connected is then false).
    virtual TWaitResult WaitForRoom(std::uint32_t milliseconds) = 0;
    // Reads at most n bytes; answers the count, 0 when the peer closed, -1 on failure.
    // A 0 or -1 leaves the transport unconnected.
    virtual std::ptrdiff_t Read(void* buffer, std::size_t n) = 0;
    // Writes at most n bytes without waiting; answers the count taken (0 when there is no
    // room), -1 on failure (then unconnected).
    virtual std::ptrdiff_t Write(const void* buffer, std::size_t n) = 0;
    // Closes the connection; harmless when not open.
    virtual void Close() = 0;
};

using TTransportFactory = std::function<std::unique_ptr<TClientTransport>()>;

// The factory of blocking client sockets.
std::unique_ptr<TClientTransport> MakeClientSocket();

}  // namespace platform::win
