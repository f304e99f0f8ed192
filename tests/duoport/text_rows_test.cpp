// The row layout of the receive display: wrapping, line breaks, wide and split characters, and
// the index staying right while text arrives in pieces and leaves at the front.
#include "text_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<size_t> starts(const TextRows& rows) {
    std::vector<size_t> s;
    for (size_t r = 0; r < rows.rowCount(); ++r) s.push_back(rows.rowStart(r));
    return s;
}

std::vector<size_t> layOut(const std::string& text, int columns) {
    TextRows rows(columns);
    rows.extend(text);
    return starts(rows);
}

struct RowCase {
    const char* name;
    std::string text;
    int columns;
    std::vector<size_t> starts;
};

TEST(TextRows, RowsBeginAfterLineBreaksAndWhereTheWidthIsUsedUp) {
    const RowCase cases[] = {
        {"one paragraph wraps every width", std::string(25, 'x'), 10, {0, 10, 20}},
        {"exactly full rows", std::string(20, 'x'), 10, {0, 10}},
        {"CR LF, LF and CR each break once", "ab\r\ncd\nef\rgh", 10, {0, 4, 7, 10}},
        {"empty lines", "\r\n\r\n", 10, {0, 2, 4}},
        {"a full row followed by its line break", "abcd\r\nef", 4, {0, 6}},
        {"LF CR is two breaks", "a\n\rb", 10, {0, 2, 3}},
        {"a wide character that does not fit moves on", "ab\xe4\xb8\xad\xe6\x96\x87", 5, {0, 5}},
        {"a tab runs to the next stop", "a\tbcdefgh", 10, {0, 4}},
        {"a tab that does not fit starts the next row", "abcdefghi\tx", 10, {0, 9}},
        {"a full row breaks after its last blank", "aaaa bbbbb ccc dd", 10, {0, 11}},
        {"hexadecimal codes are never split", "01 02 03 04 05 ", 7, {0, 6, 12}},
        {"a word longer than a row is cut", "ab cdefghijkl", 5, {0, 3, 8}},
        {"a blank that does not fit ends the row", "abcde fgh", 5, {0, 6}},
        {"a wide character breaks after a blank", "a \xe4\xb8\xad\xe6\x96\x87", 4, {0, 2}},
        {"malformed bytes take one cell each",
         "\xff\xfe\x80"
         "abc",
         4,
         {0, 4}},
        {"control bytes take one cell", std::string("\x01\x02\x03\x1b", 4) + "x", 4, {0, 4}},
    };
    for (const RowCase& c : cases) EXPECT_EQ(layOut(c.text, c.columns), c.starts) << c.name;
}

TEST(TextRows, TextArrivingInPiecesGivesTheRowsOfTheWhole) {
    const std::string whole =
        "header\r\n【Receive from 127.0.0.1 : 5000】\r\n" + std::string(300, 'A') + "\r\n中文字符\tend\r";
    for (int columns : {1, 7, 16, 80}) {
        for (size_t piece : {1, 2, 3, 5, 64}) {
            TextRows rows(columns);
            std::string text;
            for (size_t at = 0; at < whole.size(); at += piece) {
                text += whole.substr(at, piece);
                rows.extend(text);
            }
            EXPECT_EQ(starts(rows), layOut(whole, columns)) << "columns " << columns << " piece " << piece;
            EXPECT_EQ(rows.laidOut(), whole.size());
        }
    }
}

// A tab after the word a wrap moved down is measured where it now starts: when it no longer fits
// it starts the next row, as it does where the layout begins at that row (after the display
// dropped its front).
TEST(TextRows, ATabThatDoesNotFitAfterAWrapStartsTheNextRow) {
    const std::string whole = "aaa \tb\tbb^";
    const std::vector<std::vector<std::string>> arrivals = {
        {whole},
        {"aaa ", "\tb\t", "bb^"},
        {"aaa \tb", "\tbb^"},
        {"a", "aa \t", "b", "\t", "b", "b^"},
    };
    for (const auto& pieces : arrivals) {
        TextRows rows(12);
        std::string text;
        for (const std::string& piece : pieces) {
            text += piece;
            rows.extend(text);
        }
        EXPECT_EQ(starts(rows), (std::vector<size_t>{0, 4, 6})) << pieces.size() << " arrivals";
        rows.dropFront(4);
        EXPECT_EQ(starts(rows), layOut(whole.substr(4), 12)) << pieces.size() << " arrivals";
    }
}

// The display may drop everything up to a CR before the LF of its CR LF has arrived; the LF then
// begins the text, where it starts a row of its own as in a fresh layout.
TEST(TextRows, AnLfAfterADroppedCrIsLaidOutAsAtTheStart) {
    std::string text = "ab\r";
    TextRows rows(10);
    rows.extend(text);
    rows.dropFront(3);
    text = "\ncd";
    rows.extend(text);
    EXPECT_EQ(starts(rows), layOut(text, 10));
    EXPECT_EQ(starts(rows), (std::vector<size_t>{0, 1}));
}

TEST(TextRows, ACharacterCutOffByTheEndWaitsForItsRest) {
    TextRows rows(10);
    std::string text = "ab\xe4\xb8";
    rows.extend(text);
    EXPECT_EQ(rows.laidOut(), 2u);
    text += "\xad";
    rows.extend(text);
    EXPECT_EQ(rows.laidOut(), 5u);
    EXPECT_EQ(textrows::glyphAt(text, 2).code, 0x4E2Du);
    EXPECT_EQ(textrows::glyphAt(text, 2).cells, 2);
    // Bytes no rest can make well-formed (an overlong form, a surrogate, beyond U+10FFFF) do not wait.
    for (const char* never : {"ab\xe0\x80", "ab\xed\xa0", "ab\xf4\x90", "ab\xf5"}) {
        TextRows cut(10);
        cut.extend(never);
        EXPECT_EQ(cut.laidOut(), std::string(never).size()) << never;
    }
}

TEST(TextRows, DroppingLeadingRowsKeepsTheRestOfTheLayout) {
    std::string text = std::string(25, 'x') + "\r\nyz";
    TextRows rows(10);
    rows.extend(text);
    ASSERT_EQ(starts(rows), (std::vector<size_t>{0, 10, 20, 27}));
    rows.dropFront(20);
    text.erase(0, 20);
    EXPECT_EQ(starts(rows), (std::vector<size_t>{0, 7}));
    EXPECT_EQ(rows.rowAt(8), 1u);
    EXPECT_EQ(rows.rowAt(3), 0u);
    text += "abcdefghijk";
    rows.extend(text);
    EXPECT_EQ(starts(rows), layOut(text, 10));
}

TEST(TextRows, RowStartFromFindsTheNextCleanCut) {
    TextRows rows(10);
    rows.extend(std::string(35, 'x'));
    size_t at = 0;
    ASSERT_TRUE(rows.rowStartFrom(11, at));
    EXPECT_EQ(at, 20u);
    ASSERT_TRUE(rows.rowStartFrom(30, at));
    EXPECT_EQ(at, 30u);
    EXPECT_FALSE(rows.rowStartFrom(31, at));
}

}  // namespace
