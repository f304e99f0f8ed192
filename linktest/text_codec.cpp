#include "text_codec.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "text_rows.h"

namespace textcodec {

namespace {

// Code page 936 as the programs' platform has it (0x80 is the euro sign).
constexpr const char* kCodePage = "CP936";
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence that starts text[pos] (Unicode's table of
// well-formed byte sequences: no overlong forms, no surrogates, nothing above U+10FFFF); 0 when
// it is not one, -1 when the text ends before the sequence could be complete.
int sequenceLength(std::string_view text, size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    int length;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (int k = 1; k < length; ++k) {
        if (pos + k >= text.size()) return -1;
        const auto c = static_cast<unsigned char>(text[pos + k]);
        if (k == 1 ? (c < low || c > high) : !isContinuation(c)) return 0;
    }
    return length;
}

void appendMarker(std::string& out, unsigned char byte) {
    out += static_cast<char>(0xF4);
    out += static_cast<char>(0x8F);
    out += static_cast<char>(0xBC + (byte >> 6));
    out += static_cast<char>(0x80 + (byte & 0x3F));
}

// The marker at text[pos], if one starts there.
bool markerAt(std::string_view text, size_t pos, unsigned char& byte) {
    if (pos + 4 > text.size() || text[pos] != '\xF4' || text[pos + 1] != '\x8F') return false;
    const auto third = static_cast<unsigned char>(text[pos + 2]);
    const auto fourth = static_cast<unsigned char>(text[pos + 3]);
    if (third < 0xBC || third > 0xBF || !isContinuation(fourth)) return false;
    byte = static_cast<unsigned char>((third - 0xBC) << 6 | (fourth & 0x3F));
    return true;
}

}  // namespace

std::string marker(unsigned char byte) {
    std::string out;
    appendMarker(out, byte);
    return out;
}

const char* nameOf(TextEncoding encoding) {
    return encoding == TextEncoding::Utf8 ? "UTF-8" : "GBK";
}

TextEncoding encodingNamed(std::string_view name) {
    return name == "UTF-8" ? TextEncoding::Utf8 : TextEncoding::Gbk;
}

Decoder::Decoder(TextEncoding encoding) : encoding_(encoding) {
    if (encoding_ == TextEncoding::Gbk) converter_ = iconv_open("UTF-8", kCodePage);
}

Decoder::~Decoder() {
    if (converter_ && converter_ != kNoConverter) iconv_close(static_cast<iconv_t>(converter_));
}

std::string Decoder::decode(std::string_view bytes) {
    if (!held_.empty()) {
        std::string joined = std::move(held_);
        held_.clear();
        joined.append(bytes);
        return encoding_ == TextEncoding::Utf8 ? decodeUtf8(joined) : decodeGbk(joined);
    }
    return encoding_ == TextEncoding::Utf8 ? decodeUtf8(bytes) : decodeGbk(bytes);
}

std::string Decoder::flush() {
    std::string out;
    for (const char c : held_) appendMarker(out, static_cast<unsigned char>(c));
    held_.clear();
    return out;
}

// Well-formed sequences pass as they are, except those of marker code points, which are kept as
// markers of their bytes so that they come back as the same bytes.
std::string Decoder::decodeUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t pos = 0;
    while (pos < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[pos]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++pos;
            continue;
        }
        const int length = sequenceLength(bytes, pos);
        if (length < 0) {
            held_.assign(bytes.substr(pos));
            break;
        }
        unsigned char unused;
        if (length == 0 || markerAt(bytes, pos, unused)) {
            for (int k = 0; k < std::max(length, 1); ++k)
                appendMarker(out, static_cast<unsigned char>(bytes[pos + static_cast<size_t>(k)]));
            pos += static_cast<size_t>(std::max(length, 1));
            continue;
        }
        out.append(bytes.substr(pos, static_cast<size_t>(length)));
        pos += static_cast<size_t>(length);
    }
    return out;
}

std::string Decoder::decodeGbk(std::string_view bytes) {
    std::string out;
    if (bytes.empty()) return out;
    auto cd = static_cast<iconv_t>(converter_);
    if (cd == kNoConverter) {
        for (const char c : bytes) appendMarker(out, static_cast<unsigned char>(c));
        return out;
    }
    // One byte becomes at most four: a marker, or the euro sign's three.
    out.resize(bytes.size() * 4);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* put = out.data();
    size_t putLeft = out.size();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    while (inLeft > 0 && iconv(cd, &in, &inLeft, &put, &putLeft) == static_cast<size_t>(-1)) {
        if (errno == EINVAL) {  // a character the next arrival completes
            held_.assign(in, inLeft);
            break;
        }
        if (errno != EILSEQ) break;
        std::string mark = marker(static_cast<unsigned char>(*in));
        std::copy(mark.begin(), mark.end(), put);
        put += mark.size();
        putLeft -= mark.size();
        ++in;
        --inLeft;
    }
    out.resize(static_cast<size_t>(put - out.data()));
    return out;
}

std::string decodeAll(std::string_view bytes, TextEncoding encoding) {
    Decoder decoder(encoding);
    std::string text = decoder.decode(bytes);
    text += decoder.flush();
    return text;
}

std::string encode(std::string_view utf8, TextEncoding encoding) {
    std::string out;
    out.reserve(utf8.size());
    const iconv_t cd = encoding == TextEncoding::Gbk ? iconv_open(kCodePage, "UTF-8") : kNoConverter;
    size_t pos = 0;
    while (pos < utf8.size()) {
        // Runs without markers or foreign characters go through in one piece.
        size_t end = pos;
        unsigned char byte = 0;
        while (end < utf8.size() && !markerAt(utf8, end, byte)) ++end;
        std::string_view run = utf8.substr(pos, end - pos);
        if (encoding == TextEncoding::Utf8 || cd == kNoConverter) {
            out.append(run);
        } else {
            char* in = const_cast<char*>(run.data());
            size_t inLeft = run.size();
            std::string piece(run.size() * 2 + 4, '\0');
            char* put = piece.data();
            size_t putLeft = piece.size();
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            while (inLeft > 0 && iconv(cd, &in, &inLeft, &put, &putLeft) == static_cast<size_t>(-1)) {
                if (errno != EILSEQ && errno != EINVAL) break;
                // A character code page 936 lacks (or a broken sequence): '?' in its place.
                const textrows::Glyph g = textrows::glyphAt(std::string_view(in, inLeft), 0);
                const size_t skip = g.length > 0 ? static_cast<size_t>(g.length) : inLeft;
                *put++ = '?';
                --putLeft;
                in += skip;
                inLeft -= skip;
            }
            out.append(piece.data(), static_cast<size_t>(put - piece.data()));
        }
        if (end < utf8.size()) {
            out += static_cast<char>(byte);
            end += 4;
        }
        pos = end;
    }
    if (cd != kNoConverter) iconv_close(cd);
    return out;
}

std::string withVisibleMarkers(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t pos = 0; pos < utf8.size();) {
        unsigned char byte;
        if (markerAt(utf8, pos, byte)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
            pos += 4;
        } else {
            out += utf8[pos++];
        }
    }
    return out;
}

}  // namespace textcodec
