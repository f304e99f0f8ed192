#include "serial_side.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "inet.h"
#include "serial_port.h"

namespace modsim {

SerialSide::SerialSide(kit::SocketNotifier& loop, const Log& log, SerialSetup setup, NetModule* network)
    : loop_(loop),
      log_(log),
      setup_(std::move(setup)),
      network_(network),
      configHigh_(!setup_.startInConfig),
      linkComesUp_(loop),
      holdLater_(loop),
      lateReplies_(loop) {}

SerialSide::~SerialSide() {
    linkComesUp_.cancelAll();
    holdLater_.cancelAll();
    lateReplies_.cancelAll();
    bridge_.reset();
    if (!linkPath_.empty()) ::unlink(linkPath_.c_str());
}

std::string SerialSide::open() {
    Checked<SerialEndpoint> end =
        setup_.ptyLink.empty() ? openDevice(setup_.device) : openPty(setup_.ptyLink);
    if (!end.ok()) return end.refusal;
    if (!setup_.ptyLink.empty()) {
        linkPath_ = setup_.ptyLink;
        log_.notice("serial: pty " + end.value.name + " linked at " + linkPath_);
    } else {
        log_.notice("serial: device " + end.value.name);
    }
    keepOpen_ = std::move(end.value.keepOpen);
    Stream::Handlers handlers;
    handlers.bytes = [this](std::string_view bytes) { onSerialBytes(bytes); };
    handlers.closed = [this](const std::string& why) {
        log_.notice("serial: line lost" + (why.empty() ? std::string() : ": " + why));
    };
    handlers.drained = [this] {
        if (bridge_) bridge_->serialDrained();
    };
    line_ = std::make_unique<Stream>(loop_, std::move(end.value.io), std::move(handlers));

    if (!setup_.controlPath.empty()) {
        control_ = std::make_unique<ControlSocket>(loop_, log_, setup_.controlPath,
                                                   [this](ControlLine line) { setInput(line); });
        std::string failure = control_->open();
        if (!failure.empty()) return failure;
        log_.notice("control: listening on " + setup_.controlPath);
    }
    powerUp();
    return {};
}

namespace {

std::string milliseconds(std::chrono::steady_clock::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", std::chrono::duration<double, std::milli>(d).count());
    return text;
}

}  // namespace

void SerialSide::powerUp() {
    config_ = setup_.saved;
    linkUp_ = false;
    linkQueries_ = 0;
    lines_.clear();
    linkComesUp_.cancelAll();
    if (!setup_.faults.linkNever) {
        linkComesUp_.after(setup_.linkDelay, [this] {
            linkUp_ = true;
            log_.event("serial: network link up");
            updateBridge();
        });
    }
    log_.event(std::string("serial: running, ") + (configHigh_ ? "data" : "configuration") + " mode");
    updateBridge();
}

void SerialSide::setInput(ControlLine line) {
    Clock::time_point at = line.at.value_or(Clock::now());
    if (line.input == ControlInput::Config) {
        setConfigInput(line.high, at);
    } else {
        setResetInput(line.high, at);
    }
}

void SerialSide::setConfigInput(bool high, Clock::time_point at) {
    if (high == configHigh_) return;
    configHigh_ = high;
    configChangedAt_ = at;
    lines_.clear();
    // Answers still to come belong to the mode that ended.
    if (lateReplies_.waiting() > 0)
        log_.event("serial: " + std::to_string(lateReplies_.waiting()) + " late answers dropped");
    lateReplies_.cancelAll();
    log_.event(std::string("serial: ") + (configHigh_ ? "data" : "configuration") + " mode");
    updateBridge();
}

void SerialSide::setResetInput(bool high, Clock::time_point at) {
    if (high == resetHigh_) return;
    resetHigh_ = high;
    const auto minimum = setup_.faults.minResetPulse;
    if (!high) {
        resetLowAt_ = at;
        if (setup_.faults.strictTiming) {
            // Held once the input has been low for the minimum, by its stamp; at the soonest after
            // the lines that came with this one, which may end the pulse before that.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(minimum - (Clock::now() - at));
            holdLater_.after(std::max(left, std::chrono::milliseconds(0)), [this] { hold(); });
        } else {
            hold();
        }
        return;
    }
    auto pulse = at - resetLowAt_;
    bool tooShort = pulse < minimum;
    if (tooShort) {
        log_.notice("timing: reset pulse of " + milliseconds(pulse) + ", shorter than the " +
                    std::to_string(minimum.count()) + " ms minimum" +
                    (setup_.faults.strictTiming ? "; not taken" : ""));
    }
    if (holdLater_.waiting() > 0) {
        // Strict timing, and the module has not stopped yet: a short pulse passes it by, a long
        // enough one (timed by its stamps) resets it now.
        holdLater_.cancelAll();
        if (tooShort) return;
        hold();
    }
    held_ = false;
    log_.event("serial: reset released, restarting with the saved settings");
    if (network_) network_->release(NetModule::Clock::now());
    powerUp();
}

void SerialSide::hold() {
    held_ = true;
    log_.event("serial: reset held, module stopped");
    linkComesUp_.cancelAll();
    linkUp_ = false;
    lateReplies_.cancelAll();
    bridge_.reset();
    if (network_) network_->hold();
}

void SerialSide::onSerialBytes(std::string_view bytes) {
    if (held_) {
        log_.event("serial: held in reset, " + std::to_string(bytes.size()) + " bytes ignored");
        return;
    }
    if (configHigh_) {
        if (bridge_) {
            bridge_->fromSerial(bytes);
        } else {
            log_.event("serial: data mode without a network link, " + std::to_string(bytes.size()) +
                       " bytes dropped");
        }
        return;
    }
    if (lines_.atLineStart()) lineStartedAt_ = Clock::now();
    lines_.feed(
        bytes,
        [this](std::string_view command) {
            onCommand(command);
            lineStartedAt_ = Clock::now();  // a next line in the same chunk began as it arrived
        },
        [this] {
            log_.event("serial: command line longer than " + std::to_string(LineAssembler::kMaxLine) +
                       " bytes -> \"ERROR\\r\\n\"");
            line_->write("ERROR\r\n");
        });
}

bool SerialSide::tooSoonAfterModeChange(std::string_view command) {
    const auto settle = setup_.faults.settleAfterModeChange;
    auto after = lineStartedAt_ - configChangedAt_;
    if (after >= settle) return false;
    log_.notice("timing: command \"" + printable(command) + "\" " + milliseconds(after) +
                " after the switch to configuration mode, within the " + std::to_string(settle.count()) +
                " ms it takes" + (setup_.faults.strictTiming ? "; ignored" : ""));
    return setup_.faults.strictTiming;
}

void SerialSide::onCommand(std::string_view command) {
    if (tooSoonAfterModeChange(command)) return;
    CommandFault fault = setup_.faults.forCommand(command);
    std::string said = "serial: \"" + printable(command) + "\" -> ";
    if (fault.silent) {
        log_.event(said + "no answer");
        return;
    }
    std::string answer = fault.error ? "ERROR\r\n" : reply(command);
    std::string text = setup_.echo ? std::string(command) + "\r\n" + answer : answer;
    if (fault.late.count() == 0) {
        log_.event(said + "\"" + printable(answer) + "\"");
        line_->write(text);
        return;
    }
    log_.event(said + "\"" + printable(answer) + "\" " + std::to_string(fault.late.count()) + " ms late");
    lateReplies_.after(fault.late, [this, text] { line_->write(text); });
}

// The module's answer to a command it carries out.
std::string SerialSide::reply(std::string_view command) {
    bool linkReported = linkUp_;
    if (commandName(command) == "AT+LINKSTAT") {
        linkReported = linkUp_ && linkQueries_ >= setup_.faults.linkAfterQueries;
        linkQueries_++;
    }
    return executeAt(command, config_, linkReported);
}

BridgeSetup SerialSide::bridgeSetup() const {
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    BridgeSetup b;
    b.model = config_.model;
    b.local = setup_.bind ? *setup_.bind : setup_.loopback ? loopback : *parseIpv4(config_.ip);
    b.port = config_.port;
    b.peer = setup_.loopback ? loopback : *parseIpv4(config_.dip);
    b.peerPort = config_.dport;
    b.faults = setup_.dataFaults;
    return b;
}

void SerialSide::updateBridge() {
    bool wanted = !held_ && configHigh_ && linkUp_;
    if (!wanted) {
        bridge_.reset();
        return;
    }
    if (bridge_) return;
    SerialPort port;
    port.write = [this](std::string_view bytes) { line_->write(bytes); };
    port.congested = [this] { return line_->congested(); };
    port.pauseReading = [this](bool paused) { line_->pauseReading(paused); };
    bridge_ = std::make_unique<DataBridge>(loop_, log_, bridgeSetup(), std::move(port));
    bridge_->start();
}

}  // namespace modsim
