#pragma once
// Support of the zip kit tests: files, the Info-ZIP reference programs, an independent
// read-back of archives through libzip, a recorder of the kit's events, a builder of raw
// archives byte by byte (for damage and hostile names), and a child process for the tests
// that need a file-size limit or another user.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/zip/ZipKit.h"
#include "tests/platform/win/FileTestFolder.h"

namespace ziptest {

using filetest::ReadBytes;
using filetest::TempFolder;
using filetest::WriteBytes;
using platform::zip::TZipKit;

inline bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Text that compresses, different for every seed.
inline std::string SampleText(int seed, std::size_t size)
{
    std::string text;
    std::uint32_t x = static_cast<std::uint32_t>(seed) * 2654435761u + 1;
    while (text.size() < size) {
        x = x * 1103515245u + 12345u;
        text += "record " + std::to_string(seed) + " field " + std::to_string((x >> 16) % 1000) + "\n";
    }
    text.resize(size);
    return text;
}

// Runs a shell command; answers its exit code.
inline int Shell(const std::string& command)
{
    const int status = std::system(("(" + command + ") >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool UnzipTestPasses(const std::string& archive) { return Shell("unzip -tq '" + archive + "'") == 0; }

// One entry as libzip reads it back.
struct TReadBack {
    std::string name;
    std::string bytes;
    int method = 0;
    std::int64_t mtime = 0;
    bool ok = true;
};

inline std::vector<TReadBack> ReadBackArchive(const std::string& path)
{
    std::vector<TReadBack> entries;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) return entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        TReadBack entry;
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        entry.name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        entry.method = st.comp_method;
        entry.mtime = st.mtime;
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (file == nullptr) {
            entry.ok = false;
        } else {
            char buffer[65536];
            zip_int64_t n;
            while ((n = zip_fread(file, buffer, sizeof buffer)) > 0) entry.bytes.append(buffer, static_cast<std::size_t>(n));
            if (n < 0 || entry.bytes.size() != st.size) entry.ok = false;
            zip_fclose(file);
        }
        entries.push_back(entry);
    }
    zip_discard(archive);
    return entries;
}

// Names and bytes of an archive, read back through libzip.
inline std::map<std::string, std::string> ArchiveContents(const std::string& path)
{
    std::map<std::string, std::string> contents;
    for (const TReadBack& entry : ReadBackArchive(path)) contents[entry.name] = entry.ok ? entry.bytes : "<bad>";
    return contents;
}

// The check every archive written in a test passes: the reference program finds no error,
// and libzip reads back exactly the expected names and bytes.
inline ::testing::AssertionResult SoundArchive(const std::string& path, const std::map<std::string, std::string>& expected)
{
    if (!UnzipTestPasses(path)) return ::testing::AssertionFailure() << "unzip -tq fails on " << path;
    const auto contents = ArchiveContents(path);
    if (contents != expected) {
        auto failure = ::testing::AssertionFailure() << "entries of " << path << ":";
        for (const auto& [name, bytes] : contents) failure << " " << name << "(" << bytes.size() << ")";
        failure << " expected:";
        for (const auto& [name, bytes] : expected) failure << " " << name << "(" << bytes.size() << ")";
        return failure;
    }
    return ::testing::AssertionSuccess();
}

// The names of the files in a folder (hidden ones too).
inline std::vector<std::string> FolderNames(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Records the kit's events as short lines: "adding a.txt", "status 100", "skip a.txt 4", ...
class TEventLog {
public:
    explicit TEventLog(TZipKit& kit, bool statuses = false)
    {
        kit.OnAdding = [this](const std::string& n) { Add("adding " + n); };
        kit.OnUpdating = [this](const std::string& n) { Add("updating " + n); };
        kit.OnExtracting = [this](const std::string& n) { Add("extracting " + n); };
        kit.OnTesting = [this](const std::string& n) { Add("testing " + n); };
        kit.OnDeleting = [this](const std::string& n) { Add("deleting " + n); };
        kit.OnFixing = [this](const std::string& n) { Add("fixing " + n); };
        kit.OnSkippingFile = [this](const std::string& n, int reason) { Add("skip " + n + " " + std::to_string(reason)); };
        kit.OnListing = [this](const platform::zip::TZipEntryInfo& e) { Add("listing " + e.Name); };
        kit.OnReplace = [this, &kit](const std::string& path) {
            Add("replace " + path);
            if (replies.empty()) return platform::zip::REPLACE_YES;
            const int reply = replies.front();
            replies.erase(replies.begin());
            if (reply < 0) kit.Abort();
            return reply;
        };
        kit.OnStatus = [this, statuses](int percent) {
            if (statuses) Add("status " + std::to_string(percent));
        };
        kit.OnPump = [this] { ++pumps; };
    }
    void Add(const std::string& line) { lines.push_back(line); }

    std::vector<std::string> lines;
    std::vector<int> replies;  // OnReplace answers in order; a negative one aborts
    int pumps = 0;
};

// A raw archive built byte by byte.
struct TRawEntry {
    std::string name;
    std::string data;
    std::uint16_t method = 8;
    std::uint16_t flags = 0;
    bool descriptor = false;                 // sizes after the data, flag bit 3
    std::optional<std::string> compressed;   // bytes stored instead of the real compressed data
    std::optional<std::uint32_t> crc;        // CRC stored instead of the real one
    std::uint8_t opsys = 0;                  // 3 Unix
    std::uint32_t externalAttributes = 0;
    std::uint16_t dosTime = 0x6000;          // 12:00:00
    std::uint16_t dosDate = 0x5A21;          // 2025-01-01
};

inline TRawEntry Raw(std::string name, std::string data, std::uint16_t method = 8)
{
    TRawEntry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    entry.method = method;
    return entry;
}

inline std::string Deflate(const std::string& data, int level = 6)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline void Put16(std::string& s, std::uint32_t v)
{
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void Put32(std::string& s, std::uint32_t v)
{
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// Appends the central directory and the end record that leads to it; answers where the
// directory starts.
inline std::size_t AppendDirectory(std::string& out, const std::string& central, std::size_t entries)
{
    const std::size_t centralAt = out.size();
    out += central;
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<std::uint32_t>(entries));
    Put16(out, static_cast<std::uint32_t>(entries));
    Put32(out, static_cast<std::uint32_t>(central.size()));
    Put32(out, static_cast<std::uint32_t>(centralAt));
    Put16(out, 0);
    return centralAt;
}

// The archive's bytes; `offsets` receives each local header's offset.
inline std::string BuildZip(const std::vector<TRawEntry>& entries, std::vector<std::size_t>* offsets = nullptr)
{
    std::string out;
    std::string central;
    for (const TRawEntry& e : entries) {
        const std::string packed = e.compressed ? *e.compressed : e.method == 8 ? Deflate(e.data) : e.data;
        const std::uint32_t crc = e.crc ? *e.crc
                                        : static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                                                           static_cast<uInt>(e.data.size())));
        const std::uint16_t flags = static_cast<std::uint16_t>(e.flags | (e.descriptor ? 8 : 0));
        const std::size_t offset = out.size();
        if (offsets != nullptr) offsets->push_back(offset);
        Put32(out, 0x04034b50);
        Put16(out, 20);
        Put16(out, flags);
        Put16(out, e.method);
        Put16(out, e.dosTime);
        Put16(out, e.dosDate);
        Put32(out, e.descriptor ? 0 : crc);
        Put32(out, e.descriptor ? 0 : static_cast<std::uint32_t>(packed.size()));
        Put32(out, e.descriptor ? 0 : static_cast<std::uint32_t>(e.data.size()));
        Put16(out, static_cast<std::uint32_t>(e.name.size()));
        Put16(out, 0);
        out += e.name;
        out += packed;
        if (e.descriptor) {
            Put32(out, 0x08074b50);
            Put32(out, crc);
            Put32(out, static_cast<std::uint32_t>(packed.size()));
            Put32(out, static_cast<std::uint32_t>(e.data.size()));
        }
        Put32(central, 0x02014b50);
        Put16(central, static_cast<std::uint32_t>(e.opsys) << 8 | 20);
        Put16(central, 20);
        Put16(central, flags);
        Put16(central, e.method);
        Put16(central, e.dosTime);
        Put16(central, e.dosDate);
        Put32(central, crc);
        Put32(central, static_cast<std::uint32_t>(packed.size()));
        Put32(central, static_cast<std::uint32_t>(e.data.size()));
        Put16(central, static_cast<std::uint32_t>(e.name.size()));
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put32(central, e.externalAttributes);
        Put32(central, static_cast<std::uint32_t>(offset));
        central += e.name;
    }
    AppendDirectory(out, central, entries.size());
    return out;
}

// Runs `body` (which answers a kit result code, a multiple of 10) in a child process and
// answers that code; the child may limit its file size or drop root first. -1 when the
// child died.
inline int InChild(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int code = body();
        ::_exit(code / 10);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) * 10 : -1;
}

inline void LimitFileSize(rlim_t bytes)
{
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// Drops root (to nobody) so that permissions hold; true when the process is not root after.
inline bool DropRoot()
{
    if (::geteuid() != 0) return true;
    return ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

}  // namespace ziptest
