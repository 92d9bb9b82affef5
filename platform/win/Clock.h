#pragma once
// Time services: the local wall clock with milliseconds, Sleep, the millisecond tick count
// and the random source. Each can be replaced by a test (Set...) and restored
// (Restore...). Install replacements before the code under test runs, not while other
// threads use them.

#include <cstdint>
#include <functional>

namespace platform::win {

// Local date and time, laid out like the Windows record of the same name.
struct SYSTEMTIME {
    std::uint16_t wYear = 0;
    std::uint16_t wMonth = 0;       // 1..12
    std::uint16_t wDayOfWeek = 0;   // 0 Sunday .. 6 Saturday
    std::uint16_t wDay = 0;         // 1..31
    std::uint16_t wHour = 0;
    std::uint16_t wMinute = 0;
    std::uint16_t wSecond = 0;
    std::uint16_t wMilliseconds = 0;
};

using LocalTimeFunction = std::function<SYSTEMTIME()>;
using SleepFunction = std::function<void(std::uint32_t milliseconds)>;
using TickCountFunction = std::function<std::uint32_t()>;
// Answers a number in 0..range-1 (range >= 1).
using RandomFunction = std::function<std::int32_t(std::int32_t range)>;

SYSTEMTIME GetLocalTime();
void Sleep(std::uint32_t milliseconds);
// Milliseconds since an arbitrary start; wraps around after about 49.7 days.
std::uint32_t GetTickCount();
// A number in 0..range-1; 0 when range < 1.
std::int32_t Random(std::int32_t range);
// Seeds the default random source from the clock.
void Randomize();

// An empty function restores the default as well.
void SetLocalTimeFunction(LocalTimeFunction fn);
void SetSleepFunction(SleepFunction fn);
void SetTickCountFunction(TickCountFunction fn);
void SetRandomFunction(RandomFunction fn);

void RestoreDefaultLocalTime();
void RestoreDefaultSleep();
void RestoreDefaultTickCount();
void RestoreDefaultRandom();

}  // namespace platform::win
