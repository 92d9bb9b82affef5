#pragma once
// Sweeps the file-fault seam over one operation: a first run counts the writes, flushes,
// truncates, renames and creates it makes; then for every kind and every n the operation
// runs again with the n-th such call failing once, and again with every call from the n-th
// on failing (a disk that stays full). Free of the test framework: the sweep program of
// bench/ runs it whole, the tests a fixed slice.

#include <array>
#include <exception>
#include <string>
#include <vector>

#include "engine/storage/base/EngineErrors.h"
#include "platform/win/FileFaults.h"
#include "platform/win/LastError.h"

namespace testsupport {

using platform::win::TFileOperation;

inline constexpr std::array<TFileOperation, 5> SweptCalls{TFileOperation::Write, TFileOperation::Flush,
                                                          TFileOperation::Truncate, TFileOperation::Rename,
                                                          TFileOperation::Create};

inline const char* CallName(TFileOperation call)
{
    switch (call) {
    case TFileOperation::Write: return "write";
    case TFileOperation::Flush: return "flush";
    case TFileOperation::Truncate: return "truncate";
    case TFileOperation::Rename: return "rename";
    case TFileOperation::Create: return "create";
    default: return "other";
    }
}

// The n-th call of one kind fails; persistent: every later one of that kind too.
struct TFailurePoint {
    TFileOperation Call = TFileOperation::Write;
    int Nth = 1;
    bool Persistent = false;

    std::string Text() const
    {
        return std::string(CallName(Call)) + " " + std::to_string(Nth) + (Persistent ? " on" : " once");
    }
};

// What one run under a failure point answered.
struct TFailedRun {
    TFailurePoint Point;
    int Code = 0;       // the engine code that reached the caller, 0 for none
    bool Fired = false; // the seam failed at least one call
    std::string Other;  // the text of an exception that is no engine error
};

// The calls of each swept kind one run of the operation makes (in SweptCalls order).
using TCallCounts = std::array<int, SweptCalls.size()>;

template <typename F>
TCallCounts CountCalls(F&& operation)
{
    platform::win::FileFaultScope faults;
    for (TFileOperation call : SweptCalls) platform::win::FileFaults::Count({call});
    operation();
    TCallCounts counts{};
    for (std::size_t i = 0; i < SweptCalls.size(); ++i) counts[i] = platform::win::FileFaults::Calls(SweptCalls[i]);
    return counts;
}

// Runs the operation with the failure point armed (error 112, "disk full"); the fault is gone
// when this returns.
template <typename F>
TFailedRun RunAtFailurePoint(const TFailurePoint& point, F&& operation)
{
    TFailedRun run;
    run.Point = point;
    platform::win::FileFaultScope faults;
    platform::win::FileFaults::Arm(point.Call, point.Nth, platform::win::ERROR_DISK_FULL, {},
                                   point.Persistent ? -1 : 1);
    try {
        operation();
    } catch (const vellum::EVellumEngineError& e) {
        run.Code = e.ErrorCode;
        if (run.Code == 0) run.Other = "an engine error without a code";
    } catch (const std::exception& e) {
        run.Other = e.what();
    } catch (...) {
        run.Other = "an exception of no known type";
    }
    run.Fired = platform::win::FileFaults::Calls(point.Call) >= point.Nth;
    return run;
}

// The n of a kind a sweep tries out of `count` calls: all of them (limit 0), or at most
// `limit`: the first, the last and evenly between.
inline std::vector<int> FailurePoints(int count, int limit)
{
    std::vector<int> points;
    if (count <= 0) return points;
    if (limit <= 0 || count <= limit) {
        for (int n = 1; n <= count; ++n) points.push_back(n);
        return points;
    }
    if (limit == 1) return {1};
    for (int i = 0; i < limit; ++i) {
        const int n = 1 + static_cast<int>(static_cast<long long>(count - 1) * i / (limit - 1));
        if (points.empty() || points.back() != n) points.push_back(n);
    }
    return points;
}

// Every failure point of both series for the counts, with the slice limit per kind.
inline std::vector<TFailurePoint> SweepPoints(const TCallCounts& counts, int limit)
{
    std::vector<TFailurePoint> points;
    for (std::size_t i = 0; i < SweptCalls.size(); ++i)
        for (bool persistent : {false, true})
            for (int n : FailurePoints(counts[i], limit)) points.push_back({SweptCalls[i], n, persistent});
    return points;
}

}  // namespace testsupport
