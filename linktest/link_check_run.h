#pragma once
// One run of the link check through the window's two panes: sends what is due on each sending
// pane (as its send button would, so the pane counts and its peer shows it), takes every arrival
// of each receiving pane, samples throughput and latency for a chart, and ends when everything sent
// has been accounted for, when nothing more of the pattern came for a while after the last send,
// or on stop().
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <memory>
#include <vector>

#include "link_check.h"

class DataPane;

class LinkCheckRun : public QObject {
    Q_OBJECT
public:
    // How long the run waits for late bytes after the last send: at least this, or ten send
    // intervals.
    static constexpr int kQuietMs = 1500;
    static constexpr int kSampleMs = 250;

    LinkCheckRun(const linkcheck::Settings& settings, DataPane& serial, DataPane& network);
    ~LinkCheckRun() override;

    void start();
    // Ends the run now; why, when given, is in the report.
    void stop(linkcheck::StopReason why = linkcheck::StopReason::None);
    bool running() const { return sendTimer_.isActive(); }

    const linkcheck::Settings& settings() const { return settings_; }
    std::vector<linkcheck::DirectionResult> results() const;
    linkcheck::Report report() const;
    // The chart's points, thinned to a bounded number however long the run.
    const std::vector<linkcheck::Sample>& samples() const { return samples_.points(); }
    double elapsedSeconds() const;

signals:
    void sampled();   // new live figures and a new chart point
    void finished();  // the report is ready

private:
    struct Leg;
    void tick();
    void sample();
    bool settled() const;
    double now() const;

    linkcheck::Settings settings_;
    std::vector<std::unique_ptr<Leg>> legs_;
    QTimer sendTimer_;
    QTimer sampleTimer_;
    QElapsedTimer clock_;
    double lastActivityMs_ = 0;
    double lastSampleMs_ = 0;
    linkcheck::ThinnedSamples samples_;
    linkcheck::StopReason stopped_ = linkcheck::StopReason::None;
    bool started_ = false;
};
