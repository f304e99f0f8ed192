#include "serial_peers.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QFileInfo>
#include <cerrno>
#include <cstdlib>

#include "child_process.h"

namespace duoporttest {

PtyPair::PtyPair(const QString& dir, const QString& name)
    : paneEnd_(dir + "/" + name + "A"), testEnd_(dir + "/" + name + "B") {
    socat_.start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=%1").arg(paneEnd_),
                                           QStringLiteral("pty,raw,echo=0,link=%1").arg(testEnd_)});
    if (!socat_.waitForStarted()) return;
    if (!kittest::waitUntil([&] { return QFileInfo::exists(paneEnd_) && QFileInfo::exists(testEnd_); },
                            std::chrono::seconds(10))) {
        return;
    }
    fd_ = open(testEnd_.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0) {
        termios t{};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        tcsetattr(fd_, TCSANOW, &t);
    }
}

PtyPair::~PtyPair() {
    if (fd_ >= 0) close(fd_);
    socat_.kill();
    socat_.waitForFinished();
}

bool PtyPair::write(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const long n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
    }
    return true;
}

const std::string& PtyPair::received() {
    char buf[4096];
    long n;
    while (fd_ >= 0 && (n = read(fd_, buf, sizeof buf)) > 0) received_.append(buf, static_cast<size_t>(n));
    return received_;
}

void PtyPair::vanish() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    socat_.kill();
    socat_.waitForFinished();
}

StuckPty::StuckPty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slavePath_ = QString::fromLocal8Bit(ptsname(master_));
}

StuckPty::~StuckPty() {
    if (master_ >= 0) close(master_);
}

}  // namespace duoporttest
