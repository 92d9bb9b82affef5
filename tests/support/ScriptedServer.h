#pragma once
// The scripted database server of the remote client tests (a second process, see
// ScriptedServer_helper.cpp) and the item encoders the scripts are written with.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <thread>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/win/ClientTransport.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/ShortWaitTransport.h"

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

inline std::string Hex(const Bytes& b)
{
    static const char* digits = "0123456789ABCDEF";
    if (b.empty()) return "-";
    std::string s;
    for (std::uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

inline Bytes FromHex(const std::string& hex)
{
    Bytes out;
    if (hex == "-") return out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline Bytes LE(std::uint64_t v, int n)
{
    Bytes b;
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return b;
}
inline Bytes U8(std::uint8_t v) { return LE(v, 1); }
inline Bytes U16(std::uint16_t v) { return LE(v, 2); }
inline Bytes I32(std::int32_t v) { return LE(static_cast<std::uint32_t>(v), 4); }
inline Bytes I64(std::int64_t v) { return LE(static_cast<std::uint64_t>(v), 8); }
inline Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A message framed as the protocol frames it, the payload as given.
inline Bytes Frame(std::uint16_t code, const Bytes& payload)
{
    Bytes b = LE(payload.size() + 10, 4);
    Bytes c = U16(code);
    b.insert(b.end(), c.begin(), c.end());
    Bytes p = LE(payload.size(), 4);
    b.insert(b.end(), p.begin(), p.end());
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// Items: each a 4-byte length and its bytes.
inline Bytes Items(const std::vector<Bytes>& items)
{
    Bytes b;
    for (const Bytes& item : items) {
        Bytes n = LE(item.size(), 4);
        b.insert(b.end(), n.begin(), n.end());
        b.insert(b.end(), item.begin(), item.end());
    }
    return b;
}

class ScriptedServer {
public:
    ScriptedServer() : peer_(std::string(QM_TEST_BIN_DIR) + "/core_ScriptedServer_helper")
    {
        const std::string port = peer_.Ask("listen");
        if (port.empty()) throw std::runtime_error("scripted server did not start");
        port_ = static_cast<std::uint32_t>(std::stoul(port));
    }

    std::uint32_t Port() const { return port_; }

    // code -1 matches any request.
    void Step(int code, const std::string& action)
    {
        const std::string answer = peer_.Ask("step " + (code < 0 ? std::string("*") : std::to_string(code)) + " " + action);
        if (answer != "ok") throw std::runtime_error("scripted server refused: " + action);
    }
    void Reply(int code, std::uint16_t result, const std::vector<Bytes>& items = {})
    {
        std::string action = "reply " + std::to_string(result);
        for (const Bytes& item : items) action += " " + Hex(item);
        Step(code, action);
    }
    // A reply to the frame, after which the next step answers the same frame.
    void More(int code, std::uint16_t result, const std::vector<Bytes>& items = {})
    {
        std::string action = "more " + std::to_string(result);
        for (const Bytes& item : items) action += " " + Hex(item);
        Step(code, action);
    }
    void Late(int code, int milliseconds, std::uint16_t result)
    {
        Step(code, "late " + std::to_string(milliseconds) + " " + std::to_string(result));
    }
    void Payload(int code, std::uint16_t result, const Bytes& payload) { Step(code, "payload " + std::to_string(result) + " " + Hex(payload)); }
    void Raw(int code, const std::string& kind, const Bytes& bytes) { Step(code, kind + " " + Hex(bytes)); }
    // From the next frame on the server reads nothing until the client goes.
    void Deaf() { Step(-1, "deaf"); }
    // The connect exchange: session id and, when version is not 0, the server version.
    void AcceptConnect(std::int32_t sessionId = 77, std::int64_t version = 33000)
    {
        if (version != 0) Reply(82, 0, {I32(sessionId), I64(version)});
        else Reply(82, 0, {I32(sessionId)});
    }

    int FrameCount() { return std::stoi(peer_.Ask("frames")); }
    std::uint16_t FrameCode(int n) { return static_cast<std::uint16_t>(std::stoi(Field(peer_.Ask("frame " + std::to_string(n)), 0))); }
    Bytes FrameBytes(int n) { return FromHex(Field(peer_.Ask("frame " + std::to_string(n)), 1)); }
    // The frame's items after inflation.
    std::vector<Bytes> FrameItems(int n)
    {
        std::vector<Bytes> items;
        const std::string text = peer_.Ask("items " + std::to_string(n));
        if (text.empty()) return items;
        std::stringstream in(text);
        std::string item;
        while (std::getline(in, item, ',')) items.push_back(FromHex(item));
        return items;
    }
    // The codes of the frames received so far; waits (up to 5 s) until at least atLeast have arrived,
    // since the server may still be reading a frame the client sent just before giving up on it.
    std::vector<std::uint16_t> FrameCodes(int atLeast = 0)
    {
        for (int waited = 0; FrameCount() < atLeast && waited < 5000; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<std::uint16_t> codes;
        for (int i = 0, n = FrameCount(); i < n; ++i) codes.push_back(FrameCode(i));
        return codes;
    }
    int Connections() { return std::stoi(peer_.Ask("connections")); }
    // The port of a listener whose accept queue is full: a connect to it gets no answer.
    std::uint32_t FullPort() { return static_cast<std::uint32_t>(std::stoul(peer_.Ask("fullport"))); }

private:
    static std::string Field(const std::string& line, int index)
    {
        std::stringstream in(line);
        std::string f;
        for (int i = 0; i <= index; ++i)
            if (!(in >> f)) return "";
        return f;
    }

    PeerProcess peer_;
    std::uint32_t port_ = 0;
};

}  // namespace testsupport
