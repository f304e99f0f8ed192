#include "single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

namespace {
// Whether path is a real folder (not a symlink) of this user that nobody else can enter.
bool isPrivateFolder(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
           (st.st_mode & 077) == 0;
}

// The user's runtime folder; without one, a private folder of the user's own in the temporary
// folder (made 0700 and checked, so another user can neither hold the lock nor plant a file there).
std::string lockDirectory() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return runtime;
    const char* tmp = std::getenv("TMPDIR");
    const std::string own =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/kit-runtime-" + std::to_string(getuid());
    mkdir(own.c_str(), 0700);
    return isPrivateFolder(own) ? own : std::string();
}
}  // namespace

SingleInstanceLock::SingleInstanceLock(const std::string& name) {
    const std::string folder = lockDirectory();
    if (!folder.empty()) {
        const std::string path = folder + "/" + name + "-" + std::to_string(getuid()) + ".lock";
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    // A lock file that cannot be made does not stop the program: it runs unguarded.
    held_ = fd_ < 0 || flock(fd_, LOCK_EX | LOCK_NB) == 0;
}

SingleInstanceLock::~SingleInstanceLock() {
    if (fd_ >= 0) close(fd_);
}

}  // namespace platform
