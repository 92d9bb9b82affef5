/*
 * Carries a byte stream over TCP: Open resolves the target and keeps the first address that
 * accepts, after which the wait, read and write calls work on that descriptor. A failed wait, read
 * or write closes the socket, so fd_ alone tells whether there is a connection. Error values are
 * stored before Close, because closing may change errno.
 */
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

// A negative poll timeout would wait without end: 0xFFFFFFFF cast to int is -1. Larger values are
// therefore cut to 0x7FFFFFFF, about 24.8 days.
int PollTimeout(std::uint32_t milliseconds)
{
    return milliseconds > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(milliseconds);
}

// Connects fd within the timeout: a non-blocking connect, then a wait for its outcome; the
// socket is blocking again afterwards. Answers 0 or the errno value of the failure.
int ConnectWithin(int fd, const sockaddr* address, socklen_t length, std::uint32_t milliseconds)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
    int error = 0;
    if (::connect(fd, address, length) != 0) {
        error = errno;
        // An interrupted connect goes on in the background like one in progress, so its outcome is
        // awaited and connect is not called again.
        if (error == EINPROGRESS || error == EINTR) {
            pollfd p{fd, POLLOUT, 0};
            int rc;
            do rc = ::poll(&p, 1, PollTimeout(milliseconds));
            while (rc < 0 && errno == EINTR);
            // Poll reports the socket writable whether the connect succeeded or failed. SO_ERROR
            // overwrites error with the real outcome, 0 on success, replacing the EINPROGRESS or
            // EINTR stored above.
            socklen_t size = sizeof error;
            if (rc < 0) error = errno;
            else if (rc == 0) error = ETIMEDOUT;
            else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        }
    }
    // Only a connected socket gets its blocking mode back; on failure the caller closes it.
    if (error == 0 && ::fcntl(fd, F_SETFL, flags) != 0) error = errno;
    return error;
}

// Owns the resolver's list, so that every return from Open frees it.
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
    // Without a host or service name the text must already be a number, and these flags keep the
    // resolver from looking it up.
    if (target.Host.empty()) hints.ai_flags |= AI_NUMERICHOST;
    if (target.Service.empty()) hints.ai_flags |= AI_NUMERICSERV;
    AddressList list;
    const int rc = ::getaddrinfo(node.empty() ? nullptr : node.c_str(), service.c_str(), &hints, &list.head);
    if (rc != 0) {
        SetSocketLastError(rc == EAI_SYSTEM ? errno : kHostNotFound);
        return false;
    }
    // Addresses are tried in the resolver's order. Each failure overwrites the last error, so when
    // none connects the value of the last attempt remains.
    for (addrinfo* a = list.head; a != nullptr; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            SetSocketLastError(errno);
            continue;
        }
        const int error = ConnectWithin(fd, a->ai_addr, a->ai_addrlen, target.TimeoutMs);
        if (error != 0) {
            SetSocketLastError(error);
            ::close(fd);
            continue;
        }
        // Small writes go out at once instead of waiting for earlier bytes to be acknowledged.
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
    // Readable, hung up or failed: the next read tells which; pending bytes come first.
    return Wait(POLLIN, milliseconds);
}

TWaitResult TClientSocket::WaitForRoom(std::uint32_t milliseconds)
{
    // Writable, hung up or failed: the next write tells which.
    return Wait(POLLOUT, milliseconds);
}

TWaitResult TClientSocket::Wait(short events, std::uint32_t milliseconds)
{
    if (fd_ < 0) return TWaitResult::Closed;
    pollfd p{fd_, events, 0};
    int rc;
    do rc = ::poll(&p, 1, PollTimeout(milliseconds));
    while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        SetSocketLastError(errno);
        Close();
        return TWaitResult::Closed;
    }
    SetSocketLastError(0);
    return rc == 0 ? TWaitResult::Timeout : TWaitResult::Data;
}

std::ptrdiff_t TClientSocket::Read(void* buffer, std::size_t n)
{
    if (fd_ < 0) return -1;
    ssize_t got;
    do got = ::recv(fd_, buffer, n, 0);
    while (got < 0 && errno == EINTR);
    // Zero bytes count as the peer's orderly close, so n must be above 0: a request for no bytes
    // would look the same.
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
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE, and
    // MSG_DONTWAIT makes this one call non-blocking on a blocking socket.
    do put = ::send(fd_, buffer, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (put < 0 && errno == EINTR);
    // A full send buffer is no failure: the socket stays open and WaitForRoom tells when to try
    // again.
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        SetSocketLastError(0);
        return 0;
    }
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
    // Forgetting the number keeps a second Close, such as the destructor's, from closing a
    // descriptor the system has since given out again.
    fd_ = -1;
}

}  // namespace platform::win
