#pragma once
// A TCP client socket: connect by host name or address, by port or service name, within the
// target's timeout, with TCP_NODELAY; wait for data or for room with a timeout; blocking
// reads; writes that take what fits; close. Every call sets the
// socket last-error value (errno values, 0 on success).

#include "platform/win/ClientTransport.h"

namespace platform::win {

class TClientSocket : public TClientTransport {
public:
    TClientSocket() = default;
    ~TClientSocket() override;
    TClientSocket(const TClientSocket&) = delete;
    TClientSocket& operator=(const TClientSocket&) = delete;

    bool Open(const TConnectTarget& target) override;
    bool Connected() const override { return fd_ >= 0; }
    TWaitResult WaitForData(std::uint32_t milliseconds) override;
    TWaitResult WaitForRoom(std::uint32_t milliseconds) override;
    std::ptrdiff_t Read(void* buffer, std::size_t n) override;
    std::ptrdiff_t Write(const void* buffer, std::size_t n) override;
    void Close() override;

private:
    TWaitResult Wait(short events, std::uint32_t milliseconds);

    int fd_ = -1;
};

}  // namespace platform::win
