// The file layer against the raw system calls: random 4 KB transfers through TFileHandler
// (disk and memory) and with pread/pwrite on the same file; one-byte locks near 4 GB with
// many other locks held; appending 100 MB to a memory file; the existence check of a name
// that is not there (as a temporary table's name is checked) in a small and a big folder.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/tables/EngineGlobals.h"
#include "engine/storage/files/FileHandler.h"
#include "engine/storage/files/PhysicalFile.h"

namespace {

using namespace vellum;

// Runs the same kinds of file operation through TFileHandler and through raw system calls, so that
// the difference shows what the handler costs. Shared owns one temporary folder for the process,
// and disk files are created there and removed with it. Memory files are not in that folder, so
// the benchmarks delete them by name. Files are filled and other locks are taken before the timed
// loops start, except in the append test, where growing the file is what is measured.
constexpr std::int64_t kFileSize = 64 << 20;
constexpr std::int32_t kBlock = 4096;
// Above the signed 32-bit limit of 2,147,483,647 but below 4,294,967,296, so offsets need 64-bit
// signed arithmetic.
constexpr std::int64_t kNear4GB = 4000000000LL;

struct Fixture {
    std::string folder;
    std::string path;
    Fixture()
    {
        InitializeLibraryGlobals();
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vellum-bench-XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs the string's own writable
        // buffer.
        if (::mkdtemp(pattern.data()) != nullptr) folder = pattern;
        path = folder + "/BENCH.DAT";
    }
    ~Fixture()
    {
        FinalizeLibraryGlobals();
        std::error_code ec;
        // This overload reports failure through ec instead of throwing, which matters in a
        // destructor.
        std::filesystem::remove_all(folder, ec);
    }
};

Fixture& Shared()
{
    // Created on the first call and destroyed at program exit, so all callers get the same folder.
    static Fixture fixture;
    return fixture;
}

// The next block offset of a fixed pseudo-random sequence.
std::int64_t NextOffset(std::uint64_t& state)
{
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The high bits are used because the low bits of such a generator repeat after short periods.
    // There are 16,384 blocks, so offsets run from 0 to 67,104,768 in steps of 4096.
    return static_cast<std::int64_t>((state >> 33) % (kFileSize / kBlock)) * kBlock;
}

std::unique_ptr<TFileHandler> MakeFile(bool inMemory)
{
    auto h = std::make_unique<TFileHandler>();
    h->SetInMemory(inMemory);
    h->SetFileName(inMemory ? ShortString("BENCH.DAT") : ShortString(Shared().path));
    h->CreateFile();
    std::vector<char> block(kBlock, 'b');
    // Writes follow each other without a seek and fill the whole file, so every later random read
    // finds a full block.
    for (std::int64_t at = 0; at < kFileSize; at += kBlock) h->Write(block.data(), kBlock);
    return h;
}

void BM_HandlerRandom(benchmark::State& state)
{
    const bool inMemory = state.range(0) == 1;
    const bool write = state.range(1) == 1;
    auto h = MakeFile(inMemory);
    std::vector<char> block(kBlock, 'w');
    // BM_RawRandom starts from the same seed, so both visit the same sequence of offsets.
    std::uint64_t seed = 42;
    for (auto _ : state) {
        h->BeginAccess();
        h->Seek(TSeekOrigin::Begin, NextOffset(seed));
        if (write) h->Write(block.data(), kBlock);
        else h->Read(block.data(), kBlock);
        h->EndAccess();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBlock);
    h->Close();
    if (inMemory) h->DeleteFile();
}
BENCHMARK(BM_HandlerRandom)->ArgNames({"memory", "write"})->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1});

void BM_RawRandom(benchmark::State& state)
{
    const bool write = state.range(0) == 1;
    // Creates the file at full size, then closes and destroys the handler before the raw
    // descriptor is opened.
    MakeFile(false)->Close();
    const int fd = ::open(Shared().path.c_str(), O_RDWR | O_CLOEXEC);
    std::vector<char> block(kBlock, 'w');
    std::uint64_t seed = 42;
    for (auto _ : state) {
        const std::int64_t at = NextOffset(seed);
        if (write) benchmark::DoNotOptimize(::pwrite(fd, block.data(), kBlock, at));
        else benchmark::DoNotOptimize(::pread(fd, block.data(), kBlock, at));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBlock);
    ::close(fd);
}
BENCHMARK(BM_RawRandom)->ArgNames({"write"})->Arg(0)->Arg(1);

void BM_LockUnlockNear4GB(benchmark::State& state)
{
    const bool inMemory = state.range(1) == 1;
    auto h = std::make_unique<TFileHandler>();
    h->SetInMemory(inMemory);
    h->SetFileName(inMemory ? ShortString("LOCKS.DAT") : ShortString(Shared().folder + "/LOCKS.DAT"));
    h->CreateFile();
    // The file holds 100 bytes, so the locked bytes lie far past its end; a byte-range lock needs
    // no data there.
    h->Write(std::string(100, 'x').data(), 100);
    // Other locks below the measured byte: every second byte (spread), or a run of adjacent
    // bytes, which the kernel keeps as one range, as it does for locks of consecutive records.
    const std::int64_t others = state.range(0);
    const std::int64_t spacing = state.range(2) == 1 ? 1 : 2;
    // Spread locks take 3999999998, 3999999996 and so on, which leaves the byte next to the
    // measured one free. Adjacent locks take 3999999999, 3999999998 and so on, so the run touches
    // the measured byte.
    for (std::int64_t i = 0; i < others; ++i) h->LockRegion(true, kNear4GB - 1 - spacing * i - (spacing - 1), 1);
    for (auto _ : state) {
        if (!h->LockRegion(true, kNear4GB, 1) || !h->LockRegion(false, kNear4GB, 1)) state.SkipWithError("refused");
    }
    h->Close();
    if (inMemory) h->DeleteFile();
}
BENCHMARK(BM_LockUnlockNear4GB)
    ->ArgNames({"others", "memory", "adjacent"})
    ->Args({0, 0, 0})
    ->Args({1000, 0, 0})
    ->Args({100000, 0, 0})
    ->Args({1000, 0, 1})
    ->Args({100000, 0, 1})
    ->Args({0, 1, 0})
    ->Args({1000, 1, 0})
    ->Args({100000, 1, 0});

void BM_MemoryAppend100MB(benchmark::State& state)
{
    constexpr std::int64_t kTotal = 100 << 20;
    const std::int32_t chunk = static_cast<std::int32_t>(state.range(0));
    std::vector<char> bytes(static_cast<std::size_t>(chunk), 'a');
    for (auto _ : state) {
        auto h = std::make_unique<TFileHandler>();
        h->SetInMemory(true);
        h->SetFileName("APPEND.DAT");
        h->CreateFile();
        // Both chunk sizes divide the total exactly: 204,800 writes of 512 bytes or 1,600 writes
        // of 65,536.
        for (std::int64_t done = 0; done < kTotal; done += chunk) h->Write(bytes.data(), chunk);
        h->Close();
        // Deleting the file lets the next pass grow from empty again.
        h->DeleteFile();
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_MemoryAppend100MB)->ArgNames({"chunk"})->Arg(512)->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_MissingNameCheck(benchmark::State& state)
{
    const std::int64_t entries = state.range(0);
    const std::string folder = Shared().folder + "/names" + std::to_string(entries);
    std::filesystem::create_directory(folder);
    for (std::int64_t i = 0; i < entries; ++i) {
        // O_CREAT without O_EXCL accepts files that already exist, so this setup can run again
        // when the library repeats the function.
        const int fd = ::open((folder + "/T" + std::to_string(i) + ".DAT").c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd >= 0) ::close(fd);
    }
    // The created names all start with T, so this one cannot be among them.
    const ShortString name(folder + "/123450.DAT");
    for (auto _ : state) {
        if (FileExistsOnDisk(name)) state.SkipWithError("found");
    }
}
BENCHMARK(BM_MissingNameCheck)->ArgNames({"entries"})->Arg(8)->Arg(1000);

}  // namespace
