#include "net_module.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "crc32.h"
#include "log.h"
#include "unique_fd.h"

namespace modsim {

NetModule::NetModule(std::string name, ModuleSetup setup)
    : name_(std::move(name)),
      setup_(std::move(setup)),
      id_(setup_.id),
      version_(setup_.appVersion),
      startRefusalsLeft_(setup_.faults.startWithoutOk) {}

std::string NetModule::frameReply(const Frame& frame, std::string_view word) const {
    std::string reply = "<" + id_ + ">,<";
    reply.append(frame.hostMac);
    reply += ">,";
    reply.append(word);
    reply += "\r\n";
    return reply;
}

std::string NetModule::runningVersion() const {
    return mode_ == Mode::Bootloader ? kBootVersion : version_;
}

std::string NetModule::versionReply() const {
    return "<" + id_ + ">,+VER:" + runningVersion();
}

NetModule::Outcome NetModule::handle(std::string_view datagram, const Frame& frame, Clock::time_point now) {
    Command command = classify(frame.command);
    if (command != Command::Search && frame.target != id_) {
        return {std::nullopt, std::string(commandName(command)) + " for <" + printable(frame.target) +
                                  ">, not this module: ignored"};
    }
    if (held_) return {std::nullopt, "held in reset: no answer"};
    if (firmwareDead_)
        return {std::nullopt, "the uploaded firmware does not run (--dead-firmware): no answer"};
    if (now < readyAt_) {
        return {std::nullopt, std::string("restarting into the ") +
                                  (mode_ == Mode::Bootloader ? "bootloader" : "new firmware") +
                                  ": no answer"};
    }

    Outcome out;
    switch (command) {
        case Command::Search:
            out = {frameReply(frame, "OK"), "search: answered"};
            break;
        case Command::Version:
            out = {versionReply(), "version query: answered \"" + runningVersion() + "\""};
            break;
        case Command::UpgradeStart:
            out = upgradeStart(frame, now);
            break;
        case Command::Packet:
            out = packet(datagram, frame, now);
            break;
        case Command::SetMac:
            out = setMac(frame);
            break;
        case Command::Unknown:
            return {std::nullopt, "unknown command \"" + printable(frame.command) + "\": ignored"};
    }
    if (setup_.faults.silent && out.reply) {
        out.reply.reset();
        out.what += " (--silent: reply not sent)";
    }
    return out;
}

NetModule::Outcome NetModule::upgradeStart(const Frame& frame, Clock::time_point now) {
    if (startRefusalsLeft_ > 0) {
        --startRefusalsLeft_;
        return {frameReply(frame, "ERROR"), "upgrade start: ERROR (--start-no-ok, " +
                                                std::to_string(startRefusalsLeft_) + " refusals left)"};
    }
    lastTaken_.clear();
    if (mode_ == Mode::Bootloader) {
        endTransfer();
        return {frameReply(frame, "OK"),
                "upgrade start: OK, already in the bootloader, waiting for a first packet"};
    }
    if (setup_.faults.neverBoot) {
        return {frameReply(frame, "OK"), "upgrade start: OK, but the application keeps running (--no-boot)"};
    }
    mode_ = Mode::Bootloader;
    readyAt_ = now + setup_.bootDelay;
    endTransfer();
    return {frameReply(frame, "OK"), "upgrade start: OK, restarting into the bootloader"};
}

void NetModule::endTransfer() {
    transferring_ = false;
    packetNumber_ = 0;
    image_.clear();
    image_.shrink_to_fit();
    lastTaken_.clear();
}

NetModule::Outcome NetModule::refusePacket(const Frame& frame, unsigned number, const std::string& why) {
    bool wasTransferring = transferring_;
    endTransfer();
    return {frameReply(frame, "ERROR"), "packet " + std::to_string(number) + ": ERROR, " + why +
                                            (wasTransferring ? "; transfer ended" : "")};
}

NetModule::Outcome NetModule::takePacketAgain(const Frame& frame) const {
    return {frameReply(frame, "OK"), "packet " + std::to_string(lastTakenNumber_) +
                                         " again (resent): OK again, already taken, not written twice"};
}

NetModule::Outcome NetModule::packet(std::string_view datagram, const Frame& frame, Clock::time_point now) {
    if (!lastTaken_.empty() && datagram == lastTaken_) return takePacketAgain(frame);
    unsigned number = transferring_ ? packetNumber_ + 1 : 1;
    if (mode_ != Mode::Bootloader) {
        return {frameReply(frame, "ERROR"),
                "packet: ERROR, the application takes no firmware (no upgrade start)"};
    }
    Checked<FirmwarePacket> checked = parsePacket(datagram, frame);
    if (!checked.ok()) return refusePacket(frame, number, checked.refusal);
    const FirmwarePacket& p = checked.value;
    if (!transferring_ && !p.first)
        return refusePacket(frame, number, "no transfer running and no first-packet flag");
    if (transferring_ && p.first)
        return refusePacket(frame, number, "first-packet flag inside a running transfer");
    if (transferring_ && p.remaining != expectedRemaining_) {
        return refusePacket(frame, number,
                            "count " + std::to_string(p.remaining) + " out of sequence, expected " +
                                std::to_string(expectedRemaining_));
    }
    if (number == setup_.faults.errorAt) return refusePacket(frame, number, "as told by --error-at");

    if (p.first) {
        endTransfer();
        transferring_ = true;
        // The first count tells the size (modulo 65536 packets): room for it saves copies.
        image_.reserve((static_cast<std::size_t>(p.remaining) + 1) * kMaxChunk);
    }
    packetNumber_ = number;
    image_.append(p.data);
    expectedRemaining_ = static_cast<std::uint16_t>(p.remaining - 1);

    Outcome out;
    if (p.last) {
        out = finishTransfer(frame, number, now);
        if (mode_ == Mode::Application) {  // stored and started, not refused
            lastTaken_.assign(datagram);
            lastTakenNumber_ = number;
        }
    } else {
        lastTaken_.assign(datagram);
        lastTakenNumber_ = number;
        out = {frameReply(frame, "OK"), "packet " + std::to_string(number) + ": OK, " +
                                            std::to_string(p.data.size()) + " bytes, " +
                                            std::to_string(p.remaining) + " to follow"};
    }
    if (number == setup_.faults.dropReplyAt && out.reply) {
        out.reply.reset();
        out.what += " (--drop-reply: reply not sent)";
    }
    return out;
}

NetModule::Outcome NetModule::finishTransfer(const Frame& frame, unsigned number, Clock::time_point now) {
    if (!setup_.imageOut.empty()) {
        std::string failure = writeImageFile(setup_.imageOut, image_);
        if (!failure.empty()) return refusePacket(frame, number, "image not stored: " + failure);
    }
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", crc32(image_));
    std::size_t size = image_.size();
    version_ = "APP size=" + std::to_string(size) + " crc32=" + crc;
    endTransfer();
    mode_ = Mode::Application;
    readyAt_ = now + setup_.bootDelay;
    firmwareDead_ = setup_.faults.deadFirmware;
    std::string where = setup_.imageOut.empty() ? "" : ", written to " + setup_.imageOut;
    return {frameReply(frame, "OK"), "packet " + std::to_string(number) + ": OK, last; image of " +
                                         std::to_string(size) + " bytes complete" + where +
                                         "; starting firmware \"" + version_ + "\""};
}

NetModule::Outcome NetModule::setMac(const Frame& frame) {
    if (mode_ == Mode::Bootloader) {
        return {frameReply(frame, "ERROR"), "set MAC: ERROR, the bootloader does not set the MAC"};
    }
    Checked<std::string> mac = parseSetMac(frame.command);
    if (!mac.ok()) return {frameReply(frame, "ERROR"), "set MAC: ERROR, " + mac.refusal};
    std::string old = id_;
    id_ = mac.value;
    return {frameReply(frame, "OK"), "set MAC: OK, identifier " + old + " is now " + id_};
}

void NetModule::hold() {
    held_ = true;
    endTransfer();
}

void NetModule::release(Clock::time_point now) {
    held_ = false;
    mode_ = Mode::Application;
    readyAt_ = now;
    endTransfer();
}

std::string writeImageFile(const std::string& path, std::string_view bytes) {
    std::string temporary = path + ".part";
    // The temporary file is made anew and exclusively: whatever lies at its name (a leftover, or a
    // link planted to make modsim write elsewhere) is removed, never followed, and a file that
    // appears there in between makes the creation fail instead of being written through.
    ::unlink(temporary.c_str());
    UniqueFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out.valid()) return "cannot create " + temporary + ": " + std::strerror(errno);
    std::string failure;
    for (std::string_view rest = bytes; !rest.empty() && failure.empty();) {
        ssize_t n = ::write(out.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failure = "cannot write " + temporary + ": " + std::strerror(n < 0 ? errno : EIO);
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (failure.empty() && ::close(out.release()) != 0) {
        failure = "cannot write " + temporary + ": " + std::strerror(errno);
    }
    if (failure.empty() && std::rename(temporary.c_str(), path.c_str()) != 0) {
        failure = "cannot rename " + temporary + " to " + path + ": " + std::strerror(errno);
    }
    if (!failure.empty()) ::unlink(temporary.c_str());
    return failure;
}

}  // namespace modsim
