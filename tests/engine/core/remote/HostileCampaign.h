/*
 * Drives client sessions against an in-process server and adds up what comes of them.
 * RunHostileCampaign owns the server and the totals, hands over version, kind and share through
 * BeginSession and then runs a session on the calling thread. On its own thread the server takes
 * one connection at a time and, for each request, reads those settings under a mutex, builds the
 * sound items, damages the items or the frame and sends the result. The settings must be in place
 * before a session connects, and the server's counts are copied after the last one.
 */
#pragma once
// The hostile-server campaign of the remote client, free of the test framework so that a
// benchmark runs it longer. A server thread on 127.0.0.1 answers every request with its sound
// reply or, chosen with a fixed seed, with one of the hostile kinds below; each session runs
// connect, login, a directory, its table names and a table test, a cursor with its moves and
// closes, and takes whatever each step raises. A crash or a sanitizer report ends the
// program; a session that runs past its bound counts as a hang.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/remote/PayloadCompression.h"
#include "engine/core/remote/RemoteProtocol.h"
#include "engine/storage/base/LittleEndian.h"
#include "tests/engine/core/remote/RemoteTestSupport.h"
#include "tests/support/MakeField.h"

namespace hostiletest {

using namespace remotetest;

// The campaign counts from 1 to Count - 1, so Sound must stay first and Count last. Serve applies
// a kind at one of four places: while the sound items are made, to the items before compression,
// to the header of the finished frame, or as the frame is sent.
enum class TReplyKind {
    Sound,
    TotalZero,
    TotalNine,
    HugeTotal,
    PayloadLengthOff,
    CutAndClose,
    CloseFirst,
    CutAndStall,
    FlipByte,
    ItemTooLong,
    ItemTooShort,
    Callback,
    ErrorReply,
    TrailingBytes,
    Twice,
    BadPayloadStream,
    InflationPastMaximum,
    FieldPastRecord,
    Count
};

constexpr int KindCount = static_cast<int>(TReplyKind::Count);

// The names are indexed by the enum's value, so a new kind needs its name at the same place. Count
// is 18, one past the last index, and must not be passed.
inline const char* KindName(TReplyKind kind)
{
    static const char* names[KindCount] = {"sound", "total 0", "total 9", "total past the maximum",
                                           "payload length off", "cut, then closed", "closed before the reply",
                                           "cut, then silent", "a byte flipped", "an item too long",
                                           "an item too short", "a callback first", "an error reply",
                                           "bytes after the frame", "the reply twice", "a bad payload stream",
                                           "inflation past the maximum", "a field past the record"};
    return names[static_cast<int>(kind)];
}

// The largest reply the campaign's sessions accept.
constexpr std::uint32_t CampaignMaxMessage = 1u << 20;
// Length of the record bytes in a reply to a move. It is a number of its own: a change to the
// fields in CampaignTable does not carry over to it.
constexpr std::uint16_t CampaignRecordSize = 32;

// The table the server's open replies state: Name (string of 9) and Notes (a BLOB).
inline TableShape CampaignTable()
{
    // One byte is left after each field's PhysicalSize. With a physical size of 10, Name would
    // fill bytes 9 to 18 and Notes would start at 9 + 10 + 1 = 20.
    vellum::TFieldDescriptor name = testsupport::MakeField(1, "Name", vellum::fldString, 9);
    name.Offset = 9;
    vellum::TFieldDescriptor notes = testsupport::MakeField(2, "Notes", vellum::fldBlob, 1, 22);
    notes.Offset = static_cast<std::uint16_t>(name.Offset + name.PhysicalSize + 1);
    const auto size = static_cast<std::uint16_t>(notes.Offset + notes.PhysicalSize + 1);
    return {{name, notes}, size, 8, {}, 12, 1};
}

// EngineErrors and OtherExceptions count failed steps, so one session can add several. Replies and
// ByKind are copied from the server at the end; the sum over ByKind equals Replies because both
// grow under the same lock.
struct TCampaignTotals {
    int Sessions = 0;
    int Replies = 0;
    std::array<int, KindCount> ByKind{};
    int EngineErrors = 0;
    int OtherExceptions = 0;
    int Hangs = 0;
    double LongestSessionSeconds = 0;
};

class THostileServer {
public:
    // Port 0 in the zeroed address lets the system choose a free port, which getsockname then
    // reads back, so parallel runs do not collide.
    explicit THostileServer(std::uint32_t seed) : random_(seed)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 8);
        socklen_t n = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        // The thread starts in the body because mutex_, random_ and the settings are declared
        // after thread_; started from the initializer list it could use them before they exist.
        thread_ = std::thread([this] { Listen(); });
    }
    ~THostileServer()
    {
        // The flag goes first, since the thread ends only on seeing it, and the listener is closed
        // after the join so that Listen does not poll a descriptor that is gone.
        stopping_ = true;
        thread_.join();
        ::close(listener_);
    }
    THostileServer(const THostileServer&) = delete;
    THostileServer& operator=(const THostileServer&) = delete;

    std::uint32_t Port() const { return port_; }

    // The next session: the server version it answers, the one hostile kind it sends, and
    // the share of replies that are hostile.
    void BeginSession(std::int64_t version, TReplyKind kind, double hostileShare)
    {
        // Serve reads these three for each reply, so they take effect with the next request, even
        // on a connection that is already open.
        std::lock_guard<std::mutex> lock(mutex_);
        version_ = version;
        kind_ = kind;
        share_ = hostileShare;
    }
    int Replies()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return replies_;
    }
    std::array<int, KindCount> ByKind()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return byKind_;
    }

private:
    // Fills p with exactly n bytes or returns false: on stop, on an error, when the client has
    // closed, or after too much silence. With n of 0, as for a request that is only a header, it
    // returns true at once.
    static bool ReadAll(int fd, std::uint8_t* p, std::size_t n, const std::atomic<bool>& stopping)
    {
        for (std::size_t got = 0, idle = 0; got < n;) {
            if (stopping) return false;
            pollfd pf{fd, POLLIN, 0};
            const int rc = ::poll(&pf, 1, 20);
            if (rc < 0) return false;
            if (rc == 0) {
                // The count covers the entire call and is not reset when bytes arrive: the 101st
                // empty poll of 20 ms, about two seconds of waiting, gives the client up.
                if (++idle > 100) return false;
                continue;
            }
            const ssize_t r = ::recv(fd, p + got, n - got, 0);
            if (r <= 0) return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    }
    // Gives up silently when the client is gone or takes nothing for a second; the caller learns
    // of it at its next read. An empty buffer sends nothing.
    static void SendAll(int fd, const Bytes& b)
    {
        for (std::size_t sent = 0; sent < b.size();) {
            pollfd pf{fd, POLLOUT, 0};
            if (::poll(&pf, 1, 1000) <= 0) return;
            // The client may close in the middle of a damaged reply. MSG_NOSIGNAL turns that into
            // an error return where SIGPIPE would end the whole program, and MSG_DONTWAIT keeps a
            // full socket from blocking past the poll.
            const ssize_t r = ::send(fd, b.data() + sent, b.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (r <= 0) return;
            sent += static_cast<std::size_t>(r);
        }
    }
    // Waits until the client goes (at most a second).
    void Linger(int fd)
    {
        // Only a hang-up or an error ends the wait early. Bytes the client still sends are neither
        // asked for nor read.
        for (int waited = 0; waited < 1000 && !stopping_; waited += 20) {
            pollfd pf{fd, POLLRDHUP, 0};
            if (::poll(&pf, 1, 20) > 0 && (pf.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return;
        }
    }

    void Listen()
    {
        while (!stopping_) {
            pollfd pf{listener_, POLLIN, 0};
            // The short wait bounds how long the destructor's join takes while no client is
            // connected.
            if (::poll(&pf, 1, 20) <= 0) continue;
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            // Serving is serial: a reconnecting client waits in the listen backlog until Serve has
            // returned for its former connection.
            Serve(fd);
            ::close(fd);
        }
    }

    // The sound reply to a request: its result code and items.
    std::vector<Bytes> SoundItems(std::uint16_t code, std::int64_t version, bool pastRecord)
    {
        namespace r = vellum::remote;
        const PositionItems position{8};
        switch (code) {
        case r::REQUEST_CONNECTPARAMS:
            // A versionless server is told apart by the missing second item, so no version may be
            // sent here, not even a zero.
            if (version == r::VersionlessServer) return {I32(77)};
            return {I32(77), I64(version)};
        case r::REQUEST_OPENDATADIR: return {I32(41)};
        case r::REQUEST_GETTABLENAMES: return {I32(3), Str("Orders"), Str("Items"), Str("Notes")};
        case r::REQUEST_TABLEEXISTS: return {U8(1)};
        case r::REQUEST_CREATECURSOR: return {I32(500)};
        case r::REQUEST_OPENCURSOR: {
            TableShape shape = CampaignTable();
            // Offset 40 lies past the 32 bytes of the records this server sends, so a client that
            // trusted it would reach outside the record.
            if (pastRecord) shape.fields[0].Offset = 40;
            return Join(Join(TableState(shape, version), position(3, 103, 12, 3)), {U8(0)});
        }
        case r::REQUEST_GETNEXTRECORD:
        case r::REQUEST_GETPRIORRECORD: {
            std::vector<Bytes> items;
            // Two records go into one reply, numbered 4 and 5, each as a result code, its position
            // items and the record bytes. The number also goes into the record from byte 1 on.
            // Both directions get the same pair.
            for (std::uint8_t n = 4; n < 6; ++n) {
                items.push_back(U16(0));
                Append(items, position(n, n + 100, 12, n));
                Bytes record(CampaignRecordSize, 0);
                vellum::PutI32(record.data() + 1, n);
                items.push_back(record);
            }
            return items;
        }
        // Requests without a case, such as a login, get a reply with no items, so the damage below
        // must cope with an empty payload.
        default: return {};
        }
    }

    void Serve(int fd)
    {
        bool compressed = false;
        for (;;) {
            std::uint8_t header[10];
            if (!ReadAll(fd, header, 10, stopping_)) return;
            const std::uint32_t total = vellum::GetU32(header);
            // The total counts the 10 header bytes too. A smaller one would make total - 10 wrap
            // around, and the upper bound keeps the resize below from taking more than 64 MB.
            if (total < 10 || total > (64u << 20)) return;
            Bytes raw(header, header + 10);
            raw.resize(total);
            if (!ReadAll(fd, raw.data() + 10, total - 10, stopping_)) return;
            // The code stands in the header, outside the payload, so later requests can be
            // answered without unpacking a compressed payload.
            const std::uint16_t code = vellum::GetU16(header + 4);
            const bool connectExchange = code == vellum::remote::REQUEST_CONNECTPARAMS || code == vellum::remote::REQUEST_RECONNECT;
            if (connectExchange) {
                // The uncompressed flag: item 2 of the connect parameters, item 3 of a reconnect.
                const std::size_t flagItem = code == vellum::remote::REQUEST_CONNECTPARAMS ? 1 : 2;
                // Items are a 4-byte length and then the bytes. If a connect's first item has 4
                // bytes, at moves from 10 to 18, and the flag's value is at 22, after its own
                // length. A zero there turns compression on; if the item is missing, the former
                // setting stays.
                std::size_t at = 10;
                for (std::size_t i = 0; i < flagItem && at + 4 <= raw.size(); ++i) at += 4 + vellum::GetU32(raw.data() + at);
                if (at + 5 <= raw.size()) compressed = raw[at + 4] == 0;
            }
            TReplyKind kind = TReplyKind::Sound;
            std::int64_t version;
            std::uint32_t noise;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                version = version_;
                // The draw is at least 0 and below 1, so a share of 0 gives only sound replies and
                // a share of 1 only hostile ones, FieldPastRecord apart.
                if (std::uniform_real_distribution<double>(0, 1)(random_) < share_) kind = kind_;
                // The table state of an open reply is damaged in every open.
                if (kind_ == TReplyKind::FieldPastRecord)
                    kind = code == vellum::remote::REQUEST_OPENCURSOR ? kind_ : TReplyKind::Sound;
                // Drawn for sound replies as well, so the numbers a reply gets do not depend on
                // the kinds chosen before it.
                noise = static_cast<std::uint32_t>(random_());
                ++replies_;
                ++byKind_[static_cast<int>(kind)];
            }
            // The connect exchange itself settles compression, so its own replies go out
            // uncompressed.
            const bool compress = compressed && !connectExchange;
            std::uint16_t result = 0;
            Bytes plain = Items(SoundItems(code, version, kind == TReplyKind::FieldPastRecord));
            // These kinds change the items before they are compressed, so that the client unpacks
            // the payload without complaint and meets the damage while reading items.
            switch (kind) {
            case TReplyKind::ItemTooLong:
                // Adds 1 to 5000 to the first item's length: a 4-byte item with noise 4999 claims
                // 5004 bytes. A reply without items gets a bare length with nothing behind it.
                if (plain.size() >= 4) vellum::PutU32(plain.data(), vellum::GetU32(plain.data()) + 1 + noise % 5000);
                else plain = LE(0xFFFFFFF0u, 4);
                break;
            case TReplyKind::ItemTooShort:
                if (plain.size() >= 4 && vellum::GetU32(plain.data()) > 0)
                    vellum::PutU32(plain.data(), vellum::GetU32(plain.data()) - 1);
                break;
            case TReplyKind::FlipByte:
                // The same number picks the byte and the bit. With the 5-byte payload of U8(1) and
                // noise 12, byte 2 gets bit 4 flipped, and the item's length grows from 1 to
                // 1048577.
                if (!plain.empty()) plain[noise % plain.size()] ^= static_cast<std::uint8_t>(1u << (noise % 8));
                break;
            case TReplyKind::ErrorReply: {
                static const std::uint16_t codes[] = {8961, 9729, 10025, 10241, 11299, 11276};
                // The remainders by 6 and by 2 share their parity, so 8961, 10025 and 11299 come
                // with the six error items, while the other three codes keep the items of the
                // sound reply.
                result = codes[noise % 6];
                if (noise % 2 == 0) plain = Items({Str("anna"), Str("Sales"), Str("Orders"), {}, {}, Str("refused")});
                break;
            }
            case TReplyKind::BadPayloadStream:
                plain.clear();
                // Makes 7 to 46 bytes. They skip the compression below, so a compressed session
                // has to inflate bytes that were never deflated, and a plain one reads them as
                // items.
                for (std::uint32_t i = 0; i < 7 + noise % 40; ++i) plain.push_back(static_cast<std::uint8_t>(noise >> (i % 24)) ^ i);
                break;
            case TReplyKind::InflationPastMaximum:
                // Zeros compress well: the frame stays small and passes a check of its total,
                // while the payload unpacks to 100 bytes and an item length past the limit.
                // Uncompressed, the frame itself is too large.
                plain = Items({Bytes(CampaignMaxMessage + 100, 0)});
                break;
            default: break;
            }
            Bytes payload = plain;
            if (compress && kind != TReplyKind::BadPayloadStream) vellum::remote::CompressPayload(plain.data(), plain.size(), payload);
            Bytes frame = Frame(result, payload);
            switch (kind) {
            // The header is patched after Frame has built it, so the payload behind it stays
            // whole. Nine is the nearest total too small for the 10-byte header.
            case TReplyKind::TotalZero: vellum::PutU32(frame.data(), 0); break;
            case TReplyKind::TotalNine: vellum::PutU32(frame.data(), 9); break;
            case TReplyKind::HugeTotal: vellum::PutU32(frame.data(), 0xFFFFFFF0u); break;
            // Only the payload length at byte 6 grows; the total at byte 0 stays right, so the two
            // disagree by one.
            case TReplyKind::PayloadLengthOff: vellum::PutU32(frame.data() + 6, vellum::GetU32(frame.data() + 6) + 1); break;
            default: break;
            }
            switch (kind) {
            case TReplyKind::CloseFirst: return;
            case TReplyKind::CutAndClose:
                // The remainder is below the frame's size, so at least one byte is missing. A cut
                // at 0 sends nothing.
                frame.resize(noise % frame.size());
                SendAll(fd, frame);
                return;
            case TReplyKind::CutAndStall:
                frame.resize(noise % frame.size());
                SendAll(fd, frame);
                // The socket stays open with the reply incomplete, so the client has to end the
                // wait by its own timeout.
                Linger(fd);
                return;
            case TReplyKind::Callback:
                // The callback frame must be compressed just as the reply is. The lambda is called
                // on the spot so that both branches yield the payload bytes.
                SendAll(fd, Frame(vellum::VELLUM_REMOTECALLBACK, compress ? [] {
                    Bytes packed;
                    const Bytes items = Items({U8(3), Str("note")});
                    vellum::remote::CompressPayload(items.data(), items.size(), packed);
                    return packed;
                }() : Items({U8(3), Str("note")})));
                SendAll(fd, frame);
                break;
            case TReplyKind::TrailingBytes:
                // The connection goes on after this, so the five bytes lie in front of the reply
                // to the next request. The second copy of a doubled reply does the same.
                frame.insert(frame.end(), {1, 2, 3, 4, 5});
                SendAll(fd, frame);
                break;
            case TReplyKind::Twice:
                SendAll(fd, frame);
                SendAll(fd, frame);
                break;
            case TReplyKind::TotalZero:
            case TReplyKind::TotalNine:
            case TReplyKind::HugeTotal:
                SendAll(fd, frame);
                // After a wrong total the connection is held open and then dropped: the client
                // must judge by the header and not by a close.
                Linger(fd);
                return;
            default: SendAll(fd, frame); break;
            }
        }
    }

    int listener_ = -1;
    std::uint32_t port_ = 0;
    // Atomic because the polling loops read it without taking the mutex.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    // Guards the settings and the counts below. The generator is used by the server thread alone
    // once it runs.
    std::mutex mutex_;
    std::mt19937 random_;
    std::int64_t version_ = 33000;
    TReplyKind kind_ = TReplyKind::Sound;
    double share_ = 0;
    int replies_ = 0;
    std::array<int, KindCount> byKind_{};
};

// One session's run; every step takes what it raises.
inline void RunHostileSession(std::uint32_t port, bool compressed, TCampaignTotals& totals)
{
    vellum::TDataSession session;
    session.SetRemote(true);
    session.RemotePort = port;
    // Must be set before Connect, because the connect request carries the flag from which the
    // server takes its choice.
    session.SetUncompressed(!compressed);
    session.SetTransportFactory(testsupport::ShortWaits(100));
    session.MaxMessageSize = CampaignMaxMessage;
    session.RemoteUser = "anna";
    session.RemotePassword = "pw";
    // Returns whether the step ended without an exception, so that the steps which need its
    // outcome can be skipped.
    auto attempt = [&totals](auto step) {
        try {
            step();
            return true;
        } catch (const vellum::EVellumEngineError&) {
            ++totals.EngineErrors;
        } catch (...) {
            ++totals.OtherExceptions;
        }
        return false;
    };
    attempt([&] { session.Connect(); });
    // Runs even when the connect failed: calls on a session in a bad state are part of what the
    // campaign exercises.
    attempt([&] { session.Login(); });
    vellum::TDataDirectory* directory = nullptr;
    attempt([&] { directory = session.OpenDataDirectory("Sales", ""); });
    if (directory != nullptr) {
        std::vector<std::string> names;
        attempt([&] { directory->GetTableNames(names); });
        attempt([&] { directory->TableExists("Orders", false); });
        std::unique_ptr<vellum::TDataCursor> cursor;
        // The cursor is created on the server as it is made.
        if (attempt([&] { cursor = std::make_unique<vellum::TDataCursor>(directory); })) {
            cursor->SetTableName("Orders");
            if (attempt([&] { cursor->Open(); })) {
                // A record buffer of the size the cursor states, so that the sanitizers see a
                // field access past it.
                std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize());
                std::vector<std::uint8_t> value(256, 'x');
                // The value is 255 characters and a terminator, far longer than the 9 the Name
                // field states, unless the read below replaces it.
                value.back() = 0;
                // Each move is an attempt of its own, so one refused reply does not skip the
                // others.
                for (int i = 0; i < 3; ++i) attempt([&] { cursor->GetNextRecord(buffer.data()); });
                attempt([&] {
                    bool blank = false;
                    cursor->GetFieldValue(1, buffer.data(), blank, value.data());
                    cursor->PutFieldValue(1, buffer.data(), false, false, value.data());
                });
                attempt([&] { cursor->GetPriorRecord(buffer.data()); });
                attempt([&] { cursor->Close(false); });
            }
            // The cursor was made from the directory, so it goes before the directory is closed.
            cursor.reset();
        }
        attempt([&] { session.CloseDataDirectory(directory); });
    }
    attempt([&] { session.Logout(); });
}

// Sessions against one server: session i sends the hostile kind 1 + i mod (kinds - 1) in a
// share of its replies, the server version and compression rotating, so that a slice of any
// length of at least kinds - 1 sessions sends every kind.
inline TCampaignTotals RunHostileCampaign(int sessions, std::uint32_t seed, double hostileShare = 0.35,
                                          double hangSeconds = 20)
{
    static const std::int64_t versions[] = {vellum::remote::VersionlessServer, 30400, 30500, 30600, 30800, 31100, 33000};
    TCampaignTotals totals;
    THostileServer server(seed);
    for (int i = 0; i < sessions; ++i) {
        // With 17 hostile kinds, session 0 sends kind 1, session 16 kind 17, and session 17 starts
        // again at 1 with the next version.
        const auto kind = static_cast<TReplyKind>(1 + i % (KindCount - 1));
        server.BeginSession(versions[(i / (KindCount - 1)) % 7], kind, hostileShare);
        // Sessions 2 and 3 of every four are compressed. As 17 and 7 are odd, the cycles drift
        // apart, and 4 x 17 x 7 = 476 sessions pair each kind with each version both ways.
        const bool compressed = (i / 2) % 2 == 1;
        const auto start = std::chrono::steady_clock::now();
        RunHostileSession(server.Port(), compressed, totals);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Checked once the session has returned: the bound reports a slow session but does not
        // interrupt one.
        if (seconds > hangSeconds) ++totals.Hangs;
        if (seconds > totals.LongestSessionSeconds) totals.LongestSessionSeconds = seconds;
        ++totals.Sessions;
    }
    totals.Replies = server.Replies();
    totals.ByKind = server.ByKind();
    return totals;
}

}  // namespace hostiletest
