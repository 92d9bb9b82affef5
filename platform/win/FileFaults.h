#pragma once
// The one seam for injected file faults. A test arms a fault for one kind of file call: the
// n-th such call from arming (optionally only for paths that contain a given text) fails with
// the given Windows-style error, and so do the next `count - 1` ones (count < 0: every later
// one). The file API asks this seam before it touches the file, so a failed call changes
// nothing on disk. Unarmed, the cost is one relaxed atomic load per call.
// Safe for concurrent use by multiple threads; arming and clearing are process-wide.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace platform::win {

// Create: the making of a file that does not exist yet (an open of an existing file is no create).
enum class TFileOperation { Write, Flush, Truncate, Rename, Delete, Copy, Lock, Create, Count };

class FileFaults {
public:
    // Arms one fault per operation (a new arm replaces the old one of the same operation).
    static void Arm(TFileOperation operation, int nth, std::int32_t error, std::string pathPart = {},
                    int count = 1);
    static void Clear();
    // The calls of the operation seen since it was armed (counted whether or not they failed).
    static int Calls(TFileOperation operation);
    // Arms every listed operation to count its calls without failing any.
    static void Count(std::initializer_list<TFileOperation> operations, std::string pathPart = {});
    // Used by the file API: true when this call is to fail; `error` receives the code.
    static bool ShouldFail(TFileOperation operation, std::string_view osPath, std::int32_t& error);
};

// Clears every armed fault when it leaves its scope.
class FileFaultScope {
public:
    FileFaultScope() = default;
    FileFaultScope(const FileFaultScope&) = delete;
    FileFaultScope& operator=(const FileFaultScope&) = delete;
    ~FileFaultScope() { FileFaults::Clear(); }
};

}  // namespace platform::win
