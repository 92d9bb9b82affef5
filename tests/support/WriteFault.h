#pragma once
// Runs a call while the nth write to a file whose path contains a given text fails as on a
// full disk (through the file layer's fault seam); answers the engine code the call raised,
// 0 when it raised none.

#include <string>

#include "engine/storage/base/EngineErrors.h"
#include "platform/win/FileFaults.h"
#include "platform/win/LastError.h"

namespace testsupport {

template <typename F>
int CodeWithFailingWrite(int nth, const std::string& pathPart, F&& call)
{
    platform::win::FileFaultScope faults;
    platform::win::FileFaults::Arm(platform::win::TFileOperation::Write, nth, platform::win::ERROR_DISK_FULL, pathPart);
    try {
        call();
    } catch (const vellum::EVellumEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

}  // namespace testsupport
