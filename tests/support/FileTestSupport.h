#pragma once
// Support of the file-layer tests: a fresh temporary folder removed afterwards, the engine's
// globals for the life of a test, and the second process that holds files and locks.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/tables/EngineGlobals.h"
#include "tests/support/EngineGlobalsScope.h"
#include "tests/support/TempFolder.h"

namespace filetest {

using TempFolder = testsupport::TempFolder;

// Engine globals (the registry) for the life of the object.
using EngineGlobals = testsupport::EngineGlobalsScope;

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Code of the engine error the call raises, 0 when it raises none.
template <typename F>
int RaisedCode(F&& call)
{
    try {
        call();
    } catch (const vellum::EVellumEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

// The helper program, started with fork and exec, talking over two pipes.
class PeerProcess {
public:
    explicit PeerProcess(const std::string& program)
    {
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::dup2(toChild[0], 0);
            ::dup2(fromChild[1], 1);
            char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
            ::execv(program.c_str(), argv);
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        toChild_ = toChild[1];
        fromChild_ = fromChild[0];
    }
    ~PeerProcess()
    {
        if (toChild_ >= 0) ::close(toChild_);
        if (fromChild_ >= 0) ::close(fromChild_);
        if (pid_ > 0) {
            // End of input makes the helper close everything and end; kill it if it hangs.
            for (int i = 0; i < 500; ++i) {
                if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
                ::usleep(10000);
            }
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Sends one command and answers the reply line ("" when the helper does not answer).
    std::string Ask(const std::string& command)
    {
        const std::string line = command + "\n";
        if (::write(toChild_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
        std::string reply;
        char c = 0;
        while (true) {
            pollfd p{fromChild_, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) return "";
            if (::read(fromChild_, &c, 1) != 1) return reply;
            if (c == '\n') return reply;
            reply += c;
        }
    }

    // Ends the helper without letting it close anything; waits until it is gone.
    void Exit()
    {
        Ask("exit");
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
};

inline std::string PeerProgram() { return std::string(QM_TEST_BIN_DIR) + "/storage_FileLockPeer_helper"; }

}  // namespace filetest
