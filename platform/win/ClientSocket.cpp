#include "platform/win/ClientSocket.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/win/LastError.h"

namespace platform::win {

namespace {

// Socket error value for a resolver failure that did not set errno.
constexpr std::int32_t kHostNotFound = 11001;

struct AddressList {
    addrinfo* head = nullptr;
    ~AddressList()
    {
        if (head != nullptr) ::freeaddrinfo(head);
    }
};

}  // namespace

std::unique_ptr<TClientTransport> MakeClientSocket()
{
    return std::make_unique<TClientSocket>();
}

TClientSocket::~TClientSocket()
{
    Close();
}

bool TClientSocket::Open(const TConnectTarget& target)
{
    Close();
    const std::string& node = target.Host.empty() ? target.Address : target.Host;
    const std::string service = target.Service.empty() ? std::to_string(target.Port) : target.Service;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    if (target.Host.empty()) hints.ai_flags |= AI_NUMERICHOST;
    if (target.Service.empty()) hints.ai_flags |= AI_NUMERICSERV;
    AddressList list;
    const int rc = ::getaddrinfo(node.empty() ? nullptr : node.c_str(), service.c_str(), &hints, &list.head);
    if (rc != 0) {
        SetSocketLastError(rc == EAI_SYSTEM ? errno : kHostNotFound);
        return false;
    }
    for (addrinfo* a = list.head; a != nullptr; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            SetSocketLastError(errno);
            continue;
        }
        int rcConnect;
        do rcConnect = ::connect(fd, a->ai_addr, a->ai_addrlen);
        while (rcConnect != 0 && errno == EINTR);
        if (rcConnect != 0) {
            SetSocketLastError(errno);
            ::close(fd);
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        fd_ = fd;
        SetSocketLastError(0);
        return true;
    }
    return false;
}

TWaitResult TClientSocket::WaitForData(std::uint32_t milliseconds)
{
    if (fd_ < 0) return TWaitResult::Closed;
    pollfd p{fd_, POLLIN, 0};
    const int timeout = milliseconds > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(milliseconds);
    int rc;
    do rc = ::poll(&p, 1, timeout);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        SetSocketLastError(errno);
        Close();
        return TWaitResult::Closed;
    }
    SetSocketLastError(0);
    if (rc == 0) return TWaitResult::Timeout;
    // Readable, hung up or failed: the next read tells which; pending bytes come first.
    return TWaitResult::Data;
}

std::ptrdiff_t TClientSocket::Read(void* buffer, std::size_t n)
{
    if (fd_ < 0) return -1;
    ssize_t got;
    do got = ::recv(fd_, buffer, n, 0);
    while (got < 0 && errno == EINTR);
    if (got <= 0) {
        SetSocketLastError(got < 0 ? errno : 0);
        Close();
        return got < 0 ? -1 : 0;
    }
    SetSocketLastError(0);
    return got;
}

std::ptrdiff_t TClientSocket::Write(const void* buffer, std::size_t n)
{
    if (fd_ < 0) return -1;
    ssize_t put;
    do put = ::send(fd_, buffer, n, MSG_NOSIGNAL);
    while (put < 0 && errno == EINTR);
    if (put < 0) {
        SetSocketLastError(errno);
        Close();
        return -1;
    }
    SetSocketLastError(0);
    return put;
}

void TClientSocket::Close()
{
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
}

}  // namespace platform::win
