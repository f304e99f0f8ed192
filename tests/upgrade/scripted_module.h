#pragma once
// A module as far as the firmware upgrade needs one, scripted by tests and answering through a
// FakeModule, and the check of the packets it received.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace enginetest {

// A module as far as the upgrade needs one: it restarts into its bootloader on the start
// request, takes packets, and runs the new firmware after the last one.
struct ScriptedModule {
    bool entersBootloader = true;
    int refuseStarts = 0;      // answer this many start requests without OK
    int errorAtPacket = 0;     // answer this packet (1-based) with ERROR
    int silentFromPacket = 0;  // take this packet and every later one without answering
    // What the module answers a version query with after the last packet (reply texts after
    // "<id>,"): by default the new firmware's version.
    std::optional<std::vector<std::string>> afterUpgrade;
    bool duplicateOks = false;  // every packet's "OK" comes twice, back to back
    // Called with every version query, as the computer hears its own broadcast requests.
    std::function<void(const std::string& request)> echo;
    std::function<void(int packet)> beforeAnswering;
    std::function<void()> onStart;  // called with every upgrade start request

    std::string id = kModuleId;
    bool inBootloader = false;
    bool upgraded = false;
    std::vector<std::string> packets;
    int starts = 0;

    std::string reply(const std::string& tail) const { return "<" + id + ">," + tail; }

    std::vector<std::string> answer(const std::string& request) {
        if (request.find("AT+PROST\r\n") != std::string::npos) {
            ++starts;
            if (onStart) onStart();
            if (refuseStarts-- > 0) return {reply("BUSY\r\n")};
            inBootloader = entersBootloader;
            return {reply("OK\r\n")};
        }
        if (request.find("AT+VER=?\r\n") != std::string::npos) {
            if (echo) echo(request);
            if (upgraded && afterUpgrade) {
                std::vector<std::string> replies;
                for (const std::string& tail : *afterUpgrade) replies.push_back(reply(tail));
                return replies;
            }
            return {reply(std::string("+VER:") + (inBootloader ? "BOOT 1.0"
                                                  : upgraded   ? "APP 2.0"
                                                               : "APP 1.0"))};
        }
        if (const size_t at = request.find("AT+PRO="); at != std::string::npos) {
            packets.push_back(request);
            const bool last = request.size() > at + 9 && request[at + 8] == 0 && request[at + 9] == 0;
            const int k = static_cast<int>(packets.size());
            if (beforeAnswering) beforeAnswering(k);
            if (silentFromPacket && k >= silentFromPacket) return {};
            if (k == errorAtPacket) return {reply("ERROR\r\n")};
            if (last) {
                inBootloader = false;
                upgraded = true;
            }
            if (duplicateOks) return {reply("OK\r\n"), reply("OK\r\n")};
            return {reply("OK\r\n")};
        }
        return {};
    }
};

// Checks every packet of a transfer against the file and returns the bytes they carried.
inline std::string checkPackets(const std::vector<std::string>& packets, const std::string& frame,
                                const std::string& file) {
    std::string carried;
    const size_t n = packets.size();
    EXPECT_EQ(n, (file.size() + 39) / 40);
    for (size_t k = 0; k < n; ++k) {
        SCOPED_TRACE("packet " + std::to_string(k));
        const std::string& p = packets[k];
        const bool last = k + 1 == n;
        const size_t length = last ? file.size() - 40 * k : 40;
        const size_t head = frame.size() + 7;
        EXPECT_EQ(p.size(), last ? length + 53 : 113u);
        EXPECT_EQ(p.substr(0, head), frame + "AT+PRO=");
        EXPECT_EQ(p[head], k == 0 ? 1 : 0);
        EXPECT_EQ((static_cast<unsigned char>(p[head + 1]) << 8) | static_cast<unsigned char>(p[head + 2]),
                  n - 1 - k);
        EXPECT_EQ(static_cast<size_t>(static_cast<unsigned char>(p[head + 3])), length);
        carried += p.substr(head + 4, length);
        EXPECT_EQ(p.substr(head + 4 + length, 2), "\r\n");
        const size_t end = head + 6 + length;
        if (end < p.size()) {
            EXPECT_EQ(p.substr(end), std::string(p.size() - end, '\0'));
        }
    }
    return carried;
}

}  // namespace enginetest
