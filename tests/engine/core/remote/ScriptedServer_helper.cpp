// A scripted database server for the remote client tests. It listens on 127.0.0.1 (port
// 0), records every request frame, mirrors the compression mode the connect or reconnect
// parameters announce, and answers each request with the next step of its script.
// Commands on standard input, one per line, each answered with one line:
//   listen                       the port it listens on
//   step CODE ACTION ARGS...     appends a step ("ok"); CODE is a request code or "*"
//     reply RESULT ITEM...       a framed reply, items in hex ("-" is an empty item),
//                                compressed when the session is
//     more RESULT ITEM...        a framed reply, then the next step answers the same
//                                frame (a callback the client does not answer)
//     late MS RESULT ITEM...     the same after MS milliseconds
//     payload RESULT HEX         a reply whose payload is HEX as it stands
//     raw HEX                    the bytes as they stand
//     rawclose HEX               the bytes, then the connection is closed
//     rawstall HEX               the bytes, then nothing until the client goes (or 3 s)
//     close                      closes the connection at once
//     silent                     no answer
//     deaf                         reads nothing more, not even the frame it stands for,
//                                until the client goes (or 3 s)
//   frames                       number of frames received
//   frame N                      "CODE HEX" of frame N (from 0), as received
//   items N                      its items in hex, comma-separated, after inflation
//   connections                  number of connections accepted
//   fullport                     the port of a second listener that never accepts, its
//                                queue filled so that a further connect waits
//   exit                         ends
// A frame whose code is not the step's expected code is answered with 11299; a frame
// without a step closes the connection. Every wait is bounded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Step {
    std::string code;
    std::string action;
    std::vector<std::string> args;
};

struct Frame {
    std::uint16_t code = 0;
    Bytes raw;
    std::string items;
};

std::mutex mutex;
std::deque<Step> script;
std::vector<Frame> frames;
int connections = 0;
std::atomic<bool> stopping{false};

Bytes FromHex(const std::string& hex)
{
    Bytes out;
    if (hex == "-") return out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string ToHex(const std::uint8_t* p, std::size_t n)
{
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::uint32_t U32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }

void PutU32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

bool Inflate(const Bytes& in, Bytes& out)
{
    out.clear();
    if (in.empty()) return true;
    z_stream s{};
    if (inflateInit(&s) != Z_OK) return false;
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    std::uint8_t chunk[65536];
    int rc;
    do {
        s.next_out = chunk;
        s.avail_out = sizeof chunk;
        rc = inflate(&s, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - s.avail_out));
    } while (rc == Z_OK);
    inflateEnd(&s);
    return rc == Z_STREAM_END;
}

Bytes Deflate(const Bytes& in)
{
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    Bytes out(size);
    static const Bytef empty = 0;
    compress2(out.data(), &size, in.empty() ? &empty : in.data(), static_cast<uLong>(in.size()), 9);
    out.resize(size);
    return out;
}

// Items of a payload in hex, comma-separated; "!" when they do not parse.
std::string ItemsText(const Bytes& payload)
{
    std::string text;
    std::size_t at = 0;
    bool first = true;
    while (at < payload.size()) {
        if (payload.size() - at < 4) return "!";
        const std::uint32_t n = U32(payload.data() + at);
        at += 4;
        if (n > payload.size() - at) return "!";
        if (!first) text += ',';
        text += n == 0 ? "-" : ToHex(payload.data() + at, n);
        first = false;
        at += n;
    }
    return text;
}

// Reads exactly n bytes; false when the peer went, the server stops or 3 s pass idle.
bool ReadAll(int fd, std::uint8_t* p, std::size_t n)
{
    std::size_t got = 0;
    int idle = 0;
    while (got < n) {
        if (stopping) return false;
        pollfd pf{fd, POLLIN, 0};
        const int rc = ::poll(&pf, 1, 20);
        if (rc == 0) {
            if (++idle > 150) return false;
            continue;
        }
        if (rc < 0) return false;
        const ssize_t r = ::recv(fd, p + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

void SendAll(int fd, const Bytes& b)
{
    std::size_t sent = 0;
    while (sent < b.size()) {
        const ssize_t r = ::send(fd, b.data() + sent, b.size() - sent, MSG_NOSIGNAL);
        if (r <= 0) return;
        sent += static_cast<std::size_t>(r);
    }
}

Bytes Framed(std::uint16_t code, const Bytes& payload)
{
    Bytes b;
    PutU32(b, static_cast<std::uint32_t>(payload.size() + 10));
    b.push_back(static_cast<std::uint8_t>(code));
    b.push_back(static_cast<std::uint8_t>(code >> 8));
    PutU32(b, static_cast<std::uint32_t>(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes ItemsPayload(const std::vector<std::string>& hexItems, std::size_t from)
{
    Bytes payload;
    for (std::size_t i = from; i < hexItems.size(); ++i) {
        const Bytes item = FromHex(hexItems[i]);
        PutU32(payload, static_cast<std::uint32_t>(item.size()));
        payload.insert(payload.end(), item.begin(), item.end());
    }
    return payload;
}

// Serves one connection; answers when it is to be closed.
void Serve(int fd)
{
    bool compressed = false;
    bool deaf = false;
    for (;;) {
        // The next frame's first bytes, then the step that may say to read no more.
        bool ready = false;
        for (int idle = 0; idle <= 150 && !ready && !stopping; ++idle) {
            pollfd pf{fd, POLLIN, 0};
            ready = ::poll(&pf, 1, 20) > 0;
        }
        if (!ready) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!script.empty() && script.front().action == "deaf") {
                script.pop_front();
                deaf = true;
            }
        }
        if (deaf) {
            // Lets the client's bytes pile up until it gives up and closes.
            for (int waited = 0; waited < 3000 && !stopping; waited += 20) {
                pollfd pf{fd, POLLRDHUP, 0};
                if (::poll(&pf, 1, 20) > 0 && (pf.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) break;
            }
            return;
        }
        std::uint8_t header[10];
        if (!ReadAll(fd, header, 10)) return;
        const std::uint32_t total = U32(header);
        if (total < 10 || total > (64u << 20)) return;
        Bytes raw(header, header + 10);
        raw.resize(total);
        if (!ReadAll(fd, raw.data() + 10, total - 10)) return;
        Frame frame;
        frame.code = static_cast<std::uint16_t>(header[4] | (header[5] << 8));
        frame.raw = raw;
        Bytes payload(raw.begin() + 10, raw.end());
        const bool connectExchange = frame.code == 82 || frame.code == 0;
        Bytes items = payload;
        if (compressed && !connectExchange && !Inflate(payload, items)) frame.items = "!";
        else frame.items = ItemsText(items);
        if (connectExchange) {
            // The uncompressed flag: item 2 of the connect parameters, item 3 of a reconnect.
            const std::size_t flagItem = frame.code == 82 ? 1 : 2;
            std::size_t at = 0;
            for (std::size_t i = 0; i < flagItem && at + 4 <= items.size(); ++i) at += 4 + U32(items.data() + at);
            if (at + 5 <= items.size()) compressed = items[at + 4] == 0;
        }
        Step step;
        bool haveStep = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            frames.push_back(frame);
            if (!script.empty()) {
                step = script.front();
                script.pop_front();
                haveStep = true;
            }
        }
        if (!haveStep) return;
        if (step.code != "*" && std::stoi(step.code) != frame.code) {
            SendAll(fd, Framed(11299, Bytes()));
            continue;
        }
        const bool compress = compressed && !connectExchange;
        auto reply = [&](std::size_t from) {
            const auto result = static_cast<std::uint16_t>(std::stoi(step.args[from]));
            Bytes body = ItemsPayload(step.args, from + 1);
            if (compress) body = Deflate(body);
            SendAll(fd, Framed(result, body));
        };
        while (step.action == "more") {
            reply(0);
            std::lock_guard<std::mutex> lock(mutex);
            if (script.empty()) return;
            step = script.front();
            script.pop_front();
        }
        if (step.action == "reply") {
            reply(0);
        } else if (step.action == "late") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(step.args[0])));
            reply(1);
        } else if (step.action == "payload") {
            SendAll(fd, Framed(static_cast<std::uint16_t>(std::stoi(step.args[0])),
                               FromHex(step.args.size() > 1 ? step.args[1] : "-")));
        } else if (step.action == "raw") {
            SendAll(fd, FromHex(step.args[0]));
        } else if (step.action == "rawclose") {
            SendAll(fd, FromHex(step.args[0]));
            return;
        } else if (step.action == "rawstall") {
            SendAll(fd, FromHex(step.args[0]));
            std::uint8_t byte;
            ReadAll(fd, &byte, 1);
            return;
        } else if (step.action == "close") {
            return;
        }
        // "silent": nothing.
    }
}

void Listen(int listener)
{
    while (!stopping) {
        pollfd pf{listener, POLLIN, 0};
        if (::poll(&pf, 1, 20) <= 0) continue;
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++connections;
        }
        Serve(fd);
        ::close(fd);
    }
}

// A listener that never accepts, with its queue filled by connections of its own: a
// further connect gets no answer.
struct FullListener {
    int listener = -1;
    std::vector<int> fillers;
    std::uint16_t port = 0;

    bool Open()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 0) != 0)
            return false;
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        // Connects until one is left waiting: the queue is then full.
        for (int i = 0; i < 16; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            fillers.push_back(fd);
            const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            if (rc == 0) continue;
            pollfd pf{fd, POLLOUT, 0};
            if (::poll(&pf, 1, 200) == 0) return true;
        }
        return false;
    }
    ~FullListener()
    {
        for (int fd : fillers) ::close(fd);
        if (listener >= 0) ::close(listener);
    }
};

}  // namespace

int main()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0)
        return 1;
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::thread server(Listen, listener);
    FullListener full;
    bool fullTried = false;
    bool fullOpen = false;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        std::lock_guard<std::mutex> lock(mutex);
        if (command == "listen") {
            std::cout << ntohs(address.sin_port) << std::endl;
        } else if (command == "step") {
            Step step;
            in >> step.code >> step.action;
            std::string arg;
            while (in >> arg) step.args.push_back(arg);
            script.push_back(step);
            std::cout << "ok" << std::endl;
        } else if (command == "frames") {
            std::cout << frames.size() << std::endl;
        } else if (command == "frame" || command == "items") {
            std::size_t n = 0;
            in >> n;
            if (n >= frames.size()) std::cout << "none" << std::endl;
            else if (command == "frame") std::cout << frames[n].code << ' ' << ToHex(frames[n].raw.data(), frames[n].raw.size()) << std::endl;
            else std::cout << frames[n].items << std::endl;
        } else if (command == "connections") {
            std::cout << connections << std::endl;
        } else if (command == "fullport") {
            if (!fullTried) fullOpen = full.Open();
            fullTried = true;
            std::cout << (fullOpen ? full.port : 0) << std::endl;
        } else if (command == "exit") {
            break;
        } else {
            std::cout << "?" << std::endl;
        }
    }
    stopping = true;
    server.join();
    ::close(listener);
    return 0;
}
