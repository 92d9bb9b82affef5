#pragma once
// What an operation of the kit reports while it runs: the events, the percent of the current
// file (OnStatus only when it changes), the pump (at every event, and at most every 50 ms
// while data flows) and the abort request. One per running operation.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "platform/zip/ZipKit.h"

namespace platform::zip {

class TZipProgress {
public:
    explicit TZipProgress(TZipKit& kit) : kit_(kit) {}

    TZipKit& Kit() { return kit_; }
    bool Aborted() const { return kit_.abortRequested_; }

    // Raises a per-file event; a new file starts at no percent.
    void FileEvent(const std::function<void(const std::string&)>& handler, const std::string& name)
    {
        lastPercent_ = -1;
        if (handler) handler(name);
        Pump();
    }
    void Skip(const std::string& name, int reason)
    {
        if (kit_.OnSkippingFile) kit_.OnSkippingFile(name, reason);
        Pump();
    }
    void Listing(const TZipEntryInfo& entry)
    {
        if (kit_.OnListing) kit_.OnListing(entry);
        Pump();
    }
    int Replace(const std::string& path)
    {
        const int reply = kit_.OnReplace ? kit_.OnReplace(path) : REPLACE_YES;
        Pump();
        return reply;
    }
    // Data of the current file: `done` of `total` bytes. False once an abort is requested.
    bool Data(std::uint64_t done, std::uint64_t total)
    {
        const int percent = total == 0 ? 100 : static_cast<int>(std::min<std::uint64_t>(done, total) * 100 / total);
        if (percent != lastPercent_) {
            lastPercent_ = percent;
            if (kit_.OnStatus) kit_.OnStatus(percent);
            Pump();
        } else if (std::chrono::steady_clock::now() - lastPump_ >= std::chrono::milliseconds(50)) {
            Pump();
        }
        return !Aborted();
    }
    // Work that reports no percent: pumps at most every 50 ms. False once an abort is requested.
    bool Tick()
    {
        if (std::chrono::steady_clock::now() - lastPump_ >= std::chrono::milliseconds(50)) Pump();
        return !Aborted();
    }
    void Pump()
    {
        lastPump_ = std::chrono::steady_clock::now();
        if (kit_.OnPump) kit_.OnPump();
    }

    // An exception thrown by a handler while libzip called the kit back: kept here, the
    // callback fails, and the operation rethrows it once libzip has returned.
    template <typename F>
    bool Guarded(F&& call)
    {
        try {
            return call();
        } catch (...) {
            if (!pending_) pending_ = std::current_exception();
            return false;
        }
    }
    void RethrowPending()
    {
        if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
    }
    bool HasPending() const { return pending_ != nullptr; }

private:
    TZipKit& kit_;
    std::exception_ptr pending_;
    int lastPercent_ = -1;
    std::chrono::steady_clock::time_point lastPump_ = std::chrono::steady_clock::now();
};

}  // namespace platform::zip
