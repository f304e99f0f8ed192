// The scans for the end of plain and of printable ASCII, which look at eight bytes at a time:
// every byte value, at every place in and around a word, ends the run exactly where it should.
#include "byte_runs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ByteRuns, EachByteValueEndsARunExactlyWhereItStands) {
    const auto* none = reinterpret_cast<const unsigned char*>("");
    EXPECT_EQ(byteruns::asciiEnd(none, 0, 0), 0u);
    for (int value = 0; value < 256; ++value) {
        const bool ascii = value < 0x80;
        const bool printable = value >= 0x20 && value < 0x7F;
        for (size_t at = 0; at < 24; ++at) {
            std::string text(24, 'a');
            text[at] = static_cast<char>(value);
            const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
            for (size_t from : {size_t{0}, size_t{3}}) {
                if (from > at) continue;
                EXPECT_EQ(byteruns::asciiEnd(bytes, from, text.size()), ascii ? text.size() : at)
                    << value << " at " << at << " from " << from;
                EXPECT_EQ(byteruns::printableEnd(bytes, from, text.size()), printable ? text.size() : at)
                    << value << " at " << at << " from " << from;
                EXPECT_EQ(byteruns::printableEnd(bytes, from, at), at) << "the end given is kept";
            }
        }
    }
}

}  // namespace
