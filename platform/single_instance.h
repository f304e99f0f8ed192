#pragma once
// A system-wide lock keyed by a name, held for the life of the process: the second start of a
// program finds it taken. An flock on a file in the user's runtime directory, so the kernel
// releases it when the process ends, however it ends.
#include <string>

namespace platform {

class SingleInstanceLock {
public:
    // Tries to take the lock called name; held() tells whether this process got it.
    explicit SingleInstanceLock(const std::string& name);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // True when this process holds the lock; false when another process holds it.
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

}  // namespace platform
