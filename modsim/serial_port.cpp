#include "serial_port.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "inet.h"

namespace modsim {

namespace {

Checked<SerialEndpoint> fail(std::string why) {
    Checked<SerialEndpoint> result;
    result.refusal = std::move(why);
    return result;
}

// Raw 8N1 at 115200 baud, receiver on, modem lines ignored.
bool makeRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

}  // namespace

Checked<SerialEndpoint> openPty(const std::string& link) {
    SerialEndpoint end;
    end.io.reset(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!end.io.valid()) return fail(systemError("posix_openpt"));
    char name[128];
    if (grantpt(end.io.get()) != 0 || unlockpt(end.io.get()) != 0 ||
        ptsname_r(end.io.get(), name, sizeof name) != 0) {
        return fail(systemError("pty setup"));
    }
    end.name = name;
    end.keepOpen.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!end.keepOpen.valid()) return fail(systemError("open " + end.name));
    if (!makeRaw(end.keepOpen.get())) return fail(systemError("raw mode on " + end.name));

    struct stat st {};
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) return fail(link + " exists and is not a symbolic link: left alone");
        if (::unlink(link.c_str()) != 0) return fail(systemError("replace " + link));
    }
    if (::symlink(name, link.c_str()) != 0) return fail(systemError("link " + link));
    Checked<SerialEndpoint> result;
    result.value = std::move(end);
    return result;
}

Checked<SerialEndpoint> openDevice(const std::string& path) {
    SerialEndpoint end;
    end.io.reset(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!end.io.valid()) return fail(systemError("open " + path));
    if (!makeRaw(end.io.get())) return fail(systemError("raw 115200 8N1 on " + path));
    end.name = path;
    Checked<SerialEndpoint> result;
    result.value = std::move(end);
    return result;
}

}  // namespace modsim
