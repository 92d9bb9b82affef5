#pragma once
// The real client socket with every wait cut short, so that the timeouts of the remote client
// tests stay well under a second.

#include <algorithm>
#include <cstdint>
#include <memory>

#include "platform/win/ClientTransport.h"

namespace testsupport {

// The real client socket with every wait cut to at most maxWait milliseconds.
class ShortWaitTransport : public platform::win::TClientTransport {
public:
    explicit ShortWaitTransport(std::uint32_t maxWait) : socket_(platform::win::MakeClientSocket()), maxWait_(maxWait) {}
    bool Open(const platform::win::TConnectTarget& target) override
    {
        platform::win::TConnectTarget shortened = target;
        shortened.TimeoutMs = std::min(target.TimeoutMs, maxWait_);
        return socket_->Open(shortened);
    }
    bool Connected() const override { return socket_->Connected(); }
    platform::win::TWaitResult WaitForData(std::uint32_t milliseconds) override
    {
        return socket_->WaitForData(std::min(milliseconds, maxWait_));
    }
    platform::win::TWaitResult WaitForRoom(std::uint32_t milliseconds) override
    {
        return socket_->WaitForRoom(std::min(milliseconds, maxWait_));
    }
    std::ptrdiff_t Read(void* buffer, std::size_t n) override { return socket_->Read(buffer, n); }
    std::ptrdiff_t Write(const void* buffer, std::size_t n) override { return socket_->Write(buffer, n); }
    void Close() override { socket_->Close(); }

private:
    std::unique_ptr<platform::win::TClientTransport> socket_;
    std::uint32_t maxWait_;
};

inline platform::win::TTransportFactory ShortWaits(std::uint32_t maxWait = 150)
{
    return [maxWait]() { return std::make_unique<ShortWaitTransport>(maxWait); };
}

}  // namespace testsupport
