// The connection table modkeeper searches for ":5000 " at start-up, from /proc/net texts.
#include "port_table.h"

#include <gtest/gtest.h>

namespace {

using platform::connectionLines;
using platform::ProcNetTable;

constexpr const char* kTcpHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
constexpr const char* kTcp6Header =
    "  sl  local_address                         remote_address                        st tx_queue "
    "rx_queue\n";

struct Row {
    const char* name;
    ProcNetTable table;
    const char* entry;
    const char* line;  // what the table shows for the entry
    bool port5000;     // whether the start-up warning fires
};

const Row kRows[] = {
    {"TCP listener on 127.0.0.1:5000", ProcNetTable::Tcp,
     "   0: 0100007F:1388 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n",
     "  TCP    127.0.0.1:5000         0.0.0.0:0              LISTENING\n", true},
    {"TCP connection to a foreign port 5000", ProcNetTable::Tcp,
     "   1: BE01A8C0:D431 C701A8C0:1388 01 00000000:00000000 00:00000000 00000000     0        0 2 1\n",
     "  TCP    192.168.1.190:54321    192.168.1.199:5000     ESTABLISHED\n", true},
    {"UDP on 0.0.0.0:50001", ProcNetTable::Udp,
     "  17: 00000000:C351 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 3 2\n",
     "  UDP    0.0.0.0:50001          *:*                    \n", false},
    {"UDP on 0.0.0.0:5000", ProcNetTable::Udp,
     "  18: 00000000:1388 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 4 2\n",
     "  UDP    0.0.0.0:5000           *:*                    \n", true},
    {"UDP6 on [::1]:5000", ProcNetTable::Udp6,
     "  19: 00000000000000000000000001000000:1388 00000000000000000000000000000000:0000 07 0\n",
     "  UDP    [::1]:5000             *:*                    \n", true},
    {"TCP6 listener on [2001:db8::5]:500", ProcNetTable::Tcp6,
     "   0: B80D0120000000000000000005000000:01F4 00000000000000000000000000000000:0000 0A 0\n",
     "  TCP    [2001:db8::5]:500      [::]:0                 LISTENING\n", false},
};

TEST(PortTable, EachEntryIsOneLineWithItsAddressesAndState) {
    for (const Row& r : kRows) {
        const bool v6 = r.table == ProcNetTable::Tcp6 || r.table == ProcNetTable::Udp6;
        const std::string lines =
            connectionLines(r.table, std::string(v6 ? kTcp6Header : kTcpHeader) + r.entry);
        EXPECT_EQ(lines, r.line) << r.name;
        EXPECT_EQ(lines.find(":5000 ") != std::string::npos, r.port5000) << r.name;
    }
}

TEST(PortTable, LinesThatDoNotParseAreLeftOut) {
    const std::string text = std::string(kTcpHeader) +
                             "   0: 0100007F 00000000:0000 0A\n"                // no port
                             "   1: 0100007G:1388 00000000:0000 0A\n"           // not hexadecimal
                             "   2: 0100007F:11388 00000000:0000 0A\n"          // port beyond 16 bits
                             "   3: 0100007F:1388\n"                            // fields missing
                             "   4: 0100007F:1389 00000000:0000 0A 0 0 0 0\n";  // taken
    EXPECT_EQ(connectionLines(ProcNetTable::Tcp, text),
              "  TCP    127.0.0.1:5001         0.0.0.0:0              LISTENING\n");
    EXPECT_EQ(connectionLines(ProcNetTable::Tcp, ""), "");
}

TEST(PortTable, TheMachinesTableHasItsHeader) {
    EXPECT_NE(platform::connectionTable().find("Proto  Local Address"), std::string::npos);
}

}  // namespace
