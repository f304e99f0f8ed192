#include "rtf_writer.h"

#include <iconv.h>

#include <cstdio>

#include "text_codec.h"
#include "text_rows.h"

namespace {

// UTF-8 characters to code page 936 (GBK) bytes.
class CodePage936 {
public:
    CodePage936() : cd_(iconv_open("GBK", "UTF-8")) {}
    ~CodePage936() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }
    CodePage936(const CodePage936&) = delete;
    CodePage936& operator=(const CodePage936&) = delete;

    // The bytes of one UTF-8 character, or an empty text when the code page has no such character.
    std::string_view encode(std::string_view utf8Char) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) return {};
        char* in = const_cast<char*>(utf8Char.data());
        size_t inLeft = utf8Char.size();
        char* out = out_;
        size_t outLeft = sizeof out_;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd_, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) return {};
        return {out_, static_cast<size_t>(out - out_)};
    }

private:
    iconv_t cd_;
    char out_[8];
};

void appendHexByte(QByteArray& out, unsigned char b) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\'%02x", b);
    out += hex;
}

// \uN takes a signed 16-bit value; characters beyond 16 bits go as a surrogate pair. Each sits in
// a group with its "?" fallback, which readers without Unicode show instead.
void appendUnicode(QByteArray& out, std::uint32_t code) {
    auto unit = [&](std::uint32_t u) {
        out += "{\\uc1\\u";
        out += QByteArray::number(static_cast<std::int16_t>(static_cast<std::uint16_t>(u)));
        out += "?}";
    };
    if (code < 0x10000) return unit(code);
    code -= 0x10000;
    unit(0xD800 + (code >> 10));
    unit(0xDC00 + (code & 0x3FF));
}

}  // namespace

QByteArray rtfDocument(std::string_view text, const QString& fontName, int pointSize) {
    CodePage936 codePage;
    QByteArray out;
    out.reserve(static_cast<qsizetype>(text.size() + text.size() / 8 + 256));
    out += "{\\rtf1\\ansi\\ansicpg936\\deff0\\deflang2052{\\fonttbl{\\f0\\fmodern\\fcharset134 ";
    out += fontName.toUtf8();
    out += ";}}\r\n\\pard\\f0\\fs";
    out += QByteArray::number(pointSize * 2);
    out += ' ';
    for (size_t pos = 0; pos < text.size();) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c == '\r' || c == '\n') {
            pos += c == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
            out += "\\par\r\n";
            continue;
        }
        if (c >= 0x80) {
            textrows::Glyph g = textrows::glyphAt(text, pos);
            if (g.length == 0) g = {0xFFFD, static_cast<int>(text.size() - pos), 1};  // cut off at the end
            if (textcodec::isMarker(g.code)) {  // a byte that did not decode: the byte itself
                appendHexByte(out, textcodec::markedByte(g.code));
                pos += static_cast<size_t>(g.length);
                continue;
            }
            const std::string_view bytes = codePage.encode(text.substr(pos, static_cast<size_t>(g.length)));
            if (bytes.empty()) {
                appendUnicode(out, g.code);
            } else {
                for (const char b : bytes) appendHexByte(out, static_cast<unsigned char>(b));
            }
            pos += static_cast<size_t>(g.length);
            continue;
        }
        if (c == '\\' || c == '{' || c == '}') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += "\\tab ";
        } else if (c < 0x20 || c == 0x7F) {
            appendHexByte(out, c);
        } else {
            out += static_cast<char>(c);
        }
        ++pos;
    }
    out += "\r\n}\r\n";
    return out;
}
