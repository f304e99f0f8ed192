// The address functions and the error texts.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "cmSocket.h"
#include "interfaces.h"
#include "winsock_errors.h"

namespace {

std::uint32_t ip(const char* text) {
    return inet_addr(text);
}

TEST(AddressFunctions, IsValidIpNeedsSevenCharactersAndAParsableAddress) {
    struct Case {
        const char* text;
        bool valid;
    };
    for (const Case& c : {Case{"1.2.3.4", true}, Case{"192.168.1.199", true}, Case{"1.2.3", false},
                          Case{"255.255.255.255", false}, Case{"localhost", false}, Case{"", false},
                          Case{"1.2.3.400", false}}) {
        EXPECT_EQ(TcmSocket::isValidIP(c.text), c.valid) << c.text;
    }
    EXPECT_FALSE(TcmSocket::isValidIP(nullptr));
}

TEST(AddressFunctions, BroadcastIpIsTheClassfulBroadcast) {
    struct Case {
        const char* address;
        const char* broadcast;
    };
    // The first octet alone picks how many octets become 255: three for 10 and 127, two for 172
    // and 191, one for 192 and 223. Addresses starting with 0, 224 or 240 come back unchanged.
    // 127, 191 and 223 are the upper edges of their classes.
    for (const Case& c :
         {Case{"192.168.1.7", "192.168.1.255"}, Case{"172.16.5.4", "172.16.255.255"},
          Case{"10.0.0.1", "10.255.255.255"}, Case{"224.0.0.1", "224.0.0.1"}, Case{"240.1.2.3", "240.1.2.3"},
          Case{"0.1.2.3", "0.1.2.3"}, Case{"127.0.0.1", "127.255.255.255"},
          Case{"191.1.2.3", "191.1.255.255"}, Case{"223.1.2.3", "223.1.2.255"}}) {
        EXPECT_EQ(TcmSocket::BroadcastIP(c.address), c.broadcast) << c.address;
    }
}

TEST(AddressFunctions, AddressesLieInNetworkOrderFirstOctetLowest) {
    EXPECT_EQ(TcmSocket::get_ip_data("192.168.1.199", cmUnicast), 0xC701A8C0u);
    EXPECT_EQ(TcmSocket::get_ip_data("192.168.1.199", cmDirect), 0xC701A8C0u);
    EXPECT_EQ(TcmSocket::get_ip_data("192.168.1.199", cmBroadcast), 0xFF01A8C0u);
    EXPECT_EQ(TcmSocket::IP_UnicastToBroadcast(0xC701A8C0u), 0xFF01A8C0u);
    EXPECT_EQ(TcmSocket::get_ip_data("localhost", cmUnicast), ip("127.0.0.1"));
}

TEST(AddressFunctions, HostIpOfZeroAndOfTheMissingMark) {
    EXPECT_EQ(TcmSocket::HostIP(0), "0.0.0.0");
    EXPECT_EQ(TcmSocket::HostIP(ip("192.168.1.7")), "192.168.1.7");
    // 0xFFFFFFFF stands for a missing address, so HostIP answers with this computer's own address
    // instead of printing the mark.
    const std::string own = TcmSocket::HostIP(0xFFFFFFFFu);
    EXPECT_NE(own, "255.255.255.255");
    EXPECT_EQ(own, TcmSocket::HostIP(TcmSocket::get_ip_data(nullptr, cmUnicast)));
    EXPECT_EQ(TcmSocket::get_ip_data("", cmUnicast), TcmSocket::get_ip_data(nullptr, cmUnicast));
}

TEST(AddressFunctions, OwnAddressIsNeverLoopbackWhenTheMachineHasAnother) {
    const auto lan = kit::firstLanAddress();
    if (!lan) GTEST_SKIP() << "this machine has no address besides loopback";
    const std::uint32_t own = TcmSocket::get_ip_data(nullptr, cmUnicast);
    // In network order the low byte is the first octet, so this mask singles out 127.x.x.x.
    EXPECT_NE(own & 0xFFu, 127u) << TcmSocket::HostIP(own);
    EXPECT_NE(own, 0u);
}

TEST(AddressFunctions, HostNameIsTheSystemName) {
    char name[256] = {};
    gethostname(name, sizeof name);
    // A name of up to 31 characters is returned whole; from 32 on the result is empty, not cut.
    EXPECT_EQ(TcmSocket::HostName(), std::string(name).size() < 32 ? std::string(name) : std::string());
}

TEST(ErrorTexts, CodesMapToTheirTextsAndEverythingElseToTheFallback) {
    EXPECT_STREQ(TcmSocket::MapErrorCode(10048), "The specified address is already in use(地址已使用).");
    EXPECT_STREQ(TcmSocket::MapErrorCode(10039), "需要目标地址");
    EXPECT_STREQ(
        TcmSocket::MapErrorCode(10058),
        "he socket has been shut down; it is not possible to send on a socket after shutdown has been "
        "invoked with how set to SD_SEND or SD_BOTH.");
    EXPECT_STREQ(TcmSocket::MapErrorCode(10093),
                 "A successful WSAStartup must occur before using this function.");
    // The last value is a notification word, with the code 10061 in the upper 16 bits and 16 in
    // the lower. Looked up whole it is no known code, so it gets the fallback although 10061 sits
    // inside it.
    for (int code : {0, -1, 10000, 10005, 10046, 10062, 10094, 10061 << 16 | 16}) {
        EXPECT_STREQ(TcmSocket::MapErrorCode(code), "未知错误") << code;
    }
}

// errno values without a Winsock number never pass for one (EDEADLK is 35: 10000 + 35 would be
// the would-block code); they keep a code of their own with the fallback text.
TEST(ErrorTexts, ErrnoValuesWithoutAWinsockNumberGetACodeOfTheirOwn) {
    struct Case {
        int err;
        int code;
    };
    // EPIPE and ECONNRESET share 10054, so a write to a dead connection reads as a reset either
    // way. With EDEADLK at 35 the expected code is 20035, clear of 10035.
    for (const Case& c :
         {Case{EAGAIN, 10035}, Case{ECONNRESET, 10054}, Case{EPIPE, 10054}, Case{EMSGSIZE, 10040},
          Case{EDEADLK, 20000 + EDEADLK}, Case{ENOSYS, 20000 + ENOSYS}, Case{EIO, 20000 + EIO}}) {
        EXPECT_EQ(kit::winsockCode(c.err), c.code) << c.err;
    }
    for (int err : {EDEADLK, ENOSYS, EIO, ENOENT}) {
        EXPECT_STREQ(TcmSocket::MapErrorCode(kit::winsockCode(err)), "未知错误") << err;
        EXPECT_LE(kit::winsockCode(err), 0xFFFF);  // fits the upper half of a notification word
    }
}

}  // namespace
