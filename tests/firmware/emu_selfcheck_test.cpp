// hostfw-emu loads the image as built and checks itself with a small image of its own: a receiver whose
// interrupt is masked for 1 ms under a stream overruns and loses bytes, as on the chip; unmasked, it loses
// none. A firmware that stops reloading its watchdog is reset by it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "child_process.h"
#include "elf_image.h"
#include "peers.h"

namespace {

using namespace std::chrono_literals;

// Reads until the line has been quiet for a while.
std::string readUntilQuiet(kittest::Peer& line) {
    std::string got;
    for (std::string more = line.readAvailable(5s); !more.empty(); more = line.readAvailable(500ms))
        got += more;
    return got;
}

// Whether every byte of part comes in whole in the same order.
bool inOrderWithin(const std::string& part, const std::string& whole) {
    std::size_t at = 0;
    for (char c : part) {
        at = whole.find(c, at);
        if (at == std::string::npos) return false;
        at++;
    }
    return true;
}

// hostfw-emu on the self-check image with a pty pair, once the image answers.
struct SelfCheck {
    SelfCheck()
        : pty(dir.path(), "line"),
          emu({kittest::kitBinary("hostfw-emu"), "--image", kittest::kitBinary("emu_selfcheck.elf"),
               "--serial", pty.programEnd(), "-v"}) {}
    // The image's report ("ORE <n> <reset cause>\n"), asked until it comes: bytes that come before
    // its receiver is on are not received.
    std::string report() {
        std::string answer;
        for (int i = 0; i < 50 && !answer.ends_with("\n"); i++) {
            pty.line().send("?");
            answer = pty.line().readUntil({"\n"}, 200ms);
        }
        return answer;
    }
    kittest::TempDir dir;
    kittest::PtyPair pty;
    kittest::ChildProcess emu;
};

TEST(HostfwEmuSelfCheck, AMaskedReceiveInterruptOverrunsUnderAStreamAndAnUnmaskedOneLosesNothing) {
    std::string stream(4000, ' ');
    for (std::size_t i = 0; i < stream.size(); i++) stream[i] = static_cast<char>('a' + i % 26);
    for (bool masked : {false, true}) {
        SCOPED_TRACE(masked ? "masked" : "unmasked");
        SelfCheck check;
        ASSERT_EQ(check.report(), "ORE 0 P\n") << check.emu.stderrText();

        check.pty.line().send((masked ? "M" : "") + stream);
        std::string echoed = readUntilQuiet(check.pty.line());
        std::string report = check.report();
        if (masked) {
            EXPECT_LT(echoed.size(), stream.size() - 100);
            EXPECT_TRUE(inOrderWithin(echoed, stream)) << "lost bytes, none garbled or reordered";
            ASSERT_TRUE(report.starts_with("ORE ")) << report;
            EXPECT_GT(std::stoi(report.substr(4)), 10) << report;
        } else {
            EXPECT_TRUE(echoed == stream) << echoed.size() << " of " << stream.size() << " bytes back";
            EXPECT_EQ(report, "ORE 0 P\n");
        }
        EXPECT_TRUE(check.emu.running()) << check.emu.stderrText();
    }
}

TEST(HostfwEmuSelfCheck, AFirmwareThatStopsReloadingItsWatchdogIsResetByIt) {
    SelfCheck check;
    ASSERT_EQ(check.report(), "ORE 0 P\n") << check.emu.stderrText();
    check.pty.line().send("H");
    ASSERT_TRUE(check.emu.waitForStderr("system reset by the independent watchdog", 10s))
        << check.emu.stderrText();
    EXPECT_EQ(check.report(), "ORE 0 W\n") << check.emu.stderrText();
}

TEST(EmuImage, TheElfLoadsAsTheBinaryImageWithItsSymbols) {
    std::string error;
    auto image = emu::loadElf(kittest::kitBinary("hostfw.elf"), error);
    ASSERT_TRUE(image) << error;
    std::string bin = kittest::readFile(kittest::kitBinary("hostfw.bin"));
    ASSERT_EQ(image->used, bin.size());
    EXPECT_TRUE(std::equal(bin.begin(), bin.end(), image->flash.begin(),
                           [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
    EXPECT_TRUE(image->symbol("Usart1_R_Buff").has_value());
    EXPECT_FALSE(emu::loadElf(kittest::kitBinary("hostfw.bin"), error));
    EXPECT_EQ(error, "is not an ELF file for a 32-bit little-endian ARM core");
}

}  // namespace
