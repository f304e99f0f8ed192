#pragma once
// One module as the network sees it: its identifier, its application and bootloader, the
// firmware transfer, and the faults it can be told to show. It takes parsed requests and gives
// back the reply (if any) and a line saying what happened; sockets and timing of replies are the
// caller's business, so the whole protocol can be driven without a network.
//
// Replies (id = the module's identifier, host = the host MAC of the request):
//   search, upgrade start, packet, set MAC:  "<" id ">,<" host ">,OK\r\n"   (or ">,ERROR\r\n")
//   version query:                           "<" id ">,+VER:" version
// The version reply has no line end so that its text, from byte 25 on (1 + 17 + 2 + 5), is
// exactly the version. The application's version is the --version text, the bootloader's
// "BOOT 1.0", and after an upgrade "APP size=<bytes> crc32=<8 hex digits>" of the received image.
//
// A packet whose reply was lost comes again with the same bytes (the same count of packets to
// follow as the last one taken): it is answered "OK" again and not written a second time, also
// after the last packet, once the new firmware runs, until another packet or upgrade start.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "frame.h"

namespace modsim {

// Faults on demand; all off by default. Packet numbers count from 1 within each transfer.
struct ModuleFaults {
    unsigned dropReplyAt = 0;     // --drop-reply K: packet K is taken, its reply never leaves
    unsigned errorAt = 0;         // --error-at K: packet K is answered "ERROR", ending the transfer
    bool neverBoot = false;       // --no-boot: the upgrade start gets "OK", the application keeps running
    unsigned startWithoutOk = 0;  // --start-no-ok N: the first N upgrade starts get "ERROR"
    bool silent = false;          // --silent: requests are taken and logged, nothing is answered
    bool deadFirmware = false;    // --dead-firmware: an uploaded image never starts; after the last
                                  // packet's "OK" the module answers nothing, resets included
};

struct ModuleSetup {
    std::string id;                            // MAC text, "xx:xx:xx:xx:xx:xx"
    std::string appVersion;                    // must not contain "BOOT"
    std::string imageOut;                      // where a completely received image is written; empty: nowhere
    std::chrono::milliseconds bootDelay{100};  // restart time into the bootloader or new firmware
    ModuleFaults faults;
};

inline constexpr const char* kBootVersion = "BOOT 1.0";

class NetModule {
public:
    using Clock = std::chrono::steady_clock;
    struct Outcome {
        std::optional<std::string> reply;
        std::string what;  // for the log: what the request was taken for and what came of it
    };

    NetModule(std::string name, ModuleSetup setup);

    // One request; now decides whether the module is still restarting.
    Outcome handle(std::string_view datagram, const Frame& frame, Clock::time_point now);

    // Reset input: held low the module is dead; released it restarts its application
    // (a transfer in progress is lost, identifier and firmware stay: they live in flash).
    void hold();
    void release(Clock::time_point now);

    const std::string& name() const { return name_; }
    const std::string& id() const { return id_; }
    bool inBootloader() const { return mode_ == Mode::Bootloader; }

private:
    enum class Mode { Application, Bootloader };
    Outcome upgradeStart(const Frame& frame, Clock::time_point now);
    Outcome packet(std::string_view datagram, const Frame& frame, Clock::time_point now);
    Outcome setMac(const Frame& frame);
    Outcome refusePacket(const Frame& frame, unsigned number, const std::string& why);
    Outcome takePacketAgain(const Frame& frame) const;
    Outcome finishTransfer(const Frame& frame, unsigned number, Clock::time_point now);
    std::string frameReply(const Frame& frame, std::string_view word) const;
    std::string versionReply() const;
    std::string runningVersion() const;  // the bootloader's or the application's
    void endTransfer();

    std::string name_;
    ModuleSetup setup_;
    std::string id_;
    std::string version_;
    Mode mode_ = Mode::Application;
    bool held_ = false;
    bool firmwareDead_ = false;  // --dead-firmware struck after an upgrade
    Clock::time_point readyAt_{};
    unsigned startRefusalsLeft_;
    bool transferring_ = false;
    unsigned packetNumber_ = 0;  // packets taken in the running transfer
    std::uint16_t expectedRemaining_ = 0;
    std::string image_;
    std::string lastTaken_;  // the datagram of the last packet taken, until a start or refusal
    unsigned lastTakenNumber_ = 0;
};

// Writes bytes to path through a temporary file and a rename, so readers never see half an
// image. Returns the failure text, empty on success.
std::string writeImageFile(const std::string& path, std::string_view bytes);

}  // namespace modsim
