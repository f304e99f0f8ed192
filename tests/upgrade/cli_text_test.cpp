// What modkeeper-cli prints of the bytes modules send: never a control character, a forged line
// or a terminal escape, and JSON that parsers take.
#include <gtest/gtest.h>

#include "text_output.h"

namespace {

using modkeeper_cli::JsonString;
using modkeeper_cli::PrintableText;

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
         "\"APP 1.0\\u000a192.168.1.7  evil\\u000d\""},
        {"terminal escape", "\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J",
         "\"\\u001b]0;owned\\u0007\\u001b[2J\""},
        {"C1 control in UTF-8",
         "a\xc2\x9b"
         "31mb",
         "a\\xc2\\x9b31mb", "\"a\\u009b31mb\""},
        {"bytes that are not UTF-8", "\xff\xfe\x9b", "\\xff\\xfe\\x9b",
         "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"overlong and cut sequences", "\xc0\xaf\xe5\x9b", "\\xc0\\xaf\\xe5\\x9b",
         "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"backslash and quote", "a\\x41\"b", "a\\\\x41\"b", "\"a\\\\x41\\\"b\""},
        {"zero byte and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f", "\"a\\u0000b\\u007f\""},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PrintableText(c.bytes), c.printable);
        EXPECT_EQ(JsonString(c.bytes), c.json);
    }
}

}  // namespace
