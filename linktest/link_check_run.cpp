/*
 * Drives one DirectionCheck per direction from two timers that share one clock. tick() sends what
 * each check says is due, while a lambda on the receiving pane's arrived signal feeds incoming
 * bytes back to the same check. sample() turns the growth of each check's totals into a chart
 * point. tick() also ends the run through stop() once settled() holds. An object serves one run,
 * since nothing here resets the checks.
 */
#include "link_check_run.h"

#include <algorithm>

#include "data_pane.h"

using namespace linkcheck;

// One direction under test. Legs are held by unique_ptr so that the pointer captured in the
// arrival lambda stays valid when the vector grows. The two AtSample fields mark how much of the
// check's totals the previous sample() has already used.
struct LinkCheckRun::Leg {
    Direction direction;
    DataPane& from;
    DirectionCheck check;
    std::int64_t bytesAtSample = 0;
    std::size_t latenciesAtSample = 0;
    QMetaObject::Connection arrivals;
};

namespace {

constexpr int kSendTickMs = 2;

}  // namespace

LinkCheckRun::LinkCheckRun(const Settings& settings, DataPane& serial, DataPane& network)
    : settings_(settings) {
    auto add = [this](Direction d, DataPane& from, DataPane& to) {
        auto leg = std::make_unique<Leg>(Leg{d, from, DirectionCheck(settings_), 0, 0, {}});
        Leg* l = leg.get();
        l->arrivals = connect(&to, &DataPane::arrived, this, [this, l](const QByteArray& bytes) {
            if (!running()) return;
            const std::int64_t before = l->check.progress();
            const double t = now();
            l->check.received(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), t);
            if (l->check.progress() > before) lastActivityMs_ = t;
        });
        legs_.push_back(std::move(leg));
    };
    const Direction d = settings_.direction;
    if (d == Direction::SerialToNetwork || d == Direction::Both)
        add(Direction::SerialToNetwork, serial, network);
    if (d == Direction::NetworkToSerial || d == Direction::Both)
        add(Direction::NetworkToSerial, network, serial);
    if (d == Direction::NetworkEcho) add(Direction::NetworkEcho, network, network);
    sendTimer_.setInterval(kSendTickMs);
    connect(&sendTimer_, &QTimer::timeout, this, &LinkCheckRun::tick);
    sampleTimer_.setInterval(kSampleMs);
    connect(&sampleTimer_, &QTimer::timeout, this, &LinkCheckRun::sample);
}

LinkCheckRun::~LinkCheckRun() = default;

double LinkCheckRun::now() const {
    return static_cast<double>(clock_.nsecsElapsed()) / 1e6;
}

double LinkCheckRun::elapsedSeconds() const {
    return started_ ? now() / 1000 : 0;
}

void LinkCheckRun::start() {
    clock_.start();
    started_ = true;
    sendTimer_.start();
    sampleTimer_.start();
    // Sends the first chunks without waiting for the timer; the clock must be running by now, as
    // tick() reads it.
    tick();
}

void LinkCheckRun::tick() {
    const double t = now();
    for (auto& leg : legs_) {
        while (auto chunk = leg->check.nextDue(t)) {
            leg->from.sendBytes(*chunk);
            lastActivityMs_ = t;
        }
    }
    if (settled()) stop();
}

// Everything sent is in, or nothing of the pattern came for long enough after the last send (a
// device's own messages, such as a firmware's greeting, do not keep the run going).
bool LinkCheckRun::settled() const {
    bool complete = true;
    for (const auto& leg : legs_) {
        if (!leg->check.allSent()) return false;
        complete = complete && leg->check.complete();
    }
    // The legs share one set of settings, so the first one's interval serves for all. An interval
    // of 200 ms gives a wait of 2000 ms; one of 20 ms leaves it at 1500.
    const double quiet = std::max<double>(kQuietMs, 10 * legs_.front()->check.sendIntervalMs());
    return complete || now() - lastActivityMs_ > quiet;
}

void LinkCheckRun::sample() {
    const double t = now();
    Sample s{t / 1000, {0, 0}, {-1, -1}};
    const double interval = t - lastSampleMs_;
    lastSampleMs_ = t;
    for (std::size_t i = 0; i < legs_.size(); ++i) {
        Leg& leg = *legs_[i];
        const Figures f = leg.check.figures();
        // Network to serial and the echo share slot 1; the constructor never adds both.
        const std::size_t slot = leg.direction == Direction::SerialToNetwork ? 0 : 1;
        // Divides by the time really passed, not by kSampleMs: 2880 new bytes in 250 ms give 11520
        // B/s.
        if (interval > 0)
            s.bytesPerSecond[slot] =
                static_cast<double>(f.bytesReceived - leg.bytesAtSample) * 1000 / interval;
        leg.bytesAtSample = f.bytesReceived;
        const auto& latencies = leg.check.latencies();
        for (std::size_t k = leg.latenciesAtSample; k < latencies.size(); ++k)
            s.latencyMs[slot] = std::max(s.latencyMs[slot], latencies[k]);
        leg.latenciesAtSample = latencies.size();
    }
    samples_.add(s);
    emit sampled();
}

// The send timer is what running() tests, so stopping it first makes a nested or repeated call
// return at once. The checks are finished before the last sample, so that sample and the report
// see the final figures.
void LinkCheckRun::stop(StopReason why) {
    if (!running()) return;
    sendTimer_.stop();
    sampleTimer_.stop();
    stopped_ = why;
    for (auto& leg : legs_) {
        leg->check.finish();
        disconnect(leg->arrivals);
    }
    sample();
    emit finished();
}

std::vector<DirectionResult> LinkCheckRun::results() const {
    std::vector<DirectionResult> out;
    for (const auto& leg : legs_) out.push_back({leg->direction, leg->check.figures()});
    return out;
}

Report LinkCheckRun::report() const {
    return makeReport(settings_, results(), stopped_);
}
