#include "qt_socket_notifier.h"

#include <QSocketNotifier>
#include <QTimer>

namespace platform {

namespace {

class QtLoopTimer final : public kit::LoopTimer {
public:
    explicit QtLoopTimer(std::function<void()> onTimeout) {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [cb = std::move(onTimeout)] {
            auto callback = cb;  // the callback may destroy this timer
            callback();
        });
    }
    void start(int intervalMs) override { timer_.start(intervalMs); }
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

}  // namespace

void QtSocketNotifier::LaterDeleter::operator()(QObject* o) const {
    if (o) o->deleteLater();
}

QtSocketNotifier::~QtSocketNotifier() = default;

QtSocketNotifier::NotifierPtr QtSocketNotifier::makeNotifier(int fd, int type, unsigned readiness,
                                                             std::shared_ptr<ReadyHandler> handler) {
    NotifierPtr n(new QSocketNotifier(fd, static_cast<QSocketNotifier::Type>(type)));
    n->setEnabled(false);
    QObject::connect(n.get(), &QSocketNotifier::activated, [fd, readiness, handler] {
        auto call = handler;  // keeps the handler alive while it runs, even if unwatched meanwhile
        (*call)(fd, readiness);
    });
    return n;
}

void QtSocketNotifier::watch(int fd, unsigned interest, ReadyHandler handler) {
    unwatch(fd);
    Watch& w = watches_[fd];
    w.handler = std::make_shared<ReadyHandler>(std::move(handler));
    w.read = makeNotifier(fd, QSocketNotifier::Read, kit::kReadable | kit::kMaybeClosed, w.handler);
    w.write = makeNotifier(fd, QSocketNotifier::Write, kit::kWritable, w.handler);
    w.exception = makeNotifier(fd, QSocketNotifier::Exception, kit::kPriority, w.handler);
    setInterest(fd, interest);
}

void QtSocketNotifier::setInterest(int fd, unsigned interest) {
    auto it = watches_.find(fd);
    if (it == watches_.end()) return;
    Watch& w = it->second;
    w.read->setEnabled(interest & kit::kReadable);
    w.write->setEnabled(interest & kit::kWritable);
    w.exception->setEnabled(interest & kit::kPriority);
}

void QtSocketNotifier::unwatch(int fd) {
    auto it = watches_.find(fd);
    if (it == watches_.end()) return;
    for (auto* n : {it->second.read.get(), it->second.write.get(), it->second.exception.get()}) {
        n->setEnabled(false);
        QObject::disconnect(n, nullptr, nullptr, nullptr);
    }
    watches_.erase(it);
}

std::unique_ptr<kit::LoopTimer> QtSocketNotifier::createTimer(std::function<void()> onTimeout) {
    return std::make_unique<QtLoopTimer>(std::move(onTimeout));
}

}  // namespace platform
