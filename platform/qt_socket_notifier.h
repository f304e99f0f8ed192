#pragma once
// The socket component's notifier seam on Qt's event loop (QSocketNotifier and QTimer), so that
// socket events reach the windows on the GUI thread like every other event.
#include <QObject>
#include <QSocketNotifier>
#include <memory>
#include <unordered_map>

#include "socket_notifier.h"

namespace platform {

class QtSocketNotifier final : public kit::SocketNotifier {
public:
    QtSocketNotifier() = default;
    ~QtSocketNotifier() override;
    QtSocketNotifier(const QtSocketNotifier&) = delete;
    QtSocketNotifier& operator=(const QtSocketNotifier&) = delete;

    void watch(int fd, unsigned interest, ReadyHandler handler) override;
    void setInterest(int fd, unsigned interest) override;
    void unwatch(int fd) override;
    std::unique_ptr<kit::LoopTimer> createTimer(std::function<void()> onTimeout) override;

private:
    // A QSocketNotifier may be unwatched from inside its own activation: it is deleted later.
    struct LaterDeleter {
        void operator()(QObject* o) const;
    };
    using NotifierPtr = std::unique_ptr<QSocketNotifier, LaterDeleter>;
    struct Watch {
        NotifierPtr read, write, exception;
        std::shared_ptr<ReadyHandler> handler;
    };
    NotifierPtr makeNotifier(int fd, int type, unsigned readiness, std::shared_ptr<ReadyHandler> handler);

    std::unordered_map<int, Watch> watches_;
};

}  // namespace platform
