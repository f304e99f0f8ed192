#include "text_output.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>

namespace modkeeper_cli {

namespace {

// The length of the well-formed UTF-8 sequence at the start of bytes (1 to 4) and its code
// point; 0 when the first byte does not begin one.
std::size_t utf8Sequence(std::string_view bytes, char32_t& code) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char first = b(0);
    if (first < 0x80) {
        code = first;
        return 1;
    }
    std::size_t length;
    char32_t min;
    if ((first & 0xE0) == 0xC0) {
        length = 2, min = 0x80, code = first & 0x1F;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3, min = 0x800, code = first & 0x0F;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, code = first & 0x07;
    } else {
        return 0;
    }
    if (bytes.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (b(i) & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
    if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}

bool isControl(char32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

std::string hexEscape(const char* format, unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

std::string printableText(std::string_view bytes) {
    std::string out;
    while (!bytes.empty()) {
        char32_t code = 0;
        const std::size_t length = utf8Sequence(bytes, code);
        if (length == 0) {
            out += hexEscape("\\x%02x", static_cast<unsigned char>(bytes[0]));
            bytes.remove_prefix(1);
            continue;
        }
        if (code == '\\') {
            out += "\\\\";
        } else if (isControl(code)) {
            // A C1 control is two bytes in UTF-8: each is written.
            for (std::size_t i = 0; i < length; ++i)
                out += hexEscape("\\x%02x", static_cast<unsigned char>(bytes[i]));
        } else {
            out.append(bytes.substr(0, length));
        }
        bytes.remove_prefix(length);
    }
    return out;
}

std::string bytesFromPrintable(std::string_view text) {
    std::string bytes;
    while (!text.empty()) {
        unsigned value = 0;
        if (text.starts_with("\\\\")) {
            bytes += '\\';
            text.remove_prefix(2);
        } else if (text.size() >= 4 && text.starts_with("\\x") &&
                   std::isxdigit(static_cast<unsigned char>(text[2])) &&
                   std::isxdigit(static_cast<unsigned char>(text[3]))) {
            std::from_chars(text.data() + 2, text.data() + 4, value, 16);
            bytes += static_cast<char>(value);
            text.remove_prefix(4);
        } else {
            bytes += text.front();
            text.remove_prefix(1);
        }
    }
    return bytes;
}

std::string jsonString(std::string_view bytes) {
    std::string out = "\"";
    for (const char c : printableText(bytes)) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

namespace {

// Wide characters: Hangul Jamo, CJK symbols and ideographs, Hangul syllables, compatibility
// ideographs, full-width forms, and the ideographs beyond the first plane.
bool isWide(char32_t code) {
    return (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
           (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
           (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
           (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x20000 && code <= 0x3FFFD);
}

// Walks the characters of text with their widths until visit returns false; bytes that are not
// UTF-8 count as one column each.
template <typename Visit>
void eachCharacter(std::string_view text, Visit visit) {
    while (!text.empty()) {
        char32_t code = 0;
        std::size_t length = utf8Sequence(text, code);
        const std::size_t width = length == 0 ? 1 : isWide(code) ? 2 : 1;
        length = std::max<std::size_t>(length, 1);
        if (!visit(text.substr(0, length), width)) return;
        text.remove_prefix(length);
    }
}

}  // namespace

std::size_t displayWidth(std::string_view text) {
    std::size_t columns = 0;
    eachCharacter(text, [&](std::string_view, std::size_t width) {
        columns += width;
        return true;
    });
    return columns;
}

std::string fitToWidth(std::string_view text, std::size_t columns) {
    std::string out;
    std::size_t used = 0;
    eachCharacter(text, [&](std::string_view character, std::size_t width) {
        if (used + width > columns) return false;
        used += width;
        out.append(character);
        return true;
    });
    return out;
}

std::string padToWidth(std::string_view text, std::size_t columns) {
    const std::size_t width = displayWidth(text);
    return std::string(text) + std::string(width < columns ? columns - width : 0, ' ');
}

JsonLine& JsonLine::field(std::string_view key, std::string_view text) {
    return raw(key, jsonString(text));
}

JsonLine& JsonLine::number(std::string_view key, long value) {
    return raw(key, std::to_string(value));
}

JsonLine& JsonLine::decimal(std::string_view key, double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return raw(key, text);
}

JsonLine& JsonLine::append(const JsonLine& other) {
    if (!other.text_.empty()) text_ += (text_.empty() ? "" : ",") + other.text_;
    return *this;
}

std::string JsonLine::text() const {
    return "{" + text_ + "}";
}

void JsonLine::print() const {
    std::printf("%s\n", text().c_str());
    std::fflush(stdout);
}

JsonLine& JsonLine::raw(std::string_view key, const std::string& value) {
    if (!text_.empty()) text_ += ",";
    text_ += jsonString(key) + ":" + value;
    return *this;
}

}  // namespace modkeeper_cli
