#pragma once
// A second process for cross-process tests: a helper program started with fork and exec
// (with the test's environment), talking over two pipes, one command line and one reply line
// at a time.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

// The helper program, started with fork and exec, talking over two pipes.
class PeerProcess {
public:
    explicit PeerProcess(const std::string& program, const std::vector<std::string>& arguments = {})
    {
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::dup2(toChild[0], 0);
            ::dup2(fromChild[1], 1);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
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

    // Ends a helper that does not read its input (SIGTERM, then SIGKILL) and waits for it.
    void Terminate()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            ::usleep(10000);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // True while the helper has not ended.
    bool Running()
    {
        if (pid_ <= 0) return false;
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
};

}  // namespace testsupport
