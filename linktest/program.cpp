#include "program.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <exception>

#include "Umain.h"
#include "message_box.h"
#include "single_instance.h"

namespace {

// A termination signal (log-off, shutdown, kill) closes the windows the way the user would, so
// the network side is shut down and the program ends normally with exit code 0.
class TerminationWatch {
public:
    TerminationWatch() {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipe_) != 0) return;
        writeEnd_ = pipe_[1];
        notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
            char c;
            while (read(pipe_[0], &c, 1) < 0 && errno == EINTR) {
            }
            QApplication::closeAllWindows();
            QCoreApplication::quit();
        });
        struct sigaction sa {};
        sa.sa_handler = [](int) {
            const char c = 1;
            [[maybe_unused]] const auto n = write(writeEnd_, &c, 1);
        };
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
    }
    ~TerminationWatch() {
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) signal(sig, SIG_DFL);
        notifier_.reset();
        writeEnd_ = -1;
        for (int fd : pipe_) {
            if (fd >= 0) close(fd);
        }
    }
    TerminationWatch(const TerminationWatch&) = delete;
    TerminationWatch& operator=(const TerminationWatch&) = delete;

private:
    static inline int writeEnd_ = -1;
    int pipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace

int runDuoport() {
    try {
        TerminationWatch termination;
        platform::SingleInstanceLock lock(kInstanceLockName);
        if (!lock.held()) {
            platform::messageBox(nullptr, QStringLiteral("程序已经运行!"), QStringLiteral("Talvo电子"));
            return 0;
        }
        TFrmMain window;
        window.show();
        QApplication::exec();
    } catch (const std::exception& e) {
        platform::showErrorBox(QString::fromUtf8(e.what()));
    }
    return 0;
}
