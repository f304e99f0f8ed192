#include "serial_side.h"

#include <arpa/inet.h>
#include <unistd.h>

#include "inet.h"
#include "serial_port.h"

namespace modsim {

SerialSide::SerialSide(EventLoop& loop, const Log& log, SerialSetup setup, NetModule* network)
    : loop_(loop),
      log_(log),
      setup_(std::move(setup)),
      network_(network),
      configHigh_(!setup_.startInConfig) {}

SerialSide::~SerialSide() {
    loop_.cancel(linkTimer_);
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

void SerialSide::powerUp() {
    config_ = setup_.saved;
    linkUp_ = false;
    lines_.clear();
    loop_.cancel(linkTimer_);
    linkTimer_ = loop_.after(setup_.linkDelay, [this] {
        linkTimer_ = 0;
        linkUp_ = true;
        log_.event("serial: network link up");
        updateBridge();
    });
    log_.event(std::string("serial: running, ") + (configHigh_ ? "data" : "configuration") + " mode");
    updateBridge();
}

void SerialSide::setInput(ControlLine line) {
    if (line.input == ControlInput::Config) {
        if (line.high == configHigh_) return;
        configHigh_ = line.high;
        lines_.clear();
        log_.event(std::string("serial: ") + (configHigh_ ? "data" : "configuration") + " mode");
        updateBridge();
        return;
    }
    if (line.high == resetHigh_) return;
    resetHigh_ = line.high;
    if (!resetHigh_) {
        log_.event("serial: reset held, module stopped");
        loop_.cancel(linkTimer_);
        linkTimer_ = 0;
        linkUp_ = false;
        bridge_.reset();
        if (network_) network_->hold();
        return;
    }
    log_.event("serial: reset released, restarting with the saved settings");
    if (network_) network_->release(NetModule::Clock::now());
    powerUp();
}

void SerialSide::onSerialBytes(std::string_view bytes) {
    if (!resetHigh_) {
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
    lines_.feed(
        bytes,
        [this](std::string_view command) {
            std::string reply = executeAt(command, config_, linkUp_);
            log_.event("serial: \"" + printable(command) + "\" -> \"" + printable(reply) + "\"");
            if (setup_.echo) line_->write(std::string(command) + "\r\n");
            line_->write(reply);
        },
        [this] {
            log_.event("serial: command line longer than " + std::to_string(LineAssembler::kMaxLine) +
                       " bytes -> \"ERROR\\r\\n\"");
            line_->write("ERROR\r\n");
        });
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
    return b;
}

void SerialSide::updateBridge() {
    bool wanted = resetHigh_ && configHigh_ && linkUp_;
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
