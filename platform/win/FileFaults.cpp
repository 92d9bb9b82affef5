/*
 * Keeps one fault slot per operation in a process-wide table guarded by a mutex, with an atomic
 * count of armed slots beside it. Arm and Count fill slots; ShouldFail tallies the matching calls
 * and decides which of them fail. While the count is zero, ShouldFail returns before it takes the
 * mutex.
 */
#include "platform/win/FileFaults.h"

#include <array>
#include <atomic>
#include <limits>
#include <mutex>

namespace platform::win {
namespace {

struct TFault {
    bool armed = false;
    int nth = 0;
    int count = 0;
    int calls = 0;
    std::int32_t error = 0;
    std::string pathPart;
};

constexpr std::size_t kOperations = static_cast<std::size_t>(TFileOperation::Count);

std::mutex& FaultMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::array<TFault, kOperations>& Faults()
{
    static std::array<TFault, kOperations> faults;
    return faults;
}

std::atomic<int> armedCount{0};

}  // namespace

void FileFaults::Arm(TFileOperation operation, int nth, std::int32_t error, std::string pathPart, int count)
{
    std::lock_guard<std::mutex> guard(FaultMutex());
    TFault& fault = Faults()[static_cast<std::size_t>(operation)];
    // Arming an armed operation again only replaces its slot, so the count must not rise a second
    // time.
    if (!fault.armed) armedCount.fetch_add(1, std::memory_order_relaxed);
    fault = TFault{true, nth < 1 ? 1 : nth, count, 0, error, std::move(pathPart)};
}

void FileFaults::Count(std::initializer_list<TFileOperation> operations, std::string pathPart)
{
    // Arm locks the mutex itself, so it must not be held here; std::mutex is not recursive.
    for (TFileOperation operation : operations) Arm(operation, std::numeric_limits<int>::max(), 0, pathPart);
}

void FileFaults::Clear()
{
    std::lock_guard<std::mutex> guard(FaultMutex());
    for (TFault& fault : Faults()) fault = TFault{};
    armedCount.store(0, std::memory_order_relaxed);
}

int FileFaults::Calls(TFileOperation operation)
{
    std::lock_guard<std::mutex> guard(FaultMutex());
    return Faults()[static_cast<std::size_t>(operation)].calls;
}

bool FileFaults::ShouldFail(TFileOperation operation, std::string_view osPath, std::int32_t& error)
{
    if (armedCount.load(std::memory_order_relaxed) == 0) return false;
    std::lock_guard<std::mutex> guard(FaultMutex());
    TFault& fault = Faults()[static_cast<std::size_t>(operation)];
    if (!fault.armed) return false;
    // Calls on other paths are not tallied, so nth counts matching calls only.
    if (!fault.pathPart.empty() && osPath.find(fault.pathPart) == std::string_view::npos) return false;
    ++fault.calls;
    if (fault.calls < fault.nth) return false;
    // With nth 3 and count 2, calls 3 and 4 fail; call 5 gives 5 - 3 = 2 and passes.
    if (fault.count >= 0 && fault.calls - fault.nth >= fault.count) return false;
    error = fault.error;
    return true;
}

}  // namespace platform::win
