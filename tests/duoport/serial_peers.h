#pragma once
// Serial peers for the serial pane: a socat pty pair (the pane opens one end, the test holds the
// other) and a pty whose other end nobody reads.
#include <QProcess>
#include <QString>
#include <string>
#include <string_view>

namespace duoporttest {

class PtyPair {
public:
    // Links dir/<name>A (for the pane) and dir/<name>B (for the test) to the two ends.
    PtyPair(const QString& dir, const QString& name);
    ~PtyPair();
    bool ready() const { return fd_ >= 0; }
    QString paneEnd() const { return paneEnd_; }
    bool write(std::string_view bytes);
    // Everything that arrived at the test's end so far.
    const std::string& received();
    // The pair goes away, as a pulled adapter does.
    void vanish();

private:
    QProcess socat_;
    QString paneEnd_, testEnd_;
    int fd_ = -1;
    std::string received_;
};

// A pty whose other end is never read: what is written to it stays queued once its buffer is full.
class StuckPty {
public:
    StuckPty();
    ~StuckPty();
    QString paneEnd() const { return slavePath_; }

private:
    int master_ = -1;
    QString slavePath_;
};

}  // namespace duoporttest
