#pragma once
// A named mutex for the single-instance test of the programs: an OFD write lock on a file
// named after the mutex ("<name>.mutex") in $XDG_RUNTIME_DIR, else the temporary folder. The
// lock is held for the life of the object; the kernel drops it when the process ends, however
// it ends. One object per process and name; not for use by several threads at once.

#include <string>

namespace platform::win {

class TNamedMutex {
public:
    // Creates the mutex, initially owned. When another process holds it, the object owns
    // nothing and AlreadyExists() answers true (the last error is 183). When the mutex file
    // cannot be made at all, the object owns nothing either but AlreadyExists() is false:
    // the program runs as if it were the only instance.
    explicit TNamedMutex(std::string name);
    ~TNamedMutex();
    TNamedMutex(const TNamedMutex&) = delete;
    TNamedMutex& operator=(const TNamedMutex&) = delete;

    bool AlreadyExists() const { return alreadyExists_; }
    bool Owned() const { return fd_ >= 0; }
    // The file whose lock is the mutex (an operating-system path).
    const std::string& LockPath() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    bool alreadyExists_ = false;
};

}  // namespace platform::win
