/*
 * Answers time, sleep, tick and random requests either through an installed replacement function
 * or from the system's clocks and a process-wide generator. An empty function object means the
 * default, so restoring is just clearing it. The default generator is guarded by a mutex; the
 * replacement slots are not.
 */
#include "platform/win/Clock.h"

#include <chrono>
#include <ctime>
#include <mutex>
#include <random>
#include <thread>

namespace platform::win {

namespace {

LocalTimeFunction g_localTime;
SleepFunction g_sleep;
TickCountFunction g_tickCount;
RandomFunction g_random;

SYSTEMTIME DefaultLocalTime()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto sinceEpoch = now.time_since_epoch();
    const std::time_t seconds = static_cast<std::time_t>(duration_cast<std::chrono::seconds>(sinceEpoch).count());
    const auto ms = duration_cast<milliseconds>(sinceEpoch).count() % 1000;
    // The conversion of one second serves every reading within it.
    thread_local std::time_t convertedSecond = -1;
    thread_local std::tm local{};
    // A failed conversion leaves convertedSecond unchanged, so the next call tries again instead
    // of reusing the zeroed fields.
    if (seconds != convertedSecond) {
        if (localtime_r(&seconds, &local) != nullptr)
            convertedSecond = seconds;
        else
            local = std::tm{};
    }
    SYSTEMTIME t;
    // The C record counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    t.wYear = static_cast<std::uint16_t>(local.tm_year + 1900);
    t.wMonth = static_cast<std::uint16_t>(local.tm_mon + 1);
    t.wDayOfWeek = static_cast<std::uint16_t>(local.tm_wday);
    t.wDay = static_cast<std::uint16_t>(local.tm_mday);
    t.wHour = static_cast<std::uint16_t>(local.tm_hour);
    t.wMinute = static_cast<std::uint16_t>(local.tm_min);
    t.wSecond = static_cast<std::uint16_t>(local.tm_sec);
    // The remainder is negative for a clock set before 1970 and would turn into a large unsigned
    // number.
    t.wMilliseconds = static_cast<std::uint16_t>(ms < 0 ? 0 : ms);
    return t;
}

// The default random source: one generator for the process.
std::mutex g_randomLock;
// Callers hold g_randomLock while they use the reference. The fixed seed gives the same sequence
// in each run until Randomize is called.
std::mt19937& Generator()
{
    static std::mt19937 generator(5489u);
    return generator;
}

}  // namespace

SYSTEMTIME GetLocalTime()
{
    return g_localTime ? g_localTime() : DefaultLocalTime();
}

void Sleep(std::uint32_t milliseconds)
{
    if (g_sleep) {
        g_sleep(milliseconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::uint32_t GetTickCount()
{
    if (g_tickCount) return g_tickCount();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    // Keeps the low 32 bits, which makes the count wrap; unsigned subtraction of two counts still
    // gives the right distance across one wrap.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}

std::int32_t Random(std::int32_t range)
{
    if (range < 1) return 0;
    if (g_random) {
        const std::int32_t value = g_random(range);
        // A replacement that answers outside the range yields 0, so the promised bounds hold for
        // callers.
        return (value >= 0 && value < range) ? value : 0;
    }
    std::lock_guard<std::mutex> guard(g_randomLock);
    // Both bounds are inclusive: a range of 6 draws from 0 to 5.
    std::uniform_int_distribution<std::int32_t> dist(0, range - 1);
    return dist(Generator());
}

void Randomize()
{
    const auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
    // Only the default generator is reseeded; an installed replacement is unaffected.
    std::lock_guard<std::mutex> guard(g_randomLock);
    Generator().seed(static_cast<std::uint32_t>(static_cast<std::uint64_t>(ticks)));
}

void SetLocalTimeFunction(LocalTimeFunction fn) { g_localTime = std::move(fn); }
void SetSleepFunction(SleepFunction fn) { g_sleep = std::move(fn); }
void SetTickCountFunction(TickCountFunction fn) { g_tickCount = std::move(fn); }
void SetRandomFunction(RandomFunction fn) { g_random = std::move(fn); }

void RestoreDefaultLocalTime() { g_localTime = nullptr; }
void RestoreDefaultSleep() { g_sleep = nullptr; }
void RestoreDefaultTickCount() { g_tickCount = nullptr; }
void RestoreDefaultRandom() { g_random = nullptr; }

}  // namespace platform::win
