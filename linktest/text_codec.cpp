#include "text_codec.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "byte_runs.h"

namespace textcodec {

namespace {

// Code page 936 as the programs' platform has it (0x80 is the euro sign).
constexpr const char* kCodePage = "CP936";
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

void appendMarker(std::string& out, unsigned char byte) {
    out += static_cast<char>(0xF4);
    out += static_cast<char>(0x8F);
    out += static_cast<char>(0xBC + (byte >> 6));
    out += static_cast<char>(0x80 + (byte & 0x3F));
}

// The marker at text[pos], if one starts there.
bool markerAt(std::string_view text, size_t pos, unsigned char& byte) {
    if (text[pos] != '\xF4') return false;
    const utf8::Sequence s = utf8::sequenceAt(text, pos);
    if (s.length <= 0 || !isMarker(s.code)) return false;
    byte = markedByte(s.code);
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
    std::string out;
    decode(bytes, out);
    return out;
}

// A character held from the last arrival is completed by the first bytes of this one: they are
// decoded behind it a few at a time (no character is longer than four bytes), the rest as it is.
void Decoder::decode(std::string_view bytes, std::string& out) {
    constexpr size_t kLongestCharacter = 4;
    while (!held_.empty() && !bytes.empty()) {
        const size_t take = std::min(bytes.size(), kLongestCharacter);
        std::string joined = std::move(held_);
        held_.clear();
        joined.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        decodeFresh(joined, out);
    }
    if (!bytes.empty()) decodeFresh(bytes, out);
}

void Decoder::decodeFresh(std::string_view bytes, std::string& out) {
    if (encoding_ == TextEncoding::Utf8) {
        decodeUtf8(bytes, out);
    } else {
        decodeGbk(bytes, out);
    }
}

std::string Decoder::flush() {
    std::string out;
    for (const char c : held_) appendMarker(out, static_cast<unsigned char>(c));
    held_.clear();
    return out;
}

namespace {

// Copies the runs of ASCII in bytes to out as they are; each other run begins at a position given
// to `rest`, which takes what it can from there and returns where ASCII may begin again.
template <class Rest>
void passAsciiRuns(std::string_view bytes, std::string& out, Rest rest) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t pos = 0; pos < bytes.size();) {
        const size_t ascii = byteruns::asciiEnd(data, pos, bytes.size());
        out.append(bytes.substr(pos, ascii - pos));
        if (ascii == bytes.size()) return;
        pos = rest(ascii);
    }
}

}  // namespace

// Well-formed sequences pass as they are, except those of marker code points, which are kept as
// markers of their bytes so that they come back as the same bytes.
void Decoder::decodeUtf8(std::string_view bytes, std::string& out) {
    passAsciiRuns(bytes, out, [&](size_t pos) {
        const utf8::Sequence s = utf8::sequenceAt(bytes, pos);
        if (s.length < 0) {
            held_.assign(bytes.substr(pos));
            return bytes.size();
        }
        const size_t taken = static_cast<size_t>(std::max(s.length, 1));
        if (s.length == 0 || isMarker(s.code)) {
            for (size_t k = 0; k < taken; ++k) appendMarker(out, static_cast<unsigned char>(bytes[pos + k]));
        } else {
            out.append(bytes.substr(pos, taken));
        }
        return pos + taken;
    });
}

// Code page 936 keeps ASCII as it is, so only the rest goes through the converter. A character
// there is one byte or two, and its second byte may be ASCII: a run of bytes from 0x80 up together
// with the byte after it always ends where a character ends.
void Decoder::decodeGbk(std::string_view bytes, std::string& out) {
    if (static_cast<iconv_t>(converter_) == kNoConverter) {
        for (const char c : bytes) appendMarker(out, static_cast<unsigned char>(c));
        return;
    }
    passAsciiRuns(bytes, out, [&](size_t pos) {
        size_t end = pos;
        while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x80) ++end;
        end = std::min(end + 1, bytes.size());
        convertGbk(bytes.substr(pos, end - pos), out);
        return end;
    });
}

void Decoder::convertGbk(std::string_view bytes, std::string& out) {
    auto cd = static_cast<iconv_t>(converter_);
    char buffer[4096];
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* put = buffer;
        size_t putLeft = sizeof buffer;
        const size_t result = iconv(cd, &in, &inLeft, &put, &putLeft);
        const int error = errno;
        out.append(buffer, static_cast<size_t>(put - buffer));
        if (result != static_cast<size_t>(-1) || error == E2BIG) continue;
        if (error == EINVAL) {  // a character the next arrival completes
            held_.assign(in, inLeft);
            return;
        }
        if (error != EILSEQ) return;
        appendMarker(out, static_cast<unsigned char>(*in));
        ++in;
        --inLeft;
    }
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
                const int length = utf8::sequenceAt(std::string_view(in, inLeft), 0).length;
                const size_t skip = length < 0 ? inLeft : static_cast<size_t>(std::max(length, 1));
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
