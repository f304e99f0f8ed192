// hostfw-emu checks itself with a small image of its own: a receiver whose interrupt is masked for
// 1 ms under a stream overruns and loses bytes, as on the chip; unmasked, it loses none.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "child_process.h"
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

TEST(HostfwEmuSelfCheck, AMaskedReceiveInterruptOverrunsUnderAStreamAndAnUnmaskedOneLosesNothing) {
    std::string stream(4000, ' ');
    for (std::size_t i = 0; i < stream.size(); i++) stream[i] = static_cast<char>('a' + i % 26);
    for (bool masked : {false, true}) {
        SCOPED_TRACE(masked ? "masked" : "unmasked");
        kittest::TempDir dir;
        kittest::PtyPair pty(dir.path(), "line");
        kittest::ChildProcess emu({kittest::kitBinary("hostfw-emu"), "--image",
                                   kittest::kitBinary("emu_selfcheck.elf"), "--serial", pty.programEnd()});
        // Bytes that come before the receiver is on are not received: ask until it answers.
        std::string answer;
        for (int i = 0; i < 50 && answer != "ORE 0\n"; i++) {
            pty.line().send("?");
            answer = pty.line().readUntil({"\n"}, 200ms);
        }
        ASSERT_EQ(answer, "ORE 0\n") << emu.stderrText();

        pty.line().send((masked ? "M" : "") + stream);
        std::string echoed = readUntilQuiet(pty.line());
        pty.line().send("?");
        std::string report = pty.line().readUntil({"\n"});
        if (masked) {
            EXPECT_LT(echoed.size(), stream.size() - 100);
            EXPECT_TRUE(inOrderWithin(echoed, stream)) << "lost bytes, none garbled or reordered";
            ASSERT_TRUE(report.starts_with("ORE ")) << report;
            EXPECT_GT(std::stoi(report.substr(4)), 10) << report;
        } else {
            EXPECT_TRUE(echoed == stream) << echoed.size() << " of " << stream.size() << " bytes back";
            EXPECT_EQ(report, "ORE 0\n");
        }
        EXPECT_TRUE(emu.running()) << emu.stderrText();
    }
}

}  // namespace
