#pragma once
// The end of the session, as the desktop announces it to a program: the session manager first asks
// whether the program may end (QGuiApplication::commitDataRequest), then ends it, which on Linux
// comes as SIGTERM (log-off, shutdown, or kill). SessionEnd turns SIGTERM into a signal on the GUI
// thread, so the program can end in order instead of being cut off.
#include <QObject>

class QSocketNotifier;

namespace platform {

class SessionEnd : public QObject {
    Q_OBJECT
public:
    // Catches SIGTERM for as long as the object lives; one object at a time.
    explicit SessionEnd(QObject* parent = nullptr);
    ~SessionEnd() override;

    // Whether SIGTERM has arrived (and ended() been emitted).
    bool hasEnded() const { return ended_; }

signals:
    // SIGTERM arrived; emitted on the GUI thread.
    void ended();

private:
    bool ended_ = false;
    int pipe_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace platform
