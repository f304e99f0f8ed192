#pragma once
// The text encodings of duoport's panes: GBK (code page 936, the programs' own) or UTF-8. Bytes
// become text for the displays and the send boxes, and typed text becomes bytes.
//
// Nothing is lost on the way: a byte that does not decode stays in the text as a marker, the code
// point U+10FF00 plus the byte (plane 16, private use: no GBK character and no text of the kit
// uses it). The displays show a marker as the byte's hexadecimal code, the saved document and the
// send boxes turn it back into the byte.
#include <cstdint>
#include <string>
#include <string_view>

#include "utf8.h"

enum class TextEncoding : std::uint8_t { Gbk, Utf8 };

namespace textcodec {

using utf8::isMarker;
using utf8::kMarkerBase;
using utf8::markedByte;
// The UTF-8 form of the marker of a byte.
std::string marker(unsigned char byte);

// The name of an encoding as the pane's selector shows it and the settings keep it, and back
// (anything unknown is GBK).
const char* nameOf(TextEncoding encoding);
TextEncoding encodingNamed(std::string_view name);

// Bytes of one stream to UTF-8 text. A character cut off at the end of an arrival is held until
// the next one completes it.
class Decoder {
public:
    explicit Decoder(TextEncoding encoding);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    TextEncoding encoding() const { return encoding_; }
    // Appends the text of the bytes to out.
    void decode(std::string_view bytes, std::string& out);
    std::string decode(std::string_view bytes);
    // What is held, as markers: the stream has ended here.
    std::string flush();
    // Whether a character cut off at the end of the last arrival is held.
    bool holding() const { return !held_.empty(); }

private:
    // The text of bytes that start where no character is held.
    void decodeFresh(std::string_view bytes, std::string& out);
    void decodeUtf8(std::string_view bytes, std::string& out);
    void decodeGbk(std::string_view bytes, std::string& out);
    // Converts bytes that end where a character ends, or where the stream has got to.
    void convertGbk(std::string_view bytes, std::string& out);

    TextEncoding encoding_;
    void* converter_ = nullptr;  // iconv_t from code page 936 to UTF-8
    std::string held_;
};

// All bytes of a finished stream as text.
std::string decodeAll(std::string_view bytes, TextEncoding encoding);

// UTF-8 text to bytes: markers become their bytes; a character the encoding lacks becomes '?'
// (as the programs' platform converts text to its code page).
std::string encode(std::string_view utf8, TextEncoding encoding);

// Text with each marker written as \xHH, for places that show plain text (the send boxes, copied
// text).
std::string withVisibleMarkers(std::string_view utf8);

}  // namespace textcodec
