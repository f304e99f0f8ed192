// What modkeeper-cli prints of the bytes modules send: never a control character, a forged line
// or a terminal escape, the same text in JSON, taken back as printed; and lines that fit the
// terminal's columns.
#include <gtest/gtest.h>

#include "text_output.h"

namespace {

using modkeeper_cli::jsonString;
using modkeeper_cli::printableText;

struct TextCase {
    const char* name;
    std::string bytes;
    std::string printable;
    std::string json;
};

TEST(CliText, NetworkBytesArePrintedSafely) {
    const std::vector<TextCase> cases = {
        {"plain identifier", "02:00:00:00:00:01", "02:00:00:00:00:01", "\"02:00:00:00:00:01\""},
        {"Chinese text", "固件 V2", "固件 V2", "\"固件 V2\""},
        {"forged line", "APP 1.0\n192.168.1.7  evil\r", "APP 1.0\\x0a192.168.1.7  evil\\x0d",
         "\"APP 1.0\\\\x0a192.168.1.7  evil\\\\x0d\""},
        {"terminal escape", "\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J",
         "\"\\\\x1b]0;owned\\\\x07\\\\x1b[2J\""},
        {"C1 control in UTF-8",
         "a\xc2\x9b"
         "31mb",
         "a\\xc2\\x9b31mb", "\"a\\\\xc2\\\\x9b31mb\""},
        {"bytes that are not UTF-8", "\xff\xfe\x9b", "\\xff\\xfe\\x9b", "\"\\\\xff\\\\xfe\\\\x9b\""},
        {"overlong and cut sequences", "\xc0\xaf\xe5\x9b", "\\xc0\\xaf\\xe5\\x9b",
         "\"\\\\xc0\\\\xaf\\\\xe5\\\\x9b\""},
        {"backslash and quote", "a\\x41\"b", "a\\\\x41\"b", "\"a\\\\\\\\x41\\\"b\""},
        {"zero byte and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f", "\"a\\\\x00b\\\\x7f\""},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(printableText(c.bytes), c.printable);
        EXPECT_EQ(jsonString(c.bytes), c.json);
        EXPECT_EQ(modkeeper_cli::bytesFromPrintable(c.printable), c.bytes) << "taken back as printed";
    }
}

// A live line wider than the terminal would wrap and break the redrawing: lines are cut to the
// columns, counting the Chinese messages' characters as two, and never inside a character.
TEST(CliText, LinesAreCutToTheTerminalsColumns) {
    struct Case {
        std::string text;
        size_t columns;
        size_t width;
        std::string fitted;
    };
    const std::vector<Case> cases = {
        {"sending", 4, 7, "send"},
        {"升级已失败!", 5, 11, "升级"},  // a wide character is not split across the edge
        {"升级已失败!", 11, 11, "升级已失败!"},
        {"MAC设置", 4, 7, "MAC"},
        {"\xff done", 3, 6, "\xff d"},  // a byte that is not UTF-8 takes one column
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(modkeeper_cli::displayWidth(c.text), c.width);
        EXPECT_EQ(modkeeper_cli::fitToWidth(c.text, c.columns), c.fitted);
    }
    EXPECT_EQ(modkeeper_cli::padToWidth("应答超时", 10), "应答超时  ");
}

}  // namespace
