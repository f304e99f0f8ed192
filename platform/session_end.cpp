#include "session_end.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace platform {

namespace {

// The signal handler only writes one byte to the pipe; the notifier reads it on the GUI thread.
int gWriteEnd = -1;

void onTerm(int) {
    const int saved = errno;
    const char c = 1;
    [[maybe_unused]] const auto n = write(gWriteEnd, &c, 1);
    errno = saved;
}

}  // namespace

SessionEnd::SessionEnd(QObject* parent) : QObject(parent) {
    if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    gWriteEnd = pipe_[1];
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char drained[16];
        while (read(pipe_[0], drained, sizeof drained) > 0) {
        }
        ended_ = true;
        emit ended();
    });
    struct sigaction sa {};
    sa.sa_handler = onTerm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
}

SessionEnd::~SessionEnd() {
    if (notifier_) {
        signal(SIGTERM, SIG_DFL);
        gWriteEnd = -1;
        delete notifier_;
    }
    for (int fd : pipe_) {
        if (fd >= 0) close(fd);
    }
}

}  // namespace platform
