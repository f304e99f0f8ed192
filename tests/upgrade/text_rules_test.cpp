// The plain rules under the engine: decimal text functions, the MAC row's date and serial
// fields, and how replies are read.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cmText.h"
#include "mac_fields.h"
#include "module_protocol.h"
#include "records.h"

namespace {

using namespace upgrade;

TEST(TextFunctions, DigitsAreCheckedAndConverted) {
    struct Case {
        const char* text;
        bool allDigits;
        int value;
    };
    const Case cases[] = {
        {"", false, 0},      {"5000", true, 5000},    {"12", true, 12},
        {"0", true, 0},      {"50a0", false, 5490},  // not checked: 'a' adds its code minus that of '0' (49)
        {" 5", false, -155}, {"4294967297", true, 1},  // 32-bit arithmetic wraps
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsAllDigits(c.text), c.allDigits) << '"' << c.text << '"';
        EXPECT_EQ(DigitsToInt(c.text), c.value) << '"' << c.text << '"';
    }
    EXPECT_FALSE(IsAllDigits(nullptr));
    EXPECT_EQ(DigitsToInt(nullptr), 0);
}

TEST(MacDateFields, ReadYearMonthDayByPosition) {
    struct Case {
        const char* shortDate;
        int year, month, day;
    };
    const Case cases[] = {
        {"2026/5/14", 26, 5, 14},
        {"2026/5/4", 26, 5, 4},
        {"2026/05/04", 26, 5, 4},
        {"2026/12/3", 26, 12, 3},
        {"2026/12/31", 26, 12, 31},
        {"2031/1/1", 31, 1, 1},
        {"2026/10/09", 26, 10, 9},
        // Another form yields what the positions give, in 8 bits: "14-05-2026" reads "-0" as the
        // year, "-2" as the month and "26" as the day.
        {"14-05-2026", static_cast<std::uint8_t>(10 * ('-' - '0')),
         static_cast<std::uint8_t>(10 * ('-' - '0') + 2), 26},
    };
    for (const Case& c : cases) {
        const MacDate d = macDateOf(c.shortDate);
        EXPECT_EQ(d.year, c.year) << c.shortDate;
        EXPECT_EQ(d.month, c.month) << c.shortDate;
        EXPECT_EQ(d.day, c.day) << c.shortDate;
    }
    // Today's date is written so that the rule reads it back.
    const MacDate today = macDateOf(todayShortDate());
    EXPECT_GE(today.month, 1);
    EXPECT_LE(today.month, 12);
    EXPECT_GE(today.day, 1);
    EXPECT_LE(today.day, 31);
}

TEST(MacSerialFields, TextsGiveTheSerialNumber) {
    struct Case {
        const char* hundreds;
        const char* units;
        std::optional<std::uint16_t> serial;
    };
    const Case cases[] = {
        {"00", "00", 0},
        {"01", "23", 123},
        {"655", "35", 65535},
        {"655", "36", 0},  // 16 bits
        {"1", "5", 105},
        {"100", "123", 10123},
        {"", "07", 1},             // hundreds cleared: not an integer
        {"12", "", std::nullopt},  // units cleared: unchanged
        {"1a", "00", 1},
        {"01", "x", 1},
        {"+3", "04", 304},
        {"-1", "00", static_cast<std::uint16_t>(-100)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(serialOfFields(c.hundreds, c.units), c.serial) << c.hundreds << "|" << c.units;
    }
    EXPECT_EQ(twoDigitText(0), "00");
    EXPECT_EQ(twoDigitText(9), "09");
    EXPECT_EQ(twoDigitText(10), "10");
    EXPECT_EQ(twoDigitText(655), "655");
}

TEST(Replies, IdentifierAndVersionAreReadAtTheirPlaces) {
    struct Case {
        std::string datagram;
        std::string id;
        std::string version;
    };
    const std::string head = "<02:00:00:00:00:01>,+VER:";  // 25 bytes
    const Case cases[] = {
        {head + "APP 1.0", "02:00:00:00:00:01", "APP 1.0"},
        {head, "02:00:00:00:00:01", ""},  // 25 bytes: no version
        {head + "B", "02:00:00:00:00:01", "B"},
        {head + std::string("AB\0CD", 5), "02:00:00:00:00:01", "AB"},  // up to the zero byte
        {"Xab>c>d", "ab", ""},                                         // byte 0 is not examined; first ">"
        {"<no-close-mark", "no-close-mark", ""},                       // no ">": up to the datagram's end
        {std::string("<ab\0cd>", 7), "ab", ""},                        // the text ends at its zero byte
        {"<", "", ""},
        {">", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(moduleIdOf(c.datagram.data(), c.datagram.size()), c.id) << c.datagram;
        EXPECT_EQ(versionTextOf(c.datagram.data(), c.datagram.size()), c.version) << c.datagram;
    }
    EXPECT_EQ(dottedAddress(0xC701A8C0u), "192.168.1.199");
}

// A module identifier is whatever the module sends: in the audit log it stays one field of one line.
TEST(AuditLogFields, AnyTextStaysOneFieldOfOneLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"02:00:00:00:00:01", "02:00:00:00:00:01"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"line\nbreak\r", "line\\x0abreak\\x0d"},
        {"back\\slash", "back\\\\slash"},
        {std::string("nul\0", 4), "nul\\x00"},
        {"固件", "固件"},
    };
    for (const auto& [text, field] : cases) EXPECT_EQ(upgrade::csvField(text), field) << text;
}

}  // namespace
