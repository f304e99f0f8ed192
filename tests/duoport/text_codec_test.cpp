// The panes' text encodings: GBK and UTF-8 bytes to text and back, arrivals cut inside a
// character, and bytes that do not decode kept as markers so that nothing is lost.
#include "text_codec.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <random>
#include <string>
#include <vector>

namespace {

using textcodec::marker;
// "a"s + marker(...): GCC 12 warns falsely (-Wrestrict) about a literal + a temporary at -O3.
using namespace std::string_literals;

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

struct DecodeCase {
    const char* name;
    TextEncoding encoding;
    std::vector<std::string> arrivals;
    std::string text;  // after the last arrival and the flush
};

TEST(TextCodec, ArrivalsDecodeToTextWithMarkersForWhatDoesNotDecode) {
    const auto G = TextEncoding::Gbk, U = TextEncoding::Utf8;
    const std::vector<DecodeCase> cases{
        {"GBK text", G, {bytes({0xC4, 0xE3, 0xBA, 0xC3})}, "你好"},
        {"GBK cut inside characters", G, {bytes({0xC4}), bytes({0xE3, 0xBA}), bytes({0xC3, '!'})}, "你好!"},
        {"GBK euro sign", G, {bytes({0x80})}, "€"},
        {"GBK byte that is no character", G, {bytes({'a', 0xFF, 'b'})}, "a"s + marker(0xFF) + "b"},
        {"GBK lead without a trail", G, {bytes({0x81, ' '})}, marker(0x81) + " "},
        {"GBK lead at the end", G, {bytes({'x', 0xC4})}, "x"s + marker(0xC4)},
        {"UTF-8 text", U, {"中文 ok"}, "中文 ok"},
        {"UTF-8 cut inside a character", U, {bytes({0xE4, 0xB8}), bytes({0xAD})}, "中"},
        {"UTF-8 lead without continuation", U, {bytes({0xC4, 'a'})}, marker(0xC4) + "a"},
        {"UTF-8 overlong", U, {bytes({0xC0, 0xAF})}, marker(0xC0) + marker(0xAF)},
        {"UTF-8 surrogate", U, {bytes({0xED, 0xA0, 0x80})}, marker(0xED) + marker(0xA0) + marker(0x80)},
        {"UTF-8 of a marker code point",
         U,
         {marker(0x41)},
         marker(0xF4) + marker(0x8F) + marker(0xBD) + marker(0x81)},
        {"GBK bytes read as UTF-8", U, {bytes({0xC4, 0xE3})}, marker(0xC4) + marker(0xE3)},
    };
    for (const DecodeCase& c : cases) {
        textcodec::Decoder decoder(c.encoding);
        std::string text;
        for (const std::string& a : c.arrivals) text += decoder.decode(a);
        text += decoder.flush();
        EXPECT_EQ(text, c.text) << c.name;
    }
}

// Whatever arrives, decoding and encoding again gives the same bytes, however it was cut.
TEST(TextCodec, AnyBytesComeBackUnchanged) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    std::mt19937 random(12);
    std::string binary(64 << 10, '\0');
    for (char& c : binary) c = static_cast<char>(random());
    const std::string gbk = bytes({0xC4, 0xE3, 0xBA, 0xC3, '\r', '\n', 0xD6, 0xD0, 0x80, 0xA1, 0x40});
    for (const TextEncoding encoding : {TextEncoding::Gbk, TextEncoding::Utf8}) {
        for (const std::string& input : {all, binary, gbk, std::string("中文") + marker(0x10)}) {
            EXPECT_EQ(textcodec::encode(textcodec::decodeAll(input, encoding), encoding), input)
                << textcodec::nameOf(encoding) << " " << input.size();
            textcodec::Decoder decoder(encoding);
            std::string text;
            for (size_t at = 0; at < input.size(); at += 7) text += decoder.decode(input.substr(at, 7));
            text += decoder.flush();
            EXPECT_EQ(textcodec::encode(text, encoding), input)
                << textcodec::nameOf(encoding) << " in pieces";
        }
    }
}

// The text of a whole GBK stream as one pass of the converter over all of it gives, each byte it
// refuses (or a character cut off by the end) as a marker.
std::string convertedWhole(const std::string& input) {
    const iconv_t cd = iconv_open("UTF-8", "CP936");
    std::string out(input.size() * 4, '\0');
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    char* put = out.data();
    size_t putLeft = out.size();
    while (inLeft > 0 && iconv(cd, &in, &inLeft, &put, &putLeft) == static_cast<size_t>(-1)) {
        const std::string m = marker(static_cast<unsigned char>(*in));
        put = std::copy(m.begin(), m.end(), put);
        putLeft -= m.size();
        ++in;
        --inLeft;
    }
    iconv_close(cd);
    out.resize(static_cast<size_t>(put - out.data()));
    return out;
}

// ASCII is copied past the converter: whatever the mix and however it arrives, the text is what
// the converter makes of the whole stream. The mixes hold the places where a character's end is
// easy to misjudge: second bytes in the ASCII range, lead bytes before lead bytes or before
// ASCII, bytes no character starts with, and cuts between any two bytes.
TEST(TextCodec, GbkStreamsDecodeAsTheConverterDecodesThemWhole) {
    const std::vector<std::string> pieces{"plain ascii ",
                                          bytes({0xC4, 0xE3}),
                                          bytes({0x81, 0x40}),
                                          bytes({0xFE, 0x7E}),
                                          bytes({0x80}),
                                          bytes({0xFF}),
                                          bytes({0x81, 0x81}),
                                          bytes({0x81, 0x20}),
                                          bytes({0xA1}),
                                          bytes({0x81, 0x81, 0x41}),
                                          bytes({0xC4, 0x7F}),
                                          "\r\n",
                                          bytes({0xD6, 0xD0, 0xCE, 0xC4}),
                                          bytes({0xAA, 0x41, 0xAA, 0xAA, 0x42})};
    std::mt19937 random(19);
    for (int round = 0; round < 300; ++round) {
        std::string input;
        while (input.size() < 200) input += pieces[random() % pieces.size()];
        textcodec::Decoder decoder(TextEncoding::Gbk);
        std::string text = "before ";
        for (size_t at = 0; at < input.size();) {
            const size_t n = 1 + random() % 40;
            decoder.decode(std::string_view(input).substr(at, n), text);
            at += n;
        }
        text += decoder.flush();
        ASSERT_EQ(text, "before " + convertedWhole(input)) << "round " << round;
    }
}

TEST(TextCodec, TypedTextBecomesTheBytesOfItsEncoding) {
    struct Case {
        std::string text;
        std::string gbk;
        std::string utf8;
    };
    for (const Case& c :
         {Case{"你好", bytes({0xC4, 0xE3, 0xBA, 0xC3}), "你好"}, Case{"a€", bytes({'a', 0x80}), "a€"},
          Case{"한x", "?x", "한x"},  // code page 936 has no Hangul
          Case{"1"s + marker(0xFF) + "2", bytes({'1', 0xFF, '2'}), bytes({'1', 0xFF, '2'})}}) {
        EXPECT_EQ(textcodec::encode(c.text, TextEncoding::Gbk), c.gbk) << c.text;
        EXPECT_EQ(textcodec::encode(c.text, TextEncoding::Utf8), c.utf8) << c.text;
    }
}

TEST(TextCodec, MarkersAreWrittenAsTheirHexadecimalCodeWhereTextIsPlain) {
    EXPECT_EQ(textcodec::withVisibleMarkers("a"s + marker(0x8F) + "b" + marker(0x00)), "a\\x8Fb\\x00");
    EXPECT_EQ(textcodec::withVisibleMarkers("中文"), "中文");
}

TEST(TextCodec, EncodingNamesAsTheSelectorShowsThem) {
    EXPECT_EQ(textcodec::encodingNamed("UTF-8"), TextEncoding::Utf8);
    EXPECT_EQ(textcodec::encodingNamed("GBK"), TextEncoding::Gbk);
    EXPECT_EQ(textcodec::encodingNamed("something else"), TextEncoding::Gbk);
    EXPECT_STREQ(textcodec::nameOf(TextEncoding::Utf8), "UTF-8");
}

}  // namespace
