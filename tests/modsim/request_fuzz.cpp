// libFuzzer target: whatever arrives on the network or the serial line must be refused or
// answered, never crash. The first input byte picks the target, the rest is its input:
//   bit 7 clear: the network side; bits 0-1 put the module in its application, its bootloader,
//                or its bootloader in the middle of a transfer; the rest is split into datagrams
//                at each "\xA5\x5A" and offered to the module one after the other
//   bit 7 set:   the serial side in configuration mode (bit 0: link up); the rest is serial input
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "at_commands.h"
#include "frame.h"
#include "net_module.h"

using namespace modsim;

namespace {

constexpr const char* kId = "02:00:00:00:00:01";

void offer(NetModule& module, std::string_view datagram, NetModule::Clock::time_point now) {
    Checked<Frame> frame = parseFrame(datagram);
    if (!frame.ok()) return;
    NetModule::Outcome out = module.handle(datagram, frame.value, now);
    // A reply always names the module in its frame.
    if (out.reply && out.reply->compare(1, 17, module.id()) != 0) __builtin_trap();
}

std::string firstPacket() {
    std::string d = std::string("<") + kId + ">,<>,AT+PRO=";
    d += std::string("\x01\x00\x05\x28", 4) + std::string(40, 'x') + "\r\n";
    d.resize(113, '\0');
    return d;
}

void network(std::uint8_t mode, std::string_view rest) {
    ModuleSetup setup;
    setup.id = kId;
    setup.appVersion = "APP 1.0";
    setup.bootDelay = std::chrono::milliseconds(0);
    NetModule module("m1", setup);
    auto now = NetModule::Clock::now();
    if (mode >= 1) offer(module, std::string("<") + kId + ">,<>,AT+PROST\r\n", now);
    if (mode >= 2) offer(module, firstPacket(), now);
    while (true) {
        std::size_t cut = rest.find("\xA5\x5A");
        offer(module, rest.substr(0, cut), now);
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 2);
    }
}

void serial(bool linkUp, std::string_view rest) {
    ModuleConfig config;
    LineAssembler lines;
    lines.feed(
        rest,
        [&](std::string_view line) {
            std::string reply = executeAt(line, config, linkUp);
            if (!reply.ends_with("\r\n")) __builtin_trap();
        },
        [] {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 0x80) {
        serial(data[0] & 1, rest);
    } else {
        network(data[0] & 3, rest);
    }
    return 0;
}
