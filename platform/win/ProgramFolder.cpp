/*
 * Finds the running program through the /proc/self/exe link and cuts its path after the last
 * slash.
 */
#include "platform/win/ProgramFolder.h"

#include <unistd.h>

#include <vector>

#include "platform/win/LastError.h"
#include "platform/win/PathNames.h"

namespace platform::win {

std::string GetProgramFolder()
{
    std::vector<char> buffer(4096);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink truncates silently, so a completely filled buffer counts as a failure.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        SetLastErrorFromErrno();
        return {};
    }
    const std::string program(buffer.data(), static_cast<std::size_t>(length));
    SetLastError(ERROR_SUCCESS);
    // "/opt/qms/app" is cut to "/opt/qms/".
    return FromOSPath(program.substr(0, program.rfind('/') + 1));
}

}  // namespace platform::win
